// A record of what the document store told an observer, for tests of
// services that store what they receive and report it.
//
// Threads: Watch, Take and Stop may be called from any thread; the observer
// runs on the core thread. Take drains the core thread first, so every
// change stored before the call has been reported by then.
#ifndef BIZ_CORE_TESTING_DOC_CHANGE_RECORD_H_
#define BIZ_CORE_TESTING_DOC_CHANGE_RECORD_H_

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "biz/core/doc_observer.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"

namespace zem_test {

// One reported change.
struct DocChange {
  std::string dataset;
  std::string key;
  std::set<uint32_t> tags;
  int32_t kind = 0;
};

class DocChangeRecord {
 public:
  DocChangeRecord() = default;
  DocChangeRecord(const DocChangeRecord&) = delete;
  DocChangeRecord& operator=(const DocChangeRecord&) = delete;
  ~DocChangeRecord() { Stop(); }

  // Records the changes of |dataset| that |vela| reports, |key| and |tag|
  // chosen as for IVela::AddDocObserver.
  void Watch(IVela* vela, const std::string& dataset, const std::string& key = kDocKeyAll,
             uint32_t tag = kDocTagAll) {
    vela_ = vela;
    vela->AddDocObserver(
        this,
        [this](const std::string& d, const std::string& k, const std::set<uint32_t>& tags,
               int32_t kind) { changes_.Add({d, k, tags, kind}); },
        dataset, key, tag);
  }

  // Removes the observers again (nothing once the core object is gone); a
  // report already running on the core thread has finished on return.
  void Stop() {
    if (vela_ && GetVela() == vela_) {
      vela_->RemoveDocObservers(this);
      RunOnCore(vela_);
    }
    vela_ = nullptr;
  }

  // The changes reported so far, oldest first; the record is empty
  // afterwards. A report runs as a task that may post the next, so the core
  // thread is drained a few times.
  std::vector<DocChange> Take() {
    if (vela_)
      for (int i = 0; i < 3; ++i) RunOnCore(vela_);
    return changes_.Take();
  }

 private:
  IVela* vela_ = nullptr;
  CallbackRecord<DocChange> changes_;
};

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_DOC_CHANGE_RECORD_H_
