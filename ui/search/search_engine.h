// The quick search's data and threads, without widgets: the three caches
// (personal contacts, teams, company-directory employees), their one build
// on a cache thread, and one search thread per search.
//
// Caches: the cache thread reads the core through WorkerReads and hands the
// three finished lists to the GUI thread, which owns them from then on and
// changes them on the directory notifications (the edit calls below). A
// search never reads the GUI thread's lists: it gets an immutable snapshot
// (shared, copied from the lists only when they changed since the last one),
// which it keeps until it ends, so a change never meets a reader. Edits that
// arrive while the build runs are kept and replayed on the built lists.
//
// Searches: startSearch cancels the running search (an atomic flag, read
// before each type and each cached entry) and starts a new thread with a new
// generation number. Each type with hits comes back as one SearchGroup
// (deduplicated by id with a hash set, online people first, then by id) and
// then the end of the search; results of an older generation are dropped
// before they reach the delegate. Workers read the core only through
// WorkerReads (the show name of each hit).
//
// Both kinds of thread run at a lower priority than the GUI thread (nice
// +5), so typing keeps the processor while they work. Every hand-over to
// the GUI thread goes through MainThreadHop (never waiting). Ended threads are joined on the GUI thread when their last post
// arrives; the destructor cancels and joins every thread still running (a
// search stops within one entry; the build within one department or id).
//
// Threads: construct, call and destroy on the GUI thread; the delegate is
// called on the GUI thread.
#ifndef UI_SEARCH_SEARCH_ENGINE_H_
#define UI_SEARCH_SEARCH_ENGINE_H_

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "ui/models/contact_models.h"
#include "ui/models/team_models.h"

class WorkerReads;

// A cached person: as the build makes it (name := the user's name, the
// presence not folded) with the contact memo it is matched against.
struct SearchPerson {
  QString userID;
  QString name;
  QString memo;
  uint32_t presence = 0;
  bool removed = false;  // left the cache; searches skip it
};

struct SearchTeam {
  QString teamID;
  QString name;
};

using PersonCache = std::vector<SearchPerson>;
using TeamCache = std::vector<SearchTeam>;

// A person cache with the position of each id's first entry, so that the
// notifications of a directory sync (one per employee) each cost O(1).
// Removed entries stay as tombstones until they outnumber the rest.
class PersonList {
 public:
  PersonList() = default;
  explicit PersonList(PersonCache list);
  const PersonCache& entries() const { return list_; }  // tombstones included
  PersonCache live() const;
  bool contains(const QString& id) const { return first_.contains(id); }
  // The first entry of |id|, or null.
  SearchPerson* first(const QString& id);
  void append(SearchPerson person);
  // The first entry of |id| leaves; false when there was none.
  bool removeFirst(const QString& id);

 private:
  void reindex();
  PersonCache list_;
  QHash<QString, size_t> first_;
  size_t removed_ = 0;
};

// What one search reads; never changed once made.
struct SearchSnapshot {
  std::shared_ptr<const PersonCache> contacts;
  std::shared_ptr<const TeamCache> teams;
  std::shared_ptr<const PersonCache> employees;
};

// The search types, searched in this order.
enum SearchType : int { kSearchContacts = 0, kSearchTeams = 1, kSearchEmployees = 2 };

// One type's hits: people (types 0 and 2; nickname := the show name at
// search time, portrait 0) or teams (type 1), sorted.
struct SearchGroup {
  int type = kSearchContacts;
  std::vector<ContactUserPtr> people;
  std::vector<std::shared_ptr<TeamInfo>> teams;
  size_t size() const { return type == kSearchTeams ? teams.size() : people.size(); }
};

// Reads one person or team as the build does. Any thread.
SearchPerson ReadSearchPerson(WorkerReads& reads, const QString& user_id);
SearchTeam ReadSearchTeam(WorkerReads& reads, const QString& team_id);

// Builds the three caches (contacts, teams, employees breadth-first over the
// departments, once per department a person is in). Stops early, with what
// it has, when |cancel| is set. Any thread.
struct BuiltCaches {
  PersonCache contacts;
  TeamCache teams;
  PersonCache employees;
};
// With the id indexes and the first snapshot made (on the calling thread).
struct IndexedCaches {
  PersonList contacts;
  TeamCache teams;
  PersonList employees;
  SearchSnapshot snapshot;
};
BuiltCaches BuildSearchCaches(WorkerReads& reads, const std::atomic<bool>& cancel);

// One search over |snapshot| (the text split into keys as SearchHelper
// does); each group with hits goes to |post|. |me| is the own user id
// (always online unless offline). Returns false when cancelled. Any thread.
bool RunSearch(const SearchSnapshot& snapshot, const QString& text, const QString& me,
               WorkerReads& reads, const std::atomic<bool>& cancel,
               const std::function<void(SearchGroup)>& post);

class SearchEngine {
 public:
  class Delegate {
   public:
    virtual void onCacheBuilt() = 0;
    // A group of the current generation.
    virtual void onSearchGroup(SearchGroup group) = 0;
    // The current search went through all three types.
    virtual void onSearchFinished() = 0;

   protected:
    virtual ~Delegate() = default;
  };

  explicit SearchEngine(Delegate* delegate);
  ~SearchEngine();
  SearchEngine(const SearchEngine&) = delete;
  SearchEngine& operator=(const SearchEngine&) = delete;

  // Starts the cache thread (once; later calls do nothing).
  void startCacheBuild();
  bool cacheStarted() const { return cache_started_; }
  bool cacheBuilt() const { return cache_built_; }

  // Cancels the running search and starts one for |text|. Needs the built
  // caches (does nothing before). |garbage| (the rows the last search
  // showed) is released on the new search thread, not on the GUI thread.
  void startSearch(const QString& text, const QString& me,
                   std::shared_ptr<void> garbage = nullptr);
  // Cancels the running search; its results are dropped.
  void cancelSearch();
  uint64_t generation() const { return generation_; }
  // Search threads not joined yet (the running one and those cancelled
  // whose end has not arrived).
  size_t runningSearches() const { return searches_.size(); }

  // Cache upkeep (GUI thread). Before the build starts they do nothing;
  // during the build they are replayed on its result.
  // Adds the person to the contacts; one cached already is read again.
  void addContact(const QString& user_id);
  // Takes the person out of the contacts (the first entry).
  void removeContact(const QString& user_id);
  // Adds the person to the employees; one cached already (its first entry)
  // is read again.
  void addEmployee(const QString& user_id);
  void removeEmployee(const QString& user_id);
  // The first cached entry of the person among the contacts and among the
  // employees takes |name| and |presence| (and the memo is read again).
  void updatePerson(const QString& user_id, const QString& name, uint32_t presence);
  bool hasEmployee(const QString& user_id) const;
  void updateTeamName(const QString& team_id, const QString& name);
  // False when the team was not cached.
  bool removeTeam(const QString& team_id);
  // Adds the team unless cached.
  void addTeam(const QString& team_id);

  // The lists as they are now, without removed entries (GUI thread; tests
  // and the benchmark).
  PersonCache contacts() const { return contacts_.live(); }
  const TeamCache& teams() const { return teams_; }
  PersonCache employees() const { return employees_.live(); }
  // Entries held, removed ones included.
  size_t cachedEntries() const {
    return contacts_.entries().size() + teams_.size() + employees_.entries().size();
  }
  // What the next search reads (a new copy only after a change).
  SearchSnapshot snapshot();

 private:
  struct Shared;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> cancel;
  };

  void onBuilt(std::shared_ptr<IndexedCaches> built);
  void onGroup(uint64_t generation, SearchGroup group);
  void onSearchEnded(uint64_t id, uint64_t generation, bool finished);
  // Runs |edit| now on built caches, later when the build runs, never
  // before it started.
  void edit(std::function<void()> edit);
  void addOrRefresh(PersonList& list, const QString& user_id);

  Delegate* delegate_;
  std::shared_ptr<Shared> shared_;
  bool cache_started_ = false;
  bool cache_built_ = false;
  PersonList contacts_, employees_;
  TeamCache teams_;
  bool changed_ = true;
  SearchSnapshot snapshot_;
  std::vector<std::shared_ptr<void>> retired_;  // freed by the next search thread
  std::vector<std::function<void()>> edits_during_build_;
  Worker cache_worker_;
  uint64_t generation_ = 0;
  uint64_t next_worker_id_ = 1;
  std::map<uint64_t, Worker> searches_;
  std::shared_ptr<std::atomic<bool>> current_cancel_;
};

#endif  // UI_SEARCH_SEARCH_ENGINE_H_
