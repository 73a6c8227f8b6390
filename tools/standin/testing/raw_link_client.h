// A blocking link client for the stand-in's tests. It builds and parses
// frames byte by byte here (not through the server's codec) and does its
// own RSA and RC4 with OpenSSL, so a fault in the server's codec or key
// exchange shows up instead of cancelling out.
#ifndef TOOLS_STANDIN_TESTING_RAW_LINK_CLIENT_H_
#define TOOLS_STANDIN_TESTING_RAW_LINK_CLIENT_H_

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "tools/standin/crypto.h"
#include "tools/standin/testing/raw_http.h"

namespace standin_test {

// Writes the low |bytes| bytes of |v|, least significant first, so PutLe(&s, 0x0102, 2) appends
// 0x02 and then 0x01.
inline void PutLe(std::string* s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Reads |bytes| little-endian bytes at |pos| into a u32. There is no bounds check, so callers must
// first make sure that pos + bytes lies within |s|.
inline uint32_t GetLe(const std::string& s, size_t pos, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(s[pos + i])) << (8 * i);
  return v;
}
// A 2-byte little-endian length followed by the raw bytes; VarStr("") is the two bytes 00 00.
inline std::string VarStr(const std::string& s) {
  std::string out;
  PutLe(&out, s.size(), 2);
  return out + s;
}

// Packet = u32 length, u16 service, u16 command, u16 serial, u16 error,
// u8 flags, varstr key, u8 0, varstr "", body.
inline std::string BuildPacket(uint16_t service, uint16_t command, uint16_t serial,
                               const std::string& key, const std::string& body,
                               uint8_t flags = 0, uint16_t error = 200) {
  // The length is written as a zero placeholder and patched once the whole packet is built, and it
  // counts its own 4 bytes. An empty key and body give 4 + 4 x 2 + 1 + 2 + 1 + 2 = 18 bytes, the
  // smallest packet that ParsePacket and ReadPacket accept.
  std::string p;
  PutLe(&p, 0, 4);
  PutLe(&p, service, 2);
  PutLe(&p, command, 2);
  PutLe(&p, serial, 2);
  PutLe(&p, error, 2);
  p.push_back(static_cast<char>(flags));
  p += VarStr(key);
  p.push_back('\0');
  p += VarStr("");
  p += body;
  uint32_t len = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return p;
}

// One parsed packet. |length| is the header value as sent and is not checked against the bytes
// that were actually parsed.
struct RawFrame {
  uint16_t service = 0, command = 0, serial = 0, error = 0;
  uint8_t flags = 0;
  std::string key;
  std::string body;  // inflated when the frame came compressed
  uint32_t length = 0;
};

inline bool ParsePacket(const std::string& p, RawFrame* f) {
  // 18 is the size of a packet with an empty key, an empty second string and no body.
  if (p.size() < 18) return false;
  f->length = GetLe(p, 0, 4);
  f->service = static_cast<uint16_t>(GetLe(p, 4, 2));
  f->command = static_cast<uint16_t>(GetLe(p, 6, 2));
  f->serial = static_cast<uint16_t>(GetLe(p, 8, 2));
  f->error = static_cast<uint16_t>(GetLe(p, 10, 2));
  f->flags = static_cast<uint8_t>(p[12]);
  size_t klen = GetLe(p, 13, 2);
  // The key, the zero byte after it and the 2-byte length of the second string must all be present
  // before anything past the key is read.
  if (15 + klen + 3 > p.size()) return false;
  f->key = p.substr(15, klen);
  size_t pos = 15 + klen + 1;
  size_t slen = GetLe(p, pos, 2);
  pos += 2 + slen;
  // The second string is skipped unread, and a length that runs past the end fails the parse.
  if (pos > p.size()) return false;
  std::string body = p.substr(pos);
  // Flag bit 0x02 marks a body made of a u32 inflated size followed by a zlib stream. The buffer
  // is sized from that u32 and cut to what uncompress really produced, and any zlib error fails
  // the parse.
  if (f->flags & 0x02) {
    if (body.size() < 4) return false;
    uLongf raw = GetLe(body, 0, 4);
    std::string out(raw, '\0');
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &raw,
                   reinterpret_cast<const Bytef*>(body.data() + 4), body.size() - 4) != Z_OK)
      return false;
    out.resize(raw);
    body = out;
  }
  f->body = body;
  return true;
}

// One RSA-512 key pair per process, as the client keeps it.
inline EVP_PKEY* TestRsaKey() {
  // The function-local static runs the generator once per process, so every exchange in one test
  // binary presents the same modulus.
  static EVP_PKEY* key = [] {
    standin::EnsureCryptoProviders();
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* k = nullptr;
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 512);
    EVP_PKEY_generate(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    return k;
  }();
  return key;
}

// The public modulus as hex digits from BN_bn2hex, in the form KeyExchange sends to the server.
inline std::string TestModulusHex() {
  BIGNUM* n = nullptr;
  EVP_PKEY_get_bn_param(TestRsaKey(), OSSL_PKEY_PARAM_RSA_N, &n);
  char* hex = BN_bn2hex(n);
  std::string out = hex;
  OPENSSL_free(hex);
  BN_free(n);
  return out;
}

// RC4 keystream for one direction. Apply enciphers in place, and since RC4 is a stream cipher the
// same call also deciphers. The keystream position carries over between calls, so each direction
// needs its own instance and bytes must pass through in the order they travel.
class RawRc4 {
 public:
  ~RawRc4() {
    EVP_CIPHER_CTX_free(ctx_);
    EVP_CIPHER_free(cipher_);
  }
  // RC4 takes keys of any length, so the cipher is bound first, then the key length is set, and
  // only then is the key itself loaded.
  void SetKey(const std::string& key) {
    cipher_ = EVP_CIPHER_fetch(nullptr, "RC4", nullptr);
    ctx_ = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx_, cipher_, nullptr, nullptr, nullptr);
    EVP_CIPHER_CTX_set_key_length(ctx_, static_cast<int>(key.size()));
    EVP_EncryptInit_ex2(ctx_, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                        nullptr);
  }
  // False until SetKey has run; this is how the client tells the clear phase from the keyed one.
  bool ready() const { return ctx_ != nullptr; }
  void Apply(std::string* s) {
    int outl = 0;
    auto* p = reinterpret_cast<unsigned char*>(s->data());
    EVP_EncryptUpdate(ctx_, p, &outl, p, static_cast<int>(s->size()));
  }

 private:
  EVP_CIPHER* cipher_ = nullptr;
  EVP_CIPHER_CTX* ctx_ = nullptr;
};

// Blocking client for one TCP link. Send enciphers with tx_ once keyed, ReadExact deciphers each
// received chunk with rx_ into in_, and ReadPacket, ReadFrame and Request build on those two.
// KeyExchange must run before anything that expects enciphered traffic, and LogIn performs
// connect, key exchange and both login requests in that order.
class RawLinkClient {
 public:
  ~RawLinkClient() { Close(); }
  bool Connect(uint16_t port) {
    fd_ = ConnectLoopback(port, 20);
    return fd_ >= 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

  // Sends |bytes| as they are (enciphered when keyed).
  bool Send(std::string bytes) {
    // |bytes| is taken by value because it is enciphered in place. The loop covers partial sends,
    // and MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
    if (tx_.ready()) tx_.Apply(&bytes);
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads exactly |n| deciphered bytes; false on EOF or |timeout_ms|.
  bool ReadExact(size_t n, std::string* out, int timeout_ms = 10000) {
    // |in_| always holds deciphered bytes: each chunk goes through rx_ as it arrives, and any
    // surplus past |n| waits there for the next call. The timeout applies to each poll, not to the
    // whole read.
    while (in_.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[65536];
      ssize_t got = recv(fd_, buf, sizeof(buf), 0);
      if (got <= 0) return false;
      std::string chunk(buf, static_cast<size_t>(got));
      if (rx_.ready()) rx_.Apply(&chunk);
      in_ += chunk;
      // Size of the latest recv, exposed through last_read_size().
      last_read_size_ = static_cast<size_t>(got);
    }
    *out = in_.substr(0, n);
    in_.erase(0, n);
    return true;
  }

  bool ReadPacket(std::string* packet, int timeout_ms = 10000) {
    std::string head;
    if (!ReadExact(4, &head, timeout_ms)) return false;
    uint32_t len = GetLe(head, 0, 4);
    // A declared length under 18 or over 16 MiB is refused without reading further. |packet| then
    // holds the 4 length bytes so the test can inspect them.
    if (len < 18 || len > (16u << 20)) {
      *packet = head;
      return false;
    }
    std::string rest;
    if (!ReadExact(len - 4, &rest, timeout_ms)) return false;
    *packet = head + rest;
    return true;
  }

  bool ReadFrame(RawFrame* f, int timeout_ms = 10000) {
    std::string p;
    return ReadPacket(&p, timeout_ms) && ParsePacket(p, f);
  }

  // True when the server closed the connection (EOF within |timeout_ms|).
  bool ClosedByPeer(int timeout_ms = 5000) {
    // Data that arrives instead of EOF counts as not closed, and the bytes read here bypass in_
    // and rx_.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[256];
    ssize_t got = recv(fd_, buf, sizeof(buf), 0);
    return got == 0 || (got < 0 && errno == ECONNRESET);
  }

  // The clear key exchange; installs the session key in both directions.
  bool KeyExchange(const std::string& name, std::string* error = nullptr) {
    // Body: varstr name, u32 30, varstr modulus hex. It is sent as 1/3 with serial 0 and an empty
    // key while the link is still in the clear.
    std::string body = VarStr(name);
    PutLe(&body, 30, 4);
    body += VarStr(TestModulusHex());
    if (!Send(BuildPacket(1, 3, 0, "", body))) return Fail(error, "send failed");
    RawFrame f;
    if (!ReadFrame(&f)) return Fail(error, "no key answer");
    if (f.service != 1 || f.command != 3) return Fail(error, "answer is not 1/3");
    // The answer body must be exactly one varstr, so its 2-byte length has to equal the rest of
    // the body.
    if (f.body.size() < 2 || GetLe(f.body, 0, 2) != f.body.size() - 2)
      return Fail(error, "key answer body is not one varstr");
    std::string sealed = f.body.substr(2);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_pkey(nullptr, TestRsaKey(), nullptr);
    EVP_PKEY_decrypt_init(ctx);
    // Raw RSA without padding: a 512-bit key yields a 64-byte block, and the session key is its
    // last 16 bytes, from offset 48.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::string block(64, '\0');
    size_t outlen = block.size();
    int rc = EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char*>(block.data()), &outlen,
                              reinterpret_cast<const unsigned char*>(sealed.data()), sealed.size());
    EVP_PKEY_CTX_free(ctx);
    if (rc != 1 || outlen != 64) return Fail(error, "key block does not decrypt");
    session_key_ = block.substr(48);
    // Both directions start from the same key but keep separate keystreams.
    rx_.SetKey(session_key_);
    tx_.SetKey(session_key_);
    // Bytes already read after the key answer were sent under the key.
    if (!in_.empty()) rx_.Apply(&in_);
    return true;
  }

  bool Request(uint16_t service, uint16_t command, uint16_t serial, const std::string& key,
               const std::string& body, RawFrame* reply, int timeout_ms = 10000) {
    return Send(BuildPacket(service, command, serial, key, body)) && ReadFrame(reply, timeout_ms);
  }

  // Connects, exchanges keys, passes the password check (serial 1) and
  // logs in (serial 2) with the presence record {P.1 = state, P.19 = 4}.
  bool LogIn(uint16_t port, const std::string& user, const std::string& password,
             uint32_t state = 1, std::string* error = nullptr) {
    if (!Connect(port)) return Fail(error, "connect failed");
    if (!KeyExchange(user, error)) return false;
    RawFrame r;
    // The password check sends the user as the packet key and the lowercase hex MD5 of the
    // password as a varstr. Any reply error other than 200 fails the login.
    if (!Request(2, 7, 1, user, VarStr(Md5Hex(password)), &r) || r.error != 200)
      return Fail(error, "password check failed");
    std::string pres;
    // A u32 count of 2, then two pairs of a u32 tag and a varstr value.
    PutLe(&pres, 2, 4);
    PutLe(&pres, 0xA0001, 4);
    pres += VarStr(std::to_string(state));
    PutLe(&pres, 0xA0013, 4);
    pres += VarStr("4");
    if (!Request(2, 2, 2, "", pres, &r) || r.error != 200) return Fail(error, "login failed");
    return true;
  }

  // Reads frames until one of |service|/|command| arrives (others are
  // skipped); false on time-out.
  bool ReadUntil(uint16_t service, uint16_t command, RawFrame* f, int timeout_ms = 10000) {
    // Each read gets the full timeout, so the total wait grows with every skipped frame. Any read
    // or parse failure ends the loop.
    while (ReadFrame(f, timeout_ms))
      if (f->service == service && f->command == command) return true;
    return false;
  }

  // Lowercase hex of the digest, which is 32 characters for MD5.
  static std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < n; ++i) {
      out += kHex[digest[i] >> 4];
      out += kHex[digest[i] & 15];
    }
    return out;
  }

  const std::string& session_key() const { return session_key_; }
  size_t last_read_size() const { return last_read_size_; }

 private:
  // Stores |text| when the caller asked for it and returns false, so failure paths can be written
  // as return Fail(...).
  static bool Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return false;
  }
  int fd_ = -1;
  std::string in_;
  RawRc4 rx_, tx_;
  std::string session_key_;
  size_t last_read_size_ = 0;
};

}  // namespace standin_test

#endif  // TOOLS_STANDIN_TESTING_RAW_LINK_CLIENT_H_
