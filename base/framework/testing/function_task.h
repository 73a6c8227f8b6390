// Test helpers: a task that runs a function object, and a task that records
// whether it ran and when it was released.
#ifndef BASE_FRAMEWORK_TESTING_FUNCTION_TASK_H_
#define BASE_FRAMEWORK_TESTING_FUNCTION_TASK_H_

#include <functional>
#include <utility>

#include "base/framework/task.h"

namespace qbase {
namespace testing {

class FunctionTask : public Task {
 public:
  explicit FunctionTask(std::function<void()> fn, std::function<void()> on_release = nullptr)
      : fn_(std::move(fn)), on_release_(std::move(on_release)) {}
  void Run() override { fn_(); }

 private:
  ~FunctionTask() override {
    if (on_release_) on_release_();
  }
  std::function<void()> fn_;
  std::function<void()> on_release_;
};

inline Task* NewTask(std::function<void()> fn) { return new FunctionTask(std::move(fn)); }

}  // namespace testing
}  // namespace qbase

#endif  // BASE_FRAMEWORK_TESTING_FUNCTION_TASK_H_
