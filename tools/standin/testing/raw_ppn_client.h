// Blocking peer-to-peer clients for the stand-in's tests. They build and
// parse frames byte by byte here and do their own key fitting, ciphers
// (OpenSSL EVP) and CRC (zlib), not through the server's codec, so a fault
// in the server's codec shows up instead of cancelling out.
#ifndef TOOLS_STANDIN_TESTING_RAW_PPN_CLIENT_H_
#define TOOLS_STANDIN_TESTING_RAW_PPN_CLIENT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/standin/crypto.h"
#include "tools/standin/testing/raw_http.h"
#include "tools/standin/testing/raw_link_client.h"

namespace standin_test {

using RawProps = std::map<std::string, std::string>;

// A u32 count, then each key and value as a varstr. std::map iteration puts keys in ascending
// order, whatever order the caller listed them in.
inline std::string PropsBytes(const RawProps& p) {
  std::string out;
  PutLe(&out, p.size(), 4);
  for (const auto& [k, v] : p) out += VarStr(k) + VarStr(v);  // std::map: ascending keys
  return out;
}

// Cursor over bytes; |ok| turns false on short data.
struct RawCursor {
  // Refers to the caller's bytes, so they must outlive the cursor.
  const std::string& s;
  size_t pos = 0;
  bool ok = true;
  explicit RawCursor(const std::string& bytes, size_t start = 0) : s(bytes), pos(start) {}
  // Once a read runs short, |ok| stays false and every later read returns 0 or an empty string. A
  // parser can therefore read all its fields and check |ok| once at the end.
  uint32_t U(int bytes) {
    if (!ok || pos + bytes > s.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = GetLe(s, pos, bytes);
    pos += bytes;
    return v;
  }
  std::string Str() {
    size_t n = U(2);
    if (!ok || pos + n > s.size()) {
      ok = false;
      return "";
    }
    std::string v = s.substr(pos, n);
    pos += n;
    return v;
  }
  // A u32 count of key/value varstr pairs. The 10000 cap bounds the loop on a corrupt count, and a
  // repeated key keeps its last value.
  RawProps Props() {
    RawProps p;
    uint32_t n = U(4);
    for (uint32_t i = 0; ok && i < n && i < 10000; ++i) {
      std::string k = Str();
      p[k] = Str();
    }
    return p;
  }
  std::vector<std::string> Strings() {
    std::vector<std::string> out;
    uint32_t n = U(4);
    for (uint32_t i = 0; ok && i < n && i < 10000; ++i) out.push_back(Str());
    return out;
  }
};

// The raw 16-byte digest, not hex; it serves both as a cipher key and as the public_key property.
inline std::string RawMd5(const std::string& data) {
  unsigned char md[16];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(md), n);
}

// The key as the engine's cipher uses it (short keys by MD5, longer lengths
// by hex doubling, then cut).
inline std::string RawFitKey(std::string key, size_t length) {
  // A key under 16 bytes is replaced by its MD5. While the key is shorter than |length| it is
  // replaced by its lowercase hex, which doubles it, and then it is cut. For "abc" and length 8:
  // MD5 gives 16 bytes, cut to 8. For length 40: 16 bytes, then hex 32, then hex 64, cut to 40.
  static const char* kHex = "0123456789abcdef";
  if (key.size() < 16) key = RawMd5(key);
  while (key.size() < length) {
    std::string hex;
    for (unsigned char c : key) {
      hex.push_back(kHex[c >> 4]);
      hex.push_back(kHex[c & 15]);
    }
    key = hex;
  }
  key.resize(length);
  return key;
}

// Methods 0, 10 (RC2-ECB, 16-byte key), 13 (CAST5-ECB, 16), 17 (DES-ECB, 8).
inline bool RawCipher(int method, const std::string& key, const std::string& in, bool encrypt,
                      std::string* out) {
  // Method 0 copies the bytes unchanged. Any method other than 0, 10 or 13 is treated as DES-ECB.
  if (method == 0) {
    *out = in;
    return true;
  }
  standin::EnsureCryptoProviders();
  const char* name = method == 10 ? "RC2-ECB" : method == 13 ? "CAST5-ECB" : "DES-ECB";
  size_t key_len = method == 17 ? 8 : 16;
  std::string k = RawFitKey(key, key_len);
  EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // ECB here pads to the block size, so the output can be longer than the input, and 16 spare
  // bytes leave room for the final block. On failure, such as a bad pad while deciphering, |out|
  // is left empty.
  out->assign(in.size() + 16, '\0');
  int n = 0, m = 0;
  bool ok = c && ctx &&
            EVP_CipherInit_ex2(ctx, c, reinterpret_cast<const unsigned char*>(k.data()), nullptr,
                               encrypt ? 1 : 0, nullptr) == 1 &&
            EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out->data()), &n,
                             reinterpret_cast<const unsigned char*>(in.data()),
                             static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out->data()) + n, &m) == 1;
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(c);
  out->resize(ok ? static_cast<size_t>(n + m) : 0);
  return ok;
}

// Layout: u32 length of the whole frame, u16 command, u32 CRC, u32 0, varstr src, varstr dst, then
// the enciphered body. The length is patched after assembly, as in BuildPacket.
inline std::string RawPpnFrame(uint16_t command, const std::string& src, const std::string& dst,
                               int method, const std::string& key, const std::string& body) {
  std::string cipher;
  RawCipher(method, key, body, true, &cipher);
  // The CRC is zlib crc32 over the plain body. It is 0 for method 0 or an empty body, the same
  // rule that Open checks.
  uint32_t crc = (method == 0 || body.empty())
                     ? 0
                     : static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(body.data()),
                                                   static_cast<uInt>(body.size())));
  std::string out;
  PutLe(&out, 0, 4);
  PutLe(&out, command, 2);
  PutLe(&out, crc, 4);
  PutLe(&out, 0, 4);
  out += VarStr(src) + VarStr(dst) + cipher;
  uint32_t len = static_cast<uint32_t>(out.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return out;
}

// A parsed peer-to-peer frame. Open deciphers |body| into |plain| and then checks the CRC.
struct RawPpn {
  uint32_t length = 0;
  uint16_t command = 0;
  uint32_t crc = 0;
  std::string src, dst;
  std::string body;  // as received (enciphered)
  std::string plain; // after Open
  bool Open(int method, const std::string& key) {
    if (!RawCipher(method, key, body, false, &plain)) return false;
    // Recomputes the CRC under RawPpnFrame's rule, so a clear frame must carry CRC 0.
    uint32_t c = (method == 0 || plain.empty())
                     ? 0
                     : static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(plain.data()),
                                                   static_cast<uInt>(plain.size())));
    return c == crc;
  }
};

inline bool ParseRawPpn(const std::string& bytes, RawPpn* out) {
  RawCursor c(bytes);
  out->length = c.U(4);
  out->command = static_cast<uint16_t>(c.U(2));
  out->crc = c.U(4);
  // The u32 after the CRC is skipped unread, and the length field is not checked against the bytes
  // present.
  c.U(4);
  out->src = c.Str();
  out->dst = c.Str();
  if (!c.ok) return false;
  out->body = bytes.substr(c.pos);
  return true;
}

// A UDP socket on 127.0.0.1 (ephemeral port).
class RawUdp {
 public:
  // Binding port 0 on loopback lets the kernel choose the port, and getsockname reads the chosen
  // port back.
  RawUdp() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~RawUdp() { close(fd_); }
  uint16_t port() const { return port_; }
  void SendTo(uint16_t port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // One datagram, or false after |timeout|.
  bool Receive(std::string* out, std::chrono::milliseconds timeout, uint16_t* from_port = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    // Waits at most |timeout| for one datagram. The sender's port is reported when |from_port| is
    // given.
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[65536];
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) return false;
    if (from_port) *from_port = ntohs(from.sin_port);
    out->assign(buf, static_cast<size_t>(n));
    return true;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A TCP connection to 127.0.0.1:port that reads whole frames.
class RawTcp {
 public:
  explicit RawTcp(uint16_t port) : fd_(ConnectLoopback(port)) {}
  ~RawTcp() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  uint16_t local_port() const {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  bool Send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // One whole frame; false on close or after |timeout| without one.
  bool ReadFrame(std::string* out, std::chrono::milliseconds timeout) {
    // Frames are prefixed with a u32 length that counts itself, and surplus bytes stay in buf_ for
    // the next call. Unlike RawLinkClient, the timeout is one deadline for the whole call.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (buf_.size() >= 4) {
        uint32_t len = GetLe(buf_, 0, 4);
        // A length under 4 never completes a frame, so the call waits out the deadline.
        if (len >= 4 && buf_.size() >= len) {
          *out = buf_.substr(0, len);
          buf_.erase(0, len);
          return true;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  // True when the server closed the connection within |timeout|.
  bool WaitClosed(std::chrono::milliseconds timeout) {
    // Data that arrives first is kept in buf_ for ReadFrame. EOF and a recv error both count as
    // closed.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[65536];
      ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
      if (n <= 0) return true;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string buf_;
};

// A node's side of registration, built by hand.
struct RawNode {
  // Used as the frame source and, through its MD5, as the key that ciphers the 101 answer.
  std::string ppnid;
  int offered_method = 13;
  std::string offered_key = std::string("offered-key-0001");
  // Learnt from 101.
  int session_method = 0;
  std::string session_key;
  std::string stat_addr;
  RawProps ack;
  uint32_t result = 0;

  // Sent as command 100 in the clear (method 0) with an empty destination. After the properties
  // come varstr "", u32 1, u32 0x7F000001, the offered method and the offered key as a varstr.
  std::string RegisterFrame() const {
    std::string body = PropsBytes({{"version", "65537"}, {"method", "10"},
                                   {"public_key", RawMd5(ppnid)}});
    body += VarStr("");
    PutLe(&body, 1, 4);
    PutLe(&body, 0x7F000001, 4);
    PutLe(&body, static_cast<uint32_t>(offered_method), 4);
    body += VarStr(offered_key);
    return RawPpnFrame(100, ppnid, "", 0, "", body);
  }
  // Takes a 101 frame; false when it does not decipher under MD5(id).
  bool TakeRegisterAck(const std::string& bytes) {
    RawPpn f;
    // The answer is opened with method 10 under MD5(ppnid), matching the method and public_key
    // that RegisterFrame advertised.
    if (!ParseRawPpn(bytes, &f) || f.command != 101 || !f.Open(10, RawMd5(ppnid))) return false;
    RawCursor c(f.plain);
    ack = c.Props();
    // After the properties come a u32 result and a u32 that is skipped.
    result = c.U(4);
    c.U(4);
    if (!c.ok) return false;
    // A missing session_method reads as an empty string, which atoi turns into 0, so later frames
    // go unciphered.
    session_method = atoi(ack["session_method"].c_str());
    session_key = ack["session_key"];
    stat_addr = ack["ppn_stat_addr"];
    return true;
  }
  std::string KeepAliveFrame(uint32_t time) const {
    // Body: an empty property list and the u32 |time|, sent as 301 under the session cipher.
    std::string body = PropsBytes({});
    PutLe(&body, time, 4);
    return RawPpnFrame(301, ppnid, "", session_method, session_key, body);
  }
  std::string FetchFrame(const std::string& handle, uint32_t service_type,
                         const std::vector<std::string>& local_addrs) const {
    // Body: varstr id, varstr handle, u32 service type, empty properties, a u32 count with the
    // local addresses as varstrs, u32 0, empty properties. It is sent as 114 under the session
    // cipher.
    std::string body = VarStr(ppnid) + VarStr(handle);
    PutLe(&body, service_type, 4);
    body += PropsBytes({});
    PutLe(&body, local_addrs.size(), 4);
    for (const auto& a : local_addrs) body += VarStr(a);
    PutLe(&body, 0, 4);
    body += PropsBytes({});
    return RawPpnFrame(114, ppnid, "", session_method, session_key, body);
  }
};

// The fields of a 115 answer.
struct RawHostAck {
  uint32_t result = 0;
  std::string host;
  uint16_t host_port = 0;
  std::string handle;
  uint32_t strategy = 0;
  RawProps peer;
  std::vector<std::string> peer_locals;
  RawProps error;
};

inline bool ParseRawHostAck(const std::string& plain, RawHostAck* a) {
  RawCursor c(plain);
  a->result = c.U(4);
  c.U(4);
  a->host = c.Str();
  a->host_port = static_cast<uint16_t>(c.U(2));
  a->handle = c.Str();
  a->strategy = c.U(4);
  a->peer = c.Props();
  a->peer_locals = c.Strings();
  c.U(4);
  a->error = c.Props();
  // Every field must parse and no bytes may be left over, so a longer answer fails just as a short
  // one does.
  return c.ok && c.pos == plain.size();
}

}  // namespace standin_test

#endif  // TOOLS_STANDIN_TESTING_RAW_PPN_CLIENT_H_
