// A statistics service that records what the windows count: register it
// with the core (before RegisterPreLoginServices, whose real one then stays
// out) and read |calls|. It sends nothing.
//
// Threads: Count may come from any thread; read |calls| on the test's
// thread once the counting is done.
#ifndef UI_TESTING_RECORDING_STAT_SERVICE_H_
#define UI_TESTING_RECORDING_STAT_SERVICE_H_

#include <string>
#include <vector>

#include "biz/service/stat/stat_service.h"

namespace zem_test {

class RecordingStatService : public IStatService {
 public:
  // |calls| (not owned) receives "count <item>[ once]" and "report".
  explicit RecordingStatService(std::vector<std::string>* calls) : calls_(calls) {}
  void Release() override { delete this; }
  void Count(uint32_t item, bool once) override {
    calls_->push_back("count " + std::to_string(item) + (once ? " once" : ""));
  }
  void PostReport() override { calls_->push_back("report"); }
  void Report() override {}

 private:
  std::vector<std::string>* calls_;
};

}  // namespace zem_test

#endif  // UI_TESTING_RECORDING_STAT_SERVICE_H_
