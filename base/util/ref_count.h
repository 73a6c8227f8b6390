// Plain (single-threaded) reference count for objects that live on one
// thread. Thread-shared objects use the atomic count of the message loop.
#ifndef BASE_UTIL_REF_COUNT_H_
#define BASE_UTIL_REF_COUNT_H_

namespace qbase {

// A new object starts with no references; every holder adds its own with
// AddRef and drops it with Release. The last Release deletes the object
// through its virtual destructor. Not thread-safe by design.
class RefCount {
 public:
  RefCount() = default;
  RefCount(const RefCount&) = delete;
  RefCount& operator=(const RefCount&) = delete;
  virtual ~RefCount() = default;

  void AddRef() const { ++ref_count_; }
  void Release() const {
    if (--ref_count_ == 0) delete this;
  }
  int ref_count() const { return ref_count_; }

 private:
  mutable int ref_count_ = 0;
};

}  // namespace qbase

#endif  // BASE_UTIL_REF_COUNT_H_
