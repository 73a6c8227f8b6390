// The history's counters and marks that the unread rules and the recent
// list touch: unread rows of a conversation, every row marked read, a
// recent session's time. The real one (ui/bridge/history_counters_core.cc)
// reaches the history service and the local service (1050); tests install
// their own with setCurrent (ui/testing/core_seam_fakes.h).
//
// Without the service a count answers 0 and a change does nothing and
// answers false.
//
// Threads: the GUI thread (the services take any thread).
#ifndef UI_BRIDGE_HISTORY_COUNTERS_H_
#define UI_BRIDGE_HISTORY_COUNTERS_H_

#include <cstdint>
#include <string>

class HistoryCounters {
 public:
  virtual ~HistoryCounters() = default;

  // Unread history rows of (id, message type); 0 matches every type.
  virtual uint32_t unreadCount(const std::string& id, uint32_t msg_type) = 0;
  // Marks every history row read.
  virtual bool markAllRead() = 0;
  // Sets the recent-session time of |id| to |unix_seconds|.
  virtual bool setRecentTime(const std::string& id, uint32_t unix_seconds) = 0;

  // The installed one, else the core's.
  static HistoryCounters& current();
  static void setCurrent(HistoryCounters* counters);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_HISTORY_COUNTERS_H_
