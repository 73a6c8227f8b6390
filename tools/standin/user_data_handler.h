// The per-user data services on the stand-in's link server: personal
// contacts (401), favourite departments (402), contact groups (25), user
// information (21), signatures (24) and business cards (32).
//
// Every edit is kept in CompanyData (so the time-tag sync brings it to the
// user's other clients and to the next login) and stamps the change log.
// Contacts, favourites and groups belong to the link's user (owner = that
// user); information, signatures and cards are company-wide rows keyed by
// their user, and a change of them is pushed (101) to every other logged-in
// user. A request always acts for the link's own user: a body that names
// another user as the editor is refused with 403.
//
// Requests (little-endian; varstr = u16 length + bytes; property = u32 n,
// n x (u32 tag, varstr); map = u32 n, n x (varstr key, property)):
//   401/2 add     {varstr own id; u32; property row; varstr contact}
//                 the row is stored under the contact (FC.6 dropped); 200
//   401/3 delete  the same with an empty row; 200 (also when there was none)
//   401/4 update  the same; the fields are merged into the stored row; 200,
//                 404 when the contact is not on the list
//   402/2 add     {varstr own id; u32; property (empty); varstr department}
//                 row {FD.1 = department}; 200, 404 for an unknown department
//   402/3 remove  the same; 200
//   25/2  add     {varstr name; u32 id}: 200; 400 for an empty name or id 0,
//                 409 when the id is taken
//   25/3  rename  the same: 200; 400 for an empty name, 404 for no such group
//   25/4  delete  {varstr ""; u32 id}: 200 (also when there was none)
//   21/1  get     {varstr user; u32 tag}: answered {varstr user; u32 tag;
//                 property profile} (empty for a user with none)
//   21/2  update  {property}: merged into the caller's profile; 200 with no
//                 body; pushes 21/101 {varstr user; u32 tag; profile}
//   21/4  get many {u32 n; n x varstr user}: answered {varstr ""; u32 tag;
//                 u32 n; n x (varstr user, property)} of the users that have
//                 a profile
//   24/2  get     {varstr user; u32 tag}: answered {varstr user; u32 tag}
//                 and, when the user has signatures, {map signatures;
//                 property setting}
//   24/3  update  {map signatures (keys "0".."9"); property setting}: replaces
//                 the caller's set; answered {varstr user; u32 tag}; pushes
//                 24/101 {varstr user; u32 tag; map; property}; 400 for
//                 another key
//   32/1  get     {varstr user; u32 tag}: answered {varstr user; u32 tag;
//                 property card}, the card empty when it has not changed
//                 since the client's tag
//   32/2  update  {varstr user; u32 tag; property card}: merged into the
//                 caller's card; answered {varstr user; u32 tag}; pushes
//                 32/101 {varstr user; u32 tag; card}
// A body that does not read is answered 400.
//
// Handlers run on the link server's loop thread; the Push functions may be
// called from any thread (as test controls).
#ifndef TOOLS_STANDIN_USER_DATA_HANDLER_H_
#define TOOLS_STANDIN_USER_DATA_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace standin {

class CompanyData;
class LinkServer;

constexpr uint16_t kServiceUserInfo = 21;
constexpr uint16_t kServiceSignatures = 24;
constexpr uint16_t kServiceGroups = 25;
constexpr uint16_t kServiceCards = 32;
constexpr uint16_t kServiceContacts = 401;
constexpr uint16_t kServiceFavourites = 402;
constexpr uint16_t kCmdUserDataChanged = 101;
constexpr uint16_t kResultConflict = 409;  // the group id is taken

void InstallUserDataHandlers(LinkServer* server, CompanyData* data);

// Pushes the stored information, signatures or card of |user| as a 101
// change to every logged-in user but |user| itself; returns how many
// connections got it.
size_t PushUserInfoChange(LinkServer* server, const CompanyData& data, const std::string& user);
size_t PushSignatureChange(LinkServer* server, const CompanyData& data, const std::string& user);
size_t PushCardChange(LinkServer* server, const CompanyData& data, const std::string& user);

}  // namespace standin

#endif  // TOOLS_STANDIN_USER_DATA_HANDLER_H_
