// The notify service against the stand-in: a one-to-one message sent while
// bob is offline is kept by the server, reaches bob's session service when
// he asks for his leave notifications after login, is acknowledged and
// deleted, and is not delivered again; a live relay reaches the inner
// service at once with the relaying user as its sender.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/notify/notify_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"

namespace {

using std::chrono::seconds;
using standin_test::PutLe;
using standin_test::VarStr;

constexpr char kBob[] = "bob@test.zem";

// Records the frames relayed to service 10014.
class MiscRecorder : public IService {
 public:
  explicit MiscRecorder(zem_test::CallbackRecord<LinkFrame>* seen)
      : IService(kServiceTransMisc), seen_(seen) {}
  void Release() override { delete this; }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack&) override {
    seen_->Add(frame);
    return kPacketHandled;
  }

 private:
  zem_test::CallbackRecord<LinkFrame>* seen_;
};

// Alice speaks the protocol by hand; bob is the core object.
class NotifyStandinTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StandinCoreTest::SetUp());
    server_.accounts().AddAccount(kBob, "pb", 1000, "key-b");
    std::string error;
    ASSERT_TRUE(alice_.LogIn(server_.link_port(), kUser, kPassword, 1, &error)) << error;
  }

  // Bob's core: logged in, with the session service and a recorder of
  // service 10014 registered, as after the post-login set.
  void LogInBob() {
    ASSERT_TRUE(LogIn(kBob, "pb"));
    auto* session = new SessionService();
    session->SetReceiveMsgCallback(ParamCallback<SessionReceiveMsgParam>(
        [this](const SessionReceiveMsgParam& p) {
          received_.Add(p.sender_ + ": " + p.message_.GetString(kMsgTagText));
        }));
    ASSERT_TRUE(vela_->RegisterService(session));
    ASSERT_TRUE(vela_->RegisterService(new MiscRecorder(&misc_)));
  }

  // The time-tag sync after login asks for the leave notifications (at once
  // here, not 5 s later); waits until the server has handled the request.
  void FetchLeaveNotifies() {
    server_.link().ClearFrames();
    GetService<NotifyService>()->SetFetchDelayForTesting(0);
    auto* timetag = new TimetagService();
    ASSERT_TRUE(vela_->RegisterService(timetag));
    timetag->SyncUserData("");
    ASSERT_TRUE(server_.link().WaitForFrame(kServiceNotify, kNotifyCmdGetAll, seconds(10)));
    server_.link().LoggedInUsers();  // runs on the server's loop after the request
  }

  size_t Count(uint16_t service, uint16_t command) {
    size_t n = 0;
    for (const auto& r : server_.link().Frames())
      n += r.frame.service == service && r.frame.command == command;
    return n;
  }

  standin_test::RawLinkClient alice_;
  zem_test::CallbackRecord<std::string> received_;
  zem_test::CallbackRecord<LinkFrame> misc_;
};

TEST_F(NotifyStandinTest, OfflineMessageArrivesOnceAtTheNextLogin) {
  std::string message = VarStr(kBob);
  PutLe(&message, 2, 4);
  PutLe(&message, kMsgTagType, 4);
  message += VarStr("1");
  PutLe(&message, kMsgTagText, 4);
  message += VarStr("see you tomorrow");
  ASSERT_TRUE(alice_.Send(standin_test::BuildPacket(kServiceSession, 7, 5, "", message)));
  ASSERT_TRUE(server_.link().WaitForFrame(kServiceSession, 7, seconds(10)));
  server_.link().LoggedInUsers();
  ASSERT_EQ(server_.notify().Kept(kBob).size(), 1u);

  ASSERT_NO_FATAL_FAILURE(LogInBob());
  ASSERT_NO_FATAL_FAILURE(FetchLeaveNotifies());
  ASSERT_TRUE(received_.WaitForAny(seconds(10)));
  EXPECT_EQ(received_.Take(), std::vector<std::string>{std::string(kUser) + ": see you tomorrow"});
  // Acknowledged to alice (the relayed frame had a serial) and deleted.
  ASSERT_TRUE(server_.link().WaitForFrame(kServiceSession, 10, seconds(10)));
  ASSERT_TRUE(server_.link().WaitForFrame(kServiceNotify, kNotifyCmdDelete, seconds(10)));
  server_.link().LoggedInUsers();
  EXPECT_EQ(Count(kServiceNotify, kNotifyCmdDelete), 1u);
  EXPECT_TRUE(server_.notify().Kept(kBob).empty());

  // The next login finds nothing kept.
  ASSERT_NO_FATAL_FAILURE(FreshCore());
  ASSERT_NO_FATAL_FAILURE(LogInBob());
  ASSERT_NO_FATAL_FAILURE(FetchLeaveNotifies());
  zem_test::RunOnCore(vela_);
  EXPECT_TRUE(received_.Take().empty());
  EXPECT_EQ(Count(kServiceNotify, kNotifyCmdDelete), 0u);
}

TEST_F(NotifyStandinTest, LiveRelayReachesTheInnerServiceWithItsSender) {
  ASSERT_NO_FATAL_FAILURE(LogInBob());
  server_.link().ClearFrames();
  std::string relay = {1, 0};
  PutLe(&relay, 1, 4);
  relay += VarStr(kBob);
  relay += standin_test::BuildPacket(kServiceTransMisc, 1, 0, "", "").substr(0, 18);
  relay += "pic";
  ASSERT_TRUE(alice_.Send(standin_test::BuildPacket(kServiceNotify, kNotifyCmdCtoC, 6, "", relay)));
  ASSERT_TRUE(misc_.WaitForAny(seconds(10)));
  LinkFrame seen = misc_.Take().front();
  EXPECT_EQ(seen.service_id_, kServiceTransMisc);
  EXPECT_EQ(seen.command_id_, 1);
  EXPECT_EQ(seen.key_, kUser);
  EXPECT_EQ(seen.serial_, 1);  // outer command 1
  zem_test::RunOnCore(vela_);
  EXPECT_EQ(Count(kServiceNotify, kNotifyCmdDelete), 0u);  // nothing kept, nothing to delete
}

}  // namespace
