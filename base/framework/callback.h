// Bound callbacks: qbase::Bind wraps a function pointer in reference-counted
// storage, and qbase::Callback<R(Args...)> holds that storage together with
// the function that invokes it. Copies share the storage; a callback may be
// copied to and released on another thread than the one that made it.
//
//   void OnResult(IAsynCallbackParam* param);
//   qbase::Callback<void(IAsynCallbackParam*)> cb = qbase::Bind(&OnResult);
//   if (!cb.is_null()) cb.Run(&param);
//
// A callback can also carry its object: any function object (a lambda with
// its captures, a std::function) converts to a Callback, and
// qbase::Bind(&Window::OnResult, window) binds a member function:
//
//   qbase::Callback<void(IAsynCallbackParam*)> cb =
//       [this](IAsynCallbackParam* param) { OnResult(param); };
//
// Threads: Run calls the function on the thread that calls Run; the bound
// object must outlive every copy that may still run. Copying, assigning and
// releasing are thread-safe (the count is atomic); one Callback object is not
// assigned on two threads at once.
#ifndef BASE_FRAMEWORK_CALLBACK_H_
#define BASE_FRAMEWORK_CALLBACK_H_

#include <functional>
#include <type_traits>
#include <utility>

#include "base/framework/ref_counted.h"

namespace qbase {
namespace internal {

// The bound state behind a callback.
class InvokerStorageBase : public ThreadSafeRefCount {
 protected:
  ~InvokerStorageBase() override = default;
};

template <typename Functor>
class InvokerStorage0;

// Holds one function pointer; Invoke calls it with the argument(s).
template <typename R, typename... Args>
class InvokerStorage0<R (*)(Args...)> : public InvokerStorageBase {
 public:
  using Functor = R (*)(Args...);
  explicit InvokerStorage0(Functor f) : f_(f) {}

  static R Invoke(InvokerStorageBase* base, const Args&... args) {
    return static_cast<InvokerStorage0*>(base)->f_(args...);
  }

 private:
  ~InvokerStorage0() override = default;
  Functor f_;
};

// Holds any function object; Invoke calls it with the argument(s).
template <typename F, typename Signature>
class FunctorStorage;

template <typename F, typename R, typename... Args>
class FunctorStorage<F, R(Args...)> : public InvokerStorageBase {
 public:
  explicit FunctorStorage(F f) : f_(std::move(f)) {}

  static R Invoke(InvokerStorageBase* base, const Args&... args) {
    return static_cast<FunctorStorage*>(base)->f_(args...);
  }

 private:
  ~FunctorStorage() override = default;
  F f_;
};

template <typename T>
struct IsStdFunction : std::false_type {};
template <typename S>
struct IsStdFunction<std::function<S>> : std::true_type {};

// What Bind returns: one reference to fresh storage, taken over by the
// Callback made from it.
template <typename Storage>
struct InvokerStorageHolder {
  explicit InvokerStorageHolder(Storage* storage) : storage_(storage) {}
  mutable scoped_refptr<InvokerStorageBase> storage_;
};

// The pair {invoke function, shared reference to the bound state}.
class CallbackBase {
 public:
  // True when no state is held.
  bool is_null() const { return storage_.get() == nullptr; }
  // Drops the state reference and clears the invoke function.
  void Reset() {
    storage_ = nullptr;
    invoke_ = nullptr;
  }
  // True when both the state and the invoke function are the same.
  bool Equals(const CallbackBase& other) const {
    return storage_.get() == other.storage_.get() && invoke_ == other.invoke_;
  }

 protected:
  using InvokeFuncStorage = void (*)();

  CallbackBase() = default;
  // Takes over the reference in |storage| (which is emptied; the count is
  // unchanged).
  CallbackBase(InvokeFuncStorage invoke, scoped_refptr<InvokerStorageBase>* storage)
      : invoke_(invoke) {
    storage_.swap(*storage);
  }

  scoped_refptr<InvokerStorageBase> storage_;
  InvokeFuncStorage invoke_ = nullptr;
};

template <typename Storage>
struct IsStorageHolder : std::false_type {};
template <typename Storage>
struct IsStorageHolder<InvokerStorageHolder<Storage>> : std::true_type {};

}  // namespace internal

template <typename Signature>
class Callback;

template <typename R, typename... Args>
class Callback<R(Args...)> : public internal::CallbackBase {
 public:
  using InvokeFunc = R (*)(internal::InvokerStorageBase*, const Args&...);

  Callback() = default;

  template <typename Storage>
  Callback(const internal::InvokerStorageHolder<Storage>& holder)  // NOLINT: implicit by design
      : CallbackBase(reinterpret_cast<InvokeFuncStorage>(static_cast<InvokeFunc>(&Storage::Invoke)),
                     &holder.storage_) {}

  // Any function object callable with the arguments: the callback holds a
  // copy of it (and so whatever it captured). An empty std::function makes a
  // null callback.
  template <typename F,
            typename = std::enable_if_t<
                !std::is_same_v<std::decay_t<F>, Callback> &&
                !internal::IsStorageHolder<std::decay_t<F>>::value &&
                std::is_invocable_r_v<R, std::decay_t<F>&, const Args&...>>>
  Callback(F&& f) {  // NOLINT: implicit by design
    using Functor = std::decay_t<F>;
    if constexpr (internal::IsStdFunction<Functor>::value || std::is_pointer_v<Functor>) {
      if (!f) return;
    }
    using Storage = internal::FunctorStorage<Functor, R(Args...)>;
    scoped_refptr<internal::InvokerStorageBase> storage(new Storage(std::forward<F>(f)));
    storage_.swap(storage);
    invoke_ = reinterpret_cast<InvokeFuncStorage>(static_cast<InvokeFunc>(&Storage::Invoke));
  }

  // Calls the bound function; a null callback does nothing (and returns a
  // value-initialised R).
  R Run(const Args&... args) const {
    if (is_null()) return R();
    InvokeFunc f = reinterpret_cast<InvokeFunc>(invoke_);
    return f(storage_.get(), args...);
  }
};

// Binds a function pointer. The storage starts with no reference; the
// returned holder takes the first one.
template <typename R, typename... Args>
internal::InvokerStorageHolder<internal::InvokerStorage0<R (*)(Args...)>> Bind(
    R (*function)(Args...)) {
  using Storage = internal::InvokerStorage0<R (*)(Args...)>;
  return internal::InvokerStorageHolder<Storage>(new Storage(function));
}

// Binds a member function to its object: running the callback calls
// object->method(args...). The object is not owned; it must outlive the
// callback's last run.
template <typename R, typename C, typename... Args>
Callback<R(Args...)> Bind(R (C::*method)(Args...), C* object) {
  return Callback<R(Args...)>([method, object](const Args&... args) -> R {
    return (object->*method)(args...);
  });
}

}  // namespace qbase

#endif  // BASE_FRAMEWORK_CALLBACK_H_
