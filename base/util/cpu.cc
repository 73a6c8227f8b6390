#include "base/util/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace qbase {

namespace {

// The processors of the calling thread's affinity mask; 0 when it cannot be
// read. The mask is sized up for machines of more than 1024 processors.
unsigned AffinityProcessors() {
  for (int bits = 1024; bits <= (1 << 20); bits *= 2) {
    cpu_set_t* set = CPU_ALLOC(bits);
    if (!set) return 0;
    const size_t size = CPU_ALLOC_SIZE(bits);
    CPU_ZERO_S(size, set);
    if (sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return count > 0 ? static_cast<unsigned>(count) : 0;
    }
    const int error = errno;
    CPU_FREE(set);
    if (error != EINVAL) return 0;
  }
  return 0;
}

// |text| as a number of decimal digits only (nothing else, not empty, below
// 10^18); false otherwise.
bool ParseCount(const std::string& text, unsigned long long* value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *value = std::stoull(text);
  return true;
}

// One cpu.max file: "max <period>" (no bound) or "<quota> <period>" in
// microseconds. 0: no bound, or the file missing or not understood.
unsigned CpuMaxFileBound(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return 0;
  std::istringstream words(line);
  std::string quota_text, period_text, more;
  if (!(words >> quota_text >> period_text) || (words >> more)) return 0;
  unsigned long long quota = 0, period = 0;
  if (!ParseCount(quota_text, &quota) || !ParseCount(period_text, &period) || quota == 0 ||
      period == 0)
    return 0;
  const unsigned long long processors = quota / period + (quota % period != 0);
  return processors > UINT_MAX ? UINT_MAX : static_cast<unsigned>(processors);
}

// The fields of a line, split at spaces.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream words(line);
  for (std::string w; words >> w;) fields.push_back(w);
  return fields;
}

// A path field of mountinfo with its escapes undone: the kernel writes a
// space, a tab, a line break and a backslash as \040, \011, \012 and \134.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    const bool octal = field[i] == '\\' && i + 3 < field.size() && field[i + 1] <= '3' &&
                       field.find_first_not_of("01234567", i + 1) >= i + 4;
    if (octal) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                               (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

// The bound of this process's own group, the hierarchy found in
// |root|/proc/self/mountinfo and the group in |root|/proc/self/cgroup; 0
// when either is missing (no cgroup2, or only the first version's
// controllers) or no cgroup2 mount shows the group.
unsigned OwnCgroupBound(const std::string& root) {
  std::string group;
  {
    std::ifstream in(root + "/proc/self/cgroup");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("0::", 0) == 0) {
        group = line.substr(3);
        break;
      }
    }
  }
  if (group.empty() || group[0] != '/') return 0;
  std::ifstream in(root + "/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [TAGS...] - TYPE SOURCE ...
    const std::vector<std::string> f = Fields(line);
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (f.size() < 5 || dash + 1 >= f.size() || f[dash + 1] != "cgroup2") continue;
    const std::string top = Unescaped(f[3]);
    const std::string mount = Unescaped(f[4]);
    // The mount shows the hierarchy from |top| down: the group is named
    // from there, and a group outside it is not shown by this mount.
    std::string below = group;
    if (top != "/") {
      if (group == top)
        below = "/";
      else if (group.rfind(top + "/", 0) == 0)
        below = group.substr(top.size());
      else
        continue;
    }
    return CpuMaxBound(root + mount, below);
  }
  return 0;
}

std::atomic<const ProcessorSources*> g_sources{nullptr};

}  // namespace

unsigned CpuMaxBound(const std::string& mount, const std::string& group) {
  std::vector<std::string> parts;
  {
    std::istringstream in(group);
    for (std::string part; std::getline(in, part, '/');) {
      if (part.empty() || part == ".") continue;
      if (part == "..") return 0;  // never above the hierarchy's top
      parts.push_back(part);
    }
  }
  unsigned bound = 0;
  for (;;) {
    std::string dir = mount;
    for (const std::string& part : parts) dir += "/" + part;
    const unsigned here = CpuMaxFileBound(dir + "/cpu.max");
    if (here > 0 && (bound == 0 || here < bound)) bound = here;
    if (parts.empty()) break;
    parts.pop_back();
  }
  return bound;
}

void SetProcessorSourcesForTesting(const ProcessorSources* sources) {
  g_sources.store(sources, std::memory_order_release);
}

unsigned UsableProcessors() {
  const ProcessorSources* sources = g_sources.load(std::memory_order_acquire);
  unsigned processors =
      sources && sources->mask_processors > 0 ? sources->mask_processors : AffinityProcessors();
  if (processors == 0) processors = std::thread::hardware_concurrency();
  const unsigned bound = OwnCgroupBound(sources ? sources->root : std::string());
  if (bound > 0 && (processors == 0 || bound < processors)) processors = bound;
  return processors > 0 ? processors : 1;
}

CPU::CPU() { Initialize(); }

void CPU::Initialize() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return;
  const unsigned highest_leaf = eax;
  if (highest_leaf == 0) return;

  // The vendor string is EBX, EDX, ECX in that order.
  char vendor[13];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  vendor[12] = '\0';

  __cpuid(1, eax, ebx, ecx, edx);
  stepping_ = eax & 0xf;
  model_ = ((eax >> 4) & 0xf) + ((eax >> 12) & 0xf0);
  family_ = (eax >> 8) & 0xf;
  type_ = (eax >> 12) & 0x3;
  ext_model_ = (eax >> 16) & 0xf;
  ext_family_ = (eax >> 20) & 0xff;
  has_mmx_ = (edx & (1u << 23)) != 0;
  has_sse_ = (edx & (1u << 25)) != 0;
  has_sse2_ = (edx & (1u << 26)) != 0;
  has_sse3_ = (ecx & (1u << 0)) != 0;
  has_ssse3_ = (ecx & (1u << 9)) != 0;
  has_sse41_ = (ecx & (1u << 19)) != 0;
  has_sse42_ = (ecx & (1u << 20)) != 0;
  cpu_vendor_ = vendor;
#endif
}

}  // namespace qbase
