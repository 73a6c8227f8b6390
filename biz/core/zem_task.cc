#include "biz/core/zem_task.h"

#include <stdexcept>

#include "base/util/log.h"

namespace {

// An exception hook that throws must not take the loop down with it.
void Report(ZemTaskBase* task, const qbase::NException& e) {
  try {
    task->OnException(e);
  } catch (...) {
  }
}

}  // namespace

ZemTaskBase::RealTask::~RealTask() {
  task_->Release();
}

void ZemTaskBase::RealTask::Run() {
  // Exceptions are caught by reference so that the code and message of a
  // qbase::NException thrown by value (marshalling, link) reach the hook.
  try {
    task_->Run();
  } catch (const qbase::NException& e) {
    Report(task_, e);
  } catch (qbase::NException* e) {
    if (e) {
      Report(task_, *e);
      delete e;
    } else {
      Report(task_, qbase::NException("Task Run exception, runtime error", 1));
    }
  } catch (std::runtime_error* e) {
    Report(task_, qbase::NException(e ? e->what() : "Task Run exception, runtime error", 1));
    delete e;
  } catch (const std::exception& e) {
    Report(task_, qbase::NException(e.what(), 1));
  } catch (...) {
    Report(task_, qbase::NException("Task Run exception, runtime error", 1));
  }
}

ZemTaskBase::ZemTaskBase() : real_task_(new RealTask(this)) {}

ZemTaskBase::~ZemTaskBase() = default;

void ZemTaskBase::Release() {
  delete this;
}

void ZemTaskBase::OnException(const qbase::NException& e) {
  ZLOG(qbase::kLogNormal, "errcode: %d, error msg: %s", e.code(), e.what());
}

void ZemTaskBase::Discard() {
  // Taking and dropping one reference destroys the RealTask, which releases
  // this task.
  real_task_->AddRef();
  real_task_->Release();
}
