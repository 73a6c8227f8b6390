// Makes, or checks and keeps, the cached message history that the history
// tests start from (message_history.h), so that a test run makes it once,
// before those tests, instead of in whichever test comes first.
//
//   zem_history_data ACCOUNT USER_KEY [MESSAGES]
//
// Prints the indexed file's path; exits 1 when it could not be made.
// Single-threaded; safe to run beside other processes asking for the same
// history (they wait for each other).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/kit/message_history.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: %s ACCOUNT USER_KEY [MESSAGES]\n", argv[0]);
    return 2;
  }
  const int messages = argc == 4 ? std::atoi(argv[3]) : zem_bench::kHistoryMessages;
  if (messages <= 0) {
    std::fprintf(stderr, "%s: MESSAGES must be a positive number\n", argv[0]);
    return 2;
  }
  const std::string path = zem_bench::CachedIndexedMessageHistory(argv[1], argv[2], messages);
  if (path.empty()) return 1;
  std::printf("%s\n", path.c_str());
  return 0;
}
