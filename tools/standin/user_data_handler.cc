/*
 * Registers the per-user data commands on a LinkServer and keeps every accepted edit as a row in
 * CompanyData. Each handler parses its little-endian body with Reader and answers 400 when it does
 * not read. It then looks up or writes a row: contacts, favourites and groups are stored with the
 * caller as owner, while information, signatures and cards are stored with owner "" and keyed by
 * user. For those three, an AfterReply callback rebuilds the stored record and pushes it as
 * command 101 to every other logged-in user. The same Push functions can also be called directly.
 */
#include "tools/standin/user_data_handler.h"

#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "tools/standin/company_data.h"
#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Command numbers only mean something within a service, so the same value recurs: 2 is contact
// add, favourite add, group add, info update, signature get or card update, depending on the
// service.
constexpr uint16_t kCmdGet = 1;
constexpr uint16_t kCmdContactAdd = 2;
constexpr uint16_t kCmdContactDelete = 3;
constexpr uint16_t kCmdContactUpdate = 4;
constexpr uint16_t kCmdFavouriteAdd = 2;
constexpr uint16_t kCmdFavouriteRemove = 3;
constexpr uint16_t kCmdGroupAdd = 2;
constexpr uint16_t kCmdGroupRename = 3;
constexpr uint16_t kCmdGroupDelete = 4;
constexpr uint16_t kCmdInfoUpdate = 2;
constexpr uint16_t kCmdInfoGetMany = 4;
constexpr uint16_t kCmdSignGet = 2;
constexpr uint16_t kCmdSignUpdate = 3;
constexpr uint16_t kCmdCardUpdate = 2;
// Clients may send FC.6 as a contact field, but the add and update handlers drop it, so stored
// contact rows never hold it.
constexpr uint32_t kTagContactExists = 0x1910006;      // FC.6
constexpr uint32_t kTagFavouriteDepartment = 0x1920001;  // FD.1
// Ten signatures at most, one per single-digit key.
constexpr size_t kMaxSignatures = 10;

// {varstr editor; u32; property; varstr target}: the body of the contact and
// favourite edits.
struct ListEdit {
  std::string editor;
  uint32_t unused = 0;
  Property fields;
  std::string target;
};

// Succeeds only when all four parts read and no byte is left over; one trailing byte makes the
// whole edit unreadable.
bool ReadListEdit(const std::string& body, ListEdit* out) {
  Reader rd(body);
  return rd.VarStr(&out->editor) && rd.U32(&out->unused) && ReadProperty(&rd, &out->fields) &&
         rd.VarStr(&out->target) && rd.left() == 0;
}

// Reads a list edit and answers 400 / 403 itself when it cannot be used.
bool TakeListEdit(LinkCall& call, const char* what, ListEdit* edit) {
  // An empty target is refused together with an unreadable body, so every caller that gets true
  // has a non-empty row key. This function sends the reply itself, so callers just return.
  if (!ReadListEdit(call.request().body, edit) || edit->target.empty()) {
    SLOG(kStandinInfo, "%s: request from %s does not read", what, call.user().c_str());
    call.Reply(kResultBadRequest);
    return false;
  }
  // The editor in the body must be the logged-in user; naming anyone else gets 403 before any data
  // is read or written.
  if (edit->editor != call.user()) {
    SLOG(kStandinInfo, "%s: %s edits the list of %s", what, call.user().c_str(),
         edit->editor.c_str());
    call.Reply(kResultForbidden);
    return false;
  }
  return true;
}

// Applies each incoming field with SetTag, so tags not named in |fields| keep their stored values.
// The tests show a memo-only update keeping field 0x1910003.
void Merge(Property* into, const Property& fields) {
  for (const auto& [tag, value] : fields) SetTag(into, tag, value);
}

Frame NewFrame(uint16_t service, uint16_t command, const std::string& key) {
  Frame f;
  f.service = service;
  f.command = command;
  f.key = key;
  return f;
}

// {varstr user; u32 tag; property}: one user's profile or card.
std::string UserRecord(const std::string& user, uint32_t tag, const Property& fields) {
  // Shared by the get replies and the 101 pushes, so a pushed record has the same layout as the
  // answer to a get.
  std::string body;
  Writer w(&body);
  w.VarStr(user);
  w.U32(tag);
  WriteProperty(&w, fields);
  return body;
}

// Only the header part; used as the answer to signature and card updates and as the start of a
// signature record.
std::string UserTag(const std::string& user, uint32_t tag) {
  std::string body;
  Writer w(&body);
  w.VarStr(user);
  w.U32(tag);
  return body;
}

// {varstr user; u32 tag} and, when the user has a set, {map; property}.
std::string SignatureRecord(const CompanyData& data, const std::string& user) {
  // A user without a signature row gets tag 0 and nothing after it. For example, carol's answer is
  // just varstr carol + u32 0, not an empty map and property.
  DataRow row;
  bool found = data.FindRow(kCatSignatures, "", user, &row);
  std::string body = UserTag(user, found ? row.tag : 0);
  if (found) {
    Writer w(&body);
    WriteMapProperty(&w, row.items);
    WriteProperty(&w, row.fields);
  }
  return body;
}

// Signature keys are the indexes "0".."9", each once.
bool SignatureKeysValid(const MapProperty& signatures) {
  // Rejects more than ten entries, then requires each key to be one character from '0' to '9',
  // seen only once. For example, {"0","3"} passes, "10" fails on length, and two "1" keys fail on
  // the set insert.
  if (signatures.size() > kMaxSignatures) return false;
  std::set<std::string> seen;
  for (const auto& [key, row] : signatures) {
    if (key.size() != 1 || key[0] < '0' || key[0] > '9' || !seen.insert(key).second) return false;
  }
  return true;
}

// A decimal group id of 1 .. 2^31-1 printed as the client prints it.
std::string GroupKey(uint32_t id) { return std::to_string(id); }

// Adds up what Push returns for each logged-in user other than |user|; the editor never receives
// their own change.
size_t PushToOthers(LinkServer* server, const std::string& user, const Frame& f) {
  size_t sent = 0;
  for (const std::string& who : server->LoggedInUsers())
    if (who != user) sent += server->Push(who, f);
  return sent;
}

void InstallContactHandlers(LinkServer* server, CompanyData* data) {
  server->Handle(kServiceContacts, kCmdContactAdd, [data](LinkCall& call) {
    ListEdit edit;
    if (!TakeListEdit(call, "contacts", &edit)) return;
    DataRow row;
    row.key = edit.target;
    // FC.6 is filtered out, so the stored row keeps only the remaining fields.
    for (const auto& field : edit.fields)
      if (field.first != kTagContactExists) row.fields.push_back(field);
    // SetRow returns the new change-log tag; here it is only logged.
    uint32_t tag = data->SetRow(kCatContacts, call.user(), std::move(row));
    SLOG(kStandinDetail, "contacts: %s adds %s (tag %u)", call.user().c_str(),
         edit.target.c_str(), tag);
    call.Reply(kResultOk);
  });
  server->Handle(kServiceContacts, kCmdContactDelete, [data](LinkCall& call) {
    ListEdit edit;
    if (!TakeListEdit(call, "contacts", &edit)) return;
    // The reply is 200 whether or not a row was there to remove.
    uint32_t tag = data->RemoveRow(kCatContacts, call.user(), edit.target);
    SLOG(kStandinDetail, "contacts: %s deletes %s (tag %u)", call.user().c_str(),
         edit.target.c_str(), tag);
    call.Reply(kResultOk);
  });
  server->Handle(kServiceContacts, kCmdContactUpdate, [data](LinkCall& call) {
    ListEdit edit;
    if (!TakeListEdit(call, "contacts", &edit)) return;
    DataRow row;
    // An update needs an existing contact; a target that is not on the caller's list gets 404.
    if (!data->FindRow(kCatContacts, call.user(), edit.target, &row))
      return call.Reply(kResultNotFound);
    // Fields are merged one by one into the stored row, skipping FC.6 again.
    for (const auto& field : edit.fields)
      if (field.first != kTagContactExists) SetTag(&row.fields, field.first, field.second);
    data->SetRow(kCatContacts, call.user(), std::move(row));
    call.Reply(kResultOk);
  });
}

void InstallFavouriteHandlers(LinkServer* server, CompanyData* data) {
  server->Handle(kServiceFavourites, kCmdFavouriteAdd, [data](LinkCall& call) {
    ListEdit edit;
    if (!TakeListEdit(call, "favourites", &edit)) return;
    char* end = nullptr;
    // The target must parse fully as decimal, have at most 10 characters, fit in 32 bits and name
    // a known department whose status is not 5. For example, "x" leaves *end at 'x' and "99" finds
    // no department; both get 404.
    unsigned long id = strtoul(edit.target.c_str(), &end, 10);
    DirDepartment department;
    if (*end || edit.target.size() > 10 || id > 0xFFFFFFFFul ||
        !data->FindDepartment(static_cast<uint32_t>(id), &department) || department.status == 5)
      return call.Reply(kResultNotFound);
    DataRow row;
    row.key = edit.target;
    // The stored row repeats the department id as its FD.1 field.
    row.fields = {{kTagFavouriteDepartment, edit.target}};
    data->SetRow(kCatFavourites, call.user(), std::move(row));
    call.Reply(kResultOk);
  });
  server->Handle(kServiceFavourites, kCmdFavouriteRemove, [data](LinkCall& call) {
    ListEdit edit;
    if (!TakeListEdit(call, "favourites", &edit)) return;
    // Answered 200 even when the department was not a favourite.
    data->RemoveRow(kCatFavourites, call.user(), edit.target);
    call.Reply(kResultOk);
  });
}

void InstallGroupHandlers(LinkServer* server, CompanyData* data) {
  // Parser shared by the three group commands: {varstr name; u32 id} with nothing left over. It
  // sends 400 itself on failure.
  auto read = [](LinkCall& call, std::string* name, uint32_t* id) {
    Reader rd(call.request().body);
    if (rd.VarStr(name) && rd.U32(id) && rd.left() == 0) return true;
    call.Reply(kResultBadRequest);
    return false;
  };
  server->Handle(kServiceGroups, kCmdGroupAdd, [data, read](LinkCall& call) {
    std::string name;
    uint32_t id = 0;
    if (!read(call, &name, &id)) return;
    // A zero id is refused just like an empty name.
    if (name.empty() || id == 0) return call.Reply(kResultBadRequest);
    DataRow row;
    // A taken id gets 409 and the stored name stays as it was.
    if (data->FindRow(kCatGroups, call.user(), GroupKey(id), &row))
      return call.Reply(kResultConflict);
    // The key is the decimal id (id 1 becomes "1"), and the name is kept in row.text, not in
    // fields.
    row.key = GroupKey(id);
    row.text = name;
    data->SetRow(kCatGroups, call.user(), std::move(row));
    SLOG(kStandinDetail, "groups: %s adds %u", call.user().c_str(), id);
    call.Reply(kResultOk);
  });
  server->Handle(kServiceGroups, kCmdGroupRename, [data, read](LinkCall& call) {
    std::string name;
    uint32_t id = 0;
    if (!read(call, &name, &id)) return;
    if (name.empty()) return call.Reply(kResultBadRequest);
    DataRow row;
    // Only an existing group can be renamed; id 7 with no row gets 404.
    if (!data->FindRow(kCatGroups, call.user(), GroupKey(id), &row))
      return call.Reply(kResultNotFound);
    row.text = name;
    data->SetRow(kCatGroups, call.user(), std::move(row));
    call.Reply(kResultOk);
  });
  server->Handle(kServiceGroups, kCmdGroupDelete, [data, read](LinkCall& call) {
    std::string name;
    uint32_t id = 0;
    // The name is read but plays no part in a delete; a missing group still gets 200.
    if (!read(call, &name, &id)) return;
    data->RemoveRow(kCatGroups, call.user(), GroupKey(id));
    call.Reply(kResultOk);
  });
}

void InstallUserInfoHandlers(LinkServer* server, CompanyData* data) {
  server->Handle(kServiceUserInfo, kCmdGet, [data](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    uint32_t tag = 0;
    // The client's tag does not narrow the answer, and reading stops after it. The whole stored
    // profile comes back, or tag 0 with an empty property for a user who has none.
    if (!rd.VarStr(&user) || !rd.U32(&tag)) return call.Reply(kResultBadRequest);
    DataRow row;
    bool found = data->FindRow(kCatUserInfo, "", user, &row);
    call.Reply(kResultOk, UserRecord(user, found ? row.tag : 0, row.fields));
  });
  server->Handle(kServiceUserInfo, kCmdInfoUpdate, [server, data](LinkCall& call) {
    Reader rd(call.request().body);
    Property fields;
    if (!ReadProperty(&rd, &fields) || rd.left() != 0) return call.Reply(kResultBadRequest);
    DataRow row;
    // The first profile edit starts a new row keyed by the caller.
    if (!data->FindRow(kCatUserInfo, "", call.user(), &row)) row.key = call.user();
    Merge(&row.fields, fields);
    data->SetRow(kCatUserInfo, "", std::move(row));
    call.Reply(kResultOk);
    // The push is built from the stored row, not from the request, so others see the merged
    // profile and its new tag.
    call.AfterReply([server, data, user = call.user()] { PushUserInfoChange(server, *data, user); });
  });
  server->Handle(kServiceUserInfo, kCmdInfoGetMany, [data](LinkCall& call) {
    Reader rd(call.request().body);
    uint32_t count = 0;
    // Every varstr takes at least its 2-byte length, so a count above half the remaining bytes
    // cannot be met and is refused before the loop. For example, 0x7FFFFFFF with a few bytes left
    // fails here.
    if (!rd.U32(&count) || count > rd.left() / 2) return call.Reply(kResultBadRequest);
    std::vector<std::pair<std::string, Property>> found;
    std::set<std::string> seen;
    for (uint32_t i = 0; i < count; ++i) {
      std::string user;
      if (!rd.VarStr(&user)) return call.Reply(kResultBadRequest);
      DataRow row;
      // Repeated names are answered once, and users without a profile are left out: asking for
      // alice, carol, alice gives a single entry.
      if (seen.insert(user).second && data->FindRow(kCatUserInfo, "", user, &row))
        found.emplace_back(user, std::move(row.fields));
    }
    std::string body;
    Writer w(&body);
    // The answer opens with an empty varstr and the data's current tag, not any row's own tag.
    w.VarStr("");
    w.U32(data->tag());
    w.U32(static_cast<uint32_t>(found.size()));
    for (const auto& [user, fields] : found) {
      w.VarStr(user);
      WriteProperty(&w, fields);
    }
    call.Reply(kResultOk, body);
  });
}

void InstallSignatureHandlers(LinkServer* server, CompanyData* data) {
  server->Handle(kServiceSignatures, kCmdSignGet, [data](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    uint32_t tag = 0;
    // The requested tag is read but does not filter the answer; the current stored set is always
    // returned.
    if (!rd.VarStr(&user) || !rd.U32(&tag)) return call.Reply(kResultBadRequest);
    call.Reply(kResultOk, SignatureRecord(*data, user));
  });
  server->Handle(kServiceSignatures, kCmdSignUpdate, [server, data](LinkCall& call) {
    Reader rd(call.request().body);
    DataRow row;
    // The set is parsed fully and its keys checked before any write. The new row is built only
    // from this request, with no old row looked up.
    if (!ReadMapProperty(&rd, &row.items) || !ReadProperty(&rd, &row.fields) || rd.left() != 0 ||
        !SignatureKeysValid(row.items))
      return call.Reply(kResultBadRequest);
    row.key = call.user();
    uint32_t tag = data->SetRow(kCatSignatures, "", std::move(row));
    // The reply carries the tag stamped by this write.
    call.Reply(kResultOk, UserTag(call.user(), tag));
    call.AfterReply(
        [server, data, user = call.user()] { PushSignatureChange(server, *data, user); });
  });
}

void InstallCardHandlers(LinkServer* server, CompanyData* data) {
  server->Handle(kServiceCards, kCmdGet, [data](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    uint32_t since = 0;
    if (!rd.VarStr(&user) || !rd.U32(&since)) return call.Reply(kResultBadRequest);
    DataRow row;
    // A user without a card gets tag 0 and an empty property.
    if (!data->FindRow(kCatCards, "", user, &row)) return call.Reply(kResultOk, UserRecord(user, 0, {}));
    // Only what changed since the client's copy.
    if (row.tag <= since) row.fields.clear();
    // The tag is sent even when the fields were cleared. For example, stored tag 7 with since 7
    // gives {user, 7, empty}, while since 6 gives the full card.
    call.Reply(kResultOk, UserRecord(user, row.tag, row.fields));
  });
  server->Handle(kServiceCards, kCmdCardUpdate, [server, data](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    uint32_t tag = 0;
    Property fields;
    // The u32 tag in the update body is read but not compared with anything.
    if (!rd.VarStr(&user) || !rd.U32(&tag) || !ReadProperty(&rd, &fields) || rd.left() != 0)
      return call.Reply(kResultBadRequest);
    // A card can only be changed by its own user; a fully read body naming someone else gets 403.
    if (user != call.user()) return call.Reply(kResultForbidden);
    DataRow row;
    // Works like a profile update: the first update starts a row, and later ones merge into it.
    if (!data->FindRow(kCatCards, "", user, &row)) row.key = user;
    Merge(&row.fields, fields);
    uint32_t now = data->SetRow(kCatCards, "", std::move(row));
    call.Reply(kResultOk, UserTag(user, now));
    call.AfterReply([server, data, user] { PushCardChange(server, *data, user); });
  });
}

}  // namespace

// Each handler captures |server| and |data| as raw pointers, so both must stay valid for as long
// as the handlers can run.
void InstallUserDataHandlers(LinkServer* server, CompanyData* data) {
  InstallContactHandlers(server, data);
  InstallFavouriteHandlers(server, data);
  InstallGroupHandlers(server, data);
  InstallUserInfoHandlers(server, data);
  InstallSignatureHandlers(server, data);
  InstallCardHandlers(server, data);
}

// Rebuilds the record from the stored row, so a user without a profile is pushed as tag 0 with an
// empty property.
size_t PushUserInfoChange(LinkServer* server, const CompanyData& data, const std::string& user) {
  DataRow row;
  bool found = data.FindRow(kCatUserInfo, "", user, &row);
  Frame f = NewFrame(kServiceUserInfo, kCmdUserDataChanged, user);
  f.body = UserRecord(user, found ? row.tag : 0, row.fields);
  return PushToOthers(server, user, f);
}

size_t PushSignatureChange(LinkServer* server, const CompanyData& data, const std::string& user) {
  Frame f = NewFrame(kServiceSignatures, kCmdUserDataChanged, user);
  // The body is the same as a 24/2 answer, so a user without signatures is pushed as user and tag
  // 0 only.
  f.body = SignatureRecord(data, user);
  return PushToOthers(server, user, f);
}

size_t PushCardChange(LinkServer* server, const CompanyData& data, const std::string& user) {
  DataRow row;
  bool found = data.FindRow(kCatCards, "", user, &row);
  Frame f = NewFrame(kServiceCards, kCmdUserDataChanged, user);
  // Like the profile push: a user without a card goes out with tag 0 and an empty property.
  f.body = UserRecord(user, found ? row.tag : 0, row.fields);
  return PushToOthers(server, user, f);
}

}  // namespace standin
