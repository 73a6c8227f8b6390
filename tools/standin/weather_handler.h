// The weather hosts of the stand-in: the static-content host's city map and
// weather texts, and the IP-to-area look-up. Served on the location ports:
//
//   GET /weather/YYYYMMDD/citymap.js     "var citymap=" + JSON
//                                        {zone: {city: code}} (GB18030)
//   GET /weather/YYYYMMDD/c1/.../cN.js   the weather of the code the pieces
//                                        spell: "var weather={name:"..",
//                                        tianqi:[..],tianqim:[..],wendu:[..],
//                                        wendum:[..],exturl:".."};" (GB18030)
//   GET /ip2area?ip=A&product=vela       "200\r\n" Base64(zone) "\r\n"
//                                        Base64(city) "\r\n" (UTF-8 names)
//
// Unknown codes and paths get 404. Controls make an endpoint answer 404,
// answer text the client cannot read, or answer late.
//
//   standin::WeatherBook& w = server.weather();
//   w.SetArea("127.0.0.1", "北京", "");      // a two-line answer
//   w.AddControl({standin::WeatherEndpoint::kWeather, standin::WeatherControl::kNotFound});
//
// Threads: every method from any thread (one mutex); the handlers run on
// the HTTP server's thread.
#ifndef TOOLS_STANDIN_WEATHER_HANDLER_H_
#define TOOLS_STANDIN_WEATHER_HANDLER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/http_server.h"

namespace standin {

// One city's weather (UTF-8).
struct WeatherReport {
  std::string name;
  std::string tianqi[2];
  std::string tianqim[2];
  int wendu[2] = {0, 0};
  int wendum[2] = {0, 0};
  std::string exturl;
};

enum class WeatherEndpoint { kCityMap, kWeather, kIpArea };

struct WeatherControl {
  enum Mode {
    kNotFound,  // 404
    kBadText,   // 200 with text that is not what the client expects
    kDelay,     // the normal answer, |delay| late
  };
  WeatherEndpoint endpoint = WeatherEndpoint::kWeather;
  Mode mode = kNotFound;
  std::chrono::milliseconds delay{0};
  int times = -1;  // how many requests it applies to; -1: all
};

class WeatherBook {
 public:
  // Starts with a small map (two zones, four cities), a report for each
  // city and every address placed in 北京 / 海淀.
  WeatherBook();

  void AddCity(const std::string& zone, const std::string& city, const std::string& code);
  void SetReport(const std::string& code, const WeatherReport& report);
  // The answer for |ip| ("" city: a two-line answer; "" zone: the answer
  // "200" alone). SetDefaultArea: for every other address.
  void SetArea(const std::string& ip, const std::string& zone, const std::string& city);
  void SetDefaultArea(const std::string& zone, const std::string& city);
  void AddControl(const WeatherControl& control);
  void ClearControls();

  // The bodies as served.
  std::string CityMapBody() const;
  std::string WeatherBody(const std::string& code) const;  // "" when unknown
  std::string IpAreaBody(const std::string& ip) const;

  // Installs the handlers on |server| (several servers may share the book).
  void Install(HttpServer* server);

 private:
  HttpResponse Answer(WeatherEndpoint endpoint, const HttpRequest& request);
  // The control for |endpoint|, counted; false when none applies.
  bool TakeControl(WeatherEndpoint endpoint, WeatherControl* control);

  mutable std::mutex mutex_;
  std::map<std::string, std::map<std::string, std::string>> cities_;  // zone -> city -> code
  std::map<std::string, WeatherReport> reports_;
  std::map<std::string, std::pair<std::string, std::string>> areas_;
  std::pair<std::string, std::string> default_area_;
  std::vector<WeatherControl> controls_;
};

// UTF-8 to GB18030 (iconv); "" when |utf8| is not UTF-8.
std::string ToGB18030(const std::string& utf8);

}  // namespace standin

#endif  // TOOLS_STANDIN_WEATHER_HANDLER_H_
