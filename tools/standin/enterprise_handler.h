// The enterprise directory (service 400) on the stand-in's link server.
//
//   400/1   {property: E.2 = the company domain}
//           answered with the enterprise record {E.1 company id, E.3 tag};
//           404 for another domain
//   400/2   {property: E.1 company, E.100 department id, E.3 tag}
//           answered with map: department id -> row of its sub-departments
//   400/3   {varstr company; u32 n; n x varstr department id}
//           answered with map: account -> row of the first department's
//           employees
//   400/202 {varstr company; u32 n; n x varstr department id}
//           no answer; pushed 202 {u32 n, ids; map: user id -> presence
//           row} of those departments' employees
//   400/203 {u32 n; n x varstr user id}
//           no answer; pushed 203 {map: user id -> presence row}
// Department ids are decimal numbers; rows are those of the time-tag sync.
//
// Test controls (any thread): directory edits go through CompanyData
// (SetDepartment, SetEmployee, RemoveEmployee: each stamps the change log,
// so the next sync brings it); PushBroadcast sends a company notice.
// Handlers run on the link server's loop thread.
#ifndef TOOLS_STANDIN_ENTERPRISE_HANDLER_H_
#define TOOLS_STANDIN_ENTERPRISE_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

class CompanyData;
class LinkServer;
class PresenceBook;

constexpr uint16_t kServiceEnterprise = 400;
constexpr uint16_t kCmdEnterpriseInfo = 1;
constexpr uint16_t kCmdDepartments = 2;
constexpr uint16_t kCmdEmployees = 3;
constexpr uint16_t kCmdPresByDepartments = 202;
constexpr uint16_t kCmdPresByUsers = 203;
constexpr uint16_t kCmdBroadcast = 206;

void InstallEnterpriseHandlers(LinkServer* server, CompanyData* data, PresenceBook* presence);

// Pushes a broadcast notice 400/206 {E.237 title, E.238 content, E.239
// time text} to every logged-in connection (of |user| only, when given);
// returns how many got it.
size_t PushBroadcast(LinkServer* server, const std::string& title, const std::string& content,
                     const std::string& time_text, const std::string& user = std::string());

}  // namespace standin

#endif  // TOOLS_STANDIN_ENTERPRISE_HANDLER_H_
