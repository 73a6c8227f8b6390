// The link service (id 1): owns the link socket and exposes it to the core
// object and the other services. The core object holds it through this
// interface; it is created by IVela::InitLink through CreateLinkService().
//
// Threads: Send, Close, Abort, Connect, ResumeReading and the state
// accessors from any thread; StartKeepAlive, StopKeepAlive, OnConnectResult and SendPing on the
// core thread (the keep-alive timer belongs to its loop). The link socket
// reports to its ILinkSocketCallback on the link I/O thread.
#ifndef BIZ_CORE_LINK_SERVICE_INTERFACE_H_
#define BIZ_CORE_LINK_SERVICE_INTERFACE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "biz/core/service.h"

namespace qbase {
class Marshallable;
}
class ILinkSocketCallback;
class LinkFrame;
struct ProxyInfo;

class ILinkService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceLink;

  ILinkService() : IService(kServiceId) {}

  // Keep-alive: posts a ping task to the core thread / sends the ping frame.
  virtual void PostPing() = 0;
  virtual void SendPing() = 0;
  // Stores the link state and publishes it in the "link" dataset.
  virtual void SetLinkState(uint32_t state) = 0;
  virtual void SetState(uint32_t state) = 0;
  virtual uint32_t GetState() = 0;
  virtual uint32_t LoadLinkState() = 0;
  // The user id sent in the key exchange.
  virtual void SetSocketName(const char* name) = 0;
  // Creates the keep-alive timer and the link socket; |proxy| may be null.
  virtual bool CreateSocket(const std::string& name, const ProxyInfo* proxy) = 0;
  virtual bool Close() = 0;
  virtual bool Connect(const std::string& host, uint16_t port) = 0;
  // Marks the socket closed (used when the core object goes away).
  virtual void Abort() = 0;
  virtual bool Disconnect() = 0;
  // The socket reads again after its callback held it back
  // (ILinkSocketCallback::IsBacklogged); nothing when it was not held.
  virtual void ResumeReading() = 0;
  // Sends one frame; may throw qbase::NException (the session key never came).
  virtual void Send(const LinkFrame& frame, const qbase::Marshallable& body) = 0;
  virtual void SetCallback(ILinkSocketCallback* callback) = 0;
  virtual void ClearCallback() = 0;
  virtual ILinkSocketCallback* GetCallback() = 0;
  virtual void StartKeepAlive() = 0;
  virtual void StopKeepAlive() = 0;
  // Core thread: reports whether the connect succeeded to the callback
  // registered with SetConnectResultCallback (nothing when none is).
  virtual void OnConnectResult(bool ok) = 0;

  // Whoever started the connect (the auth service) registers here to hear
  // its outcome; null unregisters. Any thread; the callback is called on the
  // core thread and must not be registered by an object that goes away
  // without unregistering.
  using ConnectResultCallback = std::function<void(bool ok)>;
  virtual void SetConnectResultCallback(ConnectResultCallback callback) = 0;
};

// Makes the link service used by IVela::InitLink; null while the link
// service is not part of the build.
ILinkService* CreateLinkService();

#endif  // BIZ_CORE_LINK_SERVICE_INTERFACE_H_
