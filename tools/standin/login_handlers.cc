/*
 * Registers the link server's login handlers, each keyed by service and command, and they share
 * per-connection state through LinkCall. The password check sets or clears the connection's user.
 * The login marks the connection logged in and schedules the end of the account's earlier logins.
 * The user-configuration reply is given only for that same user.
 */
#include "tools/standin/login_handlers.h"

#include "tools/standin/accounts.h"
#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

void InstallLoginHandlers(LinkServer* server, Accounts* accounts) {
  // An empty handler sends nothing back, which is how the ping stays unanswered.
  server->Handle(kServiceLink, kCmdPing, [](LinkCall&) {});
  server->Handle(kServiceLink, kCmdKeyExchange,
                 [](LinkCall& call) { call.Reply(kResultBadRequest); });

  server->Handle(kServiceAuth, kCmdVerifyPassword, [accounts](LinkCall& call) {
    const Frame& f = call.request();
    Reader rd(f.body);
    std::string credential;
    if (!rd.VarStr(&credential)) return call.Reply(kResultBadRequest);
    if (f.key != call.name()) {
      SLOG(kStandinInfo,
           "link: connection %llu password check for another user than the key exchange named",
           static_cast<unsigned long long>(call.connection()));
      // Clearing the user means an earlier successful check on this connection does not outlive a
      // failed one.
      call.ClearUser();
      return call.Reply(kResultForbidden);
    }
    // A null accounts pointer fails every check, just like a credential that does not match.
    if (!accounts || !accounts->Check(f.key, credential)) {
      SLOG(kStandinInfo, "link: connection %llu password check failed for %s",
           static_cast<unsigned long long>(call.connection()), f.key.c_str());
      call.ClearUser();
      return call.Reply(kResultBadCredential);
    }
    call.SetUser(f.key);
    std::string body;
    Writer(&body).VarStr(call.peer_ip());
    SLOG(kStandinInfo, "link: %s passed the password check", f.key.c_str());
    call.Reply(kResultOk, body);
  });

  server->Handle(kServiceAuth, kCmdLogin, [server](LinkCall& call) {
    Reader rd(call.request().body);
    Property pres;
    if (!ReadProperty(&rd, &pres)) return call.Reply(kResultBadRequest);
    call.SetLoggedIn();
    std::string body;
    Writer(&body).U32(0);
    SLOG(kStandinInfo, "link: %s logged in", call.user().c_str());
    call.Reply(kResultOk, body);
    // The account's earlier logins end once this one is answered.
    call.AfterReply([server, user = call.user(), connection = call.connection()] {
      server->EndEarlierLogins(user, connection);
    });
  });

  server->Handle(kServiceUConf, kCmdGetUConf, [accounts](LinkCall& call) {
    Reader rd(call.request().body);
    std::string user;
    uint32_t tag = 0;
    if (!rd.VarStr(&user) || !rd.U32(&tag)) return call.Reply(kResultBadRequest);
    // The requested user must equal the one the password check set on this connection.
    if (user != call.user()) return call.Reply(kResultForbidden);
    Account account;
    Property conf;
    // Without a matching account, or with an empty user key, the reply carries an empty property
    // bag.
    if (accounts && accounts->Find(user, &account) && !account.user_key.empty())
      conf.emplace_back(kTagUserKey, account.user_key);
    std::string body;
    Writer w(&body);
    w.VarStr(user);
    w.U32(1);
    WriteProperty(&w, conf);
    call.Reply(kResultOk, body);
  });
}

}  // namespace standin
