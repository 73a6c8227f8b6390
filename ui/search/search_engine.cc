/*
 * Keeps the quick search's person and team caches and runs searches over them on background
 * threads, handing every result back to the GUI thread. A cache thread fills the three lists once
 * through BuildSearchCaches, builds the PersonList indexes and a first SearchSnapshot, and posts
 * them to onBuilt, where the edits queued meanwhile are replayed. Each startSearch bumps the
 * generation, takes a snapshot (copied again only after an edit set changed_) and starts a thread
 * running RunSearch. That thread's groups and final end note come back through MainThreadHop. The
 * Shared owner pointer makes posts that arrive after destruction do nothing, and onSearchEnded
 * joins each search thread.
 */
#include "ui/search/search_engine.h"

#include <QSet>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/common/search_helper.h"
#include "ui/common/std_text.h"

// Reached from the posted calls; |owner| is read and cleared on the GUI
// thread only, so a call posted after the engine went finds null.
struct SearchEngine::Shared {
  SearchEngine* owner = nullptr;
};

namespace {

// The cache and search threads run a step below the GUI thread: with the
// processors busy, the one typing keeps the processor (the search waits a
// little longer instead of the window). A thread's nice value is its own on
// Linux; raising it needs no right, and failing leaves the thread as it was.
constexpr int kBelowTheGuiThread = 5;
// getpriority can return -1 as a real nice value, so errno is cleared before the call and checked
// afterwards instead of the result. For example, a thread at 0 moves to 5.
void RunBelowTheGuiThread() {
  const pid_t tid = gettid();
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), now + kBelowTheGuiThread);
}

using zem_text::Q;
using zem_text::Std;

// The own user counts as online for any nonzero presence. Everyone else counts as online only for
// the three listed values, so any other value, 0 included, sorts with the offline people.
bool IsOnline(const QString& user_id, uint32_t presence, const QString& me) {
  if (!me.isEmpty() && user_id == me) return presence != 0;
  return presence == 1 || presence == 257 || presence == 258;
}

// Lower-cases, splits on single spaces and drops the empty pieces. "  Zhang  S" gives ["zhang",
// "s"], and a text of only spaces gives no keys, which RunSearch treats as matching nothing.
QStringList Keys(const QString& text) {
  QStringList keys;
  for (const QString& piece : text.toLower().split(QLatin1Char(' '))) {
    if (!piece.isEmpty()) keys << piece;
  }
  return keys;
}

// Linear scan returning the first entry whose id equals |id|, or end(); it serves the team list,
// which has no index.
template <typename Entry, typename Id>
typename std::vector<Entry>::iterator FindFirst(std::vector<Entry>& list, const QString& id,
                                                Id id_of) {
  return std::find_if(list.begin(), list.end(),
                      [&](const Entry& e) { return id_of(e) == id; });
}

const QString& TeamId(const SearchTeam& t) { return t.teamID; }

}  // namespace

PersonList::PersonList(PersonCache list) : list_(std::move(list)) { reindex(); }

// Rebuilds the id index from scratch, keeping only the lowest position of a repeated id: [a, b, a]
// maps a to 0 and b to 1.
void PersonList::reindex() {
  first_.clear();
  first_.reserve(static_cast<qsizetype>(list_.size()));
  for (size_t i = 0; i < list_.size(); ++i) {
    if (!first_.contains(list_[i].userID)) first_.insert(list_[i].userID, i);
  }
}

// Copies the entries without tombstones; removed_ counts them, so the reserve is exact.
PersonCache PersonList::live() const {
  PersonCache out;
  out.reserve(list_.size() - removed_);
  for (const SearchPerson& p : list_) {
    if (!p.removed) out.push_back(p);
  }
  return out;
}

// The pointer is into list_, so it goes stale on the next append (the vector may reallocate) or on
// a compaction in removeFirst.
SearchPerson* PersonList::first(const QString& id) {
  auto it = first_.constFind(id);
  return it == first_.constEnd() ? nullptr : &list_[it.value()];
}

// The new entry's position is list_.size() before the push. An id already indexed keeps pointing
// at its earlier entry.
void PersonList::append(SearchPerson person) {
  if (!first_.contains(person.userID)) first_.insert(person.userID, list_.size());
  list_.push_back(std::move(person));
}

// Tombstones the indexed entry and moves the index to the next live entry of the same id. With a
// at 0 and 3, the first removal marks 0 and indexes 3; a second removal marks 3 and drops a from
// the index.
bool PersonList::removeFirst(const QString& id) {
  auto it = first_.find(id);
  if (it == first_.end()) return false;
  const size_t at = it.value();
  list_[at].removed = true;
  ++removed_;
  first_.erase(it);
  for (size_t i = at + 1; i < list_.size(); ++i) {
    if (!list_[i].removed && list_[i].userID == id) {
      first_.insert(id, i);
      break;
    }
  }
  // Compacts only past 1024 tombstones when they are also more than half the list: 1025 removed of
  // 2000 compacts, 1025 of 2100 does not. Compaction renumbers the entries, so the index is
  // rebuilt.
  if (removed_ > 1024 && removed_ > list_.size() / 2) {
    list_ = live();
    removed_ = 0;
    reindex();
  }
  return true;
}

// The aggregate order is userID, name, memo, presence; removed stays false.
SearchPerson ReadSearchPerson(WorkerReads& reads, const QString& user_id) {
  const std::string id = Std(user_id);
  return {user_id, Q(reads.userName(id)), Q(reads.contactMemo(id)), reads.presence(id)};
}

SearchTeam ReadSearchTeam(WorkerReads& reads, const QString& team_id) {
  return {team_id, Q(reads.teamName(Std(team_id)))};
}

// Cancellation is checked before each contact, each team and each department, so a cancelled build
// returns what it read so far. One department's employees are always read in full. Without the
// enterprise directory, the employee list stays empty.
BuiltCaches BuildSearchCaches(WorkerReads& reads, const std::atomic<bool>& cancel) {
  BuiltCaches built;
  for (const std::string& id : reads.contactIds()) {
    if (cancel.load(std::memory_order_relaxed)) return built;
    built.contacts.push_back(ReadSearchPerson(reads, Q(id)));
  }
  for (const std::string& id : reads.validTeamIds()) {
    if (cancel.load(std::memory_order_relaxed)) return built;
    built.teams.push_back(ReadSearchTeam(reads, Q(id)));
  }
  if (!reads.hasEnterprise()) return built;
  std::vector<std::string> roots = reads.rootDepartments();
  std::deque<std::string> queue(roots.begin(), roots.end());
  while (!queue.empty()) {
    if (cancel.load(std::memory_order_relaxed)) return built;
    const std::string department = std::move(queue.front());
    queue.pop_front();
    // Sub-departments go to the back of the queue, which makes the walk breadth-first. An employee
    // listed in several departments is appended once per department.
    for (std::string& sub : reads.subDepartments(department)) queue.push_back(std::move(sub));
    for (const std::string& id : reads.departmentEmployees(department)) {
      built.employees.push_back(ReadSearchPerson(reads, Q(id)));
    }
  }
  return built;
}

bool RunSearch(const SearchSnapshot& snapshot, const QString& text, const QString& me,
               WorkerReads& reads, const std::atomic<bool>& cancel,
               const std::function<void(SearchGroup)>& post) {
  const QStringList keys = Keys(text);
  auto cancelled = [&cancel] { return cancel.load(std::memory_order_relaxed); };
  // Builds and posts one people group. It returns false only when cancelled, and true when nothing
  // matched and nothing was posted.
  auto people = [&](int type, const PersonCache* cache) {
    SearchGroup group;
    group.type = type;
    QSet<QString> seen;
    if (cache) {
      for (const SearchPerson& p : *cache) {
        if (cancelled()) return false;
        if (p.removed) continue;
        // Matching uses the id, the name and, when set, the memo.
        QStringList items{p.userID, p.name};
        if (!p.memo.isEmpty()) items << p.memo;
        if (keys.isEmpty() || !SearchHelper::canKeysMatchItems(keys, items)) continue;
        // The duplicate check comes after the match, so the first matching entry of an id wins and
        // later ones are skipped.
        if (seen.contains(p.userID)) continue;
        seen.insert(p.userID);
        // The shown name is read now through |reads|; the cached name serves only for matching.
        group.people.push_back(std::make_shared<ContactUser>(
            p.userID, Q(reads.showName(Std(p.userID))), QString(), 0, p.presence));
      }
    }
    if (group.people.empty()) return true;
    // Online people come first (per IsOnline with |me|), then the order goes by id.
    std::sort(group.people.begin(), group.people.end(),
              [&me](const ContactUserPtr& a, const ContactUserPtr& b) {
                const bool a_on = IsOnline(a->userID, a->onlineState, me);
                const bool b_on = IsOnline(b->userID, b->onlineState, me);
                if (a_on != b_on) return a_on;
                return a->userID.compare(b->userID) < 0;
              });
    post(std::move(group));
    return true;
  };
  auto teams = [&](const TeamCache* cache) {
    SearchGroup group;
    group.type = kSearchTeams;
    QSet<QString> seen;
    if (cache) {
      for (const SearchTeam& t : *cache) {
        if (cancelled()) return false;
        if (keys.isEmpty() || !SearchHelper::canKeysMatchItems(keys, {t.name, t.teamID})) continue;
        if (seen.contains(t.teamID)) continue;
        seen.insert(t.teamID);
        group.teams.push_back(std::make_shared<TeamInfo>(t.teamID, t.name, QString()));
      }
    }
    if (group.teams.empty()) return true;
    std::sort(group.teams.begin(), group.teams.end(),
              [](const std::shared_ptr<TeamInfo>& a, const std::shared_ptr<TeamInfo>& b) {
                return a->teamID.compare(b->teamID) < 0;
              });
    post(std::move(group));
    return true;
  };
  // The types run in the order contacts, teams, employees, and each posts its group before the
  // next starts. The check before each type stops a cancelled search before it begins the next
  // type.
  if (cancelled() || !people(kSearchContacts, snapshot.contacts.get())) return false;
  if (cancelled() || !teams(snapshot.teams.get())) return false;
  if (cancelled() || !people(kSearchEmployees, snapshot.employees.get())) return false;
  return true;
}

SearchEngine::SearchEngine(Delegate* delegate)
    : delegate_(delegate), shared_(std::make_shared<Shared>()) {
  shared_->owner = this;
}

// Clearing the owner first makes posts already queued do nothing. All flags are set before any
// join, so the threads wind down together. Threads still in searches_ are unjoined, because
// onSearchEnded erases the ones it joins.
SearchEngine::~SearchEngine() {
  shared_->owner = nullptr;
  if (cache_worker_.cancel) cache_worker_.cancel->store(true);
  for (auto& [id, worker] : searches_) worker.cancel->store(true);
  if (cache_worker_.thread.joinable()) cache_worker_.thread.join();
  for (auto& [id, worker] : searches_) worker.thread.join();
}

// The thread captures only the shared owner and its cancel flag, never this, and reaches the
// engine only through a post.
void SearchEngine::startCacheBuild() {
  if (cache_started_) return;
  cache_started_ = true;
  cache_built_ = false;
  cache_worker_.cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<std::atomic<bool>> cancel = cache_worker_.cancel;
  cache_worker_.thread = std::thread([shared, cancel] {
    RunBelowTheGuiThread();
    BuiltCaches lists = BuildSearchCaches(WorkerReads::current(), *cancel);
    // Only the destructor sets this flag; then nothing is indexed or posted.
    if (cancel->load()) return;
    auto built = std::make_shared<IndexedCaches>(IndexedCaches{
        PersonList(std::move(lists.contacts)), std::move(lists.teams),
        PersonList(std::move(lists.employees)), {}});
    // The first snapshot is copied here, not on the GUI thread.
    built->snapshot = {std::make_shared<const PersonCache>(built->contacts.entries()),
                       std::make_shared<const TeamCache>(built->teams),
                       std::make_shared<const PersonCache>(built->employees.entries())};
    MainThreadHop::instance().Post([shared, built] {
      if (shared->owner) shared->owner->onBuilt(built);
    });
  });
}

void SearchEngine::onBuilt(std::shared_ptr<IndexedCaches> built) {
  // The build thread's last act was the post, so the join waits at most for its return.
  if (cache_worker_.thread.joinable()) cache_worker_.thread.join();
  contacts_ = std::move(built->contacts);
  teams_ = std::move(built->teams);
  employees_ = std::move(built->employees);
  snapshot_ = std::move(built->snapshot);
  cache_built_ = true;
  std::vector<std::function<void()>> edits;
  edits.swap(edits_during_build_);
  // The replay runs after cache_built_ is set, so a replayed removeTeam acts directly instead of
  // queueing itself again.
  for (auto& e : edits) e();
  // The built snapshot was copied before the replayed edits: the next
  // search copies the lists again.
  changed_ = !edits.empty();
  delegate_->onCacheBuilt();
}

// The replaced snapshot goes to retired_, so its last reference is dropped by the next search
// thread. Copies include tombstones, which RunSearch skips.
SearchSnapshot SearchEngine::snapshot() {
  if (changed_) {
    retired_.push_back(std::make_shared<SearchSnapshot>(std::move(snapshot_)));
    snapshot_.contacts = std::make_shared<const PersonCache>(contacts_.entries());
    snapshot_.teams = std::make_shared<const TeamCache>(teams_);
    snapshot_.employees = std::make_shared<const PersonCache>(employees_.entries());
    changed_ = false;
  }
  return snapshot_;
}

// Bumping the generation makes the cancelled search's queued groups and its end note fail their
// generation checks, even if that search had already finished.
void SearchEngine::cancelSearch() {
  if (current_cancel_) current_cancel_->store(true);
  current_cancel_.reset();
  ++generation_;
}

void SearchEngine::startSearch(const QString& text, const QString& me,
                               std::shared_ptr<void> garbage) {
  cancelSearch();
  if (!cache_built_) return;
  // Taken after cancelSearch, so it is the new current generation.
  const uint64_t generation = generation_;
  const uint64_t id = next_worker_id_++;
  // The worker is in searches_ before its thread starts, so onSearchEnded always finds it to join.
  Worker& worker = searches_[id];
  worker.cancel = std::make_shared<std::atomic<bool>>(false);
  current_cancel_ = worker.cancel;
  std::shared_ptr<Shared> shared = shared_;
  std::shared_ptr<std::atomic<bool>> cancel = worker.cancel;
  SearchSnapshot snap = snapshot();
  // What the GUI thread let go of (shown rows, older snapshots) is freed
  // here, off the GUI thread.
  auto retired = std::make_shared<std::vector<std::shared_ptr<void>>>(std::move(retired_));
  // std::move leaves retired_ valid but unspecified, hence the clear.
  retired_.clear();
  if (garbage) retired->push_back(std::move(garbage));
  // The lambda holds copies only, and the snapshot's shared pointers keep the lists alive for the
  // whole search.
  worker.thread = std::thread([shared, cancel, snap, text, me, generation, id, retired] {
    RunBelowTheGuiThread();
    // Releases the retired objects first, on this thread.
    retired->clear();
    MainThreadHop& hop = MainThreadHop::instance();
    const bool finished =
        RunSearch(snap, text, me, WorkerReads::current(), *cancel, [&](SearchGroup group) {
          // The group moves into a shared pointer, so the posted lambda carries a pointer rather
          // than the group.
          auto moved = std::make_shared<SearchGroup>(std::move(group));
          hop.Post([shared, moved, generation] {
            if (shared->owner) shared->owner->onGroup(generation, std::move(*moved));
          });
        });
    // This note is posted whether or not the search finished, so every thread is joined and erased
    // on the GUI thread.
    hop.Post([shared, id, generation, finished] {
      if (shared->owner) shared->owner->onSearchEnded(id, generation, finished);
    });
  });
}

void SearchEngine::onGroup(uint64_t generation, SearchGroup group) {
  if (generation != generation_) return;  // a newer search runs
  delegate_->onSearchGroup(std::move(group));
}

// The thread has nothing left to do after this post, so the join is short. Only a finished search
// of the current generation reports completion; a cancelled or superseded one ends silently.
void SearchEngine::onSearchEnded(uint64_t id, uint64_t generation, bool finished) {
  auto it = searches_.find(id);
  if (it != searches_.end()) {
    it->second.thread.join();
    searches_.erase(it);
  }
  if (finished && generation == generation_) {
    current_cancel_.reset();
    delegate_->onSearchFinished();
  }
}

// Before startCacheBuild the edit is dropped; during the build it is queued for onBuilt.
void SearchEngine::edit(std::function<void()> edit) {
  if (!cache_started_) return;
  if (!cache_built_) {
    edits_during_build_.push_back(std::move(edit));
    return;
  }
  edit();
  changed_ = true;
}

// A row added while the build read the directory may have been cached
// before its fields were stored (the directory lists an employee before it
// stores the row): its "added" note then finds it cached and reads it again.
void SearchEngine::addOrRefresh(PersonList& list, const QString& user_id) {
  // Only the first entry is replaced; later entries of the same id keep their old fields.
  SearchPerson read = ReadSearchPerson(WorkerReads::current(), user_id);
  if (SearchPerson* cached = list.first(user_id)) {
    *cached = std::move(read);
  } else {
    list.append(std::move(read));
  }
}

void SearchEngine::addContact(const QString& user_id) {
  edit([this, user_id] { addOrRefresh(contacts_, user_id); });
}

// Removes only the first entry. A person listed twice stays findable through the next one.
void SearchEngine::removeContact(const QString& user_id) {
  edit([this, user_id] { contacts_.removeFirst(user_id); });
}

void SearchEngine::addEmployee(const QString& user_id) {
  edit([this, user_id] { addOrRefresh(employees_, user_id); });
}

void SearchEngine::removeEmployee(const QString& user_id) {
  edit([this, user_id] { employees_.removeFirst(user_id); });
}

// Answers from the index, so it is false for every id until onBuilt has run.
bool SearchEngine::hasEmployee(const QString& user_id) const {
  return employees_.contains(user_id);
}

void SearchEngine::updatePerson(const QString& user_id, const QString& name, uint32_t presence) {
  edit([this, user_id, name, presence] {
    // Only the first entry in each list changes, and the memo is read again for each list that
    // holds the person.
    for (PersonList* cache : {&contacts_, &employees_}) {
      SearchPerson* it = cache->first(user_id);
      if (!it) continue;
      it->name = name;
      it->presence = presence;
      it->memo = Q(WorkerReads::current().contactMemo(Std(user_id)));
    }
  });
}

void SearchEngine::updateTeamName(const QString& team_id, const QString& name) {
  edit([this, team_id, name] {
    auto it = FindFirst(teams_, team_id, TeamId);
    if (it != teams_.end()) it->name = name;
  });
}

// During the build the outcome is unknown, so the call queues itself and reports false. On replay
// cache_built_ is true, and it removes the team directly.
bool SearchEngine::removeTeam(const QString& team_id) {
  if (!cache_started_) return false;
  if (!cache_built_) {
    edit([this, team_id] { removeTeam(team_id); });
    return false;
  }
  auto it = FindFirst(teams_, team_id, TeamId);
  if (it == teams_.end()) return false;
  // Teams are erased outright; the team list has neither tombstones nor an index.
  teams_.erase(it);
  changed_ = true;
  return true;
}

void SearchEngine::addTeam(const QString& team_id) {
  // The id check and the name read happen when the edit runs, so a queued add of a team the build
  // already found adds nothing.
  edit([this, team_id] {
    if (FindFirst(teams_, team_id, TeamId) == teams_.end()) {
      teams_.push_back(ReadSearchTeam(WorkerReads::current(), team_id));
    }
  });
}
