// The team list and the team event windows on the GUI thread, each beside a
// plain baseline in the same run.
//
//   TeamCommandBurst        the team list of 500 teams shown; 200 team
//                           commands of types 0, 7 and 8 of the own user
//                           posted in one event-loop turn (each asks for the
//                           list to be read again; 7 and 8 also post a
//                           system entry), until the list has been read
//                           again; counters of the GUI-thread stall probe
//                           (max_gap_ms: target under 16 ms) and "reads"
//                           (the reads the burst cost: 1)
//   PlainTeamListRead       the baseline: the same list read once, by hand,
//                           in one turn; the same counters
//   TeamEventWindowsOpenClose  1,000 event windows (invitation, request and
//                           notice in turn) made by the unread list's
//                           factories, shown, painted and closed, in ten
//                           rounds; rss_mib_growth: the resident size after
//                           the last round over the size after the first
//                           (flat: near 0)
//   PlainEventWindowsOpenClose  the baseline: the same with plain windows of
//                           a label, a text view and two buttons
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/team/team_command_router.h"
#include "ui/team/team_event_windows.h"
#include "ui/team/team_list_view_controller.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

constexpr int kTeams = 500;
constexpr int kCommands = 200;
constexpr char kMe[] = "alice@demo.zem";

std::string TeamId(int i) { return "T" + std::to_string(i); }

double CurrentRssMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// A core with 500 teams of the own user, each with a few members.
class Core {
 public:
  Core() {
    if (!CreateVela()) return;
    IVela* vela = GetVela();
    vela->SetDataDir((dir_.path() + "/").toStdString().c_str());
    vela->SetUser(kMe);
    team_ = new zem_test::FakeTeamService();
    for (int i = 0; i < kTeams; ++i) {
      zem_test::FakeTeamService::Team& team = team_->teams[TeamId(i)];
      team.name = "Team number " + std::to_string(i);
      team.owner = "bob@demo.zem";
      team.members[kMe].role = 2;
      team.members[kMe].display_name = "Alice";
      team.members["bob@demo.zem"].role = 0;
      team.members["bob@demo.zem"].display_name = "Bob";
      team.members["carol@demo.zem"].role = 2;
      team.members["carol@demo.zem"].display_name = "Carol";
      team.members["carol@demo.zem"].invite_message = "Come and join us";
    }
    for (IService* s : std::initializer_list<IService*>{team_, new UInfoService(), new PresService()})
      vela->RegisterService(s);
    vela->SetLoggedIn(true);
    ok_ = true;
  }
  ~Core() {
    if (ok_) DestroyVela();
  }
  bool ok() const { return ok_; }

 private:
  QTemporaryDir dir_;
  zem_test::FakeTeamService* team_ = nullptr;
  bool ok_ = false;
};

void PostCommand(int type, const std::string& team) {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_team_command), nullptr,
      {{QLatin1String(zem_notify::team_command_type), type},
       {QLatin1String(zem_notify::team_command_team_id), QString::fromStdString(team)},
       {QLatin1String(zem_notify::team_command_user_id), QString::fromLatin1(kMe)},
       {QLatin1String(zem_notify::team_command_team_name), QString()},
       {QLatin1String(zem_notify::team_command_extra_data), QString()}});
}

// The list shown; |work| runs in one event-loop turn per iteration and the
// iteration ends when the list has been read again.
template <typename Work>
void ListBench(benchmark::State& state, Work work) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  TeamViewController view;
  view.resize(560, 600);
  view.show();
  QApplication::processEvents();
  int reads = 0;
  QObject::connect(view.teamModel(), &QAbstractItemModel::modelReset, [&] { ++reads; });
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  int64_t total_reads = 0;
  for (auto _ : state) {
    reads = 0;
    QTimer::singleShot(0, &view, [&] { work(view); });
    if (!zem_bench::SpinUntil([&] { return reads > 0 && !view.router()->reloadPending(); })) {
      state.SkipWithError("the list was never read");
      return;
    }
    QApplication::processEvents();  // a later read would show here
    total_reads += reads;
  }
  zem_bench::ReportGui(state, probe, rss);
  state.counters["reads"] =
      benchmark::Counter(static_cast<double>(total_reads), benchmark::Counter::kAvgIterations);
  state.counters["teams"] = static_cast<double>(view.teams().size());
}

void TeamCommandBurst(benchmark::State& state) {
  ListBench(state, [](TeamViewController&) {
    const int types[] = {0, 7, 8};
    for (int i = 0; i < kCommands; ++i) PostCommand(types[i % 3], TeamId(i % kTeams));
  });
}
BENCHMARK(TeamCommandBurst)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainTeamListRead(benchmark::State& state) {
  ListBench(state, [](TeamViewController& view) { view.readTeamList(); });
}
BENCHMARK(PlainTeamListRead)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Ten rounds of 100 windows opened (and painted) and closed; the growth of
// the resident size from after the first round to after the last.
template <typename Open>
void OpenCloseRounds(benchmark::State& state, Open open) {
  double after_first = 0;
  double last = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      for (int i = 0; i < 100; ++i) {
        QWidget* window = open(round * 100 + i);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        window->repaint();
        window->close();
      }
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      last = CurrentRssMiB();
      if (round == 0) after_first = last;
    }
  }
  state.counters["rss_mib"] = last;
  state.counters["rss_mib_growth"] = last - after_first;
}

void TeamEventWindowsOpenClose(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  InstallTeamEventWindows();
  UnreadMsgManager manager;
  manager.initListemEvents();
  OpenCloseRounds(state, [&manager](int i) -> QWidget* {
    // One event through the unread list's own path: kept, then opened.
    const int types[] = {6, 5, 3};
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_team_status_bar), nullptr,
        {{QLatin1String(zem_notify::team_command_type), types[i % 3]},
         {QLatin1String(zem_notify::team_command_team_id),
          QString::fromStdString(TeamId(i % 100))},
         {QLatin1String(zem_notify::team_command_user_id), QStringLiteral("carol@demo.zem")},
         {QLatin1String(zem_notify::team_command_team_name), QString()},
         {QLatin1String(zem_notify::team_command_extra_data), QStringLiteral("bob@demo.zem")}});
    const QWidgetList before = QApplication::topLevelWidgets();
    manager.showTeamSystemMessageViewController();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!before.contains(w) && qobject_cast<TeamEventWindowBase*>(w)) return w;
    return new QWidget;  // not reached
  });
  UnreadMsgManager::setTeamEventWindowFactories({});
}
BENCHMARK(TeamEventWindowsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlainEventWindowsOpenClose(benchmark::State& state) {
  OpenCloseRounds(state, [](int i) -> QWidget* {
    auto* window = new QWidget(nullptr, Qt::Window);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Event %1").arg(i), window));
    layout->addWidget(new QPlainTextEdit(QStringLiteral("Come and join us"), window));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QPushButton(QStringLiteral("Refuse"), window));
    buttons->addWidget(new QPushButton(QStringLiteral("Join"), window));
    layout->addLayout(buttons);
    return window;
  });
}
BENCHMARK(PlainEventWindowsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
