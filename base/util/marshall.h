// Wire records: qbase::Pack appends fixed-width integers and length-prefixed
// strings to a qbase::PackBuffer, qbase::Unpack takes them off a byte range it
// does not own, and qbase::Marshallable is the base of every record.
//
// Integers are little-endian on every host (big-endian when a writer or
// reader is made with |swap| on). varstr = uint16 length + bytes; varstr32 =
// uint32 length + bytes. Every failure throws qbase::NException with code
// kMarshallErrorCode (5005).
#ifndef BASE_UTIL_MARSHALL_H_
#define BASE_UTIL_MARSHALL_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>

#include "base/util/block_buffer.h"

namespace qbase {

constexpr int32_t kMarshallErrorCode = 5005;
// The most bytes a varstr holds.
constexpr size_t kVarstrMaxLength = 0xFFFF;

class NException : public std::runtime_error {
 public:
  NException(const std::string& message, int32_t code)
      : std::runtime_error(message), code_(code) {}
  int32_t code() const { return code_; }

 private:
  int32_t code_;
};

using DefaultBlockBuffer = BlockBuffer<default_block_allocator_malloc_free<16384u>, 65536u>;

// The writer's buffer: the growing operations throw NException (5005) when
// the buffer cannot grow, leaving its contents as they were.
class PackBuffer : public DefaultBlockBuffer {
 public:
  void reserve(size_t total);
  void append(const void* data, size_t length);
  void resize(size_t n);
  void replace(size_t pos, const void* data, size_t length);
};

class Pack;
class Unpack;

class Marshallable {
 public:
  virtual void marshal(Pack& pk) const = 0;
  virtual void unmarshal(const Unpack& up) = 0;
  virtual ~Marshallable() {}
  // Writes "trace Marshallable [ not immplement ]" unless a record overrides it.
  virtual std::ostream& trace(std::ostream& os) const;
};

// Appends to one buffer. start() is the buffer's size when the writer was
// made: where this writer's output begins (for patching a length word there).
class Pack {
 public:
  explicit Pack(PackBuffer& buffer, bool swap = false)
      : buffer_(buffer), start_(buffer.size()), swap_(swap) {}
  Pack(const Pack&) = delete;
  Pack& operator=(const Pack&) = delete;
  virtual ~Pack() {}

  PackBuffer& buffer() { return buffer_; }
  const PackBuffer& buffer() const { return buffer_; }
  size_t start() const { return start_; }
  bool swap() const { return swap_; }
  // The bytes written since start().
  const char* data() const { return buffer_.data() + start_; }
  size_t size() const { return buffer_.size() - start_; }

  Pack& push(const void* data, size_t length) {
    buffer_.append(data, length);
    return *this;
  }
  Pack& push(const Marshallable& m) {
    m.marshal(*this);
    return *this;
  }
  Pack& push_uint8(uint8_t v) { return push(&v, 1); }
  Pack& push_bool(bool v) { return push_uint8(v ? 1 : 0); }
  Pack& push_uint16(uint16_t v);
  Pack& push_uint32(uint32_t v);
  Pack& push_uint64(uint64_t v);
  // Throws "push_varstr: varstr too big" for 65536 bytes or more, before
  // anything is written.
  Pack& push_varstr(const void* data, size_t length);
  Pack& push_varstr(const std::string& s) { return push_varstr(s.data(), s.size()); }
  // Throws "push_varstr32: varstr too big" for 2^32 bytes or more.
  Pack& push_varstr32(const void* data, size_t length);
  Pack& push_varstr32(const std::string& s) { return push_varstr32(s.data(), s.size()); }

  // Overwrites the 4 bytes at buffer offset |pos|; returns pos + 4.
  size_t replace_uint32(size_t pos, uint32_t v);

 private:
  PackBuffer& buffer_;
  size_t start_;
  bool swap_;
};

// Reads a byte range it does not own. Each pop checks the bytes left first
// and throws "<op>: not enough data" without moving when they are short.
// The cursor is mutable so that records unmarshal from a const reader.
class Unpack {
 public:
  Unpack(const void* data, size_t size, bool swap = false)
      : cursor_(static_cast<const char*>(data)), left_(size), swap_(swap) {}
  virtual ~Unpack() {}

  const char* data() const { return cursor_; }
  size_t size() const { return left_; }
  bool empty() const { return left_ == 0; }
  bool swap() const { return swap_; }

  uint8_t pop_uint8() const;
  bool pop_bool() const;
  uint16_t pop_uint16() const;
  uint32_t pop_uint32() const;
  uint64_t pop_uint64() const;
  // Pointer to the next |n| bytes inside the range (no copy).
  const char* pop_fetch_ptr(size_t n) const;
  // uint16 length + bytes. On a short input nothing is consumed.
  std::string pop_varstr() const;
  // uint32 length + bytes. On a short input nothing is consumed.
  std::string pop_varstr32() const;
  const Unpack& pop(Marshallable& m) const {
    m.unmarshal(*this);
    return *this;
  }

 private:
  // The next sizeof(T) bytes as a number; throws |error| without moving
  // when fewer are left.
  template <typename T>
  T pop_int(const char* error) const;
  // A length read by |pop_length|, then that many bytes. On a short input
  // nothing is consumed.
  template <typename Length>
  std::string pop_sized(Length (Unpack::*pop_length)() const) const;

  mutable const char* cursor_;
  mutable size_t left_;
  bool swap_;
};

// Appends raw bytes (no length prefix); reading does nothing.
class Rawmable : public Marshallable {
 public:
  Rawmable(const void* data, size_t length)
      : data_(static_cast<const char*>(data)), length_(length) {}
  void marshal(Pack& pk) const override { pk.push(data_, length_); }
  void unmarshal(const Unpack&) override {}

 private:
  const char* data_;
  size_t length_;
};

// Writes and reads nothing.
class Voidmable : public Marshallable {
 public:
  void marshal(Pack&) const override {}
  void unmarshal(const Unpack&) override {}
};

// Writes |first| then |second| (neither owned); reading does nothing.
class Mulmable : public Marshallable {
 public:
  Mulmable(const Marshallable& first, const Marshallable& second)
      : first_(&first), second_(&second) {}
  void marshal(Pack& pk) const override {
    first_->marshal(pk);
    second_->marshal(pk);
  }
  void unmarshal(const Unpack&) override {}
  std::ostream& trace(std::ostream& os) const override {
    return second_->trace(first_->trace(os));
  }

 private:
  const Marshallable* first_;
  const Marshallable* second_;
};

}  // namespace qbase

#endif  // BASE_UTIL_MARSHALL_H_
