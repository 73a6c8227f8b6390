// The core object: owns the core thread "vela", the service registry, the
// link service and the rendezvous for synchronous requests.
#ifndef BIZ_CORE_VELA_IMPL_H_
#define BIZ_CORE_VELA_IMPL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/framework/framework_thread.h"
#include "base/framework/lock.h"
#include "base/framework/waitable_event.h"
#include "base/util/marshall.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/link_socket_callback.h"
#include "biz/core/proxy_info.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"
#include "biz/protocol/linkframe.h"

class Vela_Impl : public IVela, public ILinkSocketCallback, public qbase::FrameworkThread {
 public:
  Vela_Impl();

  // Starts the core thread. False when it could not be started.
  bool StartCore();

  // IVela
  void Release() override;
  bool RegisterService(IService* service) override;
  void UnregisterService(IService* service) override;
  IService* GetService(uint16_t id) override;
  void PostTask(ZemTaskBase* task) override;
  void PostDelayedTask(ZemTaskBase* task, int64_t delay_ms) override;
  bool IsLoggedIn() override;
  void SetLoggedIn(bool logged_in) override;
  void CloseLink() override;
  bool IsStopped() override;
  void ReleaseAllServices() override;
  void SetProxy(const ProxyInfo* proxy) override;
  void InitLink(const char* user) override;
  const char* GetUser() override;
  void SetUser(const char* user) override;
  const char* GetPassword() override;
  void SetPassword(const char* password) override;
  const char* GetDataDir() override;
  void SetDataDir(const char* dir) override;
  void SendFrame(LinkFrame& frame, const qbase::Marshallable& body) override;
  qbase::Unpack* SendFrameAndWait(LinkFrame& frame, const qbase::Marshallable& body,
                                  uint32_t timeout_s) override;

  // ILinkSocketCallback (link thread)
  void OnConnected(int error) override;
  void OnClosed(int reason) override;
  void OnPacket(const qbase::Unpack& packet) override;
  void OnPacketError() override;

  // Replaces CreateLinkService() as the maker of the link service.
  void set_link_service_factory(std::function<ILinkService*()> factory) {
    link_factory_ = std::move(factory);
  }

  // Wakes a request waiting in SendFrameAndWait.
  void SignalResponse() { response_event_.Signal(); }
  ILinkService* link_service() const { return link_.load(); }

 private:
  // A reply body with the reader over it.
  struct Reply {
    explicit Reply(std::string bytes) : body(std::move(bytes)), reader(body.data(), body.size()) {}
    std::string body;
    qbase::Unpack reader;
  };

  ~Vela_Impl() override;

  uint16_t NextSerial();
  void Post(ZemTaskBase* task, int64_t delay_ms);

  std::string user_;
  std::string password_;
  std::string data_dir_;

  qbase::Lock registry_lock_;
  std::map<uint16_t, IService*> services_;

  std::atomic<bool> logged_in_{false};
  // Starts at 0xFFFF so that the first frame carries serial 0.
  std::atomic<uint16_t> serial_{0xFFFF};

  // Synchronous request rendezvous. The link thread fills pending_ under
  // reply_lock_ and signals; the waiter takes it into taken_ under the same
  // lock, so a reply is either handed to its waiter or not at all, and the
  // reader the caller uses is never touched by the link thread.
  qbase::WaitableEvent response_event_;
  qbase::Lock reply_lock_;
  bool awaiting_ = false;  // a request waits for awaited_serial_
  uint16_t awaited_serial_ = 0;
  uint16_t pending_error_ = kResSuccess;
  std::unique_ptr<Reply> pending_;
  std::unique_ptr<Reply> taken_;  // core thread only

  std::atomic<ILinkService*> link_{nullptr};
  std::function<ILinkService*()> link_factory_;

  ProxyInfo proxy_;

  // Posting stops before the thread is stopped, so nothing is posted to a
  // loop that is going away.
  qbase::Lock post_lock_;
  bool accepting_ = false;
  std::atomic<bool> running_core_{false};

  // ---- Document store goes here. ----
};

// Runs an incoming frame's handler on the core thread.
class PacketDispatchTask : public ZemTaskBase {
 public:
  PacketDispatchTask(const LinkFrame& frame, std::string body)
      : frame_(frame), body_(std::move(body)) {}
  void Run() override;

 private:
  LinkFrame frame_;
  std::string body_;
};

// Tells the link service, on the core thread, that the link is up.
class ConnectResultTask : public ZemTaskBase {
 public:
  explicit ConnectResultTask(Vela_Impl* vela) : vela_(vela) {}
  void Run() override;

 private:
  Vela_Impl* vela_;
};

// Handles the loss of the link on the core thread.
class DisConnectTask : public ZemTaskBase {
 public:
  DisConnectTask(Vela_Impl* vela, int reason) : vela_(vela), reason_(reason) {}
  void Run() override;

 private:
  Vela_Impl* vela_;
  int reason_;
};

#endif  // BIZ_CORE_VELA_IMPL_H_
