// The peer-to-peer frame: every packet the engine exchanges with the gate,
// the relay, the statistics server or another node is a ppn::Header followed
// by the marshalled body record, optionally enciphered.
//
//   u32 length      whole frame as sent (header + body after encryption)
//   u16 command     command id (kCmd* below)
//   u32 crc         CRC-32 of the plain body; 0 with method 0 or no body
//   u32 reserved    0
//   varstr src id   sender's ppn id
//   varstr dst id   addressee's ppn id
//
// Integers are little-endian; varstr = u16 length + bytes. Nothing here has
// state or threads of its own: any thread may call these functions with its
// own cipher object (an Encrypt_Impl is not thread-safe).
#ifndef PPN_PPN_FRAME_H_
#define PPN_PPN_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/encrypt/encrypt.h"
#include "base/util/marshall.h"

namespace ppn {

// Command ids of the engine.
enum : uint16_t {
  kCmdRegister = 100,
  kCmdRegisterAck = 101,
  kCmdUnregister = 102,
  kCmdUnregisterAck = 103,
  kCmdGetProperties = 106,
  kCmdGetPropertiesAck = 107,
  kCmdSetProperties = 108,
  kCmdSetPropertiesAck = 109,
  kCmdStatReport = 110,
  kCmdStatCommand = 111,
  kCmdGetHostAddr = 114,
  kCmdGetHostAddrAck = 115,
  kCmdUdpDetect = 201,
  kCmdUdpDetectAck = 202,
  kCmdUdpPunch = 203,
  kCmdGateKeepalive = 301,
  kCmdGateKeepaliveAck = 302,
  kCmdHostKeepalive = 303,
  kCmdHostKeepaliveAck = 304,
  kCmdPeerKeepalive = 305,
  kCmdPeerKeepaliveAck = 306,
  kCmdHandshake = 401,
  kCmdHandshakeAck = 402,
  kCmdFinish = 403,
  kCmdUlpExtendMessage = 404,
  kCmdFileData = 501,
  kCmdFileDataAck = 502,
  kCmdUdpFileData = 505,
  kCmdUdpFileDataAck = 506,
};

// Largest frame a TCP stream waits for (larger ones are an error at once).
constexpr uint32_t kMaxStreamPacketSize = 0x400000;

// ppn::PPNPack: the writer frames are built in.
using PPNPack = qbase::Pack;

class Header : public qbase::Marshallable {
 public:
  Header() = default;
  Header(uint16_t command, const std::string& src_id, const std::string& dst_id)
      : command(command), src_id(src_id), dst_id(dst_id) {}

  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;
  // Bytes the header takes on the wire.
  size_t size() const { return 18 + src_id.size() + dst_id.size(); }

  uint32_t length = 0;
  uint16_t command = 0;
  uint32_t crc = 0;
  uint32_t reserved = 0;
  std::string src_id;
  std::string dst_id;
};

// String to string bag; written as u32 count then (varstr key, varstr value)
// pairs in ascending byte order of the keys. Reading clears it first.
class PPNProperty : public qbase::Marshallable {
 public:
  using Map = std::map<std::string, std::string>;

  void marshal(qbase::Pack& pk) const override;
  // A count larger than the bytes left could hold is refused (5005) before
  // anything is read.
  void unmarshal(const qbase::Unpack& up) override;

  // "" when absent.
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value) { props[key] = value; }
  bool Has(const std::string& key) const { return props.count(key) != 0; }

  bool operator==(const PPNProperty& other) const { return props == other.props; }

  Map props;
};

// IEEE 802.3 CRC-32 (reflected 0xEDB88320, init and final complement). 0 for
// method 0 or an empty input.
uint32_t Crc32(const void* data, size_t length, int method);

// Builds one frame into |out| (cleared first): marshals |body|, sets the
// header's crc, enciphers the body with |method| and |key| on |cipher|,
// writes the header and patches the length word. False when the method or
// key is refused, encryption fails or a record does not marshal.
bool PackPacket(std::string* out, qbase::Encrypt_Impl* cipher, int method, const std::string& key,
                Header& header, const qbase::Marshallable& body);

// False with fewer than 4 bytes; otherwise reads the length word into
// |length| and says whether the whole frame is present.
bool PeekPacketLength(const char* data, size_t size, uint32_t* length);

// Reads the header of the frame at |data| (|*size| bytes buffered). Returns
// the body (|*body_length| bytes) and sets |*size| to the frame length when
// the frame is complete; null with |*size| 0 when it is not complete; null
// with |*body_length| 0 (logging "Invalid ppn packet") when the length word is
// smaller than the header (also when the ids run past the buffered bytes).
const char* ParsePacket(const char* data, size_t* size, Header* header, size_t* body_length);

// Deciphers |body| into |plain| and checks the header's crc. False for an
// empty body, a refused method or key, a failed decryption or a crc mismatch.
bool DecryptBody(std::string* plain, qbase::Encrypt_Impl* cipher, int method,
                 const std::string& key, const char* body, size_t body_size, uint32_t crc);

// Short, non-secret tag of a cipher key for log lines: the first four bytes
// of its MD5 in hex ("-" for an empty key).
std::string KeyFingerprint(const std::string& key);

}  // namespace ppn

#endif  // PPN_PPN_FRAME_H_
