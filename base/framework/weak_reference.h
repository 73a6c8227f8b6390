// Weak references: flags that tell whether the object that handed them out
// is still there.
#ifndef BASE_FRAMEWORK_WEAK_REFERENCE_H_
#define BASE_FRAMEWORK_WEAK_REFERENCE_H_

#include "base/framework/ref_counted.h"

namespace qbase {
namespace internal {

// A reference to an owner's validity flag. Tested on the owner's thread.
class WeakReference {
 public:
  // Shared validity flag; the owner keeps one reference of its own.
  class Flag : public ThreadSafeRefCount {
   public:
    bool IsValid() const { return is_valid_; }
    void Invalidate() { is_valid_ = false; }

   private:
    ~Flag() override = default;
    bool is_valid_ = true;
  };

  WeakReference() = default;
  explicit WeakReference(Flag* flag) : flag_(flag) {}

  // True while the owner has not invalidated the flag.
  bool IsValid() const { return flag_ && flag_->IsValid(); }

 private:
  scoped_refptr<Flag> flag_;
};

// Hands out weak references to its object; invalidates them when told to or
// when destroyed.
class WeakReferenceOwner {
 public:
  WeakReferenceOwner() = default;
  ~WeakReferenceOwner() { Invalidate(); }
  WeakReferenceOwner(const WeakReferenceOwner&) = delete;
  WeakReferenceOwner& operator=(const WeakReferenceOwner&) = delete;

  // A reference to the current flag; makes a fresh flag when there is none or
  // when no reference to the current one is outstanding.
  WeakReference GetRef() const {
    if (!flag_ || flag_->HasOneRef()) flag_ = new WeakReference::Flag;
    return WeakReference(flag_.get());
  }

  // True while a reference made by GetRef is outstanding.
  bool HasRefs() const { return flag_ && !flag_->HasOneRef(); }

  // Marks every reference made so far invalid; later GetRef calls start over.
  void Invalidate() {
    if (flag_) {
      flag_->Invalidate();
      flag_ = nullptr;
    }
  }

 private:
  mutable scoped_refptr<WeakReference::Flag> flag_;
};

}  // namespace internal
}  // namespace qbase

#endif  // BASE_FRAMEWORK_WEAK_REFERENCE_H_
