// zem-cli's commands for the user's own lists and the users' profiles:
// personal contacts (401), contact groups (25), favourite departments (402),
// user information (21), business cards (32) and signatures (24).
//
//   contacts                         the groups (by name) and the contacts
//   contact add USER [GROUP]         add USER (to GROUP, default "0")
//   contact del USER [GROUP]         delete USER (only from GROUP, when given)
//   contact memo USER TEXT...        set USER's memo
//   contact move USER FROM TO        move USER from group FROM to group TO
//   group add NAME... | group rename ID NAME... | group del ID
//   fav add DEPT | fav del DEPT | fav list
//   info [USER]                      the stored name (and ask the server)
//   info nick TEXT...                set the own nickname
//   card [USER]                      the stored card (and ask the server)
//   card set phone|mobile|title VALUE...   change the own card
//   sign [USER]                      the current signature (and ask)
//   sign set TEXT...                 set the own signature
//
// Lines printed (each through the print function):
//   group ID NAME                    one per group, by name ("0": default)
//   contact USER GROUPS|- NAME       one per contact (NAME: memo or name)
//   contacts N                       the end of "contacts"
//   contact added USER | contact deleted USER | contact updated USER
//   contact failed USER CODE         an add, delete or memo was refused
//   contact changed USER GROUPS|- NAME | contact removed USER
//                                    the stored list changed (server's 200,
//                                    a push or the sync)
//   group changed ID NAME | group removed ID
//   fav DEPT NAME, then favs N       "fav list"
//   fav added DEPT | fav removed DEPT  the stored favourites changed
//   info USER NAME                   answer to "info"
//   info changed USER NAME           a stored profile changed
//   info nick failed CODE            the server refused the nickname
//   card USER phone=.. mobile=.. title=..   answer to "card"
//   card changed USER                a stored card changed
//   sign USER TEXT                   answer to "sign" (TEXT may be empty)
//   sign changed USER TEXT           a user's signatures changed
//   error COMMAND: TEXT              bad usage
//
// Threads: Start and Run on the shell's thread; callbacks and observers
// print from the core thread, so the print function must be thread-safe.
// The object must outlive the core object's observers (its destructor
// removes them while the core object exists).
#ifndef TOOLS_CLI_USER_DATA_COMMANDS_H_
#define TOOLS_CLI_USER_DATA_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

class UserDataCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit UserDataCommands(Print print) : print_(std::move(print)) {}
  ~UserDataCommands();

  // Once logged in, before the time-tag sync starts: registers the six
  // services when missing (their stored datasets come back from the data
  // folder) and watches their datasets. False without a core object.
  bool Start();

  // One command; |name| is one of Names(), |args| the words after it.
  bool Run(const std::string& name, const std::vector<std::string>& args);

  static const std::vector<std::string>& Names();
  static const char* Usage(const std::string& name);

 private:
  bool Contacts();
  bool Contact(const std::vector<std::string>& args);
  bool Group(const std::vector<std::string>& args);
  bool Fav(const std::vector<std::string>& args);
  bool Info(const std::vector<std::string>& args);
  bool Card(const std::vector<std::string>& args);
  bool Sign(const std::vector<std::string>& args);
  bool Fail(const std::string& command, const std::string& text);

  Print print_;
  bool started_ = false;
};

#endif  // TOOLS_CLI_USER_DATA_COMMANDS_H_
