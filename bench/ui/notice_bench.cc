// Company notices of megabytes over the real history service on an
// encrypted "msg.db": one opened in the main window's right pane, and the
// history window's notices' section opened over many, each beside the
// first way (e51025a's code, kept here) in one run.
//
//   NoticeOpen/notice:N/way:W   the notice view (600 x 400, shown) asked to
//                               show notice N, until it returned and
//                               painted:
//     notice:0  an ordinary one: a title and 80 lines
//     notice:1  65,535 "\n" as its content (as the link carries it)
//     notice:2  512 KiB of "\n" as its content (a restored file's)
//     notice:3  a title of 4 MiB (one line of words), an ordinary content
//     way:0     ours (BroadcastViewController)
//     way:1     the first way: the whole title in the label, the whole
//               content set in the text view, then the paragraph style
//               merged into every paragraph (notice:2 is left out: it does
//               not come back in minutes)
//   NoticeSection/way:W/title:T 2,000 unread notices of 65,000 bytes (a
//                               title and 64,990 bytes of content; with
//                               title:1 the newest one's title is 4 MiB,
//                               one line of words), the
//                               section's list (MsgLogContactDelegate in a
//                               shown QTreeView of 220 x 560) shown and
//                               painted, then the newest notice picked
//     way:0     ours: serials and times from the index, the titles of the
//               rows shown, one mark of all those listed (up to the newest)
//               written on the history's thread, the notice picked read
//               whole
//     way:1     the first way: every notice read whole and turned into Qt
//               strings, then each unread one marked read (one write each),
//               then the same list shown and the notice picked
//   NoticeSectionWindow/bytes:B  the history window opened at its notices'
//                               section (as VELAUtil's pop-up opens it) over
//                               1,000 unread notices of B bytes (60,000: a
//                               title and the rest content; 0: a title and
//                               a line), each announced first as the right
//                               pane announces one, so the recent list
//                               (shown, 220 x 600) has a row and the unread
//                               list behind the tray an entry for each, both
//                               listening while the window lists the
//                               notices and marks them read
//     recent_unread_after, tray_unread_after  the recent list's badge total
//                   and the unread list's count once the window shows
//                   (0: every count dropped)
//   Counters (the largest of the runs):
//     open_ms       from the ask until the view or list is painted
//     pick_ms       (NoticeSection) then, 300 ms later, the newest notice
//                   picked in the list (pick_max_gap_ms: the longest hold
//                   from the pick until 300 ms after it; _busy_ms, _runq_ms
//                   the GUI thread's own processor time in it and its wait
//                   for a processor)
//     max_gap_ms, max_gap_busy_ms  from ui_bench_kit.h: the longest the GUI
//                   thread was held from the ask until 300 ms after the
//                   paint, and its own processor time in that hold
//     shown_units   (NoticeOpen) the UTF-16 units the view holds
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h, from the ask on.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/broadcast_bridge.h"
#include "ui/bridge/broadcast_history.h"
#include "ui/broadcast/broadcast_helper.h"
#include "ui/broadcast/broadcast_view_controller.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/msglog/msg_log_contact_delegate.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/session/session_msg_helper.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr char kMe[] = "alice@demo.zem";

std::string Repeat(const std::string& piece, size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  out.resize(bytes);
  return out;
}

MsgLog Notice(std::string title, std::string content, int64_t* clock) {
  MsgLog log;
  log.id = kBroadcastId;
  log.msg_type = kBroadcastMsgType;
  log.msg_from = kBroadcastId;
  log.msg_subtype = 10;
  log.msg_param = std::move(title);
  log.msg_body = std::move(content);
  log.msg_time = 13'400'000'000'000'000 + (*clock += 1'000'000);
  log.readed = 0;
  return log;
}

// The core with the history service on a new encrypted file.
class NoticeWorld {
 public:
  // |more|: further services of the core (it owns them).
  bool Start(benchmark::State& state, const std::vector<IService*>& more = {}) {
    history_ = new MsgLogService();
    std::vector<IService*> services = more;
    services.push_back(history_);
    if (!core_.Start(kMe, services)) {
      state.SkipWithError("no core object");
      return false;
    }
    if (!history_->OpenFile(core_.dataDir() + kMsgLogFileName, kKey, false)) {
      state.SkipWithError("no history");
      return false;
    }
    return true;
  }
  MsgLogService* history() const { return history_; }

 private:
  zem_bench::BenchCore core_;
  MsgLogService* history_ = nullptr;
};

// e51025a's notice view: the whole texts, the style merged afterwards.
void FirstWayShow(BroadcastViewController& view, int64_t serial) {
  BroadcastHistory& history = BroadcastHistory::current();
  const BroadcastRecord record = history.read(serial).value_or(BroadcastRecord{});
  view.titleLabel()->setText(QString::fromStdString(record.title));
  view.contentTextView()->setPlainText(QString::fromStdString(record.content));
  history.markRead(serial);
  view.setParagraphStyleWithRange(0, static_cast<int>(view.contentTextView()->toPlainText().size()),
                                  5, 20, 25);
}

void NoticeOpen(benchmark::State& state) {
  const int notice = static_cast<int>(state.range(0));
  const int way = static_cast<int>(state.range(1));
  NoticeWorld world;
  if (!world.Start(state)) return;
  int64_t clock = 0;
  std::string ordinary;
  for (int i = 0; i < 80; ++i) ordinary += "Line " + std::to_string(i) + " of the notice.\n";
  const std::vector<std::pair<std::string, std::string>> notices = {
      {"Office move", ordinary},
      {"Lines", std::string(65535, '\n')},
      {"Restored", std::string(512 << 10, '\n')},
      {Repeat("a notice title ", 4 << 20), ordinary},
  };
  zem_bench::MostFigures most;
  std::optional<zem_bench::PeakRss> rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    state.PauseTiming();
    MsgLog log = Notice(notices[notice].first, notices[notice].second, &clock);
    if (world.history()->InsertMsgLog(log) > 101 || log.serial == 0) {
      state.SkipWithError("not stored");
      break;
    }
    auto view = std::make_unique<BroadcastViewController>();
    view->resize(600, 400);
    view->show();
    zem_bench::SpinUntil([] { return false; }, 30);
    state.ResumeTiming();
    rss.emplace();
    probe.Reset();
    QElapsedTimer timer;
    timer.start();
    view->setMsgSerialID(QString::number(log.serial));
    if (way == 0) {
      view->initReadBroadCastMessage();
    } else {
      FirstWayShow(*view, log.serial);
    }
    view->repaint();
    most.Keep("open_ms", timer.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([] { return false; }, 300);
    most.Keep("max_gap_ms", probe.max_gap_ms());
    most.Keep("max_gap_busy_ms", probe.max_gap_busy_ms());
    most.Keep("shown_units", view->contentTextView()->document()->characterCount() +
                                 view->titleLabel()->text().size());
    most.Keep("peak_rss_mib", rss->PeakMiB());
    most.Keep("rss_growth_mib", rss->GrowthMiB());
    state.PauseTiming();
    view.reset();
    QCoreApplication::processEvents();
    state.ResumeTiming();
  }
  most.Report(state);
}
BENCHMARK(NoticeOpen)
    ->ArgNames({"notice", "way"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({3, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// e51025a's list: every notice whole, newest first, then a mark of each.
std::vector<BroadcastMessage> FirstWayList(MsgLogService* history) {
  std::vector<MsgLog> logs;
  history->GetMsgs(kBroadcastId, kBroadcastMsgType, -1, 0, logs);
  std::vector<BroadcastMessage> out;
  out.reserve(logs.size());
  for (auto it = logs.rbegin(); it != logs.rend(); ++it) {
    out.emplace_back(it->serial, QString::fromStdString(it->msg_param),
                     QString::fromStdString(it->msg_body), it->msg_time);
  }
  for (const MsgLog& log : logs) {
    if (!log.readed) history->SetMsgRead(log.serial);
  }
  return out;
}

// A section's open, measured from the ask: its time once drawn, then the
// GUI thread's longest holds over the next 300 ms; memory from the ask on.
struct SectionOpen {
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  QElapsedTimer timer;

  SectionOpen() { timer.start(); }
  void KeepOpen(zem_bench::MostFigures& most) {
    most.Keep("open_ms", timer.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([] { return false; }, 300);
    most.Keep("max_gap_ms", probe.max_gap_ms());
    most.Keep("max_gap_busy_ms", probe.max_gap_busy_ms());
  }
  void KeepMemory(zem_bench::MostFigures& most) {
    most.Keep("peak_rss_mib", rss.PeakMiB());
    most.Keep("rss_growth_mib", rss.GrowthMiB());
  }
};

void NoticeSection(benchmark::State& state) {
  const int way = static_cast<int>(state.range(0));
  const bool big_title = state.range(1) != 0;
  constexpr int kNotices = 2000;
  constexpr size_t kBytes = 65000;
  zem_bench::MostFigures most;
  for (auto _ : state) {
    state.PauseTiming();
    NoticeWorld world;
    if (!world.Start(state)) return;
    int64_t clock = 0;
    std::vector<MsgLog> logs;
    for (int i = 0; i < kNotices; ++i) {
      const std::string title = big_title && i == kNotices - 1 ? Repeat("a notice title ", 4 << 20)
                                                               : "Notice " + std::to_string(i);
      const size_t content = title.size() < kBytes ? kBytes - title.size() : kBytes - 10;
      logs.push_back(Notice(title, Repeat("notice text ", content), &clock));
    }
    if (world.history()->InsertMsgLogs(logs) != 101) {
      state.SkipWithError("not stored");
      return;
    }
    logs.clear();
    logs.shrink_to_fit();
    QTreeView outline;
    outline.setHeaderHidden(true);
    outline.setUniformRowHeights(false);
    outline.setItemDelegate(new MsgLogCellDelegate(&outline));
    outline.resize(220, 560);
    MsgLogContactDelegate model;
    model.setOutlineView(&outline);
    std::optional<MsgLogSelection> picked;
    model.setOnSelectMessager([&](const std::optional<MsgLogSelection>& s) { picked = s; });
    outline.show();
    zem_bench::SpinUntil([] { return false; }, 30);
    state.ResumeTiming();

    SectionOpen open;
    if (way == 0) {
      model.setSelectedSection(kMsgLogSectionSystemBroadcast);
    } else {
      // The list's read and marks as the first way had them; the rows then
      // shown by the same model.
      benchmark::DoNotOptimize(FirstWayList(world.history()).data());
      model.setSelectedSection(kMsgLogSectionSystemBroadcast);
    }
    outline.viewport()->repaint();
    open.KeepOpen(most);
    open.probe.Reset();
    open.timer.restart();
    outline.selectionModel()->setCurrentIndex(model.index(0, 0),
                                              QItemSelectionModel::ClearAndSelect);
    most.Keep("pick_ms", open.timer.nsecsElapsed() / 1e6);
    zem_bench::SpinUntil([] { return false; }, 300);
    most.Keep("pick_max_gap_ms", open.probe.max_gap_ms());
    most.Keep("pick_max_gap_busy_ms", open.probe.max_gap_busy_ms());
    most.Keep("pick_max_gap_runq_ms", open.probe.max_gap_runq_ms());
    open.KeepMemory(most);
    most.Keep("rows", model.rowCount());
    most.Keep("picked_units",
              picked && picked->broadcast ? picked->broadcast->messageContent.size() : 0);
    most.Keep("unread_after", world.history()->GetUnreadMsgCount(kBroadcastId, kBroadcastMsgType));
  }
  most.Report(state);
}
BENCHMARK(NoticeSection)
    ->ArgNames({"way", "title"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The notices' section of the history window with the recent list and the
// unread list listening (see the top of this file).
void NoticeSectionWindow(benchmark::State& state) {
  constexpr int kNotices = 1000;
  const size_t bytes = static_cast<size_t>(state.range(0));
  zem_bench::MostFigures most;
  for (auto _ : state) {
    state.PauseTiming();
    NoticeWorld world;
    // The recent list counts its rows with the user information, presence
    // and history services in place, as after a login.
    if (!world.Start(state, {new UInfoService(), new PresService()})) return;
    int64_t clock = 0;
    std::vector<MsgLog> logs;
    for (int i = 0; i < kNotices; ++i) {
      std::string title = "Notice " + std::to_string(i);
      std::string content = bytes > title.size() ? Repeat("notice text ", bytes - title.size())
                                                 : "A short notice.";
      logs.push_back(Notice(std::move(title), std::move(content), &clock));
    }
    if (world.history()->InsertMsgLogs(logs) != 101) {
      state.SkipWithError("not stored");
      return;
    }
    std::vector<int64_t> serials;
    for (const MsgLog& log : logs) serials.push_back(log.serial);
    logs.clear();
    logs.shrink_to_fit();
    MsgLogWindowController::install();
    LeftViewController left;
    left.resize(220, 600);
    left.show();
    UnreadMsgManager unread;
    unread.initListemEvents();
    for (int64_t serial : serials) {
      const QString id = QString::number(serial);
      SessionMsgHelper::notifyUpdateLeftBySessionID(id, SessionMsgHelper::kSessionBroadcast,
                                                    false, true);
      SessionMsgHelper::notifyUpdateStatusByMsg(id, SessionMsgHelper::kSessionBroadcast);
    }
    LeftTableViewDelegate& recent = *left.leftTableViewDelegate();
    if (recent.unreadTotal() != kNotices || unread.getUnreadCount() != kNotices) {
      state.SkipWithError("the notices were not announced");
      return;
    }
    zem_bench::SpinUntil([] { return false; }, 30);
    state.ResumeTiming();

    SectionOpen open;
    VELAUtil::PopupMsgLogViewCWindowWithSection(kMsgLogSectionSystemBroadcast, QString(),
                                                QString());
    auto* window = dynamic_cast<MsgLogWindowController*>(
        WindowsManager::sharedManager()->findWindowWithWindowID(
            QString::fromLatin1(kWindowIdMessageManager)));
    if (!window) {
      state.SkipWithError("no window");
      return;
    }
    window->msgLogViewController()->contactOutlineView()->viewport()->repaint();
    open.KeepOpen(most);
    most.Keep("max_gap_runq_ms", open.probe.max_gap_runq_ms());
    open.KeepMemory(most);
    most.Keep("rows", window->msgLogViewController()->contactOutlineView()->model()->rowCount());
    most.Keep("recent_unread_after", recent.unreadTotal());
    most.Keep("tray_unread_after", unread.getUnreadCount());
    state.PauseTiming();
    window->close();  // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    MsgLogTimesLoader::WaitForIdle(60000);
    VELAUtil::setMsgLogWindowMaker(nullptr);
    state.ResumeTiming();
  }
  most.Report(state);
}
BENCHMARK(NoticeSectionWindow)
    ->ArgNames({"bytes"})
    ->Arg(60000)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
