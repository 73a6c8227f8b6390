// The unit of work of the core: a task posted to the core thread. Each task
// has a companion RealTask, the reference-counted object that actually goes
// into a message loop; when the RealTask's last reference goes, the task is
// released with it. RealTask::Run calls the task's Run inside a wrapper that
// turns every exception into a call of OnException.
//
// Threads: a task may be created on any thread and is run, and normally
// released, on the core thread; Discard runs on the caller's thread.
#ifndef BIZ_CORE_ZEM_TASK_H_
#define BIZ_CORE_ZEM_TASK_H_

#include <functional>
#include <utility>

#include "base/framework/task.h"
#include "base/util/marshall.h"

class ZemTaskBase {
 public:
  class RealTask : public qbase::Task {
   public:
    explicit RealTask(ZemTaskBase* task) : task_(task) {}
    ~RealTask() override;
    void Run() override;

   private:
    ZemTaskBase* const task_;
  };

  ZemTaskBase();
  ZemTaskBase(const ZemTaskBase&) = delete;
  ZemTaskBase& operator=(const ZemTaskBase&) = delete;

  // Deletes the task. Called when its RealTask goes away.
  virtual void Release();
  virtual void Run() = 0;
  // Default: logs the code and message.
  virtual void OnException(const qbase::NException& e);

  // What IVela::PostTask hands to the message loop.
  RealTask* real_task() const { return real_task_; }

  // Releases a task that will never be posted (with its RealTask).
  void Discard();

 protected:
  virtual ~ZemTaskBase();

 private:
  RealTask* const real_task_;
};

// A task that runs a function: what IVela::PostTask(function) posts. One
// posted call is a function like this, not a task class of its own. The
// optional |on_exception| replaces the default log line of OnException.
class FunctionTask : public ZemTaskBase {
 public:
  using ExceptionHandler = std::function<void(const qbase::NException&)>;

  explicit FunctionTask(std::function<void()> run, ExceptionHandler on_exception = nullptr)
      : run_(std::move(run)), on_exception_(std::move(on_exception)) {}

  void Run() override {
    if (run_) run_();
  }
  void OnException(const qbase::NException& e) override {
    if (on_exception_)
      on_exception_(e);
    else
      ZemTaskBase::OnException(e);
  }

 private:
  std::function<void()> run_;
  ExceptionHandler on_exception_;
};

#endif  // BIZ_CORE_ZEM_TASK_H_
