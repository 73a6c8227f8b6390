// Counting and the report frame, with the link replaced by a fake that keeps
// the packets it is given. The same report against the stand-in server is in
// stat_standin_unittest.cc.
#include "biz/service/stat/stat_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela_impl.h"

namespace {

using zem_test::Bytes;

using Counts = std::map<uint32_t, std::string>;

class StatServiceTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser("u@x");
    vela_->InitLink("u@x");
    stat_ = new StatService();
    ASSERT_TRUE(vela_->RegisterService(stat_));
  }

  void CountTimes(uint32_t item, bool once, int times) {
    for (int i = 0; i < times; ++i) stat_->Count(item, once);
  }

  // The report bodies sent so far, decoded as (counted, once) for the user.
  std::vector<std::pair<Counts, Counts>> Reports() {
    std::vector<std::pair<Counts, Counts>> out;
    for (const std::string& packet : link_->TakePackets()) {
      qbase::Unpack up(packet.data(), packet.size());
      LinkFrame frame;
      frame.unmarshal(up);
      EXPECT_EQ(kServiceStat, frame.service_id_);
      EXPECT_EQ(kStatCmdReport, frame.command_id_);
      StatRequest request;
      request.unmarshal(up);
      EXPECT_EQ(0u, up.size());
      EXPECT_EQ(1u, request.counted_.size());
      EXPECT_EQ(1u, request.once_.size());
      out.emplace_back(request.counted_.GetProperty("u@x").props(),
                       request.once_.GetProperty("u@x").props());
    }
    return out;
  }

  StatService* stat_ = nullptr;
};

TEST_F(StatServiceTest, HundredthCallSendsTheReportBytes) {
  CountTimes(5, false, 60);
  CountTimes(9, true, 38);
  stat_->Count(0x1234, false);
  RunOnCore();
  EXPECT_TRUE(link_->TakePackets().empty()) << "99 calls must send nothing";

  stat_->Count(9, true);
  RunOnCore();
  std::vector<std::string> packets = link_->TakePackets();
  ASSERT_EQ(1u, packets.size());
  const std::string expected = Bytes({
      0x42, 0x00, 0x00, 0x00,  // length 66
      0x29, 0x00,              // service 41
      0x01, 0x00,              // command 1
      0x00, 0x00,              // serial: the first frame of this core object
      0xC8, 0x00,              // result 200
      0x00,                    // flags
      0x00, 0x00,              // key ""
      0x00,                    // reserved
      0x00, 0x00,              // extra ""
      // counted items: one row "u@x" -> {5: "60", 0x1234: "1"}
      0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 'u', '@', 'x',  //
      0x02, 0x00, 0x00, 0x00,                             //
      0x05, 0x00, 0x00, 0x00, 0x02, 0x00, '6', '0',       //
      0x34, 0x12, 0x00, 0x00, 0x01, 0x00, '1',            //
      // once-only items: one row "u@x" -> {9: "1"}
      0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 'u', '@', 'x',  //
      0x01, 0x00, 0x00, 0x00,                             //
      0x09, 0x00, 0x00, 0x00, 0x01, 0x00, '1',
  });
  EXPECT_EQ(expected, packets[0]);
}

TEST_F(StatServiceTest, CountingRules) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, bool>> calls;  // one entry per call, in order
    Counts counted, once;
  };
  const std::vector<Case> cases = {
      {"plain calls add up", {{1, false}, {1, false}, {2, false}}, {{1, "2"}, {2, "1"}}, {}},
      {"once item counted five times reports 1",
       {{3, true}, {3, true}, {3, true}, {3, true}, {3, true}},
       {},
       {{3, "1"}}},
      {"the first call's flag sticks: plain then once", {{4, false}, {4, true}, {4, false}},
       {{4, "2"}}, {}},
      {"the first call's flag sticks: once then plain", {{6, true}, {6, false}, {6, false}}, {},
       {{6, "3"}}},
      {"large item ids are tags as they are", {{0xFFFFFFFFu, false}}, {{0xFFFFFFFFu, "1"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [item, once] : c.calls) stat_->Count(item, once);
    // Fill up to the report with an item of its own, then drop it again.
    const uint32_t filler = 1000;
    CountTimes(filler, false, static_cast<int>(kStatReportEvery - c.calls.size()));
    RunOnCore();
    auto reports = Reports();
    ASSERT_EQ(1u, reports.size());
    Counts counted = reports[0].first;
    EXPECT_EQ(std::to_string(kStatReportEvery - c.calls.size()), counted[filler]);
    counted.erase(filler);
    EXPECT_EQ(c.counted, counted);
    EXPECT_EQ(c.once, reports[0].second);
  }
}

TEST_F(StatServiceTest, ReportCarriesCallsUntilItRunsThenStartsAfresh) {
  // Hold the core thread so the report posted by the 100th call runs late.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  vela_->PostTask([released] { released.wait(); });
  CountTimes(1, false, 100);
  CountTimes(2, true, 5);  // after the mark, before the report runs
  release.set_value();
  RunOnCore();
  auto reports = Reports();
  ASSERT_EQ(1u, reports.size()) << "only the 100th call posts a report";
  EXPECT_EQ((Counts{{1, "100"}}), reports[0].first);
  EXPECT_EQ((Counts{{2, "1"}}), reports[0].second);

  // The counters and the call count were cleared: 99 more calls send
  // nothing, the next one sends only what was counted since.
  CountTimes(3, false, 99);
  RunOnCore();
  EXPECT_TRUE(Reports().empty());
  stat_->Count(2, false);
  RunOnCore();
  reports = Reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ((Counts{{2, "1"}, {3, "99"}}), reports[0].first);
  EXPECT_TRUE(reports[0].second.empty());
}

TEST_F(StatServiceTest, CountsOfAFailedSendAreDropped) {
  // The link throws as it does when the session key never came; the task
  // wrapper catches it, and the counts are gone all the same.
  link_->set_responder([](FakeLinkService*, const LinkFrame&) {
    throw qbase::NException("wait sessionkey timeout", 5006);
  });
  CountTimes(7, false, 100);
  RunOnCore();
  link_->TakePackets();
  link_->set_responder(nullptr);
  RunOnCore([this] { stat_->Report(); });
  auto reports = Reports();
  ASSERT_EQ(1u, reports.size());
  EXPECT_TRUE(reports[0].first.empty());
  EXPECT_TRUE(reports[0].second.empty());
  // And counting goes on from zero.
  CountTimes(8, false, 99);
  RunOnCore();
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
