#include "base/util/cpu.h"
#include "base/util/testing/processors.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace qbase {
namespace {

#if defined(__x86_64__) || defined(__i386__)

// The first processor's entries of /proc/cpuinfo (key -> value).
std::map<std::string, std::string> FirstProcessorInfo() {
  std::map<std::string, std::string> info;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : std::string();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    info[key] = value;
  }
  return info;
}

// The identification matches what the kernel read with the same instruction.
TEST(CPUTest, MatchesTheKernelsView) {
  const auto info = FirstProcessorInfo();
  if (info.empty()) GTEST_SKIP() << "/proc/cpuinfo is not readable";
  CPU cpu;
  EXPECT_EQ(info.at("vendor_id"), cpu.vendor_name());
  EXPECT_NE("unknown", cpu.vendor_name());
  EXPECT_EQ(std::stoi(info.at("stepping")), cpu.stepping());
  // The kernel folds the extended family in for family 15 and the extended
  // model in from family 6 on.
  const int family = cpu.family() == 0xf ? cpu.family() + cpu.extended_family() : cpu.family();
  EXPECT_EQ(std::stoi(info.at("cpu family")), family);
  if (cpu.family() >= 6) {
    EXPECT_EQ(std::stoi(info.at("model")), cpu.model());
  }
  EXPECT_EQ(cpu.extended_model(), cpu.model() >> 4);

  std::set<std::string> flags;
  std::istringstream words(info.at("flags"));
  for (std::string w; words >> w;) flags.insert(w);
  const struct {
    const char* flag;
    bool has;
  } cases[] = {
      {"mmx", cpu.has_mmx()},       {"sse", cpu.has_sse()},       {"sse2", cpu.has_sse2()},
      {"pni", cpu.has_sse3()},      {"ssse3", cpu.has_ssse3()},   {"sse4_1", cpu.has_sse41()},
      {"sse4_2", cpu.has_sse42()},
  };
  for (const auto& c : cases) EXPECT_EQ(flags.count(c.flag) == 1, c.has) << c.flag;
}

#else

TEST(CPUTest, UnknownWithoutCpuid) {
  CPU cpu;
  EXPECT_EQ("unknown", cpu.vendor_name());
  EXPECT_EQ(0, cpu.family());
  EXPECT_FALSE(cpu.has_sse2());
}

#endif

// Counted on a thread held to one processor, then (where the process has
// two) to two: one, then two at most (fewer only where a quota bounds
// them); on the process's own mask no more than it holds.
TEST(UsableProcessorsTest, FollowTheAffinityMask) {
  const std::vector<int> allowed = qbase::testing::ProcessorsOfThisThread();
  ASSERT_FALSE(allowed.empty());
  EXPECT_LE(UsableProcessors(), allowed.size());
  EXPECT_GE(UsableProcessors(), 1u);
  std::thread held([&allowed] {
    ASSERT_TRUE(qbase::testing::HoldThisThreadTo(allowed, 1));
    EXPECT_EQ(1u, UsableProcessors());
    if (allowed.size() < 2) return;
    ASSERT_TRUE(qbase::testing::HoldThisThreadTo(allowed, 2));
    EXPECT_GE(UsableProcessors(), 1u);
    EXPECT_LE(UsableProcessors(), 2u);
  });
  held.join();
}

// cpu.max files of a group and the groups above it: the smallest quota
// over its period, rounded up, bounds the processors; "max", a missing
// file and text not understood bound nothing.
TEST(UsableProcessorsTest, CpuMaxBoundsTheProcessors) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // below the mount point
    const char* group;
    unsigned want;
  } cases[] = {
      {"no file", {}, "/app/run", 0},
      {"no quota", {{"app/run/cpu.max", "max 100000\n"}}, "/app/run", 0},
      {"two processors", {{"app/run/cpu.max", "200000 100000\n"}}, "/app/run", 2},
      {"one and a half: rounded up", {{"app/run/cpu.max", "150000 100000\n"}}, "/app/run", 2},
      {"half a processor: one", {{"app/run/cpu.max", "50000 100000\n"}}, "/app/run", 1},
      {"a group above bounds less",
       {{"app/cpu.max", "100000 100000\n"}, {"app/run/cpu.max", "400000 100000\n"}},
       "/app/run", 1},
      {"the group's own bounds less",
       {{"app/cpu.max", "800000 100000\n"}, {"app/run/cpu.max", "300000 100000\n"}},
       "/app/run", 3},
      {"the group at the top", {{"cpu.max", "200000 100000\n"}}, "/", 2},
      {"a trailing slash", {{"app/run/cpu.max", "200000 100000\n"}}, "/app/run/", 2},
      {"not numbers", {{"app/run/cpu.max", "lots often\n"}}, "/app/run", 0},
      {"no period", {{"app/run/cpu.max", "200000\n"}}, "/app/run", 0},
      {"a period of 0", {{"app/run/cpu.max", "200000 0\n"}}, "/app/run", 0},
      {"a negative quota", {{"app/run/cpu.max", "-200000 100000\n"}}, "/app/run", 0},
      {"a word too many", {{"app/run/cpu.max", "200000 100000 9\n"}}, "/app/run", 0},
      {"an empty file", {{"app/run/cpu.max", ""}}, "/app/run", 0},
      {"a group that climbs above the top", {{"cpu.max", "100000 100000\n"}}, "/app/../..", 0},
  };
  char tmpl[] = "/tmp/zem_cpu_max_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  const std::filesystem::path top(tmpl);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path mount = top / "mount";
    std::filesystem::remove_all(mount);
    std::filesystem::create_directories(mount / "app" / "run");
    for (const auto& [file, text] : c.files) std::ofstream(mount / file) << text;
    EXPECT_EQ(c.want, CpuMaxBound(mount.string(), c.group));
  }
  std::filesystem::remove_all(top);
}

}  // namespace
}  // namespace qbase
