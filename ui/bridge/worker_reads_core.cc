// The worker threads' reads through the core's getters, under the release
// gate.
#include "ui/bridge/worker_reads.h"

#include <atomic>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/chat_history_core.h"

namespace {

// Shared gate between readers and a release. Each read holds the mutex shared for one service
// call, and ReleaseHold holds it exclusively. While releasing is above zero, a new Held finds no
// service and queueRead drops its read.
struct Gate {
  std::shared_mutex mutex;
  std::atomic<int> releasing{0};  // ReleaseHold objects alive
};

// Built on first use and shared by every thread.
Gate& TheGate() {
  static Gate gate;
  return gate;
}

// A service looked up under the gate, which stays held for as long as the
// call that uses it; none while a release is under way.
template <typename T>
class Held {
 public:
  // The first check stops a reader from blocking on a release that is already under way. The
  // second covers a release that raised the count while this reader waited for the lock. That
  // reader then keeps the shared lock but no service, and the release's exclusive lock() waits
  // until this Held is destroyed.
  Held() {
    Gate& gate = TheGate();
    if (gate.releasing.load()) return;
    lock_ = std::shared_lock<std::shared_mutex>(gate.mutex);
    if (gate.releasing.load()) return;  // the release waits for this lock
    service_ = GetService<T>();
  }
  // Points at nothing when the check failed; every caller tests the object as a bool first.
  T* operator->() const { return service_; }
  explicit operator bool() const { return service_ != nullptr; }

 private:
  // Empty when the first check returned; otherwise the shared lock is released when the Held goes
  // out of scope, after the call that used the service.
  std::shared_lock<std::shared_mutex> lock_;
  T* service_ = nullptr;
};

// Keeps the list's order; an empty list gives an empty vector.
std::vector<std::string> ToVector(const std::list<std::string>& ids) {
  return {ids.begin(), ids.end()};
}

class CoreWorkerReads : public WorkerReads {
 public:
  // Each getter below makes its own Held for the call and returns an empty or zero value when
  // there is no service.
  std::vector<std::string> contactIds() override {
    Held<IFcListService> fc;
    std::list<std::string> ids;
    if (fc) fc->GetAllFcIds(ids);
    return ToVector(ids);
  }
  std::vector<std::string> validTeamIds() override {
    Held<ITeamService> team;
    std::list<std::string> ids;
    if (team) team->GetAllValidTeamIds(ids);
    return ToVector(ids);
  }
  // The temporary Held is true only when the gate is open and a service was found; its lock ends
  // with this statement.
  bool hasEnterprise() override { return static_cast<bool>(Held<IEnterpriseService>()); }
  std::vector<std::string> rootDepartments() override {
    Held<IEnterpriseService> ent;
    std::vector<std::string> ids;
    if (ent) ent->GetRootDepartments(ids, true);
    return ids;
  }
  std::vector<std::string> subDepartments(const std::string& department_id) override {
    Held<IEnterpriseService> ent;
    std::vector<std::string> ids;
    if (ent) ent->GetSubDepartments(department_id, ids);
    return ids;
  }
  std::vector<std::string> departmentEmployees(const std::string& department_id) override {
    Held<IEnterpriseService> ent;
    std::vector<std::string> ids;
    if (ent) ent->GetDepartmentEmployees(department_id, ids, false);
    return ids;
  }
  std::string employeeDepartment(const std::string& user_id) override {
    Held<IEnterpriseService> ent;
    return ent ? ent->GetDepartmentIdOfUser(user_id) : std::string();
  }
  std::string userName(const std::string& user_id) override {
    Held<IUInfoService> uinfo;
    return uinfo ? uinfo->GetName(user_id) : std::string();
  }
  std::string showName(const std::string& user_id) override {
    Held<IUInfoService> uinfo;
    return uinfo ? uinfo->GetShowName(user_id) : std::string();
  }
  uint32_t portrait(const std::string& user_id) override {
    Held<IUInfoService> uinfo;
    return uinfo ? uinfo->GetPortraitId(user_id) : 0;
  }
  uint32_t presence(const std::string& user_id) override {
    Held<IPresService> pres;
    return pres ? pres->GetUserPres(user_id, false) : 0;
  }
  std::string teamName(const std::string& team_id) override {
    Held<ITeamService> team;
    return team ? team->GetTeamName(team_id) : std::string();
  }
  std::string contactMemo(const std::string& user_id) override {
    Held<IFcListService> fc;
    return fc ? fc->GetFcMemo(user_id) : std::string();
  }

  void searchHistory(const std::string& keyword, int64_t after, Hits& contacts,
                     Hits& teams) override {
    // Cleared first, so an empty answer leaves no earlier hits in the caller's maps.
    contacts.clear();
    teams.clear();
    Held<IMsgLogService> history;
    if (!history) return;
    MsgLogMap found_contacts, found_teams;
    history->SearchMsgs(keyword, after, found_contacts, found_teams);
    // Each id's core logs are converted to HistoryRecord rows under the same held lock.
    for (const auto& [id, logs] : found_contacts) contacts[id] = HistoryRecordsFromCore(logs);
    for (const auto& [id, logs] : found_teams) teams[id] = HistoryRecordsFromCore(logs);
  }

  Times historyTimes(const std::string& id, uint32_t msg_type, bool files_only,
                     const std::atomic<bool>* stop) override {
    Times times;
    Held<IMsgLogService> history;
    // |stop| is handed to the service unchanged; |times| stays empty without a service.
    if (history) history->GetMsgTimes(id, msg_type, files_only, times, stop);
    return times;
  }

  uint32_t historyCount(const std::string& id, uint32_t msg_type) override {
    Held<IMsgLogService> history;
    return history ? history->GetMsgCount(id, msg_type) : 0;
  }

  uint32_t historyCountAfter(const std::string& id, uint32_t msg_type, int64_t serial) override {
    Held<IMsgLogService> history;
    return history ? history->GetMsgCountAfter(id, msg_type, serial) : 0;
  }

  std::vector<HistoryRecord> historyHeads(const std::vector<int64_t>& serials) override {
    Held<IMsgLogService> history;
    std::vector<MsgLog> logs;
    if (history) history->GetMsgHeadsAside(serials, kHistoryShownBodyBytes + 1, logs);
    std::vector<HistoryRecord> rows = HistoryRecordsFromCore(logs);
    // Every row returned is trimmed by CutToShownBody, even when the service is absent and the
    // list is empty.
    for (HistoryRecord& row : rows) CutToShownBody(row);
    return rows;
  }

  void searchHistoryTimes(const std::string& keyword, int64_t after, HitTimes& contacts,
                          HitTimes& teams) override {
    contacts.clear();
    teams.clear();
    Held<IMsgLogService> history;
    if (history) history->SearchMsgTimes(keyword, after, contacts, teams);
  }

  void searchHistoryPages(const std::string& keyword, int64_t after,
                          const TimesPage& page) override {
    Held<IMsgLogService> history;
    if (history) history->SearchMsgTimesPaged(keyword, after, page);
  }
};

// Null unless setCurrent installed other reads; current() falls back to the core reads.
WorkerReads* g_installed = nullptr;

// The workers of startWorker. Never destroyed: a worker still running when
// the process ends must not meet a destroyed list.
struct Workers {
  // |ended| is shared with the thread's lambda, so the flag outlives the entry. It is written and
  // read only under |mutex|.
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> ended = std::make_shared<bool>(false);  // under |mutex|
  };
  std::mutex mutex;
  std::list<Entry> entries;

  // Takes the workers that |ended| selects out of the list.
  std::vector<std::thread> Take(bool ended_only) {
    // With ended_only false, running workers are taken too and joining them is the caller's job.
    // Each thread is moved out before its entry is erased, since destroying a joinable std::thread
    // terminates the process.
    std::vector<std::thread> out;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = entries.begin(); it != entries.end();) {
      if (ended_only && !*it->ended) {
        ++it;
        continue;
      }
      out.push_back(std::move(it->thread));
      it = entries.erase(it);
    }
    return out;
  }
};

Workers& TheWorkers() {
  // Allocated once and never deleted, so no static destructor runs while workers may still use it.
  static Workers* workers = new Workers;
  return *workers;
}

// The reads of queueRead and whether a worker is taking them. Never
// destroyed, as the workers' list.
struct ReadQueue {
  struct Read {
    // Only a weak reference: a read whose owner is gone by its turn is skipped.
    std::weak_ptr<const void> owner;
    std::function<void()> body;
  };
  std::mutex mutex;
  std::deque<Read> reads;
  bool reading = false;

  // The reads queued, taken out (to be dropped outside the lock).
  std::deque<Read> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex);
    // Leaves |reads| empty; the returned deque, with the reads' captured state, is destroyed by
    // the caller after the lock is released.
    return std::exchange(reads, {});
  }
};

ReadQueue& TheReadQueue() {
  static ReadQueue* queue = new ReadQueue;
  return *queue;
}

// The worker of queueRead: the reads one at a time, until none is left.
void TakeQueuedReads() {
  // |reading| is cleared in the same locked step that finds the queue empty. A queueRead that
  // pushes afterwards therefore sees it false and starts a new worker, so no read is left without
  // one.
  ReadQueue& queue = TheReadQueue();
  for (;;) {
    ReadQueue::Read read;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.reads.empty()) {
        queue.reading = false;
        return;
      }
      read = std::move(queue.reads.front());
      queue.reads.pop_front();
    }
    // Each body runs outside the queue's lock, so queueRead can add reads while one is running.
    if (read.owner.expired() || TheGate().releasing.load()) continue;
    read.body();
  }
}

}  // namespace

void WorkerReads::startWorker(std::function<void()> body) {
  Workers& workers = TheWorkers();
  std::lock_guard<std::mutex> lock(workers.mutex);
  // std::list keeps |entry| valid as other workers are added and erased. The entry exists before
  // its thread can reach Take, which waits for this lock.
  Workers::Entry& entry = workers.entries.emplace_back();
  entry.thread = std::thread([&workers, ended = entry.ended, body = std::move(body)]() mutable {
    // Each new worker first joins the workers already ended, so finished threads do not pile up.
    for (std::thread& t : workers.Take(true)) t.join();
    body();
    // Reset before |ended| is set, so the captured state is destroyed on this thread before any
    // joiner sees it ended.
    body = nullptr;  // what the body kept goes on this thread
    std::lock_guard<std::mutex> lock(workers.mutex);
    *ended = true;
  });
}

void WorkerReads::waitForWorkers() {
  // Repeats because a worker being joined can start another, for example through queueRead. The
  // loop ends only when a Take finds the list empty.
  for (;;) {
    std::vector<std::thread> threads = TheWorkers().Take(false);
    if (threads.empty()) return;
    for (std::thread& t : threads) t.join();
  }
}

void WorkerReads::queueRead(std::weak_ptr<const void> owner, std::function<void()> read) {
  ReadQueue& queue = TheReadQueue();
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    if (TheGate().releasing.load()) return;  // |read| goes with this frame
    queue.reads.push_back({std::move(owner), std::move(read)});
    if (queue.reading) return;
    queue.reading = true;
  }
  startWorker(TakeQueuedReads);
}

// Counts ended workers not yet joined as well as running ones.
size_t WorkerReads::workersNotJoined() {
  Workers& workers = TheWorkers();
  std::lock_guard<std::mutex> lock(workers.mutex);
  return workers.entries.size();
}

WorkerReads& WorkerReads::current() {
  // Built on the first call; the installed reads take precedence while set.
  static CoreWorkerReads core;
  return g_installed ? *g_installed : core;
}

void WorkerReads::setCurrent(WorkerReads* reads) { g_installed = reads; }

WorkerReads::ReleaseHold::ReleaseHold() {
  // The order matters. Raising the count first makes new Held objects and queueRead answer empty.
  // Queued reads are then dropped, and every worker is joined after its current read. Finally the
  // exclusive lock waits for any Held still alive on other threads.
  ++TheGate().releasing;
  TheReadQueue().TakeAll();  // dropped here; the worker ends after the read it runs
  waitForWorkers();
  TheGate().mutex.lock();
}

WorkerReads::ReleaseHold::~ReleaseHold() {
  // Unlocked before the count drops, the reverse of the constructor's order.
  TheGate().mutex.unlock();
  --TheGate().releasing;
}
