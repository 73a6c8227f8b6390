// What one user-data service asks of another without knowing its class: the
// presence service asks for a watched user's information and signatures when
// the user comes online, and the contact list asks for a new contact's
// information. The user-information service (21) and the signature service
// (24) implement these; a caller finds them by id in the registry and skips
// the request while the service is not registered.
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
  virtual ~IUserInfoRequest() = default;
  virtual void RequestUserInfo(const std::string& user_id) = 0;
};

class ISignatureRequest {
 public:
  virtual ~ISignatureRequest() = default;
  virtual void RequestSignatures(const std::string& user_id) = 0;
};

// The registered service of |id| as request interface T; null when absent.
template <typename T>
T* FindUserDataService(uint16_t id) {
  IVela* vela = GetVela();
  return vela ? dynamic_cast<T*>(vela->GetService(id)) : nullptr;
}

#endif  // BIZ_SERVICE_USER_DATA_REQUESTS_H_
