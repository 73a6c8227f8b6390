/*
 * Owns one block for transfer bytes: Reserve takes either a 2 MiB-aligned anonymous mapping from
 * MapAligned or a heap array, and mapped_ tells Release which way to free it; Assign and the moves
 * build on these two.
 */
#include "ppn/transfer_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <new>

namespace ppn {

namespace {

constexpr size_t kHugePage = 2 << 20;

// |length| bytes (a multiple of kHugePage) starting on a kHugePage boundary,
// or nullptr.
char* MapAligned(size_t length) {
  // One extra huge page of room guarantees an aligned start with length bytes after it.
  const size_t span = length + kHugePage;
  void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (start + kHugePage - 1) & ~static_cast<uintptr_t>(kHugePage - 1);
  if (aligned > start) munmap(p, aligned - start);
  // Example: if mmap returns 4 KiB past a boundary, the head trimmed above is 2 MiB minus 4 KiB
  // and this tail is 4 KiB.
  const size_t tail = (start + span) - (aligned + length);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
  char* data = reinterpret_cast<char*>(aligned);
  madvise(data, length, MADV_HUGEPAGE);  // advice only: without it, small pages
  return data;
}

}  // namespace

TransferBuffer& TransferBuffer::operator=(TransferBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    mapped_ = other.mapped_;
    other.data_ = nullptr;
    other.size_ = other.capacity_ = 0;
    other.mapped_ = false;
  }
  return *this;
}

void TransferBuffer::Release() {
  if (data_) {
    if (mapped_) {
      munmap(data_, capacity_);
    } else {
      delete[] data_;
    }
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  mapped_ = false;
}

void TransferBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return;
  // Old bytes are dropped before allocating, so if new throws the buffer is left empty.
  Release();
  if (capacity >= kMapFrom) {
    // Rounded up: 4 MiB + 1 becomes 6 MiB, kept as capacity_ so munmap later frees the whole
    // mapping.
    const size_t length = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    if (char* data = MapAligned(length)) {
      data_ = data;
      capacity_ = length;
      mapped_ = true;
      return;
    }
  }
  data_ = new char[capacity];
  capacity_ = capacity;
}

void TransferBuffer::Assign(const char* bytes, size_t size) {
  Reserve(size);
  // With size 0 on an empty buffer data_ stays null, so the copy is skipped.
  if (size > 0) memcpy(data_, bytes, size);
  size_ = size;
}

}  // namespace ppn
