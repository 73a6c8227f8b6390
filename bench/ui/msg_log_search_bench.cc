// The message history's search in the history window, on the generated
// "msg.db" (bench/kit/message_history.h; 1M messages, or the count in
// ZEM_BENCH_HISTORY_MESSAGES, e.g. 10000000), beside the ways the window
// searched before, in the same run:
//
//   HistorySearch/<k>   our search: the store's paged search that keeps
//                       (serial, time) per hit on a worker, the pages of hits
//                       handed to the GUI thread as they are found (those
//                       found meanwhile in one hand-over, about a frame
//                       apart) and added to the list, progress merged
//                       through the hop without waiting, the search page
//                       loaded and its table painted.
//   HistorySearchOneShot/<k>  the baseline: the same store search returning
//                       its whole result at once, grouped and posted in one
//                       completion (the window's first rows come with the
//                       last hit).
//   HistorySearchPart/<k>  the first way: the store's search returning whole
//                       rows, kept in the result; each progress value handed
//                       to the GUI thread and waited for, entry by entry.
//
// All run the same worker and page; keywords of about 1, 1,000 and 100,000
// hits (per 1M messages; the last is in 10 % of them). Counters:
// first_page_ms (from doSearch to the first rows painted), full_ms (to the
// last rows painted, the sheet gone), answer_to_paint_ms (from the store's
// answer to the painted table; one-shot and first way), store_ms (the
// store's own time for that search, measured alone before), hits, and the
// GUI thread's stall probe over the whole search (max_gap_ms), peak RSS.
// The setup checks first that the pages added up in the window's list give
// the rows of the one-shot search for every keyword of the generator's
// table (and, on the 1M history, that those equal the plain LIKE + scanner
// search).
//
// The plain search reads the generated history as it is cached, the service
// its indexed twin (bench/kit/message_history.h); nothing writes to either.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/db/sqlite_db.h"
#include "base/util/utf_conv.h"
#include "bench/kit/message_history.h"
#include "bench/ui/ui_bench_kit.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msg_scanner.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_search_progress_window_controller.h"
#include "ui/msglog/msg_log_search_view_controller.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The grouping of the baselines and checks: every person a contact, so the
// people's hits are one section as they were.
bool EveryoneAContact(const std::string&) { return true; }

// The history the window benchmarks and tests share.
constexpr char kAccount[] = "bob@demo.zem";
constexpr char kKey[] = "728c2e671c5a034a174a81d02c7e12bd";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The plain search: LIKE on the whole body, then the scanner's
// plain segments, A-Z lowered. (serial) per id.
using Serials = std::map<std::string, std::vector<int64_t>>;
void PlainSearch(qdb::SQLiteDB& db, const std::string& keyword, Serials& contacts,
                 Serials& teams) {
  contacts.clear();
  teams.clear();
  const std::string sql = "SELECT serial, id, msg_type, msg_body FROM msglog WHERE deleted=0 AND "
                          "msg_body LIKE '%" + keyword + "%' ORDER BY serial;";
  std::wstring key;
  qbase::UTF8ToWide(keyword, &key);
  for (wchar_t& c : key)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  auto scanner = MsgScanner::GetInstance();
  qdb::SQLiteStatement s;
  if (db.Compile(s, sql.c_str()) != SQLITE_OK) return;
  while (s.Step() == SQLITE_ROW) {
    const int type = s.ColumnInt(2);
    if (type != 1 && type != 3) continue;
    std::wstring body;
    qbase::UTF8ToWide(std::string(s.ColumnText(3), static_cast<size_t>(s.ColumnBytes(3))), &body);
    std::vector<MsgSegment> segments;
    scanner->Scan(body, &segments);
    bool hit = false;
    for (MsgSegment& seg : segments) {
      if (seg.type != kSegmentText || hit) continue;
      for (wchar_t& c : seg.text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
      hit = seg.text.find(key) != std::wstring::npos;
    }
    if (hit) (type == 3 ? teams : contacts)[s.ColumnText(1)].push_back(s.ColumnInt64(0));
  }
}

// The store reached directly, timing the end of each search's store call.
class DirectReads : public WorkerReads {
 public:
  explicit DirectReads(MsgLogService* service) : service_(service) {}
  std::vector<std::string> contactIds() override { return {}; }
  std::vector<std::string> validTeamIds() override { return {}; }
  bool hasEnterprise() override { return false; }
  std::vector<std::string> rootDepartments() override { return {}; }
  std::vector<std::string> subDepartments(const std::string&) override { return {}; }
  std::vector<std::string> departmentEmployees(const std::string&) override { return {}; }
  std::string employeeDepartment(const std::string&) override { return {}; }
  std::string userName(const std::string&) override { return {}; }
  std::string showName(const std::string&) override { return {}; }
  uint32_t portrait(const std::string&) override { return 0; }
  uint32_t presence(const std::string&) override { return 0; }
  std::string teamName(const std::string&) override { return {}; }
  std::string contactMemo(const std::string&) override { return {}; }
  Times historyTimes(const std::string& id, uint32_t msg_type, bool files_only,
                     const std::atomic<bool>* stop) override {
    Times times;
    service_->GetMsgTimes(id, msg_type, files_only, times, stop);
    return times;
  }
  uint32_t historyCount(const std::string& id, uint32_t msg_type) override {
    return service_->GetMsgCount(id, msg_type);
  }
  uint32_t historyCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) override {
    return service_->GetMsgCountAfter(id, msg_type, serial);
  }
  void searchHistory(const std::string& keyword, int64_t after, Hits& contacts,
                     Hits& teams) override {
    MsgLogMap c, t;
    service_->SearchMsgs(keyword, after, c, t);
    answered_ = Clock::now().time_since_epoch().count();
    auto copy = [](const MsgLogMap& from, Hits& to) {
      to.clear();
      for (const auto& [id, logs] : from)
        for (const MsgLog& log : logs) {
          HistoryRecord r;
          r.serial = log.serial;
          r.id = log.id;
          r.msg_type = log.msg_type;
          r.msg_from_uid = log.msg_from_uid;
          r.msg_from = log.msg_from;
          r.msg_body = log.msg_body;
          r.msg_font = log.msg_font;
          r.msg_time = log.msg_time;
          r.msg_param = log.msg_param;
          to[id].push_back(std::move(r));
        }
    };
    copy(c, contacts);
    copy(t, teams);
  }
  void searchHistoryTimes(const std::string& keyword, int64_t after, HitTimes& contacts,
                          HitTimes& teams) override {
    service_->SearchMsgTimes(keyword, after, contacts, teams);
    answered_ = Clock::now().time_since_epoch().count();
  }
  void searchHistoryPages(const std::string& keyword, int64_t after,
                          const TimesPage& page) override {
    service_->SearchMsgTimesPaged(keyword, after, page);
    answered_ = Clock::now().time_since_epoch().count();
  }
  Clock::time_point answered() const {
    return Clock::time_point(Clock::duration(answered_.load()));
  }

 private:
  MsgLogService* service_;
  std::atomic<Clock::rep> answered_{0};
};

struct Keyword {
  std::string text;
  size_t hits = 0;
  double store_ms = 0;
};

struct BenchData {
  MsgLogService* service = nullptr;
  DirectReads* reads = nullptr;
  std::vector<Keyword> keywords;  // about 1, 1,000 and 100,000 hits
  bool ok = false;
};

// A phrase of the history found only a few times: the first plain-text run
// of a few rows' bodies that the plain search finds 1 to 3 times.
std::string RareKeyword(qdb::SQLiteDB& plain, MsgLogService& service) {
  for (int64_t serial = 654321; serial < 654421; ++serial) {
    qdb::SQLiteStatement s;
    const std::string sql = "SELECT msg_body FROM msglog WHERE serial=" + std::to_string(serial);
    if (plain.Compile(s, sql.c_str()) != SQLITE_OK || s.Step() != SQLITE_ROW) continue;
    std::wstring body;
    qbase::UTF8ToWide(s.ColumnText(0), &body);
    const size_t end = body.find_first_of(L"[\r\n");
    if (end == std::wstring::npos || end < 8) continue;
    std::string keyword;
    qbase::WideToUTF8(body.substr(0, 8), &keyword);
    if (keyword.find_first_of("%_'") != std::string::npos) continue;
    MsgLogTimesMap c, t;
    service.SearchMsgTimes(keyword, 0, c, t);
    size_t n = 0;
    for (const MsgLogTimesMap* m : {&c, &t})
      for (const auto& [id, list] : *m) n += list.size();
    if (n >= 1 && n <= 3) return keyword;
  }
  return {};
}

// The generated history's size.
int HistoryMessages() {
  const char* n = std::getenv("ZEM_BENCH_HISTORY_MESSAGES");
  const int messages = n ? std::atoi(n) : 0;
  return messages > 0 ? messages : zem_bench::kHistoryMessages;
}

// Rows with ids, kinds and serials, in order.
std::vector<std::string> Describe(const MsgLogSearchResult& result) {
  std::vector<std::string> out;
  for (const MsgLogSearchItem& item : result) {
    std::string line = item.isHeader() ? "H" : item.kind == MsgLogSearchItem::Kind::kTeam ? "T"
                                                                                         : "C";
    line += item.text.toStdString();
    if (item.msgLogs)
      for (const MsgLogItem& hit : *item.msgLogs) line += " " + std::to_string(hit.serial);
    out.push_back(std::move(line));
  }
  return out;
}

BenchData& Data() {
  static BenchData* data = [] {
    auto* d = new BenchData();
    const std::string plain = zem_bench::CachedMessageHistory(kAccount, kKey, HistoryMessages());
    const std::string settled =
        zem_bench::CachedIndexedMessageHistory(kAccount, kKey, HistoryMessages());
    if (plain.empty() || settled.empty()) return d;
    if (!GetVela()) {
      static QTemporaryDir dir;
      if (!dir.isValid() || !CreateVela()) return d;
      GetVela()->SetUser(kAccount);
      GetVela()->SetDataDir((dir.path() + QStringLiteral("/")).toStdString().c_str());
    }
    IVela* vela = GetVela();
    if (!vela->GetService<IMsgHelpService>()) vela->RegisterService(new MsgHelpService());
    d->service = dynamic_cast<MsgLogService*>(vela->GetService<IMsgLogService>());
    if (!d->service) {
      d->service = new MsgLogService();
      vela->RegisterService(d->service);
      // Nothing here writes to the history: the cached file serves as it is.
      if (!d->service->OpenFile(settled, kKey, true)) {
        std::fprintf(stderr, "history search bench: opening failed\n");
        return d;
      }
    }
    if (!d->service->WaitForAddedIndexes() || !d->service->WaitForSearchIndex()) {
      std::fprintf(stderr, "history search bench: indexing failed\n");
      return d;
    }
    d->reads = new DirectReads(d->service);
    WorkerReads::setCurrent(d->reads);
    qdb::SQLiteDB plain_db;
    if (!plain_db.Open(plain.c_str(), qdb::kSQLiteOpenFlags, kKey)) return d;

    // Equivalence: the rows the window's list makes of the pages against
    // the grouped one-shot search (ids, serials and order), and the
    // one-shot ids and serials against the plain search (1M only: the
    // plain search reads every body), for the generator's keyword table.
    const bool big = HistoryMessages() > zem_bench::kHistoryMessages;
    std::vector<std::string> checked = zem_bench::HistoryKeywords();
    const std::string rare = RareKeyword(plain_db, *d->service);
    if (rare.empty()) {
      std::fprintf(stderr, "history search bench: no rare phrase found\n");
      return d;
    }
    checked.push_back(rare);
    for (const std::string& k : checked) {
      WorkerReads::HitTimes c, t;
      d->reads->searchHistoryTimes(k, 0, c, t);
      const MsgLogSearchResult whole = GroupSearchHits(c, t, EveryoneAContact, nullptr);
      MsgLogSearchResultModel paged;
      d->reads->searchHistoryPages(
          k, 0, [&](WorkerReads::HitTimes& pc, WorkerReads::HitTimes& pt, double) {
            paged.appendResults(GroupSearchHits(pc, pt, EveryoneAContact, nullptr));
            return true;
          });
      if (Describe(paged.results()) != Describe(whole)) {
        std::fprintf(stderr, "history search bench: keyword %s: paged rows differ\n", k.c_str());
        return d;
      }
      if (big) continue;
      Serials pc, pt;
      PlainSearch(plain_db, k, pc, pt);
      Serials gc, gt;
      for (const MsgLogSearchItem& item : whole) {
        if (item.isHeader()) continue;
        Serials& to = item.kind == MsgLogSearchItem::Kind::kTeam ? gt : gc;
        for (const MsgLogItem& hit : *item.msgLogs) to[item.text.toStdString()].push_back(hit.serial);
      }
      if (gc != pc || gt != pt) {
        std::fprintf(stderr, "history search bench: keyword %s: grouped result differs\n",
                     k.c_str());
        return d;
      }
    }
    std::fprintf(stderr,
                 "history search bench: %d messages, %zu keywords: pages equal to the one-shot "
                 "search%s\n",
                 HistoryMessages(), checked.size(), big ? "" : ", equal to the plain search");

    // The timed keywords, with the store's own time (best of 3; 1 on a
    // bigger history).
    const std::vector<std::string>& table = zem_bench::HistoryKeywords();
    for (const std::string& k : {rare, table[0], table.back()}) {
      Keyword kw{k};
      kw.store_ms = 1e9;
      for (int i = 0; i < (big ? 1 : 3); ++i) {
        WorkerReads::HitTimes c, t;
        const auto t0 = Clock::now();
        d->service->SearchMsgTimes(k, 0, c, t);
        kw.store_ms = std::min(kw.store_ms, Ms(Clock::now() - t0));
        kw.hits = 0;
        for (const auto* m : {&c, &t})
          for (const auto& [id, list] : *m) kw.hits += list.size();
      }
      d->keywords.push_back(kw);
    }
    d->ok = true;
    return d;
  }();
  return *data;
}

// The baseline's worker: whole rows kept in the result, each progress value
// waited for on the GUI thread.
void PartSearch(const SearchParam& param, WorkerReads& reads) {
  WorkerReads::Hits contacts, teams;
  reads.searchHistory(param.searchKey.toStdString(), param.searchBeginTime, contacts, teams);
  auto wait_for_gui = [](QVariantMap info) {
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    MainThreadHop::instance().Post([&] {
      NotificationCenter::defaultCenter().postNotification(
          zem_notify::vela_notification_msg_log_search_progress, nullptr, info);
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    done_cv.wait(lock, [&] { return done; });
  };
  const QString& id = param.searchEventID;
  wait_for_gui(SearchProgressInfo(id, 50));
  // The rows stay with the result, as the entries' message logs did.
  auto kept = std::make_shared<std::vector<WorkerReads::Hits>>();
  kept->push_back(contacts);
  kept->push_back(teams);
  WorkerReads::HitTimes c, t;
  for (const auto& [key, rows] : contacts)
    for (const HistoryRecord& r : rows) c[key].emplace_back(r.serial, r.msg_time);
  for (const auto& [key, rows] : teams)
    for (const HistoryRecord& r : rows) t[key].emplace_back(r.serial, r.msg_time);
  MsgLogSearchResult result =
      GroupSearchHits(c, t, EveryoneAContact,
                      [&](double progress) { wait_for_gui(SearchProgressInfo(id, progress)); });
  MainThreadHop::instance().Post([id, result, kept] {
    NotificationCenter::defaultCenter().postNotification(
        zem_notify::vela_notification_msg_log_search_completed, nullptr,
        SearchCompletedInfo(id, result));
  });
}

// The baseline's worker: the store's one-shot search, grouped, one
// completion with the whole result.
void OneShotSearch(const SearchParam& param, WorkerReads& reads) {
  WorkerReads::HitTimes contacts, teams;
  reads.searchHistoryTimes(param.searchKey.toStdString(), param.searchBeginTime, contacts, teams);
  const QString id = param.searchEventID;
  MsgLogSearchResult result = GroupSearchHits(contacts, teams, EveryoneAContact, nullptr);
  MainThreadHop::instance().Post([id, result] {
    NotificationCenter::defaultCenter().postNotification(
        zem_notify::vela_notification_msg_log_search_completed, nullptr,
        SearchCompletedInfo(id, result));
  });
}

enum class Way { kPaged, kOneShot, kPart };

void RunSearches(benchmark::State& state, Way way) {
  BenchData& d = Data();
  if (!d.ok) {
    state.SkipWithError("no benchmark history (see stderr)");
    return;
  }
  const Keyword& keyword = d.keywords[static_cast<size_t>(state.range(0))];
  QWidget window;
  window.resize(900, 600);
  auto* page = new MsgLogSearchViewController(&window);
  page->resize(900, 600);
  page->timeLimitButton()->setCurrentIndex(3);  // no limit
  MsgLogWindowSearch search(&window, page, [] { return true; }, nullptr);
  if (way == Way::kPart)
    search.searcher().setSearchBodyForTesting(
        [](const SearchParam& param, WorkerReads& reads, const std::function<bool()>&) {
          PartSearch(param, reads);
        });
  if (way == Way::kOneShot)
    search.searcher().setSearchBodyForTesting(
        [](const SearchParam& param, WorkerReads& reads, const std::function<bool()>&) {
          OneShotSearch(param, reads);
        });
  // The first rows, painted as they come.
  Clock::time_point first_page;
  bool first_shown = false;
  auto rows_came = [&] {
    if (first_shown || page->model().rowCount() == 0) return;
    page->searchResultTableView()->viewport()->repaint();
    first_page = Clock::now();
    first_shown = true;
  };
  QObject::connect(&page->model(), &QAbstractItemModel::rowsInserted, page, rows_came);
  QObject::connect(&page->model(), &QAbstractItemModel::modelReset, page, rows_came);
  window.show();
  QApplication::processEvents();
  double worst_answer_to_paint = 0, worst_first_page = 0, worst_full = 0;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    const QString key = QString::fromStdString(keyword.text);
    const auto start = Clock::now();
    search.doSearch(key);
    first_shown = false;
    auto* sheet = search.progressWindowController();
    if (!zem_bench::SpinUntil([&] { return !sheet->isVisible(); })) {
      state.SkipWithError("the search did not complete");
      break;
    }
    page->searchResultTableView()->viewport()->repaint();
    const auto painted = Clock::now();
    worst_first_page = std::max(worst_first_page, Ms(first_page - start));
    worst_full = std::max(worst_full, Ms(painted - start));
    worst_answer_to_paint = std::max(worst_answer_to_paint, Ms(painted - d.reads->answered()));
  }
  WorkerReads::waitForWorkers();
  state.counters["first_page_ms"] = worst_first_page;
  state.counters["full_ms"] = worst_full;
  state.counters["answer_to_paint_ms"] = worst_answer_to_paint;
  state.counters["store_ms"] = keyword.store_ms;
  state.counters["hits"] = static_cast<double>(keyword.hits);
  zem_bench::ReportGui(state, probe, rss);
}

// After the 100,000-hit search: the entry with the most hits selected, until
// its conversation shows the newest hit's page with the word highlighted
// and painted (the page found from how many messages are newer than the
// hit, counted off the GUI thread; the (serial, time) list still loading).
// Beside it, the store's bare read of that page, its count of the
// conversation (count_ms) and of the messages newer than the hit
// (count_after_ms) and, as the baseline, the read of the conversation's
// whole (serial, time) list that the page used to wait for (list_ms).
// select_to_paint_ms is the slowest of the iterations, beside the median.
void HistorySearchLargestEntryPage(benchmark::State& state) {
  BenchData& d = Data();
  if (!d.ok) {
    state.SkipWithError("no benchmark history (see stderr)");
    return;
  }
  QWidget window;
  window.resize(900, 600);
  auto* page = new MsgLogSearchViewController(&window);
  page->resize(900, 600);
  page->timeLimitButton()->setCurrentIndex(3);
  MsgLogWindowSearch search(&window, page, [] { return true; }, nullptr);
  window.show();
  search.doSearch(QString::fromStdString(d.keywords.back().text));
  auto* sheet = search.progressWindowController();
  if (!zem_bench::SpinUntil([&] { return !sheet->isVisible(); })) {
    state.SkipWithError("the search did not complete");
    return;
  }
  const MsgLogSearchResult& results = page->model().results();
  int largest = -1;
  for (int row = 0; row < results.size(); ++row)
    if (largest < 0 || results[row].hitCount() > results[largest].hitCount()) largest = row;
  int other = -1;
  for (int row = 0; row < results.size(); ++row)
    if (row != largest && !results[row].isHeader()) other = row;
  auto* content =
      static_cast<MsgLogContentViewController*>(page->msgLogContentViewController()->view());
  const std::string id = results[largest].text.toStdString();
  const int64_t newest = results[largest].msgLogs->back().serial;
  std::vector<double> times;
  zem_bench::PeakRss rss;
  zem_bench::GuiStallProbe probe;
  for (auto _ : state) {
    page->searchResultTableView()->setCurrentIndex(page->model().index(other, 0));
    zem_bench::SpinUntil([&] { return content->pager().timesLoaded(); });
    const auto t0 = Clock::now();
    page->searchResultTableView()->setCurrentIndex(page->model().index(largest, 0));
    if (!zem_bench::SpinUntil([&] {
          return content->pager().messagerID() == id && content->pager().maxSerial() >= newest &&
                 content->pager().minSerial() <= newest && content->marker().index() >= 0;
        })) {
      state.SkipWithError("the page did not show");
      break;
    }
    content->messageView()->viewport()->repaint();
    times.push_back(Ms(Clock::now() - t0));
  }
  std::sort(times.begin(), times.end());
  // The store's own read of that page, newest first.
  const auto t0 = Clock::now();
  std::vector<MsgLog> rows;
  d.service->GetMsgsDesc(id, kMsgTypeChat, 20, 0, rows);
  state.counters["store_page_ms"] = Ms(Clock::now() - t0);
  const auto count_start = Clock::now();
  d.service->GetMsgCount(id, kMsgTypeChat);
  state.counters["count_ms"] = Ms(Clock::now() - count_start);
  const auto after_start = Clock::now();
  d.service->GetMsgCountAfter(id, kMsgTypeChat, newest);
  state.counters["count_after_ms"] = Ms(Clock::now() - after_start);
  const auto list_start = Clock::now();
  const size_t listed = d.reads->historyTimes(id, kMsgTypeChat, false, nullptr).size();
  state.counters["list_ms"] = Ms(Clock::now() - list_start);
  state.counters["messages"] = static_cast<double>(listed);
  state.counters["select_to_paint_ms"] = times.empty() ? 0 : times.back();
  state.counters["median_select_to_paint_ms"] = times.empty() ? 0 : times[times.size() / 2];
  state.counters["hits"] = results[largest].hitCount();
  zem_bench::ReportGui(state, probe, rss);
}

void HistorySearch(benchmark::State& state) { RunSearches(state, Way::kPaged); }

void HistorySearchOneShot(benchmark::State& state) { RunSearches(state, Way::kOneShot); }

void HistorySearchPart(benchmark::State& state) { RunSearches(state, Way::kPart); }

}  // namespace

BENCHMARK(HistorySearch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK(HistorySearchOneShot)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
BENCHMARK(HistorySearchLargestEntryPage)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(10);
BENCHMARK(HistorySearchPart)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);
