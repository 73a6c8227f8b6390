/*
 * Encodes the handshakes of SOCKS4, SOCKS4a, SOCKS5 and HTTP CONNECT (proxy_wire), and runs one of
 * them over a TcpClient (ProxySocketLayer). Connect resolves the proxy host and connects to it,
 * and may start a timeout timer. OnConnected then sends the first request and records in status_
 * which reply is awaited. On each readable report, OnRead reads only as many bytes as that reply
 * needs, passes them to the matching Handle function and returns kPending, kOpen or kRefused.
 * Bytes that follow an HTTP reply head are kept for TakeLeftover.
 */
#include "base/network/nio_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/network/net_address.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "base/util/log.h"
#include "base/util/string_util.h"

namespace qbase {

namespace {

constexpr size_t kSocks4ReplyLength = 8;
constexpr size_t kSocks5ShortReplyLength = 2;
// An HTTP proxy's reply head must end within this many bytes.
constexpr size_t kHttpReplyLimit = 10240;
constexpr size_t kHttpReadChunk = 4096;

// The port is written most significant byte first; 8080 becomes 0x1F 0x90.
void PushPort(uint16_t port, std::string* out) {
  out->push_back(static_cast<char>(port >> 8));
  out->push_back(static_cast<char>(port & 0xFF));
}

bool HasZero(const std::string& s) {
  return s.find('\0') != std::string::npos;
}

}  // namespace

namespace proxy_wire {

// |target_ip| is in host order and is written high byte first, so 0x7F000001 becomes 7F 00 00 01.
// Always returns true.
bool Socks4Request(uint32_t target_ip, uint16_t port, std::string* out) {
  out->clear();
  out->push_back(0x04);
  out->push_back(0x01);
  PushPort(port, out);
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(target_ip >> shift));
  out->push_back(0x00);  // empty user id
  return true;
}

bool Socks4aRequest(const std::string& host, uint16_t port, std::string* out) {
  out->clear();
  // An empty name, or one containing a NUL byte that would end it early, is refused with |out|
  // left empty.
  if (host.empty() || HasZero(host)) return false;
  out->append({0x04, 0x01});
  PushPort(port, out);
  out->append({0x00, 0x00, 0x00, 0x01});  // 0.0.0.1: the name follows
  out->push_back(0x00);                   // empty user id
  out->append(host);
  out->push_back(0x00);
  return true;
}

std::string Socks5MethodOffer() {
  // Offers exactly the two methods HandleSocks5MethodReply handles: 0x00 leads straight to the
  // connect request, and 0x02 leads to the user and password request.
  return std::string("\x05\x02\x00\x02", 4);
}

bool Socks5AuthRequest(const std::string& user, const std::string& password, std::string* out) {
  out->clear();
  // Each length goes into a single byte, so anything longer than 255 bytes is refused.
  if (user.size() > 255 || password.size() > 255) return false;
  out->push_back(0x01);
  out->push_back(static_cast<char>(user.size()));
  out->append(user);
  out->push_back(static_cast<char>(password.size()));
  out->append(password);
  return true;
}

bool Socks5ConnectRequest(const std::string& host, uint16_t port, std::string* out) {
  out->clear();
  // The host is always sent as a name with a one-byte length, so empty or longer than 255 bytes is
  // refused.
  if (host.empty() || host.size() > 255) return false;
  out->append({0x05, 0x01, 0x00, 0x03});
  out->push_back(static_cast<char>(host.size()));
  out->append(host);
  PushPort(port, out);
  return true;
}

// With no user the request has no authorization line. Otherwise "user:password" is Base64-encoded,
// and |for_log| receives the same request with "<redacted>" in place of the credential.
std::string HttpConnectRequest(const std::string& host, uint16_t port, const std::string& user,
                               const std::string& password, std::string* for_log) {
  if (user.empty()) {
    std::string request = StringPrintf(
        "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\nProxy-Connection: Keep-Alive\r\n\r\n",
        host.c_str(), port, host.c_str(), port);
    if (for_log) *for_log = request;
    return request;
  }
  static const char kFormat[] =
      "CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\nProxy-Authorization: Basic %s\r\n"
      "Proxy-Connection: Keep-Alive\r\n\r\n";
  std::string credential;
  Base64Encode(user + ":" + password, &credential);
  if (for_log)
    *for_log = StringPrintf(kFormat, host.c_str(), port, host.c_str(), port, "<redacted>");
  return StringPrintf(kFormat, host.c_str(), port, host.c_str(), port, credential.c_str());
}

// Returns the full length of a SOCKS5 connect reply from its first bytes: 0 until 5 bytes are
// there, and -1 for an unknown address type. For example, type 0x03 with a name length of 11 gives
// 4+1+11+2 = 18.
int Socks5ConnectReplyLength(const std::string& head) {
  if (head.size() < 5) return 0;
  switch (static_cast<uint8_t>(head[3])) {
    case 0x01:
      return 4 + 4 + 2;
    case 0x03:
      return 4 + 1 + static_cast<uint8_t>(head[4]) + 2;
    case 0x04:
      return 4 + 16 + 2;
    default:
      return -1;
  }
}

// For "HTTP/1.1 200 Connection established", sp is 8, bytes 9 to 11 give 200, and byte 12 is a
// space, so 200 is returned. A head without "HTTP/", or with fewer than three digits, returns -1.
int HttpReplyStatus(const std::string& head) {
  // "HTTP/1.1 200 Connection established"
  if (head.compare(0, 5, "HTTP/") != 0) return -1;
  size_t sp = head.find(' ');
  size_t eol = head.find("\r\n");
  if (sp == std::string::npos || (eol != std::string::npos && sp > eol)) return -1;
  if (head.size() < sp + 4) return -1;
  int status = 0;
  for (size_t i = sp + 1; i < sp + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return -1;
    status = status * 10 + (head[i] - '0');
  }
  // The three digits must be followed by a space, a CR or the end of the text; "HTTP/1.1 2000"
  // returns -1.
  if (head.size() > sp + 4 && head[sp + 4] != ' ' && head[sp + 4] != '\r') return -1;
  return status;
}

}  // namespace proxy_wire

ProxySocketLayer::ProxySocketLayer(TcpClient* client, const ProxyInfo& proxy)
    : client_(client), proxy_(proxy) {}

ProxySocketLayer::~ProxySocketLayer() {
  timer_.Stop();
}

// A |timeout_s| of -1 starts no timer. Otherwise the result is the TcpClient's Connect result to
// the resolved proxy address.
int ProxySocketLayer::Connect(const std::string& host, uint16_t port, int timeout_s) {
  host_ = host;
  port_ = port;
  if (timeout_s != -1)
    timer_.Start(TimeDelta::FromSeconds(timeout_s), this, &ProxySocketLayer::OnTimeout);
  std::string proxy_ip;
  if (!ResolveIPv4(proxy_.host_, &proxy_ip)) {
    ZLOG(kLogNormal, "proxy host %s does not resolve", proxy_.host_.c_str());
    Fail();
    // errno is set after Fail, whose logging and timer stop run first, so the caller sees
    // EHOSTUNREACH.
    errno = EHOSTUNREACH;
    return -1;
  }
  return client_->Connect(proxy_ip, proxy_.port_);
}

void ProxySocketLayer::OnTimeout() {
  // Only marks the failure; the next OnRead then returns kRefused. An open tunnel is left as it
  // is.
  if (status_ != kStatusOpen) status_ = kStatusFailed;
}

bool ProxySocketLayer::Send(const std::string& bytes) {
  // A fresh connection's send buffer takes a request this small at once.
  int n = client_->Write(bytes.data(), bytes.size());
  // A short write counts as a failure, the same as an error.
  return n == static_cast<int>(bytes.size());
}

ProxySocketLayer::Progress ProxySocketLayer::Fail() {
  ZLOG(kLogNormal, "Setup proxy error, type=%d, status=%d", static_cast<int>(proxy_.type_), status_);
  status_ = kStatusFailed;
  timer_.Stop();
  return kRefused;
}

ProxySocketLayer::Progress ProxySocketLayer::Open() {
  status_ = kStatusOpen;
  ZLOG(kLogNormal, "connect proxy successed, type=%d", static_cast<int>(proxy_.type_));
  timer_.Stop();
  return kOpen;
}

// Returns false after Fail. On success status_ names the reply now awaited.
bool ProxySocketLayer::OnConnected() {
  status_ = kStatusProxyConnected;
  reply_.clear();
  std::string request;
  switch (proxy_.type_) {
    case kProxySocks4: {
      std::string ip;
      in_addr addr;
      // SOCKS4 carries only an address, so the target must resolve here; SOCKS4a sends the name
      // instead.
      if (!ResolveIPv4(host_, &ip) || inet_pton(AF_INET, ip.c_str(), &addr) != 1) {
        Fail();
        return false;
      }
      proxy_wire::Socks4Request(ntohl(addr.s_addr), port_, &request);
      if (!Send(request)) {
        Fail();
        return false;
      }
      status_ = kStatusSocks4Sent;
      return true;
    }
    case kProxySocks4a:
      if (!proxy_wire::Socks4aRequest(host_, port_, &request) || !Send(request)) {
        Fail();
        return false;
      }
      status_ = kStatusSocks4Sent;
      return true;
    case kProxySocks5:
      ZLOG(kLogNormal, "Socks5SendRequest1, type=%d, status=%d", static_cast<int>(proxy_.type_),
           status_);
      // Refuse settings that cannot be sent before anything goes out.
      if (proxy_.user_.size() > 255 || proxy_.password_.size() > 255 || host_.size() > 255 ||
          host_.empty() || !Send(proxy_wire::Socks5MethodOffer())) {
        Fail();
        return false;
      }
      status_ = kStatusSocks5MethodSent;
      return true;
    case kProxyHttp: {
      std::string for_log;
      request = proxy_wire::HttpConnectRequest(host_, port_, proxy_.user_, proxy_.password_,
                                               &for_log);
      ZLOG(kLogNormal, "Http11SendAuthRequest, send buffer: %s", for_log.c_str());
      if (!Send(request)) {
        Fail();
        return false;
      }
      status_ = kStatusHttpSent;
      return true;
    }
    // For any other proxy type nothing is sent and status_ stays kStatusProxyConnected, which the
    // next OnRead treats as a failure.
    default:
      return true;
  }
}

// Loops until a Read returns 0 (kPending) or a handler decides the outcome. A stage that sends its
// next request and returns kPending goes round again, so a reply that has already arrived is read
// at once.
ProxySocketLayer::Progress ProxySocketLayer::OnRead() {
  char buffer[kHttpReadChunk];
  for (;;) {
    size_t want = 0;
    switch (status_) {
      case kStatusSocks4Sent:
        // Reading exactly the missing bytes leaves anything after a SOCKS reply in the socket for
        // the caller.
        want = kSocks4ReplyLength - reply_.size();
        break;
      case kStatusSocks5MethodSent:
      case kStatusSocks5AuthSent:
        want = kSocks5ShortReplyLength - reply_.size();
        break;
      case kStatusSocks5ConnectSent: {
        int total = proxy_wire::Socks5ConnectReplyLength(reply_);
        // First 5 bytes are read, which is enough for Socks5ConnectReplyLength, and then the rest
        // of the total.
        want = total > 0 ? total - reply_.size() : 5 - reply_.size();
        break;
      }
      case kStatusHttpSent:
        // HTTP heads have no length, so up to one chunk is read, and never past kHttpReplyLimit in
        // all.
        want = std::min(kHttpReadChunk, kHttpReplyLimit - reply_.size());
        break;
      case kStatusOpen:
        return kOpen;
      case kStatusFailed:
        return kRefused;
      default:
        // Nothing was asked yet: the proxy has no business talking.
        return Fail();
    }
    int n = client_->Read(buffer, want);
    if (n <= 0) return kPending;
    reply_.append(buffer, static_cast<size_t>(n));

    Progress progress = kPending;
    switch (status_) {
      case kStatusSocks4Sent:
        progress = HandleSocks4Reply();
        break;
      case kStatusSocks5MethodSent:
        progress = HandleSocks5MethodReply();
        break;
      case kStatusSocks5AuthSent:
        progress = HandleSocks5AuthReply();
        break;
      case kStatusSocks5ConnectSent:
        progress = HandleSocks5ConnectReply();
        break;
      case kStatusHttpSent:
        progress = HandleHttpReply();
        break;
      default:
        break;
    }
    if (progress != kPending) return progress;
  }
}

ProxySocketLayer::Progress ProxySocketLayer::HandleSocks4Reply() {
  // A refusal is known from its second byte; do not wait for the rest.
  if (reply_.size() >= 2 && static_cast<uint8_t>(reply_[1]) != 0x5A) return Fail();
  if (reply_.size() < kSocks4ReplyLength) return kPending;
  return Open();
}

ProxySocketLayer::Progress ProxySocketLayer::HandleSocks5MethodReply() {
  if (reply_.size() < kSocks5ShortReplyLength) return kPending;
  ZLOG(kLogNormal, "Socks5GetResult1, type=%d, status=%d", static_cast<int>(proxy_.type_), status_);
  if (reply_[0] != 0x05) return Fail();
  uint8_t method = static_cast<uint8_t>(reply_[1]);
  // Clearing the buffer makes the next reply start at offset 0, which the want sums and the reply
  // checks expect.
  reply_.clear();
  if (method == 0x00) return SendSocks5Connect() ? kPending : Fail();
  if (method != 0x02) return Fail();
  ZLOG(kLogNormal, "Socks5SendAuthRequst, type=%d, status=%d", static_cast<int>(proxy_.type_),
       status_);
  std::string request;
  if (!proxy_wire::Socks5AuthRequest(proxy_.user_, proxy_.password_, &request) || !Send(request))
    return Fail();
  status_ = kStatusSocks5AuthSent;
  return kPending;
}

ProxySocketLayer::Progress ProxySocketLayer::HandleSocks5AuthReply() {
  if (reply_.size() < kSocks5ShortReplyLength) return kPending;
  ZLOG(kLogNormal, "Socks5GetAuthResult, type=%d, status=%d", static_cast<int>(proxy_.type_),
       status_);
  bool accepted = reply_[1] == 0x00;
  reply_.clear();
  if (!accepted) return Fail();
  return SendSocks5Connect() ? kPending : Fail();
}

bool ProxySocketLayer::SendSocks5Connect() {
  ZLOG(kLogNormal, "Socks5SendRequst2, type=%d, status=%d", static_cast<int>(proxy_.type_),
       status_);
  std::string request;
  if (!proxy_wire::Socks5ConnectRequest(host_, port_, &request) || !Send(request)) return false;
  status_ = kStatusSocks5ConnectSent;
  return true;
}

ProxySocketLayer::Progress ProxySocketLayer::HandleSocks5ConnectReply() {
  if (reply_.size() >= 2) {
    // The version and result are checked as soon as two bytes exist, before the address part
    // arrives.
    if (reply_[0] != 0x05 || reply_[1] != 0x00) {
      ZLOG(kLogNormal, "Socks5GetResult2, type=%d, status=%d", static_cast<int>(proxy_.type_),
           status_);
      return Fail();
    }
  }
  int total = proxy_wire::Socks5ConnectReplyLength(reply_);
  if (total < 0) return Fail();
  // total is 0 while fewer than 5 bytes are buffered.
  if (total == 0 || reply_.size() < static_cast<size_t>(total)) return kPending;
  ZLOG(kLogNormal, "Socks5GetResult2, type=%d, status=%d", static_cast<int>(proxy_.type_), status_);
  return Open();
}

ProxySocketLayer::Progress ProxySocketLayer::HandleHttpReply() {
  size_t end = reply_.find("\r\n\r\n");
  if (end == std::string::npos) {
    // A status line that is plainly not HTTP is refused without waiting.
    if (reply_.size() >= 5 && reply_.compare(0, 5, "HTTP/") != 0) return Fail();
    if (reply_.size() >= kHttpReplyLimit) return Fail();
    return kPending;
  }
  std::string head = reply_.substr(0, end + 4);
  // Bytes after the blank line already belong to the tunnel and are kept for TakeLeftover; they
  // are discarded on failure.
  leftover_ = reply_.substr(end + 4);
  reply_.clear();
  std::string line = head.substr(0, head.find("\r\n"));
  ZLOG(kLogNormal, "Http11GetAuthResult, recv buffer: %s", line.c_str());
  int status = proxy_wire::HttpReplyStatus(head);
  // Any 2xx status opens the tunnel; -1 from a malformed head fails like any other non-2xx status.
  if (status < 200 || status > 299) {
    leftover_.clear();
    return Fail();
  }
  return Open();
}

// Hands over the saved bytes and leaves leftover_ empty, so a second call returns nothing.
std::string ProxySocketLayer::TakeLeftover() {
  std::string out;
  out.swap(leftover_);
  return out;
}

}  // namespace qbase
