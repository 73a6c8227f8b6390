// The unit of work of the core: a task posted to the core thread. Each task
// has a companion RealTask, the reference-counted object that actually goes
// into a message loop; when the RealTask's last reference goes, the task is
// released with it. RealTask::Run calls the task's Run inside a wrapper that
// turns every exception into a call of OnException.
#ifndef BIZ_CORE_ZEM_TASK_H_
#define BIZ_CORE_ZEM_TASK_H_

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

#endif  // BIZ_CORE_ZEM_TASK_H_
