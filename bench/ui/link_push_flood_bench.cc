// A hostile server's pushes other than chat through the desktop app's path,
// beside the same pushes without their large fields in one run: the real
// core and link socket on loopback (biz/core/testing/flood_link_server.h,
// answering the joins), the app's services, the directory bridge's
// observers of "present", "uinfo", "fclist" and "usign_setting" (the
// contact list's and the main window's) posting their notes to the GUI
// thread, and the session bridge storing messages in the history and
// announcing them there. The floods are bench/push_flood_frames.h's: 40
// pushes of one kind, each carrying 16 MB of fields no client reads.
//
//   LinkPushFlood/kind:K/large:0   the baseline: the pushes without them
//   LinkPushFlood/kind:K/large:1   the flood
// kind: 0 presence (10/102), 1 signatures (24/101, for users online),
// 2 invitations (50/2, each joined), 3 commands (50/8, text messages).
// Counters (one flood per run):
//   peak_growth_MiB     the process's peak resident size (reset before the
//                       flood) over its resident size before it, taken once
//                       every push is taken in
//   settled_growth_MiB  its resident size 5 s after that (the event loop
//                       running), over the same
//   taken               pushes taken in (40 wanted): presence and signature
//                       notes on the GUI thread, sessions joined, messages
//                       stored and announced
//   taken_s             from the flood's start to the last taken in
// Run alone, so that the process's memory is the flood's:
// --benchmark_filter=LinkPushFlood.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QObject>

#include <malloc.h>

#include <fstream>
#include <list>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "bench/push_flood_frames.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/session_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

namespace {

using namespace zem_notify;
using zem_bench::PushKind;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kKey[] = "bench-user-key";

double RssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, 6, "VmRSS:") == 0) return std::stol(line.substr(6)) / 1024.0;
  return -1;
}

void LinkPushFlood(benchmark::State& state) {
  const auto kind = static_cast<PushKind>(state.range(0));
  const bool large = state.range(1) != 0;
  const std::vector<standin::Frame>& frames = zem_bench::PushFrames(kind, large);
  zem_test::FloodLinkServer server(frames.size(), [&frames](size_t i) { return frames[i]; },
                                   standin::Compression::kAuto, zem_test::FloodLinkServer::Answer::kAtOnce,
                                   &zem_bench::FloodAnswerer);
  auto* history = new MsgLogService();
  zem_bench::BenchCore core;
  if (!core.Start(kAlice, {new MsgHelpService(), new EmoticonService(), history, new SessionService(),
                           new UInfoService(), new PresService(), new TimetagService(), new FcListService(),
                           new UGroupService(), new USignService()})) {
    state.SkipWithError("no core object");
    return;
  }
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

  // The app's observers and receive path.
  QObject owner;
  AddContactObservers(&owner);
  AddUPresObserver(&owner);
  RegisterSessionMsgCallback();
  if (kind == PushKind::kSignatures) {
    auto* pres = vela->GetService<IPresService>();
    for (size_t i = 0; i < zem_bench::kPushes; ++i) pres->SetUserPres(zem_bench::PushUser(i), 1);
  }
  // What the set-up posted reaches the GUI thread before the stretch.
  zem_bench::SpinUntil([] { return false; }, 200);

  std::set<QString> noted;
  auto note = [&](const char* key) {
    return [&noted, key](const Notification& n) {
      const QString user = n.user_info.value(QLatin1String(key)).toString();
      if (user.startsWith(QLatin1String("flood"))) noted.insert(user);
    };
  };
  int messages = 0;
  QObject observers;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  if (kind == PushKind::kPresence)
    center.addObserver(QLatin1String(vela_notification_upres_changed), nullptr, note(ulist_id), &observers);
  if (kind == PushKind::kSignatures) {
    center.addObserver(QLatin1String(vela_notification_ulist_add), nullptr, note(ulist_id), &observers);
    center.addObserver(QLatin1String(vela_notification_ulist_update), nullptr, note(ulist_id), &observers);
  }
  center.addObserver(
      QLatin1String(vela_notification_session_msg), nullptr,
      [&](const Notification& n) {
        if (n.user_info.value(session_msg_from_key).toString() == QLatin1String(zem_bench::kFloodSender)) ++messages;
      },
      &observers);
  auto taken = [&]() -> size_t {
    switch (kind) {
      case PushKind::kPresence:
      case PushKind::kSignatures:
        return noted.size();
      case PushKind::kInvitations: {
        auto* session = vela->GetService<ISessionService>();
        size_t joined = 0;
        for (size_t i = 0; session && i < zem_bench::kPushes; ++i) {
          std::list<std::string> members;
          if (session->GetSessionMembers(zem_bench::PushSession(i), members)) ++joined;
        }
        return joined;
      }
      case PushKind::kCommands:
        return static_cast<size_t>(messages);
    }
    return 0;
  };

  double peak = 0, settled = 0, taken_s = 0;
  for (auto _ : state) {
    malloc_trim(0);
    zem_bench::PeakRss rss;
    const double before = RssMiB();
    QElapsedTimer clock;
    clock.start();
    server.Flood();
    const bool all = zem_bench::SpinUntil([&] { return taken() >= zem_bench::kPushes; }, 600000);
    taken_s = clock.nsecsElapsed() / 1e9;
    peak = rss.GrowthMiB();
    if (!all) {
      state.SkipWithError("the flood was not taken in");
      break;
    }
    zem_bench::SpinUntil([] { return false; }, 5000);
    settled = RssMiB() - before;
  }
  state.SetLabel(zem_bench::kPushKindNames[state.range(0)]);
  state.counters["peak_growth_MiB"] = peak;
  state.counters["settled_growth_MiB"] = settled;
  state.counters["taken"] = static_cast<double>(taken());
  state.counters["taken_s"] = taken_s;

  center.removeObservers(&observers);
  RemoveDirectoryObservers(&owner);
}
BENCHMARK(LinkPushFlood)
    ->ArgNames({"kind", "large"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
