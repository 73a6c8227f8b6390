/*
 * Two tasks carry out a login. ConnectLinkTask gets the link server's address from the location
 * service, resolves a host name to IPv4 if needed, reports the address step and starts the
 * connection. LoginTask then runs the password check, the login and the user-key fetch in that
 * order, reporting each step through the callback. Each failure path, including a thrown
 * exception, reports one failed step with its code.
 */
#include "biz/service/auth/login_task.h"

#include "base/framework/thread.h"
#include "base/network/net_address.h"
#include "base/util/log.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/lbs/lbs_util.h"
#include "biz/service/uconf/uconf_service.h"

namespace {

// A name is tried at most this many times, with a pause after every failed try, so a name that
// never resolves costs three pauses.
constexpr int kResolveTries = 3;

}  // namespace

void ConnectLinkTask::Run() {
  IVela* vela = GetVela();
  auto* lbs = GetService<ILbsService>();
  auto* auth = GetService<AuthService>();
  if (!lbs) {
    ZLOG(qbase::kLogNormal, "connect link: no location service");
    ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
    return;
  }

  std::string host;
  uint16_t port = 0;
  // The result of Lookup is not checked; whatever GetLinkAddress then gives is used.
  lbs->Lookup();
  lbs->GetLinkAddress(host, port);
  ZLOG(qbase::kLogNormal, "Login Step: GetLinkAddress OK, addr: %s",
       qbase::IPPortToString(host, port).c_str());

  auto* link = vela->GetService<ILinkService>();
  if (!link) {
    ZLOG(qbase::kLogNormal, "connect link: no link service");
    ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
    return;
  }

  std::string address;
  // A dotted IPv4 host is connected to as given; any other name goes through resolution.
  if (qbase::IsDottedIPv4(host)) {
    address = host;
  } else {
    // Without the auth service the pause falls back to 1000 ms.
    const int64_t pause_ms = auth ? auth->resolve_pause_ms() : 1000;
    for (int i = 0; i < kResolveTries; ++i) {
      if (qbase::ResolveIPv4(host, &address)) break;
      // Cleared after a failed try so that a partial result cannot pass the empty check below.
      address.clear();
      qbase::Thread::Sleep(pause_ms);
    }
    if (address.empty()) {
      ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
      ZLOG(qbase::kLogNormal, "Get Link host addr error, code: %d", kResConnectFailed);
      return;
    }
  }

  // The address step is reported before Connect; this task reports nothing about the connection
  // itself.
  ReportLoginStep(callback_, kLoginStepAddressFound, kResSuccess, relogin_);
  link->Connect(address, port);
}

void ConnectLinkTask::OnException(const qbase::NException& e) {
  ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
  ZLOG(qbase::kLogNormal, "connect link server exception thrown, msg: %s", e.what());
}

void LoginTask::Run() {
  ZLOG(qbase::kLogNormal, "Login Step: Login Task Begin, User: %s", user_.c_str());
  IVela* vela = GetVela();
  auto* auth = GetService<IAuthService>();
  auto* link = GetService<ILinkService>();
  auto* uconf = GetService<IUConfService>();
  if (!auth || !link || !uconf) {
    ZLOG(qbase::kLogNormal, "login: a service is missing (auth %d, link %d, uconf %d)",
         auth != nullptr, link != nullptr, uconf != nullptr);
    ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
    return;
  }

  ZLOG(qbase::kLogNormal, "Login Step: Begin verify pass.");
  ReportLoginStep(callback_, kLoginStepVerifyPass, kResSuccess, relogin_);

  int32_t code = auth->VerifyPassword(this, user_, password_);
  if (code == kResSuccess) {
    // Keep-alive starts only once the password check has passed.
    link->StartKeepAlive();
    ZLOG(qbase::kLogNormal, "Login Step: Login to Server.");
    ReportLoginStep(callback_, kLoginStepLogin, kResSuccess, relogin_);
    code = auth->SendLogin(this, hidden_, relogin_);
    // A login that succeeds but fetches no user key still fails, with kLoginCodeNoUserKey.
    if (code == kResSuccess && !uconf->FetchUserKey()) code = kLoginCodeNoUserKey;
    if (code == kResSuccess) {
      ZLOG(qbase::kLogNormal, "Login Step: Login Task Done.");
      // Logged-in is set before the done step is reported, so the callback already sees it; a
      // re-login then resets the link state to 0.
      vela->SetLoggedIn(true);
      ReportLoginStep(callback_, kLoginStepDone, kResSuccess, relogin_);
      if (relogin_) link->SetLinkState(0);
      return;
    }
  }
  // Any non-success code from the check, the login or the key fetch ends here as the single failed
  // step.
  ReportLoginStep(callback_, kLoginStepFailed, code, relogin_);
  ZLOG(qbase::kLogNormal, "login error, code: %d", code);
}

void LoginTask::OnException(const qbase::NException& e) {
  ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
  ZLOG(qbase::kLogNormal, "login exception thrown, msg: %s", e.what());
}
