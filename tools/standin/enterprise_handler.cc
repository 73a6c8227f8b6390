/*
 * Registers the enterprise service's handlers on the link server and sends broadcast notices. Each
 * handler decodes its request body with Reader and looks up the directory in CompanyData; the two
 * presence commands also read PresenceBook. Commands 1, 2 and 3 reply on the same call, while 202
 * and 203 never reply and instead push a frame to the asking connection. Department ids travel as
 * decimal strings that ParseId turns into numbers, and string lists are a u32 count followed by
 * varstrs (ReadStrings, WriteStrings). The lambdas keep raw pointers, so server, data and presence
 * must outlive the installed handlers.
 */
#include "tools/standin/enterprise_handler.h"

#include <algorithm>
#include <cstdlib>

#include "tools/standin/company_data.h"
#include "tools/standin/link_server.h"
#include "tools/standin/presence.h"

namespace standin {

namespace {

// A decimal department id; false for anything else.
bool ParseId(const std::string& text, uint32_t* id) {
  // Ten characters is the most a 32-bit decimal needs. The empty case is refused here because
  // strtoul on "" leaves end at the terminator and returns 0, which would otherwise pass the check
  // below.
  if (text.empty() || text.size() > 10) return false;
  char* end = nullptr;
  unsigned long v = strtoul(text.c_str(), &end, 10);
  // A non-zero *end means something other than a digit followed, for example "12x". The upper
  // bound matters where unsigned long is 64 bits: "4294967296" has ten digits but is refused
  // instead of wrapping.
  if (*end || v > 0xFFFFFFFFul) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

bool ReadStrings(Reader* rd, std::vector<std::string>* out) {
  uint32_t count = 0;
  // A count larger than half the remaining bytes is refused before the loop runs, so a huge count
  // in a short body fails at once. For example, with 10 bytes left at most 5 strings are accepted.
  if (!rd->U32(&count) || count > rd->left() / 2) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string s;
    if (!rd->VarStr(&s)) return false;
    out->push_back(std::move(s));
  }
  return true;
}

void WriteStrings(Writer* w, const std::vector<std::string>& items) {
  w->U32(static_cast<uint32_t>(items.size()));
  for (const std::string& s : items) w->VarStr(s);
}

// Only service and command are set; the pushed frame keeps Frame's defaults for everything else,
// and the caller fills body.
Frame PushFrame(uint16_t command) {
  Frame f;
  f.service = kServiceEnterprise;
  f.command = command;
  return f;
}

}  // namespace

void InstallEnterpriseHandlers(LinkServer* server, CompanyData* data, PresenceBook* presence) {
  // An absent E.2 tag and a different domain both answer 404; only a body that cannot be read as a
  // property gives 400.
  server->Handle(kServiceEnterprise, kCmdEnterpriseInfo, [data](LinkCall& call) {
    Reader rd(call.request().body);
    Property request;
    if (!ReadProperty(&rd, &request)) return call.Reply(kResultBadRequest);
    const std::string* domain = FindTag(request, EnterpriseTag(2));
    if (!domain || *domain != data->domain()) return call.Reply(kResultNotFound);
    std::string body;
    Writer w(&body);
    WriteProperty(&w, data->EnterpriseRow());
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceEnterprise, kCmdDepartments, [data](LinkCall& call) {
    Reader rd(call.request().body);
    Property request;
    uint32_t id = 0;
    const std::string* department = nullptr;
    if (!ReadProperty(&rd, &request) || !(department = FindTag(request, EnterpriseTag(100))))
      return call.Reply(kResultBadRequest);
    // An empty E.100 value leaves id at 0, so the departments under 0 are answered. A missing tag
    // was already 400, and a value that is not decimal, such as "x", is 404.
    if (!department->empty() && !ParseId(*department, &id)) return call.Reply(kResultNotFound);
    std::string body;
    Writer w(&body);
    WriteMapProperty(&w, data->DepartmentsUnder(id));
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceEnterprise, kCmdEmployees, [data](LinkCall& call) {
    Reader rd(call.request().body);
    std::string company;
    std::vector<std::string> ids;
    if (!rd.VarStr(&company) || !ReadStrings(&rd, &ids) || ids.empty())
      return call.Reply(kResultBadRequest);
    uint32_t id = 0;
    // Only the first id is looked up; any further ids are read and ignored. An empty list was
    // already refused with 400.
    if (!ParseId(ids[0], &id)) return call.Reply(kResultNotFound);
    std::string body;
    Writer w(&body);
    WriteMapProperty(&w, data->EmployeesIn(id));
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceEnterprise, kCmdPresByDepartments,
                 [server, data, presence](LinkCall& call) {
    Reader rd(call.request().body);
    std::string company;
    std::vector<std::string> ids;
    // This command never replies, so a body that cannot be read is simply dropped with no answer
    // at all.
    if (!rd.VarStr(&company) || !ReadStrings(&rd, &ids)) return;
    MapProperty rows;
    std::string suffix = "@" + data->domain();
    for (const std::string& text : ids) {
      uint32_t id = 0;
      // Ids that are not decimal are skipped here, but WriteStrings below still echoes every id
      // the client sent, including the skipped ones.
      if (!ParseId(text, &id)) continue;
      for (const auto& [account, row] : data->EmployeesIn(id))
        rows.emplace_back(account + suffix, presence->Row(account + suffix));
    }
    // Sorting by key gives one ordered map even when several departments contribute rows.
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Frame f = PushFrame(kCmdPresByDepartments);
    Writer w(&f.body);
    WriteStrings(&w, ids);
    WriteMapProperty(&w, rows);
    server->PushToConnection(call.connection(), f);
  });

  server->Handle(kServiceEnterprise, kCmdPresByUsers, [server, presence](LinkCall& call) {
    Reader rd(call.request().body);
    std::vector<std::string> users;
    if (!ReadStrings(&rd, &users)) return;
    MapProperty rows;
    for (const std::string& user : users) rows.emplace_back(user, presence->Row(user));
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // std::unique removes only adjacent equal keys, which the sort above guarantees, so a user
    // named twice gets a single row.
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               rows.end());
    Frame f = PushFrame(kCmdPresByUsers);
    Writer w(&f.body);
    WriteMapProperty(&w, rows);
    server->PushToConnection(call.connection(), f);
  });
}

size_t PushBroadcast(LinkServer* server, const std::string& title, const std::string& content,
                     const std::string& time_text, const std::string& user) {
  Frame f = PushFrame(kCmdBroadcast);
  Writer w(&f.body);
  WriteProperty(&w, {{EnterpriseTag(237), title},
                     {EnterpriseTag(238), content},
                     {EnterpriseTag(239), time_text}});
  // With a user named, the result is that one Push's count. Otherwise the Push results for every
  // logged-in user are added up.
  if (!user.empty()) return server->Push(user, f);
  size_t sent = 0;
  for (const std::string& who : server->LoggedInUsers()) sent += server->Push(who, f);
  return sent;
}

}  // namespace standin
