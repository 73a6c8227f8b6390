/*
 * Drives non-blocking IPv4 TCP sockets from a libevent event_base. TcpSocketBase owns the socket
 * and two events sharing one callback: a persistent read event and a one-shot write event re-armed
 * after each short write. TcpClient and TcpConnection route each libevent callback through a
 * static OnEvent to Dispatch, which checks closed_ and then calls the handler's OnInput, OnOutput,
 * OnConnect or OnClose. TcpServer hands each accepted descriptor to its handler_ or to itself.
 */
#include "base/network/nio_base_tcp_libevent.h"

#include <arpa/inet.h>
#include <event2/event.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/util/log.h"

namespace qbase {

namespace {

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ssize_t RecvRetry(int fd, void* buffer, size_t length, int flags) {
  ssize_t n;
  do {
    n = recv(fd, buffer, length, flags);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t SendRetry(int fd, const void* buffer, size_t length) {
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE.
    n = send(fd, buffer, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Peeks one byte: true when the connection is still open (data waiting or
// nothing yet), false when the peer closed it or it failed.
bool PeekOpen(int fd) {
  char byte;
  // MSG_PEEK leaves the byte for the handler's Read; 0 means the peer shut down its side, and a
  // would-block error means nothing has arrived yet on an open connection.
  const ssize_t n = RecvRetry(fd, &byte, 1, MSG_PEEK);
  if (n > 0) return true;
  if (n < 0) return WouldBlock(errno);
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// internal::TcpSocketBase

namespace internal {

TcpSocketBase::~TcpSocketBase() {
  // Events are removed and freed before the socket is closed.
  DeleteEvents();
  if (read_event_) event_free(read_event_);
  if (write_event_) event_free(write_event_);
  if (sock_ >= 0) close(sock_);
}

void TcpSocketBase::NewEvents(void (*callback)(int, short, void*), void* context) {
  // Without a base no events exist, and every later add, delete and change call becomes a no-op.
  if (!base_) return;
  read_event_ = event_new(base_, sock_, EV_READ | EV_PERSIST, callback, context);
  // No EV_PERSIST: the write event fires once per add, so OnOutput is heard only after a short
  // write or an explicit add.
  write_event_ = event_new(base_, sock_, EV_WRITE, callback, context);
}

void TcpSocketBase::AddRead() {
  if (read_event_) event_add(read_event_, nullptr);
}

void TcpSocketBase::AddWrite() {
  if (write_event_) event_add(write_event_, nullptr);
}

void TcpSocketBase::DeleteEvents() {
  if (read_event_) event_del(read_event_);
  if (write_event_) event_del(write_event_);
}

void TcpSocketBase::ChangeEvents(short add, short del) {
  // A bit in both |add| and |del| is only deleted; for example add READ|WRITE with del WRITE
  // re-arms reading and removes writing.
  if ((add & NIO_EVENT_READ) && !(del & NIO_EVENT_READ) && read_event_) {
    event_del(read_event_);
    AddRead();
  }
  if ((add & NIO_EVENT_WRITE) && !(del & NIO_EVENT_WRITE) && write_event_) {
    event_del(write_event_);
    AddWrite();
  }
  if ((del & NIO_EVENT_READ) && read_event_) event_del(read_event_);
  if ((del & NIO_EVENT_WRITE) && write_event_) event_del(write_event_);
}

int TcpSocketBase::ReadSocket(void* buffer, size_t length, const char* who) {
  const ssize_t n = RecvRetry(sock_, buffer, length, 0);
  // Would-block, end of stream and real errors all give 0; a closed peer is reported through
  // OnClose by DispatchReady instead.
  if (n > 0) return static_cast<int>(n);
  if (n < 0 && WouldBlock(errno)) return 0;
  ZLOG(kLogError, "%s: Read() recv() error", who);
  return 0;
}

int TcpSocketBase::WriteSocket(const void* buffer, size_t length, const char* who) {
  ssize_t n = SendRetry(sock_, buffer, length);
  if (n < 0) {
    // errno is saved since logging may change it before the caller reads it.
    const int err = errno;
    if (!WouldBlock(err)) {
      // A real error (the peer reset, say): nothing will ever go out.
      ZLOG(kLogError, "%s: Write() send() error", who);
      errno = err;
      return -1;
    }
    n = 0;
  }
  // Example: 1000 bytes with 600 sent returns 600 and arms the write event, so OnOutput comes when
  // the socket has room for the other 400.
  if (static_cast<size_t>(n) < length && !closed_) AddWrite();
  return static_cast<int>(n);
}

void TcpSocketBase::DispatchReady(short what, NIOConnectionInterface* handler) {
  if (what & EV_READ) {
    // Readability comes from data or from the peer closing; the peek tells which, and this branch
    // returns without looking at EV_WRITE.
    if (PeekOpen(sock_)) {
      handler->OnInput();
    } else {
      // closed_ and the removed events stop further callbacks before OnClose runs, so the close is
      // reported once.
      closed_ = true;
      DeleteEvents();
      handler->OnClose();
    }
    return;
  }
  if (what & EV_WRITE) handler->OnOutput();
}

}  // namespace internal

// ---------------------------------------------------------------------------
// TcpClient

TcpClient::TcpClient(event_base* base) : TcpSocketBase(-1, base) {
  // On failure sock_ stays negative and no events are made; Connect then fails with EBADF.
  sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::TcpClient: socket() error");
    return;
  }
  NewEvents(OnEvent, this);
}

TcpClient::~TcpClient() = default;

int TcpClient::Connect(const std::string& ip, uint16_t port) {
  remote_host_ = ip;
  remote_port_ = port;
  if (sock_ < 0) {
    errno = EBADF;
    return -1;
  }
  SetNonBlocking(sock_);
  const int reuse = 1;
  if (setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0)
    std::printf("reuse_addres occur error, err_code:%d\n", errno);

  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  int rc = -1;
  // Names are not resolved here; anything but dotted text fails with EINVAL without calling
  // connect.
  int err = EINVAL;  // not a dotted IPv4 address
  if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) == 1) {
    rc = connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    err = rc == 0 ? 0 : errno;
  }
  // EINTR: the connect goes on in the background, like EINPROGRESS.
  if (rc == 0 || err == EINTR || WouldBlock(err)) {
    // An immediate success takes the same path, so OnConnect comes from Dispatch. A pending
    // connect returns -1 with errno EINPROGRESS although it is under way, so callers must look at
    // errno.
    connecting_ = true;
    connected_ = closed_ = false;
    connect_error_ = 0;
    AddRead();
    AddWrite();
    errno = err;
    return rc;
  }
  ZLOG(kLogError, "qbase::TcpClient: connect() error");
  connect_error_ = err;
  errno = err;
  return -1;
}

int TcpClient::Read(void* buffer, size_t length) {
  return ReadSocket(buffer, length, "qbase::TcpClient");
}

int TcpClient::Write(const void* buffer, size_t length) {
  return WriteSocket(buffer, length, "qbase::TcpClient");
}

void TcpClient::ModifyEvents(short add, short del) {
  if (sock_ < 0) return;
  ChangeEvents(add, del);
}

void TcpClient::OnEvent(int, short what, void* context) {
  static_cast<TcpClient*>(context)->Dispatch(what);
}

void TcpClient::Dispatch(short what) {
  if (closed_) return;
  const std::weak_ptr<int> alive = alive_;  // expires if a callback deletes us

  if (!connected_) {
    if (!connecting_) return;
    // Readiness alone does not mean connected: a refused connect is readable
    // and writable too. Only SO_ERROR tells.
    int err = 0;
    socklen_t len = sizeof(err);
    if (getsockopt(sock_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err == 0) {
      sockaddr_in peer;
      socklen_t peer_len = sizeof(peer);
      // getpeername fails with ENOTCONN when the socket is not connected, a second check after
      // SO_ERROR.
      if (getpeername(sock_, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) err = errno;
    }
    connecting_ = false;
    if (err != 0) {
      connect_error_ = err;
      closed_ = true;
      DeleteEvents();
      ZLOG(kLogError, "qbase::TcpClient: connect() error");
      handler()->OnClose();
      return;
    }
    connected_ = true;
    handler()->OnConnect();
    // OnConnect may delete or close the client, and |alive| detects the deletion. A wakeup that
    // was only writable ends here, while a readable one goes on so waiting data reaches OnInput.
    if (alive.expired() || closed_ || !(what & EV_READ)) return;
  }
  DispatchReady(what, handler());
}

// ---------------------------------------------------------------------------
// TcpConnection

TcpConnection::TcpConnection(int sock, event_base* base) : TcpSocketBase(sock, base) {
  // |sock| is owned from here on: the base destructor closes it.
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::TcpConnection: invalid socket");
    return;
  }
  SetNonBlocking(sock_);
  sockaddr_in peer;
  socklen_t len = sizeof(peer);
  char text[INET_ADDRSTRLEN] = {0};
  // |peer_address_| stays empty when the peer address cannot be read.
  if (getpeername(sock_, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
      inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text)))
    peer_address_ = text;
  NewEvents(OnEvent, this);
  AddRead();
  // Arming the one-shot write event here gives the handler one OnOutput as soon as the socket is
  // writable.
  AddWrite();
}

TcpConnection::~TcpConnection() = default;

int TcpConnection::Read(void* buffer, size_t length) {
  return ReadSocket(buffer, length, "qbase::TcpConnection");
}

int TcpConnection::Write(const void* buffer, size_t length) {
  return WriteSocket(buffer, length, "qbase::TcpConnection");
}

void TcpConnection::ModifyEvents(short add, short del) {
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::TcpConnection: invalid socket");
    return;
  }
  ChangeEvents(add, del);
}

void TcpConnection::OnEvent(int, short what, void* context) {
  static_cast<TcpConnection*>(context)->Dispatch(what);
}

void TcpConnection::Dispatch(short what) {
  if (closed_) return;
  DispatchReady(what, handler());
}

// ---------------------------------------------------------------------------
// TcpServer

TcpServer::TcpServer(event_base* base, uint16_t port, const char* ip) : base_(base) {
  sock_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock_ < 0) {
    ZLOG(kLogError, "qbase::TcpServer: invalid socket");
    return;
  }
  SetNonBlocking(sock_);
  const int reuse = 1;
  // SO_REUSEADDR lets the port be bound again while old connections linger in TIME_WAIT; the
  // result is not checked.
  setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));

  sockaddr_in addr;
  std::memset(&addr, 0, sizeof(addr));
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // A null |ip| binds to every local address; port 0 lets the kernel pick one, which GetLocalPort
  // reports.
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  // Bad text returns with bound_ false, so Listen fails later with EBADF.
  if (ip && inet_pton(AF_INET, ip, &addr.sin_addr) != 1) {
    errno = EINVAL;
    ZLOG(kLogError, "qbase::TcpServer: bind() error");
    return;
  }
  if (bind(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (!WouldBlock(errno)) {
      const int err = errno;
      ZLOG(kLogError, "qbase::TcpServer: bind() error");
      errno = err;
      return;
    }
  }
  bound_ = true;
  // Without a base there is no accept event, and Listen only calls listen().
  if (base_) accept_event_ = event_new(base_, sock_, EV_READ | EV_PERSIST, OnEvent, this);
}

TcpServer::~TcpServer() {
  if (accept_event_) {
    event_del(accept_event_);
    event_free(accept_event_);
  }
  if (sock_ >= 0) close(sock_);
}

int TcpServer::Listen(int backlog) {
  if (!bound_ || listen(sock_, backlog) != 0) {
    const int err = bound_ ? errno : EBADF;
    if (!WouldBlock(err)) {
      ZLOG(kLogError, "qbase::TcpServer: listen() error");
      errno = err;
      return -1;
    }
  }
  // Armed only once listening: an idle unlistened socket polls as hung up.
  if (accept_event_) event_add(accept_event_, nullptr);
  return 0;
}

uint16_t TcpServer::GetLocalPort() const {
  sockaddr_in addr;
  socklen_t len = sizeof(addr);
  if (!bound_ || getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

void TcpServer::OnAccept(int sock) {
  // Nobody took the connection: do not leak it.
  close(sock);
}

void TcpServer::OnEvent(int fd, short, void* context) {
  auto* server = static_cast<TcpServer*>(context);
  int sock;
  do {
    // One connection per wakeup; the persistent, level-triggered read event fires again while more
    // connections wait.
    sock = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (sock < 0 && errno == EINTR);
  if (sock < 0) {
    if (!WouldBlock(errno)) ZLOG(kLogError, "qbase::TcpServer: accept() error");
    return;
  }
  (server->handler_ ? server->handler_ : server)->OnAccept(sock);
}

}  // namespace qbase
