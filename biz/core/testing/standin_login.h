// Logging the core object in to an in-process stand-in, for service tests
// that run against the stand-in servers on loopback.
#ifndef BIZ_CORE_TESTING_STANDIN_LOGIN_H_
#define BIZ_CORE_TESTING_STANDIN_LOGIN_H_

#include <chrono>
#include <string>
#include <vector>

#include "base/util/callback.h"
#include "biz/core/callback_param.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "tools/standin/standin.h"

namespace zem_test {

namespace internal {
// The login callback is a plain function, so its record is a global.
inline CallbackRecord<int> g_standin_login_steps;
inline void OnStandinLoginStep(IAsynCallbackParam* param) {
  g_standin_login_steps.Add(static_cast<LoginResultParam*>(param)->step_);
}
}  // namespace internal

// Logs the core object (user already set, pre-login services registered) in
// to |server| as |user|, through its location service and link server.
// True when the login reached step 9 within |timeout|.
inline bool LogInToStandin(standin::Standin& server, const std::string& user,
                           const std::string& password,
                           std::chrono::seconds timeout = std::chrono::seconds(30)) {
  IVela* vela = GetVela();
  auto* lbs = vela ? dynamic_cast<LbsService*>(vela->GetService(kServiceLbs)) : nullptr;
  auto* auth = vela ? dynamic_cast<AuthService*>(vela->GetService(kServiceAuth)) : nullptr;
  if (!lbs || !auth) return false;
  LbsSettings settings;
  settings.location_host = "127.0.0.1";
  settings.location_ports = {server.lbs_port(0), server.lbs_port(1)};
  settings.letter_host = "127.0.0.1";
  settings.default_link_host = "127.0.0.1";
  lbs->SetSettings(settings);
  internal::g_standin_login_steps.Clear();
  vela->InitLink(user.c_str());
  auth->Login(user.c_str(), Md5Hex(password), false, 0, qbase::Bind(&internal::OnStandinLoginStep));
  internal::g_standin_login_steps.WaitFor(timeout, [](const std::vector<int>& steps) {
    for (int step : steps)
      if (step == kLoginStepDone || step == kLoginStepFailed) return true;
    return false;
  });
  std::vector<int> steps = internal::g_standin_login_steps.Take();
  return !steps.empty() && steps.back() == kLoginStepDone;
}

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_STANDIN_LOGIN_H_
