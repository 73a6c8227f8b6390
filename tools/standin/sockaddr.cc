/*
 * Builds socket addresses from numeric host strings and reads back the port a socket was bound to,
 * which is how a listener bound to port 0 learns its ephemeral port.
 */
#include "tools/standin/sockaddr.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace standin {

bool NumericSockaddr(const std::string& host, uint16_t port, sockaddr_storage* out,
                     socklen_t* len) {
  *out = sockaddr_storage{};
  auto* sin = reinterpret_cast<sockaddr_in*>(out);
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(out);
  // IPv4 is tried first; both casts alias the same zeroed storage, so only the family that parses
  // gets its fields written.
  if (inet_pton(AF_INET, host.c_str(), &sin->sin_addr) == 1) {
    sin->sin_family = AF_INET;
    sin->sin_port = htons(port);
    *len = sizeof(*sin);
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), &sin6->sin6_addr) == 1) {
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(port);
    *len = sizeof(*sin6);
    return true;
  }
  return false;
}

uint16_t BoundPort(int fd) {
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
  if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  if (bound.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  return 0;
}

}  // namespace standin
