#include "base/util/gb18030.h"

#include <gtest/gtest.h>

namespace {

// Bytes from the GB18030 tables: 北京 is B1 B1 BE A9 (two-byte area), the
// euro sign is A2 E3, the copyright sign is the four-byte 81 30 84 38 and
// U+1F600 (outside the BMP) 94 39 FC 36.
TEST(Gb18030Test, ConvertsBothWays) {
  struct Case {
    const char* utf8;
    std::string gb;
  } cases[] = {
      {"", ""},
      {"abc 123", "abc 123"},
      {"\xE5\x8C\x97\xE4\xBA\xAC", "\xB1\xB1\xBE\xA9"},
      {"\xE2\x82\xAC", "\xA2\xE3"},
      {"\xC2\xA9", std::string("\x81\x30\x84\x38", 4)},
      {"\xF0\x9F\x98\x80", std::string("\x94\x39\xFC\x36", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    ASSERT_TRUE(qbase::UTF8ToGB18030(c.utf8, &out));
    EXPECT_EQ(c.gb, out);
    ASSERT_TRUE(qbase::GB18030ToUTF8(c.gb, &out));
    EXPECT_EQ(c.utf8, out);
  }
  // Longer than one conversion buffer.
  std::string big_utf8, big_gb;
  for (int i = 0; i < 3000; ++i) {
    big_utf8 += "\xE5\x8C\x97";
    big_gb += "\xB1\xB1";
  }
  std::string out;
  ASSERT_TRUE(qbase::UTF8ToGB18030(big_utf8, &out));
  EXPECT_EQ(big_gb, out);
}

TEST(Gb18030Test, RefusesBadText) {
  std::string out = "old";
  EXPECT_FALSE(qbase::GB18030ToUTF8("\xB1", &out));  // first byte of a pair only
  EXPECT_EQ("", out);
  EXPECT_FALSE(qbase::GB18030ToUTF8("\xFF\xFF", &out));
  EXPECT_FALSE(qbase::UTF8ToGB18030("\xC3", &out));  // cut-off UTF-8
  EXPECT_FALSE(qbase::UTF8ToGB18030("\xFF", &out));
}

}  // namespace
