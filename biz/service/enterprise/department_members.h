// The user ids of one department's employees in the directory index: a set
// that hands its ids out in ascending byte order (as std::set<std::string>
// would), kept as one vector so that a push of 100,000 rows makes no tree
// node per id.
//
// Ids are kept sorted in the vector. While nothing is logged, an id that
// sorts after the last one is appended. Any other change for an id that is
// not in the sorted part (an id out of order, or the removal of one that may
// be waiting) is logged and the log sorted in, the last change of each id
// winning, at the next read or once it outgrows half the sorted part. An
// erased id stays in place, marked, until the marks outnumber the live ids,
// so erasing many ids of a large department shifts nothing per id.
//
// Not thread-safe: the enterprise service guards each instance with its
// employee lock.
#ifndef BIZ_SERVICE_ENTERPRISE_DEPARTMENT_MEMBERS_H_
#define BIZ_SERVICE_ENTERPRISE_DEPARTMENT_MEMBERS_H_

#include <cstddef>
#include <string>
#include <vector>

class DepartmentMembers {
 public:
  // Adds |id| (nothing when it is there).
  void Insert(std::string id);
  // Takes |id| out (nothing when it is not there).
  void Erase(const std::string& id);
  void Clear();
  // The number of ids.
  size_t Size();
  // Appends every id to |out|, ascending.
  void AppendTo(std::vector<std::string>* out);

 private:
  struct Entry {
    std::string id;
    bool erased = false;
  };
  struct Change {
    std::string id;
    bool insert;
  };
  // The sorted entry of |id| (erased or not), or null.
  Entry* FindSorted(const std::string& id);
  void Log(std::string id, bool insert);
  // Applies the log and drops the erased entries.
  void Settle();

  std::vector<Entry> sorted_;   // ascending and unique
  size_t erased_ = 0;           // entries of sorted_ marked erased
  std::vector<Change> log_;     // in the order made; only ids not in sorted_
};

#endif  // BIZ_SERVICE_ENTERPRISE_DEPARTMENT_MEMBERS_H_
