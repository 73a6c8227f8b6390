#include "tools/standin/weather_handler.h"

#include <iconv.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <cerrno>

#include "tools/standin/log.h"

namespace standin {

namespace {

std::string Base64(const std::string& bytes) {
  // EVP_EncodeBlock writes 4 characters per started 3-byte group plus a NUL, hence the extra byte;
  // the resize drops the NUL. A 6-byte name takes a 9-byte buffer and returns 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A JSON string literal of |text| (UTF-8 kept as it is).
std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

// Every weather answer, the 404 and 400 texts included, gets this content type; the body bytes are
// used as given.
HttpResponse Gb(int status, const std::string& body) {
  HttpResponse r;
  r.status = status;
  r.body = body;
  r.AddHeader("Content-Type", "application/javascript; charset=GB18030");
  return r;
}

// Exactly eight ASCII digits; there is no calendar check.
bool IsDate(const std::string& s) {
  if (s.size() != 8) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Converts in 4 KiB chunks. E2BIG only means the buffer filled, so its bytes are kept and the loop
// continues. Any other error, such as invalid or truncated UTF-8, discards everything and returns
// "". A failed iconv_open also returns "".
std::string ToGB18030(const std::string& utf8) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char* src = const_cast<char*>(utf8.data());
  size_t left = utf8.size();
  char buffer[4096];
  bool ok = true;
  while (left > 0) {
    char* dst = buffer;
    size_t room = sizeof(buffer);
    size_t rc = iconv(cd, &src, &left, &dst, &room);
    out.append(buffer, sizeof(buffer) - room);
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  iconv_close(cd);
  return ok ? out : std::string();
}

WeatherBook::WeatherBook() {
  AddCity("北京", "北京", "101010100");
  AddCity("北京", "海淀", "101010200");
  AddCity("广东", "广州", "101280101");
  AddCity("广东", "深圳", "101280601");
  // tianqim holds the two tianqi entries swapped, and wendum sits 2 below the high and 1 below the
  // low: 海淀 (30, 21) gets 28, 20.
  auto report = [](const char* name, const char* a, const char* b, int hi, int lo) {
    WeatherReport r;
    r.name = name;
    r.tianqi[0] = a;
    r.tianqi[1] = b;
    r.tianqim[0] = b;
    r.tianqim[1] = a;
    r.wendu[0] = hi;
    r.wendu[1] = lo;
    r.wendum[0] = hi - 2;
    r.wendum[1] = lo - 1;
    r.exturl = "http://weather.zem.example.net/detail/" + std::string(name);
    return r;
  };
  SetReport("101010100", report("北京", "晴", "多云", 31, 22));
  SetReport("101010200", report("海淀", "多云", "晴", 30, 21));
  SetReport("101280101", report("广州", "雷阵雨", "阴", 33, 26));
  SetReport("101280601", report("深圳", "阵雨", "多云", 32, 27));
  SetDefaultArea("北京", "海淀");
}

void WeatherBook::AddCity(const std::string& zone, const std::string& city, const std::string& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  cities_[zone][city] = code;
}

void WeatherBook::SetReport(const std::string& code, const WeatherReport& report) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_[code] = report;
}

void WeatherBook::SetArea(const std::string& ip, const std::string& zone, const std::string& city) {
  std::lock_guard<std::mutex> lock(mutex_);
  areas_[ip] = {zone, city};
}

void WeatherBook::SetDefaultArea(const std::string& zone, const std::string& city) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_area_ = {zone, city};
}

void WeatherBook::AddControl(const WeatherControl& control) {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.push_back(control);
}

void WeatherBook::ClearControls() {
  std::lock_guard<std::mutex> lock(mutex_);
  controls_.clear();
}

// Copies under the lock and serializes outside it. Keys come out in byte order, and the empty
// indentation keeps the text on one line.
std::string WeatherBook::CityMapBody() const {
  Json::Value map(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [zone, cities] : cities_)
      for (const auto& [city, code] : cities) map[zone][city] = code;
  }
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "";
  return ToGB18030("var citymap=" + Json::writeString(builder, map));
}

// Copies the report under the lock and formats outside it. The result is "" for an unknown code,
// and also when the conversion fails; Answer turns either case into a 404.
std::string WeatherBook::WeatherBody(const std::string& code) const {
  WeatherReport r;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = reports_.find(code);
    if (it == reports_.end()) return std::string();
    r = it->second;
  }
  std::string text = "var weather_" + code + "={name:" + Quoted(r.name) + ",tianqi:[" + Quoted(r.tianqi[0]) +
                     "," + Quoted(r.tianqi[1]) + "],tianqim:[" + Quoted(r.tianqim[0]) + "," +
                     Quoted(r.tianqim[1]) + "],wendu:[" + std::to_string(r.wendu[0]) + "," +
                     std::to_string(r.wendu[1]) + "],wendum:[" + std::to_string(r.wendum[0]) + "," +
                     std::to_string(r.wendum[1]) + "],exturl:" + Quoted(r.exturl) + "};";
  return ToGB18030(text);
}

// A SetArea entry wins over default_area_. An empty zone yields "200\r\n" alone, even when a city
// is set.
std::string WeatherBook::IpAreaBody(const std::string& ip) const {
  std::pair<std::string, std::string> area;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = areas_.find(ip);
    area = it != areas_.end() ? it->second : default_area_;
  }
  std::string body = "200\r\n";
  if (area.first.empty()) return body;
  body += Base64(area.first) + "\r\n";
  if (!area.second.empty()) body += Base64(area.second) + "\r\n";
  return body;
}

// The first control for |endpoint|, in insertion order, wins. A positive times counts down and is
// erased at zero; zero or negative never runs out. The copy is made before the countdown.
bool WeatherBook::TakeControl(WeatherEndpoint endpoint, WeatherControl* control) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = controls_.begin(); it != controls_.end(); ++it) {
    if (it->endpoint != endpoint) continue;
    *control = *it;
    if (it->times > 0 && --it->times == 0) controls_.erase(it);
    return true;
  }
  return false;
}

// kNotFound returns before the path is read. kBadText keeps status 200 but swaps the body. Delay
// is applied only after a normal answer; the 404 and 400 returns inside the switch get no delay
// and no log line.
HttpResponse WeatherBook::Answer(WeatherEndpoint endpoint, const HttpRequest& request) {
  WeatherControl control;
  const bool controlled = TakeControl(endpoint, &control);
  if (controlled && control.mode == WeatherControl::kNotFound) return Gb(404, "not found");
  const bool bad = controlled && control.mode == WeatherControl::kBadText;
  HttpResponse response;
  switch (endpoint) {
    case WeatherEndpoint::kCityMap:
      response = Gb(200, bad ? "<html>maintenance</html>" : CityMapBody());
      break;
    case WeatherEndpoint::kWeather: {
      // /weather/YYYYMMDD/p1/p2/.../pN.js: the pieces spell the code.
      std::string rest = request.path.substr(std::string("/weather/").size() + 9);
      std::string code;
      for (char c : rest)
        if (c != '/') code.push_back(c);
      if (code.size() < 3 || code.compare(code.size() - 3, 3, ".js") != 0) return Gb(404, "not found");
      code.resize(code.size() - 3);
      std::string body = WeatherBody(code);
      if (body.empty()) return Gb(404, "not found");
      response = Gb(200, bad ? ToGB18030("var weather_" + code + "=no data;") : body);
      break;
    }
    case WeatherEndpoint::kIpArea: {
      auto params = request.QueryParams();
      if (params["product"] != "vela") return Gb(400, "bad product");
      response = Gb(200, bad ? "500\r\n" : IpAreaBody(params["ip"]));
      break;
    }
  }
  if (controlled && control.mode == WeatherControl::kDelay) response.delay = control.delay;
  SLOG(kStandinDetail, "weather: %s -> %d", request.uri.c_str(), response.status);
  return response;
}

void WeatherBook::Install(HttpServer* server) {
  server->HandlePrefix("/weather/", [this](const HttpRequest& request) {
    // "/weather/" + 8 digits + "/" + the rest.
    const std::string& path = request.path;
    // Needs at least one character after the date's slash. Only exactly "citymap.js" is the map;
    // anything else is read as a weather path.
    if (path.size() < 19 || !IsDate(path.substr(9, 8)) || path[17] != '/') return Gb(404, "not found");
    if (path.substr(18) == "citymap.js") return Answer(WeatherEndpoint::kCityMap, request);
    return Answer(WeatherEndpoint::kWeather, request);
  });
  // Both handlers capture this, so the book must outlive every server it is installed on.
  server->Handle("/ip2area", [this](const HttpRequest& request) { return Answer(WeatherEndpoint::kIpArea, request); });
}

}  // namespace standin
