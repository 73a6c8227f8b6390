/*
 * Keeps each user's presence state and client kind in a mutex-guarded map and installs the link
 * server handlers that read and change it. The visible state turns hidden (folded 2) into 0. Set
 * reports whether that visible value changed, and only then does Announce push 10/102 to every
 * other logged-in user. The login handler wraps whatever was installed before it, recording
 * presence only after a successful login and deferring the push until after the reply. A close
 * observer resets a user once their last connection is gone.
 */
#include "tools/standin/presence.h"

#include <cstdlib>

#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

// Users never set read as 0, the same as offline.
uint32_t PresenceBook::Visible(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(user);
  return it == users_.end() ? 0 : VisibleOf(it->second.state);
}

uint32_t PresenceBook::State(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(user);
  return it == users_.end() ? 0 : it->second.state;
}

// operator[] creates a fresh entry with state 0, so a first visible state counts as a change. For
// example, 1 to 258 changes (258 folds to 1, which is not 2), while 514 folds to 2 and shows as 0.
bool PresenceBook::Set(const std::string& user, uint32_t state, uint32_t client_kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  Entry& e = users_[user];
  uint32_t before = VisibleOf(e.state);
  e.state = state;
  // A kind of 0 keeps the kind stored earlier, so updates without P.19 leave it alone.
  if (client_kind) e.kind = client_kind;
  return VisibleOf(state) != before;
}

Property PresenceBook::Row(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = users_.find(user);
  uint32_t visible = it == users_.end() ? 0 : VisibleOf(it->second.state);
  uint32_t kind = it == users_.end() ? 0 : it->second.kind;
  return {{kTagPresState, std::to_string(visible)}, {kTagPresClientKind, std::to_string(kind)}};
}

// Users seen as 0 (offline, hidden or never set) are left out; rows come in ascending user order
// from the std::map.
MapProperty PresenceBook::OnlineRows() const {
  MapProperty out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [user, e] : users_) {
    uint32_t visible = VisibleOf(e.state);
    if (visible == 0) continue;
    out.emplace_back(user, Property{{kTagPresState, std::to_string(visible)},
                                    {kTagPresClientKind, std::to_string(e.kind)}});
  }
  return out;
}

namespace {

// A missing tag gives 0, and strtoul turns text that is not a number into 0.
uint32_t ToU32(const std::string* text) {
  return text ? static_cast<uint32_t>(strtoul(text->c_str(), nullptr, 10)) : 0;
}

// Tells every other logged-in user what |user| now looks like.
void Announce(LinkServer* server, PresenceBook* book, const std::string& user) {
  Frame f;
  f.service = kServicePres;
  f.command = kCmdPresChanged;
  f.key = user;
  Writer w(&f.body);
  WriteProperty(&w, book->Row(user));
  // Sums what Push returns for each user, which is the count logged as connections told.
  size_t reached = 0;
  for (const std::string& other : server->LoggedInUsers())
    if (other != user) reached += server->Push(other, f);
  SLOG(kStandinDetail, "link: presence of %s is now %u (told %zu connections)", user.c_str(),
       book->Visible(user), reached);
}

}  // namespace

void InstallPresenceHandlers(LinkServer* server, PresenceBook* book) {
  // Captures what Handle returns for the login command before installing the wrapper, and calls it
  // first when set.
  LinkHandler login = server->Handle(kServiceAuth, kCmdLogin, nullptr);
  server->Handle(kServiceAuth, kCmdLogin, [server, book, login](LinkCall& call) {
    if (login) login(call);
    // A failed login leaves the book untouched.
    if (call.reply_code() != kResultOk) return;
    Reader rd(call.request().body);
    Property record;
    // The parse result is not checked; a missing record or tag reaches Set as state 0 and kind 0.
    ReadProperty(&rd, &record);
    std::string user = call.user();
    bool changed = book->Set(user, ToU32(FindTag(record, kTagPresState)),
                             ToU32(FindTag(record, kTagPresClientKind)));
    // Deferred so the user receives its login reply before the others hear of the change.
    if (changed) call.AfterReply([server, book, user] { Announce(server, book, user); });
  });

  server->Handle(kServicePres, kCmdPresGet, [book](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    if (!rd.VarStr(&user)) return call.Reply(kResultBadRequest);
    Frame r;
    r.service = kServicePres;
    r.command = kCmdPresGet;
    r.key = user;
    Writer w(&r.body);
    WriteProperty(&w, book->Row(user));
    call.Reply(std::move(r));
  });

  server->Handle(kServicePres, kCmdPresUpdateMine, [server, book](LinkCall& call) {
    Reader rd(call.request().body);
    Property pres;
    if (!ReadProperty(&rd, &pres)) return call.Reply(kResultBadRequest);
    const std::string* state = FindTag(pres, kTagPresState);
    // A bag without P.1 changes nothing and gets no reply.
    if (!state) return;
    std::string user = call.user();
    if (book->Set(user, ToU32(state), ToU32(FindTag(pres, kTagPresClientKind))))
      Announce(server, book, user);
  });

  // The value goes only into the push and is never stored, so the caller stays hidden in the book
  // for everyone else.
  server->Handle(kServicePres, kCmdPresSendTo, [server](LinkCall& call) {
    Reader rd(call.request().body);
    std::string target;
    uint32_t value = 0;
    if (!rd.VarStr(&target) || !rd.U32(&value)) return call.Reply(kResultBadRequest);
    Frame f;
    f.service = kServicePres;
    f.command = kCmdPresChanged;
    f.key = call.user();
    Writer w(&f.body);
    WriteProperty(&w, {{kTagPresState, std::to_string(value)}});
    server->Push(target, f);
  });

  server->AddCloseObserver([server, book](const ClosedConnection& gone) {
    if (!gone.logged_in || gone.user.empty()) return;
    // Another open connection for the same user keeps the state as it is.
    if (server->UserConnectionCount(gone.user) > 0) return;
    if (book->Set(gone.user, 0, 0)) Announce(server, book, gone.user);
  });
}

}  // namespace standin
