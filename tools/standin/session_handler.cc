/*
 * Serves the chat service from an in-memory SessionBook. Peer messages are relayed to the
 * addressed user's connections; a session starts with its opener as sole member, members put
 * others in its invited set, invited users join, and a leave is announced to the remaining
 * members, the last of whom removes the session. Handlers read and change the book under its
 * mutex, then build and push frames after releasing it, with the acting user in each frame's key.
 * Acks go into the book's recorder and on to the sender of the acknowledged message, and the
 * Push... functions let tests send frames of this service directly.
 */
#include "tools/standin/session_handler.h"

#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// A message body: varstr id, then one bag and nothing after it. |bag| gets
// the bag's bytes as they came.
bool ReadMessage(const std::string& body, std::string* id, std::string* bag,
                 Property* message = nullptr) {
  Reader r(body);
  if (!r.VarStr(id)) return false;
  *bag = body.substr(body.size() - r.left());
  Property parsed;
  // Any byte after the bag makes the whole message unreadable.
  if (!ReadProperty(&r, &parsed) || r.left() != 0) return false;
  // |message| is filled only on success, so a failed read leaves the caller's value alone.
  if (message) *message = std::move(parsed);
  return true;
}

// The inverse of ReadMessage: puts a varstr id in front of an already encoded bag.
std::string Message(const std::string& id, const std::string& bag) {
  std::string body;
  Writer(&body).VarStr(id);
  return body + bag;
}

Frame SessionFrame(uint16_t command, const std::string& sender, std::string body,
                   uint16_t error = kResultOk) {
  Frame f;
  f.service = kServiceSession;
  f.command = command;
  f.error = error;
  // The sender goes in the frame's key, which is how receivers tell who acted.
  f.key = sender;
  f.body = std::move(body);
  return f;
}

// Four zero bytes: a bag whose u32 count is 0.
const std::string kEmptyBag(4, '\0');

}  // namespace

std::vector<std::string> SessionBook::Members(const std::string& session_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(session_id);
  if (it == sessions_.end()) return {};
  // The members set is ordered, so the uids come back sorted.
  return std::vector<std::string>(it->second.members.begin(), it->second.members.end());
}

std::vector<std::string> SessionBook::Sessions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [id, session] : sessions_) out.push_back(id);
  return out;
}

void InstallSessionHandlers(LinkServer* server, SessionBook* book) {
  server->Handle(kServiceSession, kCmdSessionPeerSay, [](LinkCall& call) {
    std::string peer, bag;
    // An empty peer is refused; a peer with no connection is not an error, and the push count is
    // just 0.
    if (!ReadMessage(call.request().body, &peer, &bag) || peer.empty())
      return call.Reply(kResultBadRequest);
    size_t n = call.server().Push(
        peer, SessionFrame(kCmdSessionPeerSay, call.user(), Message(call.user(), bag)), true);
    SLOG(kStandinDetail, "session: %s says to %s (%zu connection(s))", call.user().c_str(),
         peer.c_str(), n);
  });

  server->Handle(kServiceSession, kCmdSessionSay, [book](LinkCall& call) {
    std::string session_id, bag;
    if (!ReadMessage(call.request().body, &session_id, &bag)) return call.Reply(kResultBadRequest);
    // The other members are copied under the lock so the pushes below run without holding the
    // mutex.
    std::vector<std::string> others;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto it = book->sessions_.find(session_id);
      // Unknown session is checked before membership, so it answers kResultNotFound even to a
      // stranger.
      if (it == book->sessions_.end()) return call.Reply(kResultNotFound);
      if (!it->second.members.count(call.user())) return call.Reply(kResultForbidden);
      for (const std::string& uid : it->second.members)
        if (uid != call.user()) others.push_back(uid);
    }
    for (const std::string& uid : others)
      call.server().Push(uid, SessionFrame(kCmdSessionSay, call.user(), call.request().body), true);
    SLOG(kStandinDetail, "session: %s says to session %s (%zu other member(s))",
         call.user().c_str(), session_id.c_str(), others.size());
  });

  server->Handle(kServiceSession, kCmdSessionOpen, [book](LinkCall& call) {
    Reader r(call.request().body);
    StrProperty request;
    // The bag has to read, but nothing in it is used.
    if (!ReadStrProperty(&r, &request) || r.left() != 0) return call.Reply(kResultBadRequest);
    std::string session_id;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      // last_id_ only grows, so ids are never reused: the first session a book opens is "1000001",
      // the next "1000002".
      session_id = std::to_string(1000000 + ++book->last_id_);
      book->sessions_[session_id].members.insert(call.user());
    }
    std::string body;
    Writer(&body).VarStr(session_id);
    SLOG(kStandinDetail, "session: %s opens %s", call.user().c_str(), session_id.c_str());
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceSession, kCmdSessionInvite, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string session_id;
    uint32_t count = 0;
    // Each uid takes at least its two-byte length, so a count above half the remaining bytes
    // cannot fit; a count of 0xFFFFFFFF is refused here before any loop runs.
    if (!r.VarStr(&session_id) || !r.U32(&count) || count > r.left() / 2)
      return call.Reply(kResultBadRequest);
    std::vector<std::string> uids;
    for (uint32_t i = 0; i < count; ++i) {
      std::string uid;
      if (!r.VarStr(&uid)) return call.Reply(kResultBadRequest);
      uids.push_back(uid);
    }
    if (r.left() != 0) return call.Reply(kResultBadRequest);
    std::vector<std::string> told;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto it = book->sessions_.find(session_id);
      if (it == book->sessions_.end()) return call.Reply(kResultNotFound);
      if (!it->second.members.count(call.user())) return call.Reply(kResultForbidden);
      for (const std::string& uid : uids) {
        // Current members, the inviter included, and empty uids are skipped, and insert reports an
        // already invited uid, so a second invite is not pushed again.
        if (uid.empty() || it->second.members.count(uid)) continue;
        if (it->second.invited.insert(uid).second) told.push_back(uid);
      }
    }
    for (const std::string& uid : told) {
      call.server().Push(uid,
                         SessionFrame(kCmdSessionInvite, call.user(), Message(session_id, kEmptyBag)));
      SLOG(kStandinDetail, "session: %s invites %s to %s", call.user().c_str(), uid.c_str(),
           session_id.c_str());
    }
  });

  server->Handle(kServiceSession, kCmdSessionJoin, [book](LinkCall& call) {
    Reader r(call.request().body);
    StrProperty request;
    if (!ReadStrProperty(&r, &request) || r.left() != 0) return call.Reply(kResultBadRequest);
    MapProperty members;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      // The session id is the text part of the request.
      auto it = book->sessions_.find(request.text);
      if (it == book->sessions_.end()) return call.Reply(kResultNotFound);
      auto& session = it->second;
      // erase both tests and uses up the invitation; a member joining again passes without one and
      // just gets the list.
      if (!session.members.count(call.user()) && !session.invited.erase(call.user()))
        return call.Reply(kResultForbidden);
      session.members.insert(call.user());
      // Each member gets an empty bag, in sorted uid order.
      for (const std::string& uid : session.members) members.emplace_back(uid, Property());
    }
    std::string body;
    Writer w(&body);
    w.VarStr(request.text);
    WriteMapProperty(&w, members);
    SLOG(kStandinDetail, "session: %s joins %s", call.user().c_str(), request.text.c_str());
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceSession, kCmdSessionLeave, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string session_id;
    if (!r.VarStr(&session_id) || r.left() != 0) return call.Reply(kResultBadRequest);
    std::vector<std::string> rest;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto it = book->sessions_.find(session_id);
      if (it == book->sessions_.end()) return call.Reply(kResultNotFound);
      // erase returns 0 for a non-member, which answers forbidden.
      if (!it->second.members.erase(call.user())) return call.Reply(kResultForbidden);
      rest.assign(it->second.members.begin(), it->second.members.end());
      // The last member out removes the session, so later requests for it get kResultNotFound.
      if (rest.empty()) book->sessions_.erase(it);
    }
    // One body serves every push, since it names the leaver and not the receiver.
    std::string body;
    Writer w(&body);
    w.VarStr(session_id);
    w.VarStr(call.user());
    for (const std::string& uid : rest)
      call.server().Push(uid, SessionFrame(kCmdSessionLeave, call.user(), body));
    SLOG(kStandinDetail, "session: %s leaves %s", call.user().c_str(), session_id.c_str());
  });

  server->Handle(kServiceSession, kCmdSessionAck, [book](LinkCall& call) {
    Reader r(call.request().body);
    SessionAck ack;
    ack.from = call.user();
    // The target uid comes first; everything after it is the message, read as id plus bag.
    if (!r.VarStr(&ack.to)) return call.Reply(kResultBadRequest);
    const std::string message = r.Rest();
    std::string bag;
    // An empty target is refused before anything is recorded or sent.
    if (!ReadMessage(message, &ack.id, &bag, &ack.message) || ack.to.empty())
      return call.Reply(kResultBadRequest);
    // Recorded before forwarding; the Recorder drops it while recording is off, but the push still
    // goes out.
    book->acks_.Add(ack);
    // The message bytes go out as they came, minus the leading uid.
    call.server().Push(ack.to, SessionFrame(kCmdSessionAck, call.user(), message));
  });
}

size_t PushSessionFrame(LinkServer* server, const std::string& user, const std::string& sender,
                        uint16_t command, const std::string& body, uint16_t error) {
  return server->Push(user, SessionFrame(command, sender, body, error), true);
}

size_t PushPropertyMsg(LinkServer* server, const std::string& user, const std::string& sender,
                       const Property& message, const std::string& trailing) {
  std::string body;
  Writer w(&body);
  WriteProperty(&w, message);
  // |trailing| is appended raw after the bag and never parsed.
  return PushSessionFrame(server, user, sender, kCmdSessionPropertyMsg, body + trailing);
}

size_t PushPluginMsg(LinkServer* server, const std::string& user, const std::string& sender,
                     const Property& message) {
  std::string body;
  Writer w(&body);
  WriteProperty(&w, message);
  return PushSessionFrame(server, user, sender, kCmdSessionPluginMsg, body);
}

}  // namespace standin
