/*
 * Checks the utf_conv functions against hand-written encodings, malformed and cut-off UTF-8,
 * surrogate replacement, texts longer than one output chunk, the core result codes and the
 * encoding tests. Many cases seed their outputs with "stale", so they also show that a call
 * replaces its output and leaves it empty on failure.
 */
#include "base/util/utf_conv.h"

#include <string>

#include <gtest/gtest.h>

namespace qbase {
namespace {

// Each text in its three forms, written by hand.
struct Text {
  const char* name;
  std::string utf8;
  std::u16string utf16;
  std::wstring wide;
};

// The mixed entry is built with an explicit length so its embedded NUL survives; its 0x10000 is
// the smallest supplementary code point, F0 90 80 80 in UTF-8 and D800 DC00 in UTF-16.
const Text kTexts[] = {
    {"empty", "", u"", L""},
    {"ascii", "a~\x7f", u"a~\x7f", L"a~\x7f"},
    {"two bytes", "\xc3\xa9", {0x00E9}, {0xE9}},
    {"three bytes", "\xe4\xb8\xad\xef\xbf\xbd", {0x4E2D, 0xFFFD}, {0x4E2D, 0xFFFD}},
    {"four bytes", "\xf0\x9f\x98\x80", {0xD83D, 0xDE00}, {0x1F600}},
    {"highest", "\xf4\x8f\xbf\xbf", {0xDBFF, 0xDFFF}, {0x10FFFF}},
    {"mixed", std::string("a\0\xf0\x90\x80\x80z", 7), {'a', 0, 0xD800, 0xDC00, 'z'},
     {'a', 0, 0x10000, 'z'}},
};

// All six directions are checked from the hand-written forms, so each text must agree across every
// pair of encodings.
TEST(UtfConvTest, ConversionsAgreeWithHandWrittenForms) {
  for (const Text& t : kTexts) {
    SCOPED_TRACE(t.name);
    std::u16string u16 = u"stale";
    std::wstring wide = L"stale";
    std::string u8 = "stale";
    EXPECT_TRUE(UTF8ToUTF16(t.utf8, &u16));
    EXPECT_EQ(t.utf16, u16);
    EXPECT_TRUE(UTF8ToWide(t.utf8, &wide));
    EXPECT_EQ(t.wide, wide);
    EXPECT_TRUE(UTF16ToUTF8(t.utf16, &u8));
    EXPECT_EQ(t.utf8, u8);
    EXPECT_TRUE(WideToUTF8(t.wide, &u8));
    EXPECT_EQ(t.utf8, u8);
    EXPECT_TRUE(UTF16ToWide(t.utf16, &wide));
    EXPECT_EQ(t.wide, wide);
    EXPECT_TRUE(WideToUTF16(t.wide, &u16));
    EXPECT_EQ(t.utf16, u16);
  }
}

TEST(UtfConvTest, MalformedUtf8GivesEmptyResult) {
  // Each string must make both UTF-8 decoders fail, whether through kSourceIllegal or
  // kSourceExhausted.
  const std::string bad[] = {
      "\xff",                  // cannot lead
      "\x80",                  // stray continuation
      "ok\xc0\x80",            // overlong NUL
      "\xc1\xbf",              // overlong
      "\xe0\x80\x80",          // overlong
      "\xf0\x80\x80\x80",      // overlong
      "\xed\xa0\x80",          // encoded surrogate U+D800
      "\xed\xbf\xbf",          // encoded surrogate U+DFFF
      "\xf4\x90\x80\x80",      // above U+10FFFF
      "\xf5\x80\x80\x80",      // above U+10FFFF
      "a\xe4\xb8",             // ends inside a sequence
      "\xf0\x9f\x98",          // ends inside a sequence
      "\xf8\x88\x80\x80\x80",  // five-byte form
      "\xe4\x41\xad",          // missing continuation
  };
  for (const std::string& s : bad) {
    SCOPED_TRACE(testing::PrintToString(s));
    std::u16string u16 = u"stale";
    std::wstring wide = L"stale";
    EXPECT_FALSE(UTF8ToUTF16(s, &u16));
    EXPECT_EQ(u"", u16);
    EXPECT_FALSE(UTF8ToWide(s, &wide));
    EXPECT_EQ(L"", wide);
  }
}

TEST(UtfConvTest, UnpairedSurrogatesBecomeReplacement) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string utf8;
    std::u16string utf16;
  };
  // Wide inputs are read as 32-bit values: 0x110000 exceeds U+10FFFF and -1 becomes 0xFFFFFFFF, so
  // both are replaced just as lone surrogates are.
  const Case wide_cases[] = {
      {"lone high", {0xD800}, "\xef\xbf\xbd", {0xFFFD}},
      {"lone low", {'a', 0xDFFF, 'b'}, "a\xef\xbf\xbd" "b", {'a', 0xFFFD, 'b'}},
      {"above range", {0x110000}, "\xef\xbf\xbd", {0xFFFD}},
      {"negative", {static_cast<wchar_t>(-1)}, "\xef\xbf\xbd", {0xFFFD}},
  };
  for (const Case& c : wide_cases) {
    SCOPED_TRACE(c.name);
    std::string u8;
    std::u16string u16;
    EXPECT_TRUE(WideToUTF8(c.wide, &u8));
    EXPECT_EQ(c.utf8, u8);
    EXPECT_TRUE(WideToUTF16(c.wide, &u16));
    EXPECT_EQ(c.utf16, u16);
  }

  // In the last case the first D800 is followed by another high unit, so that unit alone becomes
  // EF BF BD and the next two still pair to U+10000.
  const std::pair<std::u16string, std::string> u16_cases[] = {
      {{0xDC00}, "\xef\xbf\xbd"},
      {{0xD800, 'a'}, "\xef\xbf\xbd" "a"},
      {{0xD800, 0xD800, 0xDC00}, "\xef\xbf\xbd\xf0\x90\x80\x80"},
  };
  for (const auto& [u16, expected] : u16_cases) {
    std::string u8;
    EXPECT_TRUE(UTF16ToUTF8(u16, &u8));
    EXPECT_EQ(expected, u8);
  }
  // A high surrogate as the last unit leaves a sequence unfinished.
  std::string u8 = "stale";
  // The 'a' is converted before the cut-off pair is reached, yet the result is still empty.
  EXPECT_FALSE(UTF16ToUTF8(std::u16string{'a', 0xD83D}, &u8));
  EXPECT_EQ("", u8);
  std::wstring wide = L"stale";
  EXPECT_FALSE(UTF16ToWide(std::u16string{0xD83D}, &wide));
  EXPECT_EQ(L"", wide);
}

TEST(UtfConvTest, LongTextCrossesChunks) {
  // Four-byte characters straddle every output chunk boundary.
  std::string utf8 = "a";
  std::u16string utf16 = u"a";
  std::wstring wide = L"a";
  // The UTF-8 text is 1 + 5000 * 7 = 35001 bytes; the first 8192-byte chunk holds the 'a' and 1170
  // groups with one byte of room left, so the next four-byte character has to go into the
  // following chunk.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "\xf0\x9f\x98\x80\xe4\xb8\xad";
    utf16 += std::u16string{0xD83D, 0xDE00, 0x4E2D};
    wide += std::wstring{0x1F600, 0x4E2D};
  }
  std::u16string u16;
  std::wstring w;
  std::string u8;
  EXPECT_TRUE(UTF8ToUTF16(utf8, &u16));
  EXPECT_EQ(utf16, u16);
  EXPECT_TRUE(UTF8ToWide(utf8, &w));
  EXPECT_EQ(wide, w);
  EXPECT_TRUE(UTF16ToUTF8(utf16, &u8));
  EXPECT_EQ(utf8, u8);
  EXPECT_TRUE(WideToUTF8(wide, &u8));
  EXPECT_EQ(utf8, u8);
  EXPECT_TRUE(WideToUTF16(wide, &u16));
  EXPECT_EQ(utf16, u16);
  EXPECT_TRUE(UTF16ToWide(utf16, &w));
  EXPECT_EQ(wide, w);
  // One bad byte at the very end empties everything.
  EXPECT_FALSE(UTF8ToUTF16(utf8 + "\xff", &u16));
  EXPECT_TRUE(u16.empty());
}

TEST(UtfConvTest, CoreResultCodes) {
  struct Case {
    std::string input;
    size_t room;  // UTF-16 units of target space
    ConversionResult result;
    size_t consumed;
    size_t written;
  };
  // consumed and written count source bytes and target units at the stop: with room 2, 'a' takes
  // one unit and the emoji's pair does not fit in the one left, so the source stays after 'a';
  // with room 1, the first three-byte character fills the target and the second waits.
  const Case cases[] = {
      {"ab", 8, kConversionOK, 2, 2},
      {"a\xe4\xb8", 8, kSourceExhausted, 1, 1},
      {"a\xc0\x80", 8, kSourceIllegal, 1, 1},
      {"a\xf0\x9f\x98\x80", 2, kTargetExhausted, 1, 1},
      {"\xe4\xb8\xad\xe4\xb8\xad", 1, kTargetExhausted, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.input));
    const uint8_t* begin = reinterpret_cast<const uint8_t*>(c.input.data());
    const uint8_t* source = begin;
    char16_t out[8];
    char16_t* target = out;
    EXPECT_EQ(c.result, ConvertUTF8toUTF16(&source, begin + c.input.size(), &target,
                                           out + c.room));
    EXPECT_EQ(c.consumed, static_cast<size_t>(source - begin));
    EXPECT_EQ(c.written, static_cast<size_t>(target - out));
  }
}

TEST(UtfConvTest, EncodingTests) {
  struct Case {
    std::string text;
    bool utf8, gb2312, gbk, big5;
  };
  // Each row gives the expected IsUTF8, IsGB2312, IsGBK and IsBig5 results. F0 9F 98 80 passes GBK
  // as the pairs F0 9F and 98 80 but fails Big5, because 9F lies in its second-byte gap; C3 C3
  // fails UTF-8 because a byte from C0 up cannot follow a lead.
  const Case cases[] = {
      {"", true, true, true, true},
      {"plain ascii", true, true, true, true},
      {"\xe4\xb8\xad", true, false, false, false},        // U+4E2D in UTF-8
      {"\xc0\x80", true, false, true, false},             // overlong, structurally fine
      {"\xed\xa0\x80", true, false, false, false},        // surrogate, structurally fine
      {"\xf0\x9f\x98\x80", true, false, true, false},
      {"\xe4\xb8", false, true, true, true},              // cut off UTF-8, a GB pair
      {"\x80", false, false, false, false},
      {"\xf8\x80\x80\x80\x80", false, false, false, false},
      {"\xc3\xc3", false, true, true, true},
      {"\xd6\xd0\xce\xc4", false, true, true, true},      // GB2312 "zhong wen"
      {"\xa1\xa1", false, true, true, true},
      {"\xe7\xfe", false, true, true, true},
      {"\xe8\xa1", false, false, true, true},             // first byte beyond GB2312
      {"\x81\x40", false, false, true, false},            // GBK only
      {"\xa4\x40", false, false, true, true},             // Big5 low second byte
      {"\xf9\x7e", false, false, true, true},
      {"\xfa\xa1", false, false, true, false},            // beyond Big5 leads
      {"\xa4\x7f", false, false, true, false},            // gap in Big5 second byte
      {"\xa1\x3f", false, false, false, false},           // second byte below every range
      {"a\xb0", false, false, false, false},              // pair cut off
      {"\xff\xa1", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(c.utf8, IsUTF8(c.text.data(), c.text.size()));
    EXPECT_EQ(c.gb2312, IsGB2312(c.text.data(), c.text.size()));
    EXPECT_EQ(c.gbk, IsGBK(c.text.data(), c.text.size()));
    EXPECT_EQ(c.big5, IsBig5(c.text.data(), c.text.size()));
  }
}

}  // namespace
}  // namespace qbase
