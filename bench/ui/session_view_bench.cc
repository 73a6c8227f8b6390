// Opening a conversation with 10,000 unread messages, beside the same texts
// in a bare QTextBrowser, in one run.
//
//   SessionView/view:1  the conversation view: the newest slice of unread
//                       rows is shown at once, older ones come in slices
//                       above it in later event-loop turns (the history
//                       seam's bounded unread read; the rows here are kept
//                       in memory, so the figures are the view's own).
//   SessionView/view:0  the baseline: a QTextBrowser given the same header
//                       and body lines as one block of text.
//   Counters:
//     first_paint_ms  from the open to the first frame of the transcript
//                     painted (all of it for the baseline);
//     load_max_gap_ms the longest the GUI thread was held while the rest
//                     loaded (the view; the baseline has no rest), the
//                     window painted once before the open;
//     scroll_p95_ms   one step of the scroll bar and its repaint, the 95th
//                     percentile over 200 steps through the whole text;
//     append_ms       one more message at the end, painted;
//     peak_rss_mib, rss_growth_mib  from ui_bench_kit.h.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextBrowser>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/session/session_view_controller.h"
#include "ui/util/vela_util.h"

namespace {

constexpr int kUnread = 10000;
constexpr char kPeer[] = "bob@demo.zem";

// The body of message |n|: plain text, now and then a link or an emoticon.
std::string Body(int n) {
  std::string body = "message " + std::to_string(n) + ": the build is green again, see you at ten";
  if (n % 50 == 0) body += " http://wiki.example.test/page/" + std::to_string(n);
  if (n % 100 == 0) body += " [emts]_vela_emoticon_sys_0001_\r\nSmile\r\n/smile[/emts]";
  return body;
}

// The unread rows of one conversation in memory, answering the reads the
// view makes as the history service does.
class MemoryHistory : public ChatHistory {
 public:
  explicit MemoryHistory(int unread) {
    for (int n = 0; n < unread; ++n) {
      HistoryRecord r;
      r.serial = n + 1;
      r.id = kPeer;
      r.msg_from_uid = kPeer;
      r.msg_from = kPeer;
      r.msg_body = Body(n);
      r.msg_time = 13'400'000'000'000'000 + n * 1'000'000LL;
      r.read = false;
      rows_.push_back(r);
    }
  }
  void MarkAllUnread() {
    for (auto& r : rows_) r.read = false;
  }
  bool available() override { return true; }
  int64_t insert(const HistoryRecord& record) override {
    rows_.push_back(record);
    rows_.back().serial = static_cast<int64_t>(rows_.size());
    return rows_.back().serial;
  }
  std::optional<HistoryRecord> bySerial(int64_t serial) override {
    if (serial < 1 || serial > static_cast<int64_t>(rows_.size())) return std::nullopt;
    return rows_[serial - 1];
  }
  std::optional<HistoryRecord> last(const std::string&, uint32_t) override {
    if (rows_.empty()) return std::nullopt;
    return rows_.back();
  }
  std::vector<HistoryRecord> page(const std::string&, uint32_t, int limit, int offset,
                                  Order order) override {
    std::vector<HistoryRecord> out;
    const int n = static_cast<int>(rows_.size());
    for (int i = offset; i < n && static_cast<int>(out.size()) < limit; ++i)
      out.push_back(rows_[order == Order::kOldestFirst ? i : n - 1 - i]);
    return out;
  }
  std::vector<HistoryRecord> filePage(const std::string&, int, int) override { return {}; }
  std::vector<HistoryRecord> serialRange(const std::string&, uint32_t, int64_t, int64_t,
                                         int) override {
    return {};
  }
  std::vector<HistoryRecord> unreadBefore(const std::string&, uint32_t, int64_t before,
                                          int limit) override {
    std::vector<HistoryRecord> out;
    for (auto it = rows_.rbegin(); it != rows_.rend() && static_cast<int>(out.size()) < limit; ++it)
      if (!it->read && it->serial < before) out.push_back(*it);
    return out;
  }
  std::vector<HistoryRecord> newest(const std::string&, uint32_t, int limit) override {
    std::vector<HistoryRecord> out;
    for (auto it = rows_.rbegin(); it != rows_.rend() && static_cast<int>(out.size()) < limit; ++it)
      out.push_back(*it);
    return out;
  }
  void readPendingHeads(std::vector<int64_t>, std::weak_ptr<const void>, Heads) override {
  }  // none is left pending
  uint32_t count(const std::string&, uint32_t) override { return static_cast<uint32_t>(rows_.size()); }
  uint32_t unreadCount(const std::string&, uint32_t) override {
    return static_cast<uint32_t>(std::count_if(rows_.begin(), rows_.end(), [](auto& r) { return !r.read; }));
  }
  uint32_t readCount(const std::string& id, uint32_t type) override {
    return count(id, type) - unreadCount(id, type);
  }
  std::vector<std::pair<int64_t, int64_t>> times(const std::string&, uint32_t, bool) override {
    return {};
  }
  std::vector<bool> daysOfMonth(const std::string&, int, int, int days, bool) override {
    return std::vector<bool>(days, false);
  }
  bool markRead(const std::string&, uint32_t) override {
    for (auto& r : rows_) r.read = true;
    return true;
  }
  bool markOneRead(int64_t) override { return true; }
  bool setParam(int64_t, const std::string&) override { return true; }
  bool remove(int64_t) override { return true; }
  bool removeConversation(const std::string&, uint32_t) override { return true; }

 private:
  std::vector<HistoryRecord> rows_;
};

// The core object with the message-text and emoticon services, logged in.
bool MakeCore() {
  if (!CreateVela()) return false;
  IVela* vela = GetVela();
  vela->SetUser("alice@demo.zem");
  vela->RegisterService(new MsgHelpService());
  auto* emoticons = new EmoticonService();
  vela->RegisterService(emoticons);
  emoticons->LoadEmoticons(VELAUtil::getEmoticonXMLFilePath());
  vela->SetLoggedIn(true);
  return true;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

// 200 steps of the scroll bar from the top to the end, each repainted.
std::vector<double> ScrollSteps(QAbstractScrollArea* area) {
  QScrollBar* bar = area->verticalScrollBar();
  std::vector<double> steps;
  const int max = bar->maximum();
  for (int i = 0; i <= 200; ++i) {
    QElapsedTimer timer;
    timer.start();
    bar->setValue(max * i / 200);
    area->viewport()->repaint();
    steps.push_back(timer.nsecsElapsed() / 1e6);
  }
  return steps;
}

void SessionView(benchmark::State& state) {
  const bool view = state.range(0) == 1;
  if (view && !MakeCore()) {
    state.SkipWithError("no core object");
    return;
  }
  MemoryHistory history(kUnread);
  ChatHistory::setCurrent(&history);
  // The baseline's text: the same header and body lines.
  QString plain;
  for (int n = 0; n < kUnread; ++n)
    plain += QStringLiteral("Bob  2026-12-13 10:00:00\n") + QString::fromStdString(Body(n)) + "\n";

  double first_paint = 0, append = 0, max_gap = 0;
  std::vector<double> scroll;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    history.MarkAllUnread();
    std::unique_ptr<QWidget> widget;
    SessionViewController* session = nullptr;
    QTextBrowser* browser = nullptr;
    QAbstractScrollArea* area = nullptr;
    if (view) {
      auto* made = new SessionViewController;
      widget.reset(made);
      session = made;
      area = made->messageEditor();
    } else {
      browser = new QTextBrowser;
      widget.reset(browser);
      area = browser;
    }
    widget->resize(700, 600);
    widget->show();
    zem_bench::SpinUntil([&] { return widget->isVisible(); }, 1000);
    // The window's own first frame (buttons, header) is painted before the
    // open, as in the app, where the pane is on screen when a conversation
    // is opened in it.
    widget->repaint();
    QCoreApplication::processEvents();
    probe.Reset();

    QElapsedTimer timer;
    timer.start();
    if (view) {
      session->openSession(QString::fromLatin1(kPeer), SessionViewController::kSessionPerson);
    } else {
      browser->setPlainText(plain);
      browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
    }
    area->viewport()->repaint();
    first_paint = timer.nsecsElapsed() / 1e6;
    probe.Reset();  // the rest: while the older rows come in
    if (view) zem_bench::SpinUntil([&] { return !session->loadingUnread(); });
    max_gap = probe.max_gap_ms();

    scroll = ScrollSteps(area);

    timer.restart();
    if (view) {
      HistoryRecord one;
      one.id = kPeer;
      one.msg_from_uid = kPeer;
      one.msg_from = kPeer;
      one.msg_body = Body(kUnread);
      one.serial = history.insert(one);
      session->receiveSessionMsg(one);
    } else {
      browser->append(QStringLiteral("Bob  2026-12-13 10:00:00\n") + QString::fromStdString(Body(kUnread)));
      browser->verticalScrollBar()->setValue(browser->verticalScrollBar()->maximum());
    }
    area->viewport()->repaint();
    append = timer.nsecsElapsed() / 1e6;
  }
  state.counters["first_paint_ms"] = first_paint;
  state.counters["load_max_gap_ms"] = max_gap;
  state.counters["scroll_p95_ms"] = Percentile(scroll, 0.95);
  state.counters["append_ms"] = append;
  zem_bench::ReportGui(state, probe, rss);
  ChatHistory::setCurrent(nullptr);
  if (view) DestroyVela();
}

BENCHMARK(SessionView)->ArgName("view")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
