// Base of every service held in the core object's registry.
#ifndef BIZ_CORE_SERVICE_H_
#define BIZ_CORE_SERVICE_H_

#include <cstdint>

#include "biz/core/service_ids.h"

namespace qbase {
class Unpack;
}
class LinkFrame;
class ZemTaskBase;

// Results of IService::OnPacket.
enum : int32_t {
  kPacketHandled = 0,
  kPacketResultNotSuccess = 1,  // the frame's error_ is not kResSuccess
  kPacketUnknownCommand = 2,
  kPacketNotApplied = 3,  // refused by a rule of the service itself
};

class IService {
 public:
  explicit IService(uint16_t service_id) : service_id_(service_id) {}
  IService(const IService&) = delete;
  IService& operator=(const IService&) = delete;

  // Deletes the service (every service is made with new).
  virtual void Release() { delete this; }
  // Called by IVela::RegisterService; services register their datasets here.
  virtual bool OnInit() { return true; }
  // Called before the service is released or unregistered.
  virtual void OnUninit() {}
  // An incoming frame for this service, on the core thread.
  virtual int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) {
    (void)task;
    (void)frame;
    (void)body;
    return kPacketHandled;
  }

  uint16_t service_id() const { return service_id_; }

 protected:
  virtual ~IService() = default;

 private:
  const uint16_t service_id_;
};

#endif  // BIZ_CORE_SERVICE_H_
