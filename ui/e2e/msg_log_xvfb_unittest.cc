// The message-history window in the real `zem`, as a new user meets it.
// Bob logs in with the generated 100,000-message history in his data
// folder (his demo user key); alice, in a `zem-cli shell`, writes him
// Chinese text, a link and an emoticon. From the keyboard only, bob
//   - opens the history with the title bar's button (section 0);
//   - goes down to the contacts section, into the outline, opens the group
//     and steps onto alice: her messages on the one page there is;
//   - deletes her history from the delete button and its confirmation (her
//     rows are marked deleted in his file, read with the sqlcipher command
//     line);
//   - back in the recent section, opens his 20,000-message conversation
//     (the page field shows its last page, whose newest row is a file he
//     received, put into his file before he logs in), picks the 15th of a
//     month its generated rows span in the calendar (the page that holds
//     that day's first message),
//     closes it again with Escape, types a page and steps to the next one
//     with its button;
//   - searches the history from the search field for alice's newer line.
// The page field is read through the clipboard (Ctrl+A, Ctrl+C, xclip).
// At scale 1 (scale 2: see the instantiation below); screenshots in <build>/test-artifacts/history-e2e-*.png.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <iostream>
#include <filesystem>
#include <string>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/company_data.h"
#include "ui/e2e/app_xvfb_fixture.h"

#if ZEM_HAVE_HISTORY_GENERATOR
#include "bench/kit/message_history.h"
#endif

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kBobPassword[] = "demo-bob";
constexpr char kBobKey[] = "728c2e671c5a034a174a81d02c7e12bd";  // his demo user key
constexpr uint32_t kFcGroupIds = 0x1910003;
constexpr char kChinese[] = "你好，鲍勃！今天的计划在这里";
constexpr char kLink[] = "https://example.com/plan?week=50";
constexpr char kFound[] = "the zebra report is ready";
// Seconds from 1601-01-01 to 1970-01-01: message times count from 1601.
constexpr int64_t kEpochDelta = 11644473600LL;

class MsgLogXvfbTest : public zem_test::AppXvfbTest, public ::testing::WithParamInterface<double> {
 protected:
  MsgLogXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  void Shot(const std::string& name) {
    Screenshot("history-e2e-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  std::string Sql(const std::string& sql) { return History(kBob, kBobKey, sql); }
  // The focused line edit's text, through the clipboard.
  std::string CopyField() {
    Keys({"ctrl+a", "ctrl+c"});
    return Run("/usr/bin/xclip", {"-display", display_, "-o", "-selection", "clipboard"});
  }
  // Waits until the focused field reads |text|.
  bool FieldReads(const std::string& text, std::chrono::milliseconds timeout = seconds(30)) {
    return WaitUntil([&] { return CopyField() == text; }, timeout);
  }
};

TEST_P(MsgLogXvfbTest, BobWalksHisHistoryByKeyboard) {
#if !ZEM_HAVE_HISTORY_GENERATOR
  GTEST_SKIP() << "the history generator is not built here";
#else
  if (access(qdb::testing::kSqlcipherPath, X_OK) != 0)
    GTEST_SKIP() << "sqlcipher is not installed (scripts/setup)";
  // As a settled user has it: the generated history after its first open,
  // in his data folder before he logs in.
  const std::string cached =
      zem_bench::CachedIndexedMessageHistory(kBob, kBobKey, zem_bench::kWindowTestHistoryMessages);
  ASSERT_FALSE(cached.empty());
  const fs::path history = HistoryFile(kBob);
  for (const fs::path& dir : {history.parent_path().parent_path().parent_path(),
                              history.parent_path().parent_path(), history.parent_path()}) {
    fs::create_directories(dir);
    chmod(dir.c_str(), 0700);
  }
  ASSERT_TRUE(fs::copy_file(cached, history));
  chmod(history.c_str(), 0600);
  // The big conversation's newest row: a file he received a minute past
  // eight this morning (its time reads 08:01:05 on the page).
  {
    std::time_t now = std::time(nullptr);
    std::tm at{};
    localtime_r(&now, &at);
    at.tm_hour = 8;
    at.tm_min = 1;
    at.tm_sec = 5;
    at.tm_isdst = -1;
    const int64_t when = (static_cast<int64_t>(std::mktime(&at)) + kEpochDelta) * 1000000;
    const std::string big = zem_bench::HistoryBigConversation();
    Sql("INSERT INTO msglog(id, msg_type, msg_from_uid, msg_from, msg_body, msg_font, msg_time, "
        "multi_count, multi_uids, msg_param, msg_subtype, msg_format, readed, deleted) VALUES ('" +
        big + "', 1, '" + big + "', '" + big + "', 'budget-2027.xlsx', '', " + std::to_string(when) +
        ", 0, '', '1500000,0', 2, '/nonexistent/budget-2027.xlsx', 1, 0);");
    ASSERT_EQ("1\n", Sql("SELECT count(*) FROM msglog WHERE msg_body = 'budget-2027.xlsx';"));
  }
  // Alice is in bob's default contact group.
  standin::DataRow contact;
  contact.key = kAlice;
  contact.fields.emplace_back(kFcGroupIds, "0");
  server_.data().SetRow(standin::kCatContacts, kBob, contact);

  // On a failure, the program's logs and output.
  struct Dump {
    std::function<void()> f;
    ~Dump() { f(); }
  } dump{[this] {
    if (HasFailure()) std::cerr << "zem's logs:\n" << Logs() << "zem's output:\n" << ZemOutput();
  }};
  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  const std::string main = StartAndLogIn(kBob, kBobPassword, start);
  ASSERT_FALSE(main.empty());
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(StartShell(&alice, kAlice));
  ASSERT_TRUE(alice.Send("emoticon markup _vela_emoticon_sys_0001_"));
  ASSERT_TRUE(alice.WaitFor("emoticon markup _vela_emoticon_sys_0001_ ", seconds(30)))
      << alice.Output();
  for (const std::string& body : {std::string(kChinese), std::string(kLink),
                                  std::string("[emts]_vela_emoticon_sys_0001_[/emts]")}) {
    ASSERT_TRUE(alice.Send(std::string("say ") + kBob + " " + body));
    ASSERT_TRUE(alice.WaitFor(std::string("ok say ") + kBob, seconds(30))) << alice.Output();
  }
  const std::string alice_rows =
      std::string("SELECT count(*) FROM msglog WHERE id = '") + kAlice + "' AND deleted = 0;";
  ASSERT_TRUE(WaitForHistory(kBob, kBobKey, alice_rows, "3\n", seconds(90))) << Sql(alice_rows);

  // The title bar's history button: the portrait has the focus, the
  // button is the seventh stop.
  Focus(main);
  Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space"});
  const std::string window = WaitForWindow("^Message History$");
  ASSERT_FALSE(window.empty()) << ZemOutput();
  Focus(window);
  Shot("1-opened");

  // The sections have the focus: down to the contacts, into the outline,
  // the group opened, alice. Her one page: every page button is off, so
  // Tab goes on to the page field.
  Keys({"Down", "Down", "Tab", "Down", "Right", "Down", "Tab"});
  EXPECT_TRUE(FieldReads("1"));
  Shot("2-alice");

  // Delete: the calendar, then the delete button; Return takes the
  // confirmation's OK.
  const size_t windows = ZemWindows().size();
  Keys({"Tab", "Tab", "space"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Shot("3-delete-asked");
  Keys({"Return"});
  EXPECT_TRUE(WaitForHistory(kBob, kBobKey, alice_rows, "0\n")) << Sql(alice_rows);
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  // She writes again; the search below finds it (the search looks back 7
  // days at first; the generated history ends earlier).
  ASSERT_TRUE(alice.Send(std::string("say ") + kBob + " " + kFound));
  ASSERT_TRUE(alice.WaitFor(std::string("ok say ") + kBob, seconds(30))) << alice.Output();
  ASSERT_TRUE(WaitForHistory(kBob, kBobKey, alice_rows, "1\n")) << Sql(alice_rows);

  // The big conversation from the recent section: its place in the list
  // is read from the file as the section reads it.
  const std::string big = zem_bench::HistoryBigConversation();
  const std::string recent = Sql(
      "SELECT id FROM msglog WHERE deleted=0 AND msg_type = 1 AND serial in (SELECT max(serial) "
      "FROM msglog GROUP BY id) ORDER BY serial DESC;");
  const size_t at = ("\n" + recent).find("\n" + big + "\n");
  ASSERT_NE(at, std::string::npos) << recent;
  const size_t place = static_cast<size_t>(std::count(recent.begin(), recent.begin() + at, '\n'));
  const int64_t count = std::stoll(
      Sql("SELECT count(*) FROM msglog WHERE id = '" + big + "' AND msg_type = 1 AND deleted = 0;"));
  const int64_t pages = (count + 19) / 20;
  ASSERT_GT(pages, 501);
  // From the delete button back: the calendar is off now, the page field
  // reads 1; then the outline (the page buttons are off) and the sections,
  // up to the recent ones.
  Focus(window);
  Keys({"shift+Tab"});
  EXPECT_TRUE(FieldReads("1"));
  Keys({"shift+Tab", "shift+Tab", "Up", "Up", "Tab", "Home"});
  std::vector<std::string> downs(place, "Down");
  Keys(downs);
  // The newest page: the first and previous buttons, then the field.
  // The newest page shows at once; the count comes on its own thread, and
  // until it is in the first and previous buttons are off: one Tab reaches
  // the field then, three once it is in.
  Keys({"Tab"});
  if (!FieldReads(std::to_string(pages), seconds(5))) Keys({"Tab", "Tab"});
  EXPECT_TRUE(FieldReads(std::to_string(pages))) << "the newest page of " << big;
  Shot("4-big-newest");

  // The calendar opens on this month (the file row's) with the focus on
  // the 1st: back to the month of the conversation's middle message (the
  // generated rows end long before today), to the 15th, Return. The page
  // shown holds that day's first message; it waits for the conversation's
  // (serial, time) list.
  const std::time_t middle = static_cast<std::time_t>(
      std::stoll(Sql("SELECT msg_time FROM msglog WHERE id = '" + big +
                     "' AND msg_type = 1 AND deleted = 0 ORDER BY msg_time LIMIT 1 OFFSET " +
                     std::to_string(count / 2) + ";")) / 1000000 - kEpochDelta);
  std::time_t now = std::time(nullptr);
  std::tm today{}, day{};
  localtime_r(&now, &today);
  localtime_r(&middle, &day);
  const int months_back = (today.tm_year - day.tm_year) * 12 + today.tm_mon - day.tm_mon;
  ASSERT_GT(months_back, 0);
  day.tm_mday = 15;
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  day.tm_isdst = -1;
  const int64_t moment = (static_cast<int64_t>(std::mktime(&day)) + kEpochDelta) * 1000000;
  Keys({"Tab", "space"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Keys(std::vector<std::string>(months_back, "Prior"));
  Shot("5-calendar");
  Keys(std::vector<std::string>(14, "Right"));
  Keys({"Return"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  const int64_t before = std::stoll(Sql("SELECT count(*) FROM msglog WHERE id = '" + big +
                                        "' AND msg_type = 1 AND deleted = 0 AND msg_time < " +
                                        std::to_string(moment) + ";"));
  const int64_t index = std::min(before, count - 1);
  const int64_t page = pages - 1 - (count - 1 - index) / 20;
  ASSERT_LT(page + 1, pages) << "the 15th must lie before the newest page";
  Keys({"shift+Tab"});
  EXPECT_TRUE(FieldReads(std::to_string(page + 1)))
      << "the 15th: " << before << " messages before it of " << count;
  Shot("6-day");
  // Escape closes the calendar and changes nothing.
  Keys({"Tab", "space"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Keys({"Escape"});
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(30)));
  Keys({"shift+Tab"});
  EXPECT_TRUE(FieldReads(std::to_string(page + 1)));

  // A page typed into the field, then the next one by its button (two
  // stops back: the last and next buttons).
  Type("500");
  Keys({"Return"});
  EXPECT_TRUE(FieldReads("500"));
  Keys({"shift+Tab", "shift+Tab", "space", "Tab", "Tab"});
  EXPECT_TRUE(FieldReads("501"));
  Shot("7-page-501");

  // Find: past the calendar and delete buttons into the search field.
  Keys({"Tab", "Tab", "Tab"});
  Type("zebra");
  Keys({"Return"});
  // The progress sheet may come and go before it is seen; the search is
  // over once it is gone.
  WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(5));
  ASSERT_TRUE(WaitUntil([&] { return ZemWindows().size() == windows; }, seconds(60)));
  Shot("8-found");
#endif
}

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, MsgLogXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

}  // namespace
