// One sender's flood of chat messages and what it does to everyone else,
// beside a quiet core in the same run. The messages reach the session
// bridge on the core thread, as the session service hands them over; the
// history is real (SQLCipher), and the GUI thread routes every message
// (recent-session counters, unread counters, sound, automatic answer).
//
//   MessageFlood/flood:10000/batched:1  bob's 10,000 messages queued on the
//                            core thread, then carol's one, then a task
//                            standing in for the user's own send (what
//                            SayMsg posts).
//   MessageFlood/flood:0/batched:1      the baseline: carol's message and the
//                            send on a quiet core.
//   MessageFlood/flood:1000/batched:0   the earlier way for comparison, one
//                            transaction per message (1,000 only: at that
//                            pace 10,000 take over a minute).
//   .../open:1               the same with bob's conversation open and
//                            shown: each of his messages is read back from
//                            the history, drawn, and marked read, as the
//                            right pane does (open:0, the conversation
//                            closed, is its baseline).
//   Counters: carol_ms, from carol's message handed to the core thread
//             (behind the whole flood) to her announcement heard on the GUI
//             thread (stored before it); send_ms, from the send posted at
//             the same moment to its running on the core thread; flood_ms,
//             until every message was heard; carol_stored_ms, from carol's
//             message handed in until the history counts it (a thread of
//             the benchmark asks), and stored_ms, from the flood's start
//             until then (hers is stored last); shown, bob's messages drawn
//             in the open conversation. Goals: carol heard within 2 s and
//             the send within 1 s during the 10,000; with the conversation
//             open, carol stored within 2 s and stored_ms within 1.5 times
//             the closed conversation's.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/session_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/platform/sound_sink.h"
#include "ui/session/message_router.h"
#include "ui/session/session_view_controller.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

class SilentSink : public SoundSink {
 public:
  void play(const QString&) override {}
  bool canPlay(const QString&) override { return true; }
};

SessionReceiveMsgParam Chat(const std::string& sender, const std::string& text) {
  SessionReceiveMsgParam param;
  param.sender_ = sender;
  param.message_.SetUint32(kMsgTagType, 1);
  param.message_.SetString(kMsgTagText, text);
  param.message_.SetString(kMsgTagTime, "2026-12-14 09:05:00");
  return param;
}

// One message as the core thread receives it: taken in by the bridge
// (batched), or stored alone and announced, as before batching.
void Receive(const SessionReceiveMsgParam& param, bool batched) {
  SessionReceiveMsgParam copy = param;
  if (batched) {
    OnSessionMsgReceived(&copy);
    return;
  }
  int64_t serial = -1;
  if (!ProcessSessionMsg(copy.sender_, "", copy.message_, &serial)) return;
  PerformOnMainThread(&SessionMsgCallback::notifySessionMsgComing,
                      QVariantMap{{session_msg_from_key, QString::fromStdString(copy.sender_)},
                                  {session_msg_time_key, QStringLiteral("2026-12-14 09:05:00")},
                                  {session_msg_body_key,
                                   QString::fromStdString(copy.message_.GetString(kMsgTagText))},
                                  {session_msg_serial_key, qint64(serial)},
                                  {session_msg_ssid_key, QString()}});
}

void MessageFlood(benchmark::State& state) {
  const int flood = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  const bool open = state.range(2) != 0;
  QTemporaryDir dir;
  if (!CreateVela()) return state.SkipWithError("no core");
  IVela* vela = GetVela();
  vela->SetDataDir((dir.path() + "/").toStdString().c_str());
  vela->SetUser("alice@demo.zem");
  auto* history = new MsgLogService();
  vela->RegisterService(history);
  if (!history->OpenFile(dir.path().toStdString() + "/msg.db", "bench-key", false)) {
    DestroyVela();
    return state.SkipWithError("history did not open");
  }
  for (IService* s : std::initializer_list<IService*>{new SessionService(), new UInfoService(),
                                                      new TeamService(), new PresService(),
                                                      new PreferenceService()})
    vela->RegisterService(s);
  vela->SetLoggedIn(true);

  SilentSink sink;
  SoundSink::setCurrent(&sink);
  auto player = std::make_unique<PlayMessageSound>();
  player->createAVAudioPlayer();
  auto unread = std::make_unique<UnreadMsgManager>();
  unread->initListemEvents();
  MessageRouter::PaneHooks hooks;
  hooks.showTag = [](int, bool) {};
  auto router = std::make_unique<MessageRouter>(std::move(hooks));
  router->initListenEvent();
  std::unique_ptr<zem_bench::CountingConversation> conversation;
  if (open) {
    conversation = std::make_unique<zem_bench::CountingConversation>();
    conversation->resize(700, 600);
    conversation->show();
    router->setConversationView(conversation.get());
    router->showRightViewByTag(MessageRouter::kTagSession);
    conversation->openSession(QStringLiteral("bob@demo.zem"), SessionViewController::kSessionPerson);
    zem_bench::SpinUntil([&] { return conversation->isVisible(); }, 2000);
  }

  QElapsedTimer clock;
  clock.start();
  std::atomic<int64_t> carol_in_ns{0}, send_posted_ns{0}, send_ran_ns{0};
  int64_t carol_heard_ns = 0, all_heard_ns = 0;
  int heard = 0;
  QObject observers;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_session_msg), nullptr,
      [&](const Notification& n) {
        ++heard;
        if (n.user_info.value(session_msg_from_key).toString() == QLatin1String("carol@demo.zem"))
          carol_heard_ns = clock.nsecsElapsed();
        if (heard == flood + 1) all_heard_ns = clock.nsecsElapsed();
      },
      &observers);

  const SessionReceiveMsgParam carol = Chat("carol@demo.zem", "are you there?");
  double carol_ms = 0, send_ms = 0, flood_ms = 0, carol_stored_ms = 0, stored_ms = 0;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    heard = 0;
    carol_heard_ns = all_heard_ns = 0;
    send_ran_ns = 0;
    // Carol's messages counted in the history: asked from a thread of
    // ours (from memory once counted: it waits for no write).
    const uint32_t carol_before = history->GetUnreadMsgCount("carol@demo.zem", kMsgTypeChat);
    std::atomic<int64_t> carol_stored_ns{0};
    std::atomic<bool> stop_asking{false};
    std::thread asker([&] {
      while (!stop_asking.load()) {
        if (history->GetUnreadMsgCount("carol@demo.zem", kMsgTypeChat) > carol_before) {
          carol_stored_ns = clock.nsecsElapsed();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const int64_t start_ns = clock.nsecsElapsed();
    for (int i = 0; i < flood; ++i) {
      vela->PostTask([param = Chat("bob@demo.zem", "flood " + std::to_string(i)), batched] {
        Receive(param, batched);
      });
    }
    // Carol's message comes behind the whole flood, and the user sends at
    // the same moment.
    carol_in_ns = clock.nsecsElapsed();
    vela->PostTask([&carol, batched] { Receive(carol, batched); });
    send_posted_ns = clock.nsecsElapsed();
    vela->PostTask([&] { send_ran_ns = clock.nsecsElapsed(); });
    const bool all = zem_bench::SpinUntil([&] { return heard == flood + 1 && send_ran_ns != 0; }, 300000);
    if (!all) stop_asking = true;
    asker.join();
    if (!all) return state.SkipWithError("messages never arrived");
    carol_ms += (carol_heard_ns - carol_in_ns) / 1e6;
    send_ms += (send_ran_ns - send_posted_ns) / 1e6;
    flood_ms += (all_heard_ns - start_ns) / 1e6;
    carol_stored_ms += (carol_stored_ns - carol_in_ns) / 1e6;
    stored_ms += (carol_stored_ns - start_ns) / 1e6;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["carol_ms"] = carol_ms / n;
  state.counters["send_ms"] = send_ms / n;
  state.counters["flood_ms"] = flood_ms / n;
  state.counters["carol_stored_ms"] = carol_stored_ms / n;
  state.counters["stored_ms"] = stored_ms / n;
  if (conversation) state.counters["shown"] = conversation->shown;
  zem_bench::ReportGui(state, probe, rss);

  NotificationCenter::defaultCenter().removeObservers(&observers);
  router.reset();
  conversation.reset();
  unread.reset();
  player.reset();
  SoundSink::setCurrent(nullptr);
  DestroyVela();
  MainThreadHop::instance().Drain();
}
BENCHMARK(MessageFlood)
    ->ArgNames({"flood", "batched", "open"})
    ->Args({0, 1, 0})
    ->Args({10000, 1, 0})
    ->Args({1000, 0, 0})
    ->Args({0, 1, 1})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
