// One blocking IPv4 TCP socket of the file-service client: creation,
// time-outs, name resolution, the proxy handshakes (HTTP CONNECT, SOCKS4a
// then SOCKS4, SOCKS5), and send and receive that record an error kind.
//
// Threads: a socket belongs to one thread at a time (a file-service worker
// thread); none of its methods may be called from two threads at once. It
// starts no thread and calls nothing back. Every call blocks at most for the
// time-outs set on it. SetNetworkCheckHost and NetworkReachable are
// thread-safe.
//
// Credentials handed over in the ProxyInfo never reach the log.
#ifndef DFS_NET_BASE_TCP_SOCKET_H_
#define DFS_NET_BASE_TCP_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "dfs/net/proxy_info.h"

namespace dfs {

// What went wrong last, read with GetError (with the errno of the failure).
enum SocketErrorKind : int32_t {
  kSocketNoError = -1,
  kSocketCreateFailed = 2,
  kSocketConnectFailed = 3,        // a host did not resolve or a connect failed; network reachable
  kSocketServerUnresolved = 4,     // the server host did not resolve (direct connection)
  kSocketConnectTimedOut = 5,      // the direct connection timed out
  kSocketNetworkUnreachable = 6,   // the network check failed
  kSocketReceiveFailed = 7,
  kSocketReceiveTimedOut = 8,
  kSocketSendFailed = 9,
  kSocketSendTimedOut = 10,
  kSocketShutdownFailed = 11,
  kSocketProxyHandshakeFailed = 14,  // talking to the proxy failed, or its host did not resolve
  kSocketProxyConnectFailed = 15,    // reaching the proxy failed (also SOCKS5 greeting/auth I/O)
  kSocketProxyUnreachable = 16,      // reaching the proxy failed and the network check failed
  kSocketProxyRefused = 17,
  kSocketProxyBadVersion = 18,       // a SOCKS5 proxy answered with another version
  kSocketCancelled = 19,             // cancelled through the continue flag (SyncTcpSocket)
};

enum SocketState : int32_t {
  kSocketStateNone = 0,  // no handle, or closed
  kSocketStateCreated = 1,
  kSocketStateShutdown = 2,
  kSocketStateConnected = 3,
};

// Limits of what the proxy handshakes send and accept.
constexpr size_t kHttpProxyBufferSize = 10240;  // the CONNECT request, and its reply head
// (SOCKS5 host, user and password: at most 255 bytes each, one length byte.)
constexpr size_t kSocks4aHostMax = 518;

// The network check: a look-up of this host name succeeding means "the
// network is reachable". It only chooses between the error kinds 3/6 and
// 15/16. An empty name turns the check off (always reachable). Tests pin it.
constexpr char kDefaultNetworkCheckHost[] = "www.example.com";
void SetNetworkCheckHost(const std::string& host);
std::string GetNetworkCheckHost();
bool NetworkReachable();

class CBaseTcpSocket {
 public:
  // |proxy| (may be null) is copied; type 0 or null: direct connections.
  explicit CBaseTcpSocket(const ProxyInfo* proxy = nullptr);
  virtual ~CBaseTcpSocket();  // closes an open handle
  CBaseTcpSocket(const CBaseTcpSocket&) = delete;
  CBaseTcpSocket& operator=(const CBaseTcpSocket&) = delete;

  // One send()/recv() (retried on EINTR; a send never raises SIGPIPE). A
  // positive count is returned; otherwise the error kind becomes 9/7 (10/8
  // when the socket's time-out ran out) and the result is -1. A receive of 0
  // bytes (the peer closed) is a failure too.
  virtual int32_t Send(const void* buffer, int32_t length, int flags);
  virtual int32_t Receive(void* buffer, int32_t length, int flags);

  virtual int32_t GetHandle();
  // Stores |handle|, closing the open one first when |close_old|.
  virtual void Attach(int32_t handle, bool close_old);
  // The server handed to Connect (after a direct connection: its dotted
  // address). Either pointer may be null.
  virtual void GetPeer(std::string* host, uint32_t* port);
  virtual bool SetProxy(const ProxyInfo* proxy);  // null: no proxy
  virtual bool GetProxy(ProxyInfo* proxy);
  // The time-out Connect applies (milliseconds; default 30,000).
  virtual bool SetTimeout(uint32_t ms);
  // The socket's own receive and send time-outs, set at once.
  virtual bool SetRecvTimeout(uint32_t ms);
  virtual bool SetSendTimeout(uint32_t ms);
  virtual bool GetRecvTimeout(uint32_t* ms);
  virtual bool GetSendTimeout(uint32_t* ms);
  virtual bool GetTimeout(uint32_t* ms);

  // Closes an open handle, resets the fields and opens a new socket with
  // 15 s receive and send time-outs. False (kind 2): no socket.
  bool Create();
  // Connects to host:port directly or through the proxy, within the
  // time-out; true: state 3. On failure the error kind tells why.
  bool Connect(const std::string& host, uint16_t port);
  bool Shutdown();  // both directions; state 2
  bool Close();     // Shutdown, then close; true only when both succeeded
  void Reset();     // closes the handle if open; state 0

  int32_t GetState() const { return state_; }
  // Lowers the state to |state|; false when that would raise it.
  bool LowerState(int32_t state);
  void SetError(int32_t kind, int32_t err);
  void GetError(int32_t* kind, int32_t* err) const;

 private:
  // Host (dotted or a name) to an IPv4 address in network order. Failure
  // sets kind 3 (errno EINVAL) when the network is reachable, else kind 6
  // (errno EHOSTUNREACH).
  bool GetSockaddrByIp(const std::string& host, uint32_t* address);
  // connect() bounded by the time-out; false with errno set (ETIMEDOUT).
  bool ConnectAddress(uint32_t address, uint16_t port);
  // Loops until every byte went, or reads exactly |length| bytes. False on
  // error, time-out or close (errno kept; 0 for a close).
  bool SendAll(const void* buffer, size_t length);
  bool ReceiveExactly(void* buffer, size_t length);

  bool ConnectProxy(uint32_t proxy_address);
  bool HttpConnect();
  bool Socks4Connect(uint32_t proxy_address);
  // A new socket connected to the proxy, in place of the open one.
  bool Reconnect(uint32_t proxy_address);
  bool Socks5Connect();
  bool Fail(int32_t kind, int32_t err);

  int32_t handle_ = -1;
  std::string peer_host_;
  uint16_t peer_port_ = 0;
  ProxyInfo proxy_;
  uint32_t timeout_ms_ = 30000;
  int32_t errno_ = 0;
  int32_t error_kind_ = kSocketNoError;
  int32_t state_ = kSocketStateNone;
};

}  // namespace dfs

#endif  // DFS_NET_BASE_TCP_SOCKET_H_
