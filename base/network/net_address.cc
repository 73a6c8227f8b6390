/*
 * Converts IPv4 addresses between dotted text and host-order integers, checks host, port and
 * "ip:port" text, and reads the host's own IPv4 and Ethernet addresses from getifaddrs. The checks
 * and ResolveIPv4 use inet_pton, which takes only the four-part dotted form, while StringToIP
 * keeps inet_addr's looser rules. Each getifaddrs list is freed before its function returns.
 */
#include "base/network/net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>

#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "base/util/string_util.h"

namespace qbase {

uint32_t StringToIP(const char* ip) {
  if (!ip) return 0;
  // inet_addr gives network order, so ntohl puts the first dotted number in the top byte; its
  // failure value 0xFFFFFFFF reads the same in either order.
  return ntohl(inet_addr(ip));
}

uint32_t StringToIP(const std::string& ip) { return StringToIP(ip.c_str()); }

std::string IPToString(uint32_t ip) {
  in_addr addr;
  // Back to network order for inet_ntop: 0xC0A80102 prints as 192.168.1.2.
  addr.s_addr = htonl(ip);
  char text[INET_ADDRSTRLEN] = {0};
  if (!inet_ntop(AF_INET, &addr, text, sizeof(text))) return std::string();
  return text;
}

std::string IPPortToString(uint32_t ip, uint16_t port) { return IPPortToString(IPToString(ip), port); }

std::string IPPortToString(const std::string& ip, uint16_t port) {
  return ip + ":" + std::to_string(port);
}

bool ParseIPPort(const std::string& text, uint32_t* ip, uint16_t* port) {
  const std::list<std::string> pieces = SplitString(text, ":");
  if (pieces.size() != 2) return false;
  // Decimal with atoi's leniency (leading number, 0 for none) but no overflow.
  long value = std::strtol(pieces.back().c_str(), nullptr, 10);
  // A long can exceed int, so the value is clamped before the cut: "99999999999999" clamps to
  // 0x7FFFFFFF, whose low 16 bits give 0xFFFF, while "70000" cuts to 70000 - 65536 = 4464.
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  *ip = StringToIP(pieces.front());
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsPrivateIP(uint32_t ip) {
  return (ip & 0xFF000000u) == 0x0A000000u ||  // 10.0.0.0/8
         (ip & 0xFFF00000u) == 0xAC100000u ||  // 172.16.0.0/12
         (ip & 0xFFFF0000u) == 0xC0A80000u;    // 192.168.0.0/16
}

bool IsPrivateIP(const char* ip) { return IsPrivateIP(StringToIP(ip)); }

bool GetLocalIPList(std::vector<uint32_t>& ips) {
  ips.clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    if (!(it->ifa_flags & IFF_UP) || (it->ifa_flags & IFF_LOOPBACK)) continue;
    ips.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr));
  }
  freeifaddrs(list);
  return !ips.empty();
}

bool GetLocalIPStrings(std::vector<std::string>& ips) {
  ips.clear();
  std::vector<uint32_t> list;
  GetLocalIPList(list);
  for (uint32_t ip : list) ips.push_back(IPToString(ip));
  return !ips.empty();
}

std::string FormatMacAddress(const unsigned char* bytes, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof(pair), "%02X", bytes[i]);
    if (i) text.push_back(':');
    text += pair;
  }
  return text;
}

bool GetMacAddress(std::string& mac) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET) continue;
    if (it->ifa_flags & IFF_LOOPBACK) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
    // Only link-layer entries of Ethernet type count; the first one wins whether it is up or not,
    // and its length comes from sll_halen.
    if (ll->sll_hatype != ARPHRD_ETHER) continue;
    mac = FormatMacAddress(ll->sll_addr, ll->sll_halen);
    break;
  }
  freeifaddrs(list);
  return true;
}

bool IsValidHostName(const std::string& host) {
  // No separate NUL check is needed: any byte outside the allowed set, '\0' included, fails the
  // loop below.
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '.' || host.find("..") != std::string::npos) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool ParsePort(const std::string& text, uint16_t* port) {
  // The length cap also keeps |value| far from overflow; "000443" fails by length while "00443"
  // passes as 443.
  if (text.empty() || text.size() > 5) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

bool IsDottedIPv4(const std::string& text) {
  in_addr addr;
  // inet_pton takes exactly a.b.c.d; inet_addr would also take "1" or "0x7f.1".
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

bool ResolveIPv4(const std::string& host, std::string* dotted) {
  in_addr addr;
  if (inet_pton(AF_INET, host.c_str(), &addr) == 1) {
    *dotted = host;
    return true;
  }
  // c_str() would end an embedded-NUL name early, so "local\0host" would be looked up as "local";
  // such text fails instead.
  if (host.empty() || host.find('\0') != std::string::npos) return false;
  addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  char text[INET_ADDRSTRLEN] = {0};
  // Only the first result is used; |dotted| changes only when its text was made.
  bool ok = inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr, text,
                      sizeof(text)) != nullptr;
  freeaddrinfo(result);
  if (ok) *dotted = text;
  return ok;
}

}  // namespace qbase
