// Reads a conversation's message count and then its (serial, time) list
// for the history pages on a thread of its own (WorkerReads), so opening a
// conversation of hundreds of thousands of messages never holds the GUI
// thread, and hands each to the GUI thread.
//
// Each load runs on a detached thread that only holds the shared state of
// its loader and hands its results over through MainThreadHop; a loader
// destroyed, cancelled or given a newer load stops the read of its list
// (the store ends it at its next slice) and drops what still comes.
// Logging out waits for the read running (WorkerReads' release gate).
//
// Threads: construct, load and destroy on the GUI thread; |done| runs on
// the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_TIMES_LOADER_H_
#define UI_MSGLOG_MSG_LOG_TIMES_LOADER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/msglog/msg_log_pager.h"

class MsgLogTimesLoader {
 public:
  using Counted = std::function<void(uint64_t count)>;
  using Done = std::function<void(std::vector<MsgLogItem> times)>;

  MsgLogTimesLoader();
  ~MsgLogTimesLoader();
  MsgLogTimesLoader(const MsgLogTimesLoader&) = delete;
  MsgLogTimesLoader& operator=(const MsgLogTimesLoader&) = delete;

  // Starts reading: |counted| gets the count (not for |files_only|), then
  // |done| the list. A load still running is superseded (what it still
  // reads is dropped).
  void load(const std::string& id, uint32_t msg_type, bool files_only, Counted counted,
            Done done);
  // Stops the load running and drops its list.
  void cancel();
  bool loading() const;

  // Waits until no load of any loader is running on its thread (tests and
  // benchmarks, before their fakes go); false after |timeout_ms|.
  static bool WaitForIdle(int timeout_ms);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

#endif  // UI_MSGLOG_MSG_LOG_TIMES_LOADER_H_
