// IPv4 address helpers. Every integer address here is in host byte order with
// the first dotted number in the most significant byte (192.168.1.2 is
// 0xC0A80102); ports are in host order.
#ifndef BASE_NETWORK_NET_ADDRESS_H_
#define BASE_NETWORK_NET_ADDRESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qbase {

// Dotted text to address (inet_addr rules). A null text gives 0; text that is
// not an address gives 0xFFFFFFFF.
uint32_t StringToIP(const char* ip);
uint32_t StringToIP(const std::string& ip);

// Address to dotted text.
std::string IPToString(uint32_t ip);

// "a.b.c.d:port".
std::string IPPortToString(uint32_t ip, uint16_t port);
std::string IPPortToString(const std::string& ip, uint16_t port);

// Splits "ip:port" at ':' (empty pieces are skipped). Exactly two pieces:
// ip = StringToIP(first), port = the decimal second cut to 16 bits, true.
// Otherwise false and the outputs are left alone.
bool ParseIPPort(const std::string& text, uint32_t* ip, uint16_t* port);

// True for 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16 only (loopback is not
// private). A null text counts as 0.
bool IsPrivateIP(uint32_t ip);
bool IsPrivateIP(const char* ip);

// The host's own IPv4 addresses: interfaces that are up, loopback excluded,
// in the order the system lists them. The output is cleared first; true when
// at least one address was found.
bool GetLocalIPList(std::vector<uint32_t>& ips);
bool GetLocalIPStrings(std::vector<std::string>& ips);

// The link-layer address of the first Ethernet interface as "00:1C:42:AB:CD:EF".
// True when the interface list could be read; |mac| is left as it was when no
// Ethernet interface exists.
bool GetMacAddress(std::string& mac);

// Bytes as upper-case hex pairs joined by ':'.
std::string FormatMacAddress(const unsigned char* bytes, size_t length);

// A host name or dotted IPv4 address fit to connect to and to put into a URL:
// 1-253 characters of letters, digits, '-', '_' and '.', no empty label.
bool IsValidHostName(const std::string& host);

// A decimal port 1-65535, digits only.
bool ParsePort(const std::string& text, uint16_t* port);

// True when |text| is a dotted IPv4 address (a.b.c.d, each 0-255).
bool IsDottedIPv4(const std::string& text);

// Resolves |host| (a dotted address or a name) to a dotted IPv4 address.
// Blocks while the name is looked up; any thread (getaddrinfo).
bool ResolveIPv4(const std::string& host, std::string* dotted);

}  // namespace qbase

#endif  // BASE_NETWORK_NET_ADDRESS_H_
