// Logging the core object in to an in-process stand-in, for service tests
// that run against the stand-in servers on loopback.
#ifndef BIZ_CORE_TESTING_STANDIN_LOGIN_H_
#define BIZ_CORE_TESTING_STANDIN_LOGIN_H_

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/callback_param.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "tools/standin/standin.h"

namespace zem_test {

// Location settings that find |server|'s link through its location service.
inline LbsSettings StandinLocation(const standin::Standin& server) {
  LbsSettings settings;
  settings.location_host = "127.0.0.1";
  settings.location_ports = {server.lbs_port(0), server.lbs_port(1)};
  settings.letter_host = "127.0.0.1";
  settings.default_link_host = "127.0.0.1";
  return settings;
}

// Logs the core object (user already set, pre-login services registered) in
// to |server| as |user|, through its location service and link server.
// True when the login reached step 9 within |timeout|.
inline bool LogInToStandin(standin::Standin& server, const std::string& user,
                           const std::string& password,
                           std::chrono::seconds timeout = std::chrono::seconds(30)) {
  auto* lbs = GetService<LbsService>();
  auto* auth = GetService<AuthService>();
  if (!lbs || !auth) return false;
  lbs->SetSettings(StandinLocation(server));
  // Shared with the callback, which may outlive this call.
  auto steps = std::make_shared<CallbackRecord<int>>();
  GetVela()->InitLink(user.c_str());
  auth->Login(user, MakeLoginCredential(password), false, 0,
              ParamCallback<LoginResultParam>(
                  [steps](const LoginResultParam& p) { steps->Add(p.step_); }));
  steps->WaitFor(timeout, [](const std::vector<int>& seen) {
    for (int step : seen)
      if (step == kLoginStepDone || step == kLoginStepFailed) return true;
    return false;
  });
  const std::vector<int> seen = steps->Take();
  return !seen.empty() && seen.back() == kLoginStepDone;
}

}  // namespace zem_test

#endif  // BIZ_CORE_TESTING_STANDIN_LOGIN_H_
