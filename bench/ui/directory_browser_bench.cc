// The company directory browser over a directory of 100,000 employees in
// the real enterprise service (5,000 departments six levels deep, ~20
// employees each, and one department of 2,000), each figure beside its
// baseline in the same run.
//
//   DirectoryFirstShown/lazy:1   the browser made (favourites and the top
//                                departments read), shown and painted;
//                                target under 20 ms
//   DirectoryFirstShown/lazy:0   the baseline: a QTreeView over a
//                                QStandardItemModel of the whole tree (every
//                                department and employee read), shown and
//                                painted
//   LargestDepartmentOpened/sorted:1  the 2,000-employee department's column
//                                opened, its lists read (each key once,
//                                sorted stably) and painted; target under
//                                20 ms
//   LargestDepartmentOpened/sorted:0  the baseline: the same list made by
//                                sorted insertion, each comparison reading
//                                presence and rank of both employees again
//   DirectoryPresenceStorm/view:1 the 2,000-employee column shown while a
//                                thread of its own changes its employees'
//                                presence in the core at 2,000 a second for
//                                one second; every change goes the
//                                program's way (store note, the hop, the
//                                notification, the column's re-sort once per
//                                turn); max_gap_ms: target under 16 ms
//   DirectoryPresenceStorm/view:0 the baseline: the same storm heard by the
//                                directory observers only (the hop and a
//                                counting observer, no view)
//   DirectoryColumnWalk/view:1   1,000 departments opened one after another
//                                in the second column (each replacing the
//                                last), painted; rss_growth_pct: the
//                                resident size after the 1,000th over the
//                                size after the 100th (target at most 5)
//   DirectoryColumnWalk/view:0   the baseline: 1,000 plain QTreeViews over
//                                string models of the same names, each
//                                replacing the last
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTreeView>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/enterprise/enterprise_helper.h"
#include "ui/enterprise/enterprise_view_controller.h"

namespace {

constexpr int kEmployees = 100000;
constexpr int kDepartments = 5000;
constexpr int kBig = 2000;  // employees of the largest department
constexpr int kBranch = 6;
const char kBigId[] = "big";

std::string UserId(int i) {
  char id[32];
  std::snprintf(id, sizeof(id), "e%07d@demo.zem", i + 1);
  return id;
}
std::string DeptId(int i) { return "d" + std::to_string(i); }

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

// The core with the directory stored and indexed, a third of the
// employees online.
class Core {
 public:
  Core() {
    auto* ent = new EnterpriseService();
    if (!core_.Start("alice@demo.zem", {ent, new FdListService(), new FcListService(),
                                        new UInfoService(), new PresService()}))
      return;
    IVela* vela = GetVela();
    auto department = [vela](const std::string& id, const std::string& parent, uint32_t rank) {
      Property row;
      row.SetString(kEntTagParent, parent);
      row.SetString(kEntTagDepartmentName, "Department " + id);
      row.SetUint32(kEntTagDepartmentRank, rank);
      row.SetInt32(kEntTagDepartmentStatus, 0);
      vela->SetDocItem(kDepartmentsDataset, id, row, false);
    };
    department("top", "", 1);
    department(kBigId, "top", 99999);
    for (int i = 0; i < kDepartments; ++i) {
      const std::string parent = i < kBranch ? "top" : DeptId((i - kBranch) / kBranch);
      department(DeptId(i), parent, static_cast<uint32_t>(i + 1));
    }
    auto* pres = GetService<IPresService>();
    for (int j = 0; j < kEmployees; ++j) {
      Property row;
      row.SetString(kEntTagName, "Worker " + std::to_string(j));
      row.SetString(kEntTagDepartment, j < kBig ? kBigId : DeptId(j % kDepartments));
      row.SetUint32(kEntTagEmployeeRank, static_cast<uint32_t>(j % 97));
      row.SetInt32(kEntTagStatus, 0);
      row.SetUint32(kEntTagListed, 1);
      vela->SetDocItem(kEmployeesDataset, UserId(j), row, false);
      if (j % 3 == 0) pres->SetUserPres(UserId(j), 1);
    }
    ent->BuildDirectoryIndex();
    ok_ = true;
  }
  bool ok() const { return ok_; }

 private:
  zem_bench::BenchCore core_;
  bool ok_ = false;
};

// Every department below |id| with its employees, depth first.
void AddTree(QStandardItem* parent, const QString& id) {
  for (const QString& sub : EnterpriseHelper::getSubDepartments(id)) {
    auto* item = new QStandardItem(EnterpriseHelper::getDepartmentInfoByIDFromDocument(sub)->departmentName);
    AddTree(item, sub);
    parent->appendRow(item);
  }
  for (const QString& user : EnterpriseHelper::getDepartmentEmployees(id)) {
    ContactUserPtr u = EnterpriseHelper::getContactUserByIDFromDocument(user);
    parent->appendRow(new QStandardItem(u ? u->nickname : user));
  }
}

void DirectoryFirstShown(benchmark::State& state) {
  const bool lazy = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  EnterpriseViewDelegate::setAnimationsEnabled(false);
  std::vector<double> ms;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    std::unique_ptr<QWidget> window;
    if (lazy) {
      window = std::make_unique<EnterpriseViewController>();
    } else {
      window = std::make_unique<QWidget>();
      auto* layout = new QVBoxLayout(window.get());
      auto* tree = new QTreeView(window.get());
      auto* model = new QStandardItemModel(tree);
      for (const QString& root : EnterpriseHelper::getRootDepartments()) {
        auto* item = new QStandardItem(EnterpriseHelper::getDepartmentInfoByIDFromDocument(root)->departmentName);
        AddTree(item, root);
        model->appendRow(item);
      }
      tree->setModel(model);
      layout->addWidget(tree);
    }
    window->resize(700, 480);
    window->show();
    window->repaint();
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
    state.PauseTiming();
    window.reset();
    QApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    state.ResumeTiming();
  }
  Report(state, std::move(ms));
  EnterpriseViewDelegate::setAnimationsEnabled(true);
}
BENCHMARK(DirectoryFirstShown)->ArgName("lazy")->Arg(1)->Arg(0)->Iterations(5)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void LargestDepartmentOpened(benchmark::State& state) {
  const bool sorted = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  EnterpriseViewDelegate::setAnimationsEnabled(false);
  EnterpriseViewController view;
  view.resize(700, 480);
  view.show();
  QApplication::processEvents();
  EnterpriseViewDelegate* browser = view.browserDelegate();
  std::vector<double> ms;
  size_t rows = 0;
  QElapsedTimer clock;
  for (auto _ : state) {
    clock.start();
    if (sorted) {
      browser->expandNewDepartmentAt(1, -1, std::make_shared<Department>(QString::fromLatin1(kBigId)));
      view.repaint();
      rows = browser->column(1)->model()->rowCount();
    } else {
      // The insertion each entry once went through: before the first
      // entry that compares smaller, reading both sides' keys each time.
      std::vector<ContactUserPtr> users;
      for (const QString& id : EnterpriseHelper::getDepartmentEmployees(QString::fromLatin1(kBigId))) {
        ContactUserPtr user = EnterpriseHelper::getContactUserByIDFromDocument(id);
        auto at = std::find_if(users.begin(), users.end(), [&](const ContactUserPtr& e) {
          return EnterpriseHelper::compareEmployee(e->userID, user->userID) == -1;
        });
        users.insert(at, user);
      }
      rows = users.size();
    }
    const double elapsed = clock.nsecsElapsed() / 1e6;
    ms.push_back(elapsed);
    state.SetIterationTime(elapsed / 1e3);
  }
  state.counters["rows"] = static_cast<double>(rows);
  Report(state, std::move(ms));
  EnterpriseViewDelegate::setAnimationsEnabled(true);
}
BENCHMARK(LargestDepartmentOpened)->ArgName("sorted")->Arg(1)->Arg(0)->Iterations(5)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void DirectoryPresenceStorm(benchmark::State& state) {
  const bool with_view = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  EnterpriseViewDelegate::setAnimationsEnabled(false);
  std::unique_ptr<EnterpriseViewController> view;
  QObject observers;
  if (with_view) {
    view = std::make_unique<EnterpriseViewController>();
    view->resize(700, 480);
    view->show();
    // The department's column, opened as clicks open it.
    DepartmentOutlineViewController* root = view->browserDelegate()->column(0);
    const int top_row = root->model()->rowOf(QStringLiteral("d:top"));
    root->selectRow(top_row);
    DepartmentOutlineViewController* top = view->browserDelegate()->column(1);
    top->selectRow(top->model()->rowOf(QStringLiteral("d:big")));
    view->repaint();
  } else {
    AddEnterpriseObservers(&observers);
  }
  std::atomic<int> heard{0};
  QObject listening;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_employee_update), nullptr,
      [&](const Notification&) { heard.fetch_add(1, std::memory_order_relaxed); }, &listening);
  zem_bench::SpinUntil([] { return false; }, 300);
  constexpr int kChanges = 2000;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  int round = 0;
  for (auto _ : state) {
    heard = 0;
    IVela* vela = GetVela();
    const int flip = round++;
    std::thread feeder([vela, flip] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < kChanges; ++i) {
        const int user = (i * 7 + flip) % kBig;
        const uint32_t presence = ((i + flip) % 2) ? 1 : 0;
        vela->PostTask(
            [user, presence] { GetService<IPresService>()->SetUserPres(UserId(user), presence); });
        if (i % 2 == 1) {
          next += std::chrono::milliseconds(1);
          std::this_thread::sleep_until(next);
        }
      }
    });
    const bool done = zem_bench::SpinUntil([&] { return heard.load() >= kChanges; });
    feeder.join();
    if (!done) state.SkipWithError("not every change arrived");
  }
  zem_bench::ReportGui(state, probe, rss);
  if (!with_view) RemoveDirectoryObservers(&observers);
  EnterpriseViewDelegate::setAnimationsEnabled(true);
}
BENCHMARK(DirectoryPresenceStorm)->ArgName("view")->Arg(1)->Arg(0)->Iterations(3)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

void DirectoryColumnWalk(benchmark::State& state) {
  const bool with_view = state.range(0) != 0;
  Core core;
  if (!core.ok()) {
    state.SkipWithError("no core");
    return;
  }
  EnterpriseViewDelegate::setAnimationsEnabled(false);
  QWidget host;
  host.resize(700, 480);
  std::unique_ptr<EnterpriseViewController> view;
  if (with_view) {
    view = std::make_unique<EnterpriseViewController>(&host);
    view->resize(700, 480);
  }
  host.show();
  double after_100 = 0, after_1000 = 0;
  for (auto _ : state) {
    std::unique_ptr<QTreeView> plain;
    for (int i = 0; i < 1000; ++i) {
      const QString id = QString::fromStdString(DeptId(i % kDepartments));
      if (with_view) {
        view->browserDelegate()->expandNewDepartmentAt(1, -1, std::make_shared<Department>(id));
        view->repaint();
      } else {
        QStringList names;
        for (const QString& user : EnterpriseHelper::getDepartmentEmployees(id)) names << user;
        plain = std::make_unique<QTreeView>(&host);
        plain->setModel(new QStringListModel(names, plain.get()));
        plain->setGeometry(279, 0, 280, 480);
        plain->show();
        host.repaint();
      }
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      if (i == 99) after_100 = CurrentRssMiB();
    }
    after_1000 = CurrentRssMiB();
  }
  state.counters["rss_after_100_mib"] = after_100;
  state.counters["rss_after_1000_mib"] = after_1000;
  state.counters["rss_growth_pct"] = after_100 > 0 ? (after_1000 - after_100) * 100 / after_100 : 0;
  view.reset();
  EnterpriseViewDelegate::setAnimationsEnabled(true);
}
BENCHMARK(DirectoryColumnWalk)->ArgName("view")->Arg(1)->Arg(0)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
