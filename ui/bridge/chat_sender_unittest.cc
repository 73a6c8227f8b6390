// The send seam on the fake link: one-to-one, session and team texts as the
// frames the servers read (bytes written out by hand), the team's message
// serial and members, the pictures handed to the transfer-misc service; the
// file-service cache seam over the real file service.
#include <gtest/gtest.h>

#include <list>
#include <mutex>
#include <vector>

#include "biz/service/dfs/dfs_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "biz/service/transmisc/transmisc_service.h"
#include "ui/bridge/chat_sender.h"
#include "ui/bridge/file_service_cache.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using zem_test::HexBytes;
using zem_test::SentFrame;

// What the sender hands the transfer-misc service.
class RecordingTransMisc : public ITransMiscService {
 public:
  struct Call {
    TransMiscTarget target;
    int32_t image_type = 0;
    ImageFileRecord image;
    std::list<std::string> uids;
    bool receive = false;
  };
  void Release() override { delete this; }
  void SendMiscMsg(const std::list<std::string>&, const Property&) override {}
  void SendMiscFrame(const std::list<std::string>&, const qbase::Marshallable&) override {}
  void SendImage(const TransMiscTarget& target, int32_t type, const ImageFileRecord& image,
                 const std::list<std::string>& uids) override {
    calls.push_back({target, type, image, uids, false});
  }
  void ReceiveImage(const ImageFileRecord& image) override {
    calls.push_back({{}, 0, image, {}, true});
  }
  void OnUploadDone(const std::string&, const std::string&) override {}
  void RemoveSendTransfer(const std::string&) override {}
  void RemoveRecvTransfer(const std::string&) override {}
  void SetCallback(std::shared_ptr<dfs::IDfsCallback>) override {}
  std::vector<Call> calls;  // the test's thread only
};

class ChatSenderTest : public zem_test::BridgeTest {
 protected:
  ChatSender& sender() { return ChatSender::current(); }
  const ChatText text_{"hi <b>bob</b>", "2026-12-13 14:40:00", "Lucida Grande|14|0|0"};
};

// Session messages: the peer (command 7) or the session (command 3), then
// the message's tags in order; a one-to-one send adds tags 20 and 21. One
// the session service refuses answers false.
TEST_F(ChatSenderTest, OneToOneAndSessionTextsAreTheSessionFrames) {
  EXPECT_FALSE(sender().sayToUser("bob@demo.zem", text_));  // no session service yet
  vela_->RegisterService(new SessionService());
  ASSERT_TRUE(sender().sayToUser("bob@demo.zem", text_));
  ASSERT_TRUE(sender().sayToSession("s9", text_));
  ASSERT_TRUE(sender().sayFields("bob@demo.zem", "",
                                 {{0x320002, "9"}, {0x320003, "0"}, {0x320004, "http://f/1"}}));
  EXPECT_FALSE(sender().sayToSession("", text_));
  // A body longer than a frame's field holds is refused: nothing goes.
  EXPECT_FALSE(sender().sayToUser("bob@demo.zem",
                                  {std::string(65536, 'x'), text_.time_text, text_.font}));

  const std::string body_tags =
      "02 00 32 00 | 01 00 '1'"
      "04 00 32 00 | 0d 00 'hi <b>bob</b>'"
      "08 00 32 00 | 13 00 '2026-12-13 14:40:00'"
      "09 00 32 00 | 14 00 'Lucida Grande|14|0|0'";
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {50, 7, "",
                 HexBytes("0c 00 'bob@demo.zem' | 06 00 00 00" + body_tags +
                          "14 00 32 00 | 01 00 '1'"
                          "15 00 32 00 | 01 00 '1'")},
                {50, 3, "", HexBytes("02 00 's9' | 04 00 00 00" + body_tags)},
                {50, 7, "",
                 HexBytes("0c 00 'bob@demo.zem' | 05 00 00 00"
                          "02 00 32 00 | 01 00 '9'"
                          "03 00 32 00 | 01 00 '0'"
                          "04 00 32 00 | 0a 00 'http://f/1'"
                          "14 00 32 00 | 01 00 '1'"
                          "15 00 32 00 | 01 00 '1'")},
            }));
}

// A team message: team id, a reserved 0, the message (serial, type 1, body,
// time, font) and the own user id; each send takes the next serial. One the
// team service refuses answers 0.
TEST_F(ChatSenderTest, TeamTextTakesTheNextSerialEachTime) {
  EXPECT_EQ(0u, sender().sayToTeam("T1", text_));  // no team service yet
  ASSERT_TRUE(vela_->RegisterService(new TeamService()));
  EXPECT_EQ(1u, sender().sayToTeam("T1", text_));
  // A body longer than a frame's field holds is refused: nothing goes.
  EXPECT_EQ(0u, sender().sayToTeam("T1", {std::string(65536, 'x'), text_.time_text, text_.font}));
  EXPECT_EQ(3u, sender().sayToTeam("T1", {"again", "2026-12-13 14:41:00", ""}));
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {60, 50, "",
                 HexBytes("02 00 'T1' | 00 00 00 00 | 05 00 00 00"
                          "c8 00 3c 00 | 01 00 '1'"
                          "c9 00 3c 00 | 01 00 '1'"
                          "cb 00 3c 00 | 0d 00 'hi <b>bob</b>'"
                          "cc 00 3c 00 | 13 00 '2026-12-13 14:40:00'"
                          "cd 00 3c 00 | 14 00 'Lucida Grande|14|0|0'"
                          "0e 00 'alice@demo.zem'")},
                {60, 50, "",
                 HexBytes("02 00 'T1' | 00 00 00 00 | 05 00 00 00"
                          "c8 00 3c 00 | 01 00 '3'"
                          "c9 00 3c 00 | 01 00 '1'"
                          "cb 00 3c 00 | 05 00 'again'"
                          "cc 00 3c 00 | 13 00 '2026-12-13 14:41:00'"
                          "cd 00 3c 00 | 00 00"
                          "0e 00 'alice@demo.zem'")},
            }));

  // Pictures go to the members only: not to one only invited (role 3).
  auto member = [&](const std::string& user, const char* role) {
    Property row;
    row.SetString(kTeamUserRole, role);
    row.SetString(kTeamUserValid, "1");
    vela_->SetDocItem(kTeamListDataset, TeamService::MakeKey("T1", user), row, false);
  };
  member("alice@demo.zem", "2");
  member("bob@demo.zem", "1");
  member("carol@demo.zem", "3");
  EXPECT_EQ((std::vector<std::string>{"alice@demo.zem", "bob@demo.zem"}),
            sender().teamMembers("T1"));
  EXPECT_TRUE(sender().teamMembers("T2").empty());
}

TEST_F(ChatSenderTest, PicturesReachTheTransferService) {
  EXPECT_FALSE(sender().sendImage(kPictureToChat, "", kPictureTypeChat, "/p/a.png", "md5a", 7,
                                  {"bob@demo.zem"}));
  auto* misc = new RecordingTransMisc();
  vela_->RegisterService(misc);
  ASSERT_TRUE(sender().sendImage(kPictureToChat, "T1", kPictureTypeChat, "/p/a.png", "md5a", 7,
                                 {"bob@demo.zem", "carol@demo.zem"}));
  ASSERT_TRUE(sender().receiveImage("/home/alice/pictures", "md5b", 8));
  ASSERT_EQ(2u, misc->calls.size());
  const auto& send = misc->calls[0];
  EXPECT_EQ(3, send.target.type);
  EXPECT_EQ("T1", send.target.text);
  EXPECT_EQ(4, send.image_type);
  EXPECT_EQ("/p/a.png", send.image.path);
  EXPECT_EQ("md5a", send.image.md5);
  EXPECT_EQ(7, send.image.serial);
  EXPECT_EQ((std::list<std::string>{"bob@demo.zem", "carol@demo.zem"}), send.uids);
  const auto& receive = misc->calls[1];
  EXPECT_TRUE(receive.receive);
  EXPECT_EQ("/home/alice/pictures", receive.image.path);
  EXPECT_EQ("md5b", receive.image.md5);
  EXPECT_EQ(8, receive.image.serial);
}

// The file service without a user key keeps its cache in memory; the seam
// reads and changes it and the in-flight lists.
TEST_F(ChatSenderTest, FileServiceCacheOverTheFileService) {
  FileServiceCache& cache = FileServiceCache::current();
  EXPECT_FALSE(cache.fileByMd5("md5a").has_value());
  EXPECT_FALSE(cache.saveMd5File("md5a", "/p/a.png"));
  auto* dfs = new DfsService();
  vela_->RegisterService(dfs);

  EXPECT_FALSE(cache.fileByMd5("md5a").has_value());
  EXPECT_TRUE(cache.saveMd5File("md5a", "/p/a.png"));
  EXPECT_EQ("/p/a.png", cache.fileByMd5("md5a").value_or(""));
  EXPECT_TRUE(cache.saveMd5File("md5a", "/p/a2.png"));
  EXPECT_EQ("/p/a2.png", cache.fileByMd5("md5a").value_or(""));

  dfs->AddTransFileInfo({7, "md5a", "/p/a.png", "task-1"}, true);
  dfs->AddTransFileInfo({8, "md5b", "/in/b.png", "task-2"}, false);
  EXPECT_EQ((PictureInFlight{7, "md5a", "/p/a.png", "task-1"}),
            cache.findInFlight(7, "md5a", true).value_or(PictureInFlight()));
  EXPECT_FALSE(cache.findInFlight(7, "md5a", false).has_value());
  EXPECT_EQ((std::vector<PictureInFlight>{{8, "md5b", "/in/b.png", "task-2"}}),
            cache.queryInFlight("task-2", false));
  EXPECT_TRUE(cache.queryInFlight("", false).empty());
  EXPECT_TRUE(cache.removeInFlight(8, "md5b", false));
  EXPECT_FALSE(cache.removeInFlight(8, "md5b", false));
  EXPECT_TRUE(cache.queryInFlight("task-2", false).empty());
}

}  // namespace
