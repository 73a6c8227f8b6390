// Non-blocking IPv4 TCP sockets on an I/O message loop's libevent base.
//
// All operations, callbacks and the destructor run on the loop's thread; the
// socket must be destroyed before the loop. A handler may delete the socket
// from inside any of its callbacks.
//
//   class Link : public TcpClient {            // or SetHandler(some_handler)
//     void OnConnect() override { Write(hello.data(), hello.size()); }
//     void OnInput() override { int n = Read(buf, sizeof(buf)); ... }
//     void OnOutput() override { /* write the rest of a short write */ }
//     void OnClose() override { /* peer closed, or the connect failed */ }
//   };
//   Link* link = new Link(IOMessageLoop::current()->GetEventBase());
//   link->Connect("127.0.0.1", 8080);          // -1 + EINPROGRESS is normal
#ifndef BASE_NETWORK_NIO_BASE_TCP_LIBEVENT_H_
#define BASE_NETWORK_NIO_BASE_TCP_LIBEVENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/network/nio_base.h"

struct event;
struct event_base;

namespace qbase {

// Event bits for ModifyEvents (libevent's values).
enum NIOEvent : short {
  NIO_EVENT_READ = 0x02,
  NIO_EVENT_WRITE = 0x04,
};

namespace internal {

// What TcpClient and TcpConnection share: the socket, its read event
// (persistent) and write event (one-shot) on the loop's event base, plain
// reads and writes, and the readiness reports of an open connection. The
// destructor removes and frees the events, then closes the socket.
class TcpSocketBase {
 protected:
  TcpSocketBase(int sock, event_base* base) : sock_(sock), base_(base) {}
  ~TcpSocketBase();
  TcpSocketBase(const TcpSocketBase&) = delete;
  TcpSocketBase& operator=(const TcpSocketBase&) = delete;

  // Creates both events (when there is a base) with |callback| and |context|;
  // they are not armed yet.
  void NewEvents(void (*callback)(int, short, void*), void* context);
  void AddRead();
  void AddWrite();
  void DeleteEvents();
  // ModifyEvents' work, once the socket is known to be valid.
  void ChangeEvents(short add, short del);
  // Read and Write of the owning class; |who| names it in the log lines.
  int ReadSocket(void* buffer, size_t length, const char* who);
  int WriteSocket(const void* buffer, size_t length, const char* who);
  // Reports a readiness of the connected socket: OnInput when readable (or
  // OnClose once when the peer closed it or it failed), else OnOutput when
  // writable. Touches nothing after the handler call, which may delete us.
  void DispatchReady(short what, NIOConnectionInterface* handler);

  int sock_;
  event_base* base_;
  event* read_event_ = nullptr;
  event* write_event_ = nullptr;
  bool closed_ = false;
};

}  // namespace internal

// An outgoing connection. Reports, in order: OnConnect once (only when the
// connect really succeeded), then OnInput / OnOutput, and OnClose once when
// the peer closes or the connection fails. A refused or failed connect is
// reported as OnClose without OnConnect; GetConnectError() then holds the
// error.
class TcpClient : public NIOBinaryClientInterface, private internal::TcpSocketBase {
 public:
  // |base| may be null: the socket then has no events.
  explicit TcpClient(event_base* base);
  ~TcpClient() override;
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // Starts a non-blocking connect to a dotted IPv4 address. Returns connect()'s
  // result: 0, or -1 with errno EINPROGRESS (both mean "wait for OnConnect"),
  // or -1 with another errno (failed at once, no callback follows).
  int Connect(const std::string& ip, uint16_t port);

  // recv(): bytes read, or 0 (would block, peer closed, error).
  int Read(void* buffer, size_t length) override;
  // send() without SIGPIPE: bytes sent. A short write re-arms the write event
  // so OnOutput follows when there is room again.
  int Write(const void* buffer, size_t length) override;

  void SetHandler(NIOClientInterface* handler) override { handler_ = handler; }

  // Re-registers the read (NIO_EVENT_READ, persistent) and/or write
  // (NIO_EVENT_WRITE, one-shot) event for bits in |add| and not in |del|, and
  // removes the events of the bits in |del|.
  void ModifyEvents(short add, short del);

  int GetSocket() const { return sock_; }
  bool IsConnected() const { return connected_; }
  int GetConnectError() const { return connect_error_; }
  const std::string& GetRemoteHost() const { return remote_host_; }
  uint16_t GetRemotePort() const { return remote_port_; }

  // Default handler operations (used when no handler is set): empty.
  void OnConnect() override {}
  void OnInput() override {}
  void OnOutput() override {}
  void OnClose() override {}

 private:
  static void OnEvent(int fd, short what, void* context);
  void Dispatch(short what);
  NIOClientInterface* handler() { return handler_ ? handler_ : this; }

  NIOClientInterface* handler_ = nullptr;
  std::string remote_host_;
  uint16_t remote_port_ = 0;
  bool connecting_ = false;
  bool connected_ = false;
  int connect_error_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

// An accepted connection (from TcpServer's OnAccept). Reports OnInput,
// OnOutput and OnClose (once) to its handler.
class TcpConnection : public NIOBinaryConnectionInterface, private internal::TcpSocketBase {
 public:
  // Takes ownership of |sock|; registers read and write events on |base|.
  TcpConnection(int sock, event_base* base);
  ~TcpConnection() override;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  int Read(void* buffer, size_t length) override;
  int Write(const void* buffer, size_t length) override;
  void SetHandler(NIOConnectionInterface* handler) override { handler_ = handler; }
  void ModifyEvents(short add, short del);

  int GetSocket() const { return sock_; }
  // The peer's dotted address.
  const std::string& GetPeerAddress() const { return peer_address_; }

  void OnInput() override {}
  void OnOutput() override {}
  void OnClose() override {}

 private:
  static void OnEvent(int fd, short what, void* context);
  void Dispatch(short what);
  NIOConnectionInterface* handler() { return handler_ ? handler_ : this; }

  NIOConnectionInterface* handler_ = nullptr;
  std::string peer_address_;
};

// A listening socket. Each accepted connection goes to the handler's OnAccept
// (the server's own OnAccept, used without a handler, closes it).
class TcpServer : public NIOServerAbleInterface {
 public:
  // Binds to |ip| (any address when null) and |port| (0: an ephemeral port)
  // with SO_REUSEADDR. Call Listen to start accepting.
  TcpServer(event_base* base, uint16_t port, const char* ip = nullptr);
  ~TcpServer() override;
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // listen() and arm the accept event: 0, or -1 on failure (logged).
  int Listen(int backlog);
  void SetHandler(NIOServerAbleInterface* handler) { handler_ = handler; }

  int GetSocket() const { return sock_; }
  // The bound port (host order), 0 when not bound.
  uint16_t GetLocalPort() const;

  void OnAccept(int sock) override;

 private:
  static void OnEvent(int fd, short what, void* context);

  int sock_ = -1;
  event_base* base_;
  event* accept_event_ = nullptr;
  NIOServerAbleInterface* handler_ = nullptr;
  bool bound_ = false;
};

}  // namespace qbase

#endif  // BASE_NETWORK_NIO_BASE_TCP_LIBEVENT_H_
