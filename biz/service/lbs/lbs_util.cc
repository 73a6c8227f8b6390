/*
 * Builds the pieces of the location look-up: a network letter picked from the service host's
 * address, the optional XML server configuration, and the three look-up URLs. ReadServerConfig
 * trims its attribute values with Trimmed and hands the PPNXAddress text to ParsePpnServerList,
 * which keeps the first entry with enough fields. The URL builders share BaseUrl for scheme, host,
 * port and path, and pass each query value through EscapeQueryValue. No function keeps state
 * between calls.
 */
#include "biz/service/lbs/lbs_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <tinyxml2.h>

#include "base/network/net_address.h"
#include "base/util/file_util.h"
#include "base/util/string_util.h"

namespace lbs {

namespace {

// Works on a copy with both ends trimmed, leaving the argument unchanged.
std::string Trimmed(const std::string& text) {
  std::string out = text;
  qbase::StringTrimLeft(&out);
  qbase::StringTrimRight(&out);
  return out;
}

std::string BaseUrl(const std::string& host, uint16_t port, const char* path) {
  return qbase::StringPrintf("http://%s:%d%s", host.c_str(), static_cast<int>(port), path);
}

}  // namespace

const char* NetLetterForAddress(const std::string& dotted) {
  if (dotted.rfind("60.191.", 0) == 0) return "t";
  if (dotted.rfind("60.12.", 0) == 0) return "c";
  if (dotted.rfind("222.28.", 0) == 0) return "e";
  return "t";
}

// Compares against ASCII ranges directly, so the answer does not depend on the locale; an empty or
// longer text is refused first.
bool IsValidNetLetter(const std::string& letter) {
  if (letter.size() != 1) return false;
  char c = letter[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string MailDomain(const std::string& user) {
  // Splits at the first '@', so "a@b@c" gives "b@c" and "a@" gives an empty domain.
  size_t at = user.find('@');
  return at == std::string::npos ? std::string() : user.substr(at + 1);
}

std::string EscapeQueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Iterating as unsigned char keeps bytes of 0x80 and above non-negative for the nibble indexing
  // below.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // Every other byte becomes three characters, high nibble then low, in upper case: a space
      // (0x20) becomes "%20", byte 0xE9 becomes "%E9".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

long LeadingNumber(const std::string& text) {
  // No end pointer is kept; a value out of range comes back as LONG_MAX or LONG_MIN rather than
  // failing.
  return std::strtol(text.c_str(), nullptr, 10);
}

bool ParsePpnServerList(const std::string& text, std::string* entry) {
  size_t begin = 0;
  // Using <= lets the text after the last ';' be examined too, even an empty one after a trailing
  // ';'.
  while (begin <= text.size()) {
    size_t end = text.find(';', begin);
    if (end == std::string::npos) end = text.size();
    std::string item = Trimmed(text.substr(begin, end - begin));
    // A non-empty item has one more field than it has colons, so "1:h:80:81:82" counts 5 and is
    // taken; an empty item counts 0.
    size_t fields = item.empty() ? 0 : 1;
    for (char c : item) {
      if (c == ':') ++fields;
    }
    if (fields >= 5) {
      *entry = item;
      return true;
    }
    // Steps past the ';'; at the end of the text this makes begin size()+1, which ends the loop.
    begin = end + 1;
  }
  return false;
}

bool ReadServerConfig(const std::string& path, ServerConfig* config, std::string* error) {
  *config = ServerConfig();
  // With config reset just above and error cleared here, each early return leaves both empty
  // unless it sets error itself.
  error->clear();
  if (path.empty()) return true;
  std::string text;
  int err = 0;
  qbase::FileReadStatus status = qbase::ReadRegularFile(path, kServerConfigMaxBytes, &text, &err);
  // A missing file is no configuration, not a failure.
  if (status == qbase::FileReadStatus::kMissing) return true;
  if (status != qbase::FileReadStatus::kRead) {
    *error = qbase::FileReadStatusText(status, err, kServerConfigMaxBytes);
    return false;
  }
  tinyxml2::XMLDocument doc;
  // Parse is given the length, so the text needs no terminator; a document without a root element
  // is refused as well.
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement()) {
    *error = text.empty() ? "empty file" : std::string("not well-formed XML: ") + doc.ErrorStr();
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();

  // Values gather in a local and reach config only at the end, so a failure part-way leaves config
  // at its defaults.
  ServerConfig read;
  // Only the first Linker and its first Server element are looked at.
  if (const tinyxml2::XMLElement* linker = root->FirstChildElement("Linker")) {
    if (const tinyxml2::XMLElement* server = linker->FirstChildElement("Server")) {
      const char* ip = server->Attribute("Ip");
      const char* port_text = server->Attribute("Port");
      uint16_t port = 0;
      if (ip && !qbase::IsValidHostName(Trimmed(ip))) {
        *error = "Server Ip is not a host name or address";
        return false;
      }
      if (port_text) {
        std::string trimmed = Trimmed(port_text);
        // "0" passes without ParsePort and leaves port at 0, which, like a missing Port, yields no
        // server below.
        if (trimmed != "0" && !qbase::ParsePort(trimmed, &port)) {
          *error = "Server Port is not a port number";
          return false;
        }
      }
      // Both are needed: an Ip alone or a Port alone is accepted but gives no address.
      if (ip && port != 0) {
        read.has_server = true;
        read.host = Trimmed(ip);
        read.port = port;
      }
    }
  }
  if (const tinyxml2::XMLElement* ppn = root->FirstChildElement("PPNXAddress")) {
    const char* address = ppn->Attribute("address");
    // An absent or all-blank address leaves has_ppn_list false and is no error.
    if (address && !Trimmed(address).empty()) {
      if (!ParsePpnServerList(address, &read.ppn_list)) {
        *error = "PPNXAddress holds no index:ip:port:port:port entry";
        return false;
      }
      read.has_ppn_list = true;
    }
  }
  *config = std::move(read);
  return true;
}

std::string NetLookupUrl(const std::string& host, uint16_t port, const std::string& letter) {
  return qbase::StringPrintf("%s?dns=%s", BaseUrl(host, port, "/lbs/net.jsp").c_str(),
                             EscapeQueryValue(letter).c_str());
}

std::string LinkLookupUrl(const std::string& host, uint16_t port, const std::string& letter,
                          const std::string& domain) {
  return qbase::StringPrintf("%s?net=%s?domain=%s", BaseUrl(host, port, "/lbs/link_em.jsp").c_str(),
                             EscapeQueryValue(letter).c_str(), EscapeQueryValue(domain).c_str());
}

std::string PpnLookupUrl(const std::string& host, uint16_t port, const std::string& letter) {
  return qbase::StringPrintf("%s?net=%s", BaseUrl(host, port, "/lbs/ppnx.jsp").c_str(),
                             EscapeQueryValue(letter).c_str());
}

}  // namespace lbs
