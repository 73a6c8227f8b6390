#include "base/util/cpu.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

}  // namespace
}  // namespace qbase
