// Records with which services call the front end's callbacks. They are built
// on the reporting task's stack and are valid only during the call; the
// receiver copies what it needs. The callbacks are called on the core thread.
//
// A receiver that wants the record itself, with its own object, writes
//
//   auth->Login(user, credential, false, 0,
//               ParamCallback<LoginResultParam>([this](const LoginResultParam& r) { ... }));
#ifndef BIZ_CORE_CALLBACK_PARAM_H_
#define BIZ_CORE_CALLBACK_PARAM_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/framework/callback.h"

class IAsynCallbackParam {
 public:
  virtual ~IAsynCallbackParam() = default;
  // For records allocated on the heap.
  virtual void Release() { delete this; }
};

struct LoginResultParam : public IAsynCallbackParam {
  int32_t step_ = 0;
  int32_t code_ = 0;
  bool relogin_ = false;
};

struct UpdateCheckParam : public IAsynCallbackParam {
  int32_t result_ = 0;
  int32_t has_update_ = 0;
  std::string software_version_;
  std::string update_url_;
};

// The callback type every service takes from the front end.
using AsynCallback = qbase::Callback<void(IAsynCallbackParam*)>;

// A callback that hands |fn| the record as its own type P (records of
// another type are ignored): the one place where the record is cast back.
template <typename P>
AsynCallback ParamCallback(std::function<void(const P&)> fn) {
  return [fn = std::move(fn)](IAsynCallbackParam* param) {
    if (auto* record = dynamic_cast<P*>(param)) fn(*record);
  };
}

#endif  // BIZ_CORE_CALLBACK_PARAM_H_
