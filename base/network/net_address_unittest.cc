/*
 * Checks the address helpers against fixed cases and, for the host queries, against the kernel's
 * own lists. Table tests print the failing input with each expectation, and sentinel outputs show
 * which calls leave their outputs alone on failure. The host and resolver tests depend on the
 * machine: they skip when no Ethernet interface exists and need "localhost" to resolve.
 */
#include "base/network/net_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace qbase {
namespace {

TEST(NetAddressTest, TextAndIntegerConversions) {
  struct Case {
    const char* text;
    uint32_t ip;
  } cases[] = {
      {"192.168.1.2", 0xC0A80102u}, {"127.0.0.1", 0x7F000001u}, {"0.0.0.0", 0u},
      {"255.255.255.254", 0xFFFFFFFEu}, {"10.1.2.3", 0x0A010203u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ip, StringToIP(c.text)) << c.text;
    EXPECT_EQ(c.ip, StringToIP(std::string(c.text))) << c.text;
    // Each text is in canonical form, so the round trip back to text must match exactly.
    EXPECT_EQ(c.text, IPToString(c.ip));
  }
  EXPECT_EQ(0u, StringToIP(static_cast<const char*>(nullptr)));
  // inet_addr's failure value comes through as all ones.
  EXPECT_EQ(0xFFFFFFFFu, StringToIP("not an address"));
  EXPECT_EQ("127.0.0.1:8080", IPPortToString(0x7F000001u, 8080));
  EXPECT_EQ("example.org:443", IPPortToString(std::string("example.org"), 443));
}

TEST(NetAddressTest, ParseIPPort) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t ip;
    uint16_t port;
  } cases[] = {
      {"192.168.1.2:8080", true, 0xC0A80102u, 8080},
      {"10.0.0.1:70000", true, 0x0A000001u, 4464},  // cut to 16 bits
      {"10.0.0.1:abc", true, 0x0A000001u, 0},
      {"10.0.0.1:99999999999999", true, 0x0A000001u, 0xFFFF},  // INT_MAX cut
      {"10.0.0.1", false, 0, 0},
      {"10.0.0.1:80:90", false, 0, 0},
      {":80", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Sentinels that no case produces: a failing parse must leave both untouched.
    uint32_t ip = 0x11111111u;
    uint16_t port = 0x2222;
    EXPECT_EQ(c.ok, ParseIPPort(c.text, &ip, &port)) << c.text;
    EXPECT_EQ(c.ok ? c.ip : 0x11111111u, ip) << c.text;
    EXPECT_EQ(c.ok ? c.port : 0x2222, port) << c.text;
  }
}

TEST(NetAddressTest, PrivateRanges) {
  struct Case {
    uint32_t ip;
    bool is_private;
  } cases[] = {
      {0x0A000000u, true},  {0x0AFFFFFFu, true},  {0x09FFFFFFu, false}, {0x0B000000u, false},
      {0xAC100000u, true},  {0xAC1FFFFFu, true},  {0xAC0FFFFFu, false}, {0xAC200000u, false},
      {0xC0A80000u, true},  {0xC0A8FFFFu, true},  {0xC0A90001u, false}, {0xC0A7FFFFu, false},
      {0x7F000001u, false}, {0x08080808u, false}, {0u, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.is_private, IsPrivateIP(c.ip)) << std::hex << c.ip;
    EXPECT_EQ(c.is_private, IsPrivateIP(IPToString(c.ip).c_str())) << std::hex << c.ip;
  }
  // A null text becomes 0, which is not private.
  EXPECT_FALSE(IsPrivateIP(static_cast<const char*>(nullptr)));
}

TEST(NetAddressTest, MacAddressText) {
  const unsigned char bytes[] = {0x00, 0x1C, 0x42, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ("00:1C:42:AB:CD:EF", FormatMacAddress(bytes, sizeof(bytes)));
  // Zero length gives an empty string with no separator.
  EXPECT_EQ("", FormatMacAddress(bytes, 0));
}

// The host's own addresses and MAC agree with what the kernel lists.
TEST(NetAddressTest, HostAddresses) {
  // Both vectors start filled so the test shows they are cleared first.
  std::vector<uint32_t> ips{1, 2, 3};
  std::vector<std::string> texts{"stale"};
  const bool found = GetLocalIPList(ips);
  EXPECT_EQ(found, GetLocalIPStrings(texts));
  EXPECT_EQ(found, !ips.empty());
  ASSERT_EQ(ips.size(), texts.size());
  for (size_t i = 0; i < ips.size(); ++i) {
    EXPECT_NE(0x7Fu, ips[i] >> 24) << "loopback listed";
    EXPECT_EQ(IPToString(ips[i]), texts[i]);
  }

  std::string mac = "unchanged";
  ASSERT_TRUE(GetMacAddress(mac));
  // GetMacAddress returns true with |mac| untouched when no Ethernet interface exists.
  if (mac == "unchanged") GTEST_SKIP() << "no Ethernet interface here";
  std::string lower = mac;
  // The sysfs address files use lower-case hex, so a lower-cased copy is compared.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(std::string::npos, mac.find_first_of("abcdef")) << "hex digits are upper case";
  bool listed = false;
  // An entry without a readable address file leaves |address| empty, which never matches a found
  // MAC.
  for (const auto& dev : std::filesystem::directory_iterator("/sys/class/net")) {
    std::ifstream file(dev.path() / "address");
    std::string address;
    file >> address;
    listed |= address == lower;
  }
  EXPECT_TRUE(listed) << mac;
}

TEST(NetAddressTest, HostPortAndDottedChecks) {
  struct HostCase {
    const char* host;
    bool ok;
  } hosts[] = {
      {"link.example.com", true}, {"10.0.0.5", true},     {"a-b_c.d", true},
      {"", false},                {"has space", false},   {"a..b", false},
      {".lead", false},           {"x:80", false},        {"<html>", false},
      {"a/b", false},             {"a?b", false},         {"h\r\n", false},
  };
  for (const auto& c : hosts) EXPECT_EQ(IsValidHostName(c.host), c.ok) << c.host;
  // 254 characters is one past the limit.
  EXPECT_FALSE(IsValidHostName(std::string(254, 'a')));

  struct PortCase {
    const char* text;
    bool ok;
    uint16_t port;
  } ports[] = {
      {"1", true, 1},     {"443", true, 443}, {"65535", true, 65535}, {"0", false, 0},
      {"65536", false, 0}, {"70000", false, 0}, {"-1", false, 0},     {"80x", false, 0},
      {"", false, 0},     {" 80", false, 0},  {"000443", false, 0},
  };
  for (const auto& c : ports) {
    uint16_t port = 0;
    // "000443" fails by its length, not its value.
    EXPECT_EQ(ParsePort(c.text, &port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }

  EXPECT_TRUE(IsDottedIPv4("127.0.0.1"));
  EXPECT_FALSE(IsDottedIPv4("localhost"));
  EXPECT_FALSE(IsDottedIPv4("1.2.3"));
  // inet_pton rejects a part above 255 and the three-part form that inet_addr would accept.
  EXPECT_FALSE(IsDottedIPv4("256.1.1.1"));
}

// A dotted address is taken as it is; a name resolves; bad names do not.
TEST(NetAddressTest, ResolveIPv4) {
  std::string dotted;
  EXPECT_TRUE(ResolveIPv4("10.1.2.3", &dotted));
  EXPECT_EQ(dotted, "10.1.2.3");
  EXPECT_TRUE(ResolveIPv4("localhost", &dotted));
  EXPECT_EQ(dotted.rfind("127.", 0), 0u) << dotted;
  // A sentinel to show that the failing calls below leave |dotted| alone.
  dotted = "kept";
  EXPECT_FALSE(ResolveIPv4("", &dotted));
  // Ten bytes with a NUL inside, built with an explicit length.
  EXPECT_FALSE(ResolveIPv4(std::string("local\0host", 10), &dotted));
  // The .invalid name is reserved and never resolves.
  EXPECT_FALSE(ResolveIPv4("no-such-host.invalid", &dotted));
  EXPECT_EQ(dotted, "kept");
}

}  // namespace
}  // namespace qbase
