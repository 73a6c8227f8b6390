#include "base/util/pattern_set.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/cmd_line_args.h"

namespace qbase {
namespace {

struct Match {
  unsigned start, length, id;
  bool operator==(const Match&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Match& m) {
  return os << "{" << m.start << "," << m.length << "," << m.id << "}";
}

class Recorder : public MatchCallBack {
 public:
  void OnMatch(unsigned start, unsigned length, unsigned id) override {
    matches.push_back({start, length, id});
  }
  std::vector<Match> matches;
};

bool Add(PatternSet& set, const std::wstring& text, uint32_t id) {
  return set.AddPattern(text.data(), text.size(), id);
}

// Feeds |text| as the markup scanner does: every character normalised first.
std::vector<Match> Scan(PatternSet& set, const std::wstring& text) {
  set.Compile();
  Recorder recorder;
  PatternSet::Matcher matcher(&set, &recorder);
  for (wchar_t c : text) matcher.Input(set.NormalizeChar(static_cast<PatternSet::Char>(c)));
  return recorder.matches;
}

// The message markup tags with their codes.
void AddMarkupTags(PatternSet& set) {
  const wchar_t* names[] = {L"emts", L"emtc", L"img",   L"wmp",       L"real",
                            L"flash", L"pic", L"comic", L"local_wmp", L"link"};
  for (uint32_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(Add(set, L"[" + std::wstring(names[i]) + L"]", i * 10));
    ASSERT_TRUE(Add(set, L"[/" + std::wstring(names[i]) + L"]", i * 10 + 1));
  }
}

TEST(PatternSetTest, NormalizeChar) {
  struct Case {
    PatternSet::Char in, out;
  } cases[] = {
      {'a', 'A'},       {'z', 'Z'},       {'Q', 'Q'},       {'[', '['},    {'/', '/'},
      {0x00, 0x00},     {0x80, 0x80},     {0x81, 0x81},     {0xE9, 0xE9},  // é stays
      {0x3000, ' '},    {0xFFE5, '$'},    {0xFF01, '!'},    {0xFF41, 'A'},  // ａ
      {0xFF3A, 'Z'},    {0xFF3B, '['},    {0xFF5E, '~'},    {0xFF0F, '/'},
      {0xFF00, 0xFF00}, {0xFF5F, 0xFF5F}, {0x4E2D, 0x4E2D},
  };
  PatternSet set;
  for (const Case& c : cases) EXPECT_EQ(c.out, set.NormalizeChar(c.in)) << std::hex << c.in;
}

TEST(PatternSetTest, PatternsDifferingInCaseOrWidthAreOne) {
  PatternSet set;
  EXPECT_FALSE(set.dirty());
  ASSERT_TRUE(Add(set, L"[pic]", 60));
  EXPECT_TRUE(set.dirty());
  EXPECT_FALSE(Add(set, L"[PIC]", 61));
  EXPECT_FALSE(Add(set, L"\xFF3B\xFF50\xFF29\xFF43\xFF3D", 62));  // ［ｐＩｃ］
  EXPECT_FALSE(Add(set, L"", 63));
  EXPECT_EQ(1u, set.pattern_count());
  EXPECT_EQ((std::vector<Match>{{0, 5, 60}}), Scan(set, L"[Pic]"));
  EXPECT_FALSE(set.dirty());
  const uint32_t states = set.state_count();
  EXPECT_EQ(5u, states);
  set.Compile();
  EXPECT_EQ(states, set.state_count());
}

TEST(PatternSetTest, MarkupTagsInMixedCaseAndFullWidthText) {
  PatternSet set;
  AddMarkupTags(set);
  struct Case {
    std::wstring text;
    std::vector<Match> matches;
  } cases[] = {
      {L"hi [emts]x[/emts] b", {{3, 6, 0}, {10, 7, 1}}},
      {L"[PIC]md5[/Pic]", {{0, 5, 60}, {8, 6, 61}}},
      // ［ＬＩＮＫ］ in full width, then an ASCII closing tag
      {L"\xFF3B\xFF2C\xFF29\xFF2E\xFF2B\xFF3D" L"u[/link]", {{0, 6, 90}, {7, 7, 91}}},
      {L"[local_wmp]a[/local_wmp]", {{0, 11, 80}, {12, 12, 81}}},
      // adjacent tags are each found
      {L"[img][emts][/emts][/img]", {{0, 5, 20}, {5, 6, 0}, {11, 7, 1}, {18, 6, 21}}},
      // "[em" leads nowhere; the matcher goes back and finds the next tag
      {L"[em[pic]", {{3, 5, 60}}},
      {L"[[pic]", {{1, 5, 60}}},
      {L"\x4E2D\x6587[wmp]", {{2, 5, 30}}},
      {L"no tags [here]", {}},
      {L"[emts", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.matches, Scan(set, c.text)) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(PatternSetTest, MatchingRestartsAtTheRoot) {
  struct Case {
    std::vector<std::wstring> patterns;  // ids are the indexes
    std::wstring text;
    std::vector<Match> matches;
  } cases[] = {
      // a character without a transition from the root only moves the position
      {{L"ab"}, L"xxab", {{2, 2, 0}}},
      // overlapping patterns: the first to complete wins, the other is not seen
      {{L"abc", L"bcd"}, L"abcd", {{0, 3, 0}}},
      {{L"ab", L"b"}, L"abab", {{0, 2, 0}, {2, 2, 0}}},
      // a state inside a longer pattern reports a shorter pattern ending there
      {{L"abcd", L"b"}, L"abx", {{1, 1, 1}}},
      {{L"abcd", L"b"}, L"abcd", {{1, 1, 1}}},
      // no transition: fall back to the failure state and try there
      {{L"abx", L"bc"}, L"abc", {{1, 2, 1}}},
      // failure state is the root: the character is tried from the root
      {{L"ab", L"d"}, L"ad", {{1, 1, 1}}},
      // no transition from the failure state either, and that state is not
      // the root: the character is dropped, not tried from the root
      {{L"abx", L"bc", L"d"}, L"abdd", {{3, 1, 2}}},
      // a pattern inside a failure chain keeps reporting itself
      {{L"abcd", L"bc", L"c"}, L"bc", {{0, 2, 1}}},
      {{L"abcd", L"bc", L"c"}, L"abc", {{2, 1, 2}}},
      {{L"aa"}, L"aaaaa", {{0, 2, 0}, {2, 2, 0}}},
  };
  for (const Case& c : cases) {
    PatternSet set;
    for (size_t i = 0; i < c.patterns.size(); ++i) ASSERT_TRUE(Add(set, c.patterns[i], i));
    EXPECT_EQ(c.matches, Scan(set, c.text)) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(PatternSetTest, EditingTheSetAndResettingTheMatcher) {
  PatternSet set;
  AddMarkupTags(set);
  const std::wstring pic = L"[pic]";
  std::vector<PatternSet::Char> chars(pic.begin(), pic.end());
  set.Compile();
  set.RemovePattern(chars.data(), chars.size());
  EXPECT_TRUE(set.dirty());
  EXPECT_EQ((std::vector<Match>{{5, 6, 61}}), Scan(set, L"[pic][/pic]"));

  PatternSet other;
  other.AddPatterns(set);
  EXPECT_EQ(19u, other.pattern_count());
  EXPECT_EQ((std::vector<Match>{{0, 6, 0}}), Scan(other, L"[emts]"));
  other.Clear();
  EXPECT_FALSE(other.dirty());
  EXPECT_EQ(0u, other.state_count());
  EXPECT_TRUE(Scan(other, L"[emts]").empty());

  Recorder recorder;
  PatternSet::Matcher matcher(&set, &recorder);
  for (wchar_t c : std::wstring(L"xx[em")) matcher.Input(c);
  matcher.Reset();
  for (wchar_t c : std::wstring(L"ts][img]")) matcher.Input(set.NormalizeChar(c));
  EXPECT_EQ((std::vector<Match>{{3, 5, 20}}), recorder.matches);
}

TEST(CmdLineArgsTest, Splitting) {
  struct Case {
    const wchar_t* line;
    std::vector<std::wstring> args;
  } cases[] = {
      {nullptr, {}},
      {L"", {}},
      {L" \t\n ", {}},
      {L"zem  -a\tb", {L"zem", L"-a", L"b"}},
      {L"  lead trail  ", {L"lead", L"trail"}},
      {L"\"C:\\Program Files\\zem\" --x", {L"C:\\Program Files\\zem", L"--x"}},
      {L"\"a\"b c\"", {L"a\"b c"}},         // inner quote stays
      {L"ab\"c d", {L"ab\"c", L"d"}},       // quote inside a plain token stays
      {L"\"\" x \"\"", {L"x"}},             // empty tokens are dropped
      {L"\"open to the end", {L"open to the end"}},
      {L"\"", {}},
  };
  for (const Case& c : cases) {
    CmdLineArgs args(c.line);
    std::vector<std::wstring> got(args.begin(), args.end());
    EXPECT_EQ(c.args, got) << (c.line ? std::string(c.line, c.line + std::wcslen(c.line)) : "null");
  }
}

}  // namespace
}  // namespace qbase
