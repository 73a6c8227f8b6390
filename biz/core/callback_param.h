// Records with which services call the front end's callbacks. They are built
// on the reporting task's stack and are valid only during the call; the
// receiver copies what it needs.
#ifndef BIZ_CORE_CALLBACK_PARAM_H_
#define BIZ_CORE_CALLBACK_PARAM_H_

#include <cstdint>
#include <string>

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

#endif  // BIZ_CORE_CALLBACK_PARAM_H_
