/*
 * Exercises string_util through its public functions, comparing each result with an expected
 * string. The formatting tests pick lengths on both sides of the 1024-character stack buffer and
 * at the 32 MiB cap, and check that errors append nothing. The split, replace, case, trim, hex and
 * Base64 tests run tables of cases covering empty input, repeated separators, embedded NUL
 * characters and bytes at or above 0x80. Output arguments are pre-filled with stale text to check
 * that each function replaces or keeps it as its contract says.
 */
#include "base/util/string_util.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qbase {
namespace {

TEST(StringUtilTest, FormattingAcrossTheStackBufferBoundary) {
  // 1023 is the longest text formatted on the stack and 1024 the shortest sent to the heap. 2047
  // and 2048 straddle the first 2048-character heap buffer. 70000 needs several heap rounds, which
  // in the wide form means one doubling per round, up to 131072.
  for (size_t length : {0u, 1u, 1023u, 1024u, 2047u, 2048u, 5000u, 70000u}) {
    SCOPED_TRACE(length);
    const std::string text(length, 'a');
    EXPECT_EQ(text, StringPrintf("%s", text.c_str()));
    std::string dst = "pre:";
    StringAppendF(&dst, "%s|%d", text.c_str(), 42);
    EXPECT_EQ("pre:" + text + "|42", dst);
    // SStringPrintf must drop the "pre:" text left in |dst| by the call above and return a
    // reference to |dst|.
    EXPECT_EQ(text, SStringPrintf(&dst, "%s", text.c_str()));
    EXPECT_EQ(text, dst);

    const std::wstring wide(length, L'\x4e2d');
    EXPECT_EQ(wide, StringPrintf(L"%ls", wide.c_str()));
    std::wstring wdst = L"pre:";
    StringAppendF(&wdst, L"%ls|%d", wide.c_str(), 42);
    EXPECT_EQ(L"pre:" + wide + L"|42", wdst);
    EXPECT_EQ(wide, SStringPrintf(&wdst, L"%ls", wide.c_str()));
  }
}

TEST(StringUtilTest, FormattingLimitsAndErrors) {
  // The largest buffer tried is 32 MiB, terminator included.
  EXPECT_EQ(33554431u, StringPrintf("%*s", 33554431, "").size());
  std::string dst = "keep";
  // 33554432 characters need a buffer of 33554433, one more than the cap, so |dst| keeps its old
  // text.
  StringAppendF(&dst, "%*s", 33554432, "");
  EXPECT_EQ("keep", dst);

  // Encoding errors (no multibyte locale is set in tests) append nothing.
  StringAppendF(&dst, "%ls", L"\x4e2d");
  EXPECT_EQ("keep", dst);
  // The wide path must also give up here, instead of growing its buffer as it does for a "too
  // small" result.
  std::wstring wdst = L"keep";
  StringAppendF(&wdst, L"%s", "\xff\xfe");
  EXPECT_EQ(L"keep", wdst);
}

TEST(StringUtilTest, SplitAndTokenize) {
  struct Case {
    std::string input;
    std::string delimiters;
    std::list<std::string> expected;
  };
  // Leading, trailing and repeated delimiters yield no empty tokens, and an empty delimiter set
  // leaves the whole input as one token. The last case splits on an embedded NUL, built with
  // explicit lengths.
  const Case cases[] = {
      {",a,,b,", ",", {"a", "b"}},
      {"", ",", {}},
      {",,,", ",", {}},
      {"a b\t\tc", " \t", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
      {"one", ",", {"one"}},
      {std::string("x\0y", 3), std::string("\0", 1), {"x", "y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(c.expected, SplitString(c.input, c.delimiters));
    // The "stale" entry checks that StringTokenize empties |out| before appending.
    std::list<std::string> out = {"stale"};
    EXPECT_EQ(static_cast<int>(c.expected.size()), StringTokenize(c.input, c.delimiters, &out));
    EXPECT_EQ(c.expected, out);
  }
  const std::list<std::wstring> wide = {L"\x4e2d", L"b"};
  EXPECT_EQ(wide, SplitString(std::wstring(L";\x4e2d;;b;"), std::wstring(L";")));
  std::list<std::wstring> wout = {L"stale"};
  EXPECT_EQ(2, StringTokenize(std::wstring(L";\x4e2d;;b;"), std::wstring(L";"), &wout));
  EXPECT_EQ(wide, wout);
}

TEST(StringUtilTest, SplitIsThreadSafe) {
  // Each thread splits its own text; shared tokenizer state would mix them.
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so the counting itself shares
  // nothing.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &bad] {
      const std::string token(1, static_cast<char>('a' + t));
      // For thread 0 this is "a,a,,a", which must split into three "a" tokens.
      const std::string text = token + "," + token + ",," + token;
      for (int i = 0; i < 2000; ++i) {
        if (SplitString(text, ",") != std::list<std::string>{token, token, token}) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(std::vector<int>(4, 0), bad);
}

TEST(StringUtilTest, ReplaceAll) {
  struct Case {
    std::string find, replace, input, expected;
    int count;
  };
  // Checks non-overlapping matches ("xx" twice in "xxxx", "aa" once in "aaa"), removal with an
  // empty replacement, an empty |find>, and input with no match.
  const Case cases[] = {
      {"xx", "x", "xxxx", "xx", 2},
      {"", "y", "abc", "abc", 0},
      {"a", "aa", "aba", "aabaa", 2},  // replaced text is not scanned again
      {"ab", "", "abab", "", 2},
      {"aa", "b", "aaa", "ba", 1},
      {"z", "y", "abc", "abc", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + "/" + c.find);
    std::string s = c.input;
    EXPECT_EQ(c.count, StringReplaceAll(c.find, c.replace, &s));
    EXPECT_EQ(c.expected, s);
  }
  std::wstring w = L"\x4e2d\x4e2d\x4e2d\x4e2d";
  EXPECT_EQ(2, StringReplaceAll(std::wstring(L"\x4e2d\x4e2d"), std::wstring(L"\x4e2d"), &w));
  EXPECT_EQ(L"\x4e2d\x4e2d", w);
}

TEST(StringUtilTest, AsciiCase) {
  // '@', '[', '`' and '{' sit just outside 'A'-'Z' and 'a'-'z' and must not change, nor may the
  // two trailing bytes at or above 0x80.
  std::string s = "AbC-zZ@[`{\xc3\x84";
  LowerString(&s);
  EXPECT_EQ("abc-zz@[`{\xc3\x84", s);
  // MakeUpperString works on a copy, so the next line checks that |s| is unchanged.
  EXPECT_EQ("ABC-ZZ@[`{\xc3\x84", MakeUpperString(s));
  EXPECT_EQ("abc-zz@[`{\xc3\x84", s);
  UpperString(&s);
  EXPECT_EQ("ABC-ZZ@[`{\xc3\x84", s);
  EXPECT_EQ("abc-zz@[`{\xc3\x84", MakeLowerString(s));

  // Wide characters above 0x7F keep their case, because only ASCII letters change.
  std::wstring w = L"AbZ\x00C4\x0430";
  LowerString(&w);
  EXPECT_EQ(L"abz\x00C4\x0430", w);
  EXPECT_EQ(L"ABZ\x00C4\x0430", MakeUpperString(w));
  UpperString(&w);
  EXPECT_EQ(L"abz\x00C4\x0430", MakeLowerString(w));
}

TEST(StringUtilTest, Trimming) {
  struct Case {
    std::string input, left, right, no_blanks;
  };
  // 0x1d (29) is the largest blank, while 0x1e and 0x1f are text. Tab, CR, LF and NUL are blanks.
  // The bytes of the multi-byte characters stay, so only the spaces around them go.
  const Case cases[] = {
      {"\x1d\x1ex ", "\x1ex ", "\x1d\x1ex", "\x1ex"},
      {"\x1f y\t\n", "\x1f y\t\n", "\x1f y", "\x1fy"},
      {" \t\r\n", "", "", ""},
      {"", "", "", ""},
      {" \xe4\xb8\xad \xe4\xb8\xad ", "\xe4\xb8\xad \xe4\xb8\xad ", " \xe4\xb8\xad \xe4\xb8\xad",
       "\xe4\xb8\xad\xe4\xb8\xad"},
      {std::string("\0a\0", 3), std::string("a\0", 2), std::string("\0a", 2), "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::string s = c.input;
    StringTrimLeft(&s);
    EXPECT_EQ(c.left, s);
    s = c.input;
    StringTrimRight(&s);
    EXPECT_EQ(c.right, s);
    s = c.input;
    StringRemoveBlanks(&s);
    EXPECT_EQ(c.no_blanks, s);
  }
  // The const char* overloads return a trimmed copy.
  EXPECT_EQ("\x1ex ", StringTrimLeft("\x1d\x1ex "));
  EXPECT_EQ(" x", StringTrimRight(" x\x1d "));

  std::wstring w = L"\x1d \x1e\x4e2d \x1f\t";
  StringTrimLeft(&w);
  EXPECT_EQ(L"\x1e\x4e2d \x1f\t", w);
  StringTrimRight(&w);
  EXPECT_EQ(L"\x1e\x4e2d \x1f", w);
  StringRemoveBlanks(&w);
  EXPECT_EQ(L"\x1e\x4e2d\x1f", w);
  EXPECT_EQ(L"x ", StringTrimLeft(L"\t x "));
  EXPECT_EQ(L" x", StringTrimRight(L" x \x01"));
}

TEST(StringUtilTest, Hex) {
  EXPECT_EQ("000aff7f10", BinaryToHexString(std::string("\x00\x0a\xff\x7f\x10", 5)));
  EXPECT_EQ("", BinaryToHexString(std::string()));
  std::string out = "stale";
  BinaryToHexString("\xab", 1, &out);
  EXPECT_EQ("ab", out);

  struct Case {
    std::string input;
    std::string expected;
  };
  // Decoding stops at the first pair that holds a non-hex character ("0aZZ", "0g12") and drops a
  // final odd digit ("abc", "ff0"); "g0" stops at once.
  const Case cases[] = {
      {"0aZZ", "\x0a"},
      {"abc", "\xab"},
      {"ABcd09", "\xab\xcd\x09"},
      {"", ""},
      {"g0", ""},
      {"0g12", ""},
      {"ff0", "\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The "stale" text must be gone even when nothing decodes.
    std::string bytes = "stale";
    EXPECT_EQ(static_cast<int>(c.expected.size()), HexStringToBinary(c.input, &bytes));
    EXPECT_EQ(c.expected, bytes);
  }
  // '/' and ':' sit on either side of '0'-'9', and '@' sits just before 'A', so each must give -1.
  const std::pair<char, int> digits[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'F', 15},
                                         {'g', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'\0', -1}};
  for (auto [c, v] : digits) EXPECT_EQ(v, HexCharToInt(c)) << c;
}

TEST(StringUtilTest, Base64) {
  // Inputs of length 0 to 6 cover all three remainders of the final group. The binary input needs
  // '/' and '+' and contains an embedded NUL.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"A", "QQ=="},
      {std::string("\xff\xfe\x00\xfb", 4), "//4A+w=="},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    std::string out = "stale";
    EXPECT_TRUE(Base64Encode(plain, &out));
    EXPECT_EQ(encoded, out);
    out = "stale";
    EXPECT_TRUE(Base64Decode(encoded, &out));
    EXPECT_EQ(plain, out);
  }

  // The rejected inputs have lengths that are not a multiple of 4, '=' outside the padded tail,
  // more than two '=', spaces or line breaks, a character outside the alphabet, or a byte at or
  // above 0x80.
  const char* failures[] = {"QQ=",      "Q",        "QQ==Q",   "Q===",      "====",
                            "QQ=A",     "Zm9v\n",   "Zm9-",    "Zm9v====",  "QQ==QQ==",
                            "Zm 9",     "Zm9v\r\n", "=QQQ",    "Zm9\xc3"};
  for (const char* bad : failures) {
    SCOPED_TRACE(bad);
    // Each failure must return before it touches |out|.
    std::string out = "unchanged";
    EXPECT_FALSE(Base64Decode(bad, &out));
    EXPECT_EQ("unchanged", out);
  }
}

}  // namespace
}  // namespace qbase
