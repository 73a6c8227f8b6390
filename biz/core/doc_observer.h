// What a data-change observer of the document store registers and receives.
#ifndef BIZ_CORE_DOC_OBSERVER_H_
#define BIZ_CORE_DOC_OBSERVER_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>

// Kinds of change passed to a DocChangeCallback.
enum DocChangeKind : int32_t {
  kDocFieldsChanged = 0,  // key: the row; tags: the tags written
  kDocRemoved = 1,        // key: the row, or "" for a whole dataset; tags: none
  kDocReplaced = 2,       // key: "*"; tags: {kDocTagAll}
  kDocRowAdded = 3,       // key: the row; tags: the tags written plus kDocTagRowAdded
};

// Observer tags: 0 = "a row was added", 0xFFFFFFFF = every change.
constexpr uint32_t kDocTagRowAdded = 0;
constexpr uint32_t kDocTagAll = 0xFFFFFFFFu;
// Observer key for every row (also the key of a whole-dataset replacement).
inline constexpr char kDocKeyAll[] = "*";

// (dataset, key, tags, kind). Called on the core thread.
using DocChangeCallback = std::function<void(const std::string& dataset, const std::string& key,
                                             const std::set<uint32_t>& tags, int32_t kind)>;

// Identifies one registration; unique in the process, never 0.
using DocObserverToken = uint64_t;
constexpr DocObserverToken kNoDocObserver = 0;

struct DocObserver {
  DocObserverToken token = kNoDocObserver;
  void* owner = nullptr;
  std::string dataset;
  // A row key, "*" for every row, or "" for whole-dataset changes only.
  std::string key;
  // A field tag, kDocTagRowAdded or kDocTagAll.
  uint32_t tag = kDocTagAll;
  DocChangeCallback callback;
};

#endif  // BIZ_CORE_DOC_OBSERVER_H_
