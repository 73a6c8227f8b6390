// The auth service (id 2): turns "log in" into the sequence that finds the
// link server, connects, exchanges keys, checks the password, logs in and
// loads the user key, reporting every step to the front end's callback with
// a LoginResultParam {step, code, relogin}; and records the server's
// kick-out notice in dataset "auth".
//
// Steps: 2 server address found, 4 checking the password, 8 logging in,
// 9 logged in, 10 failed (code: the frame's result code, 408 no answer in
// time, 5007 the server closed the link while the client waited, 5005 the
// reply could not be read, 415 server not found / connect failed /
// exception / missing service, 10010 user key not loaded, 10011 the server
// configuration file cannot be used). A successful login reports 2, 4, 8, 9; every failure
// ends with exactly one step 10.
//
// The auth service owns the login sequence: Login/ReLogin store its state
// here and post ConnectLinkTask, the link service tells this service (through
// the connect callback it registers) whether the connect worked, and that
// posts LoginTask. The tasks work through the service that posted them. The
// credential (MakeLoginCredential) is kept once, in the core object
// (IVela::SetPassword), where re-login and the file service read it.
//
// Threads: Login and ReLogin on any thread (the front end's); they only
// store state and post. OnLinkConnected, VerifyPassword, SendLogin,
// OnPacket and the tasks run on the core thread; the login callback is
// called on the core thread. The service outlives its tasks: the core object
// stops its thread before it releases services.
#ifndef BIZ_SERVICE_AUTH_AUTH_SERVICE_H_
#define BIZ_SERVICE_AUTH_AUTH_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/framework/callback.h"
#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

class IVela;

inline constexpr char kAuthDataset[] = "auth";
// Field of the "auth" row: the second value of the last kick-out notice.
constexpr uint32_t kAuthKickoutTag = 0x20002;

// Commands of service 2.
enum : uint16_t {
  kAuthCmdLogin = 2,
  kAuthCmdVerifyPass = 7,
  kAuthCmdKickout = 101,
};

// Login steps reported to the callback.
enum : int32_t {
  kLoginStepAddressFound = 2,
  kLoginStepVerifyPass = 4,
  kLoginStepLogin = 8,
  kLoginStepDone = 9,
  kLoginStepFailed = 10,
};

// Step-10 code when the user key was not fetched.
constexpr int32_t kLoginCodeNoUserKey = 10010;
// The server configuration file is there but cannot be used (the location
// service's log line names the file and the reason).
constexpr int32_t kLoginCodeBadConfig = 10011;

using LoginCallback = AsynCallback;

class IAuthService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceAuth;

  IAuthService() : IService(kServiceId) {}

  // |password| is the MD5 credential (lower-case hex); |flag| is carried
  // along unused.
  virtual void Login(const std::string& user, const std::string& password, bool hidden,
                     uint8_t flag, const LoginCallback& callback) = 0;
  virtual void ReLogin(bool hidden, const LoginCallback& callback) = 0;
  // The link connect worked (ok) or failed; core thread.
  virtual void OnLinkConnected(bool ok) = 0;
  // Password check (command 7, send-and-wait); returns the result code.
  virtual uint16_t VerifyPassword(ZemTaskBase* task, const std::string& user,
                                  const std::string& password) = 0;
  // Login (command 2, send-and-wait); returns the result code.
  virtual uint16_t SendLogin(ZemTaskBase* task, bool hidden, bool relogin) = 0;
  // The text of the last password-check answer.
  virtual std::string GetVerifyPasswordResult() = 0;
};

class AuthService : public IAuthService {
 public:
  AuthService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IAuthService
  void Login(const std::string& user, const std::string& password, bool hidden, uint8_t flag,
             const LoginCallback& callback) override;
  void ReLogin(bool hidden, const LoginCallback& callback) override;
  void OnLinkConnected(bool ok) override;
  uint16_t VerifyPassword(ZemTaskBase* task, const std::string& user,
                          const std::string& password) override;
  uint16_t SendLogin(ZemTaskBase* task, bool hidden, bool relogin) override;
  std::string GetVerifyPasswordResult() override;

  // Tests: the reply wait of the two commands (10 s) and the pause after a
  // failed name resolution (1 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }
  void SetResolvePauseForTesting(int64_t ms) { resolve_pause_ms_.store(ms); }

 private:
  friend class ConnectLinkTask;
  friend class LoginTask;

  // The state of the login under way, copied out under the lock.
  struct Attempt {
    std::string user;
    bool relogin = false;
    bool hidden = false;
    LoginCallback callback;
  };

  ~AuthService() override;

  Attempt CurrentAttempt();
  // Has the link service report its connect outcome to OnLinkConnected.
  void WatchConnect(IVela* vela);
  // The work of the two tasks (core thread).
  void RunConnect(const LoginCallback& callback, bool relogin);
  void RunLogin(ZemTaskBase* task, const Attempt& attempt);

  std::mutex mutex_;  // guards the login state below
  std::string user_;
  bool relogin_ = false;
  bool hidden_ = false;
  LoginCallback callback_;
  std::string verify_result_;

  std::atomic<uint32_t> wait_s_{10};
  std::atomic<int64_t> resolve_pause_ms_{1000};
};

// The credential the login sends for |password|: the lower-case hex MD5 of
// its bytes (32 characters); empty when hashing fails. The one place it is
// made; front ends call it and hand the result to Login. Any thread.
std::string MakeLoginCredential(const std::string& password);

// Calls |callback| with {step, code, relogin}.
void ReportLoginStep(const LoginCallback& callback, int32_t step, int32_t code, bool relogin);

// Look-up, name resolution and connect (core thread), for the auth service
// that posted it.
class ConnectLinkTask : public ZemTaskBase {
 public:
  ConnectLinkTask(AuthService* auth, const LoginCallback& callback, uint8_t flag, bool relogin)
      : auth_(auth), callback_(callback), flag_(flag), relogin_(relogin) {}
  void Run() override;
  void OnException(const qbase::NException& e) override;

  // Carried from Login; it does not change what the task does.
  uint8_t flag() const { return flag_; }

 private:
  AuthService* const auth_;
  LoginCallback callback_;
  uint8_t flag_;
  bool relogin_;
};

// Password check, keep-alive, login and user key (core thread), for the
// auth service that posted it. The credential is read from the core object
// when the task runs; the task keeps no copy.
class LoginTask : public ZemTaskBase {
 public:
  LoginTask(AuthService* auth, const std::string& user, bool relogin, bool hidden,
            const LoginCallback& callback)
      : auth_(auth), user_(user), relogin_(relogin), hidden_(hidden), callback_(callback) {}
  void Run() override;
  void OnException(const qbase::NException& e) override;

 private:
  AuthService* const auth_;
  std::string user_;
  bool relogin_;
  bool hidden_;
  LoginCallback callback_;
};

// Body of command 7.
class VerifyPassRequest : public qbase::Marshallable {
 public:
  VerifyPassRequest() = default;
  explicit VerifyPassRequest(const std::string& password) : password_(password) {}
  void marshal(qbase::Pack& pk) const override { pk.push_varstr(password_); }
  void unmarshal(const qbase::Unpack& up) override { password_ = up.pop_varstr(); }

  std::string password_;
};

// Reply to command 7.
class VerifyPassResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override { pk.push_varstr(text_); }
  void unmarshal(const qbase::Unpack& up) override { text_ = up.pop_varstr(); }

  std::string text_;
};

// Body of command 2: the login presence record.
class LoginRequst : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override { pres_.marshal(pk); }
  void unmarshal(const qbase::Unpack& up) override { pres_.unmarshal(up); }

  Property pres_;
};

// Reply to command 2.
class LoginResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override { pk.push_uint32(value_); }
  void unmarshal(const qbase::Unpack& up) override { value_ = up.pop_uint32(); }

  uint32_t value_ = 0;
};

// Push of command 101.
class KickoutNotify : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override {
    pk.push_uint32(first_);
    pk.push_uint32(second_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    first_ = up.pop_uint32();
    second_ = up.pop_uint32();
  }

  uint32_t first_ = 0;
  uint32_t second_ = 0;
};

#endif  // BIZ_SERVICE_AUTH_AUTH_SERVICE_H_
