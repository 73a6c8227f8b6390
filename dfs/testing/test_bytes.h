// Byte helpers shared by the file-service tests: a length-prefixed message
// written out by hand, repeatable pseudo-random contents, and a whole file
// read back. Test-only; no state, so any thread may call them.
#ifndef DFS_TESTING_TEST_BYTES_H_
#define DFS_TESTING_TEST_BYTES_H_

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace dfs_test {

// |body| behind its 4-byte big-endian length.
inline std::string Frame(const std::string& body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                     static_cast<char>(n >> 8), static_cast<char>(n)};
  return out + body;
}

// |n| bytes that depend only on |seed|.
inline std::string TestData(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

// The whole file at |path|; empty when it cannot be read.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace dfs_test

#endif  // DFS_TESTING_TEST_BYTES_H_
