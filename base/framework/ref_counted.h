// Atomic reference counting shared by tasks, pumps and event kernels, and the
// owning pointer that holds one reference.
#ifndef BASE_FRAMEWORK_REF_COUNTED_H_
#define BASE_FRAMEWORK_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace qbase {

// Base of every object shared between threads by reference count. A new
// object has no reference; each holder (a scoped_refptr, a queue entry) adds
// its own, and the object deletes itself when the last one is released.
class ThreadSafeRefCount {
 public:
  ThreadSafeRefCount() = default;
  ThreadSafeRefCount(const ThreadSafeRefCount&) = delete;
  ThreadSafeRefCount& operator=(const ThreadSafeRefCount&) = delete;

  void AddRef() const { ref_count_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  // True when exactly one holder is left.
  bool HasOneRef() const { return ref_count_.load(std::memory_order_acquire) == 1; }

 protected:
  virtual ~ThreadSafeRefCount() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

// Owning pointer to a reference-counted object: holds one reference.
// Assignment takes the new reference before dropping the old one, so
// assigning an object to itself is safe.
template <class T>
class scoped_refptr {
 public:
  scoped_refptr() = default;
  scoped_refptr(std::nullptr_t) {}
  scoped_refptr(T* p) : ptr_(p) {
    if (ptr_) ptr_->AddRef();
  }
  scoped_refptr(const scoped_refptr& r) : scoped_refptr(r.ptr_) {}
  template <class U>
  scoped_refptr(const scoped_refptr<U>& r) : scoped_refptr(r.get()) {}
  scoped_refptr(scoped_refptr&& r) noexcept : ptr_(r.ptr_) { r.ptr_ = nullptr; }
  template <class U>
  scoped_refptr(scoped_refptr<U>&& r) noexcept : ptr_(r.release_ref()) {}
  ~scoped_refptr() {
    if (ptr_) ptr_->Release();
  }

  scoped_refptr& operator=(T* p) {
    if (p) p->AddRef();
    T* old = ptr_;
    ptr_ = p;
    if (old) old->Release();
    return *this;
  }
  scoped_refptr& operator=(const scoped_refptr& r) { return *this = r.ptr_; }
  scoped_refptr& operator=(scoped_refptr&& r) noexcept {
    scoped_refptr tmp(std::move(r));
    swap(tmp);
    return *this;
  }

  T* get() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  void swap(scoped_refptr& r) noexcept { std::swap(ptr_, r.ptr_); }
  void reset() { *this = nullptr; }

  // Gives up the held reference without releasing it; the caller owns it.
  T* release_ref() {
    T* p = ptr_;
    ptr_ = nullptr;
    return p;
  }

  template <class U>
  bool operator==(const scoped_refptr<U>& r) const { return ptr_ == r.get(); }
  bool operator==(const T* p) const { return ptr_ == p; }
  bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

template <class T>
scoped_refptr<T> make_scoped_refptr(T* p) {
  return scoped_refptr<T>(p);
}

}  // namespace qbase

#endif  // BASE_FRAMEWORK_REF_COUNTED_H_
