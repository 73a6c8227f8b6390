/*
 * A TCP client socket over IPv4 that connects either directly or through an HTTP CONNECT,
 * SOCKS4/SOCKS4a or SOCKS5 proxy, with time-outs and a recorded error kind and errno for the
 * caller. Create makes a fresh descriptor, closing any old one, and must come before Connect,
 * which otherwise fails with kSocketCreateFailed. Connect resolves the host (or the proxy's host),
 * makes a non-blocking connect bounded by timeout_ms_, and then runs the proxy handshake, which
 * reads each reply to its exact length so that no tunnel byte is consumed. Whether a failure
 * counts as "failed" or "unreachable" depends on whether the process-wide network-check host,
 * guarded by a mutex, resolves.
 */
#include "dfs/net/base_tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "base/network/net_address.h"
#include "base/network/nio_proxy.h"
#include "base/util/log.h"

namespace dfs {

namespace {

// Send and receive time-outs that apply from Create until Connect replaces them with timeout_ms_.
constexpr uint32_t kCreateIoTimeoutMs = 15000;
// A SOCKS4 reply always has this fixed size; byte 1 carries the status, and kSocks4Granted there
// means the request was granted.
constexpr size_t kSocks4ReplyLength = 8;
constexpr uint8_t kSocks4Granted = 0x5A;

// Function-local statics are built on first use, and C++ makes that construction thread-safe.
std::mutex& CheckHostMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& CheckHost() {
  static std::string host = kDefaultNetworkCheckHost;
  return host;
}

// An expired SO_RCVTIMEO or SO_SNDTIMEO shows up as EAGAIN or EWOULDBLOCK; ETIMEDOUT comes from
// the connect deadline or from TCP itself.
bool IsTimeout(int err) {
  return err == EAGAIN || err == EWOULDBLOCK || err == ETIMEDOUT;
}

// Splits milliseconds into a timeval, e.g. 2500 becomes tv_sec 2 and tv_usec 500000; false when
// setsockopt fails, which most callers ignore.
bool SetIoTimeout(int fd, int option, uint32_t ms) {
  timeval tv;
  tv.tv_sec = ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(ms % 1000) * 1000;
  return setsockopt(fd, SOL_SOCKET, option, &tv, sizeof(tv)) == 0;
}

bool GetIoTimeout(int fd, int option, uint32_t* ms) {
  timeval tv{};
  socklen_t len = sizeof(tv);
  if (getsockopt(fd, SOL_SOCKET, option, &tv, &len) != 0) return false;
  // Sub-millisecond parts are truncated; a null |ms| only checks that the option can be read.
  if (ms) *ms = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
  return true;
}

bool HasZero(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

void SetNetworkCheckHost(const std::string& host) {
  std::lock_guard<std::mutex> lock(CheckHostMutex());
  CheckHost() = host;
}

std::string GetNetworkCheckHost() {
  std::lock_guard<std::mutex> lock(CheckHostMutex());
  return CheckHost();
}

// An empty check host counts as reachable. The answer only chooses between the "failed" and
// "unreachable" error kinds.
bool NetworkReachable() {
  std::string host = GetNetworkCheckHost();
  std::string dotted;
  return host.empty() || qbase::ResolveIPv4(host, &dotted);
}

// A null proxy leaves proxy_ default-constructed.
CBaseTcpSocket::CBaseTcpSocket(const ProxyInfo* proxy) {
  if (proxy) proxy_ = *proxy;
}

CBaseTcpSocket::~CBaseTcpSocket() {
  Reset();
}

// Always false, so a failure path can record its error and return in a single statement.
bool CBaseTcpSocket::Fail(int32_t kind, int32_t err) {
  SetError(kind, err);
  return false;
}

// The error state is cleared here and nowhere else. SOCK_CLOEXEC keeps the descriptor out of
// exec'd child processes.
bool CBaseTcpSocket::Create() {
  Reset();
  timeout_ms_ = 30000;
  errno_ = 0;
  error_kind_ = kSocketNoError;
  state_ = kSocketStateNone;
  handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (handle_ == -1) return Fail(kSocketCreateFailed, errno);
  SetIoTimeout(handle_, SO_RCVTIMEO, kCreateIoTimeoutMs);
  SetIoTimeout(handle_, SO_SNDTIMEO, kCreateIoTimeoutMs);
  // Every message goes in one send and then waits for its answer: nothing
  // is gained by holding back the small tail of a message.
  int one = 1;
  setsockopt(handle_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  state_ = kSocketStateCreated;
  return true;
}

// A dotted quad is accepted without a lookup. The address is stored in network byte order.
bool CBaseTcpSocket::GetSockaddrByIp(const std::string& host, uint32_t* address) {
  in_addr addr{};
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
    *address = addr.s_addr;
    return true;
  }
  std::string dotted;
  if (!qbase::ResolveIPv4(host, &dotted) || inet_pton(AF_INET, dotted.c_str(), &addr) != 1) {
    ZLOG(qbase::kLogNormal, "Unable to resolve server");
    // When the network is reachable the name itself is at fault, so the kind is
    // kSocketConnectFailed; Connect then rewrites that kind into a more specific one.
    if (NetworkReachable()) return Fail(kSocketConnectFailed, EINVAL);
    return Fail(kSocketNetworkUnreachable, EHOSTUNREACH);
  }
  *address = addr.s_addr;
  ZLOG(qbase::kLogNormal, "Net: Gethostbyname: 0x%x", ntohl(*address));
  return true;
}

bool CBaseTcpSocket::ConnectAddress(uint32_t address, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = address;
  // A non-blocking connect waited for with poll: the time-out is exact and a
  // signal does not leave the connection half made.
  int flags = fcntl(handle_, F_GETFL);
  // The original flags are restored after the wait, so later blocking send and recv calls still
  // honour SO_RCVTIMEO and SO_SNDTIMEO.
  if (flags < 0 || fcntl(handle_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  int err = 0;
  if (connect(handle_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    err = errno;
    // After EINTR the connect goes on in the background, so it is waited for exactly like
    // EINPROGRESS rather than issued again.
    if (err == EINPROGRESS || err == EINTR) {
      auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
      for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
          err = ETIMEDOUT;
          break;
        }
        pollfd p{handle_, POLLOUT, 0};
        int n = poll(&p, 1, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          err = errno;
          break;
        }
        if (n == 0) continue;  // the deadline check above ends it
        socklen_t len = sizeof(err);
        // SO_ERROR holds the result of the connect: 0 on success, otherwise an error such as
        // ECONNREFUSED.
        if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
  }
  fcntl(handle_, F_SETFL, flags);
  // Set last, so callers read the cause of the connect and not whatever the restoring fcntl left
  // in errno.
  errno = err;
  return err == 0;
}

bool CBaseTcpSocket::Connect(const std::string& host, uint16_t port) {
  if (handle_ == -1) return Fail(kSocketCreateFailed, EBADF);
  // The socket time-outs are taken from timeout_ms_ here, so SetTimeout only affects a connection
  // when it is called before Connect.
  SetIoTimeout(handle_, SO_RCVTIMEO, timeout_ms_);
  SetIoTimeout(handle_, SO_SNDTIMEO, timeout_ms_);
  peer_host_ = host;
  peer_port_ = port;
  uint32_t address = 0;
  if (proxy_.type_ == kDfsProxyNone) {
    if (!GetSockaddrByIp(host, &address)) {
      // An unresolvable name on a reachable network is reported as kSocketServerUnresolved; the
      // unreachable kind is kept as it is.
      if (error_kind_ == kSocketConnectFailed) error_kind_ = kSocketServerUnresolved;
      ZLOG(qbase::kLogNormal, "GetSockaddrByIp:Error:Unsolved server IP, %s", host.c_str());
      return false;
    }
    char dotted[INET_ADDRSTRLEN] = {0};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, dotted, sizeof(dotted));
    // On a direct connection GetPeer reports the dotted address. On the proxy paths peer_host_
    // stays the name, which HTTP CONNECT, SOCKS4a and SOCKS5 send for the proxy to resolve.
    peer_host_ = dotted;
    if (!ConnectAddress(address, port)) {
      int err = errno;
      int32_t kind = IsTimeout(err) ? kSocketConnectTimedOut
                     : NetworkReachable() ? kSocketConnectFailed
                                          : kSocketNetworkUnreachable;
      SetError(kind, err);
      ZLOG(qbase::kLogNormal, "BaseTcpSocket Connect Error, IP:%s, Port:%d, Err:%d",
           peer_host_.c_str(), port, err);
      return false;
    }
  } else {
    if (!GetSockaddrByIp(proxy_.host_, &address)) {
      // A proxy name that fails to resolve on a reachable network becomes
      // kSocketProxyHandshakeFailed; otherwise the kind is kSocketProxyConnectFailed.
      error_kind_ = error_kind_ == kSocketConnectFailed ? kSocketProxyHandshakeFailed
                                                        : kSocketProxyConnectFailed;
      ZLOG(qbase::kLogNormal, "GetSockaddrByIp:Unsolved proxy IP, %s", proxy_.host_.c_str());
      return false;
    }
    bool ok = false;
    switch (proxy_.type_) {
      case kDfsProxyHttp:
        ok = ConnectProxy(address) && HttpConnect();
        break;
      case kDfsProxySocks4:
        ok = ConnectProxy(address) && Socks4Connect(address);
        break;
      case kDfsProxySocks5:
        ok = ConnectProxy(address) && Socks5Connect();
        break;
      default:
        ok = Fail(kSocketProxyHandshakeFailed, EINVAL);
        break;
    }
    if (!ok) return false;
  }
  // The state becomes connected only after the handshake, if any, has succeeded.
  state_ = kSocketStateConnected;
  return true;
}

bool CBaseTcpSocket::ConnectProxy(uint32_t proxy_address) {
  if (ConnectAddress(proxy_address, proxy_.port_)) return true;
  int err = errno;
  ZLOG(qbase::kLogNormal, "Connect:Error %u", static_cast<unsigned>(err));
  return Fail(NetworkReachable() ? kSocketProxyConnectFailed : kSocketProxyUnreachable, err);
}

bool CBaseTcpSocket::SendAll(const void* buffer, size_t length) {
  const char* p = static_cast<const char*>(buffer);
  while (length > 0) {
    // MSG_NOSIGNAL makes a closed peer produce EPIPE instead of SIGPIPE. A return of 0 is treated
    // as failure.
    ssize_t n = send(handle_, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CBaseTcpSocket::ReceiveExactly(void* buffer, size_t length) {
  char* p = static_cast<char*>(buffer);
  while (length > 0) {
    ssize_t n = recv(handle_, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    // When the peer closes, errno is cleared so that callers record err 0 for an orderly close.
    if (n == 0) errno = 0;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool CBaseTcpSocket::HttpConnect() {
  std::string request = qbase::proxy_wire::HttpConnectRequest(peer_host_, peer_port_, proxy_.user_,
                                                             proxy_.password_, nullptr);
  // The request must fit the buffer its reply shares; a name with a zero
  // byte would change what the proxy reads.
  if (request.size() >= kHttpProxyBufferSize || HasZero(peer_host_) || HasZero(proxy_.user_) ||
      HasZero(proxy_.password_))
    return Fail(kSocketProxyHandshakeFailed, EMSGSIZE);
  if (!SendAll(request.data(), request.size())) return Fail(kSocketProxyHandshakeFailed, errno);

  // The reply head, byte by byte, so that nothing behind it is read.
  std::string reply;
  for (;;) {
    // The head is capped at kHttpProxyBufferSize - 1 bytes; a longer head fails with EMSGSIZE.
    if (reply.size() >= kHttpProxyBufferSize - 1) {
      ZLOG(qbase::kLogNormal, "proxy reply longer than %zu bytes", kHttpProxyBufferSize - 1);
      return Fail(kSocketProxyHandshakeFailed, EMSGSIZE);
    }
    char c;
    if (!ReceiveExactly(&c, 1)) return Fail(kSocketProxyHandshakeFailed, errno);
    reply.push_back(c);
    if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  // Any head containing this phrase counts as success. Any other head is logged and recorded as a
  // refusal with err 0.
  if (reply.find("200 Connection established") != std::string::npos) return true;
  ZLOG(qbase::kLogNormal, "%s", reply.c_str());
  return Fail(kSocketProxyRefused, 0);
}

bool CBaseTcpSocket::Socks4Connect(uint32_t proxy_address) {
  // SOCKS4a: the proxy resolves the name.
  std::string request;
  // A SOCKS4a request is tried first. A name longer than kSocks4aHostMax, or one the builder
  // rejects, fails before anything is sent.
  if (peer_host_.size() > kSocks4aHostMax ||
      !qbase::proxy_wire::Socks4aRequest(peer_host_, peer_port_, &request))
    return Fail(kSocketProxyHandshakeFailed, EINVAL);
  uint8_t reply[kSocks4ReplyLength] = {0};
  if (SendAll(request.data(), request.size()) && ReceiveExactly(reply, sizeof(reply)) &&
      reply[1] == kSocks4Granted)
    return true;

  // Plain SOCKS4, with the address resolved here: on the same connection
  // when the proxy kept it open, else (a SOCKS4-only proxy closes after its
  // refusal) on a new connection to the proxy.
  uint32_t address = 0;
  if (!GetSockaddrByIp(peer_host_, &address)) return false;
  // The request builder takes the address in host byte order, hence ntohl.
  qbase::proxy_wire::Socks4Request(ntohl(address), peer_port_, &request);
  bool answered = SendAll(request.data(), request.size()) && ReceiveExactly(reply, sizeof(reply));
  if (!answered) {
    int err = errno;
    // The first error is kept unless the retry on the new connection also fails, in which case the
    // retry's error is recorded.
    if (!Reconnect(proxy_address)) return false;
    answered = SendAll(request.data(), request.size()) && ReceiveExactly(reply, sizeof(reply));
    if (!answered) err = errno;
    if (!answered) return Fail(kSocketProxyHandshakeFailed, err);
  }
  if (reply[1] != kSocks4Granted) return Fail(kSocketProxyRefused, 0);
  return true;
}

bool CBaseTcpSocket::Reconnect(uint32_t proxy_address) {
  // The new socket is made before the old one is closed, so a failing socket() leaves handle_
  // usable.
  int fresh = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fresh == -1) return Fail(kSocketProxyConnectFailed, errno);
  close(handle_);
  handle_ = fresh;
  SetIoTimeout(handle_, SO_RCVTIMEO, timeout_ms_);
  SetIoTimeout(handle_, SO_SNDTIMEO, timeout_ms_);
  return ConnectProxy(proxy_address);
}

bool CBaseTcpSocket::Socks5Connect() {
  // Every message is made first: a name too long for its length byte is
  // refused before anything is sent.
  std::string auth, request;
  // Both messages are built before anything is sent.
  if (!qbase::proxy_wire::Socks5AuthRequest(proxy_.user_, proxy_.password_, &auth) ||
      !qbase::proxy_wire::Socks5ConnectRequest(peer_host_, peer_port_, &request))
    return Fail(kSocketProxyHandshakeFailed, EINVAL);

  const std::string greeting = qbase::proxy_wire::Socks5MethodOffer();
  uint8_t reply[2] = {0};
  if (!SendAll(greeting.data(), greeting.size()) || !ReceiveExactly(reply, 2))
    return Fail(kSocketProxyConnectFailed, errno);
  // The first reply byte must be the SOCKS version, 5.
  if (reply[0] != 0x05) return Fail(kSocketProxyBadVersion, 0);

  // Method 0x02 is username/password; only then is the auth message sent, and it succeeds only
  // when its status byte is 0.
  if (reply[1] == 0x02) {
    if (!SendAll(auth.data(), auth.size()) || !ReceiveExactly(reply, 2))
      return Fail(kSocketProxyConnectFailed, errno);
    if (reply[1] != 0x00) return Fail(kSocketProxyRefused, 0);
  }

  if (!SendAll(request.data(), request.size())) return Fail(kSocketProxyHandshakeFailed, errno);

  // The reply is read to its exact length (its bound address has a type),
  // so that no byte of the tunnel is taken for it.
  char head[5] = {0};
  if (!ReceiveExactly(head, sizeof(head))) return Fail(kSocketProxyHandshakeFailed, errno);
  // A nonzero reply code means the proxy refused or failed the connect.
  if (head[1] != 0x00) return Fail(kSocketProxyHandshakeFailed, 0);
  // The total length follows from the address type in the head. For an IPv4 bound address the
  // reply is 10 bytes (4 header, 4 address, 2 port), so 5 bytes remain to be read.
  int total = qbase::proxy_wire::Socks5ConnectReplyLength(std::string(head, sizeof(head)));
  if (total < static_cast<int>(sizeof(head))) return Fail(kSocketProxyHandshakeFailed, EPROTO);
  size_t rest = static_cast<size_t>(total) - sizeof(head);
  uint8_t tail[260];
  if (!ReceiveExactly(tail, rest)) return Fail(kSocketProxyHandshakeFailed, errno);
  return true;
}

// Makes one send, so the count returned may be less than |length|. A zero result, which a zero or
// negative |length| gives, is recorded as kSocketSendFailed with err 0, and -1 is returned.
int32_t CBaseTcpSocket::Send(const void* buffer, int32_t length, int flags) {
  ssize_t n;
  do {
    n = send(handle_, buffer, length > 0 ? static_cast<size_t>(length) : 0, flags | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int32_t>(n);
  int err = n == 0 ? 0 : errno;
  SetError(IsTimeout(err) ? kSocketSendTimedOut : kSocketSendFailed, err);
  ZLOG(qbase::kLogNormal, "CBaseTcpSocket:Send:Ret %d, WSAError %u", static_cast<int>(n),
       static_cast<unsigned>(err));
  return -1;
}

int32_t CBaseTcpSocket::Receive(void* buffer, int32_t length, int flags) {
  ssize_t n;
  do {
    n = recv(handle_, buffer, length > 0 ? static_cast<size_t>(length) : 0, flags);
  } while (n < 0 && errno == EINTR);
  // 0 from recv means the peer closed; it is recorded as kSocketReceiveFailed with err 0 and -1 is
  // returned.
  if (n > 0) return static_cast<int32_t>(n);
  int err = n == 0 ? 0 : errno;
  SetError(IsTimeout(err) ? kSocketReceiveTimedOut : kSocketReceiveFailed, err);
  ZLOG(qbase::kLogNormal, "CBaseTcpSocket:Receive:Ret %d, WSAError %u", static_cast<int>(n),
       static_cast<unsigned>(err));
  return -1;
}

bool CBaseTcpSocket::Shutdown() {
  if (shutdown(handle_, SHUT_RDWR) != 0) return Fail(kSocketShutdownFailed, errno);
  state_ = kSocketStateShutdown;
  return true;
}

bool CBaseTcpSocket::Close() {
  // The descriptor is closed even when shutdown fails, for instance on a socket that never
  // connected. Any error from close replaces the shutdown error.
  bool ok = Shutdown();
  if (handle_ != -1 && close(handle_) != 0) {
    SetError(kSocketShutdownFailed, errno);
    ok = false;
  }
  handle_ = -1;
  state_ = kSocketStateNone;
  return ok;
}

// Records no error, unlike Close.
void CBaseTcpSocket::Reset() {
  if (handle_ != -1) close(handle_);
  handle_ = -1;
  state_ = kSocketStateNone;
}

int32_t CBaseTcpSocket::GetHandle() {
  return handle_;
}

void CBaseTcpSocket::Attach(int32_t handle, bool close_old) {
  // With |close_old| false the previous descriptor is left open for the caller. state_ keeps its
  // old value either way.
  if (close_old && handle_ != -1) Reset();
  handle_ = handle;
}

void CBaseTcpSocket::GetPeer(std::string* host, uint32_t* port) {
  if (host) *host = peer_host_;
  if (port) *port = peer_port_;
}

bool CBaseTcpSocket::SetProxy(const ProxyInfo* proxy) {
  // Takes effect at the next Connect; a null pointer clears the proxy.
  proxy_ = proxy ? *proxy : ProxyInfo();
  return true;
}

bool CBaseTcpSocket::GetProxy(ProxyInfo* proxy) {
  if (!proxy) return false;
  *proxy = proxy_;
  return true;
}

bool CBaseTcpSocket::SetTimeout(uint32_t ms) {
  timeout_ms_ = ms;
  return true;
}

bool CBaseTcpSocket::GetTimeout(uint32_t* ms) {
  if (ms) *ms = timeout_ms_;
  return true;
}

// These act on the current descriptor right away, unlike SetTimeout.
bool CBaseTcpSocket::SetRecvTimeout(uint32_t ms) {
  return SetIoTimeout(handle_, SO_RCVTIMEO, ms);
}

bool CBaseTcpSocket::SetSendTimeout(uint32_t ms) {
  return SetIoTimeout(handle_, SO_SNDTIMEO, ms);
}

bool CBaseTcpSocket::GetRecvTimeout(uint32_t* ms) {
  return GetIoTimeout(handle_, SO_RCVTIMEO, ms);
}

bool CBaseTcpSocket::GetSendTimeout(uint32_t* ms) {
  return GetIoTimeout(handle_, SO_SNDTIMEO, ms);
}

bool CBaseTcpSocket::LowerState(int32_t state) {
  // Only lowers the state: a numerically higher |state| is refused.
  if (state > state_) return false;
  state_ = state;
  return true;
}

void CBaseTcpSocket::SetError(int32_t kind, int32_t err) {
  // Overwrites the previous error; only Create clears it.
  error_kind_ = kind;
  errno_ = err;
}

void CBaseTcpSocket::GetError(int32_t* kind, int32_t* err) const {
  if (kind) *kind = error_kind_;
  if (err) *err = errno_;
}

}  // namespace dfs
