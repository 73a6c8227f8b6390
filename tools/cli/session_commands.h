// zem-cli's chat commands: one-to-one and multi-user session messages
// through the session service (50), and the markup reader of the
// message-text service (1018).
//
//   say PEER TEXT...                  a one-to-one text message
//   session open UID...               open a session and invite UIDs into it
//   session say ID TEXT...            a message to a session
//   session invite ID UID...          invite more users
//   session leave ID                  leave a session
//   session members ID                the members this client knows of
//   parse TEXT...                     the markup segments of TEXT
//   filecmd PEER CODE TEXT            a type-8 file command (1001 an offer, ...)
//                                     as the transfer engine sends it
//   filecmd-parts PEER IDS PARTS SIZE IDS offers of PARTS parts of SIZE bytes
//                                     each that never finish (each claims one
//                                     part more): a peer filling the
//                                     receiver's memory, for tests
//
// Lines printed (each through the print function; control characters of a
// text are printed escaped):
//   ok say PEER | ok session say ID | ok session invite ID | ok session leave ID
//   ok filecmd PEER CODE | ok filecmd-parts PEER N (N messages sent)
//   session opened ID                 the server opened a session for "session open"
//   session left ID UID               a member left a session this client is in
//   session members ID: UID...
//   msg SENDER SESSION TYPE BODY      a message arrived (SESSION "-" for a
//                                     one-to-one message), followed at once by
//   segment TYPE TEXT                 one line per markup segment of BODY
//   parse: N segment(s)               after the segment lines of "parse"
//   filecmd SENDER CODE TEXT          a file command arrived (only in a shell
//                                     that sent one: it then takes the
//                                     transfer engine's place, service 10010)
//   error say|session|parse|filecmd: TEXT
//                                     (a text of more than 65535 bytes is
//                                     refused: "not sent: ...", and not stored)
//
// A shell without a transfer engine answers a file offer itself with the
// session service's refusal (code 1005), as the desktop client does.
// Messages sent and received one to one are stored in the history when one
// is open (HistoryCommands).
//
// Threads: Start and Run on the shell's thread; the service's callbacks
// print from the core thread, so the print function must be thread-safe.
#ifndef TOOLS_CLI_SESSION_COMMANDS_H_
#define TOOLS_CLI_SESSION_COMMANDS_H_

#include <functional>
#include <string>
#include <vector>

class ISessionService;
class Property;
struct MsgSegment;

class SessionCommands {
 public:
  // Gets one line, or several separated by "\n" that belong together
  // (every field in them escaped already); the shell's PrintLines.
  using Print = std::function<void(const std::string& line)>;

  explicit SessionCommands(Print print) : print_(std::move(print)) {}

  // Once logged in: registers the session (50) and message-text (1018)
  // services when they are missing and sets the callbacks. False without a
  // core object.
  bool Start();
  // One command: |name| is "say", "session", "parse" or "filecmd", |args|
  // the words after it. False for bad usage (an "error NAME:" line says why).
  bool Run(const std::string& name, const std::vector<std::string>& args);

  static const char* Usage(const std::string& name);

  // Appends the markup segments of UTF-8 |text|; false for an empty text
  // or one that is not UTF-8. Any thread.
  static bool Scan(const std::string& text, std::vector<MsgSegment>* segments);
  // The "segment" lines, one string with a line per segment (without the
  // last line break).
  static std::string SegmentLines(const std::vector<MsgSegment>& segments);
  // |text| with control characters escaped (zem_cli::EscapeControls).
  static std::string OneLine(const std::string& text);

 private:
  ISessionService* Service();
  bool Say(const std::vector<std::string>& args);
  bool Session(const std::vector<std::string>& args);
  bool Parse(const std::vector<std::string>& args);
  bool FileCommandParts(const std::vector<std::string>& args);
  bool FileCommand(const std::vector<std::string>& args);
  bool Fail(const std::string& name, const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_SESSION_COMMANDS_H_
