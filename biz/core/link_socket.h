// The one TCP connection to the messaging server.
//
// LinkSocket connects on its own I/O thread ("LinkNioThread"), directly or
// through a proxy, sends its RSA public key in clear, takes the session key
// from the server's answer (service 1, command 3) and from then on enciphers
// everything it sends and deciphers everything it receives with RC4, one
// stream per direction. The incoming stream is cut into frames by their
// length word and each frame goes to the ILinkSocketCallback on the I/O
// thread.
//
//   LinkSocket socket;
//   socket.Init("alice@example.com", nullptr);     // or a ProxyInfo
//   socket.SetCallback(callback);
//   socket.Connect("10.0.0.5", 8000, 10);          // 10 s to connect
//   socket.Send(frame, body);   // waits up to 10 s for the session key, then
//                               // throws qbase::NException 5006
//
// Reading stops while the callback says it is backlogged
// (ILinkSocketCallback::IsBacklogged, asked after each frame) and goes on at
// ResumeReading, so a server that sends faster than the frames are handled
// is held back by TCP instead of filling memory.
//
// Close reasons given to OnClosed: kLinkClosedBroken (1) once connected,
// kLinkClosedNotConnected (3) when the connection was never made (refused,
// proxy refused, timed out).
#ifndef BIZ_CORE_LINK_SOCKET_H_
#define BIZ_CORE_LINK_SOCKET_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/framework/framework_thread.h"
#include "base/framework/timer.h"
#include "base/framework/waitable_event.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "base/network/nio_proxy.h"
#include "base/network/proxy_info.h"
#include "base/util/marshall.h"
#include "base/util/time.h"
#include "biz/core/link_socket_callback.h"

namespace qbase {
class Encrypt_Impl;
}
class LinkFrame;

// Code and text of the exception Send throws when no session key came.
constexpr int32_t kSessionKeyMissingCode = 5006;
extern const char kSessionKeyMissingText[];  // "wait sessionkey timeout"

// The value the key exchange carries after the name.
constexpr uint32_t kLinkClientConstant = 30;

// Body of the clear key exchange (service 1, command 3).
class ExchangeKey : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string name_;
  uint32_t client_ = kLinkClientConstant;
  std::string public_key_;  // modulus in upper-case hexadecimal
};

// The link's I/O thread. Ignores SIGPIPE for the process.
class LinkNioThread : public qbase::FrameworkThread {
 public:
  LinkNioThread();
  ~LinkNioThread() override;
};

// The non-blocking client of a link: hands connect, data, room to write and
// close to its owner, running the proxy negotiation first when one is
// attached.
template <class Owner>
class LinkNioClient : public qbase::TcpClient {
 public:
  LinkNioClient(event_base* base, Owner* owner) : qbase::TcpClient(base), owner_(owner) {}

  // Only before the connect starts.
  void AttachProxy(const ProxyInfo& proxy) {
    if (!allow_proxy_) return;
    proxy_ = std::make_unique<qbase::ProxySocketLayer>(this, proxy);
    proxy_done_ = false;
  }

  // To (host, port) directly or through the proxy: TcpClient::Connect's result.
  int Start(const std::string& host, uint16_t port) {
    allow_proxy_ = false;
    if (proxy_) return proxy_->Connect(host, port, -1);
    return Connect(host, port);
  }

  // Each owner call may delete this client; nothing is touched afterwards.
  void OnConnect() override {
    if (!proxy_) {
      owner_->OnConnect();
      return;
    }
    if (!proxy_->OnConnected()) owner_->OnClose();
  }
  void OnInput() override {
    if (proxy_done_) {
      owner_->OnRead();
      return;
    }
    switch (proxy_->OnRead()) {
      case qbase::ProxySocketLayer::kPending:
        return;
      case qbase::ProxySocketLayer::kRefused:
        owner_->OnClose();
        return;
      case qbase::ProxySocketLayer::kOpen: {
        proxy_done_ = true;
        owner_->OnConnect(proxy_->TakeLeftover());
        return;
      }
    }
  }
  void OnOutput() override { owner_->OnWrite(); }
  void OnClose() override { owner_->OnClose(); }

 private:
  Owner* const owner_;
  std::unique_ptr<qbase::ProxySocketLayer> proxy_;
  bool proxy_done_ = true;
  bool allow_proxy_ = true;
};

class LinkSocket {
 public:
  LinkSocket();
  ~LinkSocket();
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  // Stores the name, makes both ciphers and the RSA key pair, copies the
  // proxy when given. True.
  bool Init(const std::string& name, const ProxyInfo* proxy);

  void SetName(const std::string& name);
  std::string GetName() const;
  void SetCallback(ILinkSocketCallback* callback) { callback_.store(callback); }
  void ClearCallback() { callback_.store(nullptr); }
  ILinkSocketCallback* GetCallback() const { return callback_.load(); }

  // Starts over: closes a previous connection on its own thread and joins
  // it, then connects on a new I/O thread. |host| is a dotted address (a name
  // is resolved when a proxy is used); the timer covers any proxy
  // negotiation.
  void Connect(const std::string& host, uint16_t port, uint32_t timeout_s);

  // Any thread. Waits for the session key (see class comment), then posts the
  // packet to the I/O thread. Dropped silently when the link was closed after
  // it had been keyed. Throws qbase::NException: 5006 when the key never
  // came, 5005 when the frame does not marshal.
  void Send(const LinkFrame& frame, const qbase::Marshallable& body);

  // Closes the connection on the I/O thread. Reports nothing.
  void Close();
  // Any thread: reading goes on after the callback held it back (on the I/O
  // thread, after the frame that held it); nothing when it was not held.
  void ResumeReading();
  // Sets the closed flag and stops the connect timer (the owner is going).
  void MarkClosed();

  bool IsKeyReady() const { return key_ready_.load(); }
  bool IsClosed() const { return closed_.load(); }
  bool IsConnected() const { return connected_.load(); }

  // Tests: the whole wait for the session key (10 s by default).
  void SetKeyWaitForTesting(qbase::TimeDelta total);

  // Fuzzing: a stream with no socket and no I/O thread. Starts a fresh
  // stream keyed with |key| as the server's key answer would key it;
  // ReceiveForTesting then hands bytes (enciphered by the server's RC4
  // stream) to the receive path exactly as a socket read does, on the
  // caller's thread. False once the stream closed.
  void StartStreamForTesting(const std::string& key);
  bool ReceiveForTesting(const char* data, size_t length);

  // ---- I/O thread: the client's and the tasks' entry points. ----
  void OnConnect(const std::string& early_bytes = std::string());
  void OnRead();
  void OnWrite();
  void OnClose();
  void DoConnect(const std::string& host, uint16_t port, uint32_t timeout_s);
  void DoSend(std::string bytes);
  void DoClose();
  void DoResumeReading();
  void StopConnectTimer() { connect_timer_.Stop(); }

 private:
  using Client = LinkNioClient<LinkSocket>;

  void PostLocked(qbase::Task* task);
  void OnConnectTimeout();
  // Appends received bytes and delivers every whole frame. False when the
  // link was closed meanwhile.
  bool OnReceived(const char* data, size_t length);
  // Delivers the whole frames in recv_buffer_ until the buffer runs out or
  // the callback holds reading back. False when the link was closed.
  bool DeliverFrames();
  bool SetSessionKey(const char* frame, size_t length);
  void FlushSendBuffer();
  void ResetCiphers();

  std::atomic<ILinkSocketCallback*> callback_{nullptr};

  mutable std::mutex name_lock_;
  std::string name_;

  // Both set to RC4 keyed with the session key; used on the I/O thread only.
  qbase::Encrypt_Impl* recv_cipher_ = nullptr;
  qbase::Encrypt_Impl* send_cipher_ = nullptr;
  // The RSA pair of this socket: public and private blobs (Encrypt_Impl 300).
  std::string public_key_;
  std::string private_key_;

  std::atomic<bool> key_ready_{false};
  // A session key was installed on the current connection (stays set when
  // the connection closes, so later sends are dropped instead of failing).
  std::atomic<bool> keyed_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> connected_{false};
  qbase::WaitableEvent key_event_;
  std::atomic<int64_t> key_wait_us_;

  // Guards the thread pointer and posting to it.
  std::mutex mutex_;
  std::unique_ptr<LinkNioThread> thread_;
  // Everything below belongs to the I/O thread.
  Client* client_ = nullptr;
  std::string recv_buffer_;
  size_t recv_pos_ = 0;  // bytes of recv_buffer_ already taken as frames
  bool reading_held_ = false;  // the callback is backlogged: no reads, no frames
  std::string send_buffer_;
  std::string read_chunk_;
  bool socketless_ = false;  // a stream fed by ReceiveForTesting
  ProxyInfo proxy_;
  qbase::Timer<LinkSocket, false> connect_timer_;
};

#endif  // BIZ_CORE_LINK_SOCKET_H_
