/*
 * Encodes and decodes the peer-to-peer wire format. A frame is a little-endian length that counts
 * the whole frame, then a command, a CRC, a reserved word, the source and destination strings, and
 * the body. The body is optionally enciphered with RC2, CAST5 or DES in ECB mode through OpenSSL,
 * under a key stretched or cut to the cipher's length. PackPpn builds frames. DecodePpnStream and
 * DecodePpnDatagram split header from body, and OpenPpnBody deciphers and checks the CRC. The
 * Parse and Encode helpers read or write each command's body with the shared property-map and
 * string-list layouts.
 */
#include "tools/standin/ppn_wire.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "tools/standin/crypto.h"

namespace standin {

// Gives a log name for a command number; any number not listed maps to "?".
const char* PpnCommandName(uint16_t command) {
  switch (command) {
    case kPpnRegister: return "CMD_REGISTER";
    case kPpnRegisterAck: return "CMD_REGISTER_ACK";
    case kPpnUnregister: return "CMD_UNREGISTER";
    case 103: return "CMD_UNREGISTER_ACK";
    case kPpnGetProperties: return "CMD_GET_PROPERTIES";
    case kPpnGetPropertiesAck: return "CMD_GET_PROPERTIES_ACK";
    case kPpnSetProperties: return "CMD_SET_PROPERTIES";
    case kPpnSetPropertiesAck: return "CMD_SET_PROPERTIES_ACK";
    case kPpnStatReport: return "STAT_REPORT";
    case kPpnStatCommand: return "STAT_COMMAND";
    case kPpnGetHostAddr: return "CMD_GET_HOST_ADDR";
    case kPpnGetHostAddrAck: return "CMD_GET_HOST_ADDR_ACK";
    case kPpnGateKeepAlive: return "CMD_GATE_KEEPALIVE";
    case kPpnGateKeepAliveAck: return "CMD_GATE_KEEPALIVE_ACK";
    case kPpnHostKeepAlive: return "CMD_HOST_KEEPALIVE";
    case kPpnHostKeepAliveAck: return "CMD_HOST_KEEPALIVE_ACK";
    case 305: return "CMD_PEER_KEEPALIVE";
    case 306: return "CMD_PEER_KEEPALIVE_ACK";
    case kPpnHandshake: return "CMD_HANDSHAKE";
    case kPpnHandshakeAck: return "CMD_HANDSHAKE_ACK";
    case kPpnFinish: return "CMD_FINISH";
    case kPpnUlpExtendMessage: return "CMD_ULP_EXTEND_MESSAGE";
    case kPpnFileData: return "CMD_FILE_DATA";
    case kPpnFileDataAck: return "CMD_FILE_DATA_ACK";
    default: return "?";
  }
}

bool IsPpnCipher(int method) {
  return method == kPpnPlain || method == kPpnRc2 || method == kPpnCast5 || method == kPpnDes;
}

// Layout: a 32-bit pair count, then each key and value as VarStr. Returns false at the first
// string the Writer rejects.
bool WritePpnProps(Writer* w, const PpnProps& p) {
  w->U32(static_cast<uint32_t>(p.size()));
  for (const auto& [k, v] : p)
    if (!w->VarStr(k) || !w->VarStr(v)) return false;
  return true;
}

bool ReadPpnProps(Reader* r, PpnProps* out) {
  out->clear();
  uint32_t n = 0;
  if (!r->U32(&n)) return false;
  // Each pair takes at least its two length words.
  if (n > r->left() / 4) return false;
  for (uint32_t i = 0; i < n; ++i) {
    std::string k, v;
    if (!r->VarStr(&k) || !r->VarStr(&v)) return false;
    (*out)[k] = std::move(v);
  }
  return true;
}

bool ReadPpnStrings(Reader* r, std::vector<std::string>* out) {
  out->clear();
  uint32_t n = 0;
  if (!r->U32(&n)) return false;
  // Each string needs at least its length word, half a property pair's minimum, hence the divisor
  // 2. This bound also makes the reserve below safe against a huge count.
  if (n > r->left() / 2) return false;
  out->reserve(n);
  for (uint32_t i = 0; i < n; ++i) {
    std::string s;
    if (!r->VarStr(&s)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

bool WritePpnStrings(Writer* w, const std::vector<std::string>& list) {
  w->U32(static_cast<uint32_t>(list.size()));
  for (const auto& s : list)
    if (!w->VarStr(s)) return false;
  return true;
}

// Returns the raw MD5 digest bytes, or an empty string if OpenSSL fails.
std::string Md5Raw(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr) != 1) return "";
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string FitPpnKey(const std::string& key, size_t length) {
  // Keys shorter than 16 bytes are replaced by their MD5 digest. HexLower is then applied until
  // the key is long enough, and the result is cut to the exact length. A 20-byte key for an 8-byte
  // cipher key keeps its first 8 bytes.
  std::string k = key.size() < 16 ? Md5Raw(key) : key;
  while (k.size() < length) k = HexLower(k);
  k.resize(length);
  return k;
}

namespace {

const char* CipherName(int method) {
  switch (method) {
    case kPpnRc2: return "RC2-ECB";
    case kPpnCast5: return "CAST5-ECB";
    case kPpnDes: return "DES-ECB";
    default: return nullptr;
  }
}

struct CipherDeleter {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Method 0 copies the input unchanged. Any other method not named by CipherName, or a provider
// setup failure, returns false.
bool RunCipher(int method, const std::string& key, const std::string& in, std::string* out,
               bool encrypt) {
  out->clear();
  if (method == kPpnPlain) {
    *out = in;
    return true;
  }
  const char* name = CipherName(method);
  if (!name || !EnsureCryptoProviders()) return false;
  std::unique_ptr<EVP_CIPHER, CipherDeleter> cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!cipher || !ctx) return false;
  int key_len = EVP_CIPHER_get_key_length(cipher.get());
  std::string k = FitPpnKey(key, static_cast<size_t>(key_len));
  const auto* kp = reinterpret_cast<const unsigned char*>(k.data());
  // ECB, so no IV is passed. OpenSSL's default padding stays on, so encryption always adds 1 to a
  // full block of bytes.
  if (EVP_CipherInit_ex2(ctx.get(), cipher.get(), kp, nullptr, encrypt ? 1 : 0, nullptr) != 1)
    return false;
  int block = EVP_CIPHER_CTX_get_block_size(ctx.get());
  // Room for one extra block covers the padding that EVP_CipherFinal_ex may write. With an 8-byte
  // block, 10 bytes encrypt to 16 and 16 bytes encrypt to 24.
  out->resize(in.size() + static_cast<size_t>(block));
  int n = 0, m = 0;
  auto* op = reinterpret_cast<unsigned char*>(out->data());
  if (EVP_CipherUpdate(ctx.get(), op, &n, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), op + n, &m) != 1) {
    out->clear();
    return false;
  }
  out->resize(static_cast<size_t>(n + m));
  return true;
}

// Reads the header from the front; false when it does not fit.
bool ReadHeader(Reader* r, PpnHeader* h) {
  // Field order on the wire: length, command, crc, reserved, source, destination; the body is
  // whatever follows.
  return r->U32(&h->length) && r->U16(&h->command) && r->U32(&h->crc) && r->U32(&h->reserved) &&
         r->VarStr(&h->source) && r->VarStr(&h->destination);
}

}  // namespace

bool PpnEncrypt(int method, const std::string& key, const std::string& in, std::string* out) {
  return RunCipher(method, key, in, out, true);
}

bool PpnDecrypt(int method, const std::string& key, const std::string& in, std::string* out) {
  return RunCipher(method, key, in, out, false);
}

uint32_t PpnCrc(int method, const std::string& data) {
  // The CRC is taken over the plaintext body and is 0 for method 0 or an empty body, which
  // OpenPpnBody compares against the header.
  if (method == kPpnPlain || data.empty()) return 0;
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string PackPpn(uint16_t command, const std::string& source, const std::string& destination,
                    int method, const std::string& key, const std::string& body) {
  std::string cipher;
  if (!PpnEncrypt(method, key, body, &cipher)) return "";
  std::string out;
  Writer w(&out);
  // The length is written as 0 first and patched below, once the full frame size is known.
  w.U32(0).U16(command).U32(PpnCrc(method, body)).U32(0);
  if (!w.VarStr(source) || !w.VarStr(destination)) return "";
  out += cipher;
  // Also returns an empty string when encryption or a VarStr fails, so callers test only for
  // empty.
  if (out.size() > kPpnMaxFrame) return "";
  uint32_t len = static_cast<uint32_t>(out.size());
  // Writes the total frame length, header included, little-endian into the first 4 bytes.
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  return out;
}

const char* PpnDecodeName(PpnDecode d) {
  switch (d) {
    case PpnDecode::kOk: return "ok";
    case PpnDecode::kNeedMore: return "need more";
    case PpnDecode::kTooLong: return "length over 4 MiB";
    case PpnDecode::kBadHeader: return "bad header";
  }
  return "?";
}

PpnDecode DecodePpnStream(const void* data, size_t size, PpnHeader* header, std::string* body,
                          size_t* used) {
  if (size < 4) return PpnDecode::kNeedMore;
  Reader peek(data, 4);
  uint32_t len = 0;
  peek.U32(&len);
  // The length is checked before completeness, so an oversized or undersized prefix fails at once
  // instead of waiting for more bytes.
  if (len > kPpnMaxFrame) return PpnDecode::kTooLong;
  if (len < kPpnHeaderMin) return PpnDecode::kBadHeader;
  if (len > size) return PpnDecode::kNeedMore;
  Reader r(data, len);
  if (!ReadHeader(&r, header)) return PpnDecode::kBadHeader;
  *body = r.Rest();
  *used = len;
  return PpnDecode::kOk;
}

PpnDecode DecodePpnDatagram(const void* data, size_t size, PpnHeader* header, std::string* body) {
  Reader r(data, size);
  // The datagram's own size bounds the read; the header's length field is checked only against the
  // maximum.
  if (!ReadHeader(&r, header)) return PpnDecode::kBadHeader;
  if (header->length > kPpnMaxFrame) return PpnDecode::kTooLong;
  *body = r.Rest();
  return PpnDecode::kOk;
}

bool OpenPpnBody(int method, const std::string& key, const PpnHeader& header,
                 const std::string& body, std::string* plain, std::string* error) {
  // An empty body is refused for every method, method 0 included.
  if (body.empty()) {
    if (error) *error = "empty body";
    return false;
  }
  if (!PpnDecrypt(method, key, body, plain)) {
    if (error) *error = "decrypt error";
    return false;
  }
  // For method 0 the computed CRC is 0, so a plain body is accepted only when the header's crc
  // field is 0.
  if (PpnCrc(method, *plain) != header.crc) {
    if (error) *error = "crc mismatch";
    return false;
  }
  return true;
}

bool ParsePpnRegister(const std::string& body, PpnRegister* out) {
  Reader r(body);
  if (!ReadPpnProps(&r, &out->props) || !r.VarStr(&out->empty)) return false;
  uint32_t n = 0;
  // Each local IP takes 4 bytes, so a count beyond left / 4 is refused. That bound makes the
  // unchecked reads in the loop stay within the body.
  if (!r.U32(&n) || n > r.left() / 4) return false;
  out->local_ips.resize(n);
  for (uint32_t i = 0; i < n; ++i) r.U32(&out->local_ips[i]);
  return r.U32(&out->offered_method) && r.VarStr(&out->offered_key);
}

std::string EncodePpnRegisterAck(const PpnRegisterAck& a) {
  std::string out;
  Writer w(&out);
  WritePpnProps(&w, a.props);
  // Layout: props, result, then the second word.
  w.U32(a.result).U32(a.second);
  return out;
}

bool ParsePpnKeepAlive(const std::string& body, PpnKeepAlive* out) {
  Reader r(body);
  return ReadPpnProps(&r, &out->props) && r.U32(&out->time);
}

std::string EncodePpnKeepAlive(const PpnKeepAlive& k) {
  std::string out;
  Writer w(&out);
  WritePpnProps(&w, k.props);
  w.U32(k.time);
  return out;
}

std::string EncodePpnKeepAliveAck(const PpnKeepAliveAck& k) {
  std::string out;
  Writer w(&out);
  WritePpnProps(&w, k.props);
  // Layout: props, then the word and the echo; the relay test reads the echoed time as this last
  // word.
  w.U32(k.word).U32(k.echo);
  return out;
}

std::string EncodePpnGetProperties(const PpnGetProperties& g) {
  std::string out;
  Writer w(&out);
  WritePpnProps(&w, g.props);
  WritePpnStrings(&w, g.names);
  return out;
}

bool ParsePpnGetPropertiesAck(const std::string& body, PpnGetProperties* out) {
  Reader r(body);
  // Fills a PpnGetProperties: props, a 32-bit word, then the name list.
  return ReadPpnProps(&r, &out->props) && r.U32(&out->word) && ReadPpnStrings(&r, &out->names);
}

bool ParsePpnGetHostAddress(const std::string& body, PpnGetHostAddress* out) {
  Reader r(body);
  // Order: ppnid, handle, service type, props, local address list, a word, then a second property
  // map; every field must be present.
  return r.VarStr(&out->ppnid) && r.VarStr(&out->handle) && r.U32(&out->service_type) &&
         ReadPpnProps(&r, &out->props) && ReadPpnStrings(&r, &out->local_addrs) &&
         r.U32(&out->word) && ReadPpnProps(&r, &out->props2);
}

std::string EncodePpnGetHostAddressAck(const PpnGetHostAddressAck& a) {
  std::string out;
  Writer w(&out);
  // Layout: result, second, host, a 16-bit port, handle, strategy, peer props, peer local
  // addresses, a ninth word, then error props.
  w.U32(a.result).U32(a.second);
  w.VarStr(a.host);
  w.U16(a.host_port);
  w.VarStr(a.handle);
  w.U32(a.strategy);
  WritePpnProps(&w, a.peer);
  WritePpnStrings(&w, a.peer_local_addrs);
  w.U32(a.ninth);
  WritePpnProps(&w, a.error);
  return out;
}

bool ParsePpnHandshake(const std::string& body, PpnHandshake* out) {
  Reader r(body);
  // Same order as the relay test's handshake: props, source id, handle.
  return ReadPpnProps(&r, &out->props) && r.VarStr(&out->source) && r.VarStr(&out->handle);
}

std::string EncodePpnHandshakeAck(const PpnHandshakeAck& a) {
  std::string out;
  Writer w(&out);
  WritePpnProps(&w, a.props);
  w.U32(a.word);
  return out;
}

std::string PpnIpText(uint32_t ip) {
  char buf[INET_ADDRSTRLEN];
  in_addr a{htonl(ip)};
  inet_ntop(AF_INET, &a, buf, sizeof(buf));
  return buf;
}

bool PpnParseIp(const std::string& text, uint32_t* ip) {
  in_addr a{};
  if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  *ip = ntohl(a.s_addr);
  return true;
}

}  // namespace standin
