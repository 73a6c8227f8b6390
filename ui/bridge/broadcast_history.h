// The history of company notices as the windows read it: the notices the
// broadcast bridge stored (ui/bridge/broadcast_bridge.h) under the
// conversation "system", type 4. The real one
// (ui/bridge/broadcast_history_core.cc) reads the history service; tests
// install their own with setCurrent (ui/testing/broadcast_history_fake.h).
//
// Threads: the GUI thread (the history service's reads are direct calls).
#ifndef UI_BRIDGE_BROADCAST_HISTORY_H_
#define UI_BRIDGE_BROADCAST_HISTORY_H_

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
  // Every stored notice, oldest first; nullopt without a core object or the
  // history service, or when there is none.
  virtual std::optional<std::vector<BroadcastRecord>> readAll() = 0;
  // The notice of |serial|; nullopt when there is none (or no service).
  virtual std::optional<BroadcastRecord> read(int64_t serial) = 0;
  // Marks one history record read; false without the service.
  virtual bool markRead(int64_t serial) = 0;

  // The installed one, else the core's.
  static BroadcastHistory& current();
  static void setCurrent(BroadcastHistory* history);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_BROADCAST_HISTORY_H_
