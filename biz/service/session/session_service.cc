/*
 * Implements the session service: front-end calls check and copy their input and post the wire
 * work to the core object's task queue, where requests are built and sent, open and join blocking
 * for a reply. Pushed packets enter through OnPacket, whose handlers read them, queue
 * acknowledgements and post SessionMsgUITask objects that hand messages to the front end's
 * callbacks. The per-session member lists and the three callbacks are shared between these paths
 * under lock_, and callbacks are copied out under the lock and run after it is released. Fields of
 * pushed messages that are not read are bounded by BoundedBagReader, and overflow is counted in
 * the two DroppedFieldsLog objects.
 */
#include "biz/service/session/session_service.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/user_data_requests.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// Header tags of SessionMsgUITask.
constexpr uint32_t kHeaderSender = 1;
constexpr uint32_t kHeaderSessionId = 3;
constexpr uint32_t kHeaderKind = 4;
constexpr uint32_t kHeaderKindMessage = 2;
constexpr uint32_t kHeaderKindPlugin = 6;

// Message types the front end is given: bit t of this mask (1, 6 and 9).
constexpr uint32_t kDeliveredTypes = 0x242;

// Pushed records whose fields this client does not read went past the bound
// and were kept without them.
DroppedFieldsLog g_dropped_message_fields("session: pushed message");
DroppedFieldsLog g_dropped_invite_fields("session: invitation");

// The bytes after a command-8 push's bag, read after the bag by its
// |reader|: the record's one bound holds for them and the bag's unknown
// fields together. Kept as they came while, with those, they stay within
// it. Past it, only what is read of them stays: the record they start
// with, holding its font and its other fields, read by the same reader (so
// past the bound none of the bag's or the record's unknown fields are
// kept), written again; bytes after that record, or bytes that are no
// record, are dropped.
std::string KeptTrailing(const qbase::Unpack& rest, BoundedBagReader* reader) {
  // With bag unknown fields of U bytes and T trailing bytes, the trailing bytes stay raw only when
  // the reader has not dropped anything yet and T <= kUnknownFieldsBound - U, that is U + T within
  // the bound.
  const size_t size = rest.size();
  if (size == 0) return std::string();
  if (!reader->dropped() && size <= kUnknownFieldsBound - reader->unknown_bytes())
    return std::string(rest.data(), size);
  Property record;
  try {
    reader->Read(rest, &record, IsTrailingRecordTag);
  } catch (const qbase::NException&) {
    return std::string();
  }
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  // Only the re-marshalled record is returned, so the caller's size difference counts any bytes
  // after it as dropped.
  record.marshal(pk);
  return std::string(buffer.data(), buffer.size());
}

std::string OwnUid() {
  IVela* vela = GetVela();
  const char* user = vela ? vela->GetUser() : nullptr;
  // Empty when there is no core object or no user set, in which case comparisons against it match
  // only an empty uid.
  return user ? user : "";
}

// The fields of |text| between the separators |separator| (empty fields
// kept).
std::vector<std::string> SplitAt(const std::string& text, const std::string& separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    // Example: "a::::b" split at "::" gives {"a", "", "b"}, and an empty text gives one empty
    // field, so the result is never empty.
    size_t found = text.find(separator, start);
    if (found == std::string::npos) {
      fields.push_back(text.substr(start));
      return fields;
    }
    fields.push_back(text.substr(start, found - start));
    start = found + separator.size();
  }
}

Property Header(uint32_t kind, const std::string& sender) {
  Property header;
  // No session id is set here; OnSessionMsg adds it, so plugin and property pushes carry none.
  header.SetUint32(kHeaderKind, kind);
  header.SetString(kHeaderSender, sender);
  return header;
}

}  // namespace

bool SessionMsgUITask::Passes(const Property& message) {
  // Only the low 16 bits of the plugin kind are compared, so 85537 (20001 + 65536) also passes,
  // and this check is made before the type test.
  if (static_cast<uint16_t>(message.GetInt32(kMsgTagPluginKind)) == kPluginKindHandled) {
    return true;
  }
  uint32_t type = message.GetUint32(kMsgTagType);
  // Example: type 9 gives 0x242 >> 9 = 1 and is delivered; type 8 gives 0x242 >> 8 = 2, whose low
  // bit is 0, so file commands are filtered; types of 10 and over are excluded before the shift.
  return type < 10 && (kDeliveredTypes >> type & 1) != 0;
}

void SessionMsgUITask::Run() {
  if (!Passes(message_)) return;
  uint32_t kind = header_.GetUint32(kHeaderKind);
  // A header kind that is neither plugin nor message runs no callback.
  if (kind == kHeaderKindPlugin) {
    SessionPluginMsgParam param;
    param.message_ = message_;
    param.sender_ = header_.GetString(kHeaderSender);
    callback_.Run(&param);
  } else if (kind == kHeaderKindMessage) {
    SessionReceiveMsgParam param;
    param.message_ = message_;
    param.sender_ = header_.GetString(kHeaderSender);
    param.session_id_ = header_.GetString(kHeaderSessionId);
    param.flag_ = flag_;
    callback_.Run(&param);
  }
}

void SessionService::SetReceiveMsgCallback(AsynCallback callback) {
  // Each setter replaces its callback under lock_ and readers copy it out under the same lock, so
  // work already posted keeps the callback it copied.
  qbase::AutoLock hold(lock_);
  receive_callback_ = std::move(callback);
}

void SessionService::SetCommandCallback(AsynCallback callback) {
  qbase::AutoLock hold(lock_);
  command_callback_ = std::move(callback);
}

void SessionService::SetPluginMsgCallback(AsynCallback callback) {
  qbase::AutoLock hold(lock_);
  plugin_callback_ = std::move(callback);
}

AsynCallback SessionService::ReceiveCallback() {
  qbase::AutoLock hold(lock_);
  return receive_callback_;
}

void SessionService::AddSessionMember(const std::string& session_id, const std::string& uid) {
  // The user's own uid is never stored, so the lists hold only other members; OwnUid is read
  // before lock_ is taken.
  if (uid == OwnUid()) return;
  qbase::AutoLock hold(lock_);
  members_[session_id].insert(uid);
}

bool SessionService::GetSessionMembers(const std::string& session_id,
                                       std::list<std::string>& uids) {
  qbase::AutoLock hold(lock_);
  auto it = members_.find(session_id);
  if (it == members_.end()) return false;
  // Appends to |uids| without clearing it; an unknown session returns false and leaves |uids|
  // untouched.
  uids.insert(uids.end(), it->second.begin(), it->second.end());
  return true;
}

size_t SessionService::RemoveSession(const std::string& session_id) {
  qbase::AutoLock hold(lock_);
  return members_.erase(session_id);
}

bool SessionService::SayMsg(const std::string& peer_uid, const std::string& session_id,
                            const Property& message) {
  IVela* vela = GetVela();
  if (!vela) return false;
  // Refused here, where the caller hears it: the task would only fail to
  // write the frame.
  const size_t longest = std::max({peer_uid.size(), session_id.size(), message.LongestValue()});
  // Every one of these fields is written as a varstr with a uint16 length, so each is checked; a
  // true return only means the send was queued.
  if (longest > qbase::kVarstrMaxLength) {
    ZLOG(qbase::kLogWarning, "session: a message with a field of %zu bytes is not sent", longest);
    return false;
  }
  vela->PostTask([this, peer_uid, session_id, message] {
    // A non-empty session id selects the multi-user command; an empty one sends a one-to-one
    // message to |peer_uid|.
    SendMsg(peer_uid, SessionMsgRequest(session_id, message), !session_id.empty());
  });
  return true;
}

void SessionService::CreateSession(const std::string& tag, const std::list<std::string>& uids,
                                   int32_t kind) {
  IVela* vela = GetVela();
  if (!vela) return;
  Property info;
  info.SetInt32(0, kind);
  AsynCallback callback;
  {
    qbase::AutoLock hold(lock_);
    // Copied at call time, so the opened event goes to the callback that was set when
    // CreateSession ran, even if it is replaced before the open completes.
    callback = command_callback_;
  }
  vela->PostTask([this, tag, uids, info, callback] { RunOpen(tag, uids, info, callback); });
}

void SessionService::RunOpen(const std::string& tag, std::list<std::string> uids,
                             const Property& info, const AsynCallback& callback) {
  StrProperty request;
  static_cast<Property&>(request) = info;
  // Runs on the core task queue and blocks until a reply or wait_s_ passes; no reply or a refusal
  // ends the open with no event.
  qbase::Unpack* reply = SendOpen(request);
  if (!reply) return;
  std::string session_id;
  try {
    session_id = reply->pop_varstr();
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogWarning, "session open: the reply does not unpack: %s", e.what());
    return;
  }
  if (session_id.empty()) return;
  SessionCommandParam param;
  param.type_ = kSessionEventOpened;
  param.session_id_ = session_id;
  param.text_ = tag;
  callback.Run(&param);
  // The invitation follows the opened event and leaves out the user's own uid; unlike
  // InviteToSession it goes out even when no uid remains.
  uids.remove(OwnUid());
  SendInvite(session_id, uids);
}

void SessionService::InviteToSession(const std::string& session_id,
                                     const std::list<std::string>& uids) {
  IVela* vela = GetVela();
  if (session_id.empty() || !vela) return;
  // The uid list is copied into the task, and the own uid is removed when the task runs, using the
  // user set at that time.
  vela->PostTask([this, session_id, uids = std::list<std::string>(uids)]() mutable {
    uids.remove(OwnUid());
    if (!uids.empty()) SendInvite(session_id, uids);
  });
}

void SessionService::LeaveSession(const std::string& session_id) {
  IVela* vela = GetVela();
  if (session_id.empty() || !vela) return;
  vela->PostTask([this, session_id] { SendLeave(session_id); });
}

void SessionService::JoinSession(const std::string& session_id, const Property& info) {
  IVela* vela = GetVela();
  if (session_id.empty() || !vela) return;
  vela->PostTask([this, session_id, info] { RunJoin(session_id, info); });
}

void SessionService::RunJoin(const std::string& session_id, const Property& info) {
  StrProperty request;
  static_cast<Property&>(request) = info;
  // The request carries the session id as its string and the caller's info as its Property, which
  // for an accepted invitation is the invitation's bag.
  request.set_str(session_id);
  qbase::Unpack* reply = SendJoin(request);
  if (!reply) return;
  std::string joined;
  MapProperty members;
  try {
    joined = reply->pop_varstr();
    // Members are recorded under the session id the reply names, not the one requested; an empty
    // one means nothing was joined.
    if (joined.empty()) return;
    members.unmarshal(*reply);
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogWarning, "session join: the reply does not unpack: %s", e.what());
    return;
  }
  // Each key of the member map is taken as a uid and its row is not read; AddSessionMember skips
  // the user's own uid.
  for (const auto& [uid, row] : members.props()) AddSessionMember(joined, uid);
}

void SessionService::Send(uint16_t command, const qbase::Marshallable& body) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceSession, command);
  vela->SendFrame(frame, body);
}

void SessionService::SendMsg(const std::string& peer_uid, SessionMsgRequest request,
                             bool multi_user) {
  if (multi_user) {
    Send(kSessionCmdSessionMsg, request);
    return;
  }
  uint32_t type = request.message_.GetUint32(kMsgTagType);
  // Example: type 1 gives 1 | 8 = 9 and type 9 gives 9, so the flag is 1 for those two types only.
  request.message_.SetUint32(kMsgTagTextLike, (type | 8) == 9 ? 1 : 0);
  // The flag is 1 when tag 0 reads 0 or 0xFFFFFFFF, whose + 1u wraps to 0; any other value gives 2
  // or more and the flag 0.
  request.message_.SetUint32(kMsgTagNoKind, request.message_.GetUint32(0) + 1u < 2u ? 1 : 0);
  request.id_ = peer_uid;
  Send(kSessionCmdPeerMsg, request);
}

void SessionService::SendMsgAck(const std::string& uid, const SessionMsgRequest& request) {
  SessionAckRequest ack;
  // The request is acknowledged as received, including the unread fields UnmarshalReceived kept.
  ack.uid_ = uid;
  ack.request_ = request;
  Send(kSessionCmdAck, ack);
}

void SessionService::SendInvite(const std::string& session_id,
                                const std::list<std::string>& uids) {
  SessionInviteRequest invite;
  invite.session_id_ = session_id;
  invite.uids_.assign(uids.begin(), uids.end());
  Send(kSessionCmdInvite, invite);
}

void SessionService::SendLeave(const std::string& session_id) {
  SessionLeaveRequest leave;
  leave.session_id_ = session_id;
  Send(kSessionCmdLeave, leave);
}

qbase::Unpack* SessionService::SendJoin(const StrProperty& request) {
  return SendAndWait(kSessionCmdJoin, request);
}

qbase::Unpack* SessionService::SendOpen(const StrProperty& request) {
  return SendAndWait(kSessionCmdOpen, request);
}

qbase::Unpack* SessionService::SendAndWait(uint16_t command, const StrProperty& request) {
  IVela* vela = GetVela();
  if (!vela) return nullptr;
  LinkFrame frame(kServiceSession, command);
  // wait_s_ is loaded at each call, so a change applies from the next open or join.
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  if (!reply) return nullptr;
  // A refusal (a session not known, an invitation not held) names no
  // session: there is nothing to read.
  if (frame.error_ != kResSuccess) {
    ZLOG(qbase::kLogNormal, "session %s refused: %u", command == kSessionCmdJoin ? "join" : "open",
         static_cast<unsigned>(frame.error_));
    return nullptr;
  }
  return reply;
}

int32_t SessionService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  switch (frame.command_id_) {
    // Commands not listed here are reported unknown before the frame's error is looked at.
    case kSessionCmdInvite:
    case kSessionCmdSessionMsg:
    case kSessionCmdLeave:
    case kSessionCmdJoin:
    case kSessionCmdPeerMsg:
    case kSessionCmdPropertyMsg:
    case kSessionCmdPluginMsg:
    case kSessionCmdAck:
      break;
    default:
      return kPacketUnknownCommand;
  }
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  switch (frame.command_id_) {
    case kSessionCmdInvite:
      return OnSessionInvite(body);
    case kSessionCmdSessionMsg:
    case kSessionCmdPeerMsg:
      return OnSessionMsg(frame, body);
    case kSessionCmdLeave:
      return OnLeaveBroadcast(body);
    case kSessionCmdJoin:
      return OnJoinBroadcast(body);
    case kSessionCmdPropertyMsg:
      return OnPropertyMsg(frame, body);
    case kSessionCmdPluginMsg:
      return OnPluginMsg(frame, body);
    default: {  // kSessionCmdAck: read and dropped
      SessionMsgRequest ack;
      // The acknowledgement is still read, so a malformed one throws here like any other record.
      ack.UnmarshalReceived(body, IsMessageTag);
      return kPacketHandled;
    }
  }
}

int32_t SessionService::OnSessionMsg(const LinkFrame& frame, const qbase::Unpack& body) {
  // The acknowledgement sends the message back as it came, the fields this
  // client does not read too, up to their bound; the front end's copy and
  // the file service's carry only what a message is.
  SessionMsgRequest request;
  const size_t unknown = request.UnmarshalReceived(body, IsMessageTag);
  if (unknown > kUnknownFieldsBound) g_dropped_message_fields.Note(unknown);
  // A one-to-one push carries the peer's id, which is cleared so the front end sees an empty
  // session id.
  if (frame.command_id_ == kSessionCmdPeerMsg) request.id_.clear();
  const std::string& sender = frame.key_;
  IVela* vela = GetVela();
  // Only frames with a non-zero serial are acknowledged; the task copies the request before the
  // erase below, so the acknowledgement keeps the unread fields while the front end's copy loses
  // them.
  if (frame.serial_ != 0 && vela) {
    vela->PostTask([this, sender, request]() mutable {
      request.message_.SetString(kMsgTagAck, "ok");
      SendMsgAck(sender, request);
    });
  }
  // There is nothing to erase when no unread fields came, or when the reader dropped them all past
  // the bound.
  if (unknown != 0 && unknown <= kUnknownFieldsBound) EraseUnknownFields(&request.message_, IsMessageTag);
  uint32_t type = request.message_.GetUint32(kMsgTagType);
  if (type < 10 && (kDeliveredTypes >> type & 1) != 0) {
    // A sender without a profile row yet: the user-information service
    // fetches it (when registered); the message is delivered all the same.
    if (vela && !vela->HasDocItem(kUInfoDataset, sender)) {
      if (auto* info = GetService<IUserInfoRequest>()) info->RequestUserInfo(sender);
    }
    AsynCallback callback = ReceiveCallback();
    if (!callback.is_null() && vela) {
      Property header = Header(kHeaderKindMessage, sender);
      header.SetString(kHeaderSessionId, request.id_);
      vela->PostTask(new SessionMsgUITask(request.message_, header, frame.service_id_ == 0,
                                          callback));
    }
    return kPacketHandled;
  }
  if (type == kMsgTypeFileCommand) {
    // A registered peer-to-peer service owns file commands and gets them only if it implements
    // ISessionFileCommandSink; without it only an offer is answered here, by refusing it.
    if (IService* ppn = vela ? vela->GetService(kServicePpn) : nullptr) {
      if (auto* sink = dynamic_cast<ISessionFileCommandSink*>(ppn)) {
        sink->OnSessionMessage(sender, request.message_);
      }
    } else if (request.message_.GetInt32(kMsgTagCommand) == kFileCmdOffer) {
      ParseFileInvite(sender, request.message_.GetString(kMsgTagText));
    }
    return kPacketHandled;
  }
  // Other types report an unknown command although their acknowledgement has already been queued.
  return kPacketUnknownCommand;
}

void SessionService::ParseFileInvite(const std::string& sender, const std::string& text) {
  std::vector<std::string> f = SplitAt(text, "::");
  // f[0] is the offer kind; f[n] below is the (n+1)-th field.
  const std::string& kind = f[0];
  if (kind == "0") {
    // Example: "0::h::a::b::n" has five fields and is refused with "0::n::h".
    if (f.size() >= 5) ReplyFileCommand(sender, qbase::StringPrintf("%s::%s::%s", "0", f[4].c_str(), f[1].c_str()));
  } else if (kind == "2") {
    // Example: "2::h::a::b::c::d::x" has seven fields and is refused with "x::0::h".
    if (f.size() >= 7) ReplyFileCommand(sender, qbase::StringPrintf("%s::%s::%s", f[6].c_str(), "0", f[1].c_str()));
  } else if (kind == "1") {
    if (f.size() < 2) return;
    std::vector<std::string> handles = SplitAt(f[1], "??");
    for (size_t i = 0; i < handles.size(); ++i) {
      size_t third = 2 + i * 5 + 2;  // the third field of the i-th group of five
      if (2 + (i + 1) * 5 > f.size()) break;
      ReplyFileCommand(sender,
                       qbase::StringPrintf("%s::%s::%s", "0", f[third].c_str(), handles[i].c_str()));
    }
  }
}

void SessionService::ReplyFileCommand(const std::string& sender, const std::string& text) {
  Property message;
  message.SetUint32(kMsgTagType, kMsgTypeFileCommand);
  message.SetInt32(kMsgTagCommand, kFileCmdRefuse);
  // Refusals go out as one-to-one messages through SayMsg, so the same length check applies and
  // the send is queued.
  message.SetString(kMsgTagText, text);
  SayMsg(sender, "", message);
}

int32_t SessionService::OnPropertyMsg(const LinkFrame& frame, const qbase::Unpack& body) {
  Property message;
  BoundedBagReader reader(IsMessageTag);
  reader.Read(body, &message);
  const size_t bag_unknown = reader.unknown_bytes();
  // Read after the bag, so this is the byte count of what follows it.
  const size_t trailing = body.size();
  std::string kept = KeptTrailing(body, &reader);
  // What went: the bag's unknown fields once past the bound, and the
  // trailing bytes not kept.
  g_dropped_message_fields.Note((reader.dropped() ? bag_unknown : 0) + (trailing - kept.size()),
                                bag_unknown + trailing);
  // The kept bytes travel inside the message under the trailing tag, and tag 200 marks it as a
  // property push.
  message.SetString(kMsgTagTrailing, std::move(kept));
  message.SetInt32(kMsgTagPropertyPush, 1);
  if (IVela* vela = GetVela()) {
    vela->PostTask(new SessionMsgUITask(message, Header(kHeaderKindMessage, frame.key_),
                                        frame.service_id_ == 0, ReceiveCallback()));
  }
  return kPacketHandled;
}

int32_t SessionService::OnPluginMsg(const LinkFrame& frame, const qbase::Unpack& body) {
  // Plugin messages coming from the user's own uid are dropped before anything is read.
  if (frame.key_ == OwnUid()) return kPacketHandled;
  Property message;
  BoundedBagReader reader(IsMessageTag);
  reader.Read(body, &message);
  // Only a drop is logged; unread fields within the bound stay in the message handed on.
  if (reader.dropped()) g_dropped_message_fields.Note(reader.unknown_bytes());
  AsynCallback callback;
  {
    qbase::AutoLock hold(lock_);
    callback = plugin_callback_;
  }
  if (static_cast<uint16_t>(message.GetInt32(kMsgTagPluginKind)) == kPluginKindHandled &&
      !callback.is_null()) {
    if (IVela* vela = GetVela()) {
      vela->PostTask(new SessionMsgUITask(message, Header(kHeaderKindPlugin, frame.key_), false,
                                          callback));
    }
  }
  return kPacketHandled;
}

int32_t SessionService::OnSessionInvite(const qbase::Unpack& body) {
  // The invitation's bag goes back whole in the join; nothing of it is read
  // here, so all of it counts toward the bound.
  SessionMsgRequest request;
  // With no tag known every field counts toward the bound, so the bag is kept whole only while it
  // fits; past it none of its fields go into the join.
  const size_t unknown = request.UnmarshalReceived(body, NoTagKnown);
  if (unknown > kUnknownFieldsBound) g_dropped_invite_fields.Note(unknown);
  // An invitation is accepted without asking anyone.
  JoinSession(request.id_, request.message_);
  return kPacketHandled;
}

int32_t SessionService::OnJoinBroadcast(const qbase::Unpack& body) {
  SessionJoinBroadcast join;
  join.unmarshal(body);
  LeaveSession(join.session_id_);
  return kPacketHandled;
}

int32_t SessionService::OnLeaveBroadcast(const qbase::Unpack& body) {
  SessionLeaveBroadcast leave;
  leave.unmarshal(body);
  AsynCallback callback;
  {
    qbase::AutoLock hold(lock_);
    auto it = members_.find(leave.session_id_);
    // A leave for an unknown session or uid changes no list but still raises the member-left
    // event.
    if (it != members_.end()) it->second.erase(leave.uid_);
    callback = command_callback_;
  }
  SessionCommandParam param;
  param.type_ = kSessionEventMemberLeft;
  param.session_id_ = leave.session_id_;
  param.text_ = leave.uid_;
  // The callback runs on this call's thread, after lock_ is released.
  callback.Run(&param);
  return kPacketHandled;
}
