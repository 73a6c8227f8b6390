#include "bench/kit/message_history.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "base/db/sqlite_db.h"
#include "base/util/file_util.h"
#include "base/util/string_util.h"
#include "base/util/time.h"
#include "base/util/utf_conv.h"
#include "biz/service/msglog/msglog_service.h"

namespace zem_bench {

namespace {

namespace fs = std::filesystem;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS node(id TEXT PRIMARY KEY, msg_type INTEGER);"
    "CREATE TABLE IF NOT EXISTS msglog(serial INTEGER PRIMARY KEY, id TEXT,                          "
    "msg_type INTEGER, msg_from_uid TEXT, msg_from TEXT, msg_body TEXT,                          "
    "msg_font TEXT, msg_time INTEGER, multi_count INTEGER, multi_uids TEXT,                          "
    "msg_param TEXT, msg_subtype INTEGER, msg_format TEXT, readed INTEGER,                          "
    "deleted INTEGER);"
    "CREATE INDEX msglogidindex ON msglog(id);"
    "CREATE INDEX msglogfromuidindex ON msglog(msg_from_uid);"
    "CREATE INDEX msglogtimeindex ON msglog(msg_time);";

const char kInsert[] =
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

// Which conversation a message belongs to: the big one (a fifth) first, the
// others falling off by rank.
int PickConversation(std::mt19937& rng) {
  thread_local std::discrete_distribution<int> pick = [] {
    std::vector<double> w(kHistoryConversations);
    double rest = 0;
    for (int c = 1; c < kHistoryConversations; ++c) rest += (w[c] = 1.0 / std::pow(c, 0.8));
    for (int c = 1; c < kHistoryConversations; ++c) w[c] *= 0.8 / rest;
    w[0] = 0.2;
    return std::discrete_distribution<int>(w.begin(), w.end());
  }();
  const int rank = pick(rng);
  if (rank == 0) return kHistoryTeams;
  return rank <= kHistoryTeams ? rank - 1 : rank;
}

// FNV-1a: tells caches of different keys apart by name.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

std::string HistoryConversationId(int c) {
  return c < kHistoryTeams ? qbase::StringPrintf("team%03d", c)
                           : qbase::StringPrintf("user%03d@demo.zem", c);
}

std::string HistoryBigConversation() { return HistoryConversationId(kHistoryTeams); }

const std::vector<std::string>& HistoryKeywords() {
  static const std::vector<std::string> kKeywords = {
      "\xe9\x91\xab",                                      // 1 character
      "\xe5\xae\xa1\xe6\x89\xb9",                          // 2 characters
      "\xe9\xa1\xb9\xe7\x9b\xae\xe8\xbf\x9b\xe5\xba\xa6",  // 4 characters
      "kubernetes",                                        // any case
      "bernet",                                            // inside a word
      "q3\xe6\x8a\xa5\xe8\xa1\xa8",
      "sprint review",
      "deadbeef",                                          // only inside markup: no hit
      "\xe4\xbd\xa0",                                      // a frequent character of the text
      "\xe5\xa5\xbd\xe7\x9a\x84",                          // 100k hits
  };
  return kKeywords;
}

bool GenerateMessageHistory(const std::string& path, const std::string& account,
                            const std::string& user_key, int messages) {
  qdb::SQLiteDB db;
  if (!db.Open(path.c_str(), qdb::kSQLiteOpenFlags, user_key.c_str())) return false;
  if (db.Exec(kSchema) != SQLITE_OK) return false;
  std::mt19937 rng(20261213);
  std::uniform_real_distribution<double> unit(0, 1);
  qdb::SQLiteStatement insert;
  if (db.Compile(insert, kInsert) != SQLITE_OK) return false;
  int64_t time = qbase::Time::FromDateTime(false, 2025, 1, 1, 0, 0, 0, 0).ToInternalValue();
  db.Exec("BEGIN;");
  for (int i = 0; i < messages; ++i) {
    const int c = PickConversation(rng);
    const std::string id = HistoryConversationId(c);
    const bool team = c < kHistoryTeams;
    const bool mine = unit(rng) < 0.4;
    const std::string from =
        mine ? account : team ? qbase::StringPrintf("m%02d@demo.zem", int(rng() % 30)) : id;
    const bool file = !team && unit(rng) < 0.01;
    const bool unread = !mine && (i > messages - 25000 ? unit(rng) < 0.5 : unit(rng) < 0.003);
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
  qdb::SQLiteStatement node;
  if (db.Compile(node, "INSERT INTO node(id, msg_type) VALUES (?, ?);") != SQLITE_OK) return false;
  for (int c = 0; c < kHistoryConversations; ++c) {
    const std::string id = HistoryConversationId(c);
    node.Reset();
    node.BindText(1, id.c_str());
    node.BindInt(2, c < kHistoryTeams ? 3 : 1);
    if (node.Step() != SQLITE_DONE) return false;
  }
  node.Finalize();
  return db.Exec("COMMIT;") == SQLITE_OK && db.Close();
}

namespace {

// The digest file beside a cached history: "<size> <sha256 hex>\n" of the
// file, written last, after the file is whole under its final name.
fs::path MarkerOf(const fs::path& file) { return file.string() + ".sha256"; }

// "<size> <sha256 hex>" of |file|, or "" when it cannot be read.
std::string Fingerprint(const fs::path& file) {
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return std::string();
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  std::vector<unsigned char> buffer(1 << 20);
  uint64_t size = 0;
  for (size_t n; ok && (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    ok = EVP_DigestUpdate(ctx, buffer.data(), n) == 1;
    size += n;
  }
  ok = ok && !std::ferror(in);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, digest, &length) == 1;
  EVP_MD_CTX_free(ctx);
  std::fclose(in);
  if (!ok) return std::string();
  std::string text = std::to_string(size) + " ";
  for (unsigned int i = 0; i < length; ++i) text += qbase::StringPrintf("%02x", digest[i]);
  return text;
}

// Whether |file| is whole: its marker exists and matches its bytes. A file
// whose marker is missing or differs (cut short, overwritten, half made by a
// process that died) is removed with its marker, to be made again.
bool CheckedOrRemoved(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) {
    fs::remove(MarkerOf(file), ec);
    return false;
  }
  std::string marker;
  if (qbase::ReadFileToString(MarkerOf(file).string(), &marker) && !marker.empty() &&
      marker == Fingerprint(file) + "\n") {
    return true;
  }
  std::fprintf(stderr, "message history: %s fails its check; making it again\n", file.c_str());
  fs::remove(MarkerOf(file), ec);
  fs::remove(file, ec);
  return false;
}

// Puts |temp| (whole and flushed) in place as |file|, then its marker.
bool Publish(const fs::path& temp, const fs::path& file) {
  std::error_code ec;
  const int fd = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  const std::string fingerprint = synced ? Fingerprint(temp) : std::string();
  if (fingerprint.empty()) return false;
  fs::rename(temp, file, ec);
  return !ec && qbase::WriteFileAtomically(MarkerOf(file).string(), fingerprint + "\n");
}

// A name for a file being made that no other process or thread uses.
fs::path PrivateTemp(const fs::path& file) {
  static std::atomic<int> counter{0};
  return file.string() + qbase::StringPrintf(".%d-%d.tmp", static_cast<int>(getpid()),
                                             counter.fetch_add(1));
}

// Removes what processes that died while making a file left behind (their
// private temporary files and journals). The caller holds the folder's lock,
// so no live process is writing one.
void RemoveStaleTemps(const fs::path& dir) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().filename().string().find(".tmp") != std::string::npos) {
      fs::remove(entry.path(), ec);
    }
  }
}

// Holds an exclusive lock on |dir|'s "lock" file while alive: one process at
// a time checks or makes the files of one cache folder; the others wait.
class FolderLock {
 public:
  // Makes |dir| when missing; once locked, removes what dead makers left.
  explicit FolderLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    fd_ = ec ? -1 : open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      std::fprintf(stderr, "message history: cannot use %s: %s\n", dir.c_str(),
                   ec ? ec.message().c_str() : std::strerror(errno));
      return;
    }
    int r;
    do {
      r = flock(fd_, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    RemoveStaleTemps(dir);
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The cache folder, or an empty path when a run of the test command
// (ZEM_TEST_RUN) names no folder: its tests read what its fixture made, and
// a test that would quietly make its own copy is stopped here.
fs::path CacheFolder(const std::string& account, const std::string& user_key, int messages) {
  const char* base = getenv("ZEM_BENCH_DIR");
  if (getenv("ZEM_TEST_RUN") && !(base && *base)) {
    std::fprintf(stderr, "message history: ZEM_BENCH_DIR is not set in this test run\n");
    return fs::path();
  }
  return fs::path(base && *base ? base : fs::temp_directory_path().string()) /
         "zem-msg-history-v1" /
         qbase::StringPrintf("%s-%d-%016llx", account.c_str(), messages,
                             static_cast<unsigned long long>(Fnv1a(user_key)));
}

// The generated history in |dir| ("msg.db"), checked, or made when missing
// or damaged. The caller holds the folder's lock.
std::string GeneratedLocked(const fs::path& dir, const std::string& account,
                            const std::string& user_key, int messages) {
  const fs::path path = dir / "msg.db";
  if (CheckedOrRemoved(path)) return path.string();
  const fs::path tmp = PrivateTemp(path);
  std::error_code ec;
  const auto t0 = std::chrono::steady_clock::now();
  if (!GenerateMessageHistory(tmp.string(), account, user_key, messages) || !Publish(tmp, path)) {
    std::fprintf(stderr, "message history: generating %s failed\n", tmp.c_str());
    fs::remove(tmp, ec);
    return std::string();
  }
  std::fprintf(stderr, "message history: generated %d messages for %s in %.1f s\n", messages,
               account.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return path.string();
}

}  // namespace

std::string CachedMessageHistory(const std::string& account, const std::string& user_key,
                                 int messages) {
  const fs::path dir = CacheFolder(account, user_key, messages);
  if (dir.empty()) return std::string();
  FolderLock lock(dir);
  if (!lock.held()) return std::string();
  return GeneratedLocked(dir, account, user_key, messages);
}

std::string CachedIndexedMessageHistory(const std::string& account, const std::string& user_key,
                                        int messages) {
  const fs::path dir = CacheFolder(account, user_key, messages);
  if (dir.empty()) return std::string();
  FolderLock lock(dir);
  if (!lock.held()) return std::string();
  std::error_code ec;
  const fs::path path = dir / "msg-indexed-2.db";
  if (CheckedOrRemoved(path)) return path.string();
  const std::string generated = GeneratedLocked(dir, account, user_key, messages);
  if (generated.empty()) return generated;
  const fs::path tmp = PrivateTemp(path);
  if (!fs::copy_file(generated, tmp, ec)) return std::string();
  const auto t0 = std::chrono::steady_clock::now();
  auto* service = new MsgLogService();
  const bool built = service->OpenFile(tmp.string(), user_key, true) &&
                     service->WaitForAddedIndexes() && service->WaitForSearchIndex();
  service->OnUninit();
  service->Release();
  if (!built || !Publish(tmp, path)) {
    std::fprintf(stderr, "message history: indexing %s failed\n", tmp.c_str());
    fs::remove(tmp, ec);
    return std::string();
  }
  std::fprintf(stderr, "message history: indexed for %s in %.1f s\n", account.c_str(),
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  return path.string();
}

}  // namespace zem_bench
