#include "tools/standin/weather_handler.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

// Bodies as served, against bytes written out from the GB18030 tables
// (北京 B1B1 BEA9, 海淀 BAA3 B5ED, 晴 C7E7, 多云 B6E0 D4C6).
TEST(WeatherHandlerTest, Bodies) {
  WeatherBook book;
  EXPECT_EQ(0u, book.CityMapBody().find("var citymap={\"\xB1\xB1\xBE\xA9\":{\"\xB1\xB1\xBE\xA9\":\"101010100\","
                                        "\"\xBA\xA3\xB5\xED\":\"101010200\"},"));
  book.AddCity("x", "y", "1");
  EXPECT_NE(std::string::npos, book.CityMapBody().find("\"x\":{\"y\":\"1\"}"));
  EXPECT_EQ(
      "var weather_101010200={name:\"\xBA\xA3\xB5\xED\",tianqi:[\"\xB6\xE0\xD4\xC6\",\"\xC7\xE7\"],"
      "tianqim:[\"\xC7\xE7\",\"\xB6\xE0\xD4\xC6\"],wendu:[30,21],wendum:[28,20],"
      "exturl:\"http://weather.zem.example.net/detail/\xBA\xA3\xB5\xED\"};",
      book.WeatherBody("101010200"));
  EXPECT_EQ("", book.WeatherBody("999"));

  EXPECT_EQ("200\r\n5YyX5Lqs\r\n5rW35reA\r\n", book.IpAreaBody("10.0.0.1"));
  book.SetArea("10.0.0.2", "\xE5\x8C\x97\xE4\xBA\xAC", "");
  EXPECT_EQ("200\r\n5YyX5Lqs\r\n", book.IpAreaBody("10.0.0.2"));
  book.SetArea("10.0.0.3", "", "");
  EXPECT_EQ("200\r\n", book.IpAreaBody("10.0.0.3"));
}

}  // namespace
}  // namespace standin
