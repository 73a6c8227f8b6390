/*
 * Checks the record functions one format at a time, mostly with tables of cases run under
 * SCOPED_TRACE so a failing row names itself. The cases sit on boundaries: the exact age limit of
 * the city map, codes of odd length, answers split by CRLF or LF, and weather texts whose members
 * have the wrong type.
 */
#include "biz/service/weather/weather_records.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace {

qbase::Time::Exploded Day(int year, int month, int day) {
  // Value-initialised so every field not set below is zero.
  qbase::Time::Exploded e{};
  e.year = year;
  e.month = month;
  e.day_of_month = day;
  return e;
}

Json::Value ParseJson(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value v;
  std::string errors;
  // EXPECT rather than ASSERT so the helper can still return; a fixture that does not parse fails
  // the test and yields a null Value.
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &v, &errors)) << errors;
  return v;
}

TEST(WeatherRecordsTest, Paths) {
  EXPECT_EQ("/weather/20260307/citymap.js", CityMapPath(Day(2026, 3, 7)));
  struct Case {
    std::string code;
    std::string path;
  } cases[] = {
      // A nine-character code: four pairs and a last single character.
      {"101010100", "/weather/20261213/10/10/10/10/0.js"},
      {"1280", "/weather/20261213/12/80.js"},
      {"7", "/weather/20261213/7.js"},
      {"aB3", "/weather/20261213/aB/3.js"},
      // Nothing but letters and digits reaches the URL.
      {"", ""},
      {"10/../x", ""},
      {"1010%2F", ""},
      {"10 10", ""},
      {"\xE5\x8C\x97", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.path, WeatherPath(Day(2026, 12, 13), c.code));
  }
  EXPECT_EQ("/ip2area?ip=10.1.2.3&product=vela", IpAreaPath("10.1.2.3"));
  EXPECT_EQ("/ip2area?ip=fe80%3A%3A1&product=vela", IpAreaPath("fe80::1"));
  // Characters that would end the ip parameter or the query ("&", "=", space, newline) are all
  // escaped, so the address cannot add a product parameter of its own.
  EXPECT_EQ("/ip2area?ip=1%26product%3Dx%20y%0A&product=vela", IpAreaPath("1&product=x y\n"));
}

TEST(WeatherRecordsTest, CityMapTextAndStaleness) {
  std::string map;
  EXPECT_TRUE(ExtractCityMap("var citymap={\"a\":{}};", &map));
  EXPECT_EQ("{\"a\":{}};", map);
  EXPECT_FALSE(ExtractCityMap("<html>404</html>", &map));

  // Only differences from now matter to IsCityMapStale; two rows sit one microsecond on each side
  // of kCityMapMaxAgeMicroseconds.
  const int64_t now = 13400000000000000LL;
  struct Case {
    const char* name;
    bool have_files;
    std::string tag;
    bool stale;
  } cases[] = {
      {"fresh", true, std::to_string(now - 1000), false},
      {"one day less one microsecond", true, std::to_string(now - kCityMapMaxAgeMicroseconds), false},
      {"a day old", true, std::to_string(now - kCityMapMaxAgeMicroseconds - 1), true},
      {"files missing", false, std::to_string(now), true},
      {"tag with a line end", true, std::to_string(now) + "\n", false},
      {"tag not a number", true, "yesterday", true},
      {"empty tag", true, "", true},
      {"tag in the future", true, std::to_string(now + 5000000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.stale, IsCityMapStale(c.have_files, c.tag, now));
  }
}

TEST(WeatherRecordsTest, IpAreaAnswers) {
  // "5YyX5Lqs" is Base64 of 北京 in UTF-8, "5rW35reA" of 海淀.
  struct Case {
    const char* name;
    std::string body;
    std::string zone;
    std::string city;
  } cases[] = {
      {"zone and city", "200\r\n5YyX5Lqs\r\n5rW35reA\r\n", "\xE5\x8C\x97\xE4\xBA\xAC", "\xE6\xB5\xB7\xE6\xB7\x80"},
      {"zone only", "200\n5YyX5Lqs\n", "\xE5\x8C\x97\xE4\xBA\xAC", ""},
      {"empty lines dropped", "\r\n200\r\n\r\n5YyX5Lqs\r\n\r\n5rW35reA", "\xE5\x8C\x97\xE4\xBA\xAC",
       "\xE6\xB5\xB7\xE6\xB7\x80"},
      {"more lines", "200\n5YyX5Lqs\n5rW35reA\nextra\n", "\xE5\x8C\x97\xE4\xBA\xAC", "\xE6\xB5\xB7\xE6\xB7\x80"},
      {"not 200", "500\n5YyX5Lqs\n5rW35reA\n", "", ""},
      {"status alone", "200\r\n", "", ""},
      {"empty", "", "", ""},
      {"not Base64", "200\n***\n5rW35reA\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded with "old" so each row also shows that both outputs are replaced, failures included.
    std::string zone = "old", city = "old";
    ParseIpAreaAnswer(c.body, &zone, &city);
    EXPECT_EQ(c.zone, zone);
    EXPECT_EQ(c.city, city);
  }
}

TEST(WeatherRecordsTest, CityCodes) {
  // GB18030: 北京 B1B1 BEA9, 海淀 BAA3 B5ED, 广东 B9E3 B6AB, 深圳 C9EE DBDA.
  const std::string beijing = "\xB1\xB1\xBE\xA9", haidian = "\xBA\xA3\xB5\xED";
  const std::string guangdong = "\xB9\xE3\xB6\xAB", shenzhen = "\xC9\xEE\xDB\xDA";
  // "bad" holds a number where a code should be, and "list" is an array, to reach the other
  // branches of LookUpCityCode.
  Json::Value map = ParseJson("{\"" + beijing + "\":{\"" + beijing + "\":\"101010100\",\"" + haidian +
                              "\":\"101010200\"},\"" + guangdong + "\":{\"" + shenzhen +
                              "\":\"101280601\"},\"bad\":{\"x\":7},\"list\":[\"55\"]}");
  struct Case {
    const char* name;
    std::string zone, city, code;
  } cases[] = {
      {"zone and city", beijing, haidian, "101010200"},
      {"zone only: its first entry", beijing, "", "101010100"},
      {"other zone", guangdong, shenzhen, "101280601"},
      {"unknown city", guangdong, beijing, ""},
      {"unknown zone", "nowhere", "", ""},
      {"no zone", "", haidian, ""},
      {"code not a string", "bad", "x", ""},
      {"zone entry a list", "list", "", "55"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.code, LookUpCityCode(map, c.zone, c.city));
  }
  // A map that is not an object gives "" without being searched.
  EXPECT_EQ("", LookUpCityCode(Json::Value("text"), beijing, ""));
}

TEST(WeatherRecordsTest, WeatherText) {
  // The text ends in a second object that the first "}" cuts off, and it sends one temperature as
  // the string "29".
  const std::string text =
      "var weather_101010100={name:\"\xE5\x8C\x97\xE4\xBA\xAC\",tianqi:[\"\xE6\x99\xB4\",\"\xE5\xA4\x9A\xE4\xBA\x91\"],"
      "tianqim:[\"a\",\"b\"],wendu:[31,22],wendum:[\"29\",21],exturl:\"http://w.example/d\"};var x={};";
  Json::Value json;
  ASSERT_TRUE(WeatherTextToJson("\xE5\x8C\x97\xE4\xBA\xAC", text, &json));
  WeatherData data;
  FillWeatherData(json, &data);
  EXPECT_EQ("\xE5\x8C\x97\xE4\xBA\xAC", data.zone);
  EXPECT_EQ("\xE5\x8C\x97\xE4\xBA\xAC", data.name);
  EXPECT_EQ("\xE6\x99\xB4", data.tianqi[0]);
  EXPECT_EQ("\xE5\xA4\x9A\xE4\xBA\x91", data.tianqi[1]);
  EXPECT_EQ("a", data.tianqim[0]);
  EXPECT_EQ("b", data.tianqim[1]);
  EXPECT_EQ(31, data.wendu[0]);
  EXPECT_EQ(22, data.wendu[1]);
  EXPECT_EQ(29, data.wendum[0]);  // a number sent as text
  EXPECT_EQ(21, data.wendum[1]);
  EXPECT_EQ("http://w.example/d", data.exturl);
  EXPECT_TRUE(data.valid);

  // The saved file, byte for byte, reads back to the same data.
  Json::Value small = ParseJson("{\"name\":\"n\",\"wendu\":[1,2]}");
  // Pins the exact file layout: three-space indentation, arrays opened on their own line, and a
  // final newline.
  EXPECT_EQ("{\n   \"name\" : \"n\",\n   \"wendu\" : \n   [\n      1,\n      2\n   ]\n}\n", WriteWeatherJson(small));
  WeatherData again;
  // Round trip: wendum[0], still the string "29" in the JSON, is written and read back as 29.
  FillWeatherData(ParseJson(WriteWeatherJson(json)), &again);
  EXPECT_EQ(data.name, again.name);
  EXPECT_EQ(data.wendum[0], again.wendum[0]);
  EXPECT_TRUE(again.valid);

  // Unreadable texts change nothing.
  for (const char* bad : {"no braces at all", "} before {", "{name:", "{name:\"x\",tianqi:[\"a\",}",
                          "{1,2}"}) {
    SCOPED_TRACE(bad);
    Json::Value out("unchanged");
    // Each text fails at a different step: no braces, braces out of order, no closing brace, a
    // parse error inside an array, and an object without keys.
    EXPECT_FALSE(WeatherTextToJson("z", bad, &out));
    EXPECT_EQ(Json::Value("unchanged"), out);
  }

  // Wrong member types read as empty and zero; no tianqi[1] means not valid.
  WeatherData odd;
  // "hot" is not a number, 1e12 lies beyond int32 and "wendum" is not an array, so all three read
  // as 0; the one-element tianqi leaves tianqi[1] empty.
  FillWeatherData(ParseJson("{\"name\":5,\"tianqi\":[\"a\"],\"wendu\":[\"hot\",1e12],\"wendum\":7}"), &odd);
  EXPECT_EQ("", odd.name);
  EXPECT_EQ("a", odd.tianqi[0]);
  EXPECT_EQ(0, odd.wendu[0]);
  EXPECT_EQ(0, odd.wendu[1]);
  EXPECT_EQ(0, odd.wendum[0]);
  EXPECT_FALSE(odd.valid);
}

}  // namespace
