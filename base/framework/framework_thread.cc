/*
 * Runs a FrameworkThread from start to stop. Start creates the thread and blocks on started_event_
 * until Run has set up the per-thread record, named the thread and created its message loop,
 * published the loop under loop_lock_, and called Init. A failed loop creation sets start_failed_
 * before the signal, so Start can report the failure and join. Stop posts a ThreadQuitTask once,
 * under the lock, and joins. Run then calls CleanUp, clears the published loop pointer before
 * destroying the loop, and resets the thread id and record.
 */
#include "base/framework/framework_thread.h"

#include <pthread.h>

#include <memory>

namespace qbase {

namespace {

// Each thread's record pointer. Run creates one only when none was already set on the thread.
thread_local FrameworkThreadRecord* g_thread_record = nullptr;

void SetCurrentThreadName(const std::string& name) {
  // The kernel keeps 15 characters and the terminating zero.
  std::string shortened = name.substr(0, 15);
  // Names longer than 15 characters are cut, so "a_very_long_thread" is set as its first 15
  // characters.
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace

FrameworkThreadRecord* CurrentFrameworkThreadRecord() { return g_thread_record; }

void ThreadQuitTask::Run() {
  if (MessageLoop* loop = MessageLoop::current()) loop->Quit();
  if (g_thread_record) g_thread_record->quit_properly = true;
}

FrameworkThread::FrameworkThread(const char* name)
    : started_event_(false, false), name_(name ? name : "") {}

FrameworkThread::~FrameworkThread() { Stop(); }

bool FrameworkThread::Start() { return StartWithLoop(MessageLoop::TYPE_DEFAULT); }

bool FrameworkThread::StartWithLoop(int loop_type) {
  // Refuses to start while a loop is published or the thread is marked running.
  if (message_loop() || running_) return false;
  loop_type_ = loop_type;
  start_failed_ = false;
  if (!Create()) return false;
  // start_failed_ is written before the signal, so reading it after Wait sees the body's result.
  started_event_.Wait();
  if (start_failed_) {
    // The body has already returned on failure, so Join only reaps the thread.
    Join();
    return false;
  }
  running_ = true;
  return true;
}

void FrameworkThread::Stop() {
  if (!running_) return;
  {
    AutoLock locked(loop_lock_);
    // stopping_ keeps a second Stop from posting another quit task.
    if (!stopping_ && message_loop_) {
      stopping_ = true;
      message_loop_->PostNonNestableTask(new ThreadQuitTask);
    }
  }
  // Joined outside the lock, since the body takes loop_lock_ to clear message_loop_ and would
  // block otherwise.
  Join();
  running_ = false;
  stopping_ = false;
}

MessageLoop* FrameworkThread::message_loop() const {
  AutoLock locked(loop_lock_);
  return message_loop_;
}

void FrameworkThread::Run() {
  // A record made here is freed when Run returns; g_thread_record is cleared before that.
  std::unique_ptr<FrameworkThreadRecord> owned_record;
  if (!g_thread_record) {
    owned_record = std::make_unique<FrameworkThreadRecord>();
    g_thread_record = owned_record.get();
  }
  g_thread_record->thread = this;
  g_thread_record->quit_properly = false;
  set_thread_id(std::this_thread::get_id());
  if (!name_.empty()) SetCurrentThreadName(name_);

  std::unique_ptr<MessageLoop> loop(MessageLoop::Create(loop_type_));
  if (!loop) {
    start_failed_ = true;
    set_thread_id(std::thread::id());
    g_thread_record = nullptr;
    started_event_.Signal();
    return;
  }
  {
    AutoLock locked(loop_lock_);
    message_loop_ = loop.get();
  }

  Init();
  started_event_.Signal();  // posting is safe from here on

  loop->Run();

  CleanUp();

  {
    // Cleared before the loop is destroyed, so message_loop() never hands out a destroyed loop.
    AutoLock locked(loop_lock_);
    message_loop_ = nullptr;
  }
  loop.reset();
  set_thread_id(std::thread::id());
  g_thread_record = nullptr;
}

}  // namespace qbase
