#include "biz/service/auth/auth_service.h"

#include "base/encrypt/encrypt.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/auth/login_task.h"
#include "biz/service/pres/pres_service.h"

std::string MakeLoginCredential(const std::string& password) {
  qbase::Encrypt_Impl md5;
  if (!md5.SetMethod(qbase::ENCRYPT_HASH_MD5)) return "";
  std::string digest;
  if (!md5.Encrypt(password, digest)) return "";
  return qbase::BinaryToHexString(digest);
}

void ReportLoginStep(const LoginCallback& callback, int32_t step, int32_t code, bool relogin) {
  LoginResultParam param;
  param.step_ = step;
  param.code_ = code;
  param.relogin_ = relogin;
  callback.Run(&param);
}

AuthService::AuthService() = default;

AuthService::~AuthService() = default;

void AuthService::Release() {
  delete this;
}

bool AuthService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kAuthDataset, false, false, false);
  return true;
}

void AuthService::Login(const std::string& user, const std::string& password, bool hidden,
                        uint8_t flag, const LoginCallback& callback) {
  IVela* vela = GetVela();
  if (!vela) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = user;
    password_ = password;
    hidden_ = hidden;
    callback_ = callback;
    relogin_ = false;
  }
  vela->SetPassword(password.c_str());
  vela->InitLink(user.c_str());
  vela->PostTask(new ConnectLinkTask(callback, flag, false));
}

void AuthService::ReLogin(bool hidden, const LoginCallback& callback) {
  IVela* vela = GetVela();
  if (!vela) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user_ = vela->GetUser();
    password_ = vela->GetPassword();
    relogin_ = true;
    hidden_ = hidden;
    callback_ = callback;
  }
  vela->PostTask(new ConnectLinkTask(callback, 1, true));
}

void AuthService::OnLinkConnected(bool ok) {
  IVela* vela = GetVela();
  std::string user, password;
  bool relogin, hidden;
  LoginCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    user = user_;
    password = password_;
    relogin = relogin_;
    hidden = hidden_;
    callback = callback_;
  }
  if (ok && vela) {
    vela->PostTask(new LoginTask(user, password, relogin, hidden, callback));
    return;
  }
  ReportLoginStep(callback, kLoginStepFailed, kResConnectFailed, relogin);
}

uint16_t AuthService::VerifyPassword(ZemTaskBase* task, const std::string& user,
                                     const std::string& password) {
  (void)task;
  IVela* vela = GetVela();
  if (!vela) return kResConnectFailed;
  LinkFrame frame(kServiceAuth, kAuthCmdVerifyPass);
  frame.key_ = user;
  VerifyPassRequest request(password);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  if (!reply) return kResTimeout;
  if (frame.error_ == kResSuccess) {
    VerifyPassResponse response;
    reply->pop(response);
    std::lock_guard<std::mutex> lock(mutex_);
    verify_result_ = response.text_;
  }
  return frame.error_;
}

uint16_t AuthService::SendLogin(ZemTaskBase* task, bool hidden, bool relogin) {
  (void)task;
  IVela* vela = GetVela();
  if (!vela) return kResConnectFailed;
  LoginRequst request;
  if (auto* pres = vela->GetService<IPresService>())
    pres->BuildLoginPres(request.pres_, hidden ? 1 : 0, relogin);
  LinkFrame frame(kServiceAuth, kAuthCmdLogin);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  if (!reply) return kResTimeout;
  if (frame.error_ == kResSuccess) {
    LoginResponse response;
    reply->pop(response);
  }
  return frame.error_;
}

std::string AuthService::GetVerifyPasswordResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  return verify_result_;
}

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
