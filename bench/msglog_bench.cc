// Message history on a realistic 1M-message "msg.db": the service's
// operations beside the plain statements older clients ran, in the same run.
//
// The generated history (made once, kept in $ZEM_BENCH_DIR or the temporary
// folder as zem-msglog-bench-v1/): 1,000,000 messages in 200 conversations
// (one of 200,000, the rest falling off; 20 of them teams), two years of
// times, bodies of 1-12 pieces mixing Chinese text, English words, numbers,
// punctuation, emoticons, pictures and links, 1% file-transfer rows, ~1.5%
// unread. Some phrases are sown at fixed rates so that the searched keywords
// have known hit counts; "deadbeef" appears only inside picture markup.
//
//   Plain*  the statements as older clients ran them (formatted SQL, the
//           LIKE + scanner search, get-table counts, no ORDER BY on ascending
//           pages) on plain.db: the schema with its three indexes only.
//   MsgLog* MsgLogService on indexed.db: the same rows, with the service's
//           additions (unread index, full-text index built on first open).
//
// Counters: hits (search results, checked equal to the plain search's), rows.
// The setup prints the file sizes and the time the index build took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/db/sqlite_db.h"
#include "base/util/string_util.h"
#include "base/util/time.h"
#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/msghelp/msg_scanner.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msglog/msglog_service.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 1000000;
constexpr int kConversations = 200;
constexpr int kTeams = 20;
constexpr char kKey[] = "bench-user-key";
constexpr char kMe[] = "me@demo.zem";

const char kPlainSchema[] =
    "CREATE TABLE IF NOT EXISTS node(id TEXT PRIMARY KEY, msg_type INTEGER);"
    "CREATE TABLE IF NOT EXISTS msglog(serial INTEGER PRIMARY KEY, id TEXT,                          "
    "msg_type INTEGER, msg_from_uid TEXT, msg_from TEXT, msg_body TEXT,                          "
    "msg_font TEXT, msg_time INTEGER, multi_count INTEGER, multi_uids TEXT,                          "
    "msg_param TEXT, msg_subtype INTEGER, msg_format TEXT, readed INTEGER,                          "
    "deleted INTEGER);"
    "CREATE INDEX msglogidindex ON msglog(id);"
    "CREATE INDEX msglogfromuidindex ON msglog(msg_from_uid);"
    "CREATE INDEX msglogtimeindex ON msglog(msg_time);";

const char kPlainInsert[] =
    "INSERT INTO msglog(serial, id, msg_type, msg_from_uid, msg_from, msg_body,                   "
    "msg_font, msg_time, multi_count, multi_uids, msg_param, msg_subtype, msg_format,            "
    "       readed, deleted) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";

// Phrases sown at fixed rates (per message) into the plain text.
struct Sown {
  const char* text;
  double rate;
};
const Sown kSown[] = {
    {"\xe9\x91\xab", 0.0008},                          // 1 Chinese character
    {"\xe5\xae\xa1\xe6\x89\xb9", 0.0005},              // 2 characters
    {"\xe9\xa1\xb9\xe7\x9b\xae\xe8\xbf\x9b\xe5\xba\xa6", 0.0003},  // 4 characters
    {"Kubernetes", 0.0009},
    {"Q3\xe6\x8a\xa5\xe8\xa1\xa8", 0.0004},            // mixed
    {"Sprint Review", 0.0006},
    {"\xe5\xa5\xbd\xe7\x9a\x84", 0.1},                 // the 100k-hit phrase
};

// The searched keywords (the table of the issue), then the big one.
const char* const kKeywords[] = {
    "\xe9\x91\xab",                       // 1 character
    "\xe5\xae\xa1\xe6\x89\xb9",           // 2 characters
    "\xe9\xa1\xb9\xe7\x9b\xae\xe8\xbf\x9b\xe5\xba\xa6",
    "kubernetes",                         // any case
    "bernet",                             // inside a word
    "q3\xe6\x8a\xa5\xe8\xa1\xa8",
    "sprint review",
    "deadbeef",                           // only inside markup: no hit
    "\xe4\xbd\xa0",                       // a frequent character of the text pool
    "\xe5\xa5\xbd\xe7\x9a\x84",           // 100k hits
};
constexpr int kBigKeyword = 9;

const char* const kWords[] = {
    "the", "meeting", "report", "please", "check", "deploy", "build", "server", "thanks",
    "update", "review", "draft", "budget", "customer", "release", "today", "tomorrow", "ok",
    "done", "issue", "ticket", "design", "login", "network", "database", "sync", "team",
    "lunch", "call", "schedule", "Monday", "Friday", "v2", "api", "test", "fix", "merge"};

std::string Utf8(uint32_t c) {
  std::string out;
  std::wstring w(1, static_cast<wchar_t>(c));
  qbase::WideToUTF8(w, &out);
  return out;
}

std::string RandomBody(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::string body;
  const int pieces = 1 + static_cast<int>(rng() % 12);
  for (int p = 0; p < pieces; ++p) {
    const double r = unit(rng);
    if (r < 0.45) {
      const int n = 2 + static_cast<int>(rng() % 5);
      for (int i = 0; i < n; ++i) {
        const double u = unit(rng);
        body += Utf8(0x4E00 + static_cast<uint32_t>(4096 * u * u * u));
      }
    } else if (r < 0.75) {
      if (!body.empty()) body += " ";
      body += kWords[rng() % std::size(kWords)];
    } else if (r < 0.80) {
      body += std::to_string(rng() % 10000);
    } else if (r < 0.88) {
      static const char* const kPunct[] = {"\xef\xbc\x8c", "\xe3\x80\x82", "!", ", ", ". ", "?"};
      body += kPunct[rng() % std::size(kPunct)];
    } else if (r < 0.93) {
      body += "[emts]" + std::to_string(rng() % 100) + "[/emts]";
    } else if (r < 0.97) {
      std::string md5;
      for (int i = 0; i < 32; ++i) md5 += "0123456789abcdef"[rng() % 16];
      if (unit(rng) < 0.03) md5.replace(rng() % 24, 8, "deadbeef");
      body += "[pic]" + md5 + "[/pic]";
    } else {
      body += "[link]http://intra.demo/" + std::string(kWords[rng() % std::size(kWords)]) +
              "/" + std::to_string(rng() % 1000) + "[/link]";
    }
  }
  for (const Sown& s : kSown)
    if (unit(rng) < s.rate) body += (rng() % 2 ? " " : "") + std::string(s.text);
  return body;
}

std::string ConversationId(int c) {
  return c < kTeams ? qbase::StringPrintf("team%03d", c)
                    : qbase::StringPrintf("user%03d@demo.zem", c);
}

// Which conversation a message belongs to: the big one (200k) first, the
// others falling off by rank.
int PickConversation(std::mt19937& rng) {
  static std::discrete_distribution<int> pick = [] {
    std::vector<double> w(kConversations);
    double rest = 0;
    for (int c = 1; c < kConversations; ++c) rest += (w[c] = 1.0 / std::pow(c, 0.8));
    for (int c = 1; c < kConversations; ++c) w[c] *= 0.8 / rest;
    w[0] = 0.2;
    return std::discrete_distribution<int>(w.begin(), w.end());
  }();
  const int rank = pick(rng);
  if (rank == 0) return kTeams;
  return rank <= kTeams ? rank - 1 : rank;
}

bool Generate(const std::string& path) {
  qdb::SQLiteDB db;
  if (!db.Open(path.c_str(), qdb::kSQLiteOpenFlags, kKey)) return false;
  if (db.Exec(kPlainSchema) != SQLITE_OK) return false;
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> unit(0, 1);
  qdb::SQLiteStatement insert;
  if (db.Compile(insert, kPlainInsert) != SQLITE_OK) return false;
  int64_t time = qbase::Time::FromDateTime(false, 2025, 1, 1, 0, 0, 0, 0).ToInternalValue();
  db.Exec("BEGIN;");
  for (int i = 0; i < kMessages; ++i) {
    const int c = PickConversation(rng);
    const std::string id = ConversationId(c);
    const bool team = c < kTeams;
    const bool mine = unit(rng) < 0.4;
    const std::string from = mine ? kMe : team ? qbase::StringPrintf("m%02d@demo.zem", int(rng() % 30)) : id;
    const bool file = !team && unit(rng) < 0.01;
    const bool unread = !mine && (i > kMessages - 25000 ? unit(rng) < 0.5 : unit(rng) < 0.003);
    time += 1000000LL * (1 + static_cast<int64_t>(rng() % 120));
    const std::string body = file ? "report-" + std::to_string(i) + ".pdf" : RandomBody(rng);
    insert.Reset();
    insert.BindText(1, id.c_str());
    insert.BindInt(2, team ? kMsgTypeTeam : kMsgTypeChat);
    insert.BindText(3, from.c_str());
    insert.BindText(4, from.c_str());
    insert.BindText(5, body.data(), static_cast<int>(body.size()));
    insert.BindText(6, "Helvetica,12,0,0,0");
    insert.BindInt64(7, time);
    insert.BindInt(8, 1);
    insert.BindText(9, "");
    insert.BindText(10, file ? "123456,0" : "");
    insert.BindInt(11, file ? static_cast<int>(kMsgSubtypeFile) : 0);
    insert.BindText(12, file ? "/home/me/report.pdf" : "");
    insert.BindInt(13, unread ? 0 : 1);
    insert.BindInt(14, 0);
    if (insert.Step() != SQLITE_DONE) return false;
  }
  insert.Finalize();
  for (int c = 0; c < kConversations; ++c) {
    const std::string sql = "INSERT INTO node(id, msg_type) VALUES ('" + ConversationId(c) + "', " +
                            std::to_string(c < kTeams ? 3 : 1) + ");";
    db.Exec(sql.c_str());
  }
  return db.Exec("COMMIT;") == SQLITE_OK && db.Close();
}

// The search older clients ran: LIKE on the whole body, then the scanner's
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
  std::string big = ConversationId(kTeams);
  bool ok = false;
};

BenchData& Data() {
  static BenchData* data = [] {
    auto* d = new BenchData();
    const char* base = getenv("ZEM_BENCH_DIR");
    d->dir = (base ? std::string(base) : fs::temp_directory_path().string()) +
             "/zem-msglog-bench-v1";
    fs::create_directories(d->dir);
    const std::string plain = d->dir + "/plain.db";
    const std::string indexed = d->dir + "/indexed.db";
    if (!fs::exists(plain)) {
      auto t0 = std::chrono::steady_clock::now();
      if (!Generate(plain + ".tmp")) {
        std::fprintf(stderr, "msglog bench: generating the history failed\n");
        return d;
      }
      fs::rename(plain + ".tmp", plain);
      std::fprintf(stderr, "msglog bench: generated %d messages in %.1f s\n", kMessages,
                   std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
      fs::remove(indexed);
    }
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
    for (const char* k : kKeywords) {
      MsgLogMap pc, pt, sc, st;
      PlainSearch(d->plain, k, pc, pt);
      d->service->SearchMsgs(k, 0, sc, st);
      if (SerialsOf(pc, pt) != SerialsOf(sc, st)) {
        std::fprintf(stderr, "msglog bench: search for keyword %s differs: %zu vs %zu\n", k,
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

}  // namespace
