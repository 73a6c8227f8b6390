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
  // Exceptions thrown as pointers hand their object to the hook; everything
  // thrown by value (marshalling and link errors among them) is reported as
  // one generic failure. Nothing ever leaves Run.
  static const char kGeneric[] = "Task Run exception, runtime error";
  try {
    task_->Run();
  } catch (qbase::NException* e) {
    Report(task_, e ? *e : qbase::NException(kGeneric, 1));
    delete e;
  } catch (std::runtime_error* e) {
    Report(task_, qbase::NException(e ? e->what() : kGeneric, 1));
    delete e;
  } catch (...) {
    Report(task_, qbase::NException(kGeneric, 1));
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
