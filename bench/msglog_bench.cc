// Message history on a realistic 1M-message "msg.db" (bench/kit/
// message_history.h, made once and cached): the service's operations beside
// the plain statements, in the same run.
//
//   Plain*  the plain statements (formatted SQL, the LIKE + scanner
//           search, get-table counts, no ORDER BY on ascending pages) on
//           plain.db: the plain schema, with its three indexes only.
//   MsgLog* MsgLogService on indexed.db: the same rows, with the service's
//           additions (unread index, full-text index built on first open).
//
// Both are copies of the cached history in zem-msglog-bench-v3/ under
// $ZEM_BENCH_DIR or the temporary folder.
//
// Counters: hits (search results, checked equal to the plain search's), rows.
// The setup prints the file sizes and the time the index build took.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite_db.h"
#include "base/util/log.h"
#include "base/util/utf_conv.h"
#include "bench/kit/message_history.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msg_scanner.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/uconf/uconf_service.h"

namespace {

namespace fs = std::filesystem;

constexpr char kKey[] = "bench-user-key";
constexpr char kMe[] = "me@demo.zem";

const char kPlainInsert[] =
    "INSERT INTO msglog(serial, id, msg_type, msg_from_uid, msg_from, msg_body,                   "
    "msg_font, msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format,            "
    "       readed, deleted) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// The searched keywords; the last one has 100k hits.
const std::vector<std::string>& kKeywords = zem_bench::HistoryKeywords();
const int kBigKeyword = static_cast<int>(kKeywords.size()) - 1;

// The plain search: LIKE on the whole body, then the scanner's
// plain segments, A-Z lowered.
void PlainSearch(qdb::SQLiteDB& db, const std::string& keyword, MsgLogMap& contacts,
                 MsgLogMap& teams) {
  contacts.clear();
  teams.clear();
  const std::string sql =
      "SELECT * FROM msglog WHERE deleted=0 AND msg_body LIKE '%" + keyword + "%'  ORDER BY serial;";
  std::wstring key;
  qbase::UTF8ToWide(keyword, &key);
  for (wchar_t& c : key)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  auto scanner = MsgScanner::GetInstance();
  qdb::SQLiteStatement s;
  if (db.Compile(s, sql.c_str()) != SQLITE_OK) return;
  while (s.Step() == SQLITE_ROW) {
    const std::string id = s.ColumnText(1);
    const int type = s.ColumnInt(2);
    std::wstring body;
    qbase::UTF8ToWide(std::string(s.ColumnText(5), static_cast<size_t>(s.ColumnBytes(5))), &body);
    std::vector<MsgSegment> segments;
    scanner->Scan(body, &segments);
    bool hit = false;
    for (MsgSegment& seg : segments) {
      if (seg.type != kSegmentText || hit) continue;
      for (wchar_t& c : seg.text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
      hit = seg.text.find(key) != std::wstring::npos;
    }
    if (!hit || (type != 1 && type != 3)) continue;
    MsgLog log;
    log.serial = s.ColumnInt64(0);
    (type == 3 ? teams : contacts)[id].push_back(log);
  }
}

// Row count of a get-table query, as the plain counts ran.
uint32_t PlainCount(qdb::SQLiteDB& db, const std::string& sql) {
  qdb::SQLiteResultTable table;
  return db.Query(sql.c_str(), table) == SQLITE_OK ? static_cast<uint32_t>(table.GetRowCount())
                                                   : 0;
}

size_t Hits(const MsgLogMap& contacts, const MsgLogMap& teams) {
  size_t n = 0;
  for (const MsgLogMap* m : {&contacts, &teams})
    for (const auto& [id, logs] : *m) n += logs.size();
  return n;
}

std::vector<int64_t> SerialsOf(const MsgLogMap& contacts, const MsgLogMap& teams) {
  std::vector<int64_t> out;
  for (const MsgLogMap* m : {&contacts, &teams})
    for (const auto& [id, logs] : *m)
      for (const MsgLog& l : logs) out.push_back(l.serial);
  std::sort(out.begin(), out.end());
  return out;
}

struct BenchData {
  std::string dir;
  qdb::SQLiteDB plain;
  MsgLogService* service = nullptr;
  std::mutex plain_lock;  // the plain store's one lock, held by a whole search
  std::string big = zem_bench::HistoryBigConversation();
  bool ok = false;
};

BenchData& Data() {
  static BenchData* data = [] {
    auto* d = new BenchData();
    const std::string history = zem_bench::CachedMessageHistory(kMe, kKey);
    if (history.empty()) return d;
    const char* base = getenv("ZEM_BENCH_DIR");
    d->dir = (base ? std::string(base) : fs::temp_directory_path().string()) +
             "/zem-msglog-bench-v3";
    fs::create_directories(d->dir);
    const std::string plain = d->dir + "/plain.db";
    const std::string indexed = d->dir + "/indexed.db";
    if (!fs::exists(plain)) {
      fs::copy_file(history, plain + ".tmp", fs::copy_options::overwrite_existing);
      fs::rename(plain + ".tmp", plain);
      fs::remove(indexed);
    }
    // ZEM_BENCH_LOG=1: the services' log on stderr.
    if (getenv("ZEM_BENCH_LOG")) qbase::SetLogFd(2);
    if (!GetVela()) CreateVela();
    if (!GetVela()->GetService<IMsgHelpService>()) GetVela()->RegisterService(new MsgHelpService());
    const bool fresh = !fs::exists(indexed);
    if (fresh) fs::copy_file(plain, indexed);
    d->service = new MsgLogService();
    auto t0 = std::chrono::steady_clock::now();
    if (!d->service->OpenFile(indexed, kKey, true) || !d->service->WaitForSearchIndex()) {
      std::fprintf(stderr, "msglog bench: opening or indexing failed\n");
      return d;
    }
    if (fresh)
      std::fprintf(stderr, "msglog bench: first open with indexing took %.1f s\n",
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::fprintf(stderr, "msglog bench: plain.db %.1f MiB, indexed.db %.1f MiB\n",
                 fs::file_size(plain) / 1048576.0, fs::file_size(indexed) / 1048576.0);
    if (!d->plain.Open(plain.c_str(), qdb::kSQLiteOpenFlags, kKey)) return d;
    // The searches must agree before any of them is timed.
    for (const std::string& k : kKeywords) {
      MsgLogMap pc, pt, sc, st;
      PlainSearch(d->plain, k, pc, pt);
      d->service->SearchMsgs(k, 0, sc, st);
      if (SerialsOf(pc, pt) != SerialsOf(sc, st)) {
        std::fprintf(stderr, "msglog bench: search for keyword %s differs: %zu vs %zu\n", k.c_str(),
                     Hits(pc, pt), Hits(sc, st));
        return d;
      }
    }
    d->ok = true;
    return d;
  }();
  return *data;
}

#define REQUIRE_DATA(state)                                   \
  BenchData& d = Data();                                      \
  if (!d.ok) {                                                \
    state.SkipWithError("no benchmark history (see stderr)"); \
    return;                                                   \
  }

void PlainSearchBench(benchmark::State& state) {
  REQUIRE_DATA(state);
  const std::string keyword = kKeywords[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    MsgLogMap contacts, teams;
    PlainSearch(d.plain, keyword, contacts, teams);
    hits = Hits(contacts, teams);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void MsgLogSearchBench(benchmark::State& state) {
  REQUIRE_DATA(state);
  const std::string keyword = kKeywords[state.range(0)];
  size_t hits = 0;
  for (auto _ : state) {
    MsgLogMap contacts, teams;
    d.service->SearchMsgs(keyword, 0, contacts, teams);
    hits = Hits(contacts, teams);
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void KeywordArgs(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < static_cast<int>(std::size(kKeywords)); ++i) b->Arg(i);
}

BENCHMARK(PlainSearchBench)->Apply(KeywordArgs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(MsgLogSearchBench)->Apply(KeywordArgs)->Unit(benchmark::kMillisecond);

// Unread counts: the big conversation, then every conversation but "system".
void PlainUnreadCount(benchmark::State& state) {
  REQUIRE_DATA(state);
  uint32_t n = 0;
  for (auto _ : state) {
    n = PlainCount(d.plain, "SELECT serial FROM msglog WHERE id='" + d.big +
                                "' AND readed=0 AND deleted=0;");
  }
  state.counters["rows"] = n;
}
void MsgLogUnreadCount(benchmark::State& state) {
  REQUIRE_DATA(state);
  uint32_t n = 0;
  for (auto _ : state) n = d.service->GetUnreadMsgCount(d.big, 0);
  state.counters["rows"] = n;
}
void PlainAllUnreadCount(benchmark::State& state) {
  REQUIRE_DATA(state);
  uint32_t n = 0;
  for (auto _ : state)
    n = PlainCount(d.plain,
                   "SELECT serial FROM msglog WHERE readed=0 AND deleted=0  AND id <> 'system';");
  state.counters["rows"] = n;
}
void MsgLogAllUnreadCount(benchmark::State& state) {
  REQUIRE_DATA(state);
  uint32_t n = 0;
  for (auto _ : state) n = d.service->GetAllUnreadMsgCount(false);
  state.counters["rows"] = n;
}
BENCHMARK(PlainUnreadCount)->Unit(benchmark::kMillisecond);
BENCHMARK(MsgLogUnreadCount)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainAllUnreadCount)->Unit(benchmark::kMillisecond);
BENCHMARK(MsgLogAllUnreadCount)->Unit(benchmark::kMillisecond);

// Pages of the big conversation, newest first: offset 0 and 10,000, with and
// without the type.
void PlainPageDesc(benchmark::State& state) {
  REQUIRE_DATA(state);
  size_t rows = 0;
  for (auto _ : state) {
    qdb::SQLiteStatement s;
    const bool typed = state.range(1) != 0;
    d.plain.Compile(s, typed ? "SELECT * FROM msglog WHERE id=? AND msg_type=? AND deleted=0 ORDER "
                               "BY serial DESC LIMIT ? OFFSET ? ;"
                             : "SELECT * FROM msglog WHERE id=? AND deleted=0 ORDER BY serial DESC "
                               "LIMIT ? OFFSET ? ;");
    int i = 1;
    s.BindText(i++, d.big.c_str());
    if (typed) s.BindInt(i++, kMsgTypeChat);
    s.BindInt(i++, 20);
    s.BindInt(i++, static_cast<int>(state.range(0)));
    std::vector<MsgLog> logs;
    while (s.Step() == SQLITE_ROW) logs.emplace_back();
    rows = logs.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void MsgLogPageDesc(benchmark::State& state) {
  REQUIRE_DATA(state);
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<MsgLog> logs;
    rows = d.service->GetMsgsDesc(d.big, state.range(1) ? static_cast<uint32_t>(kMsgTypeChat) : 0u, 20,
                                  static_cast<int>(state.range(0)), logs);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
// Args: offset, typed (the viewer asks with the conversation's type).
BENCHMARK(PlainPageDesc)->ArgsProduct({{0, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);
BENCHMARK(MsgLogPageDesc)->ArgsProduct({{0, 10000}, {0, 1}})->Unit(benchmark::kMillisecond);

// The (serial, time) list of the big conversation (200,000 rows; arg 1:
// its file-transfer rows only), which the history window's calendar and
// page map are built from. The plain statement reaches each row's time in
// the table, as did our page index before it held the times.
void PlainMsgTimes(benchmark::State& state) {
  REQUIRE_DATA(state);
  size_t rows = 0;
  for (auto _ : state) {
    qdb::SQLiteStatement s;
    const bool files = state.range(0) != 0;
    d.plain.Compile(s, files ? "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND "
                               "msg_type = ? AND msg_subtype = ?   ORDER BY serial"
                             : "SELECT serial,msg_time FROM msglog WHERE id = ? AND deleted=0 AND "
                               "msg_type = ?   ORDER BY serial");
    s.BindText(1, d.big.c_str());
    s.BindInt(2, kMsgTypeChat);
    if (files) s.BindInt(3, kMsgSubtypeFile);
    std::vector<std::pair<int64_t, int64_t>> times;
    while (s.Step() == SQLITE_ROW) times.emplace_back(s.ColumnInt64(0), s.ColumnInt64(1));
    rows = times.size();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
void MsgLogMsgTimes(benchmark::State& state) {
  REQUIRE_DATA(state);
  size_t rows = 0;
  for (auto _ : state) {
    std::vector<std::pair<int64_t, int64_t>> times;
    rows = d.service->GetMsgTimes(d.big, kMsgTypeChat, state.range(0) != 0, times);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(PlainMsgTimes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(MsgLogMsgTimes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An incoming message stored while a search for the 100k-hit keyword runs
// on another thread (and, for reference, with nothing else running: arg 0).
// The plain store holds its one lock for a whole search.
template <bool kPlain>
void InsertDuringSearch(benchmark::State& state) {
  REQUIRE_DATA(state);
  const bool with_search = state.range(0) != 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> searching{false};
  std::thread searcher;
  if (with_search) {
    searcher = std::thread([&] {
      while (!stop.load()) {
        MsgLogMap contacts, teams;
        if (kPlain) {
          std::lock_guard<std::mutex> lock(d.plain_lock);
          searching = true;
          PlainSearch(d.plain, kKeywords[kBigKeyword], contacts, teams);
        } else {
          searching = true;
          d.service->SearchMsgs(kKeywords[kBigKeyword], 0, contacts, teams);
        }
        searching = false;
      }
    });
  }
  int i = 0;
  for (auto _ : state) {
    // Each insert starts while a search is under way (the wait is not timed).
    state.PauseTiming();
    while (with_search && !searching.load()) std::this_thread::yield();
    state.ResumeTiming();
    MsgLog log;
    log.id = "user999@demo.zem";
    log.msg_from_uid = log.id;
    log.msg_body = "benchmark insert " + std::to_string(i++);
    log.readed = 0;
    if (kPlain) {
      std::lock_guard<std::mutex> lock(d.plain_lock);
      qdb::SQLiteStatement s;
      d.plain.Compile(s, kPlainInsert);
      s.BindText(1, log.id.c_str());
      for (int p = 2; p <= 14; ++p) s.BindInt(p, 0);
      s.BindText(5, log.msg_body.c_str());
      s.Step();
    } else {
      d.service->InsertMsgLog(log);
    }
  }
  stop = true;
  if (searcher.joinable()) searcher.join();
  // The rows added here go again, so every run sees the same history.
  d.plain.Exec("DELETE FROM msglog WHERE id='user999@demo.zem';");
  d.service->DeleteMsgsById("user999@demo.zem", 0, 0);
}
BENCHMARK_TEMPLATE(InsertDuringSearch, true)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK_TEMPLATE(InsertDuringSearch, false)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// Mark everything read at quit; the unread rows are restored between
// iterations (not timed).
template <bool kPlain>
void MarkAllRead(benchmark::State& state) {
  REQUIRE_DATA(state);
  qdb::SQLiteDB& db = d.plain;
  std::vector<int64_t> unread;
  {
    qdb::SQLiteStatement s;
    db.Compile(s, "SELECT serial FROM msglog WHERE readed=0;");
    while (s.Step() == SQLITE_ROW) unread.push_back(s.ColumnInt64(0));
  }
  for (auto _ : state) {
    if (kPlain)
      db.Exec("UPDATE OR ROLLBACK msglog SET readed=1;");
    else
      d.service->SetAllMsgsRead();
    state.PauseTiming();
    auto restore = [&](auto update) {
      for (int64_t serial : unread) update(serial);
    };
    if (kPlain) {
      db.Exec("BEGIN;");
      qdb::SQLiteStatement s;
      db.Compile(s, "UPDATE msglog SET readed=0 WHERE serial=?;");
      restore([&](int64_t serial) {
        s.Reset();
        s.BindInt64(1, serial);
        s.Step();
      });
      s.Finalize();
      db.Exec("COMMIT;");
    } else {
      // The service's file, through a connection of its own.
      qdb::SQLiteDB own;
      own.Open((d.dir + "/indexed.db").c_str(), qdb::kSQLiteOpenFlags, kKey);
      own.Exec("BEGIN;");
      qdb::SQLiteStatement s;
      own.Compile(s, "UPDATE msglog SET readed=0 WHERE serial=?;");
      restore([&](int64_t serial) {
        s.Reset();
        s.BindInt64(1, serial);
        s.Step();
      });
      s.Finalize();
      own.Exec("COMMIT;");
    }
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(unread.size());
}
BENCHMARK_TEMPLATE(MarkAllRead, true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_TEMPLATE(MarkAllRead, false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A file of the plain schema (plain.db, copied before each step, not timed)
// through the first open after the upgrade, beside the upgraded file's
// open, in one run:
//   open_old_ms / open_upgraded_ms   the first open after login as the
//       app runs it (OnInit starts it on the service's thread, the first
//       operation waits for it), median of three; each file settled in the
//       mode a closed history is left in: the plain one copied and synced
//       beforehand, the upgraded one (the same copy once upgraded, at the
//       end) closed by the service; each open is closed again at once (the
//       indexes then come in the background: each of them begins anew);
//   open_old_mode_wal / open_upgraded_mode_wal  1 when the closed file was
//       in write-ahead-log mode before the opens (0 wanted);
//   scan_ms       median of 5 searches for "kubernetes" reading every
//       body, no indexer running (the baseline, on a second copy opened
//       without background work);
//   scan_during_ms  the same 5 while the search index is being built,
//       ratio = scan_during_ms / scan_ms; the two kinds take turns, so the
//       machine's load falls on both alike, and the upgrading copy is
//       closed while the baseline searches (its indexer never runs beside
//       them; each open goes on with the index where the last one left it);
//   indexed_pct   the share of the rows the committed search index covered
//       when those searches ended;
//   scan_mid_ms / scan_during_mid_ms / ratio_mid  the same pair further
//       into the build, once the index covers a quarter, half and three
//       quarters of the rows (medians of the 3);
//   insert_max_ms / insert_median_ms  20 inserts while it is being built;
//   plain_insert_max_ms / plain_insert_median_ms  20 more once it is built,
//       nothing else running (the inserts' baseline);
//   growth_pct    the file's growth once everything is built;
//   growth_indexes_pct / growth_search_pct  the same growth in pages in
//       use, split: the two added indexes, and the full-text index alone
//       (its tables dropped in a transaction that is rolled back), both
//       as a share of the plain file's pages in use;
//   same_rows     1 when every keyword's rows equal the plain statement's
//       before, during and after indexing (0: see stderr).
// The bytes of |path|'s pages in use (free pages left out); with
// |without_search|, as if the full-text index's tables were dropped.
double UsedBytes(const std::string& path, bool without_search) {
  qdb::SQLiteDB db;
  if (!db.Open(path.c_str(), qdb::kSQLiteOpenFlags, kKey)) return 0;
  auto pragma = [&db](const char* sql) {
    qdb::SQLiteStatement s;
    return db.Compile(s, sql) == SQLITE_OK && s.Step() == SQLITE_ROW ? s.ColumnInt64(0) : 0;
  };
  if (without_search) {
    db.Exec("BEGIN;");
    db.Exec("DROP TABLE msglogterms;");
  }
  const double used =
      static_cast<double>(pragma("PRAGMA page_count;") - pragma("PRAGMA freelist_count;")) *
      static_cast<double>(pragma("PRAGMA page_size;"));
  if (without_search) db.Exec("ROLLBACK;");
  db.Close();
  return used;
}

// The last serial the committed search index covers, as a share of the
// rows, read on a connection of the bench's own (it waits for a commit in
// progress).
double IndexedShare(qdb::SQLiteDB& db) {
  auto value = [&db](const char* sql) {
    qdb::SQLiteStatement s;
    return db.Compile(s, sql) == SQLITE_OK && s.Step() == SQLITE_ROW ? s.ColumnInt64(0) : 0;
  };
  const int64_t indexed = value("SELECT value FROM msglogsearchinfo WHERE name='indexed_to';");
  const int64_t rows = value("SELECT max(serial) FROM msglog;");
  return rows > 0 ? static_cast<double>(indexed) / static_cast<double>(rows) : -1;
}

// The user key for the history's own open after login (OnInit).
class BenchKey : public IUConfService {
 public:
  void SetConfig(const Property&) override {}
  void GetConfig(Property&) override {}
  void SetConfigFlag(bool) override {}
  bool GetConfigFlag() override { return false; }
  std::string GetUserKey() override { return kKey; }
  bool FetchUserKey() override { return true; }
};

// Whether the closed file at |path| is in write-ahead-log mode.
bool InWalMode(const std::string& path) {
  qdb::SQLiteDB db;
  if (!db.Open(path.c_str(), qdb::kSQLiteOpenFlags, kKey)) return false;
  qdb::SQLiteStatement s;
  const bool wal = db.Compile(s, "PRAGMA journal_mode;") == SQLITE_OK && s.Step() == SQLITE_ROW &&
                   std::string(s.ColumnText(0)) == "wal";
  return wal;
}

// The history "msg.db" in folder |dir| opened as after login, until its
// first operation can run; in ms.
double FirstOpenMs(const std::string& dir) {
  IVela* vela = GetVela();
  if (!vela->GetService<IUConfService>()) vela->RegisterService(new BenchKey());
  vela->SetDataDir(dir.c_str());
  auto* service = new MsgLogService();
  const auto t0 = std::chrono::steady_clock::now();
  service->OnInit();
  service->IsOpen();
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  service->OnUninit();
  service->Release();
  return ms;
}

// Copies |from| to |to| and syncs the copy, so no write of the copy is
// left for a later sync to wait for.
void SettledCopy(const std::string& from, const std::string& to) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(to + suffix);
  fs::copy_file(from, to);
  const int fd = open(to.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

void MsgLogUpgrade(benchmark::State& state) {
  REQUIRE_DATA(state);
  const std::string plain = d.dir + "/plain.db";
  const std::string copy = d.dir + "/upgrade.db";
  const std::string base = d.dir + "/baseline.db";
  // The folder the history opens from after login (its file is "msg.db").
  const std::string login_dir = d.dir + "/login";
  const std::string login_file = login_dir + "/" + kMsgLogFileName;
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto fresh_copy = [&] {
    fs::remove(copy);
    fs::remove(copy + "-journal");
    fs::copy_file(plain, copy);
  };
  // The plain statement's rows of every keyword, once.
  std::vector<std::vector<int64_t>> expected;
  for (const std::string& k : kKeywords) {
    MsgLogMap c, t;
    PlainSearch(d.plain, k, c, t);
    expected.push_back(SerialsOf(c, t));
  }
  bool same = true;
  auto check_rows = [&](MsgLogService* service, const char* stage) {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      MsgLogMap c, t;
      service->SearchMsgs(kKeywords[i], 0, c, t);
      if (SerialsOf(c, t) != expected[i]) {
        std::fprintf(stderr, "msglog bench: %s: keyword %zu gives %zu rows, not %zu\n", stage, i,
                     Hits(c, t), expected[i].size());
        same = false;
      }
    }
  };
  const std::string kScanKeyword = kKeywords[3];
  auto search_ms = [&](MsgLogService* service) {
    MsgLogMap c, t;
    const auto t0 = Clock::now();
    service->SearchMsgs(kScanKeyword, 0, c, t);
    return ms(t0);
  };

  for (auto _ : state) {
    // The plain file's first opens after login (the upgraded one's at the
    // end).
    fs::create_directories(login_dir);
    std::vector<double> open_old, open_upgraded;
    bool old_mode_wal = false;
    for (int i = 0; i < 3; ++i) {
      SettledCopy(plain, login_file);
      old_mode_wal = old_mode_wal || InWalMode(login_file);
      open_old.push_back(FirstOpenMs(login_dir));
    }

    // The plain scan with nothing else running, and during indexing, in
    // turns.
    fresh_copy();
    fs::remove(base);
    fs::remove(base + "-journal");
    fs::copy_file(plain, base);
    auto* baseline = new MsgLogService();
    baseline->OpenFile(base, kKey, false);
    check_rows(baseline, "before indexing");

    auto* service = new MsgLogService();
    auto t0 = Clock::now();
    service->OpenFile(copy, kKey, true);
    const bool added = service->WaitForAddedIndexes();
    const double added_ms = ms(t0);
    service->OnUninit();
    service->Release();
    std::vector<double> scans, scans_during;
    auto scan_during = [&] {
      auto* upgrading = new MsgLogService();
      upgrading->OpenFile(copy, kKey, true);
      scans_during.push_back(search_ms(upgrading));
      upgrading->OnUninit();
      upgrading->Release();
    };
    for (int i = 0; i < 5; ++i) {
      if (i % 2) scans.push_back(search_ms(baseline));
      scan_during();
      if (i % 2 == 0) scans.push_back(search_ms(baseline));
    }
    qdb::SQLiteDB probe;
    probe.Open(copy.c_str(), qdb::kSQLiteOpenFlags, kKey);
    probe.SetBusyTimeout(10000);
    const double indexed_share = IndexedShare(probe);
    service = new MsgLogService();
    service->OpenFile(copy, kKey, true);
    const double scan = median(scans);
    const double during = median(scans_during);
    auto insert_20 = [&](MsgLogService* service) {
      std::vector<double> times;
      for (int i = 0; i < 20; ++i) {
        MsgLog log;
        log.id = "user999@demo.zem";
        log.msg_from_uid = log.id;
        log.msg_body = "benchmark insert " + std::to_string(i);
        const auto t0 = Clock::now();
        service->InsertMsgLog(log);
        times.push_back(ms(t0));
      }
      service->DeleteMsgsById("user999@demo.zem", 0, 0);
      return times;
    };
    const std::vector<double> inserts = insert_20(service);
    check_rows(service, "during indexing");
    const bool was_indexing = !service->IsSearchIndexReady();
    std::vector<double> mid_scans, mid_during;
    for (double target : {0.25, 0.5, 0.75}) {
      while (IndexedShare(probe) < target && !service->IsSearchIndexReady())
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (service->IsSearchIndexReady()) break;
      service->OnUninit();
      service->Release();
      mid_scans.push_back(search_ms(baseline));
      service = new MsgLogService();
      service->OpenFile(copy, kKey, true);
      mid_during.push_back(search_ms(service));
    }
    probe.Close();
    baseline->OnUninit();
    baseline->Release();
    fs::remove(base);
    service->WaitForSearchIndex();
    check_rows(service, "after indexing");
    // The baseline: the same inserts with nothing else running.
    const std::vector<double> plain_inserts = insert_20(service);
    service->OnUninit();
    service->Release();
    // The upgraded file, closed by the service, opened as after login.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(login_file + suffix);
    fs::rename(copy, login_file);
    const bool upgraded_mode_wal = InWalMode(login_file);
    for (int i = 0; i < 3; ++i) open_upgraded.push_back(FirstOpenMs(login_dir));
    fs::rename(login_file, copy);

    state.counters["open_old_ms"] = median(open_old);
    state.counters["open_upgraded_ms"] = median(open_upgraded);
    state.counters["open_old_mode_wal"] = old_mode_wal;
    state.counters["open_upgraded_mode_wal"] = upgraded_mode_wal;
    state.counters["added_indexes_ms"] = added_ms;
    state.counters["added_indexes"] = added;
    state.counters["scan_ms"] = scan;
    state.counters["scan_during_ms"] = during;
    state.counters["ratio"] = during / scan;
    state.counters["still_indexing"] = was_indexing;
    state.counters["indexed_pct"] = 100.0 * indexed_share;
    if (!mid_scans.empty()) {
      state.counters["scan_mid_ms"] = median(mid_scans);
      state.counters["scan_during_mid_ms"] = median(mid_during);
      state.counters["ratio_mid"] = median(mid_during) / median(mid_scans);
    }
    state.counters["insert_median_ms"] = median(inserts);
    state.counters["insert_max_ms"] = *std::max_element(inserts.begin(), inserts.end());
    state.counters["plain_insert_median_ms"] = median(plain_inserts);
    state.counters["plain_insert_max_ms"] =
        *std::max_element(plain_inserts.begin(), plain_inserts.end());
    state.counters["growth_pct"] =
        100.0 * (static_cast<double>(fs::file_size(copy)) / fs::file_size(plain) - 1);
    state.counters["same_rows"] = same;
    const double plain_used = UsedBytes(plain, false);
    const double without_search = UsedBytes(copy, true);
    if (plain_used > 0 && without_search > 0) {
      state.counters["growth_indexes_pct"] = 100.0 * (without_search / plain_used - 1);
      state.counters["growth_search_pct"] =
          100.0 * (UsedBytes(copy, false) - without_search) / plain_used;
    }
  }
  fs::remove(copy);
  fs::remove_all(login_dir);
}
BENCHMARK(MsgLogUpgrade)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
