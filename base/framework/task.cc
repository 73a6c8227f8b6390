#include "base/framework/task.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace qbase {

namespace {

// Size classes of 32 bytes up to 256; larger tasks use operator new.
constexpr size_t kGranule = 32;
constexpr size_t kClasses = 8;
// Blocks moved between a thread and the shared store at once.
constexpr size_t kBatch = 64;
// Batches the store keeps per class; beyond that blocks go back to malloc.
constexpr size_t kStoreBatches = 64;

struct FreeBlock {
  FreeBlock* next;
};

struct Chain {
  FreeBlock* head = nullptr;
  size_t count = 0;

  void Push(void* block) {
    auto* b = static_cast<FreeBlock*>(block);
    b->next = head;
    head = b;
    ++count;
  }
  void* Pop() {
    FreeBlock* b = head;
    head = b->next;
    --count;
    return b;
  }
  void FreeAll(size_t block_size) {
    while (head) ::operator delete(Pop(), block_size);
  }
};

size_t ClassOf(size_t size) { return (size + kGranule - 1) / kGranule - 1; }
size_t BlockSize(size_t size_class) { return (size_class + 1) * kGranule; }

// The shared store: whole chains under one lock, taken once per batch.
class Store {
 public:
  Store() {
    for (auto& batches : batches_) batches.reserve(kStoreBatches);
  }

  // Takes |chain|; frees it when the store is full.
  void Put(size_t size_class, Chain chain) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      auto& batches = batches_[size_class];
      if (batches.size() < kStoreBatches) {
        batches.push_back(chain);
        return;
      }
    }
    chain.FreeAll(BlockSize(size_class));
  }
  // An empty chain when the store has none.
  Chain Take(size_t size_class) {
    std::lock_guard<std::mutex> lock(lock_);
    auto& batches = batches_[size_class];
    if (batches.empty()) return {};
    Chain chain = batches.back();
    batches.pop_back();
    return chain;
  }

 private:
  std::mutex lock_;
  std::vector<Chain> batches_[kClasses];
};

// Never destroyed: tasks may be freed while other static objects go.
Store& SharedStore() {
  static Store* store = new Store;
  return *store;
}

// A thread's blocks per class: the chain in use and one full batch behind
// it, so a thread that only frees (a loop's thread) hands on a batch per
// kBatch frees and one that only allocates (a poster) takes one per kBatch.
struct ThreadCache {
  Chain active[kClasses];
  Chain full[kClasses];

  ~ThreadCache();
};

// Set once the thread's cache is gone; later frees on that thread (other
// thread-locals' destructors) go straight to operator delete.
thread_local bool t_cache_gone = false;
thread_local ThreadCache t_cache;

ThreadCache::~ThreadCache() {
  t_cache_gone = true;
  for (size_t c = 0; c < kClasses; ++c) {
    if (active[c].count) SharedStore().Put(c, std::exchange(active[c], {}));
    if (full[c].count) SharedStore().Put(c, std::exchange(full[c], {}));
  }
}

}  // namespace

void* Task::operator new(size_t size) {
  if (size == 0 || size > kClasses * kGranule) return ::operator new(size);
  const size_t c = ClassOf(size);
  if (t_cache_gone) return ::operator new(BlockSize(c));
  ThreadCache& cache = t_cache;
  Chain& active = cache.active[c];
  if (!active.count) {
    if (cache.full[c].count)
      active = std::exchange(cache.full[c], {});
    else
      active = SharedStore().Take(c);
    if (!active.count) return ::operator new(BlockSize(c));
  }
  return active.Pop();
}

void Task::operator delete(void* block, size_t size) {
  if (!block) return;
  if (size == 0 || size > kClasses * kGranule) {
    ::operator delete(block, size);
    return;
  }
  const size_t c = ClassOf(size);
  if (t_cache_gone) {
    ::operator delete(block, BlockSize(c));
    return;
  }
  ThreadCache& cache = t_cache;
  Chain& active = cache.active[c];
  if (active.count == kBatch) {
    if (cache.full[c].count) SharedStore().Put(c, std::exchange(cache.full[c], {}));
    cache.full[c] = std::exchange(active, {});
  }
  active.Push(block);
}

}  // namespace qbase
