// The core object's interface and the global accessor. One core object
// exists per process between CreateVela and DestroyVela; everything else
// reaches it through GetVela(), which may return null.
#ifndef BIZ_CORE_VELA_H_
#define BIZ_CORE_VELA_H_

#include <cstdint>

namespace qbase {
class Marshallable;
class Unpack;
}
class IService;
class LinkFrame;
class ZemTaskBase;
struct ProxyInfo;

class IVela {
 public:
  // Aborts the link, stops the core thread, releases every service and
  // deletes the object.
  virtual void Release() = 0;

  // Registry: service id -> service. The registry owns its services.
  virtual bool RegisterService(IService* service) = 0;
  virtual void UnregisterService(IService* service) = 0;
  virtual IService* GetService(uint16_t id) = 0;

  // Posts |task| to the core thread (dropped, and released, when the thread
  // does not run). The delay is in milliseconds.
  virtual void PostTask(ZemTaskBase* task) = 0;
  virtual void PostDelayedTask(ZemTaskBase* task, int64_t delay_ms) = 0;

  virtual bool IsLoggedIn() = 0;
  virtual void SetLoggedIn(bool logged_in) = 0;
  virtual void CloseLink() = 0;
  virtual bool IsStopped() = 0;
  virtual void ReleaseAllServices() = 0;
  virtual void SetProxy(const ProxyInfo* proxy) = 0;
  virtual void InitLink(const char* user) = 0;

  virtual const char* GetUser() = 0;
  virtual void SetUser(const char* user) = 0;
  virtual const char* GetPassword() = 0;
  virtual void SetPassword(const char* password) = 0;
  virtual const char* GetDataDir() = 0;
  virtual void SetDataDir(const char* dir) = 0;

  // Sends asynchronously; fills in the frame's serial.
  virtual void SendFrame(LinkFrame& frame, const qbase::Marshallable& body) = 0;
  // Sends and waits up to |timeout_s| seconds for the reply with the same
  // serial. Returns a reader over the reply body (owned by the core object,
  // valid until the next SendFrameAndWait on the core thread) with the reply's
  // result code in frame.error_, or null with frame.error_ = 408 on time-out,
  // link loss or a reply that could not be read. Called from core-thread
  // tasks only.
  virtual qbase::Unpack* SendFrameAndWait(LinkFrame& frame, const qbase::Marshallable& body,
                                          uint32_t timeout_s) = 0;

  // ---- Document store operations go here (observers, datasets, items). ----

 protected:
  virtual ~IVela() = default;
};

bool CreateVela();
IVela* GetVela();
bool DestroyVela();

#endif  // BIZ_CORE_VELA_H_
