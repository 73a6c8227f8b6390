/*
 * Tests VELAUtil's helpers against fakes and real files: time texts under a pinned zone and a
 * FakeClock, string conversions, message summaries, signature updates, unread counts and
 * statistics over a CoreHarness with fake or real services registered, portraits, user folders,
 * MD5 digests, proxy settings against a FakeSecretStore, and window popups. Several tests first
 * call the helper with no core object and check that it does nothing or gives an empty result.
 * Each CoreHarness takes a callback that registers the services the test needs. Zone, clock,
 * defaults file, makers and windows are set and reset by scoped objects or fixtures.
 */
#include "ui/util/vela_util.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <sys/stat.h>

#include <memory>

#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/stat/stat_service.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fakes.h"
#include "ui/testing/recording_stat_service.h"
#include "ui/testing/run_program.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/windows_manager.h"

namespace {

using zem_test::FakeClock;

// Pins the zone for one test and restores the system's afterwards.
class PinnedZone {
 public:
  // Sets the shown zone on construction; the destructor passes a default-constructed QTimeZone.
  explicit PinnedZone(const char* iana) { VELAUtil::setTimeZone(QTimeZone(iana)); }
  ~PinnedZone() { VELAUtil::setTimeZone(QTimeZone()); }
};

// Turns wall-clock fields in the named zone into a qbase::Time, whatever zone is shown at the
// time.
qbase::Time At(const char* iana, int y, int mo, int d, int h, int mi, int s = 0) {
  return VELAUtil::fromDateTime(QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(iana)));
}

// The same fields as a zoned QDateTime, used to start a FakeClock.
QDateTime LocalNow(const char* iana, int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(iana));
}

// The clock stands at 09:05:07; the cases are a time four seconds earlier today, one second before
// midnight yesterday, and a morning in the previous year.
TEST(VelaUtilTimeTest, TextsInShanghai) {
  PinnedZone zone("Asia/Shanghai");
  FakeClock clock(LocalNow("Asia/Shanghai", 2026, 3, 7, 9, 5, 7));
  const qbase::Time today_0905 = At("Asia/Shanghai", 2026, 3, 7, 9, 5, 3);
  const qbase::Time yesterday = At("Asia/Shanghai", 2026, 3, 6, 23, 59, 59);
  const qbase::Time last_year = At("Asia/Shanghai", 2025, 12, 31, 8, 0, 0);

  // From the clock alone: no year and an unpadded month.
  EXPECT_EQ(VELAUtil::getMsgTimeShowString(), "3-07 09:05");
  EXPECT_EQ(VELAUtil::getMsgTimeFullString(), "2026-03-07 09:05:07");
  EXPECT_EQ(VELAUtil::getTodayString(), "2026-03-07");

  struct Case {
    qbase::Time time;
    const char* show;
    const char* full;
    const char* full_no_today;
    const char* by_ch;
  };
  // Only the time of today differs between full and full_no_today; yesterday shows as its date in
  // the short form, not as a word.
  const Case cases[] = {
      {today_0905, "9:05", "Today 09:05:03", "2026-03-07 09:05:03",
       "2026年03月07日09:05:03"},
      {yesterday, "2026-03-06", "2026-03-06 23:59:59", "2026-03-06 23:59:59",
       "2026年03月06日23:59:59"},
      {last_year, "2025-12-31", "2025-12-31 08:00:00", "2025-12-31 08:00:00",
       "2025年12月31日08:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.show);
    EXPECT_EQ(VELAUtil::getMsgTimeShowString(c.time), c.show);
    EXPECT_EQ(VELAUtil::getMsgTimeFullString(c.time), c.full);
    EXPECT_EQ(VELAUtil::getMsgTimeFullString(c.time, false), c.full_no_today);
    EXPECT_EQ(VELAUtil::getMsgTimeShowStringByCH(c.time), QString::fromUtf8(c.by_ch));
  }

  // The hour is unpadded in every form of convertTimeToString, and with neither date nor time the
  // text is empty.
  EXPECT_EQ(VELAUtil::convertTimeToString(today_0905, true, true, false), "2026-03-07 9:05:03");
  EXPECT_EQ(VELAUtil::convertTimeToString(today_0905, true, true, true), "2026-03-07 9:05");
  EXPECT_EQ(VELAUtil::convertTimeToString(today_0905, true, false, false), "2026-03-07");
  EXPECT_EQ(VELAUtil::convertTimeToString(today_0905, false, true, false), "9:05:03");
  EXPECT_EQ(VELAUtil::convertTimeToString(today_0905, false, false, false), "");

  // Seconds dropped to whole seconds, in the pinned zone.
  clock.Advance(250);
  // Advance(250) moves the clock 250 ms (a minute is advanced with 60 * 1000 below), so the
  // milliseconds must be dropped to match 09:05:07 exactly.
  EXPECT_EQ(VELAUtil::getCurrentTime().ToInternalValue(),
            At("Asia/Shanghai", 2026, 3, 7, 9, 5, 7).ToInternalValue());
}

// Wall-clock 01:00 and 03:00 that night are compared after the loop: their internal values differ
// by 3600 seconds, counted in microseconds.
TEST(VelaUtilTimeTest, StringsToTimesAroundADaylightSavingChange) {
  // Berlin moved its clocks from 02:00 to 03:00 on 2026-03-29.
  PinnedZone zone("Europe/Berlin");
  // The clock stands at noon of the day the clocks changed, which makes that day "today" for
  // isTodayWithString.
  FakeClock clock(LocalNow("Europe/Berlin", 2026, 3, 29, 12, 0));
  struct Case {
    const char* text;
    qbase::Time expected;
    const char* back;  // convertTimeToString with date and seconds
  };
  // Each text parses in the pinned zone and prints back with an unpadded hour; a date alone reads
  // as midnight.
  const Case cases[] = {
      {"2026-03-29 01:59:59", At("Europe/Berlin", 2026, 3, 29, 1, 59, 59), "2026-03-29 1:59:59"},
      {"2026-03-29 03:00:00", At("Europe/Berlin", 2026, 3, 29, 3, 0, 0), "2026-03-29 3:00:00"},
      {"2026-10-25 12:30:00", At("Europe/Berlin", 2026, 10, 25, 12, 30), "2026-10-25 12:30:00"},
      {"2026-03-29", At("Europe/Berlin", 2026, 3, 29, 0, 0), "2026-03-29 0:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const qbase::Time t = VELAUtil::convertStringToTime(c.text);
    EXPECT_EQ(t.ToInternalValue(), c.expected.ToInternalValue());
    EXPECT_EQ(VELAUtil::convertTimeToString(t, true, true, false), c.back);
  }
  // One hour apart on the wall clock, one hour apart in time: 02:xx does
  // not exist that night.
  EXPECT_EQ(At("Europe/Berlin", 2026, 3, 29, 3, 0).ToInternalValue() -
                At("Europe/Berlin", 2026, 3, 29, 1, 0).ToInternalValue(),
            3600LL * 1000000);

  // Today is the clock's date in the pinned zone, so the last second of that day still counts, and
  // a date with no time is accepted.
  EXPECT_TRUE(VELAUtil::isTodayWithString("2026-03-29 23:59:59"));
  EXPECT_TRUE(VELAUtil::isTodayWithString("2026-03-29"));
  EXPECT_FALSE(VELAUtil::isTodayWithString("2026-03-28 23:59:59"));
  EXPECT_FALSE(VELAUtil::isTodayWithString("2026-3-29"));  // under 10 characters
  EXPECT_FALSE(VELAUtil::isTodayWithString("not a date"));

  // The -1 starting values show that all three outputs get written.
  int y = -1, m = -1, d = -1;
  EXPECT_TRUE(VELAUtil::getDayFromString("2024-02-29", &y, &m, &d));
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
  EXPECT_EQ(VELAUtil::getDayString(2024, 2, 9), "2024-02-09");
}

// The clock starts 30 seconds before the new year in New York; advancing a minute moves today into
// the next year, so both older times switch to the year/month/day form.
TEST(VelaUtilTimeTest, HistoryListTimeFollowsTodayAcrossMidnight) {
  PinnedZone zone("America/New_York");
  FakeClock clock(LocalNow("America/New_York", 2026, 12, 31, 23, 59, 30));
  const qbase::Time evening = At("America/New_York", 2026, 12, 31, 22, 15);
  const qbase::Time earlier = At("America/New_York", 2026, 7, 4, 8, 0);

  // A default qbase::Time has internal value 0 and gives an empty text.
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(qbase::Time()), "");
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(evening), "22:15");
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(earlier), "07/04");

  clock.Advance(60 * 1000);  // 00:00:30 on New Year's Day
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(evening), "26/12/31");
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(earlier), "26/07/04");
  // Midnight of the new day is today and shows as its time.
  EXPECT_EQ(VELAUtil::convertTimeForMsgLog(At("America/New_York", 2027, 1, 1, 0, 0)), "00:00");
  // The short message form also shows the evening as a date once midnight has passed.
  EXPECT_EQ(VELAUtil::getMsgTimeShowString(evening), "2026-12-31");
}

TEST(VelaUtilTimeTest, WeekDaysAndLeapYears) {
  EXPECT_EQ(VELAUtil::GetWeekDayByXingQi(1), LocalizedString("WEEK_MONDAY_XINGQI"));
  EXPECT_EQ(VELAUtil::GetWeekDayByZhou(7), LocalizedString("WEEK_SUNDAY_ZHOU"));
  EXPECT_FALSE(VELAUtil::GetWeekDayByZhou(7).isEmpty());
  // 0, 8 and -1 fall outside 1..7 and give empty strings.
  for (int outside : {0, 8, -1}) {
    EXPECT_EQ(VELAUtil::GetWeekDayByXingQi(outside), "");
    EXPECT_EQ(VELAUtil::GetWeekDayByZhou(outside), "");
  }
  // Years divisible by 100 are leap years only when also divisible by 400.
  const std::pair<unsigned, bool> years[] = {
      {2000, true}, {1900, false}, {2024, true}, {2026, false}, {2100, false}, {2400, true}};
  for (auto [year, leap] : years) EXPECT_EQ(VELAUtil::isLeapYear(year), leap) << year;
}

TEST(VelaUtilStringTest, FileTransParamText) {
  struct Case {
    const char* text;
    FileTransParam param;
  };
  // Round trips hold up to the largest 64-bit size; texts that are not two parts become size 0
  // folders, and a flag other than 1 is not a folder.
  const Case cases[] = {
      {"1024,1", {1024, true}},
      {"1024,0", {1024, false}},
      {"18446744073709551615,0", {18446744073709551615ULL, false}},
      {"1024", {0, true}},  // not two parts
      {"1,2,3", {0, true}},
      {"", {0, true}},
      {"77,2", {77, false}},  // only 1 is a folder
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VELAUtil::convertStringToFileTransParam(c.text), c.param) << c.text;
  }
  EXPECT_EQ(VELAUtil::convertFileTransParamToString({1024, true}), "1024,1");
  EXPECT_EQ(VELAUtil::convertFileTransParamToString({18446744073709551615ULL, false}),
            "18446744073709551615,0");
}

TEST(VelaUtilStringTest, SurrogatesAndWideStrings) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair
  const QChar lone_high(0xD83D);
  struct Case {
    QString in;
    bool contains;
    QString out;
  };
  // A string made only of one pair becomes one space; pairs among other text are removed; a lone
  // high surrogate at the end is kept yet still counts as invalid.
  const Case cases[] = {
      {"plain", false, "plain"},
      {QString::fromUtf8("中文"), false, QString::fromUtf8("中文")},
      {emoji, true, " "},
      {"a" + emoji + "b" + emoji, true, "ab"},
      {QString("x") + lone_high, true, QString("x") + lone_high},  // lone at the end stays
      {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(VELAUtil::containsInvalidCharacter(c.in), c.contains);
    EXPECT_EQ(VELAUtil::replaceInvalidCharacter(c.in), c.out);
  }
  // The expected wide string holds the character outside the Basic Multilingual Plane as a single
  // element, which assumes a 32-bit wchar_t.
  const std::string utf8 = "a\xE4\xB8\xAD\xF0\x9F\x98\x80";
  const std::wstring wide = VELAUtil::stdWStringFromUtf8(utf8);
  EXPECT_EQ(wide, (std::wstring{L'a', wchar_t(0x4E2D), wchar_t(0x1F600)}));
  EXPECT_EQ(VELAUtil::stdWStringToUtf8(wide), utf8);
}

// Splits on '|' and calls every piece after a '#' a picture, '&' a link.
class FakeMsgHelp : public IMsgHelpService {
 public:
  void Release() override { delete this; }
  // Splits on '|' and keeps a trailing empty piece after a final '|'; a piece starting with '#'
  // gets the number after it as its type (std::stoi throws if no number follows), every other
  // piece keeps the default type. Empty text returns false with no segments.
  bool ParseMsg(const std::wstring& text, std::vector<MsgSegment>& out) override {
    if (text.empty()) return false;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find(L'|', start);
      if (end == std::wstring::npos) end = text.size();
      std::wstring piece = text.substr(start, end - start);
      MsgSegment s;
      s.text = piece;
      if (!piece.empty() && piece[0] == L'#') s.type = std::stoi(piece.substr(1));
      out.push_back(s);
      start = end + 1;
    }
    return true;
  }
};

TEST(VelaUtilStringTest, TranslateMsgOverAFakeScanner) {
  // Before any core exists the summary is a null QString.
  EXPECT_TRUE(VELAUtil::translateMsg("hello", 5).isNull());  // no core object
  // The callback registers the fake scanner, and whatever it returns decides core.ok().
  zem_test::CoreHarness core("alice@demo.zem", [](IVela* vela) {
    return vela->RegisterService(new FakeMsgHelp());
  });
  ASSERT_TRUE(core.ok());
  const QString picture = LocalizedString("MESSAGE_TAG_PICTURE");
  const QString emot = LocalizedString("MESSAGE_TAG_EMOT");
  struct Case {
    const char* body;
    QString summary;
  };
  // Type 8 becomes the picture tag, a lone type 11 yields nothing, types 2 and 3 give the emoticon
  // tag each, plain text stays as it is, and the six tagged pieces of the fourth case give five
  // tag texts.
  const Case cases[] = {
      {"hello|#8", "hello" + picture},
      {"#11", ""},  // a link only
      {"#2|#3|x", emot + emot + "x"},
      {"#4|#5|#6|#7|#9|#10",
       LocalizedString("MESSAGE_TAG_PICTURE_NET") + LocalizedString("MESSAGE_TAG_VIDIO_AUDIO") +
           LocalizedString("MESSAGE_TAG_VIDIO_AUDIO") + LocalizedString("MESSAGE_TAG_FLASH") +
           LocalizedString("MESSAGE_TAG_COMIC")},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", QString::fromUtf8("你好")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // A length of 2, shorter than every body here, shows that the length never cuts the summary.
    const QString summary = VELAUtil::translateMsg(c.body, 2);  // the length never cuts
    EXPECT_FALSE(summary.isNull());
    EXPECT_EQ(summary, c.summary);
  }
  // Empty text makes the scanner answer false, and the summary is then null.
  EXPECT_TRUE(VELAUtil::translateMsg("", 0).isNull());  // no segments
}

TEST(VelaUtilUserTest, OnlineStatesAndSessionTypes) {
  // Without a core object nobody is "me".
  EXPECT_FALSE(VELAUtil::isUserOnline("alice@demo.zem", 2));
  zem_test::CoreHarness core("alice@demo.zem", nullptr);
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(VELAUtil::getCurrentUserId(), "alice@demo.zem");
  struct Case {
    const char* user;
    uint32_t state;
    bool online;
  };
  // The own id is online in states 2 and 9 but not 0; another id is online in 1, 257 and 258 but
  // not in 0, 2 or 259, so state 2 counts only for the own user.
  const Case cases[] = {
      {"alice@demo.zem", 2, true},  {"alice@demo.zem", 0, false}, {"alice@demo.zem", 9, true},
      {"bob@demo.zem", 1, true},    {"bob@demo.zem", 257, true},  {"bob@demo.zem", 258, true},
      {"bob@demo.zem", 2, false},   {"bob@demo.zem", 0, false},   {"bob@demo.zem", 259, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VELAUtil::isUserOnline(c.user, c.state), c.online) << c.user << " " << c.state;
  }
  // State 2 for another user is offline and gets the offline portrait; state 1 keeps the shipped
  // portrait.
  EXPECT_EQ(VELAUtil::getImageNameFromPortrait(1, "bob@demo.zem", 2), "Portrait_Offline.png");
  EXPECT_EQ(VELAUtil::getImageNameFromPortrait(1, "bob@demo.zem", 1), "1.png");
  EXPECT_EQ(VELAUtil::getImageNameFromPortrait(4711, "bob@demo.zem", 1), "1.png");  // not shipped

  // Pairs of session type and expected message type; unlisted types give -1.
  const std::pair<int, int> types[] = {{0, 0}, {2, 2}, {1, 3}, {9, 4}, {5, -1}, {-1, -1}};
  for (auto [session, msg] : types) EXPECT_EQ(VELAUtil::GetMsgTypeBySessionType(session), msg);
}

// The signature service as updateUserSignature sees it: the own signatures
// and current text scripted, every update recorded.
class FakeSignatures : public IUSignService {
 public:
  struct Update {
    MapProperty signatures;
    Property setting;
  };
  void Release() override { delete this; }
  bool OnInit() override { return true; }
  void OnUninit() override {}
  int32_t OnPacket(ZemTaskBase*, const LinkFrame&, const qbase::Unpack&) override {
    return kPacketUnknownCommand;
  }
  void RequestSignatures(const std::string&) override {}
  void UpdateOwnSignatures(const MapProperty& signatures, const Property& setting) override {
    updates->push_back({signatures, setting});
  }
  void SendGetSignatures(const std::string&) override {}
  // What the own signature's store runs on the core thread.
  int32_t SendUpdateOwnSignatures(const MapProperty& signatures, const Property& setting) override {
    updates->push_back({signatures, setting});
    return 200;
  }
  void GetSignatures(const std::string& user, MapProperty& signatures,
                     Property& setting) override {
    if (user != "alice@demo.zem") return;
    signatures = *own;
    setting = own_setting;
  }
  bool IsFlagMode(const std::string&) override { return false; }
  bool IsSignatureFlagged(const std::string&, uint32_t) override { return false; }
  std::string GetSignatureText(const std::string&, uint32_t) override { return ""; }
  uint32_t GetCurrentIndex(const std::string&) override { return 0; }
  std::string GetCurrentSignature(const std::string& user) override {
    return user == "alice@demo.zem" ? *current : "";
  }
  std::string MakeSignatureKey(const std::string& user, const std::string& index) override {
    return user + ":" + index;
  }
  bool SplitSignatureKey(const std::string&, std::string*, std::string*) override { return false; }

  // These point at locals of the test that are declared before the harness, so they outlive the
  // service; each case changes them without registering again.
  std::vector<Update>* updates = nullptr;
  const MapProperty* own = nullptr;
  const std::string* current = nullptr;
  Property own_setting;
};

// One signature entry as the service keeps it: a flag and a text.
Property SignatureEntry(const char* flag, const std::string& text) {
  Property entry;
  entry.SetString(kUSignFlag, flag);
  entry.SetString(kUSignText, text);
  return entry;
}

TEST(VelaUtilUserTest, SignatureIsStoredOnlyWhenItChanges) {
  VELAUtil::updateUserSignature("no core");  // nothing to reach: nothing happens
  std::vector<FakeSignatures::Update> updates;
  MapProperty own;
  std::string current;
  zem_test::CoreHarness core("alice@demo.zem", [&](IVela* vela) {
    auto* sign = new FakeSignatures();
    sign->updates = &updates;
    sign->own = &own;
    sign->current = &current;
    // This mode must come back unchanged with every update, as the check after each case expects.
    sign->own_setting.SetString(kUSignMode, "1");
    return vela->RegisterService(sign);
  });
  ASSERT_TRUE(core.ok());
  IVela* vela = core.vela();
  const std::string me = "alice@demo.zem";

  struct Case {
    const char* what;
    uint32_t index;          // the own row's field 10 (0: no row)
    MapProperty own;         // the own signatures before
    std::string current;     // the current signature's text
    std::string text;        // the new text
    bool sent;
    MapProperty expected;    // the signatures sent
  };
  auto map = [](std::initializer_list<std::pair<const char*, Property>> entries) {
    MapProperty m;
    for (const auto& [key, entry] : entries) m.SetProperty(key, entry);
    return m;
  };
  const std::string hi = "\xE4\xBD\xA0\xE5\xA5\xBD";  // a non-ASCII text
  // Texts are compared ignoring case; a change rewrites the entry under the current index and
  // keeps the others; an emptied text sends flag "0" with an empty text; without a row the index
  // is 0; a missing entry is added; empty text over an empty list sends an empty entry, because
  // the current "x" differs from it.
  const std::vector<Case> cases = {
      {"same text", 2, map({{"2", SignatureEntry("1", "At work")}}), "At work", "At work", false,
       {}},
      {"same but for case", 2, map({{"2", SignatureEntry("1", "At work")}}), "At work",
       "AT WORK", false, {}},
      {"new text under the current index", 2,
       map({{"1", SignatureEntry("1", "Away")}, {"2", SignatureEntry("1", "At work")}}),
       "At work", hi, true,
       map({{"1", SignatureEntry("1", "Away")}, {"2", SignatureEntry("1", hi)}})},
      {"emptied", 2, map({{"2", SignatureEntry("1", "At work")}}), "At work", "", true,
       map({{"2", SignatureEntry("0", "")}})},
      {"no row: index 0", 0, MapProperty(), "", "Lunch", true,
       map({{"0", SignatureEntry("1", "Lunch")}})},
      {"an index without an entry", 5, map({{"1", SignatureEntry("1", "Away")}}), "", "Lunch",
       true, map({{"1", SignatureEntry("1", "Away")}, {"5", SignatureEntry("1", "Lunch")}})},
      {"empty text on an empty list", 3, MapProperty(), "x", "", true,
       map({{"3", Property()}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    updates.clear();
    own = c.own;
    current = c.current;
    // A nonzero index is written into the own row of the signature dataset; 0 removes the row,
    // which the cases expect to mean index 0.
    if (c.index)
      vela->SetDocUInt(kUSignDataset, me, kUSignCurrentIndex, c.index, false);
    else
      vela->RemoveDocItem(kUSignDataset, me, false);
    VELAUtil::updateUserSignature(QString::fromStdString(c.text));
    // The update is sent from the core thread, so its queued work is run before the recorded
    // updates are checked.
    zem_test::RunOnCore(vela);  // the request is sent from there
    if (!c.sent) {
      EXPECT_TRUE(updates.empty());
      continue;
    }
    ASSERT_EQ(1u, updates.size());
    EXPECT_TRUE(updates[0].signatures == c.expected);
    EXPECT_EQ("1", updates[0].setting.GetString(kUSignMode));
  }
}

TEST(VelaUtilUserTest, UnreadCountsBySessionType) {
  // No core: the count is 0.
  EXPECT_EQ(VELAUtil::calculateUnReadMessageCountBySessionID("bob@demo.zem", 0), 0u);
  // A temporary folder holds the history file for this test only.
  zem_test::TempDir dir;
  zem_test::CoreHarness core("alice@demo.zem", [&](IVela* vela) {
    // Without a user configuration the service cannot open the file itself
    // (its OnInit answers false); open it by hand once registered.
    auto* history = new MsgLogService();
    vela->RegisterService(history);
    // The callback's result is the file's opening, so core.ok() fails when the history cannot be
    // opened.
    return history->OpenFile(dir.File("msg.db"), "key", false);
  });
  ASSERT_TRUE(core.ok());
  auto* history = GetService<IMsgLogService>();
  // (conversation, message type, unread)
  const std::tuple<const char*, uint32_t, bool> rows[] = {
      {"bob@demo.zem", 0, true},  {"bob@demo.zem", 0, true}, {"bob@demo.zem", 0, false},
      {"bob@demo.zem", 2, true},  {"team-7", 3, true},       {"team-7", 3, false},
      {"multi-1", 2, true},       {"system", 4, true},
  };
  for (const auto& [id, type, unread] : rows) {
    MsgLog log;
    log.id = id;
    log.msg_type = type;
    log.msg_body = "hi";
    log.readed = unread ? 0 : 1;
    ASSERT_GE(history->InsertMsgLog(log), 0);
  }
  // Session type 0 counts 3 for the contact, so its unread type-2 row is counted as well; session
  // types 1, 2 and 9 map to message types 3, 2 and 4 and find one row each; type 5 maps to -1 and
  // gives 0, as does an id with no rows.
  const std::tuple<const char*, int, uint32_t> cases[] = {
      {"bob@demo.zem", 0, 3},  // a contact: every type of the id
      {"team-7", 1, 1},         {"multi-1", 2, 1}, {"system", 9, 1},
      {"bob@demo.zem", 5, 0},  // unknown session type
      {"nobody", 0, 0},
  };
  for (const auto& [id, session_type, count] : cases) {
    EXPECT_EQ(VELAUtil::calculateUnReadMessageCountBySessionID(id, session_type), count)
        << id << " " << session_type;
  }
}

TEST(VelaUtilStatTest, ItemsAreCountedAndReported) {
  StatHelper::addIncreaseStatItem(34043);  // no core object: nothing, no crash
  std::vector<std::string> calls;
  zem_test::CoreHarness core("alice@demo.zem", [&](IVela* vela) {
    // The recording service turns each count and each report into a text, in call order.
    return vela->RegisterService(new zem_test::RecordingStatService(&calls));
  });
  ASSERT_TRUE(core.ok());
  VELAUtil::sendStatData(34043);
  StatHelper::addIncreaseStatItem(24012);
  StatHelper::sendAllToServer();
  // sendStatData and addIncreaseStatItem are recorded the same way, and the report comes after
  // both.
  EXPECT_EQ(calls, (std::vector<std::string>{"count 34043", "count 24012", "report"}));
}

TEST(VelaUtilImageTest, PortraitsAreSharpAtPixelRatioTwo) {
  // Each icon asked for at 36x36 with ratio 2.0 must give a 72x72 pixmap whose device pixel ratio
  // is 2.
  for (const QIcon& icon : {VELAUtil::getImageFromPortrait(1), VELAUtil::getTeamPortraitImage(),
                            VELAUtil::getMultiSessionPortrait()}) {
    ASSERT_FALSE(icon.isNull());
    const QPixmap one = icon.pixmap(QSize(36, 36), 1.0);
    const QPixmap two = icon.pixmap(QSize(36, 36), 2.0);
    EXPECT_EQ(one.size(), QSize(36, 36));
    EXPECT_EQ(two.size(), QSize(72, 72));
    EXPECT_EQ(two.devicePixelRatio(), 2.0);
  }
}

TEST(VelaUtilPathTest, DeleteUserDataTouchesOnlyThatUser) {
  const QString root = MacOSUtil::getAppDocumentPath();
  // Creates the file, with any missing parent folders, holding one byte.
  auto touch = [](const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  };
  touch(root + "carol@demo.zem/user.dat");
  touch(root + "carol@demo.zem/image/a.jpg");
  touch(root + "dave@demo.zem/user.dat");
  touch(root + "users_info");
  // A folder outside the document path, named with a fresh GUID, holds data that must survive
  // every deletion below.
  const QString outside = QDir::tempPath() + "/zem-outside-" + MacOSUtil::genGUID();
  touch(outside + "/keep.txt");
  // A user folder that is a link to somewhere else is not followed.
  QFile::link(outside, root + "linked@demo.zem");
  // A link inside the user's folder goes, its target stays.
  QFile::link(outside, root + "carol@demo.zem/to-outside");

  struct Case {
    const char* id;
    bool deleted;
  };
  // Ids that are empty, dot names or contain a separator are refused before any path is built; the
  // linked folder is refused; a real user folder is deleted; an id with no folder succeeds with
  // nothing to do.
  const Case cases[] = {
      {"", false},      {".", false},           {"..", false},
      {"/", false},     {"\\", false},          {"../dave@demo.zem", false},
      {"a/b", false},   {"linked@demo.zem", false}, {"carol@demo.zem", true},
      {"nobody@demo.zem", true},  // nothing there: nothing to do
  };
  for (const Case& c : cases) EXPECT_EQ(VELAUtil::deleteUserData(c.id), c.deleted) << c.id;

  // Only that one folder goes: another user's folder, the file beside them and the link's target
  // remain.
  EXPECT_FALSE(QFileInfo::exists(root + "carol@demo.zem"));
  EXPECT_TRUE(QFileInfo::exists(root + "dave@demo.zem/user.dat"));
  EXPECT_TRUE(QFileInfo::exists(root + "users_info"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  // The refused link is still a link; it and the outside folder are removed by hand so later runs
  // start from the same state.
  EXPECT_TRUE(QFileInfo(root + "linked@demo.zem").isSymLink());
  QFile::remove(root + "linked@demo.zem");
  QDir(outside).removeRecursively();
}

TEST(VelaUtilPathTest, UserFoldersArePrivate) {
  // Asking for the image folder is enough for the test to find it on disk right after, with mode
  // 0700.
  const QString images = VELAUtil::getUserImageDirectory("erin@demo.zem");
  EXPECT_EQ(images, MacOSUtil::getAppDocumentPath() + "erin@demo.zem/image/");
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(images).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(VELAUtil::getSchedulerDirectory("erin@demo.zem"),
            MacOSUtil::getAppDocumentPath() + "erin@demo.zem/scheduler/");
  EXPECT_EQ(VELAUtil::getWeatherDirectory(), MacOSUtil::getAppDocumentPath() + "weather/");
}

// Gives the first block, then fails.
class FailingDevice : public QIODevice {
 public:
  // Opened on construction so read can be called at once; sequential, like a pipe.
  FailingDevice() { open(QIODevice::ReadOnly); }
  bool isSequential() const override { return true; }

 protected:
  // The first call fills the whole buffer with 'a'; every later call fails with -1.
  qint64 readData(char* data, qint64 max) override {
    if (reads_++ > 0) return -1;
    memset(data, 'a', max);
    return max;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  int reads_ = 0;
};

TEST(VelaUtilDigestTest, Md5OfWholeFilesAndReadErrors) {
  zem_test::TempDir dir;
  // 10,000 bytes crosses the 4096-byte blocks.
  const std::string path = dir.Write("f", std::string(10000, 'z'));
  // openssl md5 -r prints the hex digest first, so its first 32 characters are what the result
  // must match; 10,000 bytes are two full 4096-byte blocks and 1808 bytes more.
  auto md5sum = zem_test::RunProgram("openssl", {"md5", "-r", QString::fromStdString(path)});
  ASSERT_EQ(md5sum.exit_code, 0);
  std::string digest = "untouched";
  ASSERT_TRUE(VELAUtil::makeFileMD5Value(QString::fromStdString(path), &digest));
  EXPECT_EQ(digest, md5sum.out.left(32).toStdString());
  // An empty file gets 0 from its first read and still yields a digest.
  ASSERT_TRUE(VELAUtil::makeFileMD5Value(QString::fromStdString(dir.Write("empty", "")), &digest));
  EXPECT_EQ(digest, "d41d8cd98f00b204e9800998ecf8427e");

  // Reset so that the next two checks can show a failure leaves the output untouched.
  digest = "untouched";
  EXPECT_FALSE(VELAUtil::makeFileMD5Value(QString::fromStdString(dir.File("missing")), &digest));
  FailingDevice failing;
  // The first block is read, then the failed read returns false before the digest is written.
  EXPECT_FALSE(VELAUtil::makeDeviceMD5Value(failing, &digest));
  EXPECT_EQ(digest, "untouched");
}

ProxySetting MakeProxy(int64_t type, const char* host, int64_t port, const char* user,
                       const char* password) {
  ProxySetting s(type);
  s.host = host;
  s.port = port;
  s.userName = user;
  s.passWord = QString::fromUtf8(password);
  return s;
}

// Each test starts without a defaults file; the tests read what saveProxySetting stored through
// secrets_, which stands in for the keyring.
class VelaUtilProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QFile::remove(VELAUtil::userDefaultsPath());
  }
  zem_test::FakeSecretStore secrets_;
};

TEST_F(VelaUtilProxyTest, EachTypeSurvivesAReloadWithThePasswordInTheKeyring) {
  // Nothing saved yet: the lookup finds no data and returns null, and the default type 0 is not
  // saved either.
  EXPECT_EQ(VELAUtil::getProxySetting(3), nullptr);  // never saved
  auto none = VELAUtil::getDefaultProxySetting();
  EXPECT_EQ(none, nullptr);

  const struct {
    int64_t type;
    const char* name;
    const char* host;
    int64_t port;
    const char* user;
    const char* password;
  } rows[] = {
      {0, "No proxy", "", 0, "", ""},
      {4, "HTTP/1.1", "proxy.corp", 3128, "alice", "s3cret"},
      {3, "SOCKS5", "10.0.0.9", 1080, "bob", "p\xC3\xA4ss"},
  };
  // Type 0 has no password, so saving it deletes its keyring entry, which still counts as success.
  for (const auto& r : rows) {
    ProxySetting s = MakeProxy(r.type, r.host, r.port, r.user, r.password);
    s.typeName = r.name;
    EXPECT_TRUE(VELAUtil::saveProxySetting(s));
  }
  // Stored as a 32-bit int under its own key and read back by getDefaultProxySetting.
  VELAUtil::setDefaultProxyType(3);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Each reload takes the password from the keyring, since the file holds it blank.
    auto s = VELAUtil::getProxySetting(r.type);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->type, r.type);
    EXPECT_EQ(s->typeName, r.name);
    EXPECT_EQ(s->host, r.host);
    EXPECT_EQ(s->port, r.port);
    EXPECT_EQ(s->userName, r.user);
    EXPECT_EQ(s->passWord, QString::fromUtf8(r.password));
  }
  EXPECT_EQ(VELAUtil::getDefaultProxySetting()->type, 3);
  EXPECT_EQ(secrets_.secrets.at("im_proxy_3"), QString::fromUtf8("p\xC3\xA4ss"));
  EXPECT_EQ(secrets_.secrets.at("im_proxy_4"), "s3cret");
  // The password-less type leaves no keyring entry.
  EXPECT_EQ(secrets_.secrets.count("im_proxy_0"), 0u);

  // The file holds no password and is private.
  QFile file(VELAUtil::userDefaultsPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_FALSE(bytes.contains("s3cret"));
  struct stat st {};
  ASSERT_EQ(stat(QFile::encodeName(file.fileName()).constData(), &st), 0);
  // 0600 comes from the chmod after every sync; the folder's 0700 from the private folder creation
  // in userDefaults.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(QFile::encodeName(QFileInfo(file.fileName()).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Python's plistlib reads the stored bytes as a keyed archive: the root's class and its ancestor,
// the keys in the order written, and their values, with the password stored as an empty string
// while the keyring gets it.
TEST_F(VelaUtilProxyTest, PlistlibReadsTheArchiveInKeyOrder) {
  ProxySetting s = MakeProxy(3, "10.0.0.9", 1080, "bob", "secret");
  s.typeName = "SOCKS5";
  ASSERT_TRUE(VELAUtil::saveProxySetting(s));
  const QByteArray archive = VELAUtil::userDefaults()->value("im_proxy_3").toByteArray();
  const char* script = R"(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
o = a['$objects']
root = o[a['$top']['root'].data]
c = o[root['$class'].data]
print(c['$classname'], c['$classes'])
keys = [k for k in root if k != '$class']
print(keys)
print(root['proxy_type'], repr(o[root['proxy_type_name'].data]), repr(o[root['proxy_host'].data]),
      root['proxy_port'], repr(o[root['proxy_user_name'].data]), repr(o[root['proxy_password'].data]))
)";
  // The archive is fed to the script on standard input.
  auto r = zem_test::RunProgram("python3", {"-c", script}, archive);
  ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
  EXPECT_EQ(r.out.toStdString(),
            "ProxySetting ['ProxySetting', 'NSObject']\n"
            "['proxy_type', 'proxy_type_name', 'proxy_host', 'proxy_port', 'proxy_user_name', "
            "'proxy_password']\n"
            "3 'SOCKS5' '10.0.0.9' 1080 'bob' ''\n");
  EXPECT_EQ(secrets_.secrets.at("im_proxy_3"), "secret");
}

TEST_F(VelaUtilProxyTest, WithoutAKeyringThePasswordStaysInMemoryAndOldClearOnesMove) {
  // With the keyring unavailable, every writeSecret fails.
  secrets_.available = false;
  const ProxySetting s = MakeProxy(4, "proxy.corp", 8080, "alice", "memory-only");
  // Saving reports false because a nonempty password could not be kept, and the memory-only flag
  // turns on.
  EXPECT_FALSE(VELAUtil::saveProxySetting(s));
  EXPECT_TRUE(VELAUtil::proxyPasswordKeptInMemoryOnly());
  // The reload fills the password from the in-process map, while the file holds it blank.
  EXPECT_EQ(VELAUtil::getProxySetting(4)->passWord, "memory-only");
  QFile file(VELAUtil::userDefaultsPath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_FALSE(file.readAll().contains("memory-only"));

  // An archive from an older build with the password in clear: read, and
  // moved to the keyring on the way; without a keyring it stays as it was.
  const ProxySetting old = MakeProxy(3, "h", 1, "u", "clear");
  {
    // Writes an archive with the password in clear straight into the file.
    auto settings = VELAUtil::userDefaults();
    settings->setValue("im_proxy_3", KeyedArchiver::archivedDataWithRootObject(old));
    VELAUtil::syncUserDefaults(*settings);
  }
  // The keyring refuses, so the file stays untouched and the clear password is returned from it.
  EXPECT_EQ(VELAUtil::getProxySetting(3)->passWord, "clear");
  EXPECT_EQ(KeyedUnarchiver::unarchiveRootObject<ProxySetting>(
                VELAUtil::userDefaults()->value("im_proxy_3").toByteArray())
                ->passWord,
            "clear");
  secrets_.available = true;
  // With the keyring back, the read stores the password there and rewrites the file with it blank.
  EXPECT_EQ(VELAUtil::getProxySetting(3)->passWord, "clear");
  EXPECT_EQ(secrets_.secrets.at("im_proxy_3"), "clear");
  auto rewritten = KeyedUnarchiver::unarchiveRootObject<ProxySetting>(
      VELAUtil::userDefaults()->value("im_proxy_3").toByteArray());
  ASSERT_NE(rewritten, nullptr);
  EXPECT_EQ(rewritten->passWord, "");
}

// SetUp runs TearDown first, so makers and windows left by earlier tests do not carry over.
class PlaceholderFreeTest : public ::testing::Test {
 protected:
  // No maker or window left by tests before.
  void SetUp() override { TearDown(); }
  void TearDown() override {
    VELAUtil::setContactInfoWindowMaker(nullptr);
    VELAUtil::setTeamInfoWindowMaker(nullptr);
    VELAUtil::setMsgLogWindowMaker(nullptr);
    VELAUtil::setPreferencesWindowMaker(nullptr);
    // closeAllWindow and then releaseManager drop every registered window and the shared manager
    // itself.
    WindowsManager::sharedManager()->closeAllWindow();
    WindowsManager::releaseManager();
  }
};

// Records each call as "section id parent"; an empty parent leaves a trailing space.
class FakeMsgLogWindow : public QWidget, public MsgLogWindowInterface {
 public:
  void showMsgLogWithSection(int section, const QString& id, const QString& parent) override {
    shown << QStringLiteral("%1 %2 %3").arg(section).arg(id, parent);
  }
  QStringList shown;
};

class FakePreferencesWindow : public QWidget, public PreferencesWindowInterface {
 public:
  void showViewWithSection(int section) override { sections.push_back(section); }
  std::vector<int> sections;
};

TEST_F(PlaceholderFreeTest, PopupsReuseRegisteredWindows) {
  // Preferences: nothing without the window installed; then made once and
  // switched to each section asked for.
  VELAUtil::PopupPreferenceWindow(1);
  // Without a maker nothing is registered under the preference id.
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(kWindowIdPreference), nullptr);
  FakePreferencesWindow* made_prefs = nullptr;
  // The maker remembers the window it made, so the test can compare it with the registered one.
  VELAUtil::setPreferencesWindowMaker([&] { return made_prefs = new FakePreferencesWindow(); });
  VELAUtil::PopupPreferenceWindow(1);
  QWidget* prefs = WindowsManager::sharedManager()->findWindowWithWindowID(kWindowIdPreference);
  ASSERT_NE(prefs, nullptr);
  EXPECT_EQ(prefs, made_prefs);
  EXPECT_TRUE(prefs->isVisible());
  // A second popup reuses the window and only switches section: one window registered, sections 1
  // then 2.
  VELAUtil::PopupPreferenceWindow(2);
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(kWindowIdPreference), prefs);
  EXPECT_EQ(WindowsManager::sharedManager()->windowsArray().size(), 1u);
  EXPECT_EQ((std::vector<int>{1, 2}), made_prefs->sections);

  // Contact cards: by user id, made once by the installed maker. Makers
  // installed one after the other keep each other.
  int made = 0;
  FakeMsgLogWindow* log = nullptr;
  // Counts calls: two popups for the same id must make one card.
  VELAUtil::setContactInfoWindowMaker([&](const QString&) {
    ++made;
    return new QWidget();
  });
  // The maker shows the first section itself; the later popup must reach the same window, since
  // log->shown has to list both calls.
  VELAUtil::setMsgLogWindowMaker([&](int section, const QString& id, const QString& parent) {
    log = new FakeMsgLogWindow();
    log->showMsgLogWithSection(section, id, parent);
    return log;
  });
  VELAUtil::PopupContactInfoWindow("bob@demo.zem");
  VELAUtil::PopupContactInfoWindow("bob@demo.zem");
  EXPECT_EQ(made, 1);
  // The unique_ptr deletes the card at the end of the test, as owned_log does for the history
  // window.
  std::unique_ptr<QWidget> card(
      WindowsManager::sharedManager()->findWindowWithWindowID("bob@demo.zem"));
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(card->isVisible());

  VELAUtil::PopupMsgLogViewCWindowWithSection(1, "bob@demo.zem", "");
  VELAUtil::PopupMsgLogViewCWindowWithSection(2, "team-1", "dep-9");
  std::unique_ptr<QWidget> owned_log(log);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->shown, QStringList({"1 bob@demo.zem ", "2 team-1 dep-9"}));

  // No maker: nothing opens (the application delegate, made by earlier
  // tests, installs the team information window's).
  VELAUtil::setTeamInfoWindowMaker(nullptr);
  // With the maker cleared, no window is registered under the team id.
  VELAUtil::PopupTeamInfoWindow("team-1", 0);
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID("team-1"), nullptr);
}

}  // namespace
