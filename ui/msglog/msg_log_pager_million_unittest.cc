// The pages of the 200,000-message conversation of the generated
// 1,000,000-message history (bench/kit/message_history.h, made and indexed
// once and cached) over the real history service: the first and last pages, 50
// random pages and every day-jump page of one month are the same rows, in
// the same order, as the newest-first OFFSET read the pages were first
// described with. Skipped where the generator is not built.
#include <gtest/gtest.h>

#include <QDate>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/chat_history_core.h"
#include "ui/bridge/worker_reads.h"
#include "ui/msglog/msg_log_pager.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/history_data.h"
#include "ui/util/vela_util.h"

#if ZEM_HAVE_HISTORY_GENERATOR
#include "bench/kit/message_history.h"
#endif

namespace {

constexpr char kAccount[] = "bob@demo.zem";
constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";

TEST(MsgLogPagerMillionTest, PagesEqualTheOffsetReadRowForRow) {
#if !ZEM_HAVE_HISTORY_GENERATOR
  GTEST_SKIP() << "the history generator is not built here";
#else
  ZEM_SKIP_WITHOUT_HISTORY_DATA();
  const std::string cached = zem_bench::CachedIndexedMessageHistory(kAccount, kKey);
  ASSERT_FALSE(cached.empty());
  MsgLogService* history = nullptr;
  zem_test::CoreHarness core(kAccount, [&history](IVela* vela) {
    // Opened below on the copy (its own open needs the login's key).
    history = new MsgLogService();
    vela->RegisterService(history);
    return true;
  });
  ASSERT_TRUE(core.ok());
  const std::string path = core.data_dir() + "/msg.db";
  std::filesystem::copy_file(cached, path);
  ASSERT_TRUE(history->OpenFile(path, kKey, true));
  ASSERT_TRUE(history->WaitForAddedIndexes());
  ASSERT_TRUE(history->WaitForSearchIndex());

  const std::string big = zem_bench::HistoryBigConversation();
  MsgLogPager pager(ChatHistory::current());
  pager.open(MsgLogPager::kPerson, big);
  const uint64_t count = WorkerReads::current().historyCount(big, kMsgTypeChat);
  ASSERT_GE(count, 150000u);
  std::vector<MsgLogItem> times;
  for (const auto& [serial, time] : WorkerReads::current().historyTimes(big, kMsgTypeChat, false)) {
    times.push_back({serial, time});
  }
  ASSERT_EQ(times.size(), count);

  auto offset_read = [&](uint64_t page) {
    std::vector<MsgLog> logs;
    history->GetMsgsDesc(big, kMsgTypeChat, 20, static_cast<int>(msglog::OffsetOfPage(count, page)),
                         logs);
    std::reverse(logs.begin(), logs.end());
    return HistoryRecordsFromCore(logs);
  };
  // Opening: the newest page before the count and the list have come.
  EXPECT_EQ(pager.rows(), offset_read(msglog::PageCount(count) - 1));
  pager.setCount(count);
  // Near the newest page, before the list: read by offset.
  ASSERT_TRUE(pager.jumpToPage(pager.pages() - 3));
  EXPECT_EQ(pager.rows(), offset_read(pager.pages() - 3));
  pager.setTimes(times);

  std::vector<uint64_t> pages = {0, pager.pages() - 1};
  std::mt19937_64 random(53);
  for (int i = 0; i < 50; ++i) pages.push_back(random() % pager.pages());
  for (uint64_t page : pages) {
    ASSERT_TRUE(pager.jumpToPage(page));
    EXPECT_EQ(pager.rows(), offset_read(page)) << "page " << page;
  }
  EXPECT_EQ(pager.rows().size(), 20u);
  ASSERT_TRUE(pager.jumpToPage(0));
  EXPECT_EQ(pager.rows().size(), count % 20 ? count % 20 : 20);

  const QDate month =
      VELAUtil::toDateTime(qbase::Time::FromInternalValue(times[count / 2].time)).date();
  for (int day = 1; day <= month.daysInMonth(); ++day) {
    ASSERT_TRUE(pager.jumpToDay(month.year(), month.month(), day));
    const uint64_t index = msglog::IndexOfMoment(
        times, msglog::StartOfLocalDay(month.year(), month.month(), day));
    EXPECT_EQ(pager.page(), msglog::PageOfIndex(count, index));
    EXPECT_EQ(pager.rows(), offset_read(pager.page())) << "day " << day;
  }
#endif
}

}  // namespace
