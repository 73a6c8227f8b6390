// The link server's handlers of the login, installed by its constructor:
//   1/2  keep-alive ping: not answered
//   1/3  a second key exchange: kResultBadRequest
//   2/7  password check: the key must equal the key-exchange name and the
//        body's credential must match the account; answer = the client's
//        address as seen here
//   2/2  login {presence property bag}: answer uint32 0; then the account's
//        earlier logins end (LinkServer::EndEarlierLogins: kick-out notice
//        with reason 1, connection closed) unless multiple logins are allowed
//   22/1 user configuration {varstr user, u32 tag}: answer user id, time
//        tag 1, {0x160002: user key}; kResultForbidden for another user
// and the usage statistics (41/1, InstallStatHandler in stat_reports.h).
// Handlers run on the link server's loop thread.
#ifndef TOOLS_STANDIN_LOGIN_HANDLERS_H_
#define TOOLS_STANDIN_LOGIN_HANDLERS_H_

namespace standin {

class Accounts;
class LinkServer;

void InstallLoginHandlers(LinkServer* server, Accounts* accounts);

}  // namespace standin

#endif  // TOOLS_STANDIN_LOGIN_HANDLERS_H_
