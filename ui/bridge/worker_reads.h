// What the windows' worker threads read of the core: the quick search's
// cache builder and search thread (contacts, teams, the company directory,
// names and presence) and the history search thread (the history's text
// search). Everything comes back as plain copies. The real one
// (ui/bridge/worker_reads_core.cc) calls these core getters, each safe off
// the core thread because it only reads state that locks itself:
//
//   IFcListService::GetAllFcIds,          the "fclist" rows (keys, the memo);
//     GetFcMemo                           the document store locks itself
//   IUInfoService::GetName, GetShowName,  "uinfo" rows, the contact memo
//     GetPortraitId                       ("fclist") and the employee name
//                                         (the enterprise index, its own
//                                         locks); no network
//   IPresService::GetUserPres             the "present" row (document store)
//   ITeamService::GetAllValidTeamIds,     "tinfo" / "tlist" rows (document
//     GetTeamName                         store); no network
//   IEnterpriseService::GetRootDepartments, GetSubDepartments,
//     GetDepartmentEmployees              the in-memory directory index
//                                         under the service's department and
//                                         employee locks
//   IEnterpriseService::GetDepartmentIdOfUser
//                                         the employee's row (document store)
//   IMsgLogService::SearchMsgs,           the history's own lock, taken in
//     SearchMsgTimes, SearchMsgTimesPaged short steps so incoming messages
//                                         are stored meanwhile
//   IMsgLogService::GetMsgTimes,          the history's own lock (a list
//                                         read stops at a flag)
//     GetMsgCount, GetMsgCountAfter
//   IMsgLogService::GetMsgHeadsAside      a connection of the history's
//                                         own for these reads
//
// Lifetime: every call looks its service up afresh and holds the release
// gate (shared) while it runs; the logout's release of the core object
// takes the gate alone (ReleaseHold), so it waits for the calls running;
// a call begun meanwhile or later answers empty. A worker thread
// may therefore outlive the core; it still has to stop on its own. Reads
// queued with queueRead and not begun are dropped by the release instead.
//
// Without a core object or the service every call answers empty (0, "",
// false).
//
// Threads: any thread, concurrently. Tests install their own with
// setCurrent (before the threads start; ui/testing/seam_fakes.h).
#ifndef UI_BRIDGE_WORKER_READS_H_
#define UI_BRIDGE_WORKER_READS_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ui/bridge/chat_history.h"

class WorkerReads {
 public:
  virtual ~WorkerReads() = default;

  // The quick search's caches.
  virtual std::vector<std::string> contactIds() = 0;
  virtual std::vector<std::string> validTeamIds() = 0;
  virtual bool hasEnterprise() = 0;
  // Every top-level department (the "null" entry included).
  virtual std::vector<std::string> rootDepartments() = 0;
  virtual std::vector<std::string> subDepartments(const std::string& department_id) = 0;
  // The department's own employees, without its sub-departments'.
  virtual std::vector<std::string> departmentEmployees(const std::string& department_id) = 0;
  // The department of a directory employee; "" for anybody the directory
  // does not hold (a personal contact from outside the company).
  virtual std::string employeeDepartment(const std::string& user_id) = 0;
  virtual std::string userName(const std::string& user_id) = 0;
  virtual std::string showName(const std::string& user_id) = 0;
  virtual uint32_t portrait(const std::string& user_id) = 0;
  virtual uint32_t presence(const std::string& user_id) = 0;  // not folded
  virtual std::string teamName(const std::string& team_id) = 0;
  // A personal contact's memo ("" for anybody else).
  virtual std::string contactMemo(const std::string& user_id) = 0;

  // The history search: rows whose plain text holds |keyword| (after
  // |after| µs when not 0), in serial order, one-to-one rows by peer into
  // |contacts| and team rows by team into |teams| (both cleared first).
  using Hits = std::map<std::string, std::vector<HistoryRecord>>;
  virtual void searchHistory(const std::string& keyword, int64_t after, Hits& contacts,
                             Hits& teams) = 0;
  // The history viewer's (serial, msg_time) list of a conversation and
  // type (file-transfer rows only with |files_only|), oldest first; an
  // empty list soon after |stop| (may be null) is set.
  using Times = std::vector<std::pair<int64_t, int64_t>>;
  virtual Times historyTimes(const std::string& id, uint32_t msg_type, bool files_only,
                             const std::atomic<bool>* stop = nullptr) = 0;
  // The number of rows of that list without files_only.
  virtual uint32_t historyCount(const std::string& id, uint32_t msg_type) = 0;
  // The number of rows of that list (without files_only) newer than
  // |serial|. This one counts them in historyTimes; the core's asks the
  // store, which counts them in its page index without reading the rows.
  virtual uint32_t historyCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) {
    uint32_t newer = 0;
    for (const auto& [row, time] : historyTimes(id, msg_type, false))
      if (row > serial) ++newer;
    return newer;
  }
  // The conversation view's long rows (ChatHistory::readPendingHeads):
  // rows |serials| as ChatHistory::newest gives them, bodies cut, read
  // beside the GUI thread's reads, so a row of megabytes holds none of them
  // up. This one answers none.
  virtual std::vector<HistoryRecord> historyHeads(const std::vector<int64_t>& serials) {
    (void)serials;
    return {};
  }
  // The same search keeping (serial, msg_time) of each row only (the store
  // drops the rows as it sorts them in).
  using HitTimes = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;
  virtual void searchHistoryTimes(const std::string& keyword, int64_t after, HitTimes& contacts,
                                  HitTimes& teams) = 0;
  // The same search handing its hits over a page at a time as it finds
  // them (IMsgLogService::SearchMsgTimesPaged): |page| gets the hits found
  // since the last page, by conversation, in serial order, and the part of
  // the search done (0..1), on the calling thread; false from |page| ends
  // the search. This one hands searchHistoryTimes' result over as one page.
  using TimesPage = std::function<bool(HitTimes& contacts, HitTimes& teams, double done)>;
  virtual void searchHistoryPages(const std::string& keyword, int64_t after,
                                  const TimesPage& page) {
    HitTimes contacts, teams;
    searchHistoryTimes(keyword, after, contacts, teams);
    if (!contacts.empty() || !teams.empty()) page(contacts, teams, 1.0);
  }

  // The installed reads, else the core's.
  static WorkerReads& current();
  static void setCurrent(WorkerReads* reads);  // not owned; null: the core's

  // A worker thread that reads through these calls and must be gone before
  // the core object is (the history search's): started here and never
  // joined by its starter, so a window never waits for a search in its
  // store. Ended workers are joined by the next worker as it starts, the
  // rest by the release of the core object (ReleaseHold) or by
  // waitForWorkers. A worker must stop on its own and never wait for the
  // GUI thread. Any thread.
  static void startWorker(std::function<void()> body);
  // Joins every worker started so far (and those they start meanwhile).
  // Not on the GUI thread in the app; tests call it at their end.
  static void waitForWorkers();
  // A read that only its |owner| wants (the conversation view's long rows:
  // a read of a row of megabytes walks its whole body): the reads queued
  // here run one at a time, in the order queued, on one worker of
  // startWorker's, started as the first comes and ended once none is left.
  // A read whose |owner| has expired when its turn comes is dropped, not
  // run; so is every read still queued once a release begins (ReleaseHold
  // waits only for the one running), and one queued during a release. A
  // read dropped is destroyed on the thread that drops it. Any thread.
  static void queueRead(std::weak_ptr<const void> owner, std::function<void()> read);
  // Workers started and not joined yet (ended ones included). Any thread.
  static size_t workersNotJoined();

  // Made by the thread that releases the core object, around the release:
  // from its start reads answer empty at once (so a busy search never holds
  // a logout up) and the reads queued with queueRead are dropped; then it
  // waits for the workers of startWorker to end and for the reads still
  // running.
  class ReleaseHold {
   public:
    ReleaseHold();
    ~ReleaseHold();
    ReleaseHold(const ReleaseHold&) = delete;
    ReleaseHold& operator=(const ReleaseHold&) = delete;
  };
};

#endif  // UI_BRIDGE_WORKER_READS_H_
