// The peer-to-peer protocol's frame as the stand-in gate, relay and
// statistics server read and write it: header, property bag, block ciphers
// (RC2, CAST5, DES in ECB through OpenSSL's legacy provider), CRC-32
// (zlib), and the bodies these servers read or answer.
//
// Frame: u32 length (whole frame), u16 command, u32 crc of the plain body
// (0 for method 0 or an empty body), u32 reserved, varstr source id, varstr
// destination id, then the (enciphered) body. Little-endian throughout.
//
// Written on its own (no engine source), so a fault in the engine's codec is
// not mirrored here. Pure functions; any thread.
#ifndef TOOLS_STANDIN_PPN_WIRE_H_
#define TOOLS_STANDIN_PPN_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

// Command ids.
enum PpnCommand : uint16_t {
  kPpnRegister = 100,
  kPpnRegisterAck = 101,
  kPpnUnregister = 102,
  kPpnGetProperties = 106,
  kPpnGetPropertiesAck = 107,
  kPpnSetProperties = 108,
  kPpnSetPropertiesAck = 109,
  kPpnStatReport = 110,
  kPpnStatCommand = 111,
  kPpnGetHostAddr = 114,
  kPpnGetHostAddrAck = 115,
  kPpnGateKeepAlive = 301,
  kPpnGateKeepAliveAck = 302,
  kPpnHostKeepAlive = 303,
  kPpnHostKeepAliveAck = 304,
  kPpnHandshake = 401,
  kPpnHandshakeAck = 402,
  kPpnFinish = 403,
  kPpnUlpExtendMessage = 404,
  kPpnFileData = 501,
  kPpnFileDataAck = 502,
};
// Printed name of a command, "?" for an unknown one.
const char* PpnCommandName(uint16_t command);

// Cipher methods.
constexpr int kPpnPlain = 0;
constexpr int kPpnRc2 = 10;
constexpr int kPpnCast5 = 13;
constexpr int kPpnDes = 17;
bool IsPpnCipher(int method);

constexpr uint32_t kPpnMaxFrame = 0x400000;  // 4 MiB; longer length words are refused
constexpr size_t kPpnHeaderMin = 18;

struct PpnHeader {
  uint32_t length = 0;
  uint16_t command = 0;
  uint32_t crc = 0;
  uint32_t reserved = 0;
  std::string source;
  std::string destination;
};

using PpnProps = std::map<std::string, std::string>;
// u32 count, then count x (varstr key, varstr value), keys ascending.
bool WritePpnProps(Writer* w, const PpnProps& p);
// Checks the count against the bytes left before reading; a key seen twice
// keeps its last value.
bool ReadPpnProps(Reader* r, PpnProps* out);
// u32 count, then count x varstr; the count is checked against the bytes left.
bool ReadPpnStrings(Reader* r, std::vector<std::string>* out);
bool WritePpnStrings(Writer* w, const std::vector<std::string>& list);

// The key as the cipher uses it: shorter than 16 bytes -> its MD5; while
// shorter than |length| -> its lower-case hex; then cut to |length|.
std::string FitPpnKey(const std::string& key, size_t length);
// One ECB pass with standard padding. Method 0 copies. False for an unknown
// method, bad padding or a library failure.
bool PpnEncrypt(int method, const std::string& key, const std::string& in, std::string* out);
bool PpnDecrypt(int method, const std::string& key, const std::string& in, std::string* out);
// CRC-32 (IEEE) of |data|; 0 for method 0 or empty data.
uint32_t PpnCrc(int method, const std::string& data);
std::string Md5Raw(const std::string& data);

// Builds one frame; "" when an id or the body's cipher fails.
std::string PackPpn(uint16_t command, const std::string& source, const std::string& destination,
                    int method, const std::string& key, const std::string& body);

enum class PpnDecode {
  kOk,
  kNeedMore,  // stream: not a whole frame yet
  kTooLong,   // length word above 4 MiB
  kBadHeader, // length word below the header, or the header does not fit
};
const char* PpnDecodeName(PpnDecode d);
// Stream: the frame at the start of |data|; |*used| = its length on kOk;
// |*body| = the bytes after the header (still enciphered).
PpnDecode DecodePpnStream(const void* data, size_t size, PpnHeader* header, std::string* body,
                          size_t* used);
// Datagram: the header from the front, the body is the rest of the datagram.
PpnDecode DecodePpnDatagram(const void* data, size_t size, PpnHeader* header, std::string* body);
// Deciphers and checks the CRC. Fails for an empty body.
bool OpenPpnBody(int method, const std::string& key, const PpnHeader& header,
                 const std::string& body, std::string* plain, std::string* error);

// --- Bodies ---
struct PpnRegister {  // 100
  PpnProps props;     // "version", "method", "public_key"
  std::string empty;
  std::vector<uint32_t> local_ips;
  uint32_t offered_method = 0;
  std::string offered_key;
};
bool ParsePpnRegister(const std::string& body, PpnRegister* out);

struct PpnRegisterAck {  // 101
  PpnProps props;
  uint32_t result = 0;
  uint32_t second = 0;
};
std::string EncodePpnRegisterAck(const PpnRegisterAck& a);

struct PpnKeepAlive {  // 110, 111, 301, 303
  PpnProps props;
  uint32_t time = 0;
};
bool ParsePpnKeepAlive(const std::string& body, PpnKeepAlive* out);
std::string EncodePpnKeepAlive(const PpnKeepAlive& k);

struct PpnKeepAliveAck {  // 302, 304
  PpnProps props;
  uint32_t word = 0;
  uint32_t echo = 0;
};
std::string EncodePpnKeepAliveAck(const PpnKeepAliveAck& k);

struct PpnGetProperties {  // 106, 108 and the answers 107, 109
  PpnProps props;
  uint32_t word = 0;  // only in the answers
  std::vector<std::string> names;
};
std::string EncodePpnGetProperties(const PpnGetProperties& g);
bool ParsePpnGetPropertiesAck(const std::string& body, PpnGetProperties* out);

struct PpnGetHostAddress {  // 114
  std::string ppnid;
  std::string handle;
  uint32_t service_type = 0;
  PpnProps props;
  std::vector<std::string> local_addrs;  // "ip:tcp:udp"
  uint32_t word = 0;
  PpnProps props2;
};
bool ParsePpnGetHostAddress(const std::string& body, PpnGetHostAddress* out);

struct PpnGetHostAddressAck {  // 115
  uint32_t result = 0;
  uint32_t second = 0;
  std::string host;
  uint16_t host_port = 0;
  std::string handle;
  uint32_t strategy = 0;
  PpnProps peer;  // "ppnid", "client_em", "client_pubkey", "extend_ip", "extend_port"
  std::vector<std::string> peer_local_addrs;
  uint32_t ninth = 0;
  PpnProps error;  // "reason"
};
std::string EncodePpnGetHostAddressAck(const PpnGetHostAddressAck& a);

struct PpnHandshake {  // 401
  PpnProps props;
  std::string source;
  std::string handle;
};
bool ParsePpnHandshake(const std::string& body, PpnHandshake* out);

struct PpnHandshakeAck {  // 402
  PpnProps props;
  uint32_t word = 0;
};
std::string EncodePpnHandshakeAck(const PpnHandshakeAck& a);

// Dotted IPv4 text of a host-order address, and back (false when not one).
std::string PpnIpText(uint32_t ip);
bool PpnParseIp(const std::string& text, uint32_t* ip);

}  // namespace standin

#endif  // TOOLS_STANDIN_PPN_WIRE_H_
