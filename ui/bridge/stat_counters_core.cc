/*
 * Passes counts and report requests to the statistics service when the core holds one, and
 * otherwise drops them. current() prefers an installed override to this default.
 */
#include "ui/bridge/stat_counters.h"

#include "biz/core/vela.h"
#include "biz/service/stat/stat_service.h"

namespace {

class CoreStatCounters : public StatCounters {
 public:
  void count(uint32_t item) override {
    if (IStatService* stat = GetService<IStatService>()) stat->Count(item, false);
  }
  void postReport() override {
    if (IStatService* stat = GetService<IStatService>()) stat->PostReport();
  }
};

StatCounters* g_installed = nullptr;

}  // namespace

StatCounters& StatCounters::current() {
  static CoreStatCounters core;
  return g_installed ? *g_installed : core;
}

void StatCounters::setCurrent(StatCounters* counters) { g_installed = counters; }
