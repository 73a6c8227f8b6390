// The team member list and the team information window on the GUI thread,
// each beside a plain Qt baseline in the same run.
//
//   TeamMemberListFirstShown   a 1,000-member team (the default limit): the
//                              member list made, its members read from the
//                              core (name, portrait, presence, role, blocks
//                              of each), sorted, shown and painted; target
//                              under 20 ms
//   TeamMembersTabFirstShown   the same team's information window opened on
//                              its members tab: every tab filled, shown and
//                              painted; target under 20 ms
//   TeamPlainListFirstShown    the baseline: a QListView on a string model
//                              of the same 1,000 names made, shown and
//                              painted
//   TeamInfoWindowsOpenClose   200 information windows opened through
//                              VELAUtil and closed, in ten rounds of the
//                              same 20 teams (of 50 members); rss_mib_growth:
//                              the resident size after the last round over
//                              the size after the first (flat: near 0)
//   TeamPlainWindowsOpenClose  the baseline: the same with plain windows of
//                              a tab widget with a 50-row table
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/team/team_info_window_controller.h"
#include "ui/team/team_members_view_controller.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

constexpr int kMembers = 1000;
constexpr int kSmallTeams = 20;
constexpr int kSmallTeamMembers = 50;

std::string UserId(int i) { return "user" + std::to_string(i) + "@demo.zem"; }

double CurrentRssMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void Report(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double m : ms) sum += m;
  state.counters["mean_ms"] = sum / static_cast<double>(ms.size());
  state.counters["max_ms"] = ms.back();
}

// A core whose team "T1" has 1,000 members (the owner, five administrators,
// the rest plain members; a third online, some muted or hidden), and 20
// teams "S0".."S19" of 50.
class Core {
 public:
  Core() {
    team_ = new zem_test::FakeTeamService();
    auto* fc = new zem_test::FakeFcListService();
    auto* groups = new zem_test::FakeUGroupService();
    groups->names = {{"1", "Pals"}, {"2", "Work"}};
    if (!core_.Start(UserId(0), {team_, fc, groups, new UInfoService(), new PresService()})) return;
    auto* pres = GetService<IPresService>();
    Fill("T1", kMembers);
    for (int t = 0; t < kSmallTeams; ++t) Fill("S" + std::to_string(t), kSmallTeamMembers);
    for (int i = 0; i < kMembers; ++i) pres->SetUserPres(UserId(i), i % 3 == 1 ? 1 : (i % 7 ? 0 : 257));
    ok_ = true;
  }
  bool ok() const { return ok_; }
  // The scripted service's record of reads, dropped between rounds.
  void ForgetCalls() { team_->calls.clear(); }

 private:
  void Fill(const std::string& id, int members) {
    zem_test::FakeTeamService::Team& team = team_->teams[id];
    team.name = "Team " + id;
    team.description = "A team of " + std::to_string(members);
    team.board = "Notices";
    team.owner = UserId(0);
    team.member_limit = kMembers;
    team.auth_type = 1;
    for (int i = 0; i < members; ++i) {
      zem_test::FakeTeamService::Member& m = team.members[UserId(i)];
      m.role = i == 0 ? 0 : (i <= 5 ? 1 : 2);
      m.display_name = "Member " + std::to_string(i);
      m.gender = static_cast<uint32_t>(i % 3);
      m.blocked_in_team = i % 50 == 7;
      m.blocked_by_me = i % 40 == 9;
    }
  }

  zem_bench::BenchCore core_;
  zem_test::FakeTeamService* team_ = nullptr;
  bool ok_ = false;
};

template <typename Make>
void FirstShown(benchmark::State& state, Make make) {
  std::vector<double> ms;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    std::unique_ptr<QWidget> window = make();
    window->show();
    window->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  Report(state, std::move(ms));
}

void TeamMemberListFirstShown(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  FirstShown(state, [] {
    auto list = std::make_unique<TeamMembersViewController>(QStringLiteral("T1"));
    list->resize(220, 320);
    return list;
  });
}
BENCHMARK(TeamMemberListFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond);

void TeamMembersTabFirstShown(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  FirstShown(state, [] {
    return std::make_unique<TeamInfoWindowController>(QStringLiteral("T1"), kTeamInfoTabMembers);
  });
}
BENCHMARK(TeamMembersTabFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond);

void TeamPlainListFirstShown(benchmark::State& state) {
  QStringList names;
  for (int i = 0; i < kMembers; ++i) names << QStringLiteral("Member %1").arg(i);
  FirstShown(state, [&] {
    auto window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    auto* list = new QListView(window.get());
    list->setModel(new QStringListModel(names, list));
    layout->addWidget(list);
    window->resize(220, 320);
    return window;
  });
}
BENCHMARK(TeamPlainListFirstShown)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten rounds of 20 windows opened (and painted) and closed; the growth of
// the resident size from after the first round to after the last.
template <typename Open>
void OpenCloseRounds(benchmark::State& state, Open open, Core* core) {
  double after_first = 0;
  double last = 0;
  for (auto _ : state) {
    for (int round = 0; round < 10; ++round) {
      for (int i = 0; i < kSmallTeams; ++i) {
        QWidget* window = open(i);
        window->show();
        window->repaint();
        window->close();
      }
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (core) core->ForgetCalls();
      last = CurrentRssMiB();
      if (round == 0) after_first = last;
    }
  }
  state.counters["rss_mib"] = last;
  state.counters["rss_mib_growth"] = last - after_first;
}

void TeamInfoWindowsOpenClose(benchmark::State& state) {
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  TeamInfoWindowController::install();
  OpenCloseRounds(
      state,
      [](int i) {
        const QString id = QStringLiteral("S%1").arg(i);
        VELAUtil::PopupTeamInfoWindow(id, kTeamInfoTabMembers);
        return WindowsManager::sharedManager()->findWindowWithWindowID(id);
      },
      &core);
  VELAUtil::setTeamInfoWindowMaker(nullptr);
}
BENCHMARK(TeamInfoWindowsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void TeamPlainWindowsOpenClose(benchmark::State& state) {
  OpenCloseRounds(
      state,
      [](int i) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(window);
        auto* tabs = new QTabWidget(window);
        auto* table = new QTableView();
        auto* model = new QStandardItemModel(kSmallTeamMembers, 3, table);
        for (int row = 0; row < kSmallTeamMembers; ++row) {
          model->setItem(row, 0, new QStandardItem(QStringLiteral("Member %1 of %2").arg(row).arg(i)));
        }
        table->setModel(model);
        tabs->addTab(table, QStringLiteral("Members"));
        layout->addWidget(tabs);
        window->resize(520, 452);
        return window;
      },
      nullptr);
}
BENCHMARK(TeamPlainWindowsOpenClose)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
