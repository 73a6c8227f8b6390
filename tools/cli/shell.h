// `zem-cli shell`: one command per line in, one event per line out.
//
// The shell runs on the program's main thread over a logged-in core. It
// reads commands with Run() and prints events to its output stream as whole
// lines (a mutex keeps lines from different threads apart); events that the
// core reports (presence pushes, a lost link, a kick-out) are printed from
// the core thread. A command prints its own lines and then its "ok" (or its
// "error") on the main thread, in that order; events come from other threads
// as they happen, so one that a command causes may come before its "ok",
// unless the command prints "ok" before it starts the work (the team
// commands and "dir sync" do). The line formats are stable for scripts and
// tests:
//
//   ready USER                      logged in, commands are read from now on
//   presence USER VALUE NAME        a user's presence changed (NAME: offline,
//                                   online, hidden, busy, away, hidden-away or
//                                   the number)
//   me USER VALUE NAME              answer to "whoami"
//   ok COMMAND ...                  a command was accepted (and sent)
//   error COMMAND: TEXT             a command was refused (bad arguments ...)
//   link down                       the link to the server broke
//   kicked                          the server logged this account out
//   bye                             logged out ("quit" or end of input)
//
// Commands:
//   presence [set] online|away|busy|hidden|NUMBER   set the own presence
//   presence of USER                          USER's stored presence, printed
//                                             as "presence of USER VALUE NAME"
//   pres USER                                 ask the server for USER's presence
//   whoami                                    the own user and presence
//   help                                      list the commands (as "help ..." lines)
//   quit                                      log out cleanly and end
//
// Later services add their commands with AddCommand().
#ifndef TOOLS_CLI_SHELL_H_
#define TOOLS_CLI_SHELL_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class IVela;

namespace zem_cli {

// The event-line formats' text for a presence value.
std::string PresenceName(uint32_t value);
// Parses "online", "away", ... or a decimal number; false when neither.
bool ParsePresence(const std::string& text, uint32_t* value);
// The error text of a message the session or team service refuses (with
// the core there, the one reason they have: a field no frame can carry).
std::string NotSent();

class Shell {
 public:
  // |out| receives the event lines. Main thread.
  Shell(IVela* vela, std::FILE* out);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Watches the core's datasets for the events above and prints "ready".
  // Main thread, once, after the login reported step 9.
  void Start();
  // Stops watching (before the core object goes). Main thread.
  void Stop();

  // Runs one command line; false when the shell should end ("quit").
  // Main thread.
  bool Run(const std::string& line);

  // Prints one event line (any thread). Control characters in |line| are
  // escaped (EscapeControls): whatever it holds, it stays one line.
  void Print(const std::string& line);
  // Prints the lines of |lines| (split at each "\n", each escaped like
  // Print's) together, nothing from another thread between them. For a
  // caller that escaped its fields already (any thread).
  void PrintLines(const std::string& lines);

  // A command: gets the words after its name; prints its own events.
  using Command = std::function<void(const std::vector<std::string>& args)>;
  void AddCommand(const std::string& name, const std::string& usage, Command command);

 private:
  void OnPresence(const std::string& user);

  IVela* vela_;
  std::FILE* out_;
  std::mutex out_mutex_;
  bool started_ = false;
  struct Entry {
    std::string usage;
    Command run;
  };
  std::map<std::string, Entry> commands_;
};

}  // namespace zem_cli

#endif  // TOOLS_CLI_SHELL_H_
