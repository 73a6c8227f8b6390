// The two tasks of a login: ConnectLinkTask (look-up, name resolution,
// connect) and LoginTask (password check, keep-alive, login, user key). Both
// run on the core thread and report through the login callback.
#ifndef BIZ_SERVICE_AUTH_LOGIN_TASK_H_
#define BIZ_SERVICE_AUTH_LOGIN_TASK_H_

#include <cstdint>
#include <string>

#include "biz/core/zem_task.h"
#include "biz/service/auth/auth_service.h"

// Look-up, name resolution and connect (core thread).
class ConnectLinkTask : public ZemTaskBase {
 public:
  ConnectLinkTask(const LoginCallback& callback, uint8_t flag, bool relogin)
      : callback_(callback), flag_(flag), relogin_(relogin) {}
  void Run() override;
  void OnException(const qbase::NException& e) override;

  // Carried from Login; it does not change what the task does.
  uint8_t flag() const { return flag_; }

 private:
  LoginCallback callback_;
  uint8_t flag_;
  bool relogin_;
};

// Password check, keep-alive, login and user key (core thread).
class LoginTask : public ZemTaskBase {
 public:
  LoginTask(const std::string& user, const std::string& password, bool relogin, bool hidden,
            const LoginCallback& callback)
      : user_(user), password_(password), relogin_(relogin), hidden_(hidden),
        callback_(callback) {}
  void Run() override;
  void OnException(const qbase::NException& e) override;

 private:
  std::string user_;
  std::string password_;
  bool relogin_;
  bool hidden_;
  LoginCallback callback_;
};

#endif  // BIZ_SERVICE_AUTH_LOGIN_TASK_H_
