// A buffer for the bytes of a transfer, megabytes at a time. Large ones are
// mapped on 2 MiB boundaries and marked for huge pages: filling fresh memory
// 4 KiB page by page is what such a buffer otherwise costs most (on a
// virtual machine a 4 MiB buffer filled for the first time took 15-30 ms,
// with huge pages under 1 ms). Small ones come from the heap.
// Like a std::vector, one thread uses a buffer at a time; a buffer may be
// handed to another thread (moved) together with the bytes it holds.
#ifndef PPN_TRANSFER_BUFFER_H_
#define PPN_TRANSFER_BUFFER_H_

#include <cstddef>

namespace ppn {

class TransferBuffer {
 public:
  // From this capacity on the buffer is mapped for huge pages.
  static constexpr size_t kMapFrom = 1 << 20;

  TransferBuffer() = default;
  explicit TransferBuffer(size_t capacity) { Reserve(capacity); }
  ~TransferBuffer() { Release(); }
  TransferBuffer(TransferBuffer&& other) noexcept { *this = static_cast<TransferBuffer&&>(other); }
  TransferBuffer& operator=(TransferBuffer&& other) noexcept;
  TransferBuffer(const TransferBuffer&) = delete;
  TransferBuffer& operator=(const TransferBuffer&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }

  // Room for at least |capacity| bytes; the bytes held are not kept when it
  // has to grow. Throws std::bad_alloc when there is no memory.
  void Reserve(size_t capacity);
  // Holds a copy of |size| bytes.
  void Assign(const char* bytes, size_t size);

 private:
  void Release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  bool mapped_ = false;
};

}  // namespace ppn

#endif  // PPN_TRANSFER_BUFFER_H_
