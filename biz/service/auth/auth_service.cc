/*
 * Runs the login sequence in two posted tasks and handles the kick-out push. Login and ReLogin
 * store the attempt under the mutex, register a connect callback with the link service and post
 * ConnectLinkTask. RunConnect looks up and resolves the link server, then starts the connect. The
 * link service reports the outcome to OnLinkConnected, which copies the attempt and posts
 * LoginTask. RunLogin then checks the password, starts keep-alive, logs in and loads the user key,
 * reporting each step through ReportLoginStep.
 */
#include "biz/service/auth/auth_service.h"

#include "base/encrypt/encrypt.h"
#include "base/framework/thread.h"
#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/marshall.h"
#include "base/util/string_util.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/answers.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/uconf/uconf_service.h"

// Returns empty when MD5 cannot be selected or hashing fails; otherwise the raw digest bytes are
// turned into hex.
std::string MakeLoginCredential(const std::string& password) {
  qbase::Encrypt_Impl md5;
  if (!md5.SetMethod(qbase::ENCRYPT_HASH_MD5)) return "";
  std::string digest;
  if (!md5.Encrypt(password, digest)) return "";
  return qbase::BinaryToHexString(digest);
}

namespace {

// A host name gets at most this many resolution tries before the connect is reported as failed.
constexpr int kResolveTries = 3;

}  // namespace

void ReportLoginStep(const LoginCallback& callback, int32_t step, int32_t code, bool relogin) {
  LoginResultParam param;
  param.step_ = step;
  param.code_ = code;
  param.relogin_ = relogin;
  callback.Run(&param);
}

AuthService::AuthService() = default;

AuthService::~AuthService() = default;

// Registers dataset "auth", where OnPacket stores the kick-out value.
bool AuthService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kAuthDataset, false, false, false);
  return true;
}

void AuthService::OnUninit() {
  // The link service must not call back into a service that is going.
  if (auto* link = GetService<ILinkService>()) link->SetConnectResultCallback(nullptr);
}

// The attempt is stored before WatchConnect and the post, so when OnLinkConnected copies it out it
// finds this login's user, flags and callback.
void AuthService::Login(const std::string& user, const std::string& password, bool hidden,
                        uint8_t flag, const LoginCallback& callback) {
  IVela* vela = GetVela();
  if (!vela) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = user;
    hidden_ = hidden;
    callback_ = callback;
    relogin_ = false;
  }
  // The credential is kept in the core object, and LoginTask reads it from there when it runs.
  vela->SetPassword(password.c_str());
  vela->InitLink(user.c_str());
  WatchConnect(vela);
  vela->PostTask(new ConnectLinkTask(this, callback, flag, false));
}

// A re-login keeps the stored credential and the core object's user; only the hidden flag and the
// callback are new, and the task is given flag 1.
void AuthService::ReLogin(bool hidden, const LoginCallback& callback) {
  IVela* vela = GetVela();
  if (!vela) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = vela->GetUser();
    relogin_ = true;
    hidden_ = hidden;
    callback_ = callback;
  }
  WatchConnect(vela);
  vela->PostTask(new ConnectLinkTask(this, callback, 1, true));
}

// This is called on every Login and ReLogin before the task is posted, so the outcome of that
// connect reaches OnLinkConnected.
void AuthService::WatchConnect(IVela* vela) {
  if (auto* link = vela->GetService<ILinkService>())
    link->SetConnectResultCallback([this](bool ok) { OnLinkConnected(ok); });
}

// Copies the state out under the lock so the tasks can use it without holding the mutex across
// network waits.
AuthService::Attempt AuthService::CurrentAttempt() {
  std::lock_guard<std::mutex> lock(mutex_);
  return Attempt{user_, relogin_, hidden_, callback_};
}

// A failed connect, or a missing core object, ends the attempt here with step 10 and
// kResConnectFailed.
void AuthService::OnLinkConnected(bool ok) {
  Attempt attempt = CurrentAttempt();
  IVela* vela = GetVela();
  if (ok && vela) {
    vela->PostTask(
        new LoginTask(this, attempt.user, attempt.relogin, attempt.hidden, attempt.callback));
    return;
  }
  ReportLoginStep(attempt.callback, kLoginStepFailed, kResConnectFailed, attempt.relogin);
}

void AuthService::RunConnect(const LoginCallback& callback, bool relogin) {
  auto* lbs = GetService<ILbsService>();
  if (!lbs) {
    ZLOG(qbase::kLogNormal, "connect link: no location service");
    ReportLoginStep(callback, kLoginStepFailed, kResConnectFailed, relogin);
    return;
  }

  std::string host;
  uint16_t port = 0;
  // A failed look-up ends the attempt here only when it leaves a configuration error; otherwise
  // the address still comes from GetLinkAddress.
  if (!lbs->Lookup()) {
    std::string config_error = lbs->GetConfigError();
    if (!config_error.empty()) {
      // The location service has logged the file and the reason.
      ReportLoginStep(callback, kLoginStepFailed, kLoginCodeBadConfig, relogin);
      ZLOG(qbase::kLogNormal, "connect link: server configuration unusable: %s",
           config_error.c_str());
      return;
    }
  }
  lbs->GetLinkAddress(host, port);
  ZLOG(qbase::kLogNormal, "Login Step: GetLinkAddress OK, addr: %s",
       qbase::IPPortToString(host, port).c_str());

  auto* link = GetService<ILinkService>();
  if (!link) {
    ZLOG(qbase::kLogNormal, "connect link: no link service");
    ReportLoginStep(callback, kLoginStepFailed, kResConnectFailed, relogin);
    return;
  }

  std::string address;
  // A dotted IPv4 address is used as is; only host names are resolved.
  if (qbase::IsDottedIPv4(host)) {
    address = host;
  } else {
    const int64_t pause_ms = resolve_pause_ms_.load();
    // Each failed try sleeps before the next one, the last try included, so three failures with
    // the 1000 ms default take about 3 s before the failure is reported.
    for (int i = 0; i < kResolveTries; ++i) {
      if (qbase::ResolveIPv4(host, &address)) break;
      address.clear();
      qbase::Thread::Sleep(pause_ms);
    }
    if (address.empty()) {
      ReportLoginStep(callback, kLoginStepFailed, kResConnectFailed, relogin);
      ZLOG(qbase::kLogNormal, "Get Link host addr error, code: %d", kResConnectFailed);
      return;
    }
  }

  // Step 2 is reported before Connect; whether the connect worked is told later through
  // OnLinkConnected.
  ReportLoginStep(callback, kLoginStepAddressFound, kResSuccess, relogin);
  link->Connect(address, port);
}

// On success the steps go 4, 8, 9. The first code that is not kResSuccess skips the rest and is
// the code reported with step 10.
void AuthService::RunLogin(ZemTaskBase* task, const Attempt& attempt) {
  ZLOG(qbase::kLogNormal, "Login Step: Login Task Begin, User: %s", attempt.user.c_str());
  IVela* vela = GetVela();
  auto* link = GetService<ILinkService>();
  auto* uconf = GetService<IUConfService>();
  if (!vela || !link || !uconf) {
    ZLOG(qbase::kLogNormal, "login: a service is missing (link %d, uconf %d)", link != nullptr,
         uconf != nullptr);
    ReportLoginStep(attempt.callback, kLoginStepFailed, kResConnectFailed, attempt.relogin);
    return;
  }

  ZLOG(qbase::kLogNormal, "Login Step: Begin verify pass.");
  ReportLoginStep(attempt.callback, kLoginStepVerifyPass, kResSuccess, attempt.relogin);

  int32_t code = VerifyPassword(task, attempt.user, vela->GetPassword());
  if (code == kResSuccess) {
    // Keep-alive starts once the password is accepted, before the login command is sent.
    link->StartKeepAlive();
    ZLOG(qbase::kLogNormal, "Login Step: Login to Server.");
    ReportLoginStep(attempt.callback, kLoginStepLogin, kResSuccess, attempt.relogin);
    code = SendLogin(task, attempt.hidden, attempt.relogin);
    // A login the server accepted still fails with kLoginCodeNoUserKey when the user key cannot be
    // fetched.
    if (code == kResSuccess && !uconf->FetchUserKey()) code = kLoginCodeNoUserKey;
    if (code == kResSuccess) {
      ZLOG(qbase::kLogNormal, "Login Step: Login Task Done.");
      // The own row of "present" holds the state we logged in with: the
      // server's presence map may leave us out (and shows hidden as 0).
      if (auto* pres = vela->GetService<IPresService>())
        pres->SetUserPres(vela->GetUser(), pres->GetMyPres());
      vela->SetLoggedIn(true);
      ReportLoginStep(attempt.callback, kLoginStepDone, kResSuccess, attempt.relogin);
      // After success, only a re-login sets the link state to 0.
      if (attempt.relogin) link->SetLinkState(0);
      return;
    }
  }
  ReportLoginStep(attempt.callback, kLoginStepFailed, code, attempt.relogin);
  ZLOG(qbase::kLogNormal, "login error, code: %d", code);
}

// SendFrameAndWait writes the result code into |frame|. With no reply, that code is returned as it
// stands. The body is read only on success, and an unreadable body gives kResBadReply.
uint16_t AuthService::VerifyPassword(ZemTaskBase* task, const std::string& user,
                                     const std::string& password) {
  (void)task;
  IVela* vela = GetVela();
  if (!vela) return kResConnectFailed;
  LinkFrame frame(kServiceAuth, kAuthCmdVerifyPass);
  frame.key_ = user;
  VerifyPassRequest request(password);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  if (!reply) return frame.error_;
  if (frame.error_ == kResSuccess) {
    VerifyPassResponse response;
    if (!ReadAnswer(*reply, response, "the password check")) return kResBadReply;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stored under the mutex because GetVerifyPasswordResult takes the same lock to read it.
    verify_result_ = response.text_;
  }
  return frame.error_;
}

// Uses the same send-and-wait pattern as VerifyPassword; the reply's value is read only to check
// that the body parses, and is not kept.
uint16_t AuthService::SendLogin(ZemTaskBase* task, bool hidden, bool relogin) {
  (void)task;
  IVela* vela = GetVela();
  if (!vela) return kResConnectFailed;
  LoginRequst request;
  // Without a presence service, the login record goes out with an empty presence bag.
  if (auto* pres = vela->GetService<IPresService>())
    pres->BuildLoginPres(request.pres_, hidden ? 1 : 0, relogin);
  LinkFrame frame(kServiceAuth, kAuthCmdLogin);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  if (!reply) return frame.error_;
  if (frame.error_ == kResSuccess) {
    LoginResponse response;
    if (!ReadAnswer(*reply, response, "the login")) return kResBadReply;
  }
  return frame.error_;
}

// Returns a copy of the text of the last accepted password check; it is empty before any check.
std::string AuthService::GetVerifyPasswordResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return verify_result_;
}

// Only the kick-out command is handled. pop throws on a short body, and that exception leaves this
// method.
int32_t AuthService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                              const qbase::Unpack& body) {
  (void)task;
  if (frame.command_id_ != kAuthCmdKickout) return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) {
    ZLOG(qbase::kLogNormal, "lf.error is not success when kicked");
    return kPacketResultNotSuccess;
  }
  KickoutNotify notify;
  body.pop(notify);
  if (IVela* vela = GetVela())
    vela->SetDocUInt(kAuthDataset, vela->GetUser(), kAuthKickoutTag, notify.second_, true);
  ZLOG(qbase::kLogNormal, "kicked by others in service");
  return kPacketHandled;
}

void ConnectLinkTask::Run() {
  auth_->RunConnect(callback_, relogin_);
}

// Any exception ends the attempt with step 10 and kResConnectFailed, whatever threw it.
void ConnectLinkTask::OnException(const qbase::NException& e) {
  ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
  ZLOG(qbase::kLogNormal, "connect link server exception thrown, msg: %s", e.what());
}

// Builds the attempt from the task's own copy, taken when the task was posted, not from the
// service's current state.
void LoginTask::Run() {
  auth_->RunLogin(this, AuthService::Attempt{user_, relogin_, hidden_, callback_});
}

void LoginTask::OnException(const qbase::NException& e) {
  ReportLoginStep(callback_, kLoginStepFailed, kResConnectFailed, relogin_);
  ZLOG(qbase::kLogNormal, "login exception thrown, msg: %s", e.what());
}
