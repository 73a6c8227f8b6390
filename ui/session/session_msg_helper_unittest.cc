// The send path: what a composed message puts on the link (bytes written
// by hand), in the history and in the notifications; the team serial; the
// silent command; the pictures and who gets them; a record the history did
// not keep.
#include "ui/session/session_msg_helper.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "base/util/time.h"
#include "biz/service/local/local_service.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/chat_sender.h"
#include "ui/callback/notification_names.h"
#include "ui/session/conversation_view.h"
#include "ui/session/image_transfer_manager.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/recording_conversation.h"
#include "ui/testing/seam_fakes.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using zem_test::HexBytes;
using zem_test::SentFrame;

using zem_test::RecordingConversation;

class SendPathTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    VELAUtil::setTimeZone(QTimeZone::utc());
    RegisterMessagingServices();
    team_ = new TeamService();
    ASSERT_TRUE(vela_->RegisterService(team_));
    local_ = new LocalService();
    ASSERT_TRUE(vela_->RegisterService(local_));
    Heard();
  }
  void TearDown() override {
    VELAUtil::setTimeZone(QTimeZone());
    BridgeTest::TearDown();
  }
  // The names of the notifications heard, in order.
  QStringList Names() {
    QStringList out;
    for (const Notification& n : Heard()) out << n.name;
    return out;
  }

  zem_test::FakeClock clock_{QDateTime(QDate(2026, 12, 13), QTime(14, 40, 5), QTimeZone::utc())};
  TeamService* team_ = nullptr;
  LocalService* local_ = nullptr;
  RecordingConversation view_;
  const QString font_ = QStringLiteral("Menlo;-12;400;0;0;255;0;0;0");
};

// One-to-one: the session frame (peer, the four tags of the table, then
// the two the session service adds), the read record with its serial, the
// message shown, the list told with the selection flag.
TEST_F(SendPathTest, OneToOneSendIsTheSessionFrameThenTheRecord) {
  const auto result = SessionMsgHelper::sendComposedMessage(
      QStringLiteral("hi bob"), {}, QStringLiteral("bob@demo.zem"), 0, font_, &view_);
  EXPECT_TRUE(result.sent);
  EXPECT_EQ(TakeSent(),
            (std::vector<SentFrame>{
                {50, 7, "",
                 HexBytes("0c 00 'bob@demo.zem' | 06 00 00 00"
                          "02 00 32 00 | 01 00 '1'"
                          "04 00 32 00 | 06 00 'hi bob'"
                          "08 00 32 00 | 13 00 '2026-12-13 14:40:05'"
                          "09 00 32 00 | 1b 00 'Menlo;-12;400;0;0;255;0;0;0'"
                          "14 00 32 00 | 01 00 '1'"
                          "15 00 32 00 | 01 00 '1'")},
            }));

  ASSERT_GT(result.record.serial, 0);
  const std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(result.record.serial);
  ASSERT_TRUE(stored);
  EXPECT_EQ(result.record, *stored);
  EXPECT_EQ("bob@demo.zem", stored->id);
  EXPECT_EQ(kHistoryTypeChat, stored->msg_type);
  EXPECT_EQ(0u, stored->msg_subtype);
  EXPECT_EQ("alice@demo.zem", stored->msg_from_uid);
  EXPECT_EQ("hi bob", stored->msg_body);
  EXPECT_EQ(font_.toStdString(), stored->msg_font);
  EXPECT_EQ(VELAUtil::convertStringToTime("2026-12-13 14:40:05").ToInternalValue(),
            stored->msg_time);
  EXPECT_TRUE(stored->read);
  EXPECT_EQ((QStringList{"show"}), view_.calls);

  const std::vector<Notification> heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_update_by_session_msg), heard[0].name);
  EXPECT_TRUE(CheckUserInfo(heard[0].name, heard[0].user_info).isEmpty());
  EXPECT_EQ(QStringLiteral("bob@demo.zem"),
            heard[0].user_info.value(session_view_controller_session_id).toString());
  EXPECT_EQ(0, heard[0].user_info.value(session_view_controller_session_type).toLongLong());
  EXPECT_TRUE(heard[0].user_info.value(left_need_selected_cell).toBool());
  EXPECT_TRUE(heard[0].user_info.value(need_remove_history).toBool());
}

// Team: each send takes the next serial of this login; a new login starts
// again at 1. The record is a team record.
TEST_F(SendPathTest, TeamSendCarriesTheNextSerialFromOneEachLogin) {
  auto team_frame = [](const char* serial) {
    return SentFrame{60, 50, "",
                     HexBytes(std::string("02 00 'T1' | 00 00 00 00 | 05 00 00 00"
                                          "c8 00 3c 00 | 01 00 '") +
                              serial +
                              "'"
                              "c9 00 3c 00 | 01 00 '1'"
                              "cb 00 3c 00 | 02 00 'yo'"
                              "cc 00 3c 00 | 13 00 '2026-12-13 14:40:05'"
                              "cd 00 3c 00 | 1b 00 'Menlo;-12;400;0;0;255;0;0;0'"
                              "0e 00 'alice@demo.zem'")};
  };
  for (int i = 0; i < 2; ++i) {
    const auto result = SessionMsgHelper::sendComposedMessage(QStringLiteral("yo"), {},
                                                              QStringLiteral("T1"), 1, font_, &view_);
    EXPECT_TRUE(result.sent);
    EXPECT_EQ(kHistoryTypeTeam, result.record.msg_type);
    EXPECT_EQ("T1", result.record.id);
    EXPECT_GT(result.record.serial, 0);
  }
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{team_frame("1"), team_frame("2")}));

  // The next login brings a new team service.
  vela_->UnregisterService(team_);
  ASSERT_TRUE(vela_->RegisterService(new TeamService()));
  SessionMsgHelper::sendComposedMessage(QStringLiteral("yo"), {}, QStringLiteral("T1"), 1, font_,
                                        &view_);
  EXPECT_EQ(TakeSent(), (std::vector<SentFrame>{team_frame("1")}));
}

// The silent command in any case, and an empty text: nothing sent, stored,
// shown or told. Texts that only hold it are ordinary messages.
TEST_F(SendPathTest, SilentCommandSendsStoresAndShowsNothing) {
  const uint32_t before = ChatHistory::current().count("bob@demo.zem", 0);
  for (const char* text : {"//mifdtxfms", "//MiFdTxFmS", "//MIFDTXFMS", ""}) {
    SCOPED_TRACE(text);
    for (int type : {0, 1}) {
      const auto result = SessionMsgHelper::sendComposedMessage(
          QString::fromUtf8(text), {{"0123456789abcdef0123456789abcdef", "/tmp/a.png"}},
          type == 0 ? QStringLiteral("bob@demo.zem") : QStringLiteral("T1"), type, font_, &view_);
      EXPECT_FALSE(result.sent);
    }
  }
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_TRUE(Names().isEmpty());
  EXPECT_TRUE(view_.calls.isEmpty());
  EXPECT_EQ(before, ChatHistory::current().count("bob@demo.zem", 0));

  for (const char* text : {"//mifdtxfms!", " //mifdtxfms"}) {
    EXPECT_TRUE(SessionMsgHelper::sendComposedMessage(QString::fromUtf8(text), {},
                                                      QStringLiteral("bob@demo.zem"), 0, font_,
                                                      &view_)
                    .sent)
        << text;
  }
  EXPECT_EQ(2u, TakeSent().size());
}

// Pictures: one announcement and one upload per MD5, the cache told the
// path of an MD5 it does not know, the peer or the team's members as
// recipients (none: nothing goes).
TEST_F(SendPathTest, PicturesGoOncePerMd5ToThePeerOrTheMembers) {
  zem_test::FakeChatHistory history;
  zem_test::RecordingChatSender sender;
  zem_test::FakeFileServiceCache cache;
  cache.md5_files["bbbb"] = "/cache/b.png";
  sender.members["T1"] = {"bob@demo.zem", "carol@demo.zem"};
  const ComposedPictures pictures = {
      {"aaaa", "/tmp/a.png"}, {"bbbb", "/tmp/b.png"}, {"aaaa", "/tmp/a-again.png"}};

  struct Case {
    QString to;
    int type;
    std::string target;
    std::vector<std::string> recipients;
    int uploads;
  };
  const Case cases[] = {
      {"bob@demo.zem", 0, "", {"bob@demo.zem"}, 2},
      {"T1", 1, "T1", {"bob@demo.zem", "carol@demo.zem"}, 2},
      {"T2", 1, "", {}, 0},  // no members known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.toStdString());
    sender.images.clear();
    Heard();
    const auto result =
        SessionMsgHelper::sendComposedMessage(QStringLiteral("look"), pictures, c.to, c.type,
                                              font_, &view_);
    ASSERT_GT(result.record.serial, 0);
    EXPECT_EQ(c.uploads, result.pictures);
    ASSERT_EQ(static_cast<size_t>(c.uploads), sender.images.size());
    for (const auto& image : sender.images) {
      EXPECT_EQ(kPictureToChat, image.kind);
      EXPECT_EQ(c.target, image.target_id);
      EXPECT_EQ(kPictureTypeChat, image.image_type);
      EXPECT_EQ(result.record.serial, image.serial);
      EXPECT_EQ(c.recipients, image.recipients);
    }
    if (c.uploads) {
      EXPECT_EQ("aaaa", sender.images[0].md5);
      EXPECT_EQ("/tmp/a.png", sender.images[0].path);
      EXPECT_EQ("bbbb", sender.images[1].md5);
    }
    // Each picture is announced once, before the list is told.
    QStringList names;
    for (const Notification& n : Heard()) {
      names << n.name;
      if (n.name == QLatin1String(vela_notification_update_msg_param)) {
        EXPECT_TRUE(CheckUserInfo(n.name, n.user_info).isEmpty());
        EXPECT_EQ(result.record.serial, n.user_info.value(message_serial_id).toLongLong());
        EXPECT_EQ(3, n.user_info.value(image_trans_result).toInt());
        EXPECT_TRUE(n.user_info.value(image_is_send).toBool());
      }
    }
    EXPECT_EQ((QStringList{vela_notification_update_msg_param, vela_notification_update_msg_param,
                           vela_notification_update_by_session_msg}),
              names);
  }
  // The cache learnt the MD5 it did not know and kept the one it knew.
  EXPECT_EQ("/tmp/a.png", cache.md5_files["aaaa"]);
  EXPECT_EQ("/cache/b.png", cache.md5_files["bbbb"]);
}

// The row is stored with each picture "being sent" (status 3, flag 1, once
// per MD5); the announcements find that list written and the history is
// written no more; a later change of status is written.
TEST_F(SendPathTest, TheRowIsStoredWithItsPicturesBeingSent) {
  struct CountingHistory : zem_test::FakeChatHistory {
    int writes = 0;
    bool setParam(int64_t serial, const std::string& param) override {
      ++writes;
      return FakeChatHistory::setParam(serial, param);
    }
  } history;
  zem_test::RecordingChatSender sender;
  zem_test::FakeFileServiceCache cache;
  ImageTransferManager manager;
  const QString m1 = QStringLiteral("0123456789abcdef0123456789abcdef");
  const QString m2 = QStringLiteral("fedcba9876543210fedcba9876543210");
  const ComposedPictures pictures = {{m1, "/tmp/a.png"}, {m2, "/tmp/b.png"}, {m1, "/tmp/a2.png"}};
  const auto result = SessionMsgHelper::sendComposedMessage(
      "[pic]" + m1 + "[/pic][pic]" + m2 + "[/pic][pic]" + m1 + "[/pic]", pictures,
      QStringLiteral("bob@demo.zem"), 0, font_, &view_);
  ASSERT_GT(result.record.serial, 0);
  EXPECT_EQ(2, result.pictures);
  const std::string sending = (m1 + ",3,1;" + m2 + ",3,1").toStdString();
  EXPECT_EQ(sending, result.record.msg_param);
  EXPECT_EQ(sending, history.bySerial(result.record.serial)->msg_param);
  EXPECT_EQ(0, history.writes);
  manager.updateMsgParam(m2, result.record.serial, 1, true);
  EXPECT_EQ(1, history.writes);
  EXPECT_EQ((m1 + ",3,1;" + m2 + ",1,1").toStdString(),
            history.bySerial(result.record.serial)->msg_param);
}

// A record the history could not keep: the message is still shown, with a
// tip, its pictures still go (serial 0), and the list is told.
TEST_F(SendPathTest, UnstoredMessageIsShownWithATipAndItsPicturesGo) {
  zem_test::FakeChatHistory history;
  zem_test::RecordingChatSender sender;
  zem_test::FakeFileServiceCache cache;
  history.is_available = false;
  const auto result = SessionMsgHelper::sendComposedMessage(
      QStringLiteral("hi"), {{"aaaa", "/tmp/a.png"}}, QStringLiteral("bob@demo.zem"), 0, font_,
      &view_);
  EXPECT_TRUE(result.sent);
  EXPECT_EQ(0, result.record.serial);
  ASSERT_EQ(1u, sender.sent.size());
  ASSERT_EQ(1u, sender.images.size());
  EXPECT_EQ(0, sender.images[0].serial);
  EXPECT_EQ((QStringList{"show", "tip"}), view_.calls);
  ASSERT_EQ(1u, view_.shown.size());
  QStringList names;
  for (const Notification& n : Heard()) names << n.name;
  EXPECT_TRUE(names.contains(QLatin1String(vela_notification_update_by_session_msg)));

  // No author name (a service missing) is the same: not stored.
  history.is_available = true;
  sender.available = false;
  EXPECT_EQ(0, SessionMsgHelper::saveTextMessageLog("bob@demo.zem", 1, 1, "alice@demo.zem", "x",
                                                    "", "2026-12-13 14:40:05", 0)
                   .serial);
  EXPECT_TRUE(history.rows.empty());
}

// A message the session or team service refused: kept in the history
// with its pictures marked failed, shown with the failure tip, no picture
// goes, the list is told. A message that went sets its conversation's
// recent time; a refused one does not.
TEST_F(SendPathTest, RefusedMessageIsShownFailedAndItsPicturesStay) {
  zem_test::FakeChatHistory history;
  zem_test::RecordingChatSender sender;
  zem_test::FakeFileServiceCache cache;
  sender.members["T1"] = {"bob@demo.zem"};
  const QString m1 = QStringLiteral("0123456789abcdef0123456789abcdef");
  const ComposedPictures pictures = {{m1, "/tmp/a.png"}};
  const QString body = "hi [pic]" + m1 + "[/pic]";
  for (const auto& [to, type] : {std::pair{QStringLiteral("carol@demo.zem"), 0},
                                 std::pair{QStringLiteral("T1"), 1}}) {
    SCOPED_TRACE(to.toStdString());
    view_.calls.clear();
    sender.refuse = true;
    Heard();
    const auto refused = SessionMsgHelper::sendComposedMessage(body, pictures, to, type, font_, &view_);
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(0, refused.pictures);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(sender.images.empty());
    ASSERT_GT(refused.record.serial, 0);
    EXPECT_EQ(body.toStdString(), history.bySerial(refused.record.serial)->msg_body);
    EXPECT_EQ((m1 + ",2,1").toStdString(), history.bySerial(refused.record.serial)->msg_param);
    EXPECT_EQ((QStringList{"show", "failed"}), view_.calls);
    EXPECT_EQ((QStringList{vela_notification_update_by_session_msg}), Names());
    EXPECT_EQ(0, local_->GetRecentTime(to.toStdString()));

    sender.refuse = false;
    view_.calls.clear();
    const auto sent = SessionMsgHelper::sendComposedMessage(body, pictures, to, type, font_, &view_);
    EXPECT_TRUE(sent.sent);
    EXPECT_EQ(1, sent.pictures);
    EXPECT_EQ((QStringList{"show"}), view_.calls);
    // 2026-12-13 14:40:05 UTC in seconds since 1970.
    EXPECT_EQ(1797172805, local_->GetRecentTime(to.toStdString()));
    sender.sent.clear();
    sender.images.clear();
  }
}

// The two recent-time operations: a time text or a record's time, in
// seconds since 1970; nothing for a time outside 32 bits or an empty id.
TEST_F(SendPathTest, RecentTimeFromATextOrARecord) {
  EXPECT_TRUE(SessionMsgHelper::updateRecent(QStringLiteral("bob@demo.zem"),
                                             QStringLiteral("2026-12-13 14:40:05")));
  EXPECT_EQ(1797172805, local_->GetRecentTime("bob@demo.zem"));
  HistoryRecord record;
  record.id = "T1";
  record.msg_time = qbase::Time::kTimeTToMicrosecondsOffset + 86'400'000'000;
  EXPECT_TRUE(SessionMsgHelper::updateRecentContact(record));
  EXPECT_EQ(86400, local_->GetRecentTime("T1"));
  record.msg_time = 5;  // before 1970
  EXPECT_FALSE(SessionMsgHelper::updateRecentContact(record));
  EXPECT_EQ(86400, local_->GetRecentTime("T1"));
  record.id.clear();
  record.msg_time = qbase::Time::kTimeTToMicrosecondsOffset;
  EXPECT_FALSE(SessionMsgHelper::updateRecentContact(record));
}

TEST(SessionMsgSubtypeTest, ContentTypesMapToHistorySubtypes) {
  const uint32_t none = static_cast<uint32_t>(-1);
  const std::pair<int, uint32_t> table[] = {{1, 0}, {5, 0}, {6, 0}, {3, 3}, {4, 4}, {7, 6},
                                            {8, 2}, {9, 2}, {2, none}, {0, none}, {10, none}};
  for (int session : {0, 1})
    for (const auto& [content, subtype] : table)
      EXPECT_EQ(subtype, SessionMsgHelper::getMessageSubType(content, session)) << content;
  for (int session : {2, 9, -1}) EXPECT_EQ(none, SessionMsgHelper::getMessageSubType(1, session));
}

}  // namespace
