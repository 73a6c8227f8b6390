// Test stand-ins for the windows' seams to the core: an in-memory history
// (ChatHistory), a recording sender (ChatSender), a scripted file-service
// cache (FileServiceCache), scripted worker reads (WorkerReads) and a
// scripted own profile (OwnInfo). Each
// installs itself while it lives and restores the core's on destruction.
//
// Threads: the test's thread; ScriptedWorkerReads answers any thread once
// its fields are set (it only reads them).
#ifndef UI_TESTING_SEAM_FAKES_H_
#define UI_TESTING_SEAM_FAKES_H_

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ui/bridge/chat_history.h"
#include "ui/bridge/chat_sender.h"
#include "ui/bridge/file_service_cache.h"
#include "ui/bridge/own_info.h"
#include "ui/bridge/worker_reads.h"

namespace zem_test {

// The history as rows in memory, answering as the history service does
// (serials from 1, deleted rows never read, type 0 meaning any type).
// |available| false answers as with no history service. |calls| names every
// bounded read ("unreadBefore <before> <limit>", "serialRange ...") so a
// test can see how a caller read. As the core's, newest and unreadBefore
// leave a row whose body is longer than kHistoryShownBodyBytes + 1 pending
// (head_pending); readPendingHeads keeps its answer in |pending_reads| until
// the test calls AnswerPendingReads, which, as the core's, makes no read
// whose owner has expired.
class FakeChatHistory : public ChatHistory {
 public:
  FakeChatHistory() { ChatHistory::setCurrent(this); }
  ~FakeChatHistory() override { ChatHistory::setCurrent(nullptr); }

  struct Row {
    HistoryRecord record;
    bool deleted = false;
  };
  bool is_available = true;
  std::vector<Row> rows;  // in serial order
  std::vector<std::string> calls;

  // Adds a stored row directly (the serial is assigned); its serial.
  int64_t Add(HistoryRecord record) {
    record.serial = static_cast<int64_t>(rows.size()) + 1;
    rows.push_back({record, false});
    return record.serial;
  }

  bool available() override { return is_available; }

  int64_t insert(const HistoryRecord& record) override {
    return is_available ? Add(record) : 0;
  }

  std::optional<HistoryRecord> bySerial(int64_t serial) override {
    const Row* row = Find(serial);
    return row && !row->deleted ? std::optional<HistoryRecord>(row->record) : std::nullopt;
  }
  std::optional<HistoryRecord> last(const std::string& id, uint32_t msg_type) override {
    auto all = Select(id, msg_type, [](const HistoryRecord&) { return true; });
    return all.empty() ? std::nullopt : std::optional<HistoryRecord>(all.back());
  }
  std::vector<HistoryRecord> page(const std::string& id, uint32_t msg_type, int limit,
                                  int offset, Order order) override {
    auto all = Select(id, msg_type, [](const HistoryRecord&) { return true; });
    if (order == Order::kNewestFirst) std::reverse(all.begin(), all.end());
    return Slice(all, limit, offset);
  }
  std::vector<HistoryRecord> filePage(const std::string& id, int limit, int offset) override {
    auto all = Select(id, kHistoryTypeChat, [](const HistoryRecord& r) {
      return r.msg_subtype == kHistorySubtypeFile;
    });
    std::reverse(all.begin(), all.end());
    return Slice(all, limit, offset);
  }
  std::vector<HistoryRecord> serialRange(const std::string& id, uint32_t msg_type, int64_t first,
                                         int64_t last, int limit) override {
    calls.push_back("serialRange " + std::to_string(first) + " " + std::to_string(last) + " " +
                    std::to_string(limit));
    auto all = Select(id, msg_type, [&](const HistoryRecord& r) {
      return r.serial >= first && r.serial <= last;
    });
    return Slice(all, limit, 0);
  }
  std::vector<HistoryRecord> unreadBefore(const std::string& id, uint32_t msg_type,
                                          int64_t before, int limit) override {
    calls.push_back("unreadBefore " + std::to_string(before) + " " + std::to_string(limit));
    auto all = Select(id, msg_type,
                      [&](const HistoryRecord& r) { return !r.read && r.serial < before; });
    std::reverse(all.begin(), all.end());
    return Cut(Slice(all, limit, 0));
  }
  std::vector<HistoryRecord> newest(const std::string& id, uint32_t msg_type, int limit) override {
    auto all = Select(id, msg_type, [](const HistoryRecord&) { return true; });
    std::reverse(all.begin(), all.end());
    return Cut(Slice(all, limit, 0));
  }

  struct PendingRead {
    std::vector<int64_t> serials;
    std::weak_ptr<const void> owner;
    Heads done;
  };
  std::vector<PendingRead> pending_reads;
  void readPendingHeads(std::vector<int64_t> serials, std::weak_ptr<const void> owner,
                        Heads done) override {
    calls.push_back("readPendingHeads " + std::to_string(serials.size()));
    pending_reads.push_back({std::move(serials), std::move(owner), std::move(done)});
  }
  // Answers the reads asked so far whose owners are there, as the history
  // is now; how many.
  size_t AnswerPendingReads() {
    std::vector<PendingRead> reads = std::move(pending_reads);
    pending_reads.clear();
    size_t made = 0;
    for (PendingRead& read : reads) {
      if (read.owner.expired()) continue;
      ++made;
      std::vector<HistoryRecord> rows;
      for (int64_t serial : read.serials) {
        if (std::optional<HistoryRecord> row = bySerial(serial)) {
          CutToShownBody(*row);
          rows.push_back(std::move(*row));
        }
      }
      read.done(std::move(rows));
    }
    return made;
  }

  uint32_t count(const std::string& id, uint32_t msg_type) override {
    return Count(id, msg_type, [](const HistoryRecord&) { return true; });
  }
  uint32_t unreadCount(const std::string& id, uint32_t msg_type) override {
    return Count(id, msg_type, [](const HistoryRecord& r) { return !r.read; });
  }
  uint32_t readCount(const std::string& id, uint32_t msg_type) override {
    return Count(id, msg_type, [](const HistoryRecord& r) { return r.read; });
  }

  std::vector<std::pair<int64_t, int64_t>> times(const std::string& id, uint32_t msg_type,
                                                 bool files_only) override {
    std::vector<std::pair<int64_t, int64_t>> out;
    if (msg_type == 0) return out;  // the one read where 0 is no type at all
    for (const HistoryRecord& r : Select(id, msg_type, [&](const HistoryRecord& r) {
           return !files_only || r.msg_subtype == kHistorySubtypeFile;
         }))
      out.emplace_back(r.serial, r.msg_time);
    return out;
  }
  // Set by the test: (id, year, month) -> flags.
  std::map<std::tuple<std::string, int, int>, std::vector<bool>> days;
  std::vector<bool> daysOfMonth(const std::string& id, int year, int month, int n,
                                bool) override {
    auto it = days.find({id, year, month});
    std::vector<bool> out = it == days.end() ? std::vector<bool>() : it->second;
    if (is_available) out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }

  bool markRead(const std::string& id, uint32_t msg_type) override {
    if (!is_available) return false;
    for (Row& row : rows)
      if (Matches(row, id, msg_type)) row.record.read = true;
    return true;
  }
  bool markOneRead(int64_t serial) override {
    Row* row = Find(serial);
    if (row) row->record.read = true;
    return is_available;
  }
  bool setParam(int64_t serial, const std::string& param) override {
    Row* row = Find(serial);
    if (row) row->record.msg_param = param;
    return is_available;
  }
  bool remove(int64_t serial) override {
    Row* row = Find(serial);
    if (row) row->deleted = true;
    return is_available;
  }
  bool removeConversation(const std::string& id, uint32_t msg_type) override {
    if (!is_available) return false;
    for (Row& row : rows)
      if (Matches(row, id, msg_type)) row.deleted = true;
    return true;
  }

 private:
  Row* Find(int64_t serial) {
    if (!is_available || serial < 1 || serial > static_cast<int64_t>(rows.size())) return nullptr;
    return &rows[static_cast<size_t>(serial - 1)];
  }
  static bool Matches(const Row& row, const std::string& id, uint32_t msg_type) {
    return !row.deleted && row.record.id == id && (msg_type == 0 || row.record.msg_type == msg_type);
  }
  template <typename Pred>
  std::vector<HistoryRecord> Select(const std::string& id, uint32_t msg_type, Pred pred) {
    std::vector<HistoryRecord> out;
    if (!is_available) return out;
    for (const Row& row : rows)
      if (Matches(row, id, msg_type) && pred(row.record)) out.push_back(row.record);
    return out;
  }
  template <typename Pred>
  uint32_t Count(const std::string& id, uint32_t msg_type, Pred pred) {
    return static_cast<uint32_t>(Select(id, msg_type, pred).size());
  }
  static std::vector<HistoryRecord> Cut(std::vector<HistoryRecord> rows) {
    for (HistoryRecord& row : rows) {
      if (row.msg_body.size() > kHistoryShownBodyBytes + 1)
        row = HistoryRecord{.serial = row.serial, .id = row.id, .msg_type = row.msg_type,
                            .msg_from_uid = row.msg_from_uid, .msg_from = row.msg_from,
                            .read = row.read, .head_pending = true};
      CutToShownBody(row);
    }
    return rows;
  }
  static std::vector<HistoryRecord> Slice(const std::vector<HistoryRecord>& all, int limit,
                                          int offset) {
    if (limit < 1 || offset < 0 || static_cast<size_t>(offset) >= all.size()) return {};
    const size_t end = std::min(all.size(), static_cast<size_t>(offset) + static_cast<size_t>(limit));
    return {all.begin() + offset, all.begin() + static_cast<std::ptrdiff_t>(end)};
  }
};

// Every send kept in order; |available| false answers as with no services.
// Team sends take serials from |next_team_serial| on.
class RecordingChatSender : public ChatSender {
 public:
  RecordingChatSender() { ChatSender::setCurrent(this); }
  ~RecordingChatSender() override { ChatSender::setCurrent(nullptr); }

  struct Sent {
    std::string what;  // "user", "session", "fields", "team"
    std::string to;    // peer, session or team id
    ChatText text;
    std::map<uint32_t, std::string> fields;
    uint32_t serial = 0;
  };
  struct Image {
    bool receive = false;
    uint32_t kind = 0;
    std::string target_id;
    uint32_t image_type = 0;
    std::string path, md5;  // receiving: the folder in |path|
    int64_t serial = 0;
    std::vector<std::string> recipients;
  };
  bool available = true;
  // The session and team services refuse every message (nothing is sent).
  bool refuse = false;
  uint32_t next_team_serial = 1;
  std::map<std::string, std::vector<std::string>> members;  // team id -> members
  // (uid, team id or "") -> author name; an unnamed author is its uid.
  std::map<std::pair<std::string, std::string>, std::string> names;
  std::vector<Sent> sent;
  std::vector<Image> images;

  bool sayToUser(const std::string& peer, const ChatText& text) override {
    return Record({"user", peer, text, {}, 0});
  }
  bool sayToSession(const std::string& session_id, const ChatText& text) override {
    return Record({"session", session_id, text, {}, 0});
  }
  bool sayFields(const std::string& peer, const std::string& session_id,
                 const std::map<uint32_t, std::string>& fields) override {
    return Record({"fields", session_id.empty() ? peer : session_id, {}, fields, 0});
  }
  uint32_t sayToTeam(const std::string& team_id, const ChatText& text) override {
    if (!available || refuse) return 0;
    const uint32_t serial = next_team_serial++;
    Record({"team", team_id, text, {}, serial});
    return serial;
  }
  std::vector<std::string> teamMembers(const std::string& team_id) override {
    auto it = members.find(team_id);
    return available && it != members.end() ? it->second : std::vector<std::string>();
  }
  std::optional<std::string> authorName(const std::string& uid,
                                        const std::string& team_id) override {
    if (!available) return std::nullopt;
    auto it = names.find({uid, team_id});
    return it == names.end() ? uid : it->second;
  }
  bool sendImage(uint32_t kind, const std::string& target_id, uint32_t image_type,
                 const std::string& path, const std::string& md5, int64_t serial,
                 const std::vector<std::string>& recipients) override {
    if (!available) return false;
    images.push_back({false, kind, target_id, image_type, path, md5, serial, recipients});
    return true;
  }
  bool receiveImage(const std::string& folder, const std::string& md5, int64_t serial) override {
    if (!available) return false;
    images.push_back({true, 0, "", 0, folder, md5, serial, {}});
    return true;
  }

 private:
  bool Record(Sent s) {
    if (!available || refuse) return false;
    sent.push_back(std::move(s));
    return true;
  }
};

// The MD5 cache and the two in-flight lists as plain containers.
class FakeFileServiceCache : public FileServiceCache {
 public:
  FakeFileServiceCache() { FileServiceCache::setCurrent(this); }
  ~FakeFileServiceCache() override { FileServiceCache::setCurrent(nullptr); }

  bool available = true;
  std::map<std::string, std::string> md5_files;  // md5 -> path
  std::vector<PictureInFlight> sending, receiving;

  std::optional<std::string> fileByMd5(const std::string& md5) override {
    auto it = md5_files.find(md5);
    if (!available || it == md5_files.end()) return std::nullopt;
    return it->second;
  }
  bool saveMd5File(const std::string& md5, const std::string& file_path) override {
    if (!available) return false;
    md5_files[md5] = file_path;
    return true;
  }
  bool removeMd5File(const std::string& md5, const std::string& file_path) override {
    auto it = md5_files.find(md5);
    if (!available || it == md5_files.end() || it->second != file_path) return false;
    md5_files.erase(it);
    return true;
  }
  std::optional<PictureInFlight> findInFlight(int64_t serial, const std::string& md5,
                                              bool is_send) override {
    auto& list = List(is_send);
    auto it = std::find_if(list.begin(), list.end(), [&](const PictureInFlight& p) {
      return p.serial == serial && p.md5 == md5;
    });
    if (!available || it == list.end()) return std::nullopt;
    return *it;
  }
  std::vector<PictureInFlight> queryInFlight(const std::string& task_id, bool is_send) override {
    std::vector<PictureInFlight> out;
    if (!available || task_id.empty()) return out;
    for (const PictureInFlight& p : List(is_send))
      if (p.task_id == task_id) {
        out.push_back(p);
        break;
      }
    return out;
  }
  bool removeInFlight(int64_t serial, const std::string& md5, bool is_send) override {
    auto& list = List(is_send);
    auto it = std::find_if(list.begin(), list.end(), [&](const PictureInFlight& p) {
      return p.serial == serial && p.md5 == md5;
    });
    if (!available || it == list.end()) return false;
    list.erase(it);
    return true;
  }

 private:
  std::vector<PictureInFlight>& List(bool is_send) { return is_send ? sending : receiving; }
};

// Answers set field by field before the worker threads start.
class ScriptedWorkerReads : public WorkerReads {
 public:
  ScriptedWorkerReads() { WorkerReads::setCurrent(this); }
  ~ScriptedWorkerReads() override { WorkerReads::setCurrent(nullptr); }

  std::vector<std::string> contacts, teams, roots;
  bool enterprise = true;
  std::map<std::string, std::vector<std::string>> sub_departments, employees;
  std::map<std::string, std::string> names, show_names, team_names, memos;
  std::map<std::string, uint32_t> portraits, presences;
  Hits history_contacts, history_teams;  // every search finds these
  // The history viewer's time lists; null answers empty.
  std::function<Times(const std::string&, uint32_t, bool)> history_times;
  // Called on the reading thread before each of those lists is read, not
  // before the counts (a test holds the list there); must be thread-safe.
  std::function<void()> on_history_list;
  // Then called with the list's stop flag (may be null); a list whose flag
  // is set after it answers empty. Must be thread-safe.
  std::function<void(const std::atomic<bool>* stop)> on_history_list_stop;
  // Called on the searching thread as each history search begins (a test
  // holds searches there); must be thread-safe.
  std::function<void(const std::string& keyword, int64_t after)> on_search;
  // Hits per page of searchHistoryPages, in serial order (0: one page);
  // before each page after the first, on_search_page gets its number (1, 2,
  // ...) on the searching thread (a test holds the search there); must be
  // thread-safe.
  size_t history_page_hits = 0;
  std::function<void(int page)> on_search_page;
  // The long rows' heads (historyHeads), on the reading thread; null
  // answers none. Must be thread-safe.
  std::function<std::vector<HistoryRecord>(const std::vector<int64_t>& serials)> history_heads;

  std::vector<std::string> contactIds() override { return contacts; }
  std::vector<std::string> validTeamIds() override { return teams; }
  bool hasEnterprise() override { return enterprise; }
  std::vector<std::string> rootDepartments() override { return enterprise ? roots : Ids(); }
  std::vector<std::string> subDepartments(const std::string& id) override {
    return Get(sub_departments, id, Ids());
  }
  std::vector<std::string> departmentEmployees(const std::string& id) override {
    return Get(employees, id, Ids());
  }
  // The first department of |employees| that lists the person.
  std::string employeeDepartment(const std::string& user_id) override {
    for (const auto& [department, ids] : employees) {
      if (std::find(ids.begin(), ids.end(), user_id) != ids.end()) return department;
    }
    return std::string();
  }
  std::string userName(const std::string& id) override { return Get(names, id, std::string()); }
  std::string showName(const std::string& id) override {
    return Get(show_names, id, std::string());
  }
  uint32_t portrait(const std::string& id) override { return Get(portraits, id, 0u); }
  uint32_t presence(const std::string& id) override { return Get(presences, id, 0u); }
  std::string teamName(const std::string& id) override {
    return Get(team_names, id, std::string());
  }
  std::string contactMemo(const std::string& id) override { return Get(memos, id, std::string()); }
  void searchHistory(const std::string& keyword, int64_t after, Hits& found_contacts,
                     Hits& found_teams) override {
    if (on_search) on_search(keyword, after);
    found_contacts = history_contacts;
    found_teams = history_teams;
  }
  Times historyTimes(const std::string& id, uint32_t msg_type, bool files_only,
                     const std::atomic<bool>* stop) override {
    if (on_history_list) on_history_list();
    if (on_history_list_stop) on_history_list_stop(stop);
    if (stop && stop->load()) return Times();
    return history_times ? history_times(id, msg_type, files_only) : Times();
  }
  std::vector<HistoryRecord> historyHeads(const std::vector<int64_t>& serials) override {
    return history_heads ? history_heads(serials) : std::vector<HistoryRecord>();
  }
  uint32_t historyCount(const std::string& id, uint32_t msg_type) override {
    return history_times ? static_cast<uint32_t>(history_times(id, msg_type, false).size()) : 0;
  }
  uint32_t historyCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) override {
    uint32_t newer = 0;
    if (history_times)
      for (const auto& [row, time] : history_times(id, msg_type, false))
        if (row > serial) ++newer;
    return newer;
  }
  void searchHistoryTimes(const std::string& keyword, int64_t after, HitTimes& found_contacts,
                          HitTimes& found_teams) override {
    if (on_search) on_search(keyword, after);
    auto times = [](const Hits& hits) {
      HitTimes out;
      for (const auto& [id, rows] : hits)
        for (const HistoryRecord& r : rows) out[id].emplace_back(r.serial, r.msg_time);
      return out;
    };
    found_contacts = times(history_contacts);
    found_teams = times(history_teams);
  }
  void searchHistoryPages(const std::string& keyword, int64_t after,
                          const TimesPage& page) override {
    HitTimes contacts, teams;
    searchHistoryTimes(keyword, after, contacts, teams);
    if (history_page_hits == 0) {
      if (!contacts.empty() || !teams.empty()) page(contacts, teams, 1.0);
      return;
    }
    struct Found {
      int64_t serial, time;
      bool team;
      std::string id;
    };
    std::vector<Found> found;
    for (const auto& [id, list] : contacts)
      for (const auto& [serial, time] : list) found.push_back({serial, time, false, id});
    for (const auto& [id, list] : teams)
      for (const auto& [serial, time] : list) found.push_back({serial, time, true, id});
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.serial < b.serial; });
    for (size_t from = 0, n = 0; from < found.size(); from += history_page_hits, ++n) {
      if (n > 0 && on_search_page) on_search_page(static_cast<int>(n));
      HitTimes page_contacts, page_teams;
      const size_t end = std::min(found.size(), from + history_page_hits);
      for (size_t i = from; i < end; ++i)
        (found[i].team ? page_teams : page_contacts)[found[i].id].emplace_back(found[i].serial,
                                                                               found[i].time);
      if (!page(page_contacts, page_teams, static_cast<double>(end) / found.size())) return;
    }
  }

 private:
  using Ids = std::vector<std::string>;
  template <typename Map, typename V>
  static V Get(const Map& map, const std::string& key, V fallback) {
    auto it = map.find(key);
    return it == map.end() ? fallback : it->second;
  }
};

// The own profile from |profile|; every send is one line in |calls|
// ("info 0x150001 Al", "number 0x150003 1", "card 0x200002 555",
// "signature hi", "requestCard"). Sends change nothing in |profile| (the
// server answers later). |available| false answers as with no core.
class RecordingOwnInfo : public OwnInfo {
 public:
  RecordingOwnInfo() { OwnInfo::setCurrent(this); }
  ~RecordingOwnInfo() override { OwnInfo::setCurrent(nullptr); }

  bool available = true;
  OwnProfile profile;
  std::vector<std::string> calls;

  std::optional<OwnProfile> read() override {
    if (!available) return std::nullopt;
    return profile;
  }
  bool requestCard() override { return Record("requestCard"); }
  bool updateInfoText(uint32_t tag, const std::string& text, OwnEditDone done) override {
    return Record("info " + Hex(tag) + " " + text, std::move(done));
  }
  bool updateInfoNumber(uint32_t tag, uint32_t value, OwnEditDone done) override {
    return Record("number " + Hex(tag) + " " + std::to_string(value), std::move(done));
  }
  bool updateCard(uint32_t tag, const std::string& text, OwnEditDone done) override {
    return Record("card " + Hex(tag) + " " + text, std::move(done));
  }
  bool updateSignature(const std::string& text, OwnEditDone done) override {
    if (!available) return false;
    if (text != profile.signature) Record("signature " + text, std::move(done));
    return true;
  }
  // The server's answer to every edit sent and not yet answered, in order.
  void answer(int32_t result) {
    std::vector<OwnEditDone> answering;
    answering.swap(waiting);
    for (OwnEditDone& done : answering)
      if (done) done(result);
  }
  std::vector<OwnEditDone> waiting;  // the edits sent, their answers not yet given
  // The sends, without the card refreshes.
  std::vector<std::string> sends() const {
    std::vector<std::string> out;
    for (const std::string& c : calls)
      if (c != "requestCard") out.push_back(c);
    return out;
  }

 private:
  static std::string Hex(uint32_t tag) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", tag);
    return text;
  }
  bool Record(std::string line, OwnEditDone done = {}) {
    if (!available) return false;
    calls.push_back(std::move(line));
    if (done) waiting.push_back(std::move(done));
    return true;
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_SEAM_FAKES_H_
