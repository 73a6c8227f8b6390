// The processors a test's thread may run on, and holding it to some of
// them: the affinity mask (taskset, a container's cpuset) the threads it
// starts inherit. And what qbase::UsableProcessors reads, replaced for a
// while.
//
// Threads: any; each call reads or sets the calling thread's own mask. A
// ScopedProcessorSources holds for every thread while it lives.
#ifndef BASE_UTIL_TESTING_PROCESSORS_H_
#define BASE_UTIL_TESTING_PROCESSORS_H_

#include <sched.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "base/util/cpu.h"

namespace qbase {
namespace testing {

// The processors of the calling thread's mask, in order; empty when it
// cannot be read.
inline std::vector<int> ProcessorsOfThisThread() {
  cpu_set_t own;
  CPU_ZERO(&own);
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof(own), &own) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &own)) processors.push_back(cpu);
  return processors;
}

// Holds the calling thread to the first |count| of |processors|; false when
// the mask could not be set.
inline bool HoldThisThreadTo(const std::vector<int>& processors, size_t count) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (size_t i = 0; i < count && i < processors.size(); ++i) CPU_SET(processors[i], &set);
  return sched_setaffinity(0, sizeof(set), &set) == 0;
}

// While it lives, qbase::UsableProcessors reads |sources| in place of the
// system's files and mask (see SetProcessorSourcesForTesting).
class ScopedProcessorSources {
 public:
  explicit ScopedProcessorSources(ProcessorSources sources) : sources_(std::move(sources)) {
    SetProcessorSourcesForTesting(&sources_);
  }
  ~ScopedProcessorSources() { SetProcessorSourcesForTesting(nullptr); }
  ScopedProcessorSources(const ScopedProcessorSources&) = delete;
  ScopedProcessorSources& operator=(const ScopedProcessorSources&) = delete;

 private:
  const ProcessorSources sources_;
};

}  // namespace testing
}  // namespace qbase

#endif  // BASE_UTIL_TESTING_PROCESSORS_H_
