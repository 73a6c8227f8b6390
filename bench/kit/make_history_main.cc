// Makes, or checks and keeps, the cached message histories that the history
// tests start from (message_history.h), so that a test run makes them once,
// before those tests, instead of in whichever test comes first.
//
//   zem_history_data ACCOUNT USER_KEY [MESSAGES...]
//
// One history for each count given (the full size when none is). Prints the
// indexed files' paths; exits 1 when one could not be made.
// Single-threaded; safe to run beside other processes asking for the same
// history (they wait for each other).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/kit/message_history.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ACCOUNT USER_KEY [MESSAGES...]\n", argv[0]);
    return 2;
  }
  std::vector<int> counts;
  for (int i = 3; i < argc; ++i) {
    const int messages = std::atoi(argv[i]);
    if (messages <= 0) {
      std::fprintf(stderr, "%s: MESSAGES must be a positive number: %s\n", argv[0], argv[i]);
      return 2;
    }
    counts.push_back(messages);
  }
  if (counts.empty()) counts.push_back(zem_bench::kHistoryMessages);
  for (int messages : counts) {
    const std::string path = zem_bench::CachedIndexedMessageHistory(argv[1], argv[2], messages);
    if (path.empty()) return 1;
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
