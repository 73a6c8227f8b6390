// zem-cli's "history" commands: the message history (1004) from the shell.
//
//   history list PEER [COUNT [OFFSET]]   a page of a conversation, newest first
//                                        (COUNT 20 unless given)
//   history search KEYWORD...            the plain text of every conversation
//   history days PEER YYYY-MM [files]    the days of a month with messages
//   history unread [PEER]                unread counts
//   history read PEER|all                mark read
//   history delete PEER|SERIAL           delete a conversation or one message
//
// Lines printed (each through the print function; a body's control
// characters are printed as spaces, so one message is one line):
//   history msg SERIAL PEER FROM TIME read|unread BODY
//                                        one per message (TIME: local
//                                        "YYYY-MM-DD hh:mm:ss")
//   history list PEER: N message(s)
//   history hit PEER SERIAL TIME BODY    one per hit, by conversation (one-to-one
//                                        first, then teams), oldest first
//   history search KEYWORD: N hit(s)
//   history days PEER YYYY-MM: D D ...
//   history unread PEER: N               per conversation with unread messages;
//   history unread: N                    then the total (without "system")
//   history read PEER|all
//   history deleted PEER|SERIAL
//   error history: TEXT                  bad usage, or no history open
//
// The shell also stores one-to-one messages as the desktop front end does:
// StoreSent for a message it sends, StoreReceived for one that arrives.
//
// Threads: Start and Run on the shell's thread. StoreSent and
// StoreReceived may be called from any thread (the receive callback runs on
// the core thread); the history service locks itself. The print function
// must be thread-safe.
#ifndef TOOLS_CLI_HISTORY_COMMANDS_H_
#define TOOLS_CLI_HISTORY_COMMANDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "biz/service/msglog/msglog_service.h"

class Property;

class HistoryCommands {
 public:
  using Print = std::function<void(const std::string& line)>;

  explicit HistoryCommands(Print print) : print_(std::move(print)) {}

  // Once logged in, with the data folder set: registers the message-text
  // (1018) and history (1004) services when they are missing. False when
  // the history did not open (no core object, no data folder, no user key).
  bool Start();
  // One command; |args| are the words after "history". False for bad usage
  // or when no history is open (an "error history:" line says why).
  bool Run(const std::vector<std::string>& args);

  // The history row of a one-to-one message: received from |sender|
  // (unread), or sent by the own user |me| to |peer| (read). The message
  // fields are those of the session service's message property.
  static MsgLog ReceivedRecord(const std::string& sender, const Property& message);
  static MsgLog SentRecord(const std::string& me, const std::string& peer,
                           const Property& message);
  // Stores those rows; the new serial, -1 when nothing was stored (no
  // history, an offline-file offer, a message of a multi-user session).
  static int64_t StoreReceived(const std::string& sender, const std::string& session_id,
                               const Property& message);
  static int64_t StoreSent(const std::string& me, const std::string& peer,
                           const Property& message);

  static const char* Usage();

 private:
  bool List(const std::vector<std::string>& args);
  bool Search(const std::vector<std::string>& args);
  bool Days(const std::vector<std::string>& args);
  bool Unread(const std::vector<std::string>& args);
  bool Read(const std::string& what);
  bool Delete(const std::string& what);
  bool Fail(const std::string& text);

  Print print_;
};

#endif  // TOOLS_CLI_HISTORY_COMMANDS_H_
