// A contiguous, growable byte array that grows in whole blocks. Used by the
// writer (qbase::Pack) through qbase::PackBuffer.
#ifndef BASE_UTIL_BLOCK_BUFFER_H_
#define BASE_UTIL_BLOCK_BUFFER_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <atomic>

namespace qbase {

// Hands out storage in blocks of |BlockSize| bytes from malloc/free.
template <unsigned BlockSize>
struct default_block_allocator_malloc_free {
  static constexpr size_t requested_size = BlockSize;
  static char* ordered_malloc(size_t blocks) {
    return static_cast<char*>(std::malloc(blocks * requested_size));
  }
  static void ordered_free(char* block) { std::free(block); }
};

// Growth is to exactly the blocks needed (no doubling), never beyond
// |MaxBlocks| blocks. A failed growth leaves contents and capacity as they
// were. The non-throwing operations here report failure with false; the
// writer's buffer (qbase::PackBuffer) turns that into an exception.
template <typename Allocator, unsigned MaxBlocks>
class BlockBuffer {
 public:
  using allocator = Allocator;
  static constexpr size_t kBlockSize = Allocator::requested_size;
  static constexpr size_t kMaxBlocks = MaxBlocks;

  BlockBuffer() = default;
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  virtual ~BlockBuffer() { free(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  // First byte after the bytes in use; room up to capacity() may be written
  // after reserve().
  char* tail() { return data_ + size_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t blocks() const { return blocks_; }
  size_t capacity() const { return blocks_ * kBlockSize; }
  size_t free_space() const { return capacity() - size_; }

  // A length word the buffer never uses itself; a caller that writes into
  // reserved room records there how much it wrote.
  uint32_t spare_length() const { return spare_length_; }
  void set_spare_length(uint32_t length) { spare_length_ = length; }

  // Makes room for |extra| more bytes after size().
  bool grow(size_t extra) {
    if (extra == 0 || free_space() >= extra) return true;
    size_t missing = extra - free_space();
    size_t more = missing / kBlockSize + (missing % kBlockSize != 0 ? 1 : 0);
    if (more > kMaxBlocks - blocks_) return false;
    size_t new_blocks = blocks_ + more;
    char* memory = Allocator::ordered_malloc(new_blocks);
    if (!memory) return false;
    if (size_ > 0) std::memcpy(memory, data_, size_);
    if (blocks_ > 0) Allocator::ordered_free(data_);
    size_t now = (current_blocks_ += more);
    size_t peak = peak_blocks_.load();
    while (now > peak && !peak_blocks_.compare_exchange_weak(peak, now)) {
    }
    data_ = memory;
    blocks_ = new_blocks;
    return true;
  }

  // Makes the capacity at least |total| bytes.
  bool reserve(size_t total) {
    if (capacity() >= total) return true;
    return grow(total - size_);
  }

  bool append(const void* data, size_t length) {
    if (length == 0) return true;
    if (!grow(length)) return false;
    std::memcpy(data_ + size_, data, length);
    size_ += length;
    return true;
  }

  // Grows with zero bytes or truncates (keeping the storage).
  bool resize(size_t n) {
    if (n > size_) {
      if (!grow(n - size_)) return false;
      std::memset(data_ + size_, 0, n - size_);
    }
    size_ = n;
    return true;
  }

  // Overwrites |length| bytes at |pos|: in place when they lie inside the
  // bytes in use; a range running past the end replaces the tail; a |pos| at
  // or past the end appends.
  bool replace(size_t pos, const void* data, size_t length) {
    if (pos >= size_) return append(data, length);
    if (length <= size_ - pos - 1) {  // pos + length < size
      if (length > 0) std::memcpy(data_ + pos, data, length);
      return true;
    }
    // Room first, so a failure leaves the buffer as it was.
    if (!grow(length - (size_ - pos))) return false;
    size_ = pos;
    return append(data, length);
  }

  // Releases the storage and returns to the empty state.
  void free() {
    if (blocks_ > 0) {
      Allocator::ordered_free(data_);
      current_blocks_ -= blocks_;
    }
    data_ = empty_area();
    size_ = 0;
    blocks_ = 0;
  }

  // Blocks held by all buffers of this kind now, and the most ever held.
  static size_t current_total_blocks() { return current_blocks_.load(); }
  static size_t peak_total_blocks() { return peak_blocks_.load(); }

 private:
  static char* empty_area() {
    static char area[8] = {};
    return area;
  }

  char* data_ = empty_area();
  size_t size_ = 0;
  size_t blocks_ = 0;
  uint32_t spare_length_ = 0;

  static inline std::atomic<size_t> current_blocks_{0};
  static inline std::atomic<size_t> peak_blocks_{0};
};

}  // namespace qbase

#endif  // BASE_UTIL_BLOCK_BUFFER_H_
