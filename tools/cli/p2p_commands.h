// zem-cli's peer-to-peer file transfers through the peer-to-peer service
// (10010): the engine registers at the gate the location service names, the
// offers and answers travel as type-8 chat messages, the data over direct
// TCP, punched UDP or the relay.
//
//   p2p start                   start the engine (a shell without it refuses
//                               file offers, as the session service does)
//   send-file PEER PATH         offer the file or folder PATH to user PEER
//   accept-file HANDLE PATH [--overwrite]
//                               take an offer: a file name, or a folder
//                               (ending in "/", or one that exists) the file,
//                               or a folder of the offered folder's name,
//                               goes into. A name that exists is kept, and
//                               the data gets "name (1).ext" (the first free
//                               number) unless --overwrite says to replace
//                               it; either way it is replaced only when all
//                               the data is there (until then it arrives as
//                               NAME.zem-part)
//   resume-file HANDLE          take an offer into the partial copy of the
//                               file a "file resumable" line named, from
//                               where it broke off
//   refuse-file HANDLE          refuse an offer
//   cancel-file HANDLE          withdraw an offer not yet accepted, or stop a
//                               transfer on either side (the peer is told)
//   files                       the transfers under way
//
// Lines printed (each through the print function; control characters of a
// name are printed escaped):
//   ok p2p start | ok send-file PEER HANDLE | ok accept-file HANDLE PATH
//   ok resume-file HANDLE | ok refuse-file HANDLE | ok cancel-file HANDLE
//   p2p registered CODE            the gate's answer (0: registered)
//   file offer HANDLE PEER file|folder SIZE NAME
//                                  an offer arrived (NAME as the peer gave it)
//   file resumable HANDLE OFFSET PATH
//                                  follows an offer of a file whose receive
//                                  broke off before: PATH.zem-part holds
//                                  OFFSET bytes
//   file accepted|refused|cancelled|aborted|error HANDLE
//                                  the peer's answer or command
//   file resumed OLD NEW           the peer carries on OLD as NEW
//   file connected HANDLE CODE     the data link is up (0) or failed
//   file progress HANDLE DONE TOTAL   at most once a second
//   file sent HANDLE CODE          sender: all sent (0) or why not
//   file received HANDLE CODE      receiver: all written (0) or why not
//   file closed HANDLE CODE        the transfer's link closed (0: finished)
//   file HANDLE send|recv PEER DONE TOTAL PATH   answer to "files", then
//   ok files N
//   error p2p|send-file|accept-file|resume-file|refuse-file|cancel-file|files: TEXT
//
// Threads: Start and Run on the shell's thread. The service reports on its
// engine, core and calling threads; those reports go through a queue to a
// thread of the commands' own, which looks the transfer up and prints, so
// nothing calls back into the service from inside a report. The print
// function must be thread-safe.
#ifndef TOOLS_CLI_P2P_COMMANDS_H_
#define TOOLS_CLI_P2P_COMMANDS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem_cli {
class Shell;
}

class P2pCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit P2pCommands(Print print);
  ~P2pCommands();
  P2pCommands(const P2pCommands&) = delete;
  P2pCommands& operator=(const P2pCommands&) = delete;

  // One command: |name| is one of the commands above, |args| the words
  // after it. False for bad usage or a refused operation (an "error" line
  // says why).
  bool Run(const std::string& name, const std::vector<std::string>& args);
  // Stops the printing thread: call before the core object goes. Reports
  // that come later are dropped.
  void Stop();

  static const char* Usage(const std::string& name);
  // The command names, for the shell.
  static std::vector<std::string> Names();

  // Adds the commands to |shell|; the commands live as long as the shell's
  // command table (Stop comes with the returned object's destruction).
  static std::shared_ptr<P2pCommands> Install(zem_cli::Shell* shell);

  struct State;

 private:
  bool StartEngine();
  bool SendFile(const std::vector<std::string>& args);
  bool AcceptFile(const std::string& name, const std::vector<std::string>& args);
  bool RefuseFile(const std::vector<std::string>& args);
  bool CancelFile(const std::vector<std::string>& args);
  bool ListFiles(const std::vector<std::string>& args);
  bool Fail(const std::string& name, const std::string& text);

  Print print_;
  std::shared_ptr<State> state_;
};

#endif  // TOOLS_CLI_P2P_COMMANDS_H_
