// The chat server side (service 50): one-to-one messages, multi-user
// sessions with their members, and acknowledgements, kept in memory for as
// long as the stand-in runs.
//
// Bodies (little-endian; varstr = u16 length + bytes; bag = u32 count, then
// u32 tag + varstr per field; message = varstr id + bag):
//   7 say to peer     message{peer, bag}: pushed to the peer as 7
//                     message{sender, bag}, numbered; no answer
//   3 say to session  message{session, bag}: pushed as 3, unchanged, to every
//                     other member, numbered; no answer
//   1 open            varstr "", bag {0: kind} -> varstr new session id;
//                     the opener is the first member
//   2 invite          varstr session, u32 count, count x varstr uid: each uid
//                     not yet a member gets push 2 message{session, bag {}};
//                     no answer
//   6 join            varstr session, bag -> varstr session, map of the
//                     members (u32 count, per member varstr uid + bag {});
//                     the others are told nothing
//   4 leave           varstr session: the rest get push 4 {varstr session,
//                     varstr uid}; no answer
//   10 ack            varstr uid, message: kept (acks()) and pushed to uid as
//                     10 with the message
// Every push carries the acting user in the frame's key. A body that does
// not read gets kResultBadRequest; a session the user is not in (or, for a
// join, not invited to) kResultForbidden; an unknown session 404. Answers
// with other codes and malformed bodies are made with LinkControl.
//
// Threads: the handlers run on the link server's loop thread; SessionBook's
// reads and the Push... functions may be called from any thread.
#ifndef TOOLS_STANDIN_SESSION_HANDLER_H_
#define TOOLS_STANDIN_SESSION_HANDLER_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/standin/recorder.h"
#include "tools/standin/wire.h"

namespace standin {

class LinkServer;

constexpr uint16_t kServiceSession = 50;
constexpr uint16_t kCmdSessionOpen = 1;
constexpr uint16_t kCmdSessionInvite = 2;
constexpr uint16_t kCmdSessionSay = 3;
constexpr uint16_t kCmdSessionLeave = 4;
constexpr uint16_t kCmdSessionJoin = 6;
constexpr uint16_t kCmdSessionPeerSay = 7;
constexpr uint16_t kCmdSessionPropertyMsg = 8;
constexpr uint16_t kCmdSessionPluginMsg = 9;
constexpr uint16_t kCmdSessionAck = 10;

// One acknowledgement as it came in.
struct SessionAck {
  std::string from;     // the user who acknowledged
  std::string to;       // the sender of the message acknowledged
  std::string id;       // the message's id
  Property message;     // the message as acknowledged
};

// What the session handlers keep. Thread-safe.
class SessionBook {
 public:
  // The members of |session_id| in uid order (empty when not known).
  std::vector<std::string> Members(const std::string& session_id) const;
  std::vector<std::string> Sessions() const;
  Recorder<SessionAck>& acks() { return acks_; }

 private:
  friend void InstallSessionHandlers(LinkServer* server, SessionBook* book);
  struct Session {
    std::set<std::string> members;
    std::set<std::string> invited;
  };

  mutable std::mutex mutex_;
  uint32_t last_id_ = 0;
  std::map<std::string, Session> sessions_;
  Recorder<SessionAck> acks_;
};

void InstallSessionHandlers(LinkServer* server, SessionBook* book);

// Test controls: pushes of service 50 to every logged-in connection of
// |user|, with |sender| in the key, a numbered serial and |error| in the
// header; how many got it. Any thread.
size_t PushSessionFrame(LinkServer* server, const std::string& user, const std::string& sender,
                        uint16_t command, const std::string& body, uint16_t error = kResultOk);
// Push 8: a bag, then |trailing| bytes.
size_t PushPropertyMsg(LinkServer* server, const std::string& user, const std::string& sender,
                       const Property& message, const std::string& trailing = std::string());
// Push 9: a bag (a plugin message).
size_t PushPluginMsg(LinkServer* server, const std::string& user, const std::string& sender,
                     const Property& message);

}  // namespace standin

#endif  // TOOLS_STANDIN_SESSION_HANDLER_H_
