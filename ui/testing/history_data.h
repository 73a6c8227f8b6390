// The generated message history the history window's tests start from
// (bench/kit/message_history.h). CTest gives them its folder in
// ZEM_BENCH_DIR, where the MessageHistoryData test made it. Run by hand
// without that folder such a test is skipped, rather than spending minutes
// making a copy of its own in the temporary folder; in a run of the test
// command (ZEM_TEST_RUN set) it is not skipped: the kit stops it, as a
// test the command did not tell the folder.
#ifndef UI_TESTING_HISTORY_DATA_H_
#define UI_TESTING_HISTORY_DATA_H_

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zem_test {

inline bool HistoryDataFolderGiven() {
  const char* folder = getenv("ZEM_BENCH_DIR");
  return (folder && *folder) || getenv("ZEM_TEST_RUN");
}

}  // namespace zem_test

// In a test's body (or its fixture's SetUp): skips the test without the
// folder, saying what it needs.
#define ZEM_SKIP_WITHOUT_HISTORY_DATA()                                                       \
  if (!zem_test::HistoryDataFolderGiven())                                                    \
  GTEST_SKIP() << "needs the generated message history: run it through ctest, or set "       \
                  "ZEM_BENCH_DIR to the folder that holds it (build/test-data after a ctest " \
                  "run of MessageHistoryData)"

#endif  // UI_TESTING_HISTORY_DATA_H_
