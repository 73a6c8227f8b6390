// What one user-data service asks of another without knowing its class: the
// presence service asks for a watched user's information and signatures when
// the user comes online, and the contact list asks for a new contact's
// information. The user-information service (21) and the signature service
// (24) implement these; a caller looks them up with GetService<T>() (each
// interface names the id it is registered under) and skips the request
// while the service is not registered.
//
// Threads: both requests only post a task, so they may be called on any
// thread.
#ifndef BIZ_SERVICE_USER_DATA_REQUESTS_H_
#define BIZ_SERVICE_USER_DATA_REQUESTS_H_

#include <string>

#include "biz/core/service_ids.h"
#include "biz/core/vela.h"

class IUserInfoRequest {
 public:
  static constexpr uint16_t kServiceId = kServiceUInfo;

  virtual ~IUserInfoRequest() = default;
  virtual void RequestUserInfo(const std::string& user_id) = 0;
};

class ISignatureRequest {
 public:
  static constexpr uint16_t kServiceId = kServiceUSign;

  virtual ~ISignatureRequest() = default;
  virtual void RequestSignatures(const std::string& user_id) = 0;
};

#endif  // BIZ_SERVICE_USER_DATA_REQUESTS_H_
