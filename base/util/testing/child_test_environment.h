// The environment a test binary hands a child of its own that runs one of
// its tests again, alone (the child's --gtest_filter names that test).
//
// gtest's sharding variables stay behind: a binary run in shards
// (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX) numbers the tests its filter
// picks from the first, so a child that inherited them would count its one
// test as the first and run it only in shard 0, and no test in any other
// shard; GTEST_SHARD_STATUS_FILE is the parent's to write.
//
// Threads: any; reads the environment it is given, never changes ours.
#ifndef BASE_UTIL_TESTING_CHILD_TEST_ENVIRONMENT_H_
#define BASE_UTIL_TESTING_CHILD_TEST_ENVIRONMENT_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace qbase {
namespace testing {

inline constexpr const char* kGtestShardVariables[] = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX",
                                                       "GTEST_SHARD_STATUS_FILE"};

// The "NAME=value" entries of |environment| (null-terminated, as environ)
// but gtest's sharding variables and those named in |replaced| (which the
// caller then adds with its own values).
inline std::vector<std::string> ChildTestEnvironment(
    char** environment, std::initializer_list<std::string_view> replaced = {}) {
  auto named = [](std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
           entry[name.size()] == '=';
  };
  std::vector<std::string> kept;
  for (char** e = environment; e && *e; ++e) {
    const std::string_view entry(*e);
    bool drop = false;
    for (const char* name : kGtestShardVariables) drop = drop || named(entry, name);
    for (std::string_view name : replaced) drop = drop || named(entry, name);
    if (!drop) kept.emplace_back(entry);
  }
  return kept;
}

}  // namespace testing
}  // namespace qbase

#endif  // BASE_UTIL_TESTING_CHILD_TEST_ENVIRONMENT_H_
