/*
 * Tests ValueMap against a fixture that binds one readable and writable variable for each type
 * code. One test takes every numeric code through Get, Set and Get again and checks that the
 * variables themselves changed. Another checks that each refused Set leaves both the text and the
 * variable as they were. The rest cover flags, Add's rejections, name order and a value whose text
 * runs to hundreds of characters.
 */
#include "base/util/value_map.h"

#include <gtest/gtest.h>

#include <string>

namespace qbase {
namespace {

// Initial values show each format at work: 8 under kOctalChar reads "10", and 255 under kHexChar
// reads "ff".
struct Variables {
  char c = 'A';
  float f = 1.5f;
  double d = -0.125;
  std::string s = "hi";
  void* p = reinterpret_cast<void*>(0x1234);
  signed char sc = -5;
  unsigned char uc = 200;
  short sh = -300;
  unsigned short us = 65535;
  int i = -42;
  unsigned int u = 4000000000u;
  long long ll = -9000000000LL;
  // This is 2^64-1, the largest value "%llu" prints.
  unsigned long long ull = 18446744073709551615ULL;
  unsigned char oc = 8;
  unsigned short os = 0777;
  unsigned int oi = 8;
  unsigned long long oll = 64;
  unsigned char xc = 255;
  unsigned short xs = 0xabcd;
  unsigned int xi = 255;
  unsigned long long xll = 0xdeadbeefcafeULL;
};

class ValueMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t rw = ValueMap::kReadable | ValueMap::kWritable;
    ASSERT_TRUE(map_.Add("c", rw, ValueMap::kChar, &v_.c));
    ASSERT_TRUE(map_.Add("f", rw, ValueMap::kFloat, &v_.f));
    ASSERT_TRUE(map_.Add("d", rw, ValueMap::kDouble, &v_.d));
    ASSERT_TRUE(map_.Add("s", rw, ValueMap::kString, &v_.s));
    ASSERT_TRUE(map_.Add("p", rw, ValueMap::kPointer, &v_.p));
    ASSERT_TRUE(map_.Add("sc", rw, ValueMap::kSignedChar, &v_.sc));
    ASSERT_TRUE(map_.Add("uc", rw, ValueMap::kUnsignedChar, &v_.uc));
    ASSERT_TRUE(map_.Add("sh", rw, ValueMap::kShort, &v_.sh));
    ASSERT_TRUE(map_.Add("us", rw, ValueMap::kUnsignedShort, &v_.us));
    ASSERT_TRUE(map_.Add("i", rw, ValueMap::kInt, &v_.i));
    ASSERT_TRUE(map_.Add("u", rw, ValueMap::kUnsignedInt, &v_.u));
    ASSERT_TRUE(map_.Add("ll", rw, ValueMap::kLongLong, &v_.ll));
    ASSERT_TRUE(map_.Add("ull", rw, ValueMap::kUnsignedLongLong, &v_.ull));
    ASSERT_TRUE(map_.Add("oc", rw, ValueMap::kOctalChar, &v_.oc));
    ASSERT_TRUE(map_.Add("os", rw, ValueMap::kOctalShort, &v_.os));
    ASSERT_TRUE(map_.Add("oi", rw, ValueMap::kOctalInt, &v_.oi));
    ASSERT_TRUE(map_.Add("oll", rw, ValueMap::kOctalLongLong, &v_.oll));
    ASSERT_TRUE(map_.Add("xc", rw, ValueMap::kHexChar, &v_.xc));
    ASSERT_TRUE(map_.Add("xs", rw, ValueMap::kHexShort, &v_.xs));
    ASSERT_TRUE(map_.Add("xi", rw, ValueMap::kHexInt, &v_.xi));
    ASSERT_TRUE(map_.Add("xll", rw, ValueMap::kHexLongLong, &v_.xll));
  }

  // v_ is declared before map_, so map_ is destroyed first and its entries never outlive the
  // variables they point at.
  Variables v_;
  ValueMap map_;
};

TEST_F(ValueMapTest, EveryTypeCodeBothWays) {
  struct Case {
    const char* name;
    const char* initial;  // Get before Set
    const char* text;     // Set from
    const char* after;    // Get after Set
  } cases[] = {
      {"c", "A", "z", "z"},
      {"f", "1.500000", "2.25", "2.250000"},
      {"d", "-0.125000", "1e3", "1000.000000"},
      {"sc", "-5", "-128", "-128"},
      {"uc", "200", "255", "255"},
      {"sh", "-300", "32767", "32767"},
      {"us", "65535", "7", "7"},
      {"i", "-42", "123", "123"},
      {"u", "4000000000", "1", "1"},
      {"ll", "-9000000000", "9223372036854775807", "9223372036854775807"},
      {"ull", "18446744073709551615", "5", "5"},
      {"oc", "10", "377", "377"},
      {"os", "777", "177777", "177777"},
      {"oi", "10", "17", "17"},
      {"oll", "100", "1777777777777777777777", "1777777777777777777777"},
      {"xc", "ff", "1F", "1f"},
      {"xs", "abcd", "FFFF", "ffff"},
      {"xi", "ff", "1f", "1f"},
      {"xll", "deadbeefcafe", "ffffffffffffffff", "ffffffffffffffff"},
  };
  // Each case's Set result is what its next Get sees: "oc" set from octal "377" holds 255, and
  // "xc" set from "1F" holds 31 and prints lower-case "1f".
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.initial, map_.Get(c.name));
    EXPECT_TRUE(map_.Set(c.name, c.text));
    EXPECT_EQ(c.after, map_.Get(c.name));
  }
  // The variables themselves moved, not a copy.
  EXPECT_EQ('z', v_.c);
  EXPECT_EQ(-128, v_.sc);
  EXPECT_EQ(31u, v_.xi);
  EXPECT_EQ(255, v_.oc);
  // Octal 1777777777777777777777 is 2^64-1, with every bit set.
  EXPECT_EQ(~0ULL, v_.oll);
  // "%lf" accepts exponent notation, so "1e3" stored 1000.0.
  EXPECT_DOUBLE_EQ(1000.0, v_.d);
  // s and p have no case in the loop, so their Get text is still the fixture's initial value.
  EXPECT_EQ("hi", map_.Get("s"));
  EXPECT_EQ("0x1234", map_.Get("p"));
}

TEST_F(ValueMapTest, RefusedSetsLeaveTheVariable) {
  struct Case {
    const char* name;
    const char* text;
    const char* unchanged;
  } cases[] = {
      {"s", "new", "hi"},            // strings are not set by name
      {"p", "0x99", "0x1234"},       // nor pointers
      {"i", "x", "-42"},             // a letter into an int
      {"i", "", "-42"},
      {"c", "", "A"},
      {"d", "abc", "-0.125000"},
      {"oc", "9", "10"},             // not an octal digit
      {"xi", "zz", "ff"},
      {"sc", "128", "-5"},           // beyond the variable's width
      {"sc", "-129", "-5"},
      {"uc", "256", "200"},
      {"sh", "40000", "-300"},
      {"us", "65536", "65535"},
      {"os", "200000", "777"},
      {"xc", "100", "ff"},
      {"missing", "1", ""},
  };
  // Refusals come from three places: Set's check for kString and kPointer, sscanf matching nothing
  // (a letter, empty text, 9 under "%o"), and the range check on widened types (128 for a signed
  // char).
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    EXPECT_FALSE(map_.Set(c.name, c.text));
    EXPECT_EQ(c.unchanged, map_.Get(c.name));
  }
  // The variables are read directly as well as through Get.
  EXPECT_EQ(-5, v_.sc);
  EXPECT_EQ(200, v_.uc);
}

TEST_F(ValueMapTest, FlagsAndRegistration) {
  int read_only = 7, hidden = 8, other = 9;
  short narrow = 1;
  EXPECT_TRUE(map_.Add("ro", ValueMap::kReadable, ValueMap::kInt, &read_only));
  // Flags of 0 hide the entry from Get, and without kWritable Set refuses it too.
  EXPECT_TRUE(map_.Add("hidden", 0, ValueMap::kInt, &hidden));
  EXPECT_EQ("7", map_.Get("ro"));
  EXPECT_FALSE(map_.Set("ro", "1"));
  EXPECT_EQ(7, read_only);
  EXPECT_EQ("", map_.Get("hidden"));
  EXPECT_FALSE(map_.Set("hidden", "1"));

  // A variable whose type does not fit the code, an unknown code, a taken
  // name or no variable are not added.
  EXPECT_FALSE(map_.Add("n", ValueMap::kWritable, ValueMap::kInt, &narrow));
  // kHexInt's converter is for unsigned int, so typeid(int) does not match it.
  EXPECT_FALSE(map_.Add("n", ValueMap::kWritable, ValueMap::kHexInt, &other));  // int, not unsigned
  EXPECT_FALSE(map_.Add("m", ValueMap::kWritable, ValueMap::kTypeCount, &other));
  // The name "i" is already bound by the fixture, so emplace fails.
  EXPECT_FALSE(map_.Add("i", ValueMap::kWritable, ValueMap::kInt, &other));
  // T is given explicitly because a bare nullptr leaves it undeduced.
  EXPECT_FALSE(map_.Add<int>("q", ValueMap::kWritable, ValueMap::kInt, nullptr));

  ValueMap names;
  int a = 0;
  // One variable may be bound under several names.
  ASSERT_TRUE(names.Add("b", 1, ValueMap::kInt, &a));
  ASSERT_TRUE(names.Add("B", 1, ValueMap::kInt, &a));
  ASSERT_TRUE(names.Add("a", 1, ValueMap::kInt, &a));
  // Byte order puts 'B' (0x42) before 'a' (0x61).
  EXPECT_EQ((std::vector<std::string>{"B", "a", "b"}), names.Names());
}

TEST_F(ValueMapTest, LongTextIsNotCut) {
  v_.d = 1e300;
  std::string text = map_.Get("d");
  // "%lf" prints 1e300 with all 301 integer digits plus six decimals, 308 characters in all.
  ASSERT_EQ(301u + 7u, text.size());  // 301 digits, ".000000"
  // Only the leading digits are compared, because the double nearest 1e300 is not exactly 10^300.
  EXPECT_EQ("1000000000", text.substr(0, 10));
  // Feeding the long text back through Set parses it to the same double.
  EXPECT_TRUE(map_.Set("d", text));
  EXPECT_DOUBLE_EQ(1e300, v_.d);
}

}  // namespace
}  // namespace qbase
