// Wire records of the session service (id 50). Strings are varstr (uint16
// length + bytes), integers little-endian.
//
//   SessionMsgRequest      varstr id (session id, or the peer uid of a
//                          one-to-one message); Property message
//   SessionInviteRequest   varstr session id; uint32 count; count x varstr uid
//   SessionLeaveRequest    varstr session id
//   SessionAckRequest      varstr uid; SessionMsgRequest
//   SessionJoinBroadcast   varstr session id; varstr uid; Property
//   SessionLeaveBroadcast  varstr session id; varstr uid
//
// Open and join requests are a StrProperty (varstr, then Property).
// Readers throw qbase::NException (5005) on short or malformed bodies. Plain
// values: any thread.
#ifndef BIZ_SERVICE_SESSION_SESSION_RECORDS_H_
#define BIZ_SERVICE_SESSION_SESSION_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "base/util/unknown_fields.h"
#include "biz/core/service_ids.h"

// Commands of service 50.
enum SessionCommand : uint16_t {
  kSessionCmdOpen = 1,
  kSessionCmdInvite = 2,
  kSessionCmdSessionMsg = 3,
  kSessionCmdLeave = 4,
  kSessionCmdJoin = 6,
  kSessionCmdPeerMsg = 7,
  kSessionCmdPropertyMsg = 8,
  kSessionCmdPluginMsg = 9,
  kSessionCmdAck = 10,
};

// Tags of a chat message Property.
constexpr uint32_t kMsgTagType = MakeTag(kServiceSession, 2);
constexpr uint32_t kMsgTagCommand = MakeTag(kServiceSession, 3);
constexpr uint32_t kMsgTagText = MakeTag(kServiceSession, 4);
constexpr uint32_t kMsgTagAck = MakeTag(kServiceSession, 7);
constexpr uint32_t kMsgTagTime = MakeTag(kServiceSession, 8);
constexpr uint32_t kMsgTagFont = MakeTag(kServiceSession, 9);
constexpr uint32_t kMsgTagTrailing = MakeTag(kServiceSession, 10);
constexpr uint32_t kMsgTagPartFlag = MakeTag(kServiceSession, 11);
constexpr uint32_t kMsgTagPartMsgId = MakeTag(kServiceSession, 12);
constexpr uint32_t kMsgTagPartCount = MakeTag(kServiceSession, 13);
constexpr uint32_t kMsgTagPartIndex = MakeTag(kServiceSession, 14);
constexpr uint32_t kMsgTagTextLike = MakeTag(kServiceSession, 20);
constexpr uint32_t kMsgTagNoKind = MakeTag(kServiceSession, 21);
constexpr uint32_t kMsgTagPluginKind = MakeTag(kServiceSession, 30);
constexpr uint32_t kMsgTagFileSize = MakeTag(kServiceSession, 32);
constexpr uint32_t kMsgTagFileExpiry = MakeTag(kServiceSession, 33);
constexpr uint32_t kMsgTagFileName = MakeTag(kServiceSession, 34);
constexpr uint32_t kMsgTagPropertyPush = MakeTag(kServiceSession, 200);

// Message types (kMsgTagType).
constexpr uint32_t kMsgTypeText = 1;
constexpr uint32_t kMsgTypeFileCommand = 8;
constexpr uint32_t kMsgTypeOfflineFile = 9;
// File commands of a type-8 message (kMsgTagCommand).
constexpr int32_t kFileCmdOffer = 1001;
constexpr int32_t kFileCmdRefuse = 1005;
// The only plugin kind handled.
constexpr uint16_t kPluginKindHandled = 20001;

class SessionMsgRequest : public qbase::Marshallable {
 public:
  SessionMsgRequest() = default;
  SessionMsgRequest(std::string id, Property message)
      : id_(std::move(id)), message_(std::move(message)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;
  // A pushed record: as unmarshal, but of the message's fields that |known|
  // does not name only up to the bound of unknown fields are kept
  // (BoundedBagReader): all of them as they came, or none when they come to
  // more. Returns their bytes as written (more than kUnknownFieldsBound:
  // none kept).
  size_t UnmarshalReceived(const qbase::Unpack& up, KnownTag known);

  std::string id_;
  Property message_;
};

// The tags of a chat message Property: those this service reads or writes
// and those the other parts of the system put into a message (tag 0, the
// file-command parts and completion). Anything else has no reader here: it
// only goes back in the acknowledgement.
bool IsMessageTag(uint32_t tag);

// The bytes after a command-8 push's bag (kMsgTagTrailing) start, in a
// broadcast, with a Property of its own whose tag 4 is the message's font
// (read by the front end); nothing else of them is read.
constexpr uint32_t kTrailingTagFont = 4;
inline bool IsTrailingRecordTag(uint32_t tag) { return tag == kTrailingTagFont; }

class SessionInviteRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  // The count is checked against the bytes left before anything is sized.
  void unmarshal(const qbase::Unpack& up) override;

  std::string session_id_;
  std::vector<std::string> uids_;
};

class SessionLeaveRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string session_id_;
};

class SessionAckRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string uid_;
  SessionMsgRequest request_;
};

class SessionJoinBroadcast : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string session_id_;
  std::string uid_;
  Property info_;
};

class SessionLeaveBroadcast : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string session_id_;
  std::string uid_;
};

#endif  // BIZ_SERVICE_SESSION_SESSION_RECORDS_H_
