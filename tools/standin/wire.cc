/*
 * Encodes and decodes the link protocol's little-endian wire format. Writer appends fields to a
 * caller's string, and Reader consumes them from a pointer plus a remaining count. Property bags,
 * string properties and map properties are built on these two. A frame is a 4-byte length word
 * covering the whole packet, a fixed header, and a body that may be zlib-compressed behind a
 * uint32 raw length. EncodeFrame writes a zero length word and patches it last; DecodeFrame checks
 * that word before parsing anything.
 */
#include "tools/standin/wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace standin {

Writer& Writer::U8(uint8_t v) {
  out_->push_back(static_cast<char>(v));
  return *this;
}

// Low byte first: 0x1234 goes out as 34 12.
Writer& Writer::U16(uint16_t v) {
  out_->push_back(static_cast<char>(v & 0xFF));
  out_->push_back(static_cast<char>(v >> 8));
  return *this;
}

Writer& Writer::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) out_->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return *this;
}

bool Writer::VarStr(const std::string& s) {
  // The size is checked before anything is appended, so a refused string leaves the output
  // untouched; 65,535 bytes is the largest accepted.
  if (s.size() >= 65536) return false;
  U16(static_cast<uint16_t>(s.size()));
  out_->append(s);
  return true;
}

bool Writer::VarStr32(const std::string& s) {
  if (s.size() > 0xFFFFFFFFu) return false;
  U32(static_cast<uint32_t>(s.size()));
  out_->append(s);
  return true;
}

Writer& Writer::Raw(const std::string& s) {
  out_->append(s);
  return *this;
}

bool Reader::U8(uint8_t* v) {
  if (left_ < 1) return false;
  *v = p_[0];
  p_ += 1;
  left_ -= 1;
  return true;
}

bool Reader::U16(uint16_t* v) {
  if (left_ < 2) return false;
  *v = static_cast<uint16_t>(p_[0] | (p_[1] << 8));
  p_ += 2;
  left_ -= 2;
  return true;
}

bool Reader::U32(uint32_t* v) {
  if (left_ < 4) return false;
  *v = static_cast<uint32_t>(p_[0]) | (static_cast<uint32_t>(p_[1]) << 8) |
       (static_cast<uint32_t>(p_[2]) << 16) | (static_cast<uint32_t>(p_[3]) << 24);
  p_ += 4;
  left_ -= 4;
  return true;
}

bool Reader::Bytes(size_t n, std::string* s) {
  if (left_ < n) return false;
  s->assign(reinterpret_cast<const char*>(p_), n);
  p_ += n;
  left_ -= n;
  return true;
}

bool Reader::VarStr(std::string* s) {
  // The length is peeked without advancing, so a short string leaves the cursor on its prefix.
  if (left_ < 2) return false;
  size_t n = static_cast<size_t>(p_[0] | (p_[1] << 8));
  if (left_ < 2 + n) return false;
  s->assign(reinterpret_cast<const char*>(p_ + 2), n);
  p_ += 2 + n;
  left_ -= 2 + n;
  return true;
}

bool Reader::VarStr32(std::string* s) {
  if (left_ < 4) return false;
  size_t n = static_cast<size_t>(p_[0]) | (static_cast<size_t>(p_[1]) << 8) |
             (static_cast<size_t>(p_[2]) << 16) | (static_cast<size_t>(p_[3]) << 24);
  // Written as left_ - 4 < n (left_ is at least 4 here), so 4 + n cannot overflow on a 32-bit
  // size_t.
  if (left_ - 4 < n) return false;
  s->assign(reinterpret_cast<const char*>(p_ + 4), n);
  p_ += 4 + n;
  left_ -= 4 + n;
  return true;
}

std::string Reader::Rest() {
  std::string s(reinterpret_cast<const char*>(p_), left_);
  p_ += left_;
  left_ = 0;
  return s;
}

bool ReadProperty(Reader* r, Property* out) {
  uint32_t count = 0;
  if (!r->U32(&count)) return false;
  // Each entry takes at least 6 bytes: refuse counts the data cannot hold.
  if (count > r->left() / 6) return false;
  out->clear();
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t tag = 0;
    std::string value;
    if (!r->U32(&tag) || !r->VarStr(&value)) return false;
    out->emplace_back(tag, std::move(value));
  }
  return true;
}

bool WriteProperty(Writer* w, const Property& p) {
  w->U32(static_cast<uint32_t>(p.size()));
  for (const auto& [tag, value] : p) {
    w->U32(tag);
    // Bytes appended before a value that is too long stay in the output.
    if (!w->VarStr(value)) return false;
  }
  return true;
}

const std::string* FindTag(const Property& p, uint32_t tag) {
  for (const auto& e : p)
    if (e.first == tag) return &e.second;
  return nullptr;
}

void SetTag(Property* p, uint32_t tag, const std::string& value) {
  for (auto& e : *p) {
    if (e.first == tag) {
      e.second = value;
      return;
    }
  }
  // Inserts before the first larger tag, so a sorted bag stays sorted: tags 1, 5 plus tag 3 give
  // 1, 3, 5.
  auto at = p->begin();
  while (at != p->end() && at->first < tag) ++at;
  p->emplace(at, tag, value);
}

void SortProperty(Property* p) {
  // Stable, so duplicate tags keep their order and FindTag still finds the same first entry.
  std::stable_sort(p->begin(), p->end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

bool ReadStrProperty(Reader* r, StrProperty* out) {
  // Reader is only a pointer and a count, so copying it saves the position to rewind to on
  // failure.
  Reader start = *r;
  if (r->VarStr(&out->text) && ReadProperty(r, &out->property)) return true;
  *r = start;
  return false;
}

bool WriteStrProperty(Writer* w, const StrProperty& p) {
  return w->VarStr(p.text) && WriteProperty(w, p.property);
}

bool ReadMapProperty(Reader* r, MapProperty* out) {
  Reader start = *r;
  uint32_t count = 0;
  // Each row takes at least 6 bytes (empty key, empty bag).
  if (!r->U32(&count) || count > r->left() / 6) {
    *r = start;
    return false;
  }
  out->clear();
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    std::string key;
    Property row;
    if (!r->VarStr(&key) || !ReadProperty(r, &row)) {
      *r = start;
      return false;
    }
    out->emplace_back(std::move(key), std::move(row));
  }
  return true;
}

bool WriteMapProperty(Writer* w, const MapProperty& m) {
  w->U32(static_cast<uint32_t>(m.size()));
  for (const auto& [key, row] : m) {
    if (!w->VarStr(key) || !WriteProperty(w, row)) return false;
  }
  return true;
}

size_t MapRowSize(const std::string& key, const Property& row) {
  // Key "ab" with one entry valued "xyz" gives 2 + 2 + 4 + 4 + 2 + 3 = 17.
  size_t n = 2 + key.size() + 4;
  for (const auto& e : row) n += 4 + 2 + e.second.size();
  return n;
}

namespace {

bool WriteHeader(const Frame& f, uint8_t flags, std::string* out) {
  Writer w(out);
  // The length word is written as 0 and patched later. Empty strings make 4 + 8 + 1 + 2 + 1 + 2 =
  // 18 bytes, matching kFrameHeaderMin.
  w.U32(0).U16(f.service).U16(f.command).U16(f.serial).U16(f.error).U8(flags);
  if (!w.VarStr(f.key)) return false;
  w.U8(f.extra_u8);
  return w.VarStr(f.extra_str);
}

void PatchLength(std::string* packet) {
  uint32_t len = static_cast<uint32_t>(packet->size());
  for (int i = 0; i < 4; ++i) (*packet)[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
}

}  // namespace

bool WriteFrameHeader(Writer* w, const Frame& f, uint32_t length) {
  // Unlike EncodeFrame, |length| is written as given and never patched.
  w->U32(length).U16(f.service).U16(f.command).U16(f.serial).U16(f.error).U8(f.flags);
  if (!w->VarStr(f.key)) return false;
  w->U8(f.extra_u8);
  return w->VarStr(f.extra_str);
}

bool ReadFrameHeader(Reader* r, Frame* out, uint32_t* length) {
  Reader start = *r;
  Frame f;
  uint32_t len = 0;
  // Fields go into a local Frame, so *out is untouched on failure.
  if (!r->U32(&len) || !r->U16(&f.service) || !r->U16(&f.command) || !r->U16(&f.serial) ||
      !r->U16(&f.error) || !r->U8(&f.flags) || !r->VarStr(&f.key) || !r->U8(&f.extra_u8) ||
      !r->VarStr(&f.extra_str)) {
    *r = start;
    return false;
  }
  *out = std::move(f);
  if (length) *length = len;
  return true;
}

std::string EncodeFrame(const Frame& frame, Compression mode) {
  std::string packet;
  if (!WriteHeader(frame, frame.flags, &packet)) return "";
  // Under kAuto the header counts too: an 18-byte header with a 1,006-byte body (1,024) is
  // compressed, one byte less is not. A frame already flagged is never recompressed.
  size_t whole = packet.size() + frame.body.size();
  bool compress = false;
  if (mode == Compression::kAlways) compress = !(frame.flags & kFlagCompressed);
  if (mode == Compression::kAuto)
    compress = whole >= kCompressFrom && !(frame.flags & kFlagCompressed);
  if (compress) {
    uLongf bound = compressBound(frame.body.size());
    std::string z(bound, '\0');
    if (compress2(reinterpret_cast<Bytef*>(z.data()), &bound,
                  reinterpret_cast<const Bytef*>(frame.body.data()), frame.body.size(),
                  Z_DEFAULT_COMPRESSION) == Z_OK) {
      z.resize(bound);
      packet.clear();
      // The second WriteHeader cannot fail, because the same strings already fit. The compressed
      // output is used even when it is larger than the body.
      WriteHeader(frame, frame.flags | kFlagCompressed, &packet);
      Writer(&packet).U32(static_cast<uint32_t>(frame.body.size())).Raw(z);
      PatchLength(&packet);
      return packet;
    }
  }
  // Also reached when compress2 fails, sending the body uncompressed with the original flags.
  packet.append(frame.body);
  PatchLength(&packet);
  return packet;
}

const char* DecodeStatusName(DecodeStatus s) {
  switch (s) {
    case DecodeStatus::kOk: return "ok";
    case DecodeStatus::kNeedMore: return "need more";
    case DecodeStatus::kBadLength: return "bad length";
    case DecodeStatus::kBadHeader: return "bad header";
    case DecodeStatus::kBadBody: return "bad body";
  }
  return "?";
}

DecodeStatus DecodeFrame(const void* data, size_t size, Frame* out, size_t* used,
                         std::string* error) {
  auto fail = [error](DecodeStatus s, const char* text) {
    if (error) *error = text;
    return s;
  };
  // kNeedMore sets no error text. Bad lengths are reported as soon as 4 bytes arrive, rather than
  // waiting for a packet that would never be whole.
  if (size < 4) return DecodeStatus::kNeedMore;
  Reader head(data, 4);
  uint32_t length = 0;
  head.U32(&length);
  if (length < kFrameHeaderMin) return fail(DecodeStatus::kBadLength, "length word below header size");
  if (length > kMaxPacket) return fail(DecodeStatus::kBadLength, "length word above limit");
  if (size < length) return DecodeStatus::kNeedMore;

  // Parsing is confined to this packet; bytes past |length| belong to the next one.
  Reader r(static_cast<const uint8_t*>(data) + 4, length - 4);
  Frame f;
  if (!r.U16(&f.service) || !r.U16(&f.command) || !r.U16(&f.serial) || !r.U16(&f.error) ||
      !r.U8(&f.flags) || !r.VarStr(&f.key) || !r.U8(&f.extra_u8) || !r.VarStr(&f.extra_str))
    return fail(DecodeStatus::kBadHeader, "header strings run past the packet");
  if (f.flags & kFlagCompressed) {
    uint32_t raw = 0;
    if (!r.U32(&raw)) return fail(DecodeStatus::kBadBody, "compressed body without raw length");
    // The raw length is capped before allocating. uncompress into exactly raw bytes fails on a
    // stream that inflates larger, and got != raw catches one that inflates shorter.
    if (raw > kMaxInflated) return fail(DecodeStatus::kBadBody, "raw length above limit");
    std::string z = r.Rest();
    std::string body(raw, '\0');
    uLongf got = raw;
    int rc = uncompress(reinterpret_cast<Bytef*>(body.data()), &got,
                        reinterpret_cast<const Bytef*>(z.data()), z.size());
    if (rc != Z_OK || got != raw)
      return fail(DecodeStatus::kBadBody, "compressed body does not inflate to its raw length");
    f.body = std::move(body);
  } else {
    f.body = r.Rest();
  }
  *out = std::move(f);
  *used = length;
  return DecodeStatus::kOk;
}

std::string HexLower(const std::string& data) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    // High nibble first: byte 0xA5 gives "a5".
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool HexDecode(const std::string& hex, std::string* out) {
  // Odd lengths are refused. Both letter cases are accepted ("0aFF" gives 0x0A 0xFF), and on a bad
  // character |out| keeps the bytes decoded so far.
  if (hex.size() % 2) return false;
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    int a = val(hex[i]), b = val(hex[i + 1]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
  }
  return true;
}

}  // namespace standin
