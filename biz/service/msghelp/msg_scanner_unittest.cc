/*
 * Checks the markup scanner on fixed edge cases, on random texts built from tag fragments, through
 * its tag-code helpers, through the message-help service's append and release behaviour, and with
 * two threads scanning while the shared instance is released again and again. Every scan goes
 * through ScanAll, which fetches the shared scanner anew on each call.
 */
#include "biz/service/msghelp/msg_scanner.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/service_sets.h"

namespace {

using Segments = std::vector<MsgSegment>;

// Discards Scan's result, so an empty text gives an empty vector.
std::vector<MsgSegment> ScanAll(const std::wstring& text) {
  Segments out;
  MsgScanner::GetInstance()->Scan(text, &out);
  return out;
}

struct ScanCase {
  const char* name;
  std::wstring text;
  Segments want;
};

TEST(MsgScannerTest, EdgeCases) {
  // Segment types are written as their enum values: 1 plain text, 2 system emoticon, 8 picture,
  // and so on up to 11 link.
  const ScanCase cases[] = {
      {"plain text", L"hello 你好", {{1, L"hello 你好"}}},
      {"emoticon between text",
       L"a[emts]x[/emts]b",
       {{1, L"a"}, {2, L"[emts]x[/emts]"}, {1, L"b"}}},
      {"picture alone", L"[pic]0123abcd[/pic]", {{8, L"[pic]0123abcd[/pic]"}}},
      {"unclosed opening tag stays in the text before",
       L"[img][emts]x[/emts]",
       {{1, L"[img]"}, {2, L"[emts]x[/emts]"}}},
      {"closing tag of another pair", L"[emts]x[/emtc]", {{1, L"[emts]x[/emtc]"}}},
      {"no nesting",
       L"[emts][emts]x[/emts][/emts]",
       {{1, L"[emts]"}, {2, L"[emts]x[/emts]"}, {1, L"[/emts]"}}},
      {"closing tag alone", L"a[/link]b", {{1, L"a[/link]b"}}},
      {"every pair",
       L"[emts]1[/emts][emtc]2[/emtc][img]3[/img][wmp]4[/wmp][real]5[/real]"
       L"[flash]6[/flash][pic]7[/pic][comic]8[/comic][local_wmp]9[/local_wmp]"
       L"[link]10[/link]",
       {{2, L"[emts]1[/emts]"},
        {3, L"[emtc]2[/emtc]"},
        {4, L"[img]3[/img]"},
        {5, L"[wmp]4[/wmp]"},
        {6, L"[real]5[/real]"},
        {7, L"[flash]6[/flash]"},
        {8, L"[pic]7[/pic]"},
        {9, L"[comic]8[/comic]"},
        {10, L"[local_wmp]9[/local_wmp]"},
        {11, L"[link]10[/link]"}}},
      {"upper case tags", L"x[PIC]ab[/Pic]", {{1, L"x"}, {8, L"[PIC]ab[/Pic]"}}},
      {"full-width tags",
       L"\uFF3B\uFF50\uFF49\uFF43\uFF3Dab\uFF3B\uFF0F\uFF30\uFF29\uFF23\uFF3D中",
       {{8, L"\uFF3B\uFF50\uFF49\uFF43\uFF3Dab\uFF3B\uFF0F\uFF30\uFF29\uFF23\uFF3D"},
        {1, L"中"}}},
      {"empty payload", L"[link][/link]", {{11, L"[link][/link]"}}},
      {"broken tag", L"[pic x[/pic]", {{1, L"[pic x[/pic]"}}},
  };
  for (const ScanCase& c : cases) {
    EXPECT_EQ(ScanAll(c.text), c.want) << c.name;
  }
}

TEST(MsgScannerTest, EmptyTextAndAppending) {
  MsgHelpService* service = new MsgHelpService();
  Segments out{{1, L"kept"}};
  EXPECT_FALSE(service->ParseMsg(L"", out));
  EXPECT_EQ(out, (Segments{{1, L"kept"}}));
  // Later parses append to the same vector rather than replace it.
  EXPECT_TRUE(service->ParseMsg(L"[emts]1[/emts]", out));
  EXPECT_TRUE(service->ParseMsg(L"b", out));
  EXPECT_EQ(out, (Segments{{1, L"kept"}, {2, L"[emts]1[/emts]"}, {1, L"b"}}));
  std::shared_ptr<MsgScanner> before = MsgScanner::GetInstance();
  service->Release();  // releases the process-wide scanner
  // GetInstance after a release builds a new scanner, so it differs from |before|, which still
  // owns the old one.
  EXPECT_NE(MsgScanner::GetInstance(), before);
  // A scanner held across the release stays usable.
  Segments held;
  EXPECT_TRUE(before->Scan(L"a", &held));
  EXPECT_EQ(held, (Segments{{1, L"a"}}));
}

TEST(MsgScannerTest, TagTests) {
  EXPECT_TRUE(MsgScanner::IsOpenTag(0));
  EXPECT_TRUE(MsgScanner::IsOpenTag(90));
  EXPECT_FALSE(MsgScanner::IsOpenTag(91));
  EXPECT_FALSE(MsgScanner::IsOpenTag(100));
  EXPECT_TRUE(MsgScanner::IsTagPair(60, 61));
  EXPECT_FALSE(MsgScanner::IsTagPair(60, 71));
  EXPECT_FALSE(MsgScanner::IsTagPair(100, 101));
  // 81 is the closing code of local_wmp, so it maps to type 10; 5 is in no tag entry and falls
  // back to plain text (1).
  EXPECT_EQ(MsgScanner::SegmentTypeOfCode(81), 10);
  EXPECT_EQ(MsgScanner::SegmentTypeOfCode(5), 1);
  EXPECT_EQ(MsgScanner::TagTextOfCode(81), L"[/local_wmp]");
  EXPECT_EQ(MsgScanner::TagTextOfCode(7), L"");
  EXPECT_STREQ(kTagLineBreak, L"\r\n");
}

// Texts built from tag fragments, look-alikes and plain characters: the
// segments always join back to the input, tagged segments start with an
// opening tag and end with its closing tag, and no segment is empty.
TEST(MsgScannerTest, SegmentsJoinBackToTheInput) {
  // The pieces include broken tags, lone brackets, full-width brackets and letters, and CR LF, so
  // tags can be formed or split across piece boundaries.
  const std::wstring pieces[] = {
      L"[emts]", L"[/emts]", L"[PIC]", L"[/pic]", L"[link]", L"[/link]", L"[img",
      L"[/", L"]", L"[", L"a", L"中", L"\uFF3B", L"\uFF3D", L"\uFF50\uFF49\uFF43",
      L"[local_wmp]", L"[/local_wmp]", L"[/emtc]", L" ", L"\r\n"};
  // A fixed seed makes every run produce the same 3000 texts, so a failing round number
  // reproduces.
  std::mt19937 random(16);
  for (int round = 0; round < 3000; ++round) {
    std::wstring text;
    // Between 1 and 12 pieces per text.
    int count = 1 + random() % 12;
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    Segments out = ScanAll(text);
    std::wstring joined;
    for (const MsgSegment& segment : out) {
      ASSERT_FALSE(segment.text.empty()) << "round " << round;
      if (segment.type != kSegmentText) {
        EXPECT_EQ(segment.text.front(), L'[');
        EXPECT_EQ(segment.text.back(), L']');
      }
      joined += segment.text;
    }
    // ASSERT stops at the first round whose segments don't rebuild the text.
    ASSERT_EQ(joined, text) << "round " << round;
  }
}

TEST(MsgScannerTest, TwoThreadsScanAtOnce) {
  auto scan = [](const std::wstring& text, const Segments& want) {
    for (int i = 0; i < 500; ++i) {
      // Each call holds its own shared_ptr to the scanner for the whole scan, so a release on the
      // main thread cannot destroy it mid-scan.
      ASSERT_EQ(ScanAll(text), want);
    }
  };
  std::thread one(scan, L"a[emts]x[/emts]b",
                  Segments{{1, L"a"}, {2, L"[emts]x[/emts]"}, {1, L"b"}});
  std::thread two(scan, L"[pic]y[/pic]", Segments{{8, L"[pic]y[/pic]"}});
  // Fifty releases while the threads scan can leave a scan running on a scanner already dropped
  // from the global; its holder keeps it alive until the scan ends.
  for (int i = 0; i < 50; ++i) MsgScanner::ReleaseInstance();
  one.join();
  two.join();
}

}  // namespace
