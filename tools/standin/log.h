// Log lines of the stand-in servers. They go to stderr (or a descriptor the
// program chooses) and never carry a password, hash or key.
#ifndef TOOLS_STANDIN_LOG_H_
#define TOOLS_STANDIN_LOG_H_

namespace standin {

enum StandinLogLevel : int {
  kStandinError = 1,
  kStandinInfo = 2,
  kStandinDetail = 3,
};

// Lines above |level| are dropped. Default: kStandinError (quiet for tests);
// the program raises it.
void SetStandinLogLevel(int level);
int StandinLogLevel();
// Where lines go; -1 silences them entirely. Default: 2 (stderr).
void SetStandinLogFd(int fd);

void StandinLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace standin

#define SLOG(level, ...) ::standin::StandinLog(level, __VA_ARGS__)

#endif  // TOOLS_STANDIN_LOG_H_
