/*
 * Serves the scheduler service from an in-memory SchedulerBook. Each handler installed on the link
 * server parses its body with Reader, checks that the key or user named belongs to the calling
 * connection, reads or changes the book under its mutex, and answers with a body built by Writer.
 * Every create, modify and delete raises one server-wide change counter and stamps the item with
 * it, so the notice-list handler can return only the items stamped after the tag a client sends.
 * Settings are stored per user with the time they were saved, and the book's clock offset moves
 * the time that verify-time reports.
 */
#include "tools/standin/scheduler_handler.h"

#include <ctime>

#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Wall-clock seconds cut to 32 bits; used for the times in the create, modify, delete and
// save-settings answers, while verify-time adds the book's offset instead.
uint32_t Now() {
  return static_cast<uint32_t>(time(nullptr));
}

// {varstr text, u32 number}: the shape of most scheduler bodies.
bool ReadTextAndNumber(const std::string& body, std::string* text, uint32_t* number) {
  // The whole body must be used up: one trailing byte makes the read fail, and the caller then
  // answers kResultBadRequest.
  Reader r(body);
  return r.VarStr(text) && r.U32(number) && r.left() == 0;
}

// Writes the pair in the order ReadTextAndNumber reads it; for ("f1", 5) that is a two-byte length
// of 2, "f1", then 5 as four bytes, eight bytes in all.
std::string TextAndNumber(const std::string& text, uint32_t number) {
  std::string body;
  Writer w(&body);
  w.VarStr(text);
  w.U32(number);
  return body;
}

// The connection's own server keys end in ":" + user.
bool OwnKey(const std::string& key, const std::string& user) {
  return key.size() > user.size() + 1 &&
         key.compare(key.size() - user.size() - 1, std::string::npos, ":" + user) == 0;
}

}  // namespace

// Deleted entries, kept so that notice lists can report them, are left out; an unknown user gets
// an empty map and no entry is created.
std::map<std::string, Property> SchedulerBook::Items(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, Property> out;
  auto it = items_.find(user);
  if (it == items_.end()) return out;
  for (const auto& [key, entry] : it->second) {
    if (entry.present) out[key] = entry.fields;
  }
  return out;
}

// An unknown user gets a record whose fields are all zero.
SchedulerSettingsRecord SchedulerBook::Settings(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = settings_.find(user);
  return it == settings_.end() ? SchedulerSettingsRecord() : it->second;
}

void SchedulerBook::SetClockOffset(int64_t seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_offset_ = seconds;
}

int64_t SchedulerBook::clock_offset() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_offset_;
}

void InstallSchedulerHandlers(LinkServer* server, SchedulerBook* book) {
  auto keep_item = [book](LinkCall& call) {
    Reader r(call.request().body);
    Property fields;
    // A bag with bytes left after it is refused before the key is looked at.
    if (!ReadProperty(&r, &fields) || r.left() != 0) return call.Reply(kResultBadRequest);
    const std::string* key = FindTag(fields, kTagSchedulerKey);
    // The key is a field inside the bag, so a bag without that field is answered as forbidden, not
    // as a bad request.
    if (!key || !OwnKey(*key, call.user())) return call.Reply(kResultForbidden);
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      // operator[] creates the user and key entries as needed, so a modify of an unknown key acts
      // as a create, and a create of a deleted key brings it back.
      auto& entry = book->items_[call.user()][*key];
      entry.fields = fields;
      entry.present = true;
      // Pre-increment gives the first change tag 1, which leaves 0 free to mean "nothing seen yet"
      // in notice lists.
      entry.tag = ++book->last_tag_;
    }
    SLOG(kStandinDetail, "scheduler: %s keeps %s", call.user().c_str(), key->c_str());
    call.Reply(kResultOk, TextAndNumber("", Now()));
  };
  server->Handle(kServiceScheduler, kCmdSchedulerCreate, keep_item);
  server->Handle(kServiceScheduler, kCmdSchedulerModify, keep_item);

  server->Handle(kServiceScheduler, kCmdSchedulerDelete, [book](LinkCall& call) {
    std::string key;
    uint32_t unused = 0;
    if (!ReadTextAndNumber(call.request().body, &key, &unused))
      return call.Reply(kResultBadRequest);
    if (!OwnKey(key, call.user())) return call.Reply(kResultForbidden);
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      auto& items = book->items_[call.user()];
      auto it = items.find(key);
      // Deleting an unknown or already deleted key still answers kResultOk and leaves its tag
      // alone, so a repeated delete does not show up again in notice lists.
      if (it != items.end() && it->second.present) {
        // Kept as a deletion so that later notice lists carry it.
        it->second.present = false;
        it->second.fields.clear();
        it->second.tag = ++book->last_tag_;
      }
    }
    SLOG(kStandinDetail, "scheduler: %s deleted %s", call.user().c_str(), key.c_str());
    call.Reply(kResultOk, TextAndNumber("", Now()));
  });

  server->Handle(kServiceScheduler, kCmdSchedulerNoticeList, [book](LinkCall& call) {
    std::string user;
    uint32_t since = 0;
    if (!ReadTextAndNumber(call.request().body, &user, &since))
      return call.Reply(kResultBadRequest);
    if (user != call.user()) return call.Reply(kResultForbidden);
    MapProperty rows;
    uint32_t last_tag = 0;
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      // The counter is server-wide, not the highest tag among this user's rows; the client sends
      // it back as |since| next time.
      last_tag = book->last_tag_;
      for (const auto& [key, entry] : book->items_[user]) {
        // Example: item a at tag 3, item b deleted at tag 4. Since 0 lists only a, because a
        // client with nothing yet needs no deletions; since 3 lists only b with present "0"; since
        // 4 lists nothing.
        if (entry.tag <= since || (since == 0 && !entry.present)) continue;
        // A deleted entry's fields were cleared, so its row carries only the present field.
        Property row = entry.fields;
        SetTag(&row, kTagSchedulerPresent, entry.present ? "1" : "0");
        rows.emplace_back(key, row);
      }
    }
    std::string body;
    Writer w(&body);
    w.VarStr(user);
    w.U32(last_tag);
    if (!WriteMapProperty(&w, rows)) return call.Reply(kResultBadRequest);
    SLOG(kStandinDetail, "scheduler: %s asked since %u: %zu row(s)", user.c_str(), since,
         rows.size());
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceScheduler, kCmdSchedulerGetConfig, [book](LinkCall& call) {
    std::string user;
    uint32_t unused = 0;
    if (!ReadTextAndNumber(call.request().body, &user, &unused))
      return call.Reply(kResultBadRequest);
    if (user != call.user()) return call.Reply(kResultForbidden);
    // Settings takes the mutex itself, so it is called here without holding it.
    const SchedulerSettingsRecord settings = book->Settings(user);
    std::string body;
    Writer w(&body);
    w.VarStr("");
    w.U32(settings.update_time);
    // Only soundalert is sent back; the other two saved fields stay in the book.
    WriteProperty(&w, {{kTagSchedulerSoundAlert, std::to_string(settings.soundalert)}});
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceScheduler, kCmdSchedulerSaveConfig, [book](LinkCall& call) {
    Reader r(call.request().body);
    std::string text;
    SchedulerSettingsRecord settings;
    // The leading varstr is read and dropped; the three numbers must follow in this order with
    // nothing after them.
    if (!r.VarStr(&text) || !r.U32(&settings.soundalert) || !r.U32(&settings.acceptnoticetype) ||
        !r.U32(&settings.noticefriendbirthday) || r.left() != 0)
      return call.Reply(kResultBadRequest);
    // The server sets the update time itself, and the reply carries that same value, so it matches
    // what the settings command later returns.
    settings.update_time = Now();
    {
      std::lock_guard<std::mutex> lock(book->mutex_);
      book->settings_[call.user()] = settings;
    }
    call.Reply(kResultOk, TextAndNumber("", settings.update_time));
  });

  server->Handle(kServiceScheduler, kCmdSchedulerVerifyTime, [book](LinkCall& call) {
    std::string form_id;
    uint32_t unused = 0;
    if (!ReadTextAndNumber(call.request().body, &form_id, &unused))
      return call.Reply(kResultBadRequest);
    // The offset is added in 64 bits and only then cut to 32; with an offset of 3600 the reply is
    // one hour ahead of the server clock.
    const int64_t now = static_cast<int64_t>(time(nullptr)) + book->clock_offset();
    call.Reply(kResultOk, TextAndNumber(form_id, static_cast<uint32_t>(now)));
  });
}

size_t PushSchedulerNotice(LinkServer* server, const std::string& user,
                           const std::string& item_key, uint32_t kind) {
  Frame f;
  f.service = kServiceScheduler;
  f.command = kCmdSchedulerNotice;
  // The user is appended to the key, giving the same "key:user" shape that OwnKey accepts on
  // requests.
  f.body = TextAndNumber(item_key + ":" + user, kind);
  return server->Push(user, f);
}

}  // namespace standin
