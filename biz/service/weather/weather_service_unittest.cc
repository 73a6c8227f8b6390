// The weather service inside a core object on the fake link, against
// hand-made answers of a loopback HTTP server: where the callback runs, the
// address it asks about, the size cap, and an update without a folder.
#include "biz/service/weather/weather_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/network/http.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/auth/auth_service.h"
#include "tools/standin/http_server.h"

namespace {

using std::chrono::seconds;

// Gives the address the password check "returned".
class FakeAuth : public IAuthService {
 public:
  void Login(const std::string&, const std::string&, bool, uint8_t, const LoginCallback&) override {}
  void ReLogin(bool, const LoginCallback&) override {}
  void OnLinkConnected(bool) override {}
  uint16_t VerifyPassword(ZemTaskBase*, const std::string&, const std::string&) override { return 0; }
  uint16_t SendLogin(ZemTaskBase*, bool, bool) override { return 0; }
  std::string GetVerifyPasswordResult() override { return "10.9.8.7"; }
};

struct Result {
  bool valid;
  std::thread::id thread;
};

class WeatherServiceTest : public FakeLinkVelaTest {
 protected:
  static void SetUpTestSuite() { qbase::Http::GlobalInit(3); }

  void SetUp() override {
    FakeLinkVelaTest::SetUp();
    LogInOnFakeLink("alice@test.zem");
    vela_->RegisterService(new FakeAuth());
    ASSERT_TRUE(vela_->RegisterService(new WeatherService()));
    weather_ = GetService<WeatherService>();
    ASSERT_TRUE(http_.Start());
    WeatherSettings settings;
    settings.static_host = "127.0.0.1:" + std::to_string(http_.port());
    settings.ip_area_host = settings.static_host;
    weather_->SetSettings(settings);
    weather_->SetWeatherCallback(ParamCallback<WeatherCallbackParam>([record = results_](const WeatherCallbackParam& p) {
      record->Add({p.valid_, std::this_thread::get_id()});
    }));
    // 广东 B9E3 B6AB, 深圳 C9EE DBDA, 晴 C7E7 in GB18030; "5bm/5Lic" is Base64
    // of 广东 in UTF-8.
    http_.HandlePrefix("/weather/", [](const standin::HttpRequest& r) {
      standin::HttpResponse response;
      if (r.path.size() > 10 && r.path.compare(r.path.size() - 10, 10, "citymap.js") == 0)
        response.body = "citymap={\"\xB9\xE3\xB6\xAB\":{\"\xC9\xEE\xDB\xDA\":\"1012\"}}";
      else
        response.body = "w={name:\"\xC9\xEE\xDB\xDA\",tianqi:[\"\xC7\xE7\",\"\xC7\xE7\"],wendu:[1,2]}";
      return response;
    });
    http_.Handle("/ip2area", standin::HttpServer::Fixed(200, "200\n5bm/5Lic\n"));
  }

  void TearDown() override {
    http_.Stop();
    FakeLinkVelaTest::TearDown();
  }

  Result Update() {
    results_->Clear();
    weather_->RequestWeather("", "");
    EXPECT_TRUE(results_->WaitForAny(std::chrono::seconds(30)));
    std::vector<Result> got = results_->Take();
    return got.empty() ? Result{false, {}} : got[0];
  }

  standin::HttpServer http_;
  zem_test::TempDir dir_;
  WeatherService* weather_ = nullptr;
  std::shared_ptr<zem_test::CallbackRecord<Result>> results_ = std::make_shared<zem_test::CallbackRecord<Result>>();
};

TEST_F(WeatherServiceTest, UpdatesOffTheCoreAndCallsBackOnIt) {
  weather_->SetDataDir(dir_.path());
  std::thread::id core;
  RunOnCore([&] { core = std::this_thread::get_id(); });

  Result result = Update();
  EXPECT_TRUE(result.valid);
  EXPECT_EQ(core, result.thread);
  WeatherData data = weather_->GetWeatherData();
  EXPECT_EQ("\xE5\xB9\xBF\xE4\xB8\x9C", data.zone);
  EXPECT_EQ("\xE6\xB7\xB1\xE5\x9C\xB3", data.name);
  EXPECT_EQ(2, data.wendu[1]);

  std::vector<std::string> uris;
  for (const auto& r : http_.Requests()) uris.push_back(r.uri);
  ASSERT_EQ(3u, uris.size());
  EXPECT_EQ("/ip2area?ip=10.9.8.7&product=vela", uris[1]);
  EXPECT_EQ(uris[2].size() - 6, uris[2].rfind("/12.js"));  // code "1012": /10/12.js
  EXPECT_TRUE(TakeSent().empty());  // nothing goes to the messaging server
}

TEST_F(WeatherServiceTest, RefusesOversizedAnswersAndNeedsAFolder) {
  // Without a folder there is no map to keep, so no code: a failed update.
  EXPECT_FALSE(Update().valid);
  ASSERT_EQ(1u, http_.RequestCount());  // the address look-up only

  weather_->SetDataDir(dir_.path());
  ASSERT_TRUE(Update().valid);
  std::string huge = "w={name:\"x\",tianqi:[\"a\",\"b\"],exturl:\"" + std::string(kWeatherTextMaxBytes, 'u') + "\"}";
  http_.HandlePrefix("/weather/", [huge](const standin::HttpRequest&) {
    standin::HttpResponse response;
    response.body = huge;
    return response;
  });
  EXPECT_FALSE(Update().valid);
  WeatherData data = weather_->GetWeatherData();
  EXPECT_EQ("\xE6\xB7\xB1\xE5\x9C\xB3", data.name);  // the last good weather stays
  EXPECT_TRUE(data.exturl.empty());
}

}  // namespace
