// The weather service against the stand-in's weather hosts, after a real
// login (the IP-to-area look-up takes the address the password check gave).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/util/time.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/weather/weather_service.h"

namespace {

using std::chrono::seconds;

const std::string kBeijing = "\xE5\x8C\x97\xE4\xBA\xAC";
const std::string kHaidian = "\xE6\xB5\xB7\xE6\xB7\x80";
const std::string kGuangdong = "\xE5\xB9\xBF\xE4\xB8\x9C";
const std::string kGuangzhou = "\xE5\xB9\xBF\xE5\xB7\x9E";
const std::string kShenzhen = "\xE6\xB7\xB1\xE5\x9C\xB3";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string Today() {
  qbase::Time::Exploded e{};
  qbase::Time::Now().LocalExplode(&e);
  char text[16];
  std::snprintf(text, sizeof(text), "%04d%02d%02d", e.year, e.month, e.day_of_month);
  return text;
}

class WeatherStandinTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    StandinCoreTest::SetUp();
    ASSERT_TRUE(LogIn());
    weather_ = GetService<WeatherService>();
    ASSERT_NE(weather_, nullptr);
    WeatherSettings settings;
    settings.static_host = "127.0.0.1:" + std::to_string(server_.lbs_port(0));
    settings.ip_area_host = settings.static_host;
    weather_->SetSettings(settings);
    dir_ = dir_root_.path() + "/weather";
    weather_->SetDataDir(dir_);
    weather_->SetWeatherCallback(ParamCallback<WeatherCallbackParam>(
        [record = results_](const WeatherCallbackParam& p) { record->Add(p.valid_); }));
  }

  // Runs one update through the worker; the callback's flag.
  bool Update(const std::string& zone = "", const std::string& city = "") {
    results_->Clear();
    server_.lbs(0).ClearRequests();
    weather_->RequestWeather(zone, city);
    EXPECT_TRUE(results_->WaitForAny(std::chrono::seconds(30)));
    std::vector<bool> got = results_->Take();
    return !got.empty() && got[0];
  }

  std::vector<std::string> Paths() {
    std::vector<std::string> paths;
    for (const auto& r : server_.lbs(0).Requests()) paths.push_back(r.uri);
    return paths;
  }

  zem_test::TempDir dir_root_;
  std::string dir_;
  WeatherService* weather_ = nullptr;
  std::shared_ptr<zem_test::CallbackRecord<bool>> results_ = std::make_shared<zem_test::CallbackRecord<bool>>();
};

TEST_F(WeatherStandinTest, FindsTheCityAndKeepsTheWeather) {
  ASSERT_TRUE(Update());
  const std::string day = Today();
  EXPECT_EQ((std::vector<std::string>{"/weather/" + day + "/citymap.js", "/ip2area?ip=127.0.0.1&product=vela",
                                      "/weather/" + day + "/10/10/10/20/0.js"}),
            Paths());
  WeatherData data = weather_->GetWeatherData();
  EXPECT_TRUE(data.valid);
  EXPECT_EQ(kBeijing, data.zone);
  EXPECT_EQ(kHaidian, data.name);  // Chinese text intact through GB18030
  EXPECT_EQ("\xE5\xA4\x9A\xE4\xBA\x91", data.tianqi[0]);
  EXPECT_EQ("\xE6\x99\xB4", data.tianqi[1]);
  EXPECT_EQ(30, data.wendu[0]);
  EXPECT_EQ(21, data.wendu[1]);
  EXPECT_EQ(28, data.wendum[0]);
  EXPECT_EQ(20, data.wendum[1]);

  // The three files, in a private folder; the map kept as it came (GB18030).
  struct stat st;
  ASSERT_EQ(0, stat(dir_.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  const std::string map = ReadAll(dir_ + "/citymap.xml");
  EXPECT_EQ('{', map[0]);
  EXPECT_NE(map.find("\xB1\xB1\xBE\xA9"), std::string::npos);  // 北京 in GB18030
  const long long tag = std::stoll(ReadAll(dir_ + "/citymap_timetag"));
  EXPECT_LE(qbase::Time::Now().ToInternalValue() - tag, 60LL * 1000000);
  EXPECT_NE(ReadAll(dir_ + "/weather_data").find("\"name\" : \"" + kHaidian + "\""), std::string::npos);

  std::vector<std::string> zones, cities;
  weather_->GetZoneNames(&zones);
  EXPECT_EQ((std::vector<std::string>{kBeijing, kGuangdong}), zones);
  weather_->GetCityNames(kGuangdong, &cities);
  EXPECT_EQ((std::vector<std::string>{kGuangzhou, kShenzhen}), cities);

  // A day-old map is not fetched again; a given zone and city need no
  // address look-up.
  ASSERT_TRUE(Update(kGuangdong, kShenzhen));
  EXPECT_EQ((std::vector<std::string>{"/weather/" + day + "/10/12/80/60/1.js"}), Paths());
  EXPECT_EQ(kShenzhen, weather_->GetWeatherData().name);

  // A two-line address answer gives the zone only: its first city's code.
  server_.weather().SetArea("127.0.0.1", kGuangdong, "");
  ASSERT_TRUE(Update());
  EXPECT_EQ(kGuangzhou, weather_->GetWeatherData().name);

  // The saved weather is there at once for the next run.
  auto* fresh = new WeatherService();
  fresh->SetDataDir(dir_);
  WeatherData loaded = fresh->GetWeatherData();
  EXPECT_TRUE(loaded.valid);
  EXPECT_EQ(kGuangzhou, loaded.name);
  EXPECT_EQ(33, loaded.wendu[0]);
  fresh->Release();
}

// Every failure keeps the last weather (marked not fresh), leaves the files
// as they were and still calls the callback.
TEST_F(WeatherStandinTest, FailuresKeepThePreviousWeather) {
  ASSERT_TRUE(Update());
  const std::string saved = ReadAll(dir_ + "/weather_data");
  using E = standin::WeatherEndpoint;
  using M = standin::WeatherControl;
  struct Case {
    const char* name;
    standin::WeatherControl control;
  } cases[] = {
      {"address look-up 404", {E::kIpArea, M::kNotFound}},
      {"address look-up unreadable", {E::kIpArea, M::kBadText}},
      {"weather 404", {E::kWeather, M::kNotFound}},
      {"weather text unreadable", {E::kWeather, M::kBadText}},
      {"weather too late", {E::kWeather, M::kDelay, std::chrono::milliseconds(4000)}},
  };
  WeatherSettings settings = weather_->GetSettings();
  settings.timeout_microseconds = 1000000;
  weather_->SetSettings(settings);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.weather().ClearControls();
    server_.weather().AddControl(c.control);
    EXPECT_FALSE(Update());
    WeatherData data = weather_->GetWeatherData();
    EXPECT_FALSE(data.valid);
    EXPECT_EQ(kHaidian, data.name);
    EXPECT_EQ(30, data.wendu[0]);
    EXPECT_EQ(saved, ReadAll(dir_ + "/weather_data"));
  }
  server_.weather().ClearControls();
  EXPECT_TRUE(Update());
}

// The map is fetched again once a day old, and the held map follows it; a
// refused download keeps the old files.
TEST_F(WeatherStandinTest, CityMapRefresh) {
  // No map and the host down: no code, no files.
  server_.weather().AddControl({standin::WeatherEndpoint::kCityMap, standin::WeatherControl::kNotFound});
  EXPECT_FALSE(Update());
  const std::string day = Today();
  EXPECT_EQ((std::vector<std::string>{"/weather/" + day + "/citymap.js", "/ip2area?ip=127.0.0.1&product=vela"}),
            Paths());
  struct stat st;
  EXPECT_NE(0, stat((dir_ + "/citymap.xml").c_str(), &st));
  server_.weather().ClearControls();

  ASSERT_TRUE(Update());
  const std::string old_map = ReadAll(dir_ + "/citymap.xml");
  const std::string day_old =
      std::to_string(qbase::Time::Now().ToInternalValue() - kCityMapMaxAgeMicroseconds - 1000000);
  std::ofstream(dir_ + "/citymap_timetag", std::ios::trunc) << day_old;

  // A page without the map: the stale files stay and are still used.
  server_.weather().AddControl({standin::WeatherEndpoint::kCityMap, standin::WeatherControl::kBadText});
  EXPECT_TRUE(Update());
  EXPECT_EQ(old_map, ReadAll(dir_ + "/citymap.xml"));
  EXPECT_EQ(day_old, ReadAll(dir_ + "/citymap_timetag"));
  server_.weather().ClearControls();

  // A new city on the host: the next download brings it into the held map.
  const std::string kZhuhai = "\xE7\x8F\xA0\xE6\xB5\xB7";
  server_.weather().AddCity(kGuangdong, kZhuhai, "101280701");
  ASSERT_TRUE(Update());
  EXPECT_NE(old_map, ReadAll(dir_ + "/citymap.xml"));
  std::vector<std::string> cities;
  weather_->GetCityNames(kGuangdong, &cities);
  EXPECT_EQ((std::vector<std::string>{kGuangzhou, kShenzhen, kZhuhai}), cities);
}

}  // namespace
