// The link protocol's byte formats as this server reads and writes them:
// little-endian integers, uint16-prefixed strings, property bags, and the
// link frame (header + body, body zlib-compressed from 1,024 bytes).
//
// Written on its own (OpenSSL and zlib directly, no client source) so that a
// fault in the client's packer is not mirrored here. Other tests may use it
// to cross-check the client's frames:
//
//   standin::Frame f;
//   std::string error;
//   size_t used = 0;
//   if (standin::DecodeFrame(bytes.data(), bytes.size(), &f, &used, &error) ==
//       standin::DecodeStatus::kOk) { ... f.service, f.body ... }
//   std::string packet = standin::EncodeFrame(f);
#ifndef TOOLS_STANDIN_WIRE_H_
#define TOOLS_STANDIN_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace standin {

// Appends little-endian fields to a string.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}
  Writer& U8(uint8_t v);
  Writer& U16(uint16_t v);
  Writer& U32(uint32_t v);
  // uint16 length + bytes; false (nothing written) when 65,536 bytes or more.
  bool VarStr(const std::string& s);
  // uint32 length + bytes (the 32-bit-length string some bodies nest).
  bool VarStr32(const std::string& s);
  Writer& Raw(const std::string& s);

 private:
  std::string* out_;
};

// Reads little-endian fields; every call returns false when data is short
// and then leaves the cursor where it was.
class Reader {
 public:
  Reader(const void* data, size_t size)
      : p_(static_cast<const uint8_t*>(data)), left_(size) {}
  explicit Reader(const std::string& s) : Reader(s.data(), s.size()) {}
  bool U8(uint8_t* v);
  bool U16(uint16_t* v);
  bool U32(uint32_t* v);
  bool VarStr(std::string* s);
  bool VarStr32(std::string* s);
  bool Bytes(size_t n, std::string* s);
  std::string Rest();
  size_t left() const { return left_; }

 private:
  const uint8_t* p_;
  size_t left_;
};

// A property bag on the wire: uint32 count, then count x (uint32 tag, varstr).
using Property = std::vector<std::pair<uint32_t, std::string>>;
bool ReadProperty(Reader* r, Property* out);
bool WriteProperty(Writer* w, const Property& p);
// Value of the first entry with |tag|, or nullptr.
const std::string* FindTag(const Property& p, uint32_t tag);
// Sets |tag| to |value| (replacing the first entry with that tag, else
// inserting it in tag order).
void SetTag(Property* p, uint32_t tag, const std::string& value);
// Tag order, as the client writes its bags.
void SortProperty(Property* p);

// A string property: varstr leading string, then a property bag.
struct StrProperty {
  std::string text;
  Property property;
};
bool ReadStrProperty(Reader* r, StrProperty* out);
bool WriteStrProperty(Writer* w, const StrProperty& p);

// A map property: uint32 count, then count x (varstr key, property bag),
// keys in byte order. Rows are kept in the order written or read.
using MapProperty = std::vector<std::pair<std::string, Property>>;
bool ReadMapProperty(Reader* r, MapProperty* out);
bool WriteMapProperty(Writer* w, const MapProperty& m);
// The bytes WriteMapProperty would add for one row (to cut bodies to size).
size_t MapRowSize(const std::string& key, const Property& row);

constexpr uint8_t kFlagCompressed = 0x02;
constexpr size_t kFrameHeaderMin = 18;       // header with empty strings
constexpr size_t kCompressFrom = 1024;       // whole packet length before compression
constexpr uint32_t kMaxPacket = 16u << 20;   // larger length words are refused
constexpr uint32_t kMaxInflated = 16u << 20; // larger raw lengths are refused
constexpr uint16_t kResultOk = 200;

struct Frame {
  uint16_t service = 0;
  uint16_t command = 0;
  uint16_t serial = 0;
  uint16_t error = kResultOk;
  uint8_t flags = 0;     // as on the wire (kFlagCompressed when it came compressed)
  std::string key;
  uint8_t extra_u8 = 0;  // second uint8 of the header
  std::string extra_str; // second varstr of the header
  std::string body;      // always the uncompressed body
};

// A frame header inside a body (envelopes of wrapped notifications): the
// whole header as on the wire, its length word included but taken as given
// (|length|; envelopes carry what the sender set), without the body.
bool WriteFrameHeader(Writer* w, const Frame& f, uint32_t length);
bool ReadFrameHeader(Reader* r, Frame* out, uint32_t* length);

enum class Compression {
  kAuto,   // compress when the packet is 1,024 bytes or longer
  kNever,
  kAlways,
};

// Builds one packet. With kAuto, a frame whose |flags| already carry
// kFlagCompressed is taken to hold an already compressed body and is sent
// as it is. Returns "" when a string does not fit its length prefix.
std::string EncodeFrame(const Frame& frame, Compression mode = Compression::kAuto);

enum class DecodeStatus {
  kOk,
  kNeedMore,   // not a whole packet yet
  kBadLength,  // length word below the header size or above kMaxPacket
  kBadHeader,  // the header does not fit in the packet
  kBadBody,    // compressed body that does not inflate to its declared length
};
const char* DecodeStatusName(DecodeStatus s);

// Decodes the packet at the start of |data|. On kOk, |*used| is the packet
// length. The body is inflated when flagged; |flags| keeps the wire value.
DecodeStatus DecodeFrame(const void* data, size_t size, Frame* out, size_t* used,
                         std::string* error = nullptr);

// Lower-case hex of |data|; used for MD5 credentials and in logs of
// non-secret bytes.
std::string HexLower(const std::string& data);
bool HexDecode(const std::string& hex, std::string* out);

}  // namespace standin

#endif  // TOOLS_STANDIN_WIRE_H_
