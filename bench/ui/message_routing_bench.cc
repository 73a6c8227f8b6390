// Incoming chat messages through the right pane's routing, beside the bare
// post of the same messages, in one run.
//
//   MessageRouting/router:1  1,000 messages from 200 senders, stored by the
//                            session bridge on a thread standing in for the
//                            core thread and routed on the GUI thread: the
//                            recent list and the unread counters told (the
//                            unread manager reads each count back from the
//                            history), the sound player asked, the automatic
//                            answer checked; the conversation of one sender
//                            is open, so its messages are read back from the
//                            history and appended to a transcript.
//   MessageRouting/router:2  the same with the recent-session list shown
//                            beside it (each message moves its sender's row
//                            up, reading the row's unread count; a new
//                            row saves the list's file).
//   MessageRouting/router:0  the baseline: the same bridge posts heard by a
//                            no-op observer.
//   .../stored_first:1       the bridge stores all 1,000 first and then posts
//                            them: the GUI thread's history reads never wait
//                            for an insert in progress (stored_first:0 is
//                            the real order, store then post, one by one).
//   Counters: mean_ms, p99_ms, max_ms: GUI-thread time per message, from
//             the first observer of "vela_notification_session_msg" to the
//             last (the notifications it posts in turn included); shown,
//             messages appended to the transcript per run.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/session_bridge.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notifiers.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/platform/sound_sink.h"
#include "ui/session/conversation_view.h"
#include "ui/session/message_router.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

constexpr int kMessages = 1000;
constexpr int kSenders = 200;

class SilentSink : public SoundSink {
 public:
  void play(const QString&) override { ++played; }
  bool canPlay(const QString&) override { return true; }
  int played = 0;
};

// The open conversation: one sender's, its messages appended as text.
class TranscriptView : public ConversationView {
 public:
  explicit TranscriptView(QString id) : id_(std::move(id)) { edit_.resize(600, 400); }
  QString sessionID() const override { return id_; }
  int sessionType() const override { return 0; }
  bool isHidden() const override { return false; }
  bool isWindowVisible() const override { return true; }
  void receiveSessionMsg(const HistoryRecord& record) override {
    edit_.append(QString::fromStdString(record.msg_from + ": " + record.msg_body));
    ++shown;
  }
  void showNotStoredTip() override {}
  void showSendFailedTip() override {}
  void setAllMessagesAsRead() override { ChatHistory::current().markRead(id_.toStdString(), 1); }
  int64_t calculateUnReadMessageCount() override { return 0; }
  void reloadMessages() override {}
  void onUpdateImageTimer() override {}
  int shown = 0;

 private:
  QString id_;
  QTextEdit edit_;
};

std::string Sender(int i) { return "user" + std::to_string(i % kSenders) + "@demo.zem"; }

void MessageRouting(benchmark::State& state) {
  const bool routed = state.range(0) != 0;
  const bool stored_first = state.range(1) != 0;
  QTemporaryDir dir;
  if (!CreateVela()) {
    state.SkipWithError("no core");
    return;
  }
  IVela* vela = GetVela();
  vela->SetDataDir((dir.path() + "/").toStdString().c_str());
  vela->SetUser("alice@demo.zem");
  auto* history = new MsgLogService();
  vela->RegisterService(history);
  if (!history->OpenFile(dir.path().toStdString() + "/msg.db", "bench-key", false)) {
    state.SkipWithError("history did not open");
    DestroyVela();
    return;
  }
  for (IService* s : std::initializer_list<IService*>{
           new SessionService(), new UInfoService(), new TeamService(), new PresService(),
           new PreferenceService()})
    vela->RegisterService(s);
  vela->SetLoggedIn(true);

  SilentSink sink;
  SoundSink::setCurrent(&sink);
  NotificationCenter& center = NotificationCenter::defaultCenter();
  QObject observers;
  QElapsedTimer clock;
  clock.start();
  int64_t started_ns = 0;
  std::vector<double> per_message_ms;
  per_message_ms.reserve(kMessages * 4);
  int heard = 0;
  const QString name = QLatin1String(vela_notification_session_msg);
  center.addObserver(name, nullptr, [&](const Notification&) { started_ns = clock.nsecsElapsed(); },
                     &observers);

  std::unique_ptr<PlayMessageSound> player;
  std::unique_ptr<UnreadMsgManager> unread;
  std::unique_ptr<MessageRouter> router;
  std::unique_ptr<LeftViewController> recent;
  TranscriptView view(QString::fromStdString(Sender(0)));
  if (state.range(0) == 2) {
    recent = std::make_unique<LeftViewController>();
    recent->resize(220, 600);
    recent->show();
  }
  if (routed) {
    player = std::make_unique<PlayMessageSound>();
    player->createAVAudioPlayer();
    unread = std::make_unique<UnreadMsgManager>();
    unread->initListemEvents();
    MessageRouter::PaneHooks hooks;
    hooks.showTag = [](int, bool) {};
    router = std::make_unique<MessageRouter>(std::move(hooks));
    router->setConversationView(&view);
    router->initListenEvent();
    router->showRightViewByTag(MessageRouter::kTagSession);
  }
  center.addObserver(name, nullptr,
                     [&](const Notification&) {
                       per_message_ms.push_back((clock.nsecsElapsed() - started_ns) / 1e6);
                       ++heard;
                     },
                     &observers);

  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    heard = 0;
    std::thread core([stored_first] {
      std::vector<QVariantMap> posts;
      for (int i = 0; i < kMessages; ++i) {
        SessionReceiveMsgParam param;
        param.sender_ = Sender(i);
        param.message_.SetUint32(kMsgTagType, 1);
        param.message_.SetString(kMsgTagText, "message " + std::to_string(i) + " about the plan");
        param.message_.SetString(kMsgTagTime, "2026-12-13 14:40:05");
        if (!stored_first) {
          OnSessionMsgReceived(&param);
          continue;
        }
        int64_t serial = -1;
        ProcessSessionMsg(param.sender_, "", param.message_, &serial);
        posts.push_back({{session_msg_from_key, QString::fromStdString(param.sender_)},
                         {session_msg_time_key, QStringLiteral("2026-12-13 14:40:05")},
                         {session_msg_body_key, QString::fromStdString(param.message_.GetString(kMsgTagText))},
                         {session_msg_serial_key, qint64(serial)},
                         {session_msg_ssid_key, QString()}});
      }
      for (const QVariantMap& info : posts)
        PerformOnMainThread(&SessionMsgCallback::notifySessionMsgComing, info);
    });
    const bool done = zem_bench::SpinUntil([&] { return heard == kMessages; });
    core.join();
    if (!done) {
      state.SkipWithError("messages never arrived");
      break;
    }
  }
  std::sort(per_message_ms.begin(), per_message_ms.end());
  if (!per_message_ms.empty()) {
    double sum = 0;
    for (double v : per_message_ms) sum += v;
    state.counters["mean_ms"] = sum / per_message_ms.size();
    state.counters["p99_ms"] =
        per_message_ms[std::min(per_message_ms.size() - 1, per_message_ms.size() * 99 / 100)];
    state.counters["max_ms"] = per_message_ms.back();
  }
  state.counters["shown"] =
      benchmark::Counter(static_cast<double>(view.shown), benchmark::Counter::kAvgIterations);
  zem_bench::ReportGui(state, probe, rss);

  center.removeObservers(&observers);
  router.reset();
  recent.reset();
  unread.reset();
  player.reset();
  SoundSink::setCurrent(nullptr);
  DestroyVela();
}
BENCHMARK(MessageRouting)
    ->ArgNames({"router", "stored_first"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
