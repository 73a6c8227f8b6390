/*
 * Checks ZemTaskBase's exception wrapper and task lifetime using a test task that copies each
 * reported exception into a Record and marks the Record when destroyed. RunPosted imitates a
 * message loop holding one RealTask reference, so its final Release frees both the RealTask and
 * the task. A case table covers what reaches OnException for each thrown form, and further tests
 * cover a hook that throws and Discard on a task never posted.
 */
#include "biz/core/zem_task.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

struct Record {
  int hooks = 0;
  int code = 0;
  std::string message;
  bool destroyed = false;
};

class ThrowingTask : public ZemTaskBase {
 public:
  ThrowingTask(Record* record, std::function<void()> body, bool hook_throws = false)
      : record_(record), body_(std::move(body)), hook_throws_(hook_throws) {}
  void Run() override { body_(); }
  void OnException(const qbase::NException& e) override {
    ++record_->hooks;
    record_->code = e.code();
    record_->message = e.what();
    if (hook_throws_) throw std::runtime_error("hook");
  }

 private:
  // With the destructor private, destroyed can only turn true through ZemTaskBase::Release,
  // reached when the RealTask is destroyed.
  ~ThrowingTask() override { record_->destroyed = true; }
  Record* record_;
  std::function<void()> body_;
  bool hook_throws_;
};

// Runs |task| the way a message loop does: one reference while it runs.
void RunPosted(ZemTaskBase* task) {
  ZemTaskBase::RealTask* real = task->real_task();
  real->AddRef();
  real->Run();
  // Dropping this only reference destroys the RealTask, whose destructor releases the task.
  real->Release();
}

TEST(ZemTaskTest, ExceptionsReachTheHook) {
  struct Case {
    const char* name;
    std::function<void()> body;
    int hooks;
    int code;
    // Code 1 with the generic message marks anything thrown by value, since RealTask::Run keeps
    // the thrown object only for pointer throws.
    const char* message;
  } cases[] = {
      {"no exception", [] {}, 0, 0, ""},
      {"NException by value is reported generically",
       [] { throw qbase::NException("wait sessionkey timeout", 5006); }, 1, 1,
       "Task Run exception, runtime error"},
      {"NException by pointer", [] { throw new qbase::NException("pop_uint8: not enough data", 5005); },
       1, 5005, "pop_uint8: not enough data"},
      {"runtime_error by pointer", [] { throw new std::runtime_error("bad"); }, 1, 1, "bad"},
      {"runtime_error by value", [] { throw std::runtime_error("bad value"); }, 1, 1,
       "Task Run exception, runtime error"},
      {"anything else", [] { throw 42; }, 1, 1, "Task Run exception, runtime error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    RunPosted(new ThrowingTask(&record, c.body));
    EXPECT_EQ(c.hooks, record.hooks);
    EXPECT_EQ(c.code, record.code);
    EXPECT_EQ(c.message, record.message);
    EXPECT_TRUE(record.destroyed);  // gone with its RealTask
  }
}

TEST(ZemTaskTest, HookThatThrowsDoesNotEscape) {
  Record record;
  // The hook counts, then throws runtime_error; Report swallows it, so the hook ran once and the
  // task is still released.
  EXPECT_NO_THROW(RunPosted(new ThrowingTask(&record, [] { throw 1; }, true)));
  EXPECT_EQ(1, record.hooks);
  EXPECT_TRUE(record.destroyed);
}

TEST(ZemTaskTest, UnpostedTaskIsReleasedByDiscard) {
  Record record;
  // The body fails the test if it ever runs, showing Discard releases the task without running it.
  ZemTaskBase* task = new ThrowingTask(&record, [] { ADD_FAILURE() << "ran"; });
  task->Discard();
  EXPECT_TRUE(record.destroyed);
  EXPECT_EQ(0, record.hooks);
}

}  // namespace
