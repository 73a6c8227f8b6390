/*
 * Serves the notify service on a LinkServer. A relay request is pushed to each target's
 * connections; for a known target with none, it is kept in a NotifyBook under a key from one
 * server-wide counter. A fetch pushes back everything kept for the caller, and a delete removes
 * one of the caller's entries by key. A chained one-to-one chat handler keeps messages to offline
 * known users in the same book and passes every other chat message to the handler installed before
 * it. NotifyBook guards its map with one mutex, so handlers on any thread can share it.
 */
#include "tools/standin/notify_handler.h"

#include <memory>
#include <utility>

#include "tools/standin/accounts.h"
#include "tools/standin/link_server.h"
#include "tools/standin/log.h"
#include "tools/standin/session_handler.h"

namespace standin {

namespace {

// A null Accounts counts every user as known. The found account itself is thrown away.
bool Known(const Accounts* accounts, const std::string& user) {
  Account unused;
  return !accounts || accounts->Find(user, &unused);
}

// The key is empty for a live relay and is the kept key for a fetch, so a fetching client can name
// the entry in a later delete.
Frame EnvelopeFrame(uint16_t command, const std::string& key, const Frame& inner,
                    uint32_t length) {
  Frame f;
  f.service = kServiceNotify;
  f.command = command;
  f.body = NotifyEnvelope(key, inner, length);
  return f;
}

// An empty key from Keep means the user's list has reached kMaxKeptNotifications. The frame is
// then lost, with only an error log.
void KeepFor(NotifyBook* book, const std::string& target, const Frame& inner, uint32_t length) {
  std::string key = book->Keep(target, inner, length);
  if (key.empty()) {
    SLOG(kStandinError, "notify: too many kept for %s, %u/%u from %s dropped", target.c_str(),
         inner.service, inner.command, inner.key.c_str());
  } else {
    SLOG(kStandinDetail, "notify: kept %u/%u from %s for %s under %s", inner.service,
         inner.command, inner.key.c_str(), target.c_str(), key.c_str());
  }
}

}  // namespace

// Returns a copy taken under the lock, so the caller can iterate while other handlers keep or
// forget. An unknown user gives an empty vector.
std::vector<KeptNotification> NotifyBook::Kept(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = kept_.find(user);
  return it == kept_.end() ? std::vector<KeptNotification>() : it->second;
}

std::string NotifyBook::Keep(const std::string& user, const Frame& inner, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<KeptNotification>& list = kept_[user];
  if (list.size() >= kMaxKeptNotifications) return "";
  KeptNotification n;
  // Keys come from one counter shared by all users: the first entry kept anywhere is "1", the next
  // "2", whoever it is for.
  n.key = std::to_string(++last_key_);
  n.inner = inner;
  n.length = length;
  list.push_back(std::move(n));
  return list.back().key;
}

// Looks only in the given user's list, so a key kept for someone else is not found and false comes
// back.
bool NotifyBook::Forget(const std::string& user, const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = kept_.find(user);
  if (it == kept_.end()) return false;
  for (auto n = it->second.begin(); n != it->second.end(); ++n) {
    if (n->key == key) {
      // Returning right after erase keeps the loop off the invalidated iterator. Since keys are
      // unique, at most one entry goes.
      it->second.erase(n);
      return true;
    }
  }
  return false;
}

// The length word is written as passed in, not recomputed from the body.
std::string NotifyEnvelope(const std::string& key, const Frame& inner, uint32_t length) {
  std::string body;
  Writer w(&body);
  w.VarStr(key);
  WriteFrameHeader(&w, inner, length);
  w.Raw(inner.body);
  return body;
}

void InstallNotifyHandlers(LinkServer* server, NotifyBook* book, const Accounts* accounts) {
  server->Handle(kServiceNotify, kCmdNotifyRelay, [book, accounts](LinkCall& call) {
    Reader r(call.request().body);
    uint8_t a = 0, b = 0;
    uint32_t count = 0;
    // Each uid takes two bytes at least: a count beyond that cannot be true.
    if (!r.U8(&a) || !r.U8(&b) || !r.U32(&count) || count > r.left() / 2) {
      SLOG(kStandinInfo, "notify: relay from %s does not read", call.user().c_str());
      return;
    }
    // Allocated only after the count has been checked against the bytes left. Each VarStr then
    // fills one slot in order.
    std::vector<std::string> targets(count);
    for (std::string& uid : targets) {
      if (!r.VarStr(&uid)) {
        SLOG(kStandinInfo, "notify: relay from %s: short target list", call.user().c_str());
        return;
      }
    }
    Frame inner;
    uint32_t length = 0;
    if (!ReadFrameHeader(&r, &inner, &length)) {
      SLOG(kStandinInfo, "notify: relay from %s: short inner header", call.user().c_str());
      return;
    }
    // Everything after the inner header is taken as the inner body, whatever its length word says.
    inner.body = r.Rest();
    inner.key = call.user();  // the receiver learns who sent it from here
    LinkServer& link = call.server();
    for (const std::string& target : targets) {
      // Push returns how many connections got the frame. Only zero, for a known target, leads to
      // keeping, so a target online on any connection gets nothing kept.
      size_t sent = link.Push(target, EnvelopeFrame(kCmdNotifyRelay, "", inner, length));
      SLOG(kStandinDetail, "notify: %s relays %u/%u to %s (%zu connection(s))",
           call.user().c_str(), inner.service, inner.command, target.c_str(), sent);
      if (sent == 0 && Known(accounts, target)) KeepFor(book, target, inner, length);
    }
  });

  // Entries go only to the asking connection, oldest first, and are not removed. A second fetch
  // sends them again until a delete comes.
  server->Handle(kServiceNotify, kCmdNotifyFetch, [book](LinkCall& call) {
    const std::vector<KeptNotification> kept = book->Kept(call.user());
    SLOG(kStandinDetail, "notify: %s fetches %zu kept", call.user().c_str(), kept.size());
    for (const KeptNotification& n : kept) {
      call.server().PushToConnection(call.connection(),
                                     EnvelopeFrame(kCmdNotifyFetch, n.key, n.inner, n.length));
    }
  });

  // The header after the key must parse, but it is not used, and its length word is not read out
  // (null).
  server->Handle(kServiceNotify, kCmdNotifyDelete, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string key;
    Frame header;
    if (!r.VarStr(&key) || !ReadFrameHeader(&r, &header, nullptr)) {
      SLOG(kStandinInfo, "notify: delete from %s does not read", call.user().c_str());
      return;
    }
    // Forget is given the caller's own user, so one user cannot delete another user's kept
    // entries.
    bool gone = book->Forget(call.user(), key);
    SLOG(kStandinDetail, "notify: %s deletes %s%s", call.user().c_str(), key.c_str(),
         gone ? "" : " (not kept)");
  });

  // One-to-one messages to a known user with no connection are kept.
  auto previous = std::make_shared<LinkHandler>();
  *previous = server->Handle(kServiceSession, kCmdSessionPeerSay,
                             [book, accounts, previous](LinkCall& call) {
    Reader r(call.request().body);
    std::string peer;
    // Only a non-empty, known peer with no connection right now is kept here. Everything else,
    // including a body that does not read, falls through to the previous handler.
    if (r.VarStr(&peer) && !peer.empty() && Known(accounts, peer) &&
        call.server().UserConnectionCount(peer) == 0) {
      Frame inner;
      inner.service = kServiceSession;
      inner.command = kCmdSessionPeerSay;
      inner.key = call.user();
      // As the chat handler pushes it: the sender in place of the peer.
      Writer w(&inner.body);
      w.VarStr(call.user());
      w.Raw(r.Rest());
      KeepFor(book, peer, inner,
              static_cast<uint32_t>(kFrameHeaderMin + inner.key.size() + inner.body.size()));
      // A kept message is not passed on to the earlier handler and gets no reply.
      return;
    }
    // previous holds what Handle returned for the old 50/7 handler. It is shared so the lambda can
    // capture it before it is assigned. With no earlier handler, the call is answered
    // kResultUnknown.
    if (*previous) return (*previous)(call);
    call.Reply(kResultUnknown);
  });
}

}  // namespace standin
