// The recent-session list with 200 current and 5,000 earlier sessions, over
// a real core (message history on SQLCipher, user information, presence)
// and a real "session_data" file, each figure beside its baseline.
//
//   LeftListBurst/recount:0  a burst of 50 incoming-message notifications
//                            (one in ten for an earlier session, which moves
//                            to the top and saves the file), each handled and
//                            painted before the next. Counters: per_msg_ms
//                            and max_msg_ms, GUI-thread time per message.
//                            recount:1 is the baseline: the same with every
//                            current row's count read again per message (the
//                            badge's recount as first described).
//   LeftStoreSaveLoad/ours:1/records:N saving and reading back N earlier
//                            sessions (5,000 and 20,000: archive,
//                            encryption, atomic write; read, decryption,
//                            unarchiving). ours:0 is the baseline: writing
//                            (atomically) and reading back the same
//                            encrypted bytes. Counters: save_ms and load_ms
//                            apart, archive_ms (building the archive alone).
//   LeftListFirstShow/ours:1 showing the list of 5,200 sessions (all read
//                            from the file) and its first paint. ours:0 is the baseline: a QListView over
//                            a QStringListModel of the same titles. Counter
//                            for ours: build_ms, making the list (reading
//                            the file included) before it is shown.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QStringListModel>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/util/file_util.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/util/keyed_archive.h"

namespace {

constexpr int kCurrent = 200;
constexpr int kEarlier = 5000;
constexpr int kBurst = 50;

QString PeerId(int i) { return QStringLiteral("peer%1@demo.zem").arg(i, 3, 10, QLatin1Char('0')); }
QString EarlierId(int i) { return QStringLiteral("old%1@demo.zem").arg(i, 4, 10, QLatin1Char('0')); }

// The core with its history, made once for every benchmark here.
class ListWorld {
 public:
  static ListWorld& Get() {
    static ListWorld* world = new ListWorld;
    return *world;
  }

  bool ok() const { return ok_; }
  QString sessionDataPath() const { return dir_.path() + QStringLiteral("/session_data"); }

  // One unread message of |id| in the history, as the bridge stores it.
  void AddUnread(const QString& id) {
    MsgLog log;
    log.id = id.toStdString();
    log.msg_type = kMsgTypeChat;
    log.msg_from_uid = log.id;
    log.msg_body = "hello";
    log.msg_time = ++time_;
    log.readed = 0;
    history_->InsertMsgLog(log);
  }

  // The file as an earlier run left it: |earlier| earlier sessions (and,
  // with |with_peers|, the 200 peers before them).
  void ResetFile(bool with_peers = false, int earlier = kEarlier) {
    QFile::remove(sessionDataPath());
    const int earlier_count = earlier;
    LeftSessionDataManager store;
    store.readInfo();
    for (int i = 0; with_peers && i < kCurrent; ++i) {
      store.historyMutableArray().push_back(std::make_unique<LeftSessionCellModel>(
          PeerId(i), QStringLiteral("1.png"), PeerId(i), kLeftSessionPerson, false, 0,
          kLeftCellSession));
    }
    for (int i = 0; i < earlier_count; ++i) {
      store.historyMutableArray().push_back(std::make_unique<LeftSessionCellModel>(
          QStringLiteral("Earlier colleague %1").arg(i), QStringLiteral("1.png"), EarlierId(i),
          kLeftSessionPerson, false, 0, kLeftCellSession));
    }
  }

 private:
  ListWorld() {
    if (!dir_.isValid() || !CreateVela()) return;
    IVela* vela = GetVela();
    vela->SetUser("alice@demo.zem");
    vela->SetDataDir((dir_.path() + QStringLiteral("/")).toStdString().c_str());
    history_ = new MsgLogService();
    vela->RegisterService(history_);
    if (!history_->OpenFile((dir_.path() + QStringLiteral("/msg.db")).toStdString(), "bench-key",
                            false))
      return;
    vela->RegisterService(new UInfoService());
    vela->RegisterService(new PresService());
    for (int i = 0; i < kCurrent; ++i) AddUnread(PeerId(i));
    ok_ = true;
  }

  QTemporaryDir dir_{zem_bench::RunFolderTemplate("left-list")};  // never destroyed
  MsgLogService* history_ = nullptr;
  int64_t time_ = 13'300'000'000'000'000;
  bool ok_ = false;
};

void PostMessage(const QString& id) {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_update_by_session_msg), nullptr,
      {{QLatin1String(zem_notify::session_view_controller_session_id), id},
       {QLatin1String(zem_notify::session_view_controller_session_type), qlonglong(0)},
       {QLatin1String(zem_notify::left_need_selected_cell), false},
       {QLatin1String(zem_notify::need_remove_history), true}});
}

// Lets the view lay out (every batch of it) and paint what changed.
void Settle(QListView* view) {
  for (int turn = 0; turn < 20; ++turn) QApplication::processEvents();
  view->viewport()->repaint();
}

void LeftListBurst(benchmark::State& state) {
  ListWorld& world = ListWorld::Get();
  if (!world.ok()) return state.SkipWithError("no core");
  const bool recount = state.range(0) != 0;
  world.ResetFile();
  LeftViewController list;
  list.resize(220, 700);
  list.show();
  for (int i = kCurrent - 1; i >= 0; --i) PostMessage(PeerId(i));
  zem_bench::SpinUntil([] { return false; }, 50);
  LeftTableViewDelegate& rows = *list.leftTableViewDelegate();

  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  int next_earlier = 0;
  double total_ms = 0;
  double max_ms = 0;
  int64_t messages = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      const QString id = i % 10 == 9 ? EarlierId(next_earlier++) : PeerId((i * 37) % kCurrent);
      world.AddUnread(id);  // the core's part, not the list's
      QElapsedTimer timer;
      timer.start();
      PostMessage(id);
      if (recount) rows.leftSessionDataManager().getUnreadMessageCount();
      Settle(list.leftTableView());
      const double ms = timer.nsecsElapsed() / 1e6;
      total_ms += ms;
      max_ms = std::max(max_ms, ms);
      ++messages;
    }
  }
  state.counters["per_msg_ms"] = total_ms / std::max<int64_t>(1, messages);
  state.counters["max_msg_ms"] = max_ms;
  state.counters["rows"] = rows.rowCount();
  zem_bench::ReportGui(state, probe, rss);
}
BENCHMARK(LeftListBurst)
    ->ArgName("recount")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

void LeftStoreSaveLoad(benchmark::State& state) {
  ListWorld& world = ListWorld::Get();
  if (!world.ok()) return state.SkipWithError("no core");
  const bool ours = state.range(0) != 0;
  const int records = static_cast<int>(state.range(1));
  world.ResetFile(false, records);
  auto store = std::make_unique<LeftSessionDataManager>();
  store->readInfo();
  if (store->historyMutableArray().size() != static_cast<size_t>(records))
    return state.SkipWithError("the file was not read");
  std::vector<const Archivable*> items;
  for (const auto& row : store->historyMutableArray()) items.push_back(row.get());
  QFile file(world.sessionDataPath());
  if (!file.open(QIODevice::ReadOnly)) return state.SkipWithError("no file");
  const std::string cipher = file.readAll().toStdString();
  file.close();
  const std::string raw_path = world.sessionDataPath().toStdString() + ".raw";
  size_t read_back = 0;
  double save_ms = 0, load_ms = 0, archive_ms = 0;
  for (auto _ : state) {
    QElapsedTimer timer;
    timer.start();
    if (ours) {
      store->saveToFile();
      save_ms += timer.nsecsElapsed() / 1e6;
      state.PauseTiming();
      timer.restart();
      benchmark::DoNotOptimize(KeyedArchiver::archivedDataWithRootArray(items).size());
      archive_ms += timer.nsecsElapsed() / 1e6;
      state.ResumeTiming();
      timer.restart();
      auto back = std::make_unique<LeftSessionDataManager>();
      back->readInfoFromFile(world.sessionDataPath());
      read_back = back->historyMutableArray().size();
      load_ms += timer.nsecsElapsed() / 1e6;
      state.PauseTiming();
      back.reset();  // it saves as it goes: not part of the figure
      state.ResumeTiming();
    } else {
      qbase::WriteFileAtomically(raw_path, cipher);
      save_ms += timer.nsecsElapsed() / 1e6;
      timer.restart();
      QFile raw(QString::fromStdString(raw_path));
      read_back = raw.open(QIODevice::ReadOnly) ? raw.readAll().size() : 0;
      load_ms += timer.nsecsElapsed() / 1e6;
    }
    benchmark::DoNotOptimize(read_back);
  }
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["save_ms"] = save_ms / n;
  state.counters["load_ms"] = load_ms / n;
  if (ours) state.counters["archive_ms"] = archive_ms / n;
  state.counters["bytes"] = static_cast<double>(cipher.size());
  QFile::remove(QString::fromStdString(raw_path));
}
BENCHMARK(LeftStoreSaveLoad)
    ->ArgNames({"ours", "records"})
    ->Args({0, kEarlier})
    ->Args({1, kEarlier})
    ->Args({0, 20000})
    ->Args({1, 20000})
    ->Unit(benchmark::kMillisecond);

void LeftListFirstShow(benchmark::State& state) {
  ListWorld& world = ListWorld::Get();
  if (!world.ok()) return state.SkipWithError("no core");
  const bool ours = state.range(0) != 0;
  world.ResetFile(/*with_peers=*/true);
  // The same titles for the baseline: 200 current and 5,000 earlier.
  QStringList titles;
  for (int i = 0; i < kCurrent; ++i) titles << PeerId(i);
  for (int i = 0; i < kEarlier; ++i) titles << QStringLiteral("Earlier colleague %1").arg(i);
  double build_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QElapsedTimer build;
    build.start();
    std::unique_ptr<LeftViewController> list;
    std::unique_ptr<QStringListModel> model;
    std::unique_ptr<QListView> plain;
    QListView* view = nullptr;
    QWidget* window = nullptr;
    if (ours) {
      list = std::make_unique<LeftViewController>();
      build_ms += build.nsecsElapsed() / 1e6;
      view = list->leftTableView();
      window = list.get();
    } else {
      model = std::make_unique<QStringListModel>(titles);
      plain = std::make_unique<QListView>();
      plain->setModel(model.get());
      view = plain.get();
      window = plain.get();
    }
    window->resize(220, 700);
    state.ResumeTiming();
    window->show();
    Settle(view);
    state.PauseTiming();
    window->hide();
    list.reset();  // saves, as at logout
    plain.reset();
    state.ResumeTiming();
  }
  if (ours) state.counters["build_ms"] = build_ms / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(LeftListFirstShow)
    ->ArgName("ours")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

}  // namespace
