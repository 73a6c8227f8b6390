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
//
//   LineBreakFlood/lines:1/messages:N/opened_over:0  N messages from bob of
//                       4,990 line breaks each ("\r\n", about 10 KB: a body
//                       the input takes) arriving into his open conversation;
//                       opened_over:1 while carol's is open, then his opened
//                       over them (N unread); lines:0 as many ordinary ones
//                       (and 100,000 of them arriving); the other bodies
//                       break their lines as a peer's tool may:
//                         lines:2  4,990 U+2028
//                         lines:3  4,990 U+2029
//                         lines:4  2,495 x U+FDD0 U+FDD1
//                         lines:5  2,495 x (U+2028 "x")
//                         lines:6  1,700 lines of one emoticon each
//                                  (64,600 bytes, as much as one message
//                                  field holds; the view shows 100)
// Counters: taken_s from the flood's start until every message is drawn
//   (opened over: from the open until every unread row is shown),
//   peak_growth_MiB the peak resident size over the size before the flood
//   (reset then), blocks the transcript's text blocks, max_gap_ms ... the
//   GUI thread's holds meanwhile and for 1 s after (opened over: from the
//   open on; flood_max_gap_ms while the messages came in); of the longest,
//   max_gap_blocked_ms neither on a processor nor waiting for one (a lock,
//   a file).
// Run each alone, so that the process's memory is the flood's:
// --benchmark_filter=LinkMessageFlood or a single LineBreakFlood/....
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextDocument>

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

// The desktop app linked to a flood server of |frames| messages from bob
// (frame i made by |make| when its turn comes), with the right pane's
// routing, the recent list shown and a conversation page shown, open on
// |open|'s conversation. Counts bob's messages stored and announced.
class LinkedApp {
 public:
  LinkedApp(size_t frames, zem_test::FloodLinkServer::MakeFrame make)
      : server_(frames, std::move(make), standin::Compression::kAuto,
                zem_test::FloodLinkServer::Answer::kAfterFlood) {}
  ~LinkedApp() {
    NotificationCenter::defaultCenter().removeObservers(&observers_);
    router_.reset();
    conversation_.reset();
    recent_.reset();
    unread_.reset();
    player_.reset();
    SoundSink::setCurrent(nullptr);
  }

  // False, with |state| skipped, when the core, the history or the link
  // did not come up.
  bool Start(benchmark::State& state, const QString& open) {
    auto* history = new MsgLogService();
    auto* emoticons = new EmoticonService();
    if (!core_.Start(kAlice, {new MsgHelpService(), emoticons, history, new SessionService(),
                              new UInfoService(), new TeamService(), new PresService(),
                              new PreferenceService()})) {
      state.SkipWithError("no core object");
      return false;
    }
    emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
    if (!history->OpenFile(core_.dataDir() + "msg.db", kKey, false)) {
      state.SkipWithError("no history");
      return false;
    }
    // The connection the conversation reads arriving rows on, which the
    // app's login opens on the history's thread.
    MsgLog none;
    history->GetMsgBySerialBeside(0, none);
    IVela* vela = GetVela();
    vela->InitLink(kAlice);
    if (!zem_test::ConnectLinkTo(vela, server_.port())) {
      state.SkipWithError("the link did not connect");
      return false;
    }
    SoundSink::setCurrent(&sink_);
    player_ = std::make_unique<PlayMessageSound>();
    player_->createAVAudioPlayer();
    unread_ = std::make_unique<UnreadMsgManager>();
    unread_->initListemEvents();
    recent_ = std::make_unique<LeftViewController>();
    recent_->resize(220, 600);
    recent_->show();
    conversation_ = std::make_unique<zem_bench::CountingConversation>();
    conversation_->resize(700, 600);
    conversation_->show();
    MessageRouter::PaneHooks hooks;
    hooks.showTag = [](int, bool) {};
    router_ = std::make_unique<MessageRouter>(std::move(hooks));
    router_->setConversationView(conversation_.get());
    router_->initListenEvent();  // the session bridge takes the messages from here on
    router_->showRightViewByTag(MessageRouter::kTagSession);
    conversation_->openSession(open, SessionViewController::kSessionPerson);
    zem_bench::SpinUntil([&] { return conversation_->isVisible() && recent_->isVisible(); }, 2000);
    zem_bench::SpinUntil([] { return false; }, 100);
    NotificationCenter::defaultCenter().addObserver(
        QLatin1String(vela_notification_session_msg), nullptr,
        [this](const Notification& n) {
          if (n.user_info.value(session_msg_from_key).toString() == QLatin1String(zem_bench::kFloodSender) &&
              n.user_info.value(session_msg_serial_key).toLongLong() > 0)
            ++stored_;
        },
        &observers_);
    vela->PostTask([this] { core_tid_ = static_cast<long>(syscall(SYS_gettid)); });
    zem_bench::SpinUntil([&] { return core_tid_.load() != 0; }, 5000);
    return true;
  }

  zem_test::FloodLinkServer& server() { return server_; }
  zem_bench::CountingConversation& conversation() { return *conversation_; }
  int stored() const { return stored_; }
  long coreThread() const { return core_tid_; }

 private:
  zem_test::FloodLinkServer server_;
  zem_bench::BenchCore core_;
  SilentSink sink_;
  std::unique_ptr<PlayMessageSound> player_;
  std::unique_ptr<UnreadMsgManager> unread_;
  std::unique_ptr<LeftViewController> recent_;
  std::unique_ptr<zem_bench::CountingConversation> conversation_;
  std::unique_ptr<MessageRouter> router_;
  QObject observers_;
  int stored_ = 0;
  std::atomic<long> core_tid_{0};
};

void LinkMessageFlood(benchmark::State& state) {
  const bool large = state.range(0) != 0;
  const bool waiting = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::FloodFrames(large);
  LinkedApp app(frames.size(), [&frames](size_t i) { return frames[i]; });
  if (!app.Start(state, QString::fromLatin1(zem_bench::kFloodSender))) return;
  IVela* vela = GetVela();
  zem_bench::CountingConversation& conversation = app.conversation();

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

  double peak = 0, settled = 0, taken_s = 0;
  ThreadTimes core_before, core_after;
  zem_bench::GuiStallProbe probe;
  std::unique_ptr<zem_bench::PeakRss> rss;
  for (auto _ : state) {
    rss = std::make_unique<zem_bench::PeakRss>();
    const double before = RssMiB();
    probe.Reset();
    QElapsedTimer clock;
    core_before = ReadThreadTimes(app.coreThread());
    clock.start();
    app.server().Flood();
    const bool all = zem_bench::SpinUntil(
        [&] { return app.stored() == static_cast<int>(frames.size()) && conversation.shown >= app.stored(); },
        600000);
    taken_s = clock.nsecsElapsed() / 1e9;
    core_after = ReadThreadTimes(app.coreThread());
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
  state.counters["stored"] = app.stored();
  state.counters["shown"] = conversation.shown;
  state.counters["answered"] = answered.wait_for(10s) == std::future_status::ready ? answered.get() : -1;
  state.counters["taken_s"] = taken_s;
  state.counters["core_cpu_s"] = core_after.cpu_s - core_before.cpu_s;
  state.counters["core_runq_s"] = core_after.runq_s - core_before.runq_s;
  if (rss) zem_bench::ReportGui(state, probe, *rss);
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

// Messages of nothing but line breaks from bob, beside as many ordinary
// ones: arriving into his open conversation, or arriving while another
// conversation is open and then opened over (all of them unread).
constexpr int kLineBreaks = 4990;
constexpr int kEmoticonLines = 1700;

// The body of message |i| of kind |lines| (see the top of the file).
std::string LineFloodText(int lines, size_t i) {
  static const char* const kBreaks[] = {
      nullptr, "\r\n", "\u2028", "\u2029", "\uFDD0\uFDD1", "\u2028x",
      "[emts]_vela_emoticon_sys_0001_[/emts]\n"};
  if (lines == 0) return "message " + std::to_string(i) + ": the build is green again";
  const int repeat = lines == 6 ? kEmoticonLines : lines >= 4 ? kLineBreaks / 2 : kLineBreaks;
  std::string text;
  for (int n = 0; n < repeat; ++n) text += kBreaks[lines];
  return text;
}

void LineBreakFlood(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  const auto messages = static_cast<size_t>(state.range(1));
  const bool opened_over = state.range(2) != 0;
  LinkedApp app(messages, [lines](size_t i) {
    return zem_bench::FloodMessageFrame(i, false, true, LineFloodText(lines, i));
  });
  const QString bob = QString::fromLatin1(zem_bench::kFloodSender);
  if (!app.Start(state, opened_over ? QStringLiteral("carol@demo.zem") : bob)) return;
  zem_bench::CountingConversation& conversation = app.conversation();

  double peak = 0, taken_s = 0, flood_max_gap_ms = 0;
  zem_bench::GuiStallProbe probe;
  std::unique_ptr<zem_bench::PeakRss> rss;
  for (auto _ : state) {
    rss = std::make_unique<zem_bench::PeakRss>();
    probe.Reset();
    QElapsedTimer clock;
    clock.start();
    app.server().Flood();
    const int wanted = static_cast<int>(messages);
    bool all = zem_bench::SpinUntil(
        [&] { return app.stored() == wanted && (opened_over || conversation.shown >= wanted); }, 600000);
    if (all && opened_over) {
      zem_bench::SpinUntil([] { return false; }, 300);
      flood_max_gap_ms = probe.max_gap_ms();
      probe.Reset();
      clock.restart();
      conversation.openSession(bob, SessionViewController::kSessionPerson);
      all = zem_bench::SpinUntil([&] { return !conversation.loadingUnread(); }, 600000);
    }
    taken_s = clock.nsecsElapsed() / 1e9;
    if (!all) {
      state.SkipWithError("the messages were not shown");
      break;
    }
    // The holds of what the view still lays out once the rows are in.
    zem_bench::SpinUntil([] { return false; }, 1000);
    peak = rss->GrowthMiB();
  }
  state.counters["stored"] = app.stored();
  state.counters["taken_s"] = taken_s;
  state.counters["peak_growth_MiB"] = peak;
  state.counters["blocks"] = conversation.messageEditor()->document()->blockCount();
  if (opened_over) state.counters["flood_max_gap_ms"] = flood_max_gap_ms;
  if (rss) zem_bench::ReportGui(state, probe, *rss);
  state.counters["max_gap_blocked_ms"] =
      probe.max_gap_ms() - probe.max_gap_busy_ms() - probe.max_gap_runq_ms();
}
BENCHMARK(LineBreakFlood)
    ->ArgNames({"lines", "messages", "opened_over"})
    ->ArgsProduct({{0, 1}, {160, 1000}, {0, 1}})
    ->Args({0, 100000, 0})
    ->ArgsProduct({{2, 3, 4, 5, 6}, {160}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
