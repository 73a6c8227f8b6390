// The scheduler service's frames on the fake link: every request checked
// byte by byte against hand-written bodies, answers and pushes delivered as
// the link thread would deliver them, and what reaches the store, the files
// and the callback. The same service against the stand-in is in
// scheduler_standin_unittest.cc.
#include "biz/service/scheduler/scheduler_service.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/util/file_util.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/scheduler/testing/scheduler_test_util.h"

namespace {

using std::chrono::seconds;
using zem_test::Bytes;
using zem_test::Marshal;

// One frame taken from the fake link: its command and the body bytes after the header.
struct Sent {
  uint16_t command;
  std::string body;
};

// One callback call, copied out because the parameter is valid only during the call.
struct Seen {
  int32_t type;
  std::string data;
  uint16_t command;
  int32_t result;
};

class SchedulerServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    // Set before the link starts so OwnUser returns "u@x" and every server key ends in ":u@x".
    vela_->SetUser("u@x");
    vela_->InitLink("u@x");
    vela_->SetLoggedIn(true);
    service_ = new SchedulerService();
    ASSERT_TRUE(vela_->RegisterService(service_));
    // Every callback call is recorded; the tests wait on and take these records.
    service_->SetCallback([this](const SchedulerCallbackParam& p) {
      seen_.Add({p.type_, p.data_, p.command_, p.result_});
    });
  }

  // The frames sent since the last call: service 330, header strings empty.
  std::vector<Sent> TakeSent() {
    // Runs pending core tasks first, since the service posts its sends there; without this the
    // link would still be empty.
    RunOnCore();
    std::vector<Sent> out;
    for (const std::string& packet : link_->TakePackets()) {
      qbase::Unpack up(packet.data(), packet.size());
      LinkFrame frame;
      frame.unmarshal(up);
      EXPECT_EQ(kServiceScheduler, frame.service_id_);
      // The header's length field must cover the whole packet, header included.
      EXPECT_EQ(packet.size(), frame.length_);
      // What the unpacker has not consumed after the header is the body.
      out.push_back({frame.command_id_, std::string(up.data(), up.size())});
    }
    return out;
  }

  // Delivers a frame of service 330 from the server and waits until the
  // core thread has handled it.
  void Deliver(uint16_t command, const std::string& body, uint16_t error = 200,
               uint16_t serial = 0) {
    // Error defaults to 200, the success code, so answers are read unless a test passes another
    // code.
    LinkFrame frame(kServiceScheduler, command);
    frame.serial_ = serial;
    frame.error_ = error;
    std::string packet;
    PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &packet);
    link_->Deliver(packet);
    link_->Flush();
    // Waits for the core thread so the store and the callback can be checked right after.
    RunOnCore();
  }

  // Discards the three start-up requests so later TakeSent calls see only the test's own frames.
  void SetDataDir() {
    service_->SetDataDir(dir_.File("sched"));
    TakeSent();
  }

  zem_test::TempDir dir_;
  SchedulerService* service_ = nullptr;
  zem_test::CallbackRecord<Seen> seen_;
};

TEST_F(SchedulerServiceTest, SetDataDirLoadsAndAsksTheServer) {
  const std::string folder = dir_.File("sched");
  ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
  std::string sync = folder + "/scheduler_synctime.xml";
  ASSERT_GT(qbase::WriteFile(sync, "<synctime timetag=\"258\"/>"), 0);
  ASSERT_GT(qbase::WriteFile(folder + "/scheduler_set.xml",
                             "<schedulerset updatetime=\"16909060\"/>"),
            0);
  service_->SetDataDir(folder);
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(3u, sent.size());
  EXPECT_EQ(kSchedCmdGetNoticeList, sent[0].command);
  // Tag 258 is 0x0102, sent little-endian as 02 01 00 00 after the varstr "u@x" of length 3.
  EXPECT_EQ(Bytes({0x03, 0x00, 'u', '@', 'x', 0x02, 0x01, 0x00, 0x00}), sent[0].body);
  EXPECT_EQ(kSchedCmdGetConfig, sent[1].command);
  // Update time 16909060 is 0x01020304, so the bytes run 04 03 02 01.
  EXPECT_EQ(Bytes({0x03, 0x00, 'u', '@', 'x', 0x04, 0x03, 0x02, 0x01}), sent[1].body);
  EXPECT_EQ(kSchedCmdVerifyTime, sent[2].command);
  // The start-up time check has an empty form id (length 00 00) and number 0.
  EXPECT_EQ(Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00}), sent[2].body);
}

TEST_F(SchedulerServiceTest, NewFolderIsPrivate) {
  const std::string folder = dir_.File("fresh");
  service_->SetDataDir(folder);
  struct stat st;
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  // Only the permission bits are compared.
  EXPECT_EQ(0700u, st.st_mode & 0777);
  // Nothing stored yet: the request asks for everything.
  const std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(3u, sent.size());
  // No sync file yet, so the tag is 0.
  EXPECT_EQ(Bytes({0x03, 0x00, 'u', '@', 'x', 0x00, 0x00, 0x00, 0x00}), sent[0].body);
}

TEST_F(SchedulerServiceTest, ItemCommandsAndTheirAnswers) {
  SetDataDir();
  Property fields;
  fields.SetString(kSchedTagCycle, "5");
  fields.SetString(kSchedTagHour, "9");
  fields.SetString(kSchedTagNoticeEndType, "1");
  fields.SetString(kSchedTagTitle, "Hi");
  // Four fields come from the caller; the service adds key, day start and day end, making seven.
  ASSERT_TRUE(service_->AddItem(StrProperty("5:1325347200-0:c1", fields)));
  StrProperty stored;
  ASSERT_TRUE(service_->GetItem("5:1325347200-0:c1", &stored)) << "stored before it is sent";

  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kSchedCmdCreate, sent[0].command);
  // Tags are u16 little-endian; key length 0x15 = 21 is the 17-character item key plus ":u@x".
  const std::string item_body = Bytes({
      0x07, 0x00, 0x00, 0x00,                          // 7 fields
      0x01, 0x00, 0x4A, 0x01, 0x15, 0x00,              // 1: server key, 21 bytes
      '5', ':', '1', '3', '2', '5', '3', '4', '7', '2', '0', '0', '-', '0', ':', 'c', '1',
      ':', 'u', '@', 'x',                              //
      0x05, 0x00, 0x4A, 0x01, 0x01, 0x00, '5',         // 5: kind
      0x06, 0x00, 0x4A, 0x01, 0x0A, 0x00,              // 6: day start
      '1', '3', '2', '5', '3', '4', '7', '2', '0', '0',  //
      0x07, 0x00, 0x4A, 0x01, 0x01, 0x00, '0',         // 7: day end (open)
      0x08, 0x00, 0x4A, 0x01, 0x01, 0x00, '9',         // 8: hour
      0x14, 0x00, 0x4A, 0x01, 0x01, 0x00, '1',         // 20: noticeEndType
      0x1B, 0x00, 0x4A, 0x01, 0x02, 0x00, 'H', 'i',    // 27: title
  });
  EXPECT_EQ(item_body, sent[0].body);

  // The answer {text, update time} moves the update time and tells the caller.
  Deliver(kSchedCmdCreate, Bytes({0x00, 0x00, 0x00, 0xF1, 0x53, 0x65}));
  // Empty text, then 00 F1 53 65 read little-endian gives 0x6553F100.
  EXPECT_EQ(0x6553F100u, service_->store().GetSettings().updatetime);
  ASSERT_TRUE(seen_.WaitForAny(seconds(10)));
  std::vector<Seen> seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(kSchedulerDataChanged, seen[0].type);
  EXPECT_EQ("", seen[0].data);
  EXPECT_EQ(kSchedCmdCreate, seen[0].command);
  EXPECT_EQ(200, seen[0].result);

  fields.SetString(kSchedTagTitle, "Ho");
  ASSERT_TRUE(service_->UpdateItem(StrProperty("5:1325347200-0:c1", fields)));
  sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kSchedCmdModify, sent[0].command);
  std::string modified = item_body;
  // Title "Hi" became "Ho", so only the last body byte differs.
  modified[modified.size() - 1] = 'o';
  EXPECT_EQ(modified, sent[0].body);

  service_->RemoveItem("5:1325347200-0:c1");
  // Removed locally before the delete frame is even sent.
  EXPECT_FALSE(service_->GetItem("5:1325347200-0:c1", &stored));
  sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kSchedCmdDelete, sent[0].command);
  // Server key of 21 bytes, then number 0 and no fields.
  EXPECT_EQ(Bytes({0x15, 0x00, '5', ':', '1', '3', '2', '5', '3', '4', '7', '2', '0', '0', '-',
                   '0', ':', 'c', '1', ':', 'u', '@', 'x', 0x00, 0x00, 0x00, 0x00}),
            sent[0].body);

  // A refused answer changes nothing and is reported as a failure.
  Deliver(kSchedCmdDelete, "", 500);
  // The 500 answer is not read, so the update time from the create answer stays.
  EXPECT_EQ(0x6553F100u, service_->store().GetSettings().updatetime);
  ASSERT_TRUE(seen_.WaitForAny(seconds(10)));
  seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(kSchedCmdDelete, seen[0].command);
  EXPECT_EQ(500, seen[0].result);

  // A record the store refuses is not sent.
  fields.SetString(kSchedTagCycle, "8");
  // The store refuses kind 8, so AddItem returns false and nothing is posted.
  EXPECT_FALSE(service_->AddItem(StrProperty("8:1325347200-0:c2", fields)));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(SchedulerServiceTest, NoticeListAnswer) {
  SetDataDir();
  Property gone;
  gone.SetString(kSchedTagCycle, "1");
  gone.SetString(kSchedTagNoticeEndType, "1");
  // Stored first so the answer's removal row has something to remove.
  ASSERT_TRUE(service_->AddItem(StrProperty("1:1330444800:gone", gone)));
  TakeSent();

  // Written by hand: text "u@x", time tag 0x0102, two rows:
  //   "1:1330444800:gone:u@x" {34: "0"}                  removed
  //   "6:1325347200-0:wk:u@x" {5: "6", 20: "1", 34: "1"}  added
  const std::string answer = Bytes({
      0x03, 0x00, 'u', '@', 'x', 0x02, 0x01, 0x00, 0x00,  //
      0x02, 0x00, 0x00, 0x00,                             // two rows
      0x15, 0x00, '1', ':', '1', '3', '3', '0', '4', '4', '4', '8', '0', '0', ':', 'g', 'o', 'n',
      'e', ':', 'u', '@', 'x',                            //
      0x01, 0x00, 0x00, 0x00, 0x22, 0x00, 0x4A, 0x01, 0x01, 0x00, '0',  //
      0x15, 0x00, '6', ':', '1', '3', '2', '5', '3', '4', '7', '2', '0', '0', '-', '0', ':', 'w',
      'k', ':', 'u', '@', 'x',                            //
      0x03, 0x00, 0x00, 0x00,                             //
      0x05, 0x00, 0x4A, 0x01, 0x01, 0x00, '6',            //
      0x14, 0x00, 0x4A, 0x01, 0x01, 0x00, '1',            //
      0x22, 0x00, 0x4A, 0x01, 0x01, 0x00, '1',
  });
  // Earlier callbacks are dropped so the count below holds only this answer's.
  seen_.Clear();
  Deliver(kSchedCmdGetNoticeList, answer);
  StrProperty record;
  // The row with present field 34 = "0" removed the item once ":u@x" was stripped to the local
  // key.
  EXPECT_FALSE(service_->GetItem("1:1330444800:gone", &record));
  ASSERT_TRUE(service_->GetItem("6:1325347200-0:wk", &record));
  // The key field holds the stripped key, not the server form.
  EXPECT_EQ("6:1325347200-0:wk", record.GetString(kSchedTagKey));
  EXPECT_EQ(0x0102u, service_->store().GetSyncTimeTag());
  ASSERT_TRUE(seen_.WaitForAny(seconds(10)));
  std::vector<Seen> seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(kSchedulerDataChanged, seen[0].type);
  EXPECT_EQ(kSchedCmdGetNoticeList, seen[0].command);
  EXPECT_EQ(200, seen[0].result);
  // Saved: the files hold the new state.
  std::string text;
  ASSERT_TRUE(qbase::ReadFileToString(dir_.File("sched/scheduler_synctime.xml"), &text));
  // Compared in canonical form so attribute order and spacing do not matter; 258 is 0x0102.
  EXPECT_EQ(scheduler_test::CanonicalXml("<synctime timetag=\"258\"/>"),
            scheduler_test::CanonicalXml(text));
  text.clear();
  ASSERT_TRUE(qbase::ReadFileToString(dir_.File("sched/scheduler_db.xml"), &text));
  EXPECT_NE(std::string::npos, text.find("createid=\"wk\""));
  EXPECT_EQ(std::string::npos, text.find("gone"));

  // A failed answer keeps the sync time and reports the failure.
  Deliver(kSchedCmdGetNoticeList, Marshal(GetNoticeListResponse()), 503);
  // Error 503 skips the body, so the tag stays 0x0102.
  EXPECT_EQ(0x0102u, service_->store().GetSyncTimeTag());
  ASSERT_TRUE(seen_.WaitForAny(seconds(10)));
  seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(503, seen[0].result);

  // So does an answer that does not read.
  Deliver(kSchedCmdGetNoticeList, Bytes({0x03, 0x00, 'u', '@'}));
  // Length 3 with only two bytes after it throws while reading; OnPacket catches the throw and,
  // for command 4, reports the exception code 5005.
  EXPECT_EQ(0x0102u, service_->store().GetSyncTimeTag());
  ASSERT_TRUE(seen_.WaitForAny(seconds(10)));
  seen = seen_.Take();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ(5005, seen[0].result);
}

TEST_F(SchedulerServiceTest, ReminderPush) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> due;  // keys reported
  };
  // Each body is a varstr key, then a u32 kind. Only the first two report: kind 2 is ignored,
  // "v@x" is another user, and a key equal to the user leaves nothing before the colon. The
  // cut-short body throws, and a push's failed read reports nothing.
  const std::vector<Case> cases = {
      {"due", Bytes({0x0B, 0x00, '7', ':', '1', ':', 'a', 'b', 'c', ':', 'u', '@', 'x', 0x01,
                     0x00, 0x00, 0x00}),
       {"7:1:abc"}},
      {"the user also inside the key",
       Bytes({0x0B, 0x00, 'u', '@', 'x', ':', '1', ':', 'c', ':', 'u', '@', 'x', 0x01, 0x00,
              0x00, 0x00}),
       {"u@x:1:c"}},
      {"another kind", Bytes({0x0B, 0x00, '7', ':', '1', ':', 'a', 'b', 'c', ':', 'u', '@', 'x',
                              0x02, 0x00, 0x00, 0x00}),
       {}},
      {"another user", Bytes({0x0B, 0x00, '7', ':', '1', ':', 'a', 'b', 'c', ':', 'v', '@', 'x',
                              0x01, 0x00, 0x00, 0x00}),
       {}},
      {"no user", Bytes({0x03, 0x00, 'u', '@', 'x', 0x01, 0x00, 0x00, 0x00}), {}},
      {"short", Bytes({0x03, 0x00, 'u', '@'}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case so each case sees only its own reports.
    seen_.Clear();
    Deliver(kSchedCmdNoticePush, c.body);
    std::vector<std::string> due;
    for (const Seen& s : seen_.Take()) {
      EXPECT_EQ(kSchedulerReminderDue, s.type);
      due.push_back(s.data);
    }
    EXPECT_EQ(c.due, due);
  }
}

TEST_F(SchedulerServiceTest, SettingsAndTime) {
  SetDataDir();
  // The update time 7 is replaced with the stored 0; the third value stays local.
  service_->SaveSchedulerConfig({7, 1, 2, 3, 4});  // updatetime 7 is not taken
  std::vector<Sent> sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kSchedCmdSaveConfig, sent[0].command);
  // Empty text, then soundalert 1, acceptnoticetype 3 and noticefriendbirthday 4; the third value,
  // 2, is not sent.
  EXPECT_EQ(Bytes({0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00,
                   0x00}),
            sent[0].body);
  EXPECT_EQ((SchedulerSettings{0, 1, 2, 3, 4}), service_->store().GetSettings());

  // 0x2A = 42 becomes the update time; the other settings stay.
  Deliver(kSchedCmdSaveConfig, Bytes({0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}));
  EXPECT_EQ((SchedulerSettings{42, 1, 2, 3, 4}), service_->store().GetSettings());

  // Settings answer: update time, and soundalert from field 14.
  Deliver(kSchedCmdGetConfig, Bytes({0x00, 0x00, 0x2B, 0x00, 0x00, 0x00,  //
                                     0x01, 0x00, 0x00, 0x00,              //
                                     0x0E, 0x00, 0x4A, 0x01, 0x01, 0x00, '0'}));
  // 0x2B = 43, and field 14 = "0" sets soundalert to 0; the rest keep their values.
  EXPECT_EQ((SchedulerSettings{43, 0, 2, 3, 4}), service_->store().GetSettings());
  std::string text;
  ASSERT_TRUE(qbase::ReadFileToString(dir_.File("sched/scheduler_set.xml"), &text));
  EXPECT_EQ(scheduler_test::CanonicalXml("<schedulerset acceptnoticetype=\"3\" "
                                         "noticefriendbirthday=\"4\" updatetime=\"43\" "
                                         "soundalert=\"0\" popuframealert=\"2\"/>"),
            scheduler_test::CanonicalXml(text));

  service_->VerifyTime("form-7");
  sent = TakeSent();
  ASSERT_EQ(1u, sent.size());
  EXPECT_EQ(kSchedCmdVerifyTime, sent[0].command);
  // "form-7" is 6 bytes, then number 0.
  EXPECT_EQ(Bytes({0x06, 0x00, 'f', 'o', 'r', 'm', '-', '7', 0x00, 0x00, 0x00, 0x00}),
            sent[0].body);
  // The answer only logs; it must read and change nothing.
  Deliver(kSchedCmdVerifyTime, Bytes({0x06, 0x00, 'f', 'o', 'r', 'm', '-', '7', 0x01, 0x00,
                                      0x00, 0x00}));
  // Server time 1 is far off the local clock, so the answer only logs.
  EXPECT_EQ((SchedulerSettings{43, 0, 2, 3, 4}), service_->store().GetSettings());

  // OnPacket is called directly on the core thread, where the handlers run.
  RunOnCore([this] {
    LinkFrame frame(kServiceScheduler, 99);
    std::string none;
    qbase::Unpack body(none.data(), none.size());
    // Command 99 has no handler.
    EXPECT_EQ(kPacketUnknownCommand, service_->OnPacket(nullptr, frame, body));
    frame.command_id_ = kSchedCmdSaveConfig;
    frame.error_ = 500;
    // Error 500 returns before the empty body is read, so nothing throws.
    EXPECT_EQ(kPacketResultNotSuccess, service_->OnPacket(nullptr, frame, body));
  });
}

TEST(SchedulerServerKeyTest, StripsOnlyTheTrailingUser) {
  struct Case {
    std::string key, user;
    bool ok;
    std::string out;
  };
  // For "1:12-0:1:1" with user "1", colon index 10-1-1=8 holds ":", giving "1:12-0:1". In the
  // ".cn" case a letter sits where the colon must be. ":u" is shorter than the user plus 2, and an
  // empty user always fails.
  const std::vector<Case> cases = {
      {"5:1-0:c:alice@demo.zem", "alice@demo.zem", true, "5:1-0:c"},
      // The user's text also appears earlier in the key: only the tail goes.
      {"1:12-0:1:1", "1", true, "1:12-0:1"},
      {"5:12-0:12x:12", "12", true, "5:12-0:12x"},
      {"5:1-0:c:alice@demo.zem.cn", "alice@demo.zem", false, ""},
      {"5:1-0:c", "alice", false, ""},
      {":u", "u", false, ""},
      {"u", "u", false, ""},
      {"5:1-0:c:", "", false, ""},
  };
  for (const Case& c : cases) {
    // The "unchanged" value shows that a failing call leaves *out alone.
    std::string out = "unchanged";
    EXPECT_EQ(c.ok, StripServerKey(c.key, c.user, &out)) << c.key;
    EXPECT_EQ(c.ok ? c.out : "unchanged", out) << c.key;
  }
}

}  // namespace
