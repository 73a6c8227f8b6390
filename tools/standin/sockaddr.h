// Socket addresses of the stand-in's listeners: numeric hosts only, so a
// server never waits on a name look-up.
#ifndef TOOLS_STANDIN_SOCKADDR_H_
#define TOOLS_STANDIN_SOCKADDR_H_

#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace standin {

// |host| (numeric IPv4 or IPv6) and |port| as a socket address; false when
// the host is not a numeric address.
bool NumericSockaddr(const std::string& host, uint16_t port, sockaddr_storage* out,
                     socklen_t* len);
// The local port |fd| is bound to (0 when it cannot be read).
uint16_t BoundPort(int fd);

}  // namespace standin

#endif  // TOOLS_STANDIN_SOCKADDR_H_
