#include "ui/bridge/main_thread_hop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>
#include <thread>
#include <vector>

#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

namespace {

using namespace zem_notify;

// The hop reads |*now| as its clock while this lives, the real clock again
// afterwards (also when a test fails).
class HopOnFakeClock {
 public:
  explicit HopOnFakeClock(const std::chrono::steady_clock::time_point* now) {
    MainThreadHop::instance().SetClockForTesting([now] { return *now; });
  }
  ~HopOnFakeClock() {
    MainThreadHop::instance().SetClockForTesting([] { return std::chrono::steady_clock::now(); });
  }
  HopOnFakeClock(const HopOnFakeClock&) = delete;
  HopOnFakeClock& operator=(const HopOnFakeClock&) = delete;
};

// Spins the GUI thread's event loop until |done| or |timeout_ms| passed.
template <typename Done>
bool ProcessEventsUntil(Done done, int timeout_ms = 60000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

TEST(MainThreadHopTest, PostersNeverWaitForTheGuiThreadAndOrderHolds) {
  constexpr int kThreads = 3;
  constexpr int kEach = 10000;
  std::vector<std::vector<int>> heard(kThreads);
  int total = 0;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  const ObserverToken token =
      center.addObserver(vela_notification_ulist_update, nullptr, [&](const Notification& n) {
        heard[n.user_info.value("thread").toInt()].push_back(n.user_info.value(ulist_id).toInt());
        ++total;
      });

  // The GUI thread is busy joining: no event is processed until every
  // poster has finished, so a poster that waited for the GUI would hang.
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        QVariantMap info = UserInfoBuilder().Text(ulist_id, std::to_string(i)).Int("thread", t).Take();
        PerformOnMainThread(&UListCallback::notifyUListUpdate, std::move(info));
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_EQ(0, total);
  EXPECT_EQ(static_cast<size_t>(kThreads * kEach), MainThreadHop::instance().Pending());

  ASSERT_TRUE(ProcessEventsUntil([&] { return total == kThreads * kEach; }));
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(static_cast<size_t>(kEach), heard[t].size());
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(i, heard[t][i]) << "thread " << t;
  }
  center.removeObserver(token);
}

TEST(MainThreadHopTest, CallsPostedDuringADrainRunAfterIt) {
  std::vector<int> order;
  MainThreadHop& hop = MainThreadHop::instance();
  hop.Post([&] {
    order.push_back(1);
    hop.Post([&] { order.push_back(3); });
  });
  hop.Post([&] { order.push_back(2); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return order.size() == 3; }));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), order);
}

// The GUI thread keeps the calls it ran while more wait, and destroys them
// later: still on the GUI thread, oldest first, and none is left behind, also
// in a burst longer than it keeps.
TEST(MainThreadHopTest, SpentCallsAreReleasedOnTheGuiThreadInOrder) {
  struct Marker {
    Marker(int i, std::vector<std::pair<int, std::thread::id>>* r) : index(i), released(r) {}
    ~Marker() { released->emplace_back(index, std::this_thread::get_id()); }
    int index;
    std::vector<std::pair<int, std::thread::id>>* released;
  };
  constexpr int kHops = 10000;
  MainThreadHop& hop = MainThreadHop::instance();
  std::vector<std::pair<int, std::thread::id>> released;
  int ran = 0;
  std::thread core([&] {
    for (int i = 0; i < kHops; ++i) {
      auto marker = std::make_shared<Marker>(i, &released);
      hop.Post([marker = std::move(marker), &ran] { ++ran; });
    }
  });
  core.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return released.size() == size_t{kHops}; }));
  EXPECT_EQ(kHops, ran);
  EXPECT_EQ(0u, hop.Pending());
  for (int i = 0; i < kHops; ++i) {
    ASSERT_EQ(i, released[i].first);
    ASSERT_EQ(std::this_thread::get_id(), released[i].second) << i;
  }
}

// When the spent calls are destroyed: a long burst keeps them, 4,096 at a
// time, and destroys each 4,096 together as the next call is about to be
// kept (never one by one, never more waiting); a burst whose last turn
// ends on its time budget destroys them once the hop has been quiet, as
// one whose queue ran empty does.
TEST(MainThreadHopTest, SpentCallsGoInFullBatchesAndWhenABurstEndsOnItsBudget) {
  using std::chrono::milliseconds;
  constexpr size_t kKept = 4096;  // how many ran calls a long burst keeps
  struct Marker {
    explicit Marker(size_t* r) : released(r) {}
    ~Marker() { ++*released; }
    size_t* released;
  };
  MainThreadHop& hop = MainThreadHop::instance();
  hop.Drain();  // nothing kept from earlier tests
  size_t released = 0;

  // A long burst, all queued before the GUI thread takes any: when call i
  // runs, the calls kept are exactly those since the last full batch.
  constexpr size_t kLong = 3 * kKept + 100;
  std::vector<size_t> kept_at;  // calls run but not destroyed, as each ran
  std::thread core([&] {
    for (size_t i = 0; i < kLong; ++i) {
      auto marker = std::make_shared<Marker>(&released);
      hop.Post([marker = std::move(marker), &kept_at, &released] {
        kept_at.push_back(kept_at.size() - released);
      });
    }
  });
  core.join();
  ASSERT_TRUE(ProcessEventsUntil([&] { return released == kLong; }));
  for (size_t i = 0; i < kLong; ++i) ASSERT_EQ(i % kKept, kept_at[i]) << "call " << i;

  // A short burst whose last call crosses the turn's budget (a fake clock
  // each call advances) with nothing left queued: its calls go too.
  std::chrono::steady_clock::time_point fake_now;
  const HopOnFakeClock fake_clock(&fake_now);
  released = 0;
  constexpr size_t kShort = 10;
  size_t ran = 0;
  for (size_t i = 0; i < kShort; ++i) {
    auto marker = std::make_shared<Marker>(&released);
    hop.Post([marker = std::move(marker), &ran, &fake_now] {
      if (++ran == kShort) fake_now += MainThreadHop::kTurnBudget;
    });
  }
  ASSERT_TRUE(ProcessEventsUntil([&] { return ran == kShort; }));
  EXPECT_TRUE(ProcessEventsUntil([&] { return released == kShort; }, 5000))
      << released << " of " << kShort << " destroyed";
  EXPECT_EQ(0u, hop.Pending());
}

// A burst from a core thread runs in slices of one turn's budget, measured
// on a fake clock that each call advances by its own cost: a turn ends with
// the first call that reaches the budget (one slow call is never cut short),
// the next turn waits behind what Qt already held, and the order holds.
TEST(MainThreadHopTest, BurstRunsInBudgetedTurnsInOrder) {
  using std::chrono::milliseconds;
  MainThreadHop& hop = MainThreadHop::instance();
  std::chrono::steady_clock::time_point fake_now;
  const HopOnFakeClock fake_clock(&fake_now);

  constexpr int kHops = 10000;
  auto cost = [](int i) { return milliseconds(i == 100 ? 30 : i % 7 == 0 ? 0 : 1); };
  struct Ran {
    int index;
    uint64_t turn;
  };
  std::vector<Ran> ran;
  // Per turn: how many calls had run when a Qt queued call, posted by the
  // turn's first call, ran.
  std::map<uint64_t, size_t> qt_call_ran_after;
  std::thread core([&] {
    for (int i = 0; i < kHops; ++i) {
      hop.Post([&, i] {
        const uint64_t turn = hop.turns();
        if (ran.empty() || ran.back().turn != turn) {
          QMetaObject::invokeMethod(
              qApp, [&, turn] { qt_call_ran_after[turn] = ran.size(); }, Qt::QueuedConnection);
        }
        ran.push_back({i, turn});
        fake_now += cost(i);
      });
    }
  });
  core.join();
  const uint64_t first_turn = hop.turns();
  ASSERT_TRUE(ProcessEventsUntil([&] {
    return ran.size() == size_t{kHops} && qt_call_ran_after.count(ran.back().turn);
  }));

  for (int i = 0; i < kHops; ++i) ASSERT_EQ(i, ran[i].index);
  // Each turn: the calls before its last stayed under the budget, and every
  // turn but the final one reached it.
  std::map<uint64_t, std::vector<int>> turns;
  for (const Ran& r : ran) turns[r.turn].push_back(r.index);
  ASSERT_EQ(first_turn, turns.begin()->first);
  for (auto it = turns.begin(); it != turns.end(); ++it) {
    milliseconds before_last{0};
    for (size_t k = 0; k + 1 < it->second.size(); ++k) before_last += cost(it->second[k]);
    EXPECT_LT(before_last, MainThreadHop::kTurnBudget) << "turn " << it->first;
    if (std::next(it) != turns.end()) {
      EXPECT_GE(before_last + cost(it->second.back()), MainThreadHop::kTurnBudget)
          << "turn " << it->first;
    }
  }
  EXPECT_GT(turns.size(), size_t{1000});
  // The slow call ended its turn; the call after it opened the next.
  EXPECT_NE(ran[100].turn, ran[101].turn);
  // What Qt queued during a turn ran before the next turn.
  for (const auto& [turn, indexes] : turns)
    EXPECT_EQ(static_cast<size_t>(indexes.back() + 1), qt_call_ran_after[turn]) << "turn " << turn;
}

// Progress merging while the GUI thread takes calls out: per item, what runs
// keeps the posting order (a merged value never jumps an event of its item)
// and the newest progress always arrives.
TEST(MainThreadHopTest, ProgressMergesWhileTurnsRunAndKeepsEachItemsOrder) {
  constexpr int kItems = 4;
  constexpr int kEach = 5000;
  MainThreadHop& hop = MainThreadHop::instance();
  // Per item, the posting positions of what ran: progress v at 2v, the
  // event posted after it at 2v+1.
  std::vector<std::vector<int>> ran(kItems);
  std::thread engine([&] {
    for (int v = 1; v <= kEach; ++v) {
      for (int item = 0; item < kItems; ++item) {
        const std::string key = "ppn:h" + std::to_string(item);
        hop.PostForItem(key, true, [&ran, item, v] { ran[item].push_back(2 * v); });
        if (v % 500 == 0)
          hop.PostForItem(key, false, [&ran, item, v] { ran[item].push_back(2 * v + 1); });
      }
    }
  });
  const bool done = ProcessEventsUntil([&] {
    for (const auto& r : ran)
      if (r.empty() || r.back() != 2 * kEach + 1) return false;
    return true;
  });
  engine.join();
  ASSERT_TRUE(done);
  for (int item = 0; item < kItems; ++item) {
    const std::vector<int>& r = ran[item];
    EXPECT_TRUE(std::is_sorted(r.begin(), r.end())) << "item " << item;
    EXPECT_EQ(r.end(), std::adjacent_find(r.begin(), r.end())) << "item " << item;
    for (int v = 500; v <= kEach; v += 500) {
      // Every event ran, each after the progress posted just before it.
      auto at = std::find(r.begin(), r.end(), 2 * v + 1);
      ASSERT_NE(r.end(), at) << "item " << item << " event " << v;
      ASSERT_NE(r.begin(), at);
      EXPECT_EQ(2 * v, *(at - 1)) << "item " << item;
    }
  }
}

// After a turn that ran progress, more progress waits for the pause timer
// instead of waking the GUI thread (an upload reports every 64 KiB); any
// other call wakes it at once and runs behind the waiting progress, and the
// progress held back still arrives. Only Qt's posted events are delivered
// here (no timers), so a wake-up shows as the call having run.
TEST(MainThreadHopTest, ProgressAfterProgressWaitsForThePauseOtherCallsDoNot) {
  MainThreadHop& hop = MainThreadHop::instance();
  std::vector<std::string> ran;
  // Idle: a turn that ran no progress ends without a pause.
  hop.Post([&] { ran.push_back("start"); });
  ASSERT_TRUE(ProcessEventsUntil([&] { return !ran.empty(); }));
  ran.clear();
  auto progress = [&](const char* name) {
    hop.PostForItem("dfs:t1", true, [&ran, name] { ran.push_back(name); });
  };

  progress("p1");  // the first progress after an idle spell wakes at once
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ((std::vector<std::string>{"p1"}), ran);

  progress("p2");  // paused: no wake-up
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ((std::vector<std::string>{"p1"}), ran);
  EXPECT_EQ(1u, hop.Pending());
  progress("p3");  // merges into the waiting one
  EXPECT_EQ(1u, hop.Pending());

  hop.PostForItem("dfs:t1", false, [&] { ran.push_back("finish"); });
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ((std::vector<std::string>{"p1", "p3", "finish"}), ran);

  progress("p4");  // paused again after p3: the timer brings it
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(3u, ran.size());
  ASSERT_TRUE(ProcessEventsUntil([&] { return ran.size() == 4; }));
  EXPECT_EQ("p4", ran.back());
  EXPECT_EQ(0u, hop.Pending());
}

// Each notifier posts its one fixed name; the three UInfo methods share one.
TEST(MainThreadHopTest, NotifiersPostTheirNames) {
  struct Case {
    NotifierMethod notifier;
    const char* name;
  };
  const Case cases[] = {
      {&LoginCallback::notifyLoginResult, "vela_notification_login_result"},
      {&LoginCallback::notifyAuthKickout, "vela_notification_kickout"},
      {&TeamCallback::noitfyTeamReceiveMessage, "vela_notification_team_receive_msg"},
      {&UInfoCallback::notifyUInfoAdd, "vela_notification_uinfo_update"},
      {&UInfoCallback::notifyUInfoRemove, "vela_notification_uinfo_update"},
      {&ImageTransferNotifier::notifyTransferProgess, "vela_notification_dfs_image_progress"},
      {&OfflineFileNotifier::notifyDfsTaskCanceld, "vela_notification_dfs_file_task_canceled"},
      {&PPNNotifier::onNotifyProgress, "ppn_progress"},
  };
  std::vector<QString> heard;
  const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      QString(), nullptr, [&](const Notification& n) { heard.push_back(n.name); });
  for (const Case& c : cases) PerformOnMainThread(c.notifier, QVariantMap());
  PerformOnMainThread(&FdlistCallback::notifyDepartmentRefresh);
  ASSERT_TRUE(ProcessEventsUntil([&] { return heard.size() == std::size(cases) + 1; }));
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(QLatin1String(cases[i].name), heard[i]);
  EXPECT_EQ(QLatin1String("vela_notification_department_refresh"), heard.back());
  NotificationCenter::defaultCenter().removeObserver(token);
}

// A missing or broken core string no longer hides the keys after it.
TEST(UserInfoBuilderTest, EveryKeyIsPresentAndBadUtf8BecomesReplacementCharacters) {
  const QVariantMap info = UserInfoBuilder()
                               .Int(team_command_type, 3)
                               .Text(team_command_team_id, std::string("t1"))
                               .Text(team_command_user_id, std::string("b\xff\xfe" "ob"))
                               .Text(team_command_team_name, static_cast<const char*>(nullptr))
                               .Text(team_command_extra_data, std::string("x"))
                               .Take();
  EXPECT_TRUE(CheckUserInfo(vela_notification_team_command, info).isEmpty())
      << CheckUserInfo(vela_notification_team_command, info).join(';').toStdString();
  EXPECT_EQ(QStringLiteral("b\uFFFD\uFFFDob"), info.value(team_command_user_id).toString());
  EXPECT_EQ(QString(), info.value(team_command_team_name).toString());
  EXPECT_EQ(QStringLiteral("x"), info.value(team_command_extra_data).toString());

  const QVariantMap widths = UserInfoBuilder()
                                 .Text(ppn_key_handle, std::string("h"))
                                 .ULongLong(ppn_trans_len, 1ull << 40)
                                 .ULongLong(ppn_total_len, ~0ull)
                                 .Take();
  EXPECT_TRUE(CheckUserInfo(ppn_progress, widths).isEmpty());
  EXPECT_EQ(~0ull, widths.value(ppn_total_len).toULongLong());
}

}  // namespace
