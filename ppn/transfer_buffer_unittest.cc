#include "ppn/transfer_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace ppn {
namespace {

TEST(TransferBufferTest, HoldsCopiesAndReusesItsRoom) {
  const size_t sizes[] = {0, 1, TransferBuffer::kMapFrom - 1, TransferBuffer::kMapFrom, (4u << 20) + 1};
  for (size_t size : sizes) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
    TransferBuffer buffer;
    buffer.Assign(bytes.data(), bytes.size());
    ASSERT_EQ(size, buffer.size());
    ASSERT_GE(buffer.capacity(), size);
    EXPECT_EQ(bytes, std::string(buffer.data(), buffer.size())) << size;
    if (size >= TransferBuffer::kMapFrom) {
      // Mapped ones start on a 2 MiB boundary, in whole 2 MiB steps.
      EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(buffer.data()) % (2 << 20)) << size;
      EXPECT_EQ(0u, buffer.capacity() % (2 << 20)) << size;
    }

    // Smaller contents keep the room; a move takes it along.
    const char* room = buffer.data();
    buffer.Assign("abc", 3);
    if (size >= 3) {
      EXPECT_EQ(room, buffer.data());
    }
    TransferBuffer moved(std::move(buffer));
    EXPECT_EQ("abc", std::string(moved.data(), moved.size()));
    EXPECT_EQ(nullptr, buffer.data());
    EXPECT_EQ(0u, buffer.capacity());
  }
}

}  // namespace
}  // namespace ppn
