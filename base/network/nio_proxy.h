// Proxy negotiation for the link's non-blocking TCP client: connects the
// client to a SOCKS4, SOCKS4a, SOCKS5 or HTTP CONNECT proxy and asks it for a
// tunnel to the real target. Once Done() the connection is used as if it
// went to the target directly.
//
//   ProxySocketLayer layer(client, proxy);      // on the client's I/O thread
//   layer.Connect("10.0.0.5", 8000, -1);        // -1: no timer of its own
//   // client connected  -> layer.OnConnected()
//   // client readable   -> switch (layer.OnRead()) { kOpen: tunnel up ... }
//
// Replies are collected across reads, so a proxy that sends its answer in
// pieces is understood; no byte behind the final reply is swallowed (see
// TakeLeftover). Credentials never reach the log.
#ifndef BASE_NETWORK_NIO_PROXY_H_
#define BASE_NETWORK_NIO_PROXY_H_

#include <cstdint>
#include <string>

#include "base/framework/timer.h"
#include "base/network/proxy_info.h"

namespace qbase {

class TcpClient;

// The first message of each negotiation step, as it goes on the wire. Each
// returns false (leaving |out| empty) when the input does not fit the
// protocol: a SOCKS4 target that is not an IPv4 address, a SOCKS5 host, user
// or password longer than 255 bytes, a name holding a zero byte.
namespace proxy_wire {
bool Socks4Request(uint32_t target_ip, uint16_t port, std::string* out);  // ip in host order
bool Socks4aRequest(const std::string& host, uint16_t port, std::string* out);
std::string Socks5MethodOffer();
bool Socks5AuthRequest(const std::string& user, const std::string& password, std::string* out);
bool Socks5ConnectRequest(const std::string& host, uint16_t port, std::string* out);
// With an empty |user| no Proxy-Authorization header is sent. |for_log|
// (may be null) receives the same request with the credential replaced.
std::string HttpConnectRequest(const std::string& host, uint16_t port, const std::string& user,
                               const std::string& password, std::string* for_log);

// Bytes a SOCKS5 connect reply takes, judged from its first bytes: 0 while
// fewer than 5 bytes are known, -1 for an address type it cannot have.
int Socks5ConnectReplyLength(const std::string& head);
// The status code of an HTTP reply head ("HTTP/1.x NNN ..."), -1 when the
// head is not an HTTP status line.
int HttpReplyStatus(const std::string& head);
}  // namespace proxy_wire

class ProxySocketLayer {
 public:
  enum Status {
    kStatusCreated = -1,
    kStatusProxyConnected = 0,  // connected to the proxy, nothing sent
    kStatusFailed = 1,          // failed or timed out
    kStatusOpen = 2,            // the tunnel is open
    kStatusHttpSent = 10,
    kStatusSocks5MethodSent = 20,
    kStatusSocks5AuthSent = 21,
    kStatusSocks5ConnectSent = 22,
    kStatusSocks4Sent = 30,
  };

  // What a read brought.
  enum Progress {
    kPending,  // the reply is not complete yet
    kOpen,     // the tunnel just opened
    kRefused,  // the proxy refused or answered nonsense; the attempt is over
  };

  // |client| is not owned and must outlive the layer.
  ProxySocketLayer(TcpClient* client, const ProxyInfo& proxy);
  ~ProxySocketLayer();
  ProxySocketLayer(const ProxySocketLayer&) = delete;
  ProxySocketLayer& operator=(const ProxySocketLayer&) = delete;

  // Stores the target, arms the timer unless |timeout_s| is -1, resolves the
  // proxy host and starts the client's connect to the proxy. Returns the
  // client's Connect result: 0 or -1 with errno EINPROGRESS mean "wait";
  // -1 with another errno failed at once (EHOSTUNREACH: the proxy host does
  // not resolve).
  int Connect(const std::string& host, uint16_t port, int timeout_s);

  // The client reached the proxy: sends the first request. False when it
  // could not be built or sent (status 1).
  bool OnConnected();

  // The client is readable: takes what belongs to the current reply and
  // answers it.
  Progress OnRead();

  bool Done() const { return status_ == kStatusOpen; }
  int status() const { return status_; }

  // Bytes that came behind the proxy's final reply (already the target's).
  std::string TakeLeftover();

 private:
  bool Send(const std::string& bytes);
  Progress Fail();
  Progress Open();
  Progress HandleSocks4Reply();
  Progress HandleSocks5MethodReply();
  Progress HandleSocks5AuthReply();
  Progress HandleSocks5ConnectReply();
  Progress HandleHttpReply();
  bool SendSocks5Connect();
  void OnTimeout();

  TcpClient* const client_;
  const ProxyInfo proxy_;
  std::string host_;
  uint16_t port_ = 0;
  int status_ = kStatusCreated;
  std::string reply_;     // the part of the current reply read so far
  std::string leftover_;  // bytes after the final reply
  Timer<ProxySocketLayer, false> timer_;
};

}  // namespace qbase

#endif  // BASE_NETWORK_NIO_PROXY_H_
