/*
 * Implements the marshalling primitives. Integers are written and read one byte at a time with
 * shifts, so the byte order on the wire depends only on |swap| and never on the host. Every
 * failure goes through Throw, which raises NException with kMarshallErrorCode, and PackBuffer
 * turns the false returns of DefaultBlockBuffer into those exceptions. On the read side, each pop
 * checks left_ before moving cursor_. The string pops also put the cursor back when the byte part
 * is short.
 */
#include "base/util/marshall.h"

namespace qbase {

namespace {

[[noreturn]] void Throw(const char* message) { throw NException(message, kMarshallErrorCode); }

// Little-endian, or big-endian when |swap|, whatever the host order.
template <typename T>
void Encode(T v, bool swap, unsigned char* out) {
  // Byte i carries bits 8i..8i+7 of v, and with swap it goes to the mirrored slot. For example,
  // uint16 0x0102 becomes 02 01, or 01 02 when swapped.
  for (size_t i = 0; i < sizeof(T); ++i) {
    size_t at = swap ? sizeof(T) - 1 - i : i;
    out[at] = static_cast<unsigned char>(v >> (8 * i));
  }
}

template <typename T>
T Decode(const char* in, bool swap) {
  T v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) {
    size_t at = swap ? sizeof(T) - 1 - i : i;
    // Each byte is widened through unsigned char first, so a char with its top bit set does not
    // sign-extend into the higher bits.
    v |= static_cast<T>(static_cast<unsigned char>(in[at])) << (8 * i);
  }
  return v;
}

template <typename T>
Pack& PushInt(Pack& pack, T v) {
  // Encoding into a local array lets the buffer see a single append of sizeof(T) bytes.
  unsigned char b[sizeof(T)];
  Encode(v, pack.swap(), b);
  return pack.push(b, sizeof(b));
}

}  // namespace

void PackBuffer::reserve(size_t total) {
  if (!DefaultBlockBuffer::reserve(total)) Throw("reserve buffer overflow");
}

void PackBuffer::append(const void* data, size_t length) {
  if (!DefaultBlockBuffer::append(data, length)) Throw("append buffer overflow");
}

void PackBuffer::resize(size_t n) {
  if (!DefaultBlockBuffer::resize(n)) Throw("resize buffer overflow");
}

void PackBuffer::replace(size_t pos, const void* data, size_t length) {
  if (!DefaultBlockBuffer::replace(pos, data, length)) Throw("replace buffer overflow");
}

std::ostream& Marshallable::trace(std::ostream& os) const {
  return os << "trace Marshallable [ not immplement ]";
}

Pack& Pack::push_uint16(uint16_t v) { return PushInt(*this, v); }

Pack& Pack::push_uint32(uint32_t v) { return PushInt(*this, v); }

Pack& Pack::push_uint64(uint64_t v) { return PushInt(*this, v); }

Pack& Pack::push_varstr(const void* data, size_t length) {
  // 0xFFFF is the largest value the uint16 prefix can hold; 65536 or more is refused before
  // anything is written.
  if (length > kVarstrMaxLength) Throw("push_varstr: varstr too big");
  // Room for prefix and bytes first, so a failure writes nothing at all.
  if (!buffer_.grow(2 + length)) Throw("append buffer overflow");
  push_uint16(static_cast<uint16_t>(length));
  return push(data, length);
}

Pack& Pack::push_varstr32(const void* data, size_t length) {
  // Comparing with 0xFFFFFFFF keeps the length within what the uint32 prefix can carry.
  if (length > 0xFFFFFFFFu) Throw("push_varstr32: varstr too big");
  if (!buffer_.grow(4 + length)) Throw("append buffer overflow");
  push_uint32(static_cast<uint32_t>(length));
  return push(data, length);
}

size_t Pack::replace_uint32(size_t pos, uint32_t v) {
  unsigned char b[4];
  // Uses the writer's byte order. pos is an absolute buffer offset, not one relative to start().
  Encode(v, swap_, b);
  buffer_.replace(pos, b, sizeof(b));
  return pos + 4;
}

template <typename T>
T Unpack::pop_int(const char* error) const {
  // For example, pop_uint32 with 3 bytes left throws, and left_ stays 3.
  if (left_ < sizeof(T)) Throw(error);
  const T v = Decode<T>(cursor_, swap_);
  cursor_ += sizeof(T);
  left_ -= sizeof(T);
  return v;
}

uint8_t Unpack::pop_uint8() const { return pop_int<uint8_t>("pop_uint8: not enough data"); }

// Any nonzero byte reads as true, so 0x02 is true. On empty input it throws with pop_uint8's
// message.
bool Unpack::pop_bool() const { return pop_uint8() != 0; }

uint16_t Unpack::pop_uint16() const { return pop_int<uint16_t>("pop_uint16: not enough data"); }

uint32_t Unpack::pop_uint32() const { return pop_int<uint32_t>("pop_uint32: not enough data"); }

uint64_t Unpack::pop_uint64() const { return pop_int<uint64_t>("pop_uint64: not enough data"); }

const char* Unpack::pop_fetch_ptr(size_t n) const {
  if (left_ < n) Throw("pop_fetch_ptr: not enough data");
  const char* p = cursor_;
  cursor_ += n;
  left_ -= n;
  return p;
}

template <typename Length>
std::string Unpack::pop_sized(Length (Unpack::*pop_length)() const) const {
  const char* mark = cursor_;
  size_t mark_left = left_;
  // A short prefix throws here, outside the try, and has moved nothing.
  size_t length = (this->*pop_length)();
  try {
    // The length is checked against the bytes left before anything is
    // allocated for it.
    const char* p = pop_fetch_ptr(length);
    return std::string(p, length);
  } catch (...) {
    cursor_ = mark;
    left_ = mark_left;
    throw;
  }
}

std::string Unpack::pop_varstr() const { return pop_sized(&Unpack::pop_uint16); }

std::string Unpack::pop_varstr32() const { return pop_sized(&Unpack::pop_uint32); }

}  // namespace qbase
