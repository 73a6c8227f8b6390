/*
 * Checks CPU against the kernel's /proc/cpuinfo on x86, or against the all-zero "unknown" state
 * elsewhere. It then checks UsableProcessors and CpuMaxBound against fake /proc and cgroup2 trees
 * written into a per-test temporary folder. Each UsableProcessors case installs a ProcessorSources
 * that points the function at the fake root. When the mask count is nonzero, that count replaces
 * the thread's affinity mask. Fill empties and rewrites one named folder per case, so successive
 * cases reuse the folder but never see each other's files. CpuMaxBound cases pass the filled
 * folder straight in as the mount point.
 */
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
  // Collects "key : value" lines only until the first blank line, which ends the first processor's
  // block.
  std::map<std::string, std::string> info;
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    // Stopping here keeps later processors' entries from overwriting the first one's.
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The kernel pads keys with tabs, so "cpu family\t: 6" must become the key "cpu family" before
    // lookups match.
    std::string key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    // A line that ends right after its colon gives an empty value rather than an out-of-range
    // substr.
    std::string value = colon + 1 < line.size() ? line.substr(colon + 1) : std::string();
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    info[key] = value;
  }
  return info;
}

// The identification matches what the kernel read with the same instruction.
TEST(CPUTest, MatchesTheKernelsView) {
  const auto info = FirstProcessorInfo();
  // An empty map means the file could not be opened or began with a blank line; either way nothing
  // can be compared.
  if (info.empty()) GTEST_SKIP() << "/proc/cpuinfo is not readable";
  CPU cpu;
  // at() throws when the kernel omits a key, which fails the test instead of comparing against an
  // empty value.
  EXPECT_EQ(info.at("vendor_id"), cpu.vendor_name());
  EXPECT_NE("unknown", cpu.vendor_name());
  EXPECT_EQ(std::stoi(info.at("stepping")), cpu.stepping());
  // The kernel folds the extended family in for family 15 and the extended
  // model in from family 6 on.
  const int family = cpu.family() == 0xf ? cpu.family() + cpu.extended_family() : cpu.family();
  EXPECT_EQ(std::stoi(info.at("cpu family")), family);
  // model() always carries the extended model, but the kernel folds it in only from family 6 on,
  // so lower families are not compared.
  if (cpu.family() >= 6) {
    EXPECT_EQ(std::stoi(info.at("model")), cpu.model());
  }
  // The extended model sits in bits 4-7 of model(), so for model 0x9e the shift gives 9.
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
  // The set holds each word once, so count is 0 or 1; a mismatch is reported with the flag's name.
  for (const auto& c : cases) EXPECT_EQ(flags.count(c.flag) == 1, c.has) << c.flag;
}

#else

// Without cpuid the constructor leaves every field at its default, which is what this checks.
TEST(CPUTest, UnknownWithoutCpuid) {
  CPU cpu;
  EXPECT_EQ("unknown", cpu.vendor_name());
  EXPECT_EQ(0, cpu.family());
  EXPECT_FALSE(cpu.has_sse2());
}

#endif

// A folder of the test's own standing for "/" or a mount point, below the
// test temp folder; removed with all it holds.
class UsableProcessorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's buffer must be writable and
    // end in exactly those six characters.
    std::string tmpl = ::testing::TempDir() + "zem_cpu.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    top_ = tmpl;
  }
  void TearDown() override {
    std::error_code ignored;
    // top_ is empty when SetUp's assertion failed; the error_code overload keeps teardown from
    // throwing.
    if (!top_.empty()) std::filesystem::remove_all(top_, ignored);
  }

  // The folder |name| emptied, then holding |files| (path below it -> text).
  std::filesystem::path Fill(const std::string& name,
                             const std::map<std::string, std::string>& files) {
    const std::filesystem::path dir = top_ / name;
    // Clearing first means a case's files never include those left by the previous case under the
    // same name.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    for (const auto& [file, text] : files) {
      std::filesystem::create_directories((dir / file).parent_path());
      // The temporary ofstream is flushed and closed at the end of the statement, so each file is
      // complete before Fill returns.
      std::ofstream(dir / file) << text;
    }
    return dir;
  }

  std::filesystem::path top_;
};

// Counted on a thread held to one processor, then (where the process has
// two) to two, and on the process's own mask, with no control group to
// bound them: exactly the processors of the mask.
TEST_F(UsableProcessorsTest, FollowTheAffinityMask) {
  // Its size is the expected count when no control group bounds the mask.
  const std::vector<int> allowed = qbase::testing::ProcessorsOfThisThread();
  ASSERT_FALSE(allowed.empty());
  // An empty root has no cgroup files to bound anything, and mask 0 makes the real affinity mask
  // be read.
  const qbase::testing::ScopedProcessorSources no_group({Fill("root", {}).string(), 0});
  EXPECT_EQ(allowed.size(), UsableProcessors());
  // UsableProcessors counts the calling thread's mask, so the narrowing and the reads are done
  // together on a thread of their own.
  std::thread held([&allowed] {
    // An ASSERT failure here only returns from the lambda; the thread still ends and is joined.
    ASSERT_TRUE(qbase::testing::HoldThisThreadTo(allowed, 1));
    EXPECT_EQ(1u, UsableProcessors());
    // With one allowed processor no two-processor hold can be formed, so the thread stops after
    // the first check.
    if (allowed.size() < 2) return;
    ASSERT_TRUE(qbase::testing::HoldThisThreadTo(allowed, 2));
    EXPECT_EQ(2u, UsableProcessors());
  });
  // Joined before returning because the lambda holds |allowed| by reference.
  held.join();
}

// The process's group found from /proc/self/cgroup (its "0::" line) and the
// cgroup2 mount in /proc/self/mountinfo that shows it; the quota of that
// group or one above it bounds the mask's processors.
TEST_F(UsableProcessorsTest, TheOwnGroupsQuotaBoundsTheMask) {
  // The fields before " - " give the mount's top within its file system and its mount point; the
  // word after " - " is the file system type.
  const std::string root_fs = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
  const std::string unified =
      "30 24 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
      "rw,nsdelegate\n";
  // Each case lists the files below the fake "/", the affinity count to stand in for the mask, and
  // the expected result.
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // below "/"
    unsigned mask;
    unsigned want;
  } cases[] = {
      {"no files: the mask", {}, 8, 8},
      {"no quota: the mask",
       {{"proc/self/cgroup", "0::/app.slice/run\n"},
        {"proc/self/mountinfo", root_fs + unified},
        {"sys/fs/cgroup/app.slice/run/cpu.max", "max 100000\n"}},
       8, 8},
      {"the group's own quota",
       {{"proc/self/cgroup", "0::/app.slice/run\n"},
        {"proc/self/mountinfo", root_fs + unified},
        {"sys/fs/cgroup/app.slice/run/cpu.max", "200000 100000\n"}},
       8, 2},
      {"a quota in a group above",
       {{"proc/self/cgroup", "0::/app.slice/run\n"},
        {"proc/self/mountinfo", root_fs + unified},
        {"sys/fs/cgroup/app.slice/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/app.slice/run/cpu.max", "max 100000\n"}},
       8, 3},
      {"a quota beyond the mask bounds nothing",
       {{"proc/self/cgroup", "0::/app.slice/run\n"},
        {"proc/self/mountinfo", root_fs + unified},
        {"sys/fs/cgroup/app.slice/run/cpu.max", "1600000 100000\n"}},
       4, 4},
      {"a namespaced root: the group named from the mount's top",
       {{"proc/self/cgroup", "0::/docker/c1/run\n"},
        {"proc/self/mountinfo",
         root_fs + "31 24 0:26 /docker/c1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/run/cpu.max", "300000 100000\n"},
        {"sys/fs/cgroup/docker/c1/run/cpu.max", "100000 100000\n"}},
       8, 3},
      {"a namespaced root that is the group",
       {{"proc/self/cgroup", "0::/docker/c1\n"},
        {"proc/self/mountinfo",
         root_fs + "31 24 0:26 /docker/c1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       8, 2},
      {"a mount whose top is not above the group shows another's",
       {{"proc/self/cgroup", "0::/other/run\n"},
        {"proc/self/mountinfo",
         root_fs + "31 24 0:26 /docker/c1 /sys/fs/cgroup ro,relatime - cgroup2 cgroup2 rw\n" +
             "32 24 0:26 / /mnt/cgroup rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu.max", "100000 100000\n"},
        {"mnt/cgroup/other/run/cpu.max", "200000 100000\n"}},
       8, 2},
      {"only the first version's controllers",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/app\n1:name=systemd:/app\n"},
        {"proc/self/mountinfo",
         root_fs +
             "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup "
             "rw,cpu,cpuacct\n"},
        {"sys/fs/cgroup/cpu,cpuacct/app/cpu.max", "100000 100000\n"}},
       8, 8},
      {"the first version's mounts beside the unified hierarchy",
       {{"proc/self/cgroup", "4:cpu,cpuacct:/\n1:name=systemd:/app\n0::/app\n"},
        {"proc/self/mountinfo",
         root_fs + "31 24 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n" +
             "32 31 0:29 / /sys/fs/cgroup/cpu,cpuacct rw,relatime - cgroup cgroup "
             "rw,cpu,cpuacct\n" +
             "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu,cpuacct/app/cpu.max", "100000 100000\n"},
        {"sys/fs/cgroup/unified/app/cpu.max", "300000 100000\n"}},
       8, 3},
      {"an escaped mount point",
       {{"proc/self/cgroup", "0::/app\n"},
        {"proc/self/mountinfo",
         root_fs + "33 24 0:26 / /run/my\\040cgroup rw,relatime - cgroup2 none rw\n"},
        {"run/my cgroup/app/cpu.max", "200000 100000\n"}},
       8, 2},
  };
  // For example, "a quota in a group above" gives 300000/100000 = 3 below the mask of 8, so 3. In
  // "a namespaced root", the mount's top /docker/c1 turns group /docker/c1/run into
  // sys/fs/cgroup/run, so 3, and the other file's 1 is never read. In the escaped mount point,
  // "\040" stands for a space.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each iteration builds a new root and a new ScopedProcessorSources for that case's files and
    // mask.
    const qbase::testing::ScopedProcessorSources sources({Fill("root", c.files).string(), c.mask});
    EXPECT_EQ(c.want, UsableProcessors());
  }
}

// cpu.max files of a group and the groups above it: the smallest quota
// over its period, rounded up, bounds the processors; "max", a missing
// file and text not understood bound nothing.
TEST_F(UsableProcessorsTest, CpuMaxBoundsTheProcessors) {
  // The files lie below the mount point; |group| is a path as /proc/self/cgroup names it.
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
  // For example, 150000/100000 = 1.5 rounds up to 2, and 50000/100000 gives 1. With files in both
  // app and app/run, the smaller bound wins. "/app/../.." climbs above the mount, so 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case refills the same "mount" folder, so a case sees only its own cpu.max files.
    EXPECT_EQ(c.want, CpuMaxBound(Fill("mount", c.files).string(), c.group));
  }
}

}  // namespace
}  // namespace qbase
