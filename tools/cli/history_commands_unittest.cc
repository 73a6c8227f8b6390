// zem-cli's history commands on a core logged in to the stand-in: the rows
// the shell stores for sent and received messages, and the lines each
// command prints.
#include "tools/cli/history_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/property.h"
#include "base/util/time.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/session/session_records.h"

namespace {

// Builds a message property with the fields the history code reads: kind, text and a "YYYY-MM-DD
// hh:mm:ss" time string. The font is always "Helvetica,12", so every stored row is expected to
// carry that font.
Property Message(uint32_t kind, const std::string& text, const std::string& time) {
  Property p;
  p.SetUint32(kMsgTagType, kind);
  p.SetString(kMsgTagText, text);
  p.SetString(kMsgTagTime, time);
  p.SetString(kMsgTagFont, "Helvetica,12");
  return p;
}

// The internal value of a date-time built by qbase::Time::FromDateTime with its first argument
// true. A row's msg_time, taken from the matching time string, is compared against this value.
int64_t Local(int y, int mo, int d, int h, int mi, int s) {
  return qbase::Time::FromDateTime(true, y, mo, d, h, mi, s, 0).ToInternalValue();
}

// A received row names the peer as id, msg_from_uid and msg_from, with readed 0. A sent row still
// has the peer as id, but its msg_from_uid is the own user and its readed is 1.
TEST(HistoryRecordsTest, RowsOfSentAndReceivedMessages) {
  MsgLog in = HistoryCommands::ReceivedRecord("bob@x", Message(1, "hi", "2026-12-13 09:05:07"));
  MsgLog expected;
  expected.id = "bob@x";
  expected.msg_type = 1;
  expected.msg_from_uid = "bob@x";
  expected.msg_from = "bob@x";
  expected.msg_body = "hi";
  expected.msg_font = "Helvetica,12";
  expected.msg_time = Local(2026, 12, 13, 9, 5, 7);
  expected.readed = 0;
  EXPECT_EQ(in, expected);

  MsgLog out = HistoryCommands::SentRecord("me@x", "bob@x", Message(1, "yo", "2026-12-13 09:06:00"));
  EXPECT_EQ(out.id, "bob@x");
  EXPECT_EQ(out.msg_from_uid, "me@x");
  EXPECT_EQ(out.readed, 1);
  EXPECT_EQ(out.msg_subtype, 0u);
  EXPECT_EQ(out.msg_time, Local(2026, 12, 13, 9, 6, 0));

  // The subtype follows the message kind.
  const std::pair<uint32_t, uint32_t> kinds[] = {{1, 0}, {3, 3}, {4, 4}, {6, 0},
                                                 {7, 6}, {8, 2}, {9, 2}, {42, 0}};
  // Each pair maps a message kind to the subtype its row must get. Kind 7 gives 6, kinds 8 and 9
  // give 2, and kinds 1, 6 and 42 give 0. The kind is streamed on a failure so the failing pair
  // can be told apart.
  for (const auto& [kind, subtype] : kinds)
    EXPECT_EQ(HistoryCommands::ReceivedRecord("b", Message(kind, "", "")).msg_subtype, subtype)
        << kind;
}

class HistoryCommandsTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    StandinCoreTest::SetUp();
    // An ASSERT in SetUp stops the test before its body when the login fails.
    ASSERT_TRUE(LogIn());
    vela_->SetDataDir(dir_.path().c_str());
  }

  // lines_ is cleared first, so the result holds only the lines of this one command.
  std::vector<std::string> Run(const std::vector<std::string>& args) {
    lines_.clear();
    commands_.Run(args);
    return lines_;
  }

  zem_test::TempDir dir_;
  std::vector<std::string> lines_;
  // Declared after lines_, so the vector the callback appends to is already built when the
  // callback is stored.
  HistoryCommands commands_{[this](const std::string& line) { lines_.push_back(line); }};
};

TEST_F(HistoryCommandsTest, Commands) {
  // Run before Start: no history is open yet, so any command prints the single error line.
  EXPECT_EQ(Run({"list", "bob@x"}),
            std::vector<std::string>{"error history: no history open (log in with --data-dir)"});
  ASSERT_TRUE(commands_.Start());

  // The three rows stored here show up in the checks below as serials 1, 2 and 3, in the order
  // they were stored. The first body holds a real line break.
  EXPECT_GT(HistoryCommands::StoreReceived("bob@x", "", Message(1, "Hello\nWorld",
                                                                "2026-12-13 09:00:00")),
            0);
  EXPECT_GT(HistoryCommands::StoreSent(kUser, "bob@x",
                                       Message(1, "see [pic]hello[/pic]", "2026-12-14 10:00:00")),
            0);
  EXPECT_GT(HistoryCommands::StoreReceived("carol@x", "", Message(1, "hello carol",
                                                                  "2026-12-14 11:00:00")),
            0);
  // Not stored: an offline-file offer, a multi-user session's message.
  EXPECT_EQ(HistoryCommands::StoreReceived("bob@x", "", Message(9, "url", "")), -1);
  // Neither call stores a row. Kind 9 is refused, and so is any message with a non-empty session
  // id ("s1"); both return -1.
  EXPECT_EQ(HistoryCommands::StoreReceived("bob@x", "s1", Message(1, "x", "")), -1);

  // The list is newest first. The sent row prints as read and the received row as unread. A line
  // break in a body is printed as the two characters backslash and n, and picture markup is
  // printed as it was stored.
  EXPECT_EQ(Run({"list", "bob@x"}),
            (std::vector<std::string>{
                std::string("history msg 2 bob@x ") + kUser +
                    " 2026-12-14 10:00:00 read see [pic]hello[/pic]",
                "history msg 1 bob@x bob@x 2026-12-13 09:00:00 unread Hello\\nWorld",
                "history list bob@x: 2 message(s)"}));
  // COUNT 1 and OFFSET 1 give one "history msg" line plus the summary line.
  EXPECT_EQ(Run({"list", "bob@x", "1", "1"}).size(), 2u);
  // Search ignores ASCII case, so "HELLO" matches "Hello" and "hello". The sent "see
  // [pic]hello[/pic]" is not a hit, because its only "hello" lies inside markup.
  EXPECT_EQ(Run({"search", "HELLO"}),
            (std::vector<std::string>{"history hit bob@x 1 2026-12-13 09:00:00 Hello\\nWorld",
                                      "history hit carol@x 3 2026-12-14 11:00:00 hello carol",
                                      "history search HELLO: 2 hit(s)"}));
  // Lists the days of 2026-12 that have messages with bob@x: the 13th and the 14th.
  EXPECT_EQ(Run({"days", "bob@x", "2026-12"}),
            std::vector<std::string>{"history days bob@x 2026-12: 13 14"});
  // Prints one line per peer with unread rows, then the total. Here the total is 2 because the
  // sent row counts as read.
  EXPECT_EQ(Run({"unread"}), (std::vector<std::string>{"history unread bob@x: 1",
                                                        "history unread carol@x: 1",
                                                        "history unread: 2"}));
  EXPECT_EQ(Run({"read", "bob@x"}), std::vector<std::string>{"history read bob@x"});
  EXPECT_EQ(Run({"unread", "bob@x"}), std::vector<std::string>{"history unread bob@x: 0"});
  // delete takes either a serial (3 is carol's row) or a peer (all of bob's rows).
  EXPECT_EQ(Run({"delete", "3"}), std::vector<std::string>{"history deleted 3"});
  EXPECT_EQ(Run({"delete", "bob@x"}), std::vector<std::string>{"history deleted bob@x"});
  // After both deletes nothing is left to match.
  EXPECT_EQ(Run({"search", "hello"}), std::vector<std::string>{"history search hello: 0 hit(s)"});

  // Each bad command must print exactly one line, and it must start with "error history: ". The
  // cases are: no arguments, list without a peer, a COUNT that is not a number, month 13, read
  // without a peer, and an unknown subcommand.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{}, {"list"}, {"list", "b", "x"}, {"days", "b", "2026-13"},
                                             {"read"}, {"frob"}}) {
    std::vector<std::string> lines = Run(bad);
    ASSERT_EQ(lines.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(lines[0].rfind("error history: ", 0), 0u) << lines[0];
  }
}

}  // namespace
