// The proxy a file-service socket goes through. The file service numbers
// its proxy types on its own (the link's ProxyInfo in base/network counts
// differently), and the settings map the names "null", "http11", "socks4"
// and "socks5" to 0-3. Plain data: copied, never shared, so any thread may
// hold one.
#ifndef DFS_NET_PROXY_INFO_H_
#define DFS_NET_PROXY_INFO_H_

#include <cstdint>
#include <string>

namespace dfs {

enum DfsProxyType : int32_t {
  kDfsProxyNone = 0,
  kDfsProxyHttp = 1,    // HTTP/1.1 CONNECT, Basic authorization with a user
  kDfsProxySocks4 = 2,  // SOCKS4a, falling back to SOCKS4 on the same connection
  kDfsProxySocks5 = 3,  // SOCKS5, user name and password when the proxy asks
};

struct ProxyInfo {
  int32_t type_ = kDfsProxyNone;
  std::string host_;
  uint16_t port_ = 0;
  std::string user_;
  std::string password_;
};

}  // namespace dfs

#endif  // DFS_NET_PROXY_INFO_H_
