// zem-cli's "scheduler" commands: drive the scheduler service (330) from the
// shell, as a tool (no window calls the service).
//
//   scheduler add DATE HH:MM TITLE...   a one-day reminder (DATE = 2026-12-13, UTC+8)
//   scheduler day DATE                  the reminders of a day
//   scheduler month DATE|YYYY-MM        the days of a month that carry reminders
//
// Lines printed (each through the print function):
//   scheduler added KEY
//   scheduler item KEY HH:MM TITLE      one per reminder, then
//   scheduler day DATE: N item(s)
//   scheduler month YYYY-MM: D D ...
//   scheduler answer CMD ok | scheduler answer CMD failed CODE
//                                       the server's answer to create (1),
//                                       modify (2), delete (3), list (4)
//   scheduler due KEY                   the server says a reminder is due
//   error scheduler: TEXT               bad usage or a refused command (the shell's
//                                       "error COMMAND: TEXT" form)
//
// Threads: Start and Run on the shell's thread; the service's callback
// prints from the core thread, so the print function must be thread-safe.
#ifndef TOOLS_CLI_SCHEDULER_COMMANDS_H_
#define TOOLS_CLI_SCHEDULER_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

class ISchedulerService;

class SchedulerCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit SchedulerCommands(Print print) : print_(std::move(print)) {}

  // Once logged in: registers the scheduler service when it is missing,
  // gives it |folder| (created 0700) and the callback, which starts the
  // first sync. False without a core object.
  bool Start(const std::string& folder);
  // One command; |args| are the words after "scheduler". False for bad
  // usage or a refused command (an "error scheduler:" line says why).
  bool Run(const std::vector<std::string>& args);

  static const char* Usage();

 private:
  ISchedulerService* Service();
  bool Add(const std::vector<std::string>& args);
  bool Day(const std::string& date);
  bool Month(const std::string& date);
  bool Fail(const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_SCHEDULER_COMMANDS_H_
