// Bodies of the scheduler service's frames (service 330). Integers are
// little-endian, varstr = uint16 length + bytes.
//
//   GetNoticeListReq            varstr text, u32 number
//   GetNoticeListResponse       varstr text, u32 time tag, then the map:
//                               u32 count, each varstr key + property bag
//   GetSchedulerConfigResponse  varstr text, u32 update time, then the bag:
//                               u32 count, each u32 tag + varstr
//   SaveSchedulerConfigReq      varstr text, u32 soundalert,
//                               u32 acceptnoticetype, u32 noticefriendbirthday
//
// Commands:
//   1 create, 2 modify   the item bag, field 1 = server key  -> GetNoticeListReq {text, update time}
//   3 delete             GetNoticeListReq {server key, 0}    -> as 1
//   4 notice list        GetNoticeListReq {user, sync tag}   -> GetNoticeListResponse
//   10 settings          GetNoticeListReq {user, update time} -> GetSchedulerConfigResponse
//   11 save settings     SaveSchedulerConfigReq              -> GetNoticeListReq {text, update time}
//   20 verify time       GetNoticeListReq {form id, 0}       -> GetNoticeListReq {form id, server time}
//   21 push              GetNoticeListReq {server key, kind}; kind 1 = the reminder is due
//
// A server key is the item key, ":" and the owner's user id.
// Plain records: safe on any thread.
#ifndef BIZ_SERVICE_SCHEDULER_SCHEDULER_RECORDS_H_
#define BIZ_SERVICE_SCHEDULER_SCHEDULER_RECORDS_H_

#include <cstdint>
#include <string>
#include <utility>

#include "base/util/marshall.h"
#include "base/util/property.h"

enum : uint16_t {
  kSchedCmdCreate = 1,
  kSchedCmdModify = 2,
  kSchedCmdDelete = 3,
  kSchedCmdGetNoticeList = 4,
  kSchedCmdGetConfig = 10,
  kSchedCmdSaveConfig = 11,
  kSchedCmdVerifyTime = 20,
  kSchedCmdNoticePush = 21,
};

// Push 21's kind of a reminder that is due now.
constexpr uint32_t kSchedNoticeDue = 1;

class GetNoticeListReq : public qbase::Marshallable {
 public:
  GetNoticeListReq() = default;
  GetNoticeListReq(std::string text, uint32_t number) : text_(std::move(text)), number_(number) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string text_;
  uint32_t number_ = 0;
};

class GetNoticeListResponse : public MapProperty {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string text_;
  uint32_t time_tag_ = 0;
};

class GetSchedulerConfigResponse : public Property {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string text_;
  uint32_t update_time_ = 0;
};

class SaveSchedulerConfigReq : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string text_;
  uint32_t soundalert_ = 0;
  uint32_t acceptnoticetype_ = 0;
  uint32_t noticefriendbirthday_ = 0;
};

#endif  // BIZ_SERVICE_SCHEDULER_SCHEDULER_RECORDS_H_
