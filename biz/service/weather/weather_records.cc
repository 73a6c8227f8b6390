/*
 * Builds the request paths for the weather hosts and turns their answers into values. The city-map
 * text is cut out of its download and judged for age, and the IP-to-area answer is split into zone
 * and city. A city code is looked up in the parsed map, and the weather text is made into JSON,
 * read into WeatherData and written back out. Every function works only on its arguments, so they
 * can be called in any order.
 */
#include "biz/service/weather/weather_records.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "base/util/string_util.h"

namespace {

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text->find(from, pos)) != std::string::npos) {
    text->replace(pos, from.size(), to);
    // Moving past the inserted text keeps a replacement that contains |from| from being matched
    // again: "name" becomes "\"name\"", which holds "name" itself, and without this step the loop
    // would never end.
    pos += to.size();
  }
}

std::string StringMember(const Json::Value& json, const char* name) {
  const Json::Value& v = json[name];
  return v.isString() ? v.asString() : std::string();
}

std::string StringAt(const Json::Value& json, const char* name, Json::ArrayIndex index) {
  const Json::Value& list = json[name];
  if (!list.isArray() || index >= list.size() || !list[index].isString()) return std::string();
  return list[index].asString();
}

// Numbers, and numbers sent as text ("25"), within int32; anything else 0.
int32_t IntAt(const Json::Value& json, const char* name, Json::ArrayIndex index) {
  const Json::Value& list = json[name];
  if (!list.isArray() || index >= list.size()) return 0;
  const Json::Value& v = list[index];
  double d = 0;
  if (v.isNumeric()) {
    d = v.asDouble();
  } else if (v.isString()) {
    const std::string text = v.asString();
    char* end = nullptr;
    d = std::strtod(text.c_str(), &end);
    // Rejects the empty text and any trailing characters, so "25" reads as 25 while "25C" or ""
    // read as 0.
    if (text.empty() || *end != '\0') return 0;
  } else {
    return 0;
  }
  // Written as a negated range test so that NaN, which fails every comparison, also gives 0; 1e12
  // lies outside int32 and gives 0 as well.
  if (!(d >= std::numeric_limits<int32_t>::min() && d <= std::numeric_limits<int32_t>::max())) return 0;
  return static_cast<int32_t>(d);
}

}  // namespace

std::string CityMapPath(const qbase::Time::Exploded& day) {
  return qbase::StringPrintf("/weather/%04d%02d%02d/citymap.js", day.year, day.month, day.day_of_month);
}

std::string WeatherPath(const qbase::Time::Exploded& day, const std::string& code) {
  if (code.empty()) return std::string();
  for (char c : code)
    if (!IsAsciiAlnum(c)) return std::string();
  std::string path = qbase::StringPrintf("/weather/%04d%02d%02d", day.year, day.month, day.day_of_month);
  // substr clips the last piece to what is left, so "101010100" gives /10/10/10/10/0.
  for (size_t i = 0; i < code.size(); i += 2) path += "/" + code.substr(i, 2);
  return path + ".js";
}

std::string IpAreaPath(const std::string& ip) {
  std::string escaped;
  // Iterating as unsigned char makes bytes at or above 0x80 print as two hex digits rather than a
  // sign-extended value; ":" becomes "%3A", so "fe80::1" gives "fe80%3A%3A1".
  for (unsigned char c : ip) {
    if (IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~')
      escaped.push_back(static_cast<char>(c));
    else
      escaped += qbase::StringPrintf("%%%02X", c);
  }
  return "/ip2area?ip=" + escaped + "&product=vela";
}

bool ExtractCityMap(const std::string& body, std::string* map_text) {
  static const char kMarker[] = "citymap=";
  size_t at = body.find(kMarker);
  if (at == std::string::npos) return false;
  *map_text = body.substr(at + sizeof(kMarker) - 1);
  return true;
}

bool IsCityMapStale(bool have_files, const std::string& time_tag_text, int64_t now) {
  if (!have_files) return true;
  std::string text = time_tag_text;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  char* end = nullptr;
  // Cleared first so that an ERANGE left by an earlier call is not taken as this parse
  // overflowing.
  errno = 0;
  long long stored = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE) return true;
  // A tag from the future (a clock set back) counts as stale too.
  if (stored > now) return true;
  // A tag exactly kCityMapMaxAgeMicroseconds old is still fresh; one microsecond more makes it
  // stale.
  return now - stored > kCityMapMaxAgeMicroseconds;
}

void ParseIpAreaAnswer(const std::string& body, std::string* zone, std::string* city) {
  zone->clear();
  city->clear();
  std::vector<std::string> lines;
  size_t start = 0;
  // Running to i == size closes the last line even without a line end; a CRLF pair yields an empty
  // piece between CR and LF, which the i > start test drops.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == '\r' || body[i] == '\n') {
      if (i > start) lines.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  if (lines.size() < 2 || lines[0] != "200") return;
  std::string z, c;
  // Decoding into locals means a bad second piece leaves both outputs as the empty strings set
  // above, never the zone alone.
  if (!qbase::Base64Decode(lines[1], &z)) return;
  if (lines.size() >= 3 && !qbase::Base64Decode(lines[2], &c)) return;
  *zone = z;
  *city = c;
}

std::string LookUpCityCode(const Json::Value& map, const std::string& zone, const std::string& city) {
  if (zone.empty() || !map.isObject()) return std::string();
  const Json::Value* entry = map.find(zone.data(), zone.data() + zone.size());
  if (!entry) return std::string();
  const Json::Value* code = nullptr;
  if (!city.empty()) {
    if (entry->isObject()) code = entry->find(city.data(), city.data() + city.size());
  } else if (entry->isObject() && !entry->empty()) {
    // jsoncpp keeps object members sorted by key, so begin() is the member with the smallest key.
    code = &*entry->begin();
  } else if (entry->isArray() && !entry->empty()) {
    code = &(*entry)[0u];
  }
  return code && code->isString() ? code->asString() : std::string();
}

bool WeatherTextToJson(const std::string& zone, const std::string& text, Json::Value* json) {
  size_t open = text.find('{');
  // Only the first "}" is looked for, so anything after it, such as a following "var x={};", is
  // dropped, and a nested object would cut the text short.
  size_t close = text.find('}');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string body = text.substr(open, close - open + 1);
  ReplaceAll(&body, "name", "\"name\"");
  // Each key is matched with its colon so that replacing "tianqi:" leaves "tianqim:" untouched.
  for (const char* key : {"tianqi", "tianqim", "wendu", "wendum"})
    ReplaceAll(&body, std::string(key) + ":", "\"" + std::string(key) + "\":");
  ReplaceAll(&body, "exturl", "\"exturl\"");

  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Parsing into a local keeps |json| unchanged on every failure.
  Json::Value parsed;
  std::string errors;
  if (!reader->parse(body.data(), body.data() + body.size(), &parsed, &errors) || !parsed.isObject())
    return false;
  parsed["zone"] = zone;
  *json = std::move(parsed);
  return true;
}

void FillWeatherData(const Json::Value& json, WeatherData* data) {
  if (!json.isObject()) return;
  data->zone = StringMember(json, "zone");
  data->name = StringMember(json, "name");
  for (Json::ArrayIndex i : {1u, 0u}) data->tianqi[i] = StringAt(json, "tianqi", i);
  for (Json::ArrayIndex i : {1u, 0u}) data->tianqim[i] = StringAt(json, "tianqim", i);
  for (Json::ArrayIndex i : {0u, 1u}) data->wendu[i] = IntAt(json, "wendu", i);
  for (Json::ArrayIndex i : {0u, 1u}) data->wendum[i] = IntAt(json, "wendum", i);
  data->exturl = StringMember(json, "exturl");
  data->valid = !data->tianqi[1].empty();
}

std::string WriteWeatherJson(const Json::Value& json) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, json) + "\n";
}
