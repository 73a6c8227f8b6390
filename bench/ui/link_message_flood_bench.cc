// A link server's flood of large chat messages through the desktop app's
// path, beside the same flood of small messages in one run: the real core
// and link socket on loopback (biz/core/testing/flood_link_server.h), the
// session service acknowledging each message, the session bridge storing
// it in the message history ("msg.db") and hopping to the GUI thread, the
// right pane's routing (unread counters, sound, automatic answer), the
// recent-session list shown and bob's conversation open and shown, so each
// message is read back from the history and drawn in its transcript.
// The flood is bench/message_flood_frames.h's: 40 messages from bob, each
// about 17 KB on the wire that inflates to 16 MB.
//
//   LinkMessageFlood/large:0   the baseline: the 40 messages without their
//                              large fields
//   LinkMessageFlood/large:1   the flood
//   .../waiting:1              a request waits on the core thread from
//                              before the flood (as the nickname edit's
//                              does); the server answers only after the
//                              last message
// Counters (one flood per run):
//   peak_growth_MiB     the process's peak resident size (reset before the
//                       flood) over its resident size before it, taken once
//                       every message is drawn
//   settled_growth_MiB  its resident size 5 s after that (the event loop
//                       running), over the same
//   stored              messages of bob's stored and announced (40 wanted)
//   shown               of them drawn in the open conversation
//   answered            1 when the waiting request got its answer (200)
//   taken_s             from the flood's start to the last message drawn
//   core_cpu_s          of that, the core thread's processor time, and
//   core_runq_s         its time ready to run while others ran (its
//                       schedstat); the rest it waited for work
//   max_gap_ms ...      the GUI thread's holds meanwhile (ReportGui)
// Run alone, so that the process's memory is the flood's:
// --benchmark_filter=LinkMessageFlood.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "bench/message_flood_frames.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/platform/sound_sink.h"
#include "ui/session/message_router.h"
#include "ui/session/session_view_controller.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kKey[] = "bench-user-key";

class SilentSink : public SoundSink {
 public:
  void play(const QString&) override {}
  bool canPlay(const QString&) override { return true; }
};

double RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6)) / 1024.0;
  return -1;
}

// A thread's processor time and run-queue wait so far, in seconds (its
// schedstat); zeros when it cannot be read.
struct ThreadTimes {
  double cpu_s = 0, runq_s = 0;
};
ThreadTimes ReadThreadTimes(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  long long cpu_ns = 0, runq_ns = 0;
  if (!(in >> cpu_ns >> runq_ns)) return {};
  return {cpu_ns / 1e9, runq_ns / 1e9};
}

void LinkMessageFlood(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool waiting = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::FloodFrames(large);
  zem_test::FloodLinkServer server(frames.size(), [&frames](size_t i) { return frames[i]; },
                                   standin::Compression::kAuto,
                                   zem_test::FloodLinkServer::Answer::kAfterFlood);
  auto* history = new MsgLogService();
  auto* emoticons = new EmoticonService();
  zem_bench::BenchCore core;
  if (!core.Start(kAlice, {new MsgHelpService(), emoticons, history, new SessionService(), new UInfoService(),
                           new TeamService(), new PresService(), new PreferenceService()})) {
    state.SkipWithError("no core object");
    return;
  }
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  if (!history->OpenFile(core.dataDir() + "msg.db", kKey, false)) {
    state.SkipWithError("no history");
    return;
  }
  IVela* vela = GetVela();
  vela->InitLink(kAlice);
  if (!zem_test::ConnectLinkTo(vela, server.port())) {
    state.SkipWithError("the link did not connect");
    return;
  }

  SilentSink sink;
  SoundSink::setCurrent(&sink);
  auto player = std::make_unique<PlayMessageSound>();
  player->createAVAudioPlayer();
  auto unread = std::make_unique<UnreadMsgManager>();
  unread->initListemEvents();
  auto recent = std::make_unique<LeftViewController>();
  recent->resize(220, 600);
  recent->show();
  auto conversation = std::make_unique<zem_bench::CountingConversation>();
  conversation->resize(700, 600);
  conversation->show();
  MessageRouter::PaneHooks hooks;
  hooks.showTag = [](int, bool) {};
  auto router = std::make_unique<MessageRouter>(std::move(hooks));
  router->setConversationView(conversation.get());
  router->initListenEvent();  // the session bridge takes the messages from here on
  router->showRightViewByTag(MessageRouter::kTagSession);
  conversation->openSession(QString::fromLatin1(zem_bench::kFloodSender), SessionViewController::kSessionPerson);
  zem_bench::SpinUntil([&] { return conversation->isVisible() && recent->isVisible(); }, 2000);
  zem_bench::SpinUntil([] { return false; }, 100);

  QObject observers;
  int stored = 0;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_session_msg), nullptr,
      [&](const Notification& n) {
        if (n.user_info.value(session_msg_from_key).toString() == QLatin1String(zem_bench::kFloodSender) &&
            n.user_info.value(session_msg_serial_key).toLongLong() > 0)
          ++stored;
      },
      &observers);

  auto answer = std::make_shared<std::promise<int>>();
  std::future<int> answered = answer->get_future();
  if (waiting) {
    std::promise<void> sent;
    vela->PostTask([answer, &sent, vela] {
      LinkFrame frame(kServiceSession, 3);
      sent.set_value();
      qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 120);
      answer->set_value(reply && frame.error_ == 200 && reply->pop_varstr() == "pong" ? 1 : 0);
    });
    sent.get_future().wait();
    zem_bench::SpinUntil([] { return false; }, 100);  // on its way before the flood
  } else {
    answer->set_value(0);
  }

  std::atomic<long> core_tid{0};
  vela->PostTask([&core_tid] { core_tid = static_cast<long>(syscall(SYS_gettid)); });
  zem_bench::SpinUntil([&] { return core_tid.load() != 0; }, 5000);

  double peak = 0, settled = 0, taken_s = 0;
  ThreadTimes core_before, core_after;
  zem_bench::GuiStallProbe probe;
  std::unique_ptr<zem_bench::PeakRss> rss;
  for (auto _ : state) {
    rss = std::make_unique<zem_bench::PeakRss>();
    const double before = RssMiB();
    probe.Reset();
    QElapsedTimer clock;
    core_before = ReadThreadTimes(core_tid);
    clock.start();
    server.Flood();
    const bool all = zem_bench::SpinUntil(
        [&] { return stored == static_cast<int>(frames.size()) && conversation->shown >= stored; }, 600000);
    taken_s = clock.nsecsElapsed() / 1e9;
    core_after = ReadThreadTimes(core_tid);
    peak = rss->GrowthMiB();
    if (!all) {
      state.SkipWithError("the flood was not taken in");
      break;
    }
    zem_bench::SpinUntil([] { return false; }, 5000);
    settled = RssMiB() - before;
  }
  state.counters["peak_growth_MiB"] = peak;
  state.counters["settled_growth_MiB"] = settled;
  state.counters["stored"] = stored;
  state.counters["shown"] = conversation->shown;
  state.counters["answered"] = answered.wait_for(10s) == std::future_status::ready ? answered.get() : -1;
  state.counters["taken_s"] = taken_s;
  state.counters["core_cpu_s"] = core_after.cpu_s - core_before.cpu_s;
  state.counters["core_runq_s"] = core_after.runq_s - core_before.runq_s;
  if (rss) zem_bench::ReportGui(state, probe, *rss);

  NotificationCenter::defaultCenter().removeObservers(&observers);
  router.reset();
  conversation.reset();
  recent.reset();
  unread.reset();
  player.reset();
  SoundSink::setCurrent(nullptr);
}
BENCHMARK(LinkMessageFlood)
    ->ArgNames({"large", "waiting"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
