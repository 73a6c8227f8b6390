// Wire records of the notify service (id 12). Strings are varstr (uint16
// length + bytes), integers little-endian; a frame header is a LinkFrame as
// it goes on the wire, its length word included.
//
//   CtoCNotifyMsg          command 1 (out): uint8 flag a; uint8 flag b;
//                          uint32 count; count x varstr target uid; the inner
//                          frame header (with the length the caller set);
//                          the inner body
//   UpdateLeaveMsgRequest  command 3 (out): varstr key; the frame header of
//                          the handled notification
//   command 4 (out)        empty body
//   NotifyEnvelope         every push of service 12 (in, any command):
//                          varstr key (empty: nothing to delete); the inner
//                          frame header; the inner body (the rest)
//
// Readers throw qbase::NException (5005) on short bodies. Plain values: any
// thread.
#ifndef BIZ_SERVICE_NOTIFY_NOTIFY_RECORDS_H_
#define BIZ_SERVICE_NOTIFY_NOTIFY_RECORDS_H_

#include <cstdint>
#include <list>
#include <string>

#include "base/util/marshall.h"
#include "biz/protocol/linkframe.h"

// Commands of service 12.
enum NotifyCommand : uint16_t {
  kNotifyCmdCtoC = 1,
  // Pushes with this outer command carry an inner frame that is not to be
  // acknowledged (it reaches its service with serial 0).
  kNotifyCmdNoAck = 2,
  kNotifyCmdDelete = 3,
  kNotifyCmdGetAll = 4,
};

// The client-to-client relay request. It refers to the caller's values and
// is built and marshalled within one call.
class CtoCNotifyMsg : public qbase::Marshallable {
 public:
  CtoCNotifyMsg(bool a, bool b, const std::list<std::string>& uids, const LinkFrame& header,
                const qbase::Marshallable& body)
      : a_(a), b_(b), uids_(uids), header_(header), body_(body) {}
  void marshal(qbase::Pack& pk) const override;
  // Writing only.
  void unmarshal(const qbase::Unpack&) override {}

 private:
  bool a_;
  bool b_;
  const std::list<std::string>& uids_;
  const LinkFrame& header_;
  const qbase::Marshallable& body_;
};

class UpdateLeaveMsgRequest : public qbase::Marshallable {
 public:
  UpdateLeaveMsgRequest() = default;
  UpdateLeaveMsgRequest(std::string key, const LinkFrame& header)
      : key_(std::move(key)), header_(header) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string key_;
  LinkFrame header_;
};

// A pushed notification taken apart.
class NotifyEnvelope : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string key_;
  LinkFrame header_;
  std::string body_;
};

#endif  // BIZ_SERVICE_NOTIFY_NOTIFY_RECORDS_H_
