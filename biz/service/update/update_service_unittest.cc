// The update check against the stand-in's HTTP server on loopback.
#include "biz/service/update/update_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/network/http.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "tools/standin/http_server.h"
#include "tools/standin/update_files.h"

namespace {

using standin::HttpServer;

// Holds one callback's outcome as a comparable record. operator<< lets gtest print it on a
// mismatch.
struct Seen {
  int32_t result;
  int32_t has_update;
  std::string software_version;
  std::string update_url;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.result << ", " << s.has_update << ", \"" << s.software_version << "\", \""
            << s.update_url << "\"}";
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qbase::Http::GlobalInit(3); }

  // The HTTP server starts before the core object, and TearDown stops them in reverse order.
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    ASSERT_TRUE(CreateVela());
  }
  void TearDown() override {
    DestroyVela();
    server_.Stop();
  }

  // A fresh update service, registered and pointed at |host|.
  UpdateService* NewService(const std::string& host) {
    // Any earlier update service is unregistered and released first, so the posted task finds only
    // the new one.
    IVela* vela = GetVela();
    if (IService* old = vela->GetService(kServiceUpdate)) {
      vela->UnregisterService(old);
      old->Release();
    }
    auto* update = new UpdateService();
    EXPECT_TRUE(vela->RegisterService(update));
    UpdateSettings settings;
    settings.host = host;
    // SetSettings rebuilds the entry URLs against the loopback host.
    update->SetSettings(settings);
    return update;
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // Runs one check through the posted task and waits for its one callback.
  std::optional<Seen> Check(UpdateService* update) {
    // Each call installs a new callback, which matters because CheckUpdate replaces the stored
    // one.
    update->CheckUpdate(ParamCallback<UpdateCheckParam>([this](const UpdateCheckParam& p) {
      seen_.Add({p.result_, p.has_update_, p.software_version_, p.update_url_});
    }));
    // If no callback arrives within 30 s, the result is nullopt, and the callers' ASSERT then
    // fails the test.
    if (!seen_.WaitForAny(std::chrono::seconds(30))) return std::nullopt;
    return seen_.Take().front();
  }

  HttpServer server_;
  zem_test::CallbackRecord<Seen> seen_;
};

constexpr char kDmg[] = "http://dl.example.com/zem-1024.dmg";

TEST_F(UpdateServiceTest, AnswerTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Seen want;
  };
  // Traced examples: "newer build" has 1024 > 1023, giving has_update 1. "version out of range"
  // makes asInt throw, giving result 2. "not found" is a 404, giving result 1 with the body never
  // parsed. "script address" is refused even though version 1 offers no update.
  const std::vector<Case> cases = {
      {"newer build",
       200,
       R"({"version": 1024, "update_url": "http://dl.example.com/zem-1024.dmg",
           "software_version": "1.0.24"})",
       {0, 1, "1.0.24", kDmg}},
      {"equal build", 200, R"({"version": 1023, "update_url": "https://dl.example.com/x",
           "software_version": "1.0.23"})",
       {0, 0, "1.0.23", "https://dl.example.com/x"}},
      {"older build", 200, R"({"version": 1000, "update_url": "http://a/", "software_version": "1"})",
       {0, 0, "1", "http://a/"}},
      {"no fields at all", 200, "{}", {0, 0, "", ""}},
      {"no version", 200, R"({"update_url": "http://a/", "software_version": "2"})",
       {0, 0, "2", "http://a/"}},
      {"no software_version", 200, R"({"version": 2000, "update_url": "HTTP://A/b"})",
       {0, 1, "", "HTTP://A/b"}},
      {"newer build without an address", 200, R"({"version": 2000, "software_version": "9"})",
       {2, 0, "", ""}},
      {"address of another scheme", 200,
       R"({"version": 2000, "update_url": "file:///tmp/zem.dmg", "software_version": "9"})",
       {2, 0, "", ""}},
      {"script address, even without an update", 200,
       R"j({"version": 1, "update_url": "javascript:alert(1)"})j",
       {2, 0, "", ""}},
      {"address without a host", 200, R"({"version": 2000, "update_url": "http:///x"})",
       {2, 0, "", ""}},
      {"version as text", 200, R"({"version": "2000", "update_url": "http://a/"})", {2, 0, "", ""}},
      {"version out of range", 200, R"({"version": 99999999999, "update_url": "http://a/"})",
       {2, 0, "", ""}},
      {"not an object", 200, "[1024]", {2, 0, "", ""}},
      {"not JSON", 200, "<html><body>Update server</body></html>", {2, 0, "", ""}},
      {"JSON with trailing rubbish", 200, R"({"version": 1} <html>)", {2, 0, "", ""}},
      {"empty answer", 200, "", {2, 0, "", ""}},
      {"not found", 404, R"({"version": 2000, "update_url": "http://a/"})", {1, 0, "", ""}},
      {"server error", 500, "oops", {1, 0, "", ""}},
  };
  // One service serves every case, so the kept address carries over from case to case.
  UpdateService* update = NewService(Host());
  update->SelectPlatform(kUpdatePlatformDesktop);
  std::string last_url;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case replaces the handler for the desktop path before its check.
    server_.Handle(standin::kDesktopUpdatePath, HttpServer::Fixed(c.status, c.body));
    std::optional<Seen> seen = Check(update);
    ASSERT_TRUE(seen);
    EXPECT_EQ(c.want, *seen);
    // Only an accepted answer replaces the address kept by the service.
    if (c.want.result == kUpdateResultChecked) last_url = c.want.update_url;
    // last_url changes only on accepted answers, following the rule in DoCheckUpdate.
    EXPECT_EQ(last_url, update->GetUpdateUrl());
  }
  for (const auto& request : server_.Requests()) {
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ(standin::kDesktopUpdatePath, request.uri);
  }
  // Every case, refused or failed, sends exactly one GET.
  EXPECT_EQ(cases.size(), server_.RequestCount());
}

TEST_F(UpdateServiceTest, PlatformSelectsFileAndBuildNumber) {
  standin::UpdateFile tablet;
  tablet.path = standin::kTabletUpdatePath;
  // Tablet 1001 beats build 1000, but the desktop file's 1001 is below 1023. One served version
  // therefore gives an update on one platform and none on the other.
  tablet.version = kTabletBuildNumber + 1;
  tablet.update_url = "http://dl.example.com/zem.ipa";
  tablet.software_version = "t1";
  standin::ServeUpdateFile(&server_, tablet);
  standin::UpdateFile desktop;
  desktop.version = kTabletBuildNumber + 1;  // older than the desktop build
  desktop.update_url = kDmg;
  desktop.software_version = "d1";
  standin::ServeUpdateFile(&server_, desktop);

  struct Case {
    const char* name;
    std::vector<uint32_t> selects;  // SelectPlatform calls, in order
    const char* path;               // nullptr: no request expected
    Seen want;
  };
  const std::vector<Case> cases = {
      {"no platform selected", {}, nullptr, {1, 0, "", ""}},
      {"unknown platform only", {7}, nullptr, {1, 0, "", ""}},
      {"tablet", {kUpdatePlatformTablet}, standin::kTabletUpdatePath,
       {0, 1, "t1", "http://dl.example.com/zem.ipa"}},
      {"desktop", {kUpdatePlatformDesktop}, standin::kDesktopUpdatePath, {0, 0, "d1", kDmg}},
      {"unknown platform keeps the selection", {kUpdatePlatformTablet, 7},
       standin::kTabletUpdatePath, {0, 1, "t1", "http://dl.example.com/zem.ipa"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.ClearRequests();
    // A fresh service per case starts with no selection.
    UpdateService* update = NewService(Host());
    for (uint32_t type : c.selects) update->SelectPlatform(type);
    std::optional<Seen> seen = Check(update);
    ASSERT_TRUE(seen);
    EXPECT_EQ(c.want, *seen);
    auto requests = server_.Requests();
    if (c.path) {
      ASSERT_EQ(1u, requests.size());
      EXPECT_EQ(c.path, requests[0].uri);
    } else {
      EXPECT_TRUE(requests.empty());
    }
  }
}

TEST_F(UpdateServiceTest, SettingsMoveTheFile) {
  UpdateService* update = NewService(Host());
  EXPECT_EQ("update.zem.example.net", UpdateSettings().host);
  EXPECT_EQ("/mac/update.txt", UpdateSettings().desktop_path);
  EXPECT_EQ("/ipad/update.txt", UpdateSettings().tablet_path);

  // A new path after the selection applies to the selected platform.
  update->SelectPlatform(kUpdatePlatformDesktop);
  UpdateSettings settings = update->GetSettings();
  settings.desktop_path = "/zem/mac.json";
  update->SetSettings(settings);
  standin::UpdateFile file;
  file.path = "/zem/mac.json";
  // 5000 exceeds the desktop build 1023, so an update is reported.
  file.version = 5000;
  file.update_url = kDmg;
  standin::ServeUpdateFile(&server_, file);
  std::optional<Seen> seen = Check(update);
  ASSERT_TRUE(seen);
  EXPECT_EQ(0, seen->result);
  EXPECT_EQ(1, seen->has_update);

  // No server at the host: the request fails.
  HttpServer gone;
  ASSERT_TRUE(gone.Start());
  uint16_t port = gone.port();
  gone.Stop();
  settings.host = "127.0.0.1:" + std::to_string(port);
  update->SetSettings(settings);
  seen = Check(update);
  ASSERT_TRUE(seen);
  EXPECT_EQ(1, seen->result);
  // The failed request keeps the address accepted by the earlier check.
  EXPECT_EQ(kDmg, update->GetUpdateUrl());
}

TEST(UpdateAddressTest, OnlyWebAddresses) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"http://a", true},
      {"https://dl.example.com/zem.dmg?x=1#y", true},
      {"HtTpS://A:8443/b", true},
      {"http://", false},
      {"http:///path", false},
      {"http://:80/", false},
      {"http://@host/", false},
      {"https//a", false},
      {"ftp://a/b", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"//a/b", false},
      {"http://a/b c", false},
      {"http://a/\nb", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.ok, IsWebAddress(c.url)) << c.url;
}

}  // namespace
