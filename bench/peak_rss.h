// Peak resident growth of one operation, for the memory figures of the
// benchmarks: measured in a forked child that does the operation once.
#ifndef BENCH_PEAK_RSS_H_
#define BENCH_PEAK_RSS_H_

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zem_bench {

inline long CurrentRssBytes() {
  long pages = 0, resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 when it cannot
// be read.
inline long StatusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

// The resident size of this process over a stretch, in KiB: at the start,
// the peak since (VmHWM, reset at the start) and after a settle. Plain data,
// so a forked child can hand it to its parent through a pipe.
struct ResidentStretch {
  long before_kib = -1;
  long peak_kib = -1;
  long settled_kib = -1;

  // Resets the high-water mark, then takes the resident size.
  void Start() {
    std::ofstream("/proc/self/clear_refs") << "5";
    before_kib = StatusKiB("VmRSS");
  }
  void TakePeak() { peak_kib = StatusKiB("VmHWM"); }
  // Gives the process |settle| to hand memory back, then takes the size.
  void Settle(std::chrono::milliseconds settle = std::chrono::seconds(5)) {
    std::this_thread::sleep_for(settle);
    settled_kib = StatusKiB("VmRSS");
  }
  bool complete() const { return peak_kib >= 0 && settled_kib >= 0; }
  double PeakGrowthMiB() const { return (peak_kib - before_kib) / 1024.0; }
  double SettledGrowthMiB() const { return (settled_kib - before_kib) / 1024.0; }
};

// ru_maxrss (getrusage) after |fn| minus the resident size (/proc/self/statm)
// before it, in MiB, measured in a forked child after |setup|. The child
// first hands its free heap back (malloc_trim) and resets its high-water mark
// (writing 5 to /proc/self/clear_refs), so reused or inherited pages do not
// hide the growth. -1 when it cannot be measured.
inline double PeakRssGrowthMiB(const std::function<void()>& setup,
                               const std::function<void()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setup) setup();
    malloc_trim(0);
    double growth = -1;
    int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
    if (fd >= 0 && write(fd, "5", 1) == 1) {
      long before = CurrentRssBytes();
      fn();
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      growth = static_cast<double>(ru.ru_maxrss * 1024L - before) / (1 << 20);
    }
    if (write(fds[1], &growth, sizeof(growth)) != sizeof(growth)) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double growth = -1;
  if (read(fds[0], &growth, sizeof(growth)) != sizeof(growth)) growth = -1;
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return growth;
}

}  // namespace zem_bench

#endif  // BENCH_PEAK_RSS_H_
