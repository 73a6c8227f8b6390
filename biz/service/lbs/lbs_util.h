// Helpers of the location look-up: the network letter, the transfer-server
// list, the server configuration file and the look-up URLs. Pure functions
// (ReadServerConfig reads a file), safe on any thread.
#ifndef BIZ_SERVICE_LBS_LBS_UTIL_H_
#define BIZ_SERVICE_LBS_LBS_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace lbs {

// Host and port checks and name resolution are in base/network/net_address.h.

// The network letter for the first address of the service host:
// "60.191." -> "t", "60.12." -> "c", "222.28." -> "e", anything else "t".
const char* NetLetterForAddress(const std::string& dotted);

// A letter the location service may name: one ASCII letter or digit.
bool IsValidNetLetter(const std::string& letter);

// The part of |user| after its first '@' ("" when there is none).
std::string MailDomain(const std::string& user);

// Percent-escapes everything but letters, digits, '-', '.', '_' and '~'.
std::string EscapeQueryValue(const std::string& text);

// Leading decimal number (atoi rules after blanks; 0 when there is none).
long LeadingNumber(const std::string& text);

// Entries separated by ';', each index:ip:port:port:port (five or more
// ':'-separated fields). Stores the first such entry (blanks around it
// trimmed) in |entry|; false when there is none.
bool ParsePpnServerList(const std::string& text, std::string* entry);

// What the server configuration file gives. |has_server| when its
// Linker/Server element has an Ip and a Port of 1-65535; |ppn_list| holds the
// parsed PPNXAddress entry when one parses.
struct ServerConfig {
  bool has_server = false;
  std::string host;
  uint16_t port = 0;
  bool has_ppn_list = false;
  std::string ppn_list;
};

// Largest configuration file read (it holds two elements).
constexpr size_t kServerConfigMaxBytes = 256 * 1024;

// Reads the configuration file at |path| into |config|. A missing file (or
// no path) is no configuration: true with |config| empty, and the built-in
// defaults apply. A file that cannot be used is false, |config| empty and
// |error| saying why: not readable, not a regular file, too big, not well
// formed, or a value that is there but wrong (an Ip that is no host name or
// address, a Port that is no number of 0-65535, a PPNXAddress that holds no
// entry). A Server without its Ip or Port, or with Port 0, gives no address.
bool ReadServerConfig(const std::string& path, ServerConfig* config, std::string* error);

// The three look-up URLs on |host|:|port|. The letter and the domain are
// escaped; the link request joins its two parameters with a second '?'.
std::string NetLookupUrl(const std::string& host, uint16_t port, const std::string& letter);
std::string LinkLookupUrl(const std::string& host, uint16_t port, const std::string& letter,
                          const std::string& domain);
std::string PpnLookupUrl(const std::string& host, uint16_t port, const std::string& letter);

}  // namespace lbs

#endif  // BIZ_SERVICE_LBS_LBS_UTIL_H_
