/*
 * Checks the location helpers on fixed inputs and the whole look-up against a loopback HTTP
 * server. The helper tests pin network letters, mail domains, query escaping, transfer-list
 * parsing, URL shapes and the configuration-file reader, mostly as tables. LbsLookupTest gives
 * each test a core object with a known user, a fresh server and settings aimed at it. It then
 * drives Lookup and checks both the paths requested and the address and list left behind.
 */
#include "biz/service/lbs/lbs_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/lbs/lbs_util.h"
#include "tools/standin/http_server.h"

namespace {

using standin::HttpResponse;
using standin::HttpServer;

TEST(LbsUtilTest, LettersAndDomains) {
  struct LetterCase {
    const char* address;
    const char* letter;
  } letters[] = {
      {"60.191.1.2", "t"}, {"60.12.9.9", "c"}, {"222.28.0.1", "e"},
      {"60.1.2.3", "t"},   {"127.0.0.1", "t"}, {"222.2.8.1", "t"},
  };
  for (const auto& c : letters) EXPECT_STREQ(lbs::NetLetterForAddress(c.address), c.letter);

  // A valid letter is exactly one character, and digits count, while punctuation such as "&" does
  // not.
  EXPECT_TRUE(lbs::IsValidNetLetter("c"));
  EXPECT_TRUE(lbs::IsValidNetLetter("7"));
  EXPECT_FALSE(lbs::IsValidNetLetter(""));
  EXPECT_FALSE(lbs::IsValidNetLetter("&"));
  EXPECT_FALSE(lbs::IsValidNetLetter("cc"));

  EXPECT_EQ(lbs::MailDomain("alice@corp.example"), "corp.example");
  // The domain is everything after the first "@", and is empty when there is none.
  EXPECT_EQ(lbs::MailDomain("a@b@c"), "b@c");
  EXPECT_EQ(lbs::MailDomain("nodomain"), "");
  // Letters, digits and ".-_~" pass through unchanged; every other character becomes "%" and two
  // upper-case hex digits.
  EXPECT_EQ(lbs::EscapeQueryValue("b c&d?e#f%g=h/i.j-k_l~m"),
            "b%20c%26d%3Fe%23f%25g%3Dh%2Fi.j-k_l~m");
}

TEST(LbsUtilTest, TransferServerList) {
  struct Case {
    const char* text;
    bool ok;
    const char* entry;
  } cases[] = {
      {"0:10.1.1.1:6000:443:80", true, "0:10.1.1.1:6000:443:80"},
      {"1:2;0:10.1.1.1:6000:443:80", true, "0:10.1.1.1:6000:443:80"},
      {"0:a:1:2:3:4;1:b:1:2:3", true, "0:a:1:2:3:4"},
      {" 0:a:1:2:3 ;", true, "0:a:1:2:3"},
      {";;0:a:1:2:3", true, "0:a:1:2:3"},
      {"0:a:1:2", false, ""},
      {"", false, ""},
      {"0", false, ""},
      {"1:2;3:4", false, ""},
  };
  // Entries are split on ";" with blanks trimmed, and the first one that has at least five
  // colon-separated fields is returned; text with no such entry is refused.
  for (const auto& c : cases) {
    std::string entry;
    EXPECT_EQ(lbs::ParsePpnServerList(c.text, &entry), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(entry, c.entry) << c.text;
    }
  }
}

TEST(LbsUtilTest, LookupUrls) {
  // The three look-ups differ in path and query; the letter goes in as "dns" for the network
  // look-up and as "net" for the other two.
  EXPECT_EQ(lbs::NetLookupUrl("lbs.example.net", 80, "t"),
            "http://lbs.example.net:80/lbs/net.jsp?dns=t");
  EXPECT_EQ(lbs::LinkLookupUrl("lbs.example.net", 443, "c", "corp.example"),
            "http://lbs.example.net:443/lbs/link_em.jsp?net=c?domain=corp.example");
  EXPECT_EQ(lbs::PpnLookupUrl("127.0.0.1", 8080, "e"), "http://127.0.0.1:8080/lbs/ppnx.jsp?net=e");
  // What came from outside is escaped.
  EXPECT_EQ(lbs::LinkLookupUrl("h", 80, "&", "x.com&net=z#"),
            "http://h:80/lbs/link_em.jsp?net=%26?domain=x.com%26net%3Dz%23");
}

using zem_test::TempDir;

TEST(LbsUtilTest, ServerConfigFile) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* xml;
    bool read;
    bool has_server;
    const char* host;
    uint16_t port;
    const char* ppn;
  } cases[] = {
      {"full",
       "<Config><Linker><Server Ip=\"10.2.3.4\" Port=\"8443\"/></Linker>"
       "<PPNXAddress address=\"0:10.9.9.9:6000:443:80\"/></Config>",
       true, true, "10.2.3.4", 8443, "0:10.9.9.9:6000:443:80"},
      {"any_root_name",
       "<?xml version=\"1.0\"?><vela><Linker><Server Ip=\"link.corp\" Port=\"443\"/></Linker></vela>",
       true, true, "link.corp", 443, ""},
      {"port_zero", "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"0\"/></Linker></c>", true, false, "", 0,
       ""},
      // A value that is there but wrong makes the file unusable.
      {"port_too_big", "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"70000\"/></Linker></c>", false,
       false, "", 0, ""},
      {"port_not_a_number", "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"https\"/></Linker></c>",
       false, false, "", 0, ""},
      {"ip_not_a_host", "<c><Linker><Server Ip=\"a b/c\" Port=\"443\"/></Linker></c>", false, false,
       "", 0, ""},
      {"no_port", "<c><Linker><Server Ip=\"10.2.3.4\"/></Linker></c>", true, false, "", 0, ""},
      {"no_ip", "<c><Linker><Server Port=\"443\"/></Linker></c>", true, false, "", 0, ""},
      {"server_not_in_linker", "<c><Server Ip=\"10.2.3.4\" Port=\"443\"/></c>", true, false, "", 0,
       ""},
      {"ppn_unparsable", "<c><PPNXAddress address=\"1:2;3\"/></c>", false, false, "", 0, ""},
      {"ppn_empty", "<c><PPNXAddress address=\"\"/></c>", true, false, "", 0, ""},
      {"ppn_second_entry", "<c><PPNXAddress address=\"1:2;0:h:1:2:3\"/></c>", true, false, "", 0,
       "0:h:1:2:3"},
      {"not_well_formed", "<c><Linker><Server Ip=\"1.2.3.4\" Port=\"443\"></c>", false, false, "", 0,
       ""},
      {"empty", "", false, false, "", 0, ""},
  };
  // Each case is written to its own file. The error text must be empty exactly when the read
  // succeeds, and a refused file leaves no server and no list.
  for (const auto& c : cases) {
    lbs::ServerConfig config;
    std::string error;
    EXPECT_EQ(lbs::ReadServerConfig(dir.Write(c.name, c.xml), &config, &error), c.read) << c.name;
    // A port of 0, a missing attribute and a Server outside Linker all read fine but give no
    // server, whereas a value that is present but wrong refuses the whole file.
    EXPECT_EQ(error.empty(), c.read) << c.name << ": " << error;
    EXPECT_EQ(config.has_server, c.has_server) << c.name;
    EXPECT_EQ(config.host, c.host) << c.name;
    EXPECT_EQ(config.port, c.port) << c.name;
    EXPECT_EQ(config.has_ppn_list, c.ppn[0] != '\0') << c.name;
    EXPECT_EQ(config.ppn_list, c.ppn) << c.name;
  }
  // Only a missing file means "no configuration, use the defaults".
  lbs::ServerConfig config;
  std::string error;
  // A missing file and an empty path both read as no configuration, with no error.
  EXPECT_TRUE(lbs::ReadServerConfig(dir.path() + "/missing.xml", &config, &error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(lbs::ReadServerConfig("", &config, &error));
  // What is not a regular file is refused at once, never waited on.
  std::string fifo = dir.path() + "/fifo.xml";
  // A FIFO would block a plain open for reading, so this checks it is refused by type before it
  // could be waited on.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Refused {
    std::string path;
    const char* error;
  } refused[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir.path(), "not a regular file"},
      {dir.Write("big.xml", "<c>" + std::string(lbs::kServerConfigMaxBytes, ' ') + "</c>"),
       "larger than 262144 bytes"},
      {dir.Write("empty.xml", ""), "empty file"},
  };
  // The same config object is reused, and each refusal must leave has_server false.
  for (const auto& r : refused) {
    EXPECT_FALSE(lbs::ReadServerConfig(r.path, &config, &error)) << r.path;
    EXPECT_EQ(error, r.error) << r.path;
    EXPECT_FALSE(config.has_server);
  }
}

// Look-ups against the loopback HTTP server, with a core object that knows
// the user (the mail domain comes from it).
class LbsLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateVela());
    // The user's domain, corp.example, is what the link look-up sends.
    GetVela()->SetUser("alice@corp.example");
    ASSERT_TRUE(server_.Start());
    lbs_ = new LbsService();
    settings_.location_host = "127.0.0.1";
    settings_.location_ports = {server_.port()};
    settings_.letter_host = "127.0.0.1";  // resolves; its prefix picks "t"
    settings_.default_link_host = "default.link";
    settings_.default_ppn_address = "default.ppn";
    settings_.timeout_s = 10;
    lbs_->SetSettings(settings_);
  }
  void TearDown() override {
    // The destructor is private, so the service is let go through Release, and only then is the
    // server stopped and the core destroyed.
    lbs_->Release();
    server_.Stop();
    DestroyVela();
  }

  // Installs 200 answers for the three paths; other paths get the server's default handler.
  void Answer(const std::string& net, const std::string& link, const std::string& ppn) {
    server_.Handle("/lbs/net.jsp", HttpServer::Fixed(200, net));
    server_.Handle("/lbs/link_em.jsp", HttpServer::Fixed(200, link));
    server_.Handle("/lbs/ppnx.jsp", HttpServer::Fixed(200, ppn));
  }

  std::vector<std::string> Uris() {
    std::vector<std::string> uris;
    for (const auto& r : server_.Requests()) uris.push_back(r.uri);
    return uris;
  }

  std::string Address() {
    std::string host;
    uint16_t port = 0;
    lbs_->GetLinkAddress(host, port);
    return host + ":" + std::to_string(port);
  }

  HttpServer server_;
  LbsService* lbs_ = nullptr;
  LbsSettings settings_;
  TempDir dir_;
};

TEST_F(LbsLookupTest, ThreeLookupsWithExactUrls) {
  // The network answer "c\r\n" is trimmed to "c", and the later two requests use that letter
  // instead of the "t" derived from the address.
  Answer("c\r\n", "10.0.0.5:8443\n", "0:10.1.1.1:6000:443:80\n");
  EXPECT_TRUE(lbs_->Lookup());
  EXPECT_EQ(Uris(), (std::vector<std::string>{
                        "/lbs/net.jsp?dns=t",
                        "/lbs/link_em.jsp?net=c?domain=corp.example",
                        "/lbs/ppnx.jsp?net=c",
                    }));
  for (const auto& r : server_.Requests()) EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(Address(), "10.0.0.5:8443");
  EXPECT_EQ(lbs_->GetPpnServerList(), "0:10.1.1.1:6000:443:80");
}

// Before any look-up the defaults are in force; a 500 on the first request stops the look-up
// there, and the defaults remain.
TEST_F(LbsLookupTest, DefaultsBeforeAndAfterAFailedLookup) {
  EXPECT_EQ(Address(), "default.link:443");
  EXPECT_EQ(lbs_->GetPpnServerList(), "0:default.ppn:6000:443:80");
  server_.SetDefaultHandler(HttpServer::Fixed(500, "oops"));
  EXPECT_FALSE(lbs_->Lookup());
  EXPECT_EQ(Uris(), std::vector<std::string>{"/lbs/net.jsp?dns=t"});
  EXPECT_EQ(Address(), "default.link:443");
  EXPECT_EQ(lbs_->GetPpnServerList(), "0:default.ppn:6000:443:80");
}

// A location service that streams an endless body: the answer cap ends the
// request at once (not at the time-out, with gigabytes read), and the
// defaults stay.
TEST_F(LbsLookupTest, EndlessAnswerEndsAtTheCap) {
  // The body never ends, so only the 4096-byte cap in Fetch can end the request before the
  // ten-second limit.
  server_.SetDefaultHandler([](const standin::HttpRequest&) {
    standin::HttpResponse r;
    r.body = std::string(65536, 'c');
    r.endless = true;
    return r;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lbs_->Lookup());
  // Well under the time limit, so the cap, not the time-out, ended the request.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(Address(), "default.link:443");
}

// Each request goes to the first port and, when that fails, to the second.
TEST_F(LbsLookupTest, FirstPortThenSecond) {
  HttpServer first;
  ASSERT_TRUE(first.Start());
  // The first port answers 503 to every path, so each of the three requests falls through to the
  // second server.
  first.SetDefaultHandler(HttpServer::Fixed(503, "busy"));
  settings_.location_ports = {first.port(), server_.port()};
  lbs_->SetSettings(settings_);
  Answer("e", "link.corp:9000", "0:h:1:2:3");
  EXPECT_TRUE(lbs_->Lookup());
  std::vector<std::string> expected = {"/lbs/net.jsp?dns=t",
                                       "/lbs/link_em.jsp?net=e?domain=corp.example",
                                       "/lbs/ppnx.jsp?net=e"};
  std::vector<std::string> first_uris;
  for (const auto& r : first.Requests()) first_uris.push_back(r.uri);
  EXPECT_EQ(first_uris, expected);
  EXPECT_EQ(Uris(), expected);
  EXPECT_EQ(Address(), "link.corp:9000");

  // With the first port answering, the second is never asked.
  server_.ClearRequests();
  first.Handle("/lbs/net.jsp", HttpServer::Fixed(200, "t"));
  // An answer ending in a colon keeps the default port, giving "other.corp:443".
  first.Handle("/lbs/link_em.jsp", HttpServer::Fixed(200, "other.corp:"));
  first.Handle("/lbs/ppnx.jsp", HttpServer::Fixed(200, "0:h:1:2:3"));
  EXPECT_TRUE(lbs_->Lookup());
  // The second server must get nothing once the first port answers.
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(Address(), "other.corp:443");
  first.Stop();
}

TEST_F(LbsLookupTest, ExplicitHostSkipsFileAndLinkLookup) {
  lbs_->SetConfigPath(dir_.Write("Config_vela.xml",
                                 "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"8443\"/></Linker>"
                                 "<PPNXAddress address=\"0:cfg:1:2:3\"/></c>"));
  // The explicit host wins over the file's server and also keeps the file's list from being used,
  // so the list is looked up.
  lbs_->SetLinkServer("explicit.corp");
  Answer("t", "never.used:1", "0:net:1:2:3");
  EXPECT_TRUE(lbs_->Lookup());
  EXPECT_EQ(Uris(), (std::vector<std::string>{"/lbs/net.jsp?dns=t", "/lbs/ppnx.jsp?net=t"}));
  EXPECT_EQ(Address(), "explicit.corp:443");
  EXPECT_EQ(lbs_->GetPpnServerList(), "0:net:1:2:3");
}

TEST_F(LbsLookupTest, ConfigFileGivesServerAndList) {
  Answer("t", "never.used:1", "0:never:1:2:3");
  lbs_->SetConfigPath(dir_.Write("Config_vela.xml",
                                 "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"8443\"/></Linker>"
                                 "<PPNXAddress address=\"0:cfg:1:2:3\"/></c>"));
  EXPECT_TRUE(lbs_->Lookup());
  // The file gives both host and list, so only the network request is made.
  EXPECT_EQ(Uris(), std::vector<std::string>{"/lbs/net.jsp?dns=t"});
  EXPECT_EQ(Address(), "10.2.3.4:8443");
  EXPECT_EQ(lbs_->GetPpnServerList(), "0:cfg:1:2:3");

  // Port 0 in the file: the link address is looked up instead.
  server_.ClearRequests();
  // Port 0 means no server in the file, and this file has no list either, so all three requests
  // are made.
  lbs_->SetConfigPath(dir_.Write("Config_port0.xml",
                                 "<c><Linker><Server Ip=\"10.2.3.4\" Port=\"0\"/></Linker></c>"));
  Answer("t", "looked.up:7000", "0:net:1:2:3");
  EXPECT_TRUE(lbs_->Lookup());
  EXPECT_EQ(Address(), "looked.up:7000");
  EXPECT_EQ(server_.RequestCount(), 3u);
}

// A file that is there but unusable ends the look-up before any request,
// and says why; a missing one is no configuration.
TEST_F(LbsLookupTest, UnusableConfigFileIsAnError) {
  Answer("t", "looked.up:7000", "0:net:1:2:3");
  // An unclosed element is not well-formed, so Lookup fails before any request and reports why.
  lbs_->SetConfigPath(dir_.Write("Config_vela.xml", "<c><Linker>"));
  EXPECT_FALSE(lbs_->Lookup());
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_NE(lbs_->GetConfigError().find("not well-formed XML"), std::string::npos)
      << lbs_->GetConfigError();

  // A missing file clears the earlier error and lets the look-ups run.
  lbs_->SetConfigPath(dir_.path() + "/absent.xml");
  EXPECT_TRUE(lbs_->Lookup());
  EXPECT_EQ(lbs_->GetConfigError(), "");
  EXPECT_EQ(Address(), "looked.up:7000");
}

TEST_F(LbsLookupTest, UnresolvableLetterHostSkipsTheNetworkRequest) {
  // An empty letter host does not resolve, so the network request is skipped and "t" is sent in
  // the other two.
  settings_.letter_host = "";
  lbs_->SetSettings(settings_);
  Answer("c", "h.corp:1234", "0:h:1:2:3");
  EXPECT_TRUE(lbs_->Lookup());
  EXPECT_EQ(Uris(), (std::vector<std::string>{"/lbs/link_em.jsp?net=t?domain=corp.example",
                                              "/lbs/ppnx.jsp?net=t"}));
}

TEST_F(LbsLookupTest, AnswerTable) {
  struct Case {
    const char* name;
    int net_status;
    const char* net;
    int link_status;
    const char* link;
    const char* ppn;
    bool result;
    const char* address;
    const char* list;
  } cases[] = {
      {"host_and_port", 200, "t", 200, "h.corp:1234", "0:h:1:2:3", true, "h.corp:1234", "0:h:1:2:3"},
      {"colon_at_end_keeps_443", 200, "t", 200, "h.corp:", "0:h:1:2:3", true, "h.corp:443",
       "0:h:1:2:3"},
      {"zero_means_defaults", 200, "t", 200, "0", "0:h:1:2:3", true, "default.link:443",
       "0:h:1:2:3"},
      {"number_is_failure", 200, "t", 200, "5", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"port_zero_refused", 200, "t", 200, "h.corp:0", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"port_too_big_refused", 200, "t", 200, "h.corp:70000", "0:h:1:2:3", false,
       "default.link:443", "0:default.ppn:6000:443:80"},
      {"port_not_a_number", 200, "t", 200, "h.corp:80a", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"bad_host_refused", 200, "t", 200, "<b>h</b>:80", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"link_not_found", 200, "t", 404, "h.corp:1234", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"link_redirect_without_target", 200, "t", 302, "h.corp:1234", "0:h:1:2:3", false,
       "default.link:443", "0:default.ppn:6000:443:80"},
      {"empty_letter", 200, "", 200, "h.corp:1", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"bad_letter", 200, "&x", 200, "h.corp:1", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"net_error_page", 500, "t", 200, "h.corp:1", "0:h:1:2:3", false, "default.link:443",
       "0:default.ppn:6000:443:80"},
      {"ppn_second_entry", 200, "t", 200, "h.corp:1", "1:2;0:x:1:2:3", true, "h.corp:1",
       "0:x:1:2:3"},
      {"ppn_zero_defaults", 200, "t", 200, "h.corp:1", "0", true, "h.corp:1",
       "0:default.ppn:6000:443:80"},
      {"ppn_text_defaults", 200, "t", 200, "h.corp:1", "none", true, "h.corp:1",
       "0:default.ppn:6000:443:80"},
      {"ppn_number_fails", 200, "t", 200, "h.corp:1", "3", false, "h.corp:1",
       "0:default.ppn:6000:443:80"},
  };
  // The cases run one after another on the same service, so each also checks that a failed Lookup
  // does not keep an address or list from the case before it. "ppn_number_fails" keeps its
  // looked-up address because the failure comes after the link step has stored it.
  for (const auto& c : cases) {
    server_.Handle("/lbs/net.jsp", HttpServer::Fixed(c.net_status, c.net));
    HttpResponse link;
    link.status = c.link_status;
    link.body = c.link;
    server_.Handle("/lbs/link_em.jsp", HttpServer::Fixed(link));
    server_.Handle("/lbs/ppnx.jsp", HttpServer::Fixed(200, c.ppn));
    EXPECT_EQ(lbs_->Lookup(), c.result) << c.name;
    EXPECT_EQ(Address(), c.address) << c.name;
    EXPECT_EQ(lbs_->GetPpnServerList(), c.list) << c.name;
  }
}

TEST_F(LbsLookupTest, DomainIsEscaped) {
  // The mail domain carries query characters; they must reach the server escaped, inside the
  // domain value.
  GetVela()->SetUser("bob@evil.example&net=x#");
  Answer("t", "h.corp:1", "0:h:1:2:3");
  EXPECT_TRUE(lbs_->Lookup());
  ASSERT_EQ(server_.RequestCount(), 3u);
  // The link look-up is the second request, after the network one.
  EXPECT_EQ(server_.Requests()[1].uri, "/lbs/link_em.jsp?net=t?domain=evil.example%26net%3Dx%23");
}

TEST_F(LbsLookupTest, SlowAnswerTimesOut) {
  settings_.timeout_s = 1;
  lbs_->SetSettings(settings_);
  // The five-second delay is far past the one-second limit, so the first request must time out.
  server_.Handle("/lbs/net.jsp",
                 HttpServer::Delayed(std::chrono::milliseconds(5000), HttpServer::Fixed(200, "t")));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(lbs_->Lookup());
  // The look-up must end near the one-second limit, not after the server's delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
