/*
 * Writes and reads the frame header and property bags, computes the body CRC through zlib, and
 * builds or takes apart whole frames. PackPacket marshals the body, takes its CRC, enciphers it,
 * then writes the header and patches the length word. On receipt, PeekPacketLength and ParsePacket
 * locate the header and body in a buffer, and DecryptBody deciphers the body and checks it against
 * the header's crc. Each function sets the method and key on the cipher it is given before using
 * it.
 */
#include "ppn/ppn_frame.h"

#include <zlib.h>

#include <cstring>

#include "base/util/log.h"
#include "base/util/string_util.h"

namespace ppn {

// The field order here must match unmarshal exactly; length goes out as it stands, and PackPacket
// overwrites it afterwards.
void Header::marshal(qbase::Pack& pk) const {
  pk.push_uint32(length);
  pk.push_uint16(command);
  pk.push_uint32(crc);
  pk.push_uint32(reserved);
  pk.push_varstr(src_id);
  pk.push_varstr(dst_id);
}

void Header::unmarshal(const qbase::Unpack& up) {
  length = up.pop_uint32();
  command = up.pop_uint16();
  crc = up.pop_uint32();
  reserved = up.pop_uint32();
  src_id = up.pop_varstr();
  dst_id = up.pop_varstr();
}

void PPNProperty::marshal(qbase::Pack& pk) const {
  pk.push_uint32(static_cast<uint32_t>(props.size()));
  for (const auto& [key, value] : props) {
    pk.push_varstr(key);
    pk.push_varstr(value);
  }
}

void PPNProperty::unmarshal(const qbase::Unpack& up) {
  props.clear();
  const uint32_t count = up.pop_uint32();
  // Every pair takes at least its two length words.
  if (count > up.size() / 4) throw qbase::NException("pop_uint32: not enough data", qbase::kMarshallErrorCode);
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = up.pop_varstr();
    // The key is popped in its own statement so that it is read before its value. A repeated key
    // keeps its last value, as the unit test shows with two "k" entries.
    props[std::move(key)] = up.pop_varstr();
  }
}

std::string PPNProperty::Get(const std::string& key) const {
  auto it = props.find(key);
  return it == props.end() ? std::string() : it->second;
}

uint32_t Crc32(const void* data, size_t length, int method) {
  if (method == 0 || length == 0) return 0;
  // crc32 with a null buffer yields zlib's initial value; chunks of at most 1 GiB keep each length
  // within zlib's uInt.
  uLong crc = crc32(0L, Z_NULL, 0);
  const Bytef* p = static_cast<const Bytef*>(data);
  while (length > 0) {
    const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, p, chunk);
    p += chunk;
    length -= chunk;
  }
  return static_cast<uint32_t>(crc);
}

bool PackPacket(std::string* out, qbase::Encrypt_Impl* cipher, int method, const std::string& key,
                Header& header, const qbase::Marshallable& body) {
  out->clear();
  try {
    qbase::PackBuffer body_buffer;
    PPNPack body_pack(body_buffer);
    body.marshal(body_pack);
    // The crc covers the plain marshalled body, before encryption, so the receiver checks it after
    // deciphering.
    header.crc = Crc32(body_pack.data(), body_pack.size(), method);
    if (!cipher->SetMethod(method)) return false;
    if (!cipher->SetEncryptKey(key)) return false;
    std::string cipher_text;
    if (!cipher->Encrypt(body_pack.data(), body_pack.size(), cipher_text)) return false;

    qbase::PackBuffer frame_buffer;
    PPNPack frame(frame_buffer);
    header.marshal(frame);
    frame.push(cipher_text.data(), cipher_text.size());
    // The header was written with its old length. The word at the frame start is patched once the
    // enciphered body's size is known, and header.length is updated for the caller as well.
    header.length = static_cast<uint32_t>(frame.size());
    frame.replace_uint32(frame.start(), header.length);
    out->assign(frame.data(), frame.size());
    return true;
  } catch (const qbase::NException&) {
    out->clear();
    return false;
  }
}

bool PeekPacketLength(const char* data, size_t size, uint32_t* length) {
  if (size < 4) return false;
  qbase::Unpack up(data, 4);
  *length = up.pop_uint32();
  // For any input of 4 or more bytes, *length is set even when this returns false, so a caller can
  // see how many bytes to wait for.
  return *length <= size;
}

const char* ParsePacket(const char* data, size_t* size, Header* header, size_t* body_length) {
  *body_length = 0;
  uint32_t length = 0;
  if (!PeekPacketLength(data, *size, &length)) {
    *size = 0;
    return nullptr;
  }
  // The ids may claim more than the frame holds: read them against what is
  // buffered, then compare with the length word.
  size_t header_size = 0;
  // 18 is the fixed part: 4+2+4+4 bytes of integers plus two empty varstr length words.
  bool valid = length >= 18;
  if (valid) {
    try {
      qbase::Unpack up(data, *size);
      header->unmarshal(up);
      // The bytes the header consumed, found from how much of the buffer is left unread.
      header_size = *size - up.size();
      valid = header_size <= length;
    } catch (const qbase::NException&) {
      valid = false;
    }
  }
  // On an invalid header, *size keeps the buffered count, unlike the incomplete case.
  if (!valid) {
    ZLOG(qbase::kLogNormal, "Invalid ppn packet");
    return nullptr;
  }
  *body_length = length - header_size;
  *size = length;
  return data + header_size;
}

bool DecryptBody(std::string* plain, qbase::Encrypt_Impl* cipher, int method,
                 const std::string& key, const char* body, size_t body_size, uint32_t crc) {
  plain->clear();
  if (body_size == 0) return false;
  if (!cipher->SetMethod(method)) return false;
  if (!cipher->SetDecryptKey(key)) return false;
  if (!cipher->Decrypt(body, body_size, *plain)) return false;
  // With method 0, Crc32 gives 0, so such a frame passes only with crc 0.
  return Crc32(plain->data(), plain->size(), method) == crc;
}

std::string KeyFingerprint(const std::string& key) {
  if (key.empty()) return "-";
  qbase::Encrypt_Impl md5;
  md5.SetMethod(qbase::ENCRYPT_HASH_MD5);
  std::string digest;
  // The digest's first four bytes become eight hex characters; "?" marks a failed hash.
  if (!md5.Encrypt(key, digest) || digest.size() < 4) return "?";
  return qbase::BinaryToHexString(digest.data(), 4);
}

}  // namespace ppn
