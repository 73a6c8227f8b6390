// The usage statistics: one use of an item counted, the counters sent. The
// real one (ui/bridge/stat_counters_core.cc) hands both to the statistics
// service; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h). Without the service both do nothing.
//
// Threads: the GUI thread (the service takes any thread).
#ifndef UI_BRIDGE_STAT_COUNTERS_H_
#define UI_BRIDGE_STAT_COUNTERS_H_

#include <cstdint>

class StatCounters {
 public:
  virtual ~StatCounters() = default;

  virtual void count(uint32_t item) = 0;
  virtual void postReport() = 0;

  // The installed one, else the core's.
  static StatCounters& current();
  static void setCurrent(StatCounters* counters);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_STAT_COUNTERS_H_
