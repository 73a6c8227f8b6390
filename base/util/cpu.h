// Description of the processor the program runs on, read with cpuid; and
// how many processors the program may use.
#ifndef BASE_UTIL_CPU_H_
#define BASE_UTIL_CPU_H_

#include <string>

namespace qbase {

class CPU {
 public:
  // Identifies the processor at once. On a processor without cpuid (or with
  // no leaf beyond 0) every field stays zero and the vendor "unknown".
  CPU();

  const std::string& vendor_name() const { return cpu_vendor_; }
  int stepping() const { return stepping_; }
  // Base model with the extended model folded into bits 4-7.
  int model() const { return model_; }
  int family() const { return family_; }
  int type() const { return type_; }
  int extended_model() const { return ext_model_; }
  int extended_family() const { return ext_family_; }
  bool has_mmx() const { return has_mmx_; }
  bool has_sse() const { return has_sse_; }
  bool has_sse2() const { return has_sse2_; }
  bool has_sse3() const { return has_sse3_; }
  bool has_ssse3() const { return has_ssse3_; }
  bool has_sse41() const { return has_sse41_; }
  bool has_sse42() const { return has_sse42_; }

 private:
  void Initialize();

  int type_ = 0;
  int family_ = 0;
  int model_ = 0;
  int stepping_ = 0;
  int ext_model_ = 0;
  int ext_family_ = 0;
  bool has_mmx_ = false;
  bool has_sse_ = false;
  bool has_sse2_ = false;
  bool has_sse3_ = false;
  bool has_ssse3_ = false;
  bool has_sse41_ = false;
  bool has_sse42_ = false;
  std::string cpu_vendor_ = "unknown";
};

// The processors the calling thread may run on (any thread): those of its
// affinity mask, which the threads it starts inherit (taskset, a
// container's cpuset), fewer when the process's control group allows it
// less processor time (cgroup v2 cpu.max, below its own group or any above
// it: the quota over the period, rounded up). Never less than 1. Not the
// machine's processors, which std::thread::hardware_concurrency counts.
// Reads a few small files of /proc and /sys: call it where threads are
// about to be started, not in a loop.
unsigned UsableProcessors();

// What UsableProcessors reads, standing in for the system's in tests: the
// files of /proc and of the cgroup2 hierarchy are read below |root| (in
// place of "/"; the mount point mountinfo names too), and the calling
// thread's affinity mask counts |mask_processors| (0: the mask is read).
struct ProcessorSources {
  std::string root;
  unsigned mask_processors = 0;
};

// Tests: every later UsableProcessors, on any thread, reads |sources| in
// place of the system's; null goes back to the system's. |sources| stays
// alive until it is replaced.
void SetProcessorSourcesForTesting(const ProcessorSources* sources);

// The bound the cpu.max files put on the processors of control group
// |group| (a path such as "/user.slice/app", as /proc/self/cgroup names it)
// of the cgroup2 hierarchy mounted at |mount|: the smallest quota over its
// period, rounded up, of the group and every group above it up to |mount|.
// 0 when none bounds it ("max", a file missing or not understood).
unsigned CpuMaxBound(const std::string& mount, const std::string& group);

}  // namespace qbase

#endif  // BASE_UTIL_CPU_H_
