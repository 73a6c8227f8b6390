// Proxy settings for the link connection.
#ifndef BASE_NETWORK_PROXY_INFO_H_
#define BASE_NETWORK_PROXY_INFO_H_

#include <cstdint>
#include <string>

enum ProxyType : uint32_t {
  kProxyNone = 0,
  kProxySocks4 = 1,
  kProxySocks4a = 2,
  kProxySocks5 = 3,
  kProxyHttp = 4,  // HTTP CONNECT
};

struct ProxyInfo {
  uint32_t type_ = kProxyNone;
  std::string host_;
  uint16_t port_ = 0;
  std::string user_;
  std::string password_;
};

#endif  // BASE_NETWORK_PROXY_INFO_H_
