// The history of company notices as the windows read it: the notices the
// broadcast bridge stored (ui/bridge/broadcast_bridge.h) under the
// conversation "system", type 4. The real one
// (ui/bridge/broadcast_history_core.cc) reads the history service; tests
// install their own with setCurrent (ui/testing/broadcast_history_fake.h).
//
// Threads: the GUI thread (the history service's reads are direct calls).
#ifndef UI_BRIDGE_BROADCAST_HISTORY_H_
#define UI_BRIDGE_BROADCAST_HISTORY_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One stored notice as the front end reads it.
struct BroadcastRecord {
  int64_t serial = 0;
  std::string title;    // msg_param
  std::string content;  // msg_body
  int64_t time = 0;     // msg_time, microseconds since 1601
  bool read = true;
};

class BroadcastHistory {
 public:
  virtual ~BroadcastHistory() = default;

  // Whether a core object exists (the notice view does nothing without one).
  virtual bool hasCore() = 0;
  // Every stored notice, oldest first, with its serial and time only
  // (read from the history's index, not from the rows, which may hold
  // megabytes: title and content empty, read true); nullopt without a core
  // object or the history service, or when there is none.
  virtual std::optional<std::vector<BroadcastRecord>> list() = 0;
  // The first |bytes| bytes of the title of |serial| (maybe inside a
  // character); nullopt when there is no such notice (or no service).
  virtual std::optional<std::string> titleHead(int64_t serial, size_t bytes) = 0;
  // The notice of |serial|, whole; nullopt when there is none (or no
  // service).
  virtual std::optional<BroadcastRecord> read(int64_t serial) = 0;
  // Marks one history record read and returns at once (the history writes
  // the mark on its own thread, reads answer as if it were written); false
  // without the service.
  virtual bool markRead(int64_t serial) = 0;
  // Marks every notice up to the serial |last| (the newest a list gave)
  // read and returns at once: the history writes the mark on its own
  // thread, as a conversation's (reads answer as if it were written). A
  // notice stored after |last| stays unread, also one stored while the
  // list was read. False without the service or an open history.
  virtual bool markReadUpTo(int64_t last) = 0;
  // How many notices are unread: the history's count (kept in memory once
  // counted, from the unread index before; no notice is read). 0 without
  // the service.
  virtual uint32_t unreadCount() = 0;

  // The installed one, else the core's.
  static BroadcastHistory& current();
  static void setCurrent(BroadcastHistory* history);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_BROADCAST_HISTORY_H_
