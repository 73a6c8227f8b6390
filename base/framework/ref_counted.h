// Reference counting: the atomic count shared by tasks, pumps and event
// kernels, the plain count of single-thread objects, and the owning pointer
// that holds one reference.
#ifndef BASE_FRAMEWORK_REF_COUNTED_H_
#define BASE_FRAMEWORK_REF_COUNTED_H_

#include <atomic>
#include <cstdint>
#include <utility>

namespace qbase {

namespace internal {

// The two counters: atomic for objects shared between threads, plain for
// objects that live on one thread.
struct AtomicRefCounter {
  void Increment() { n.fetch_add(1, std::memory_order_relaxed); }
  // True when the count reached 0.
  bool Decrement() { return n.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  int32_t Get() const { return n.load(std::memory_order_acquire); }
  std::atomic<int32_t> n{0};
};

struct PlainRefCounter {
  void Increment() { ++n; }
  bool Decrement() { return --n == 0; }
  int32_t Get() const { return n; }
  int32_t n = 0;
};

// The one reference-count base. A new object has no reference; each holder
// (a scoped_refptr, a queue entry) adds its own, and the object deletes
// itself through its virtual destructor when the last one is released.
template <typename Counter>
class RefCountBase {
 public:
  RefCountBase() = default;
  RefCountBase(const RefCountBase&) = delete;
  RefCountBase& operator=(const RefCountBase&) = delete;

  void AddRef() const { count_.Increment(); }
  void Release() const {
    if (count_.Decrement()) delete this;
  }
  // True when exactly one holder is left.
  bool HasOneRef() const { return count_.Get() == 1; }
  int32_t ref_count() const { return count_.Get(); }

 protected:
  virtual ~RefCountBase() = default;

 private:
  mutable Counter count_;
};

}  // namespace internal

// Base of every object shared between threads by reference count (tasks,
// pumps, event kernels, callback state). Any thread.
class ThreadSafeRefCount : public internal::RefCountBase<internal::AtomicRefCounter> {
 protected:
  ~ThreadSafeRefCount() override = default;
};

// Plain (not thread-safe) count for objects that live on one thread, such as
// the encryption methods: every AddRef and Release on that thread.
class RefCount : public internal::RefCountBase<internal::PlainRefCounter> {
 public:
  ~RefCount() override = default;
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
