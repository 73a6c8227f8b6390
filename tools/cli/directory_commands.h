// zem-cli's "dir" commands: the company directory of the enterprise service
// (400), kept current by the time-tag sync (11).
//
//   dir tree [DEPARTMENT]    the department tree with its people (from the
//                            roots, or from DEPARTMENT down)
//   dir employees DEPARTMENT the department's own employees
//   dir who USER             an employee's department path and name
//   dir sync                 ask the server for directory changes
//
// Lines printed (each through the print function):
//   dir dept DEPTH ID NAME           one per department, depth first
//   dir member DEPTH USER NAME       its employees, right after it
//   dir tree: D departments, E employees
//   dir employee USER NAME           one per employee, then
//   dir employees DEPARTMENT: N
//   dir who USER DEPARTMENT PATH|... NAME
//   dir tag CATEGORY TAG             a directory category's time tag moved
//                                    (its rows have been stored)
//   dir sync ok | dir sync failed    the end of a "dir sync"
//   dir info failed CODE             the enterprise record was refused
//   broadcast TITLE | CONTENT | TIME a company notice (blanks kept as they come)
//   error dir: TEXT                  bad usage or an unknown name
//
// Threads: Start and Run on the shell's thread; the callbacks and observers
// print from the core thread, so the print function must be thread-safe.
// The object must outlive the core object's observers (the core object's
// destruction removes them).
#ifndef TOOLS_CLI_DIRECTORY_COMMANDS_H_
#define TOOLS_CLI_DIRECTORY_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

class IEnterpriseService;

class DirectoryCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit DirectoryCommands(Print print) : print_(std::move(print)) {}
  ~DirectoryCommands();

  // Once logged in: registers the time-tag and enterprise services when
  // missing (the enterprise index comes from the stored tables), watches the
  // directory's time tags, sets the broadcast callback and asks for the
  // enterprise record with the text after "@" of the account, which starts
  // the sync. False without a core object.
  bool Start();
  // One command; |args| are the words after "dir".
  bool Run(const std::vector<std::string>& args);

  static const char* Usage();

 private:
  IEnterpriseService* Service();
  bool Tree(const std::string& from);
  bool Employees(const std::string& department);
  bool Who(const std::string& user);
  bool Fail(const std::string& text);

  Print print_;
  bool started_ = false;
};

#endif  // TOOLS_CLI_DIRECTORY_COMMANDS_H_
