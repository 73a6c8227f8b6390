// The seams' fakes answer as the core does: one script of history and
// file-cache operations run on the fake and on the real services gives the
// same answers, so a window tested on a fake behaves the same on the core.
// Each fake stands in for the core's seam while it lives.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "biz/service/dfs/dfs_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/seam_fakes.h"

namespace {

// Joins every field with "|" into one line, so a run's state can be compared as plain text. A body
// over 100 bytes shows as its size and its last four bytes: a 2000-byte body becomes "2000 bytes
// ..." and its last 4 bytes. The cut and pending flags are added only when set.
std::string Text(const HistoryRecord& r) {
  std::ostringstream out;
  // A long body by its size and its last bytes.
  const std::string body = r.msg_body.size() <= 100
                               ? r.msg_body
                               : std::to_string(r.msg_body.size()) + " bytes ..." +
                                     r.msg_body.substr(r.msg_body.size() - 4);
  out << r.serial << "|" << r.id << "|" << r.msg_type << "|" << r.msg_subtype << "|"
      << r.msg_from_uid << "|" << r.msg_from << "|" << body << "|" << r.msg_font << "|"
      << r.msg_time << "|" << r.multi_count << "|" << r.multi_uids << "|" << r.msg_param << "|"
      << r.msg_format << "|" << r.read << (r.body_cut ? "|cut" : "")
      << (r.head_pending ? "|pending" : "");
  return out.str();
}
// Each row ends in a newline, so an empty result adds nothing and pages of different lengths still
// differ.
std::string Text(const std::vector<HistoryRecord>& rows) {
  std::string out;
  for (const HistoryRecord& r : rows) out += Text(r) + "\n";
  return out;
}
// An absent record reads as "none", so a lookup that misses still leaves a mark in the text.
std::string Text(const std::optional<HistoryRecord>& r) { return r ? Text(*r) : "none"; }

// Everything a window can read of the history, as one text; |settle| lets
// readPendingHeads answer.
std::string ReadAll(ChatHistory& h, const std::function<void()>& settle) {
  using Order = ChatHistory::Order;
  std::string out;
  // Every id is crossed with all three types, including an id that the script never inserts, so
  // reads that find nothing are compared too.
  for (const char* id : {"bob", "T1", "carol", "nobody"}) {
    for (uint32_t type : {0u, 1u, 3u}) {
      out += std::string("== ") + id + " " + std::to_string(type) + "\n";
      // The page reads vary size, offset and order, and include a zero size. Any difference at
      // these edges shows in the text.
      out += Text(h.page(id, type, 3, 1, Order::kOldestFirst));
      out += Text(h.page(id, type, 3, 0, Order::kNewestFirst));
      out += Text(h.page(id, type, 0, 0, Order::kNewestFirst));
      // The bounds reach past the highest serial the script can hand out, and the limits of 2 and
      // 10 are both below and above the number of rows in a conversation.
      out += Text(h.serialRange(id, type, 2, 6, 10));
      out += Text(h.serialRange(id, type, 1, 100, 2));
      out += Text(h.unreadBefore(id, type, 100, 2));
      out += Text(h.unreadBefore(id, type, 4, 10));
      out += Text(h.newest(id, type, 3));
      out += Text(h.last(id, type));
      out += std::to_string(h.count(id, type)) + " " + std::to_string(h.unreadCount(id, type)) +
             " " + std::to_string(h.readCount(id, type)) + "\n";
      // Both values of the files flag are printed as "serial@time" pairs on one line.
      for (bool files : {false, true})
        for (const auto& [serial, time] : h.times(id, type, files))
          out += std::to_string(serial) + "@" + std::to_string(time) + " ";
      out += "\n";
    }
    // The file page is read once per id, outside the type loop.
    out += Text(h.filePage(id, 10, 0));
  }
  // Serials 0 through 9 are looked up whatever the inserts returned, so rows that the writes
  // removed are compared as well.
  for (int64_t serial = 0; serial <= 9; ++serial) out += Text(h.bySerial(serial)) + "\n";
  std::string heads = "none";
  // The owner stays alive through settle(), and the serial list is out of order with values no row
  // has. The answer arrives only through the callback, so |heads| stays "none" unless settle()
  // lets it run.
  const auto owner = std::make_shared<int>(0);
  h.readPendingHeads({9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 100}, owner,
                     [&heads](std::vector<HistoryRecord> rows) { heads = Text(rows); });
  settle();
  return out + "heads\n" + heads;
}

// The script: rows of three conversations, a notice, then the writes, with
// everything read after each step.
std::vector<std::string> RunScript(ChatHistory& h, const std::function<void()>& settle) {
  std::vector<std::string> states;
  // Each row's time is a fixed base plus n, so times order as n does. Odd n gets param "p", and
  // only file rows get a format path. The lambda returns the serial that insert gave.
  auto row = [&](const std::string& id, uint32_t type, uint32_t subtype, bool read, int n) {
    HistoryRecord r;
    r.id = id;
    r.msg_type = type;
    r.msg_subtype = subtype;
    r.msg_from_uid = id;
    r.msg_from = "From " + id;
    r.msg_body = "body " + std::to_string(n);
    r.msg_font = "F";
    r.msg_time = 13400000000000000LL + n;
    r.msg_param = n % 2 ? "p" : "";
    r.msg_format = subtype == kHistorySubtypeFile ? "/files/" + std::to_string(n) : "";
    r.read = read;
    return h.insert(r);
  };
  // The nine serials are joined with no separator and become the first state.
  std::string serials;
  serials += std::to_string(row("bob", 1, 0, true, 1));
  serials += std::to_string(row("bob", 1, 0, false, 2));
  serials += std::to_string(row("T1", 3, 0, false, 3));
  serials += std::to_string(row("bob", 1, kHistorySubtypeFile, true, 4));
  serials += std::to_string(row("bob", 1, 0, false, 5));
  serials += std::to_string(row("carol", 1, 0, false, 6));
  // The notice's time ends in 7, placing it between rows 6 and 8.
  serials += std::to_string(h.insertTeamNotice("T1", "notice", 13400000000000007LL));
  serials += std::to_string(row("bob", 3, 0, false, 8));
  // Longer than the conversation reads, with a character across the cut.
  HistoryRecord long_row;
  long_row.id = long_row.msg_from_uid = "carol";
  // The three-byte UTF-8 character starts at byte kHistoryShownBodyBytes - 1, so it covers the
  // last shown byte and the two after it.
  long_row.msg_body = std::string(kHistoryShownBodyBytes - 1, 'a') + "\xe4\xbd\xa0tail";
  long_row.msg_time = 13400000000000009LL;
  long_row.read = false;
  serials += std::to_string(h.insert(long_row));
  states.push_back(serials);
  states.push_back(ReadAll(h, settle));
  // Order matters, because each write runs on what the ones before it left. For example, serial 2
  // gets its param before it is removed, and carol's chats are removed after bob's are marked
  // read.
  const std::vector<std::pair<const char*, std::function<bool()>>> writes = {
      {"param", [&] { return h.setParam(2, "md5:3"); }},
      {"one read", [&] { return h.markOneRead(5); }},
      {"remove", [&] { return h.remove(2); }},
      {"read bob chats", [&] { return h.markRead("bob", 1); }},
      {"remove T1", [&] { return h.removeConversation("T1", 0); }},
      {"remove carol's chats", [&] { return h.removeConversation("carol", 1); }},
  };
  // Each write adds its result and then a full read, so there are 2 + 2 × 6 = 14 states in all.
  for (const auto& [name, write] : writes) {
    states.push_back(std::string(name) + (write() ? " ok" : " failed"));
    states.push_back(ReadAll(h, settle));
  }
  return states;
}

class SeamFakesTest : public zem_test::BridgeTest {};

TEST_F(SeamFakesTest, FakeHistoryAnswersAsTheHistoryService) {
  RegisterMessagingServices();
  // The real settle waits for the worker threads and then drains the main-thread hop, so callbacks
  // posted from workers have run before the read returns.
  const std::vector<std::string> real = RunScript(ChatHistory::current(), [] {
    WorkerReads::waitForWorkers();
    MainThreadHop::instance().Drain();
  });
  // The fake is made after the real run, so ChatHistory::current() now returns it. Its settle
  // answers the reads it holds pending.
  zem_test::FakeChatHistory fake;
  const std::vector<std::string> faked =
      RunScript(ChatHistory::current(), [&fake] { fake.AnswerPendingReads(); });
  ASSERT_EQ(real.size(), faked.size());
  // The step index in the message points to the write after which the answers part.
  for (size_t i = 0; i < real.size(); ++i) EXPECT_EQ(real[i], faked[i]) << "step " << i;
}

TEST_F(SeamFakesTest, FakeFileCacheAnswersAsTheFileService) {
  auto* dfs = new DfsService();
  vela_->RegisterService(dfs);
  // Serial 7 carries two md5s in sending, and md5 "a" also appears under serial 9. Receiving holds
  // only serial 8.
  const std::vector<PictureInFlight> sending = {{7, "a", "/p/a", "t1"}, {7, "b", "/p/b", "t1"},
                                                {9, "a", "/p/a", "t2"}};
  const std::vector<PictureInFlight> receiving = {{8, "c", "/in/c", "t3"}};
  // The script saves the same md5 twice with different paths and looks it up with a case change.
  // For each direction it finds, queries by task (also an empty task and the other direction's
  // task), removes one entry of each list, and queries again.
  auto script = [&](FileServiceCache& c) {
    std::string out;
    auto path = [](const std::optional<std::string>& p) { return p.value_or("none") + " "; };
    auto entry = [](const std::optional<PictureInFlight>& p) {
      return p ? std::to_string(p->serial) + p->md5 + p->file_path + p->task_id + " " : "none ";
    };
    auto entries = [&](const std::vector<PictureInFlight>& ps) {
      std::string s = "[";
      for (const PictureInFlight& p : ps) s += entry(p);
      return s + "] ";
    };
    out += path(c.fileByMd5("a"));
    out += std::to_string(c.saveMd5File("a", "/p/a")) + std::to_string(c.saveMd5File("a", "/q/a"));
    out += path(c.fileByMd5("a")) + path(c.fileByMd5("A"));
    for (bool send : {true, false}) {
      out += entry(c.findInFlight(7, "b", send)) + entry(c.findInFlight(7, "c", send));
      out += entries(c.queryInFlight("t1", send)) + entries(c.queryInFlight("", send)) +
             entries(c.queryInFlight("t3", send));
      out += std::to_string(c.removeInFlight(7, "a", send)) +
             std::to_string(c.removeInFlight(8, "c", send));
      out += entries(c.queryInFlight("t1", send)) + entry(c.findInFlight(7, "a", send));
    }
    return out;
  };
  // The real service is filled before its run, and the fake gets the same lists only after that
  // run.
  for (const PictureInFlight& p : sending) dfs->AddTransFileInfo({p.serial, p.md5, p.file_path, p.task_id}, true);
  for (const PictureInFlight& p : receiving) dfs->AddTransFileInfo({p.serial, p.md5, p.file_path, p.task_id}, false);
  const std::string real = script(FileServiceCache::current());
  zem_test::FakeFileServiceCache fake;
  fake.sending = sending;
  fake.receiving = receiving;
  EXPECT_EQ(real, script(FileServiceCache::current()));
}

// The reads UnreadSlices makes: the first of its own size, then slices
// below the oldest serial seen, ending on a short (maybe empty) read; a
// size below 1 reads one row at a time instead of never ending.
TEST(UnreadSlicesTest, ReadsInBoundedSteps) {
  struct Case {
    int unread, first, slice;
    std::vector<std::string> calls;
  };
  const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
  // Take {25, 20, 3}: unread serials run 2..26. The first read gets 26..7, then "before 7" gets
  // 6..4, then "before 4" gets 3 and 2, which is short, so it stops. With {20, 20, 50}, the second
  // read finds nothing, because serial 1 is read.
  const Case cases[] = {
      {0, 20, 50, {"unreadBefore " + max + " 20"}},
      {5, 20, 50, {"unreadBefore " + max + " 20"}},
      {20, 20, 50, {"unreadBefore " + max + " 20", "unreadBefore 2 50"}},
      {25, 20, 3,
       {"unreadBefore " + max + " 20", "unreadBefore 7 3", "unreadBefore 4 3"}},
      {2, 0, -1, {"unreadBefore " + max + " 1", "unreadBefore 3 1", "unreadBefore 2 1"}},
  };
  for (const Case& c : cases) {
    zem_test::FakeChatHistory history;
    HistoryRecord row;
    row.id = "bob";
    row.read = false;
    // The read row is added first, so the unread rows follow it as serials 2 to unread + 1.
    history.Add([] { HistoryRecord read; read.id = "bob"; return read; }());
    for (int i = 0; i < c.unread; ++i) history.Add(row);
    UnreadSlices slices(history, "bob", 1, c.first, c.slice);
    std::vector<int64_t> seen;
    // next() may give an empty slice; only done() ends the loop.
    while (!slices.done())
      for (const HistoryRecord& r : slices.next()) seen.push_back(r.serial);
    EXPECT_EQ(c.calls, history.calls) << c.unread << " " << c.first << " " << c.slice;
    EXPECT_EQ(static_cast<size_t>(c.unread), seen.size());
    // Rows come newest first, so the i-th seen serial is unread + 1 - i.
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(c.unread + 1 - static_cast<int64_t>(i), seen[i]);
  }
}

// While a fake lives it is the seam; afterwards the core's answers again
// (here: no services, so nothing).
TEST(SeamFakesInstallTest, EachFakeStandsInWhileItLives) {
  {
    zem_test::RecordingChatSender sender;
    sender.members["T1"] = {"bob"};
    // The recording sender answers 1 and then 2 on successive sends, unlike the 0 the core gives
    // below.
    EXPECT_EQ(1u, ChatSender::current().sayToTeam("T1", {"hi", "t", "f"}));
    EXPECT_EQ(2u, ChatSender::current().sayToTeam("T1", {"again", "t", "f"}));
    EXPECT_EQ(std::vector<std::string>{"bob"}, ChatSender::current().teamMembers("T1"));
    ASSERT_EQ(2u, sender.sent.size());
    EXPECT_EQ("again", sender.sent[1].text.body);
    zem_test::FakeChatHistory history;
    EXPECT_TRUE(ChatHistory::current().available());
    zem_test::FakeFileServiceCache cache;
    EXPECT_TRUE(FileServiceCache::current().saveMd5File("a", "/p"));
    zem_test::ScriptedWorkerReads reads;
    reads.contacts = {"bob"};
    EXPECT_EQ(std::vector<std::string>{"bob"}, WorkerReads::current().contactIds());
  }
  // The fakes' destructors have put the core back, and with no services registered every call
  // gives its empty answer.
  EXPECT_EQ(0u, ChatSender::current().sayToTeam("T1", {"hi", "t", "f"}));
  EXPECT_FALSE(ChatHistory::current().available());
  EXPECT_FALSE(FileServiceCache::current().saveMd5File("a", "/p"));
  EXPECT_TRUE(WorkerReads::current().contactIds().empty());
}

}  // namespace
