// The one loopback socket helper of the tests and benchmarks: blocking TCP
// sockets on 127.0.0.1 with ephemeral ports (port 0), so that tests running
// side by side on one machine never collide. Header-only and built on POSIX
// alone, so the stand-in's tests can use it too.
//
// Threads: every function may be called on any thread; a descriptor is used
// by one thread at a time. Failures return -1 / 0 / false, never throw.
#ifndef BASE_NETWORK_TESTING_LOOPBACK_H_
#define BASE_NETWORK_TESTING_LOOPBACK_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace qbase {
namespace testing {

inline sockaddr_in LoopbackAddress(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A listening TCP socket on 127.0.0.1 and a port the system chose (written
// to |port|); the descriptor, or -1.
inline int ListenLoopback(uint16_t* port, int backlog = 64) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t len = sizeof(addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// A blocking TCP connection to 127.0.0.1:|port|; the descriptor, or -1.
// With |timeout_s| > 0 reads and writes on it give up after that long.
inline int ConnectLoopback(uint16_t port, int timeout_s = 10) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (timeout_s > 0) {
    timeval tv{timeout_s, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  }
  sockaddr_in addr = LoopbackAddress(port);
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A loopback port nothing listens on right now (for "connection refused").
inline uint16_t FreeLoopbackPort() {
  uint16_t port = 0;
  int fd = ListenLoopback(&port, 1);
  if (fd >= 0) close(fd);
  return port;
}

// Waits (up to |timeout_ms|) until something accepts on the loopback port.
inline bool WaitForListener(uint16_t port, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = ConnectLoopback(port, 1);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Reads exactly |n| bytes into |out| (replacing it); false on error, close or
// when no byte came for |timeout_ms|.
inline bool ReadExactly(int fd, size_t n, std::string* out, int timeout_ms = 5000) {
  out->clear();
  char buffer[4096];
  while (out->size() < n) {
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t got = recv(fd, buffer, std::min(sizeof(buffer), n - out->size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out->append(buffer, static_cast<size_t>(got));
  }
  return true;
}

// Sends all of |bytes| (no SIGPIPE on a closed peer); false on error.
inline bool SendAll(int fd, const char* data, size_t size) {
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}
inline bool SendAll(int fd, const std::string& bytes) {
  return SendAll(fd, bytes.data(), bytes.size());
}

}  // namespace testing
}  // namespace qbase

#endif  // BASE_NETWORK_TESTING_LOOPBACK_H_
