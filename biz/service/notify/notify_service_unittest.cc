// The notify service on the fake link: what an envelope pushed on service 12
// turns into (a dispatch with which serial, which command 3 bytes), the
// relay and fetch requests as bytes written by hand, and the modes.
#include "biz/service/notify/notify_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"

namespace {

using zem_test::Bytes;
using zem_test::TextBody;

std::string U16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
std::string Str(const std::string& s) { return U16(static_cast<uint16_t>(s.size())) + s; }
// A frame header as on the wire: length 0, result 200, flags 0, reserved 0,
// empty extra string.
std::string Header(uint16_t service, uint16_t command, uint16_t serial, const std::string& key) {
  return Bytes({0, 0, 0, 0}) + U16(service) + U16(command) + U16(serial) + U16(200) +
         Bytes({0}) + Str(key) + Bytes({0, 0, 0});
}

constexpr int kThrow = -1;

// Stands in for a service an envelope is meant for: records each frame it
// gets and answers with a set result (or throws).
class InnerService : public IService {
 public:
  struct Seen {
    uint16_t service, command, serial;
    std::string key, body;
  };
  InnerService(uint16_t id, std::vector<Seen>* seen) : IService(id), seen_(seen) {}
  void Release() override { delete this; }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) override {
    seen_->push_back({frame.service_id_, frame.command_id_, frame.serial_, frame.key_,
                      std::string(body.data(), body.size())});
    if (result_ == kThrow) throw std::runtime_error("unreadable");
    return result_;
  }
  int32_t result_ = kPacketHandled;

 private:
  std::vector<Seen>* seen_;  // written on the core thread only
};

class NotifyServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser("bob@x");
    vela_->InitLink("bob@x");
    vela_->SetLoggedIn(true);
    service_ = new NotifyService();
    service_->SetFetchDelayForTesting(0);
    ASSERT_TRUE(vela_->RegisterService(service_));
    for (uint16_t id : {kServiceSession, kServiceTeam, kServiceTransMisc, kServiceEnterprise}) {
      inner_[id] = new InnerService(id, &seen_);
      ASSERT_TRUE(vela_->RegisterService(inner_[id]));
    }
  }

  // Lets pushes, the tasks they post and the sends those make run.
  void Settle() {
    link_->Flush();
    for (int i = 0; i < 3; ++i) RunOnCore();
  }

  // Service-12 frames sent since the last call, as {command, body}.
  std::vector<std::pair<uint16_t, std::string>> TakeSent() {
    Settle();
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const std::string& packet : link_->TakePackets()) {
      qbase::Unpack up(packet.data(), packet.size());
      LinkFrame frame;
      frame.unmarshal(up);
      EXPECT_EQ(frame.service_id_, kServiceNotify);
      out.emplace_back(frame.command_id_, std::string(up.data(), up.size()));
    }
    return out;
  }

  std::vector<InnerService::Seen> TakeSeen() {
    Settle();
    std::vector<InnerService::Seen> out;
    RunOnCore([&] { out.swap(seen_); });
    return out;
  }

  NotifyService* service_ = nullptr;
  std::map<uint16_t, InnerService*> inner_;
  std::vector<InnerService::Seen> seen_;
};

// inner service x handler result x key x outer command: dispatched or not,
// with which serial, and the exact command-3 body sent back (or none).
TEST_F(NotifyServiceTest, DispatchTable) {
  struct Case {
    uint16_t inner;
    int result;
    std::string key;
    uint16_t outer;
    bool dispatched;
    uint16_t serial;
    bool deleted;
  };
  const Case cases[] = {
      {kServiceSession, kPacketHandled, "k1", 4, true, 1, true},
      {kServiceSession, kPacketHandled, "k1", 1, true, 1, true},
      {kServiceSession, kPacketHandled, "k1", 2, true, 0, true},
      {kServiceSession, kPacketResultNotSuccess, "k1", 4, true, 1, true},
      {kServiceSession, kPacketUnknownCommand, "k1", 4, true, 1, false},
      {kServiceSession, kPacketNotApplied, "k1", 4, true, 1, true},
      {kServiceSession, kThrow, "k1", 4, true, 1, true},  // deleted, not kept for ever
      {kServiceSession, kPacketHandled, "", 4, true, 1, false},
      {kServiceSession, kThrow, "", 1, true, 1, false},
      {kServiceTeam, kPacketHandled, "k2", 2, true, 0, true},
      {kServiceTransMisc, kPacketHandled, "", 1, true, 1, false},
      {kServiceTransMisc, kPacketHandled, "k3", 1, true, 1, true},
      // Not relayed (itself included): never dispatched, deleted when keyed.
      {kServiceNotify, kPacketHandled, "k4", 4, false, 1, true},
      {kServiceEnterprise, kPacketHandled, "k5", 4, false, 1, true},
      {kServiceAuth, kPacketHandled, "k6", 2, false, 0, true},
      {kServiceAuth, kPacketHandled, "", 4, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "inner " << c.inner << " result " << c.result
                                      << " key '" << c.key << "' outer " << c.outer);
    if (inner_.count(c.inner)) inner_[c.inner]->result_ = c.result;
    const std::string envelope = Str(c.key) + Header(c.inner, 7, 33, "alice@x") + "BODY";
    link_->Push(kServiceNotify, c.outer, 0, "", envelope);
    std::vector<InnerService::Seen> seen = TakeSeen();
    if (c.dispatched) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].service, c.inner);
      EXPECT_EQ(seen[0].command, 7);
      EXPECT_EQ(seen[0].serial, c.serial);
      EXPECT_EQ(seen[0].key, "alice@x");
      EXPECT_EQ(seen[0].body, "BODY");
    } else {
      EXPECT_TRUE(seen.empty());
    }
    std::vector<std::pair<uint16_t, std::string>> want;
    if (c.deleted)
      want.emplace_back(kNotifyCmdDelete, Str(c.key) + Header(c.inner, 7, c.serial, "alice@x"));
    EXPECT_EQ(TakeSent(), want);
  }
}

TEST_F(NotifyServiceTest, MissingServiceIsLoggedAndNotDeleted) {
  IService* team = inner_[kServiceTeam];
  RunOnCore([&] { vela_->UnregisterService(team); });
  team->Release();
  qbase::testing::LogCapture log;
  link_->Push(kServiceNotify, 4, 0, "", Str("k") + Header(kServiceTeam, 3, 0, "a") + "x");
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(log.Count("NotifyService::OnPacket, Service Not Found, serviceid: 60"), 1u);
}

// Envelopes for services that are not relayed are logged once per service
// id, however often they come.
TEST_F(NotifyServiceTest, UnrelayedServicesLoggedOncePerId) {
  qbase::testing::LogCapture log;
  for (int round = 0; round < 3; ++round) {
    for (uint16_t id : {kServiceEnterprise, kServiceAuth}) {
      link_->Push(kServiceNotify, 4, 0, "",
                  Str("k" + std::to_string(round)) + Header(id, 1, 0, "a") + "x");
    }
  }
  EXPECT_EQ(TakeSent().size(), 6u);  // each one deleted
  EXPECT_TRUE(TakeSeen().empty());
  for (uint16_t id : {kServiceEnterprise, kServiceAuth}) {
    EXPECT_EQ(log.Count("NotifyService::OnPacket, service " + std::to_string(id) +
                        " is not relayed, dropped"),
              1u)
        << id;
  }
}

TEST_F(NotifyServiceTest, ShortEnvelopesAreDroppedWithoutHarm) {
  const std::string whole = Str("k") + Header(kServiceSession, 7, 0, "a");
  for (size_t cut = 0; cut < whole.size(); ++cut) link_->Push(kServiceNotify, 4, 0, "", whole.substr(0, cut));
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_TRUE(TakeSent().empty());
  // The service still works afterwards.
  link_->Push(kServiceNotify, 4, 0, "", whole);
  EXPECT_EQ(TakeSeen().size(), 1u);
}

TEST_F(NotifyServiceTest, RequestsAsWritten) {
  LinkFrame inner(kServiceTransMisc, 1);
  RunOnCore([&] {
    service_->SendCtoCNotify({"a@x", "b@x"}, inner, TextBody("m"), true, false);
  });
  service_->RequestLeaveNotifies();
  EXPECT_EQ(TakeSent(),
            (std::vector<std::pair<uint16_t, std::string>>{
                {kNotifyCmdCtoC, Bytes({1, 0, 2, 0, 0, 0}) + Str("a@x") + Str("b@x") +
                                     Header(kServiceTransMisc, 1, 0, "") + Str("m")},
                {kNotifyCmdGetAll, ""}}));
}

// Mode 1 remembers keyed envelopes; a later mode (2) treats a remembered key
// as a repeat: not dispatched, deleted once if it was handled. Mode 0 forgets.
TEST_F(NotifyServiceTest, ModesRememberAndDropRepeats) {
  auto push = [&](const std::string& key) {
    link_->Push(kServiceNotify, 4, 0, "", Str(key) + Header(kServiceSession, 7, 0, "a") + "x");
  };
  const std::string del_k = Str("k") + Header(kServiceSession, 7, 1, "a");
  service_->SetLeaveNotifyMode(1);
  push("k");
  EXPECT_EQ(TakeSeen().size(), 1u);
  EXPECT_EQ(TakeSent().size(), 1u);
  service_->SetLeaveNotifyMode(2);
  push("k");  // a repeat of a handled one: deleted again, not dispatched
  EXPECT_TRUE(TakeSeen().empty());
  EXPECT_EQ(TakeSent(), (std::vector<std::pair<uint16_t, std::string>>{{kNotifyCmdDelete, del_k}}));
  push("k");  // forgotten by now: dispatched
  EXPECT_EQ(TakeSeen().size(), 1u);
  TakeSent();

  service_->SetLeaveNotifyMode(1);
  push("m");
  TakeSeen();
  TakeSent();
  service_->SetLeaveNotifyMode(0);
  service_->SetLeaveNotifyMode(2);
  push("m");  // mode 0 emptied the map
  EXPECT_EQ(TakeSeen().size(), 1u);
}

}  // namespace
