// The conversation's rules against a recording page, on the seams' fakes
// (the history in memory, the preferences, the own session, presence and
// team rights, the sender) and the timers on a fake clock, with no core at
// all: what is loaded and in which slices, when it is marked read and the
// list and counters told; the send refusals and the cut of a long input;
// the input's font and colour from the preferences.
#include "ui/session/conversation_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "ui/testing/recording_conversation.h"
#include "ui/testing/recording_conversation_page.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/session_fakes.h"
#include "ui/testing/shell_fakes.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr char kBob[] = "bob@demo.zem";
constexpr char kTeam[] = "900001";
constexpr int kPerson = ConversationController::kSessionPerson;
constexpr int kTeamType = ConversationController::kSessionTeam;

class ConversationControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    core_.has_core = true;
    core_.logged_in = true;
    core_.user_id = "alice@demo.zem";
    preferences_.available = true;
    counters_.available = true;
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
    controller_ = std::make_unique<ConversationController>(page_, view_);
  }
  void TearDown() override {
    controller_.reset();
    NotificationCenter::defaultCenter().removeObserver(token_);
  }

  // Every notification posted since the last call, in order.
  std::vector<Notification> Heard() {
    std::vector<Notification> out;
    out.swap(heard_);
    return out;
  }
  // Stores |count| messages from Bob in the conversation |id|, oldest
  // first, bodies "<prefix><n>"; the serial of the last.
  int64_t Store(const std::string& id, int count, bool read, const std::string& prefix) {
    const int64_t serial = zem_test::StoreMessages(id, kHistoryTypeChat, count, read, prefix, kBob, &clock_us_);
    EXPECT_TRUE(count == 0 || serial > 0);
    return serial;
  }
  void Open(const QString& id, int type) {
    controller_->setSessionID(id);
    controller_->setSessionType(type);
    view_.id = id;
    view_.type = type;
    page_.rows.clear();
    page_.calls.clear();
    history_.calls.clear();
    controller_->load();
  }
  // Runs the unread slices still to come.
  void RunSlices() { clock_.Advance(0); }

  zem_test::FakeCoreSession core_;
  zem_test::FakePreferenceStore preferences_;
  zem_test::FakeHistoryCounters counters_;
  zem_test::FakeChatHistory history_;
  zem_test::RecordingChatSender sender_;
  zem_test::ScriptedSessionSources sources_;
  int64_t clock_us_ = 0;
  zem_test::FakeClock clock_{QDateTime::fromMSecsSinceEpoch(1'765'000'000'000)};
  zem_test::RecordingConversationPage page_;
  zem_test::RecordingConversation view_;
  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
  std::unique_ptr<ConversationController> controller_;
};

// "<prefix><from>" .. "<prefix><to - 1>".
QStringList Bodies(const char* prefix, int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QString::fromLatin1(prefix) + QString::number(i);
  return out;
}

// Bodies("<prefix>", from, to), each padded with 'w' to |length|
// characters.
QStringList LongBodies(const char* prefix, int from, int to, size_t length) {
  QStringList out = Bodies(prefix, from, to);
  for (QString& body : out) body = body.leftJustified(static_cast<qsizetype>(length), QLatin1Char('w'));
  return out;
}

// At most 20 at first: the newest read ones wherever they lie, and every
// unread one, each once, in serial order; all read afterwards; with 20 or
// more unread only those. Unread rows beyond the first slice come in later
// turns above the newest, in order: the newest 100 first (read as 20, then
// 80 more), then 20, then as many as fit the budget; rows read but beyond
// what the first slice may cost come in later turns too, also when no
// unread row is left to read. A team's conversation (its messages and
// notices under the team's type) loads and is marked read the same way.
TEST_F(ConversationControllerTest, LoadsTheNewestReadAndEveryUnreadThenMarksRead) {
  struct Run {
    int count;
    bool read;
    const char* prefix;
    uint32_t subtype = 0;
    size_t length = 0;  // bodies padded with 'w' to this length
  };
  // A body the view shows whole (what the input allows), so that five cost
  // more than the first slice may.
  constexpr size_t kLong = ConversationController::kMaxInputLength;
  static_assert(5 * (ConversationController::kRowCost + kLong) > ConversationController::kFirstUnreadSliceCost);
  const struct {
    const char* id;
    int type;
    std::vector<Run> runs;  // stored in this order
    QStringList shown;
  } cases[] = {
      {"p1@demo.zem", kPerson, {{40, true, "r"}, {3, false, "u"}}, Bodies("r", 23, 40) + Bodies("u", 0, 3)},
      {"p2@demo.zem", kPerson, {{10, true, "r"}, {25, false, "u"}}, Bodies("u", 0, 25)},
      {"p3@demo.zem", kPerson, {{5, true, "r"}, {0, false, "u"}}, Bodies("r", 0, 5)},
      {"p4@demo.zem", kPerson, {{2, true, "r"}, {1450, false, "u"}}, Bodies("u", 0, 1450)},
      {"p5@demo.zem", kPerson, {{25, true, "r"}}, Bodies("r", 5, 25)},
      // Offline messages, then the file accepted meanwhile: its row is read
      // and the newest (the page leaves it undrawn).
      {"p6@demo.zem",
       kPerson,
       {{30, true, "r"}, {2, false, "u"}, {1, true, "file", kHistorySubtypeFile}, {1, false, "v"}},
       Bodies("r", 14, 30) + Bodies("u", 0, 2) + Bodies("file", 0, 1) + Bodies("v", 0, 1)},
      {"p7@demo.zem", kPerson, {{2, false, "u"}, {1, true, "r"}}, Bodies("u", 0, 2) + Bodies("r", 0, 1)},
      {"p8@demo.zem",
       kPerson,
       {{2, true, "r"}, {1, false, "u"}, {2, true, "s"}},
       Bodies("r", 0, 2) + Bodies("u", 0, 1) + Bodies("s", 0, 2)},
      // One unread row older than the newest 20, one the oldest of them:
      // exactly the newest 18 read rows (s0 is in the newest 20 too) and
      // both unread ones, none of the read ones between them.
      {"p9@demo.zem",
       kPerson,
       {{5, true, "r"}, {1, false, "u"}, {3, true, "m"}, {1, false, "v"}, {19, true, "s"}},
       Bodies("u", 0, 1) + Bodies("v", 0, 1) + Bodies("s", 1, 19)},
      {kTeam,
       kTeamType,
       {{30, true, "r"}, {1, false, "u"}, {1, false, "n", kHistorySubtypeTeamNotice}, {1, true, "s"}},
       Bodies("r", 13, 30) + Bodies("u", 0, 1) + Bodies("n", 0, 1) + Bodies("s", 0, 1)},
      {"900002", kTeamType, {{3, true, "r"}, {150, false, "u"}}, Bodies("u", 0, 150)},
      // Five long unread rows after two read ones: all read at the open,
      // which finds no older unread row; the first slice shows as many of
      // the newest as it may, the rest follow in later turns.
      {"p10@demo.zem", kPerson, {{2, true, "r"}, {5, false, "l", 0, kLong}},
       Bodies("r", 0, 2) + LongBodies("l", 0, 5, kLong)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const uint32_t history_type = c.type == kTeamType ? kHistoryTypeTeam : kHistoryTypeChat;
    int unread = 0;
    bool costly = false;  // unread rows costing more than the first slice may
    for (const Run& run : c.runs) {
      for (int i = 0; i < run.count; ++i) {
        HistoryRecord r;
        r.id = c.id;
        r.msg_type = history_type;
        r.msg_subtype = run.subtype;
        r.msg_from_uid = r.msg_from = kBob;
        r.msg_body = QString::fromLatin1(run.prefix + std::to_string(i))
                         .leftJustified(static_cast<qsizetype>(run.length), QLatin1Char('w'))
                         .toStdString();
        r.msg_time = 13'400'000'000'000'000 + ++clock_us_;
        r.read = run.read;
        ASSERT_GT(ChatHistory::current().insert(r), 0);
      }
      if (!run.read) unread += run.count;
      if (!run.read && run.length > 0) costly = true;
    }
    Open(QString::fromLatin1(c.id), c.type);
    const bool sliced = unread > ConversationController::kFirstUnreadSlice;
    EXPECT_EQ(sliced || costly, controller_->loadingUnread());
    if (sliced || costly) EXPECT_GT(ChatHistory::current().unreadCount(c.id, 0), 0u);
    RunSlices();
    EXPECT_FALSE(controller_->loadingUnread());
    // The bodies' heads, so that a difference among long rows reads.
    auto heads = [](const QStringList& bodies) {
      QStringList out;
      for (const QString& body : bodies) out << body.left(8);
      return out.join(QLatin1Char(' ')).toStdString();
    };
    EXPECT_TRUE(c.shown == page_.Bodies())
        << "shown:  " << heads(page_.Bodies()) << "\nwanted: " << heads(c.shown);
    EXPECT_EQ(0u, ChatHistory::current().unreadCount(c.id, 0));
    if (sliced) {
      ASSERT_GE(history_.calls.size(), 4u);
      EXPECT_TRUE(history_.calls[0].ends_with(" 20")) << history_.calls[0];
      EXPECT_TRUE(history_.calls[1].ends_with(" 80")) << history_.calls[1];
      EXPECT_TRUE(history_.calls[2].ends_with(" 20")) << history_.calls[2];
      EXPECT_EQ(page_.calls.first(), QStringLiteral("below 100"));
    }
    if (sliced || costly) {
      EXPECT_TRUE(page_.calls.value(0).startsWith("below ")) << page_.calls.value(0).toStdString();
      for (const QString& call : page_.calls.mid(1)) EXPECT_TRUE(call.startsWith("above ")) << call.toStdString();
    }
  }
}

// The next slice costs as much as fits the budget at the last one's pace,
// between the smallest and the largest slice's cost.
TEST(ConversationControllerSlices, NextSliceFitsTheBudget) {
  const struct {
    size_t cost;
    int64_t took_ns;
    size_t next;
  } cases[] = {
      {10'000, 0, 40'000},            // too fast to measure: the largest
      {0, 5'000'000, 4'000},          // nothing shown: the smallest
      {10'000, 1'000'000, 40'000},    // 0.1 us a unit
      {40'000, 10'000'000, 40'000},   // 0.25 us a unit: exactly the largest
      {8'000, 4'000'000, 20'000},     // 0.5 us a unit
      {10'000, 20'000'000, 5'000},    // 2 us a unit
      {10'000, 25'000'000, 4'000},    // 2.5 us a unit: exactly the smallest
      {5'100, 100'000'000, 4'000},    // one long row in 100 ms
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cost << " in " << c.took_ns << " ns");
    EXPECT_EQ(c.next, ConversationController::NextUnreadSlice(c.cost, c.took_ns));
  }
}

// A peer's tool can send bodies far longer than the input allows, each
// costing the view as much as dozens of ordinary rows: a slice is bounded
// by what its rows cost, not by their number (at least one row a slice),
// so the open shows a few of them and the rest come in later turns, in
// order, each once, and all are marked read after the last. A body counts
// as far as the view shows it (what the input allows), each line break
// twice (its character, and the line it costs the view) whatever character
// breaks it, each emoticon and picture it shows as kPictureCost more.
TEST_F(ConversationControllerTest, SlicesAreBoundedByWhatTheirRowsCost) {
  constexpr int kRows = 120;
  constexpr size_t kShown = ConversationController::kMaxInputLength;
  constexpr size_t kRow = ConversationController::kRowCost;
  auto times = [](int n, const std::string& text) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  const struct {
    const char* id;
    std::string tail;  // each body is its number, then this
    size_t cost;       // of the first row
  } cases[] = {
      {"long@demo.zem", std::string(6000, 'w'), kRow + kShown},
      // The first row's number "0" and as many line breaks as are shown,
      // each of the characters the view breaks a line at.
      {"lines@demo.zem", times(6000, "\r\n"), kRow + kShown + (kShown - 1)},
      {"feeds@demo.zem", times(6000, "\n"), kRow + kShown + (kShown - 1)},
      {"separators@demo.zem", times(6000, "\u2028"), kRow + kShown + (kShown - 1)},
      {"paragraphs@demo.zem", times(6000, "\u2029"), kRow + kShown + (kShown - 1)},
      {"frames@demo.zem", times(3000, "\uFDD0\uFDD1"), kRow + kShown + (kShown - 1)},
      // "0", then 2,499 lines of a letter take 4,999 characters; the next
      // break is the last one shown.
      {"letters@demo.zem", times(3000, "\u2028x"), kRow + kShown + 2500},
      // "0", then 2,499 lines of a letter and "\r\n", each break one
      // character and one line, and the letter of the next.
      {"crlf@demo.zem", times(3000, "x\r\n"), kRow + kShown + 2499},
      // Markup longer than the view draws as a picture is text: "0[pic]"
      // and the line breaks shown after it.
      {"markup@demo.zem", "[pic]" + times(6000, "\n") + "[/pic]", kRow + kShown + 4994},
      // 64,600 bytes: 100 emoticons are shown, each on a line of its own,
      // then the mark of a body cut.
      {"emoticons@demo.zem", times(1700, "[emts]_vela_emoticon_sys_0001_[/emts]\n"),
       kRow + kShown + 100 + 100 * ConversationController::kPictureCost},
      // Pictures and emoticons of our own in one line (the scanner takes
      // tags in any letter case), 176 of them: 100 are shown.
      {"pictures@demo.zem", times(88, "[pic]0123456789abcdef0123456789abcdef[/pic][EMTC]x[/emtc]"),
       kRow + kShown + 100 * ConversationController::kPictureCost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    for (int i = 0; i < kRows; ++i) {
      HistoryRecord r;
      r.id = c.id;
      r.msg_type = kHistoryTypeChat;
      r.msg_from_uid = r.msg_from = kBob;
      r.msg_body = std::to_string(i) + c.tail;
      r.read = false;
      r.msg_time = 13'400'000'000'000'000 + ++clock_us_;
      ASSERT_GT(ChatHistory::current().insert(r), 0);
    }
    Open(QString::fromLatin1(c.id), kPerson);
    EXPECT_TRUE(controller_->loadingUnread());
    EXPECT_EQ(static_cast<uint32_t>(kRows), ChatHistory::current().unreadCount(c.id, 0));
    // The open read no more of them than its first read (reading such a row
    // costs about what drawing it does).
    ASSERT_EQ(1u, history_.calls.size());
    EXPECT_TRUE(history_.calls[0].ends_with(" 20")) << history_.calls[0];
    RunSlices();
    EXPECT_FALSE(controller_->loadingUnread());
    EXPECT_EQ(0u, ChatHistory::current().unreadCount(c.id, 0));
    const QStringList bodies = page_.Bodies();
    ASSERT_EQ(kRows, bodies.size());
    for (int i = 0; i < kRows; ++i)
      EXPECT_TRUE(bodies[i].startsWith(QString::fromStdString(std::to_string(i) + c.tail.substr(0, 3))))
          << i;

    EXPECT_EQ(c.cost, ConversationController::RowCost(page_.rows.at(0)));
    ASSERT_GE(page_.calls.size(), 2);
    for (qsizetype i = 0; i < page_.calls.size(); ++i) {
      const QString& call = page_.calls[i];
      SCOPED_TRACE(call.toStdString());
      EXPECT_TRUE(call.startsWith(i == 0 ? QStringLiteral("below ") : QStringLiteral("above ")));
      const size_t rows = call.section(QLatin1Char(' '), 1).toULongLong();
      ASSERT_GE(rows, 1u);
      const size_t budget = i == 0 ? ConversationController::kFirstUnreadSliceCost
                                   : ConversationController::kUnreadSliceCost;
      EXPECT_TRUE(rows == 1 || rows * c.cost <= budget);
    }
  }
}

// A row's header shows its sender's name as far as a name is shown: a name
// far longer than a line (a nickname may fill what the link carries) costs
// the row its characters beyond the row's own share, up to
// kMaxShownNameCharacters, whether the row stores it or the user
// information gives it; so the open shows a few such rows and the rest
// come in later turns, each once, all marked read after the last.
TEST_F(ConversationControllerTest, SlicesCountTheSendersNameAsFarAsItIsShown) {
  constexpr size_t kRow = ConversationController::kRowCost;
  constexpr size_t kNameCost = kMaxShownNameCharacters - kRow;
  QString unfontable;
  for (int i = 0; i < 20000; ++i) unfontable.append(QChar(0xFDFD));
  const QString letters(20000, QLatin1Char('w'));
  const struct {
    const char* id;
    QString stored;  // the row's msg_from (its author's id when empty)
    QString given;   // the user information's shown name of the author
    size_t name_cost;
  } cases[] = {
      {"ordinary@demo.zem", {}, QStringLiteral("Bob"), 0},
      {"row-share@demo.zem", {}, QString(kRow, QLatin1Char('b')), 0},
      {"longer@demo.zem", {}, QString(kRow + 50, QLatin1Char('b')), 50},
      {"stored@demo.zem", unfontable, {}, kNameCost},
      {"given@demo.zem", {}, letters, kNameCost},
  };
  constexpr int kRows = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string author = std::string("author-") + c.id;
    sources_.names[QString::fromStdString(author)] = c.given;
    for (int i = 0; i < kRows; ++i) {
      HistoryRecord r;
      r.id = c.id;
      r.msg_type = kHistoryTypeChat;
      r.msg_from_uid = author;
      r.msg_from = c.stored.isEmpty() ? author : c.stored.toStdString();
      r.msg_body = std::to_string(i);
      r.read = false;
      r.msg_time = 13'400'000'000'000'000 + ++clock_us_;
      ASSERT_GT(ChatHistory::current().insert(r), 0);
    }
    Open(QString::fromLatin1(c.id), kPerson);
    ASSERT_FALSE(page_.calls.isEmpty());
    ASSERT_FALSE(page_.rows.empty());
    const size_t cost = kRow + c.name_cost + page_.rows.back().msg_body.size();
    EXPECT_EQ(cost, ConversationController::RowCost(page_.rows.back()));
    const size_t first = page_.calls[0].section(QLatin1Char(' '), 1).toULongLong();
    EXPECT_LE(first * cost, ConversationController::kFirstUnreadSliceCost)
        << page_.calls[0].toStdString();
    RunSlices();
    EXPECT_FALSE(controller_->loadingUnread());
    EXPECT_EQ(Bodies("", 0, kRows), page_.Bodies());
    EXPECT_EQ(0u, ChatHistory::current().unreadCount(c.id, 0));
  }
}

// A message arriving while older unread rows are still being read does
// not mark them read before they are shown.
TEST_F(ConversationControllerTest, AMessageDuringTheLoadKeepsTheRestUnreadUntilShown) {
  Store(kBob, 700, false, "u");
  Open(QString::fromLatin1(kBob), kPerson);
  ASSERT_TRUE(controller_->loadingUnread());
  const std::optional<HistoryRecord> incoming = ChatHistory::current().bySerial(Store(kBob, 1, false, "new"));
  ASSERT_TRUE(incoming);
  // As the page does with a message handed to it.
  page_.showRowsBelow({*incoming});
  controller_->setAllMessagesAsRead();
  EXPECT_GT(ChatHistory::current().unreadCount(kBob, 0), 600u);
  RunSlices();
  const QStringList bodies = page_.Bodies();
  ASSERT_EQ(701, bodies.size());
  EXPECT_EQ(QStringLiteral("u0"), bodies.first());
  EXPECT_EQ(QStringLiteral("new0"), bodies.last());
  EXPECT_EQ(0u, ChatHistory::current().unreadCount(kBob, 0));
}

// A row the history leaves for a worker to read (its body longer than the
// conversation reads here) never holds the open up: the rows newer than it
// are shown at once, it (its head) and the rows older than it once the
// worker's read came, in order, and only then is the conversation marked
// read. A row gone meanwhile is left out, and the read for a conversation
// opened before the one open now is not made. The same in a conversation
// without unread slices (which shows its read rows only).
TEST_F(ConversationControllerTest, ALongRowComesWithTheRowsOlderThanItOnceItsHeadIsRead) {
  const std::string long_body(kHistoryShownBodyBytes + 2, 'l');
  const QString head = QString(static_cast<qsizetype>(kHistoryShownBodyBytes), QLatin1Char('l'));
  const struct {
    const char* id;
    int type;
    bool removed;   // the long row deleted before its head is read
    bool reopened;  // another conversation opened before the answer
  } cases[] = {
      {"person@demo.zem", kPerson, false, false},
      {"gone@demo.zem", kPerson, true, false},
      {"left@demo.zem", kPerson, false, true},
      {"session-1", ConversationController::kSessionMulti, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const uint32_t type = c.type == kPerson ? kHistoryTypeChat : 2;
    const bool unread = c.type == kPerson;
    zem_test::StoreMessages(c.id, type, 3, true, "r", kBob, &clock_us_);
    HistoryRecord long_row;
    long_row.id = c.id;
    long_row.msg_type = type;
    long_row.msg_from_uid = long_row.msg_from = kBob;
    long_row.msg_body = long_body;
    long_row.read = !unread;
    long_row.msg_time = 13'400'000'000'000'000 + ++clock_us_;
    const int64_t long_serial = history_.Add(long_row);
    zem_test::StoreMessages(c.id, type, 2, !unread, "u", kBob, &clock_us_);
    Open(QString::fromLatin1(c.id), c.type);
    EXPECT_EQ(Bodies("u", 0, 2), page_.Bodies());
    EXPECT_TRUE(controller_->loadingUnread());
    RunSlices();
    EXPECT_EQ(Bodies("u", 0, 2), page_.Bodies());
    EXPECT_EQ(unread ? 3u : 0u, ChatHistory::current().unreadCount(c.id, type));
    ASSERT_EQ(1u, history_.pending_reads.size());
    EXPECT_EQ(std::vector<int64_t>{long_serial}, history_.pending_reads[0].serials);
    if (c.removed) history_.remove(long_serial);
    if (c.reopened) Open(QString::fromLatin1(kBob), kPerson);
    // The read of a load followed by another is not made.
    EXPECT_EQ(c.reopened ? 0u : 1u, history_.AnswerPendingReads());
    RunSlices();
    if (c.reopened) {
      EXPECT_TRUE(page_.Bodies().isEmpty());
      EXPECT_EQ(3u, ChatHistory::current().unreadCount(c.id, type));
      continue;
    }
    QStringList want = Bodies("r", 0, 3);
    if (!c.removed) want << head;
    want << Bodies("u", 0, 2);
    EXPECT_EQ(want, page_.Bodies());
    EXPECT_FALSE(controller_->loadingUnread());
    EXPECT_EQ(0u, ChatHistory::current().unreadCount(c.id, type));
  }
}

// A backlog longer than the first slice is marked read after the last
// slice; then the recent list (selecting the row while the page is shown)
// and the unread counters are told again, so its badge and the counters
// go to 0. The same when the conversation loads again.
TEST_F(ConversationControllerTest, AfterTheLastUnreadSliceTheListAndCountersReadZero) {
  // The counters read the unread rows where the controller marks them read.
  struct HistoryUnread : zem_test::ScriptedUnreadSources {
    uint32_t unreadCount(const QString& id) override {
      return ChatHistory::current().unreadCount(id.toStdString(), 0);
    }
  } unread_sources;
  UnreadMsgManager counters;
  counters.initListemEvents();
  // Per notification: whether the last one for Bob came when the history
  // read no unread message of his, and the list's selection flag.
  std::map<QString, bool> told_read;
  std::optional<bool> selected;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QObject owner;
  for (const char* name : {zem_notify::vela_notification_update_by_reload_data,
                           zem_notify::vela_notification_update_unread_msg}) {
    center.addObserver(
        QString::fromLatin1(name), nullptr,
        [&told_read, &selected, name](const Notification& n) {
          if (n.user_info.value(zem_notify::session_view_controller_session_id).toString() != QLatin1String(kBob))
            return;
          told_read[QString::fromLatin1(name)] = ChatHistory::current().unreadCount(kBob, 0) == 0;
          if (n.user_info.contains(zem_notify::left_need_selected_cell))
            selected = n.user_info.value(zem_notify::left_need_selected_cell).toBool();
        },
        &owner);
  }
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "page hidden" : "page shown");
    told_read.clear();
    selected.reset();
    view_.hidden = hidden;
    Store(kBob, ConversationController::kFirstUnreadSlice + 50, false, "u");
    Open(QString::fromLatin1(kBob), kPerson);
    ASSERT_TRUE(controller_->loadingUnread());
    EXPECT_TRUE(told_read.empty());
    RunSlices();
    EXPECT_EQ(0u, ChatHistory::current().unreadCount(kBob, 0));
    EXPECT_TRUE(told_read[QString::fromLatin1(zem_notify::vela_notification_update_by_reload_data)]);
    EXPECT_TRUE(told_read[QString::fromLatin1(zem_notify::vela_notification_update_unread_msg)]);
    EXPECT_EQ(std::optional<bool>(!hidden), selected);
    EXPECT_EQ(0, counters.getUnreadCount());
  }
  center.removeObservers(&owner);
}

// Refusals keep the input: the own presence offline or unknown (an alert),
// muted in the team, more than 100 emoticons and pictures (tips). Otherwise
// the message goes, is shown in the view, and the input is emptied and set
// to the message font and colour.
TEST_F(ConversationControllerTest, SendOrRefuseKeepingTheInput) {
  const QString me = VELAUtil::getCurrentUserId();
  const struct {
    int type;
    std::optional<uint32_t> presence;
    bool muted, exceed;
    const char* refusal;  // null: sent
    bool alert;
  } cases[] = {
      {kPerson, 0, false, false, "SESSION_OFFLINE_SENDMESSAGE", true},
      {kPerson, std::nullopt, false, false, "SESSION_OFFLINE_SENDMESSAGE", true},
      {kTeamType, 0, true, true, "SESSION_OFFLINE_SENDMESSAGE", true},
      {kTeamType, 1, true, false, "SESSION_SEND_TEAMMSG_BLOCKED", false},
      {kTeamType, 1, true, true, "SESSION_SEND_TEAMMSG_BLOCKED", false},
      {kPerson, 1, true, true, "SESSION_SEND_EMOT_OR_PIC_EXCEED", false},
      {kPerson, 1, false, false, nullptr, false},
  };
  ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorRed, 200));
  ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgFontSize, 23));
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << (c.refusal ? c.refusal : "sent"));
    const QString id = QString::fromLatin1(c.type == kTeamType ? kTeam : kBob);
    Open(id, c.type);
    sources_.my_presence = c.presence;
    sources_.muted.clear();
    if (c.muted) sources_.muted.insert({me, QString::fromLatin1(kTeam)});
    view_.calls.clear();
    sender_.sent.clear();
    page_.input = QStringLiteral("hello");
    page_.exceed = c.exceed;
    Heard();
    controller_->send();
    if (c.refusal) {
      const QString line = LocalizedString(c.refusal);
      EXPECT_EQ(page_.calls, QStringList{(c.alert ? QStringLiteral("alert ") : QStringLiteral("tip ")) + line});
      EXPECT_EQ(QStringLiteral("hello"), page_.input);
      EXPECT_TRUE(view_.calls.isEmpty());
      EXPECT_TRUE(sender_.sent.empty());
    } else {
      EXPECT_EQ(page_.calls, (QStringList{"clear", "font Times-Roman 23 #ffc80000"}));
      EXPECT_TRUE(page_.input.isEmpty());
      EXPECT_EQ(view_.calls, QStringList{"show"});
      ASSERT_EQ(1u, view_.shown.size());
      EXPECT_EQ("hello", view_.shown[0].msg_body);
      ASSERT_EQ(1u, sender_.sent.size());
      EXPECT_EQ("user", sender_.sent[0].what);
      EXPECT_EQ(kBob, sender_.sent[0].to);
    }
  }
}

// More than 5000 UTF-16 units are cut back to 5000, never through a
// character outside the Basic Multilingual Plane, with one tip; exactly
// 5000 are kept without a tip.
TEST_F(ConversationControllerTest, LongInputIsCutBack) {
  const QString smile = QString::fromUtf8("😀");
  const struct {
    QString text;
    int kept;
  } cases[] = {
      {QString(4999, QLatin1Char('x')), 4999},
      {QString(5000, QLatin1Char('x')), 5000},
      {QString(5001, QLatin1Char('x')), 5000},
      {QString(6000, QLatin1Char('x')), 5000},
      {QString(4999, QLatin1Char('x')) + smile, 4999},
      {QString(4998, QLatin1Char('x')) + smile + QStringLiteral("yz"), 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    page_.input = c.text;
    page_.calls.clear();
    controller_->cutLongInput();
    controller_->cutLongInput();  // as the cut's own change does: nothing more
    EXPECT_EQ(c.kept, page_.input.size());
    EXPECT_EQ(c.text.left(c.kept), page_.input);
    const bool cut = c.text.size() > 5000;
    EXPECT_EQ(cut ? QStringList{LocalizedString("SESSION_SEND_MSG_TOO_LONG")} : QStringList(), page_.Calls("tip"));
  }
}

// The input's font and colour from keys 7-12: out-of-range values give the
// defaults and are written back; the input is opaque, the colour handed to
// the editor keeps the alpha.
TEST_F(ConversationControllerTest, InputFontAndColourFromThePreferences) {
  const struct {
    uint32_t red, green, blue, alpha;
    const char* name;
    uint32_t size;
    const char* input;        // the call that set the input
    const char* preference;   // preferenceColor()
    uint32_t red_after, size_after;
    const char* name_after;
  } cases[] = {
      {0, 0, 0, 0, "", 0, "font Times-Roman 14 #ff000000", "#ff000000", 0, 14, "Times-Roman"},
      {200, 100, 50, 128, "DejaVu Sans Mono", 23, "font DejaVu Sans Mono 23 #ffc86432", "#80c86432", 200, 23,
       "DejaVu Sans Mono"},
      {300, 255, 256, 0, "Menlo", 101, "font Menlo 14 #ff00ff00", "#ff00ff00", 0, 14, "Menlo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorRed, c.red));
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorGreen, c.green));
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorBlue, c.blue));
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgColorAlpha, c.alpha));
    ASSERT_TRUE(UserPreferences::writeText(PreferenceKey::MsgFontName, QString::fromUtf8(c.name)));
    ASSERT_TRUE(UserPreferences::writeNumber(PreferenceKey::MsgFontSize, c.size));
    page_.calls.clear();
    controller_->applyInputFontAndColor();
    EXPECT_EQ(page_.calls, QStringList{QString::fromUtf8(c.input)});
    EXPECT_EQ(controller_->preferenceColor().name(QColor::HexArgb), QString::fromLatin1(c.preference));
    EXPECT_EQ(controller_->preferenceFont(), page_.font);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgColorRed), c.red_after);
    EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgFontSize), c.size_after);
    EXPECT_EQ(UserPreferences::readText(PreferenceKey::MsgFontName), QString::fromUtf8(c.name_after));
  }
}

// A colour or font picked for the input is written to keys 7-10 (×255,
// an unset component as its default) or 11-12, set on the input with the
// other half kept, and announced once; no colour changes nothing.
TEST_F(ConversationControllerTest, APickedFontOrColourIsKeptAndAnnounced) {
  page_.font = QFont(QStringLiteral("Menlo"), 12);
  page_.color = QColor(1, 2, 3);
  auto announced = [this] {
    const std::vector<Notification> heard = Heard();
    return std::count_if(heard.begin(), heard.end(), [](const Notification& n) {
      return n.name == QLatin1String(zem_notify::vela_notification_update_font_and_color_by_session);
    });
  };
  // Keys 7-10 as stored.
  auto stored = [] {
    std::vector<uint32_t> out;
    for (uint32_t key = PreferenceKey::MsgColorRed; key <= PreferenceKey::MsgColorAlpha; ++key)
      out.push_back(UserPreferences::readNumber(key).value_or(999));
    return out;
  };
  const struct {
    QColor color;
    std::vector<uint32_t> keys;  // 7-10
  } colours[] = {
      {QColor(255, 0, 0), {255, 0, 0, 255}},
      {QColor(0, 128, 255, 128), {0, 128, 255, 128}},
      {QColor(0, 0, 0, 0), {0, 0, 0, 255}},
  };
  for (const auto& c : colours) {
    SCOPED_TRACE(c.color.name(QColor::HexArgb).toStdString());
    controller_->changeTextColor(c.color);
    EXPECT_EQ(stored(), c.keys);
    EXPECT_EQ(page_.color, c.color);
    EXPECT_EQ(page_.font.family(), QStringLiteral("Menlo"));
    EXPECT_EQ(announced(), 1);
  }
  page_.calls.clear();
  controller_->changeTextColor(QColor());
  EXPECT_TRUE(page_.calls.isEmpty());
  EXPECT_EQ(announced(), 0);

  QFont picked(QStringLiteral("DejaVu Sans Mono"));
  picked.setPointSizeF(17.6);
  page_.color = QColor(1, 2, 3);
  controller_->changeTextFont(picked);
  EXPECT_EQ(UserPreferences::readText(PreferenceKey::MsgFontName), picked.family());
  EXPECT_EQ(UserPreferences::readNumber(PreferenceKey::MsgFontSize), 17u);
  EXPECT_EQ(page_.font, picked);
  EXPECT_EQ(page_.color, QColor(1, 2, 3));
  EXPECT_EQ(announced(), 1);
}

// Without a core object the input is in the editor's default font, black.
TEST(ConversationControllerNoCore, TheEditorsDefaultFontInBlack) {
  zem_test::RecordingConversationPage page;
  zem_test::RecordingConversation view;
  ConversationController controller(page, view);
  controller.applyInputFontAndColor();
  EXPECT_EQ(page.calls, QStringList{"font Lucida Grande 14 #ff000000"});
  EXPECT_EQ(controller.preferenceFont(), page.font);
  EXPECT_EQ(controller.preferenceColor(), QColor(Qt::black));
}

}  // namespace
