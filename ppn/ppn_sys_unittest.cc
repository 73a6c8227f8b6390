/*
 * Tests for the proxy text parser, the system object's reset and console, the base object's
 * console errors, the event dispatcher, the name helpers and the statistics texts. Each test
 * builds its own objects, so no state is shared between them.
 */
#include "ppn/ppn_sys.h"

#include <gtest/gtest.h>

#include <string>

#include "ppn/ppn_object.h"
#include "ppn/session_data.h"

namespace ppn {
namespace {

TEST(PpnSysTest, ProxyTexts) {
  // Each case gives the text and, when it is valid, every field the parsed record must hold. Empty
  // user and password show what a record without credentials carries.
  struct Case {
    const char* text;
    bool valid;
    uint32_t type;
    const char* host;
    uint16_t port;
    const char* user;
    const char* password;
  } cases[] = {
      {"socks5:10.0.0.1:1080", true, 3, "10.0.0.1", 1080, "", ""},
      {"http11:proxy.example:8080:bob:pa:ss", true, 4, "proxy.example", 8080, "bob", "pa:ss"},
      {"socks4:h:1:onlyuser", true, 2, "h", 1, "", ""},
      {"socks6:h:1", false, 0, "", 0, "", ""},
      {"socks5:h", false, 0, "", 0, "", ""},
      {"socks5:h:0", false, 0, "", 0, "", ""},
      {"", false, 0, "", 0, "", ""},
      {"socks5", false, 0, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    auto record = ParseProxyText(c.text);
    // ASSERT stops at the first case whose validity is wrong, before any of its fields are read.
    ASSERT_EQ(c.valid, record != nullptr) << c.text;
    if (!record) continue;
    EXPECT_EQ(c.type, record->type) << c.text;
    EXPECT_EQ(c.host, record->host) << c.text;
    EXPECT_EQ(c.port, record->port) << c.text;
    EXPECT_EQ(c.user, record->user) << c.text;
    EXPECT_EQ(c.password, record->password) << c.text;
  }
}

TEST(PpnSysTest, ResetAndConsoles) {
  Sys sys;
  sys.net_type = 0;
  sys.pic_disable_udp = false;
  sys.ppnid = "me";
  // A session and the ppnid are set before Reset to prove it keeps them, while net_type and
  // pic_disable_udp go back to their defaults.
  sys.sessions["h"] = new SessionData("h", FILE, 0);
  sys.Reset();
  EXPECT_EQ(1u, sys.net_type);
  EXPECT_TRUE(sys.pic_disable_udp);
  EXPECT_EQ("me", sys.ppnid);        // kept
  EXPECT_EQ(1u, sys.sessions.size());  // kept
  // With nothing registered, the console answers help with its fixed list and an unknown name with
  // an empty text.
  EXPECT_EQ("info\r\n", sys.ConsoleQuery("help"));
  EXPECT_EQ("", sys.ConsoleQuery("nothing"));

  Object object;
  try {
    object.ConsoleQuery("x");
    // Reached only if ConsoleQuery returns instead of throwing, which marks the test failed.
    ADD_FAILURE();
  } catch (const Unsupported& e) {
    EXPECT_EQ(5013, e.code());
    EXPECT_STREQ("unsupported", e.what());
  }
  EXPECT_THROW(object.ConsoleSet("x", "y"), Unsupported);
}

class RecordingNotify : public PPNNotify {
 public:
  void OnRegister(uint32_t, const std::string&) override {}
  void OnUnregister(uint32_t, const std::string&) override {}
  void OnUlpExtendMessage(const std::string&, const PPNProperty&) override {}
  void OnConnect(uint32_t, const std::string&, const std::string&) override {}
  // Adds code + 1 so that a call with code 0 still leaves a trace; one call with 7 makes 8.
  void OnClose(uint32_t code, const std::string&, const std::string&) override { closes += code + 1; }
  void OnNotifyRecv(const std::string&) override {}
  void OnNotifySend(const std::string&) override {}
  uint32_t closes = 0;
};

TEST(PpnSessionTest, DispatcherAndTexts) {
  qbase::scoped_refptr<RecordingNotify> first(new RecordingNotify), second(new RecordingNotify);
  PPNEventDispatcher dispatcher;
  EXPECT_EQ(0u, dispatcher.Register("h", first.get()));
  // A second registration under the same key is refused with 5022, and Find shows that the first
  // notify stays.
  EXPECT_EQ(5022u, dispatcher.Register("h", second.get()));
  EXPECT_EQ(first.get(), dispatcher.Find("h"));
  EXPECT_TRUE(dispatcher.OnClose(7, "x", "h"));
  EXPECT_EQ(8u, first->closes);
  // An unknown key calls nothing and returns false, and the refused second notify was never
  // called.
  EXPECT_FALSE(dispatcher.OnClose(7, "x", "other"));
  EXPECT_EQ(0u, second->closes);
  // Unregister answers 0 even for a key that was never registered.
  EXPECT_EQ(0u, dispatcher.Unregister("absent"));

  EXPECT_STREQ("[UNKNOWN]", TransferTypeName(5));
  EXPECT_STREQ("[UNKNOWN]", ConnectModeName(4));
  EXPECT_STREQ("PIC_RECEIVER", TransferTypeName(4));

  PPNStat stat;
  EXPECT_EQ("NULL", stat.SamplesText());
  for (int i = 1; i <= 7; ++i) {
    FileStatSample sample;
    sample.ppnhandle = "h" + std::to_string(i);
    stat.samples.push_back(sample);
  }
  const std::string samples = stat.SamplesText();
  // With seven samples the header counts all seven, but only the last five, numbered 3 to 7, are
  // dumped.
  EXPECT_EQ(0u, samples.find("file_stat_sample_count = 7\r\n\r\n[3]\r\n"));
  EXPECT_EQ(std::string::npos, samples.find("[2]"));
  EXPECT_NE(std::string::npos, samples.find("[7]\r\nis_sender = 0\r\nppnhandle = h7\r\n"));

  stat.sent_bytes = 999;
  stat.recv_bytes = 1000;
  const std::string counters = stat.CountersText();
  // Blank lines separate the counter groups.
  EXPECT_NE(std::string::npos, counters.find("ulp_close = 0\r\n\r\nkeepalive_timeout_register = 0\r\n\r\n"));
  // sent_bytes 999 needs no separator, while recv_bytes 1000 becomes 1,000.
  EXPECT_NE(std::string::npos, counters.find("sent_bytes = 999\r\nrecv_bytes = 1,000\r\n\r\nudp_punch_try"));
  EXPECT_EQ("1,234,567", GroupedNumber(1234567));
}

}  // namespace
}  // namespace ppn
