// zem-cli's commands on the notify relay (12), the transfer-misc service
// (10014) and the URL detector.
//
//   misc send PEER MD5 NAME REF   tell PEER, through the relay, that the
//                                 picture MD5 named NAME is on the file
//                                 service as REF (as the sender does once
//                                 the upload is done)
//   misc receive MD5 FOLDER       fetch picture MD5 into FOLDER once the
//                                 peer's message is there (in either order)
//   urls TEXT...                  the URLs in TEXT (offline)
//
// Lines printed (each through the print function):
//   ok misc send PEER MD5 | ok misc receive MD5
//   misc fetching TASK MD5        the download of a picture started
//   misc received TASK PATH CODE  it ended (0: done, also for a copy already
//                                 there under that MD5)
//   url URL                       one per URL found, then
//   ok urls N
//   error misc|urls: TEXT
//
// Messages kept for this user while offline are asked for by the time-tag
// sync after login (the directory commands start it); they arrive about 5 s
// later and print as their own services print them.
//
// Threads: Start and Run on the shell's thread; the transfer reports print
// from the core thread or the file service's workers, so the print function
// must be thread-safe.
#ifndef TOOLS_CLI_NOTIFY_COMMANDS_H_
#define TOOLS_CLI_NOTIFY_COMMANDS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem_cli {
class Shell;
}

class NotifyCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit NotifyCommands(Print print) : print_(std::move(print)) {}

  // Registers the transfer-misc service when missing and hands it the
  // callback that prints. Once logged in; false without a core object.
  bool Start();
  // "misc ..." (|args| after "misc"); false for bad usage.
  bool RunMisc(const std::vector<std::string>& args);
  // "urls ..." (|args| after "urls").
  bool RunUrls(const std::vector<std::string>& args);

  // Starts and adds the "misc" and "urls" commands to |shell|.
  static void Install(zem_cli::Shell* shell);

 private:
  bool Fail(const char* command, const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_NOTIFY_COMMANDS_H_
