// What the weather service reads and writes, kept apart from its I/O so each
// format can be checked on its own:
//
//   city map      GET /weather/YYYYMMDD/citymap.js on the static-content
//                 host; GB18030 text "...citymap=" followed by JSON
//                 {zone: {city: code, ...}, ...}; the JSON part is kept in
//                 "citymap.xml" (despite the name), the download time in
//                 "citymap_timetag" ("%lld" microseconds since 1601).
//   IP-to-area    GET /ip2area?ip=ADDRESS&product=vela on the IP-to-area
//                 host; lines "200", Base64(zone UTF-8) [, Base64(city)].
//   weather text  GET /weather/YYYYMMDD/c1/c2/.../cN.js (the code cut into
//                 two-character pieces); GB18030 text holding one object
//                 with bare keys, e.g.
//                 var w={name:"X",tianqi:["a","b"],tianqim:["c","d"],
//                        wendu:[30,20],wendum:[28,18],exturl:"http://..."};
//                 turned into JSON and kept in "weather_data".
//
// Threads: pure functions, any thread.
#ifndef BIZ_SERVICE_WEATHER_WEATHER_RECORDS_H_
#define BIZ_SERVICE_WEATHER_WEATHER_RECORDS_H_

#include <cstdint>
#include <string>

#include "base/util/time.h"

namespace Json {
class Value;
}

// Files in the weather folder.
inline constexpr char kWeatherDataFile[] = "weather_data";
inline constexpr char kCityMapFile[] = "citymap.xml";
inline constexpr char kCityMapTimeTagFile[] = "citymap_timetag";

// A city map older than this (one day less one microsecond) is fetched again.
constexpr int64_t kCityMapMaxAgeMicroseconds = 86399999999LL;

// The weather of one city as the host gives it: tianqi and tianqim are the
// two pairs of weather texts, wendu and wendum the two pairs of temperatures
// (degrees Celsius).
struct WeatherData {
  std::string zone;
  std::string name;
  std::string tianqi[2];
  std::string tianqim[2];
  int32_t wendu[2] = {0, 0};
  int32_t wendum[2] = {0, 0};
  std::string exturl;
  bool valid = false;
};

// "/weather/YYYYMMDD/citymap.js" for the local date |day|.
std::string CityMapPath(const qbase::Time::Exploded& day);

// "/weather/YYYYMMDD" then "/" and each two-character piece of |code| (the
// last piece may be one character), then ".js". "" when |code| is empty or
// holds anything but ASCII letters and digits (nothing else may reach a URL).
std::string WeatherPath(const qbase::Time::Exploded& day, const std::string& code);

// "/ip2area?ip=ADDRESS&product=vela" with |ip| percent-escaped (all but
// ASCII letters, digits and "-._~").
std::string IpAreaPath(const std::string& ip);

// The text after the first "citymap=" of |body|; false when there is none.
bool ExtractCityMap(const std::string& body, std::string* map_text);

// True when either city-map file is missing (|have_files| false), the time
// tag does not read as a number, or |now| is more than a day past it.
bool IsCityMapStale(bool have_files, const std::string& time_tag_text, int64_t now);

// Reads an IP-to-area answer: lines split at CR and LF, empty ones dropped;
// the first must be "200"; two lines give the zone, three or more the zone
// and the city, each Base64 of UTF-8 text. Anything else (or a piece that is
// not Base64) gives empty names. Both outputs are always replaced.
void ParseIpAreaAnswer(const std::string& body, std::string* zone, std::string* city);

// The code for |zone| and |city| (both GB18030, as the map's names are) in
// the parsed city map: [zone][city]; without a city the zone's first entry
// (its first member in key order). "" when missing or not a string.
std::string LookUpCityCode(const Json::Value& map, const std::string& zone, const std::string& city);

// Turns the weather text (UTF-8) into JSON: the part from the first "{" to
// the first "}", its bare keys quoted, parsed, with "zone" set to |zone|.
// False when the braces are missing or out of order or the text does not
// parse as a JSON object.
bool WeatherTextToJson(const std::string& zone, const std::string& text, Json::Value* json);

// Fills |data| from the JSON that WeatherTextToJson made (or "weather_data"
// holds). Members of the wrong type read as "" or 0; valid is set when
// tianqi[1] is not empty.
void FillWeatherData(const Json::Value& json, WeatherData* data);

// The JSON as written to "weather_data" (indented, one member a line).
std::string WriteWeatherJson(const Json::Value& json);

#endif  // BIZ_SERVICE_WEATHER_WEATHER_RECORDS_H_
