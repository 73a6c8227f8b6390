#include "ui/bridge/session_bridge.h"

#include "base/util/log.h"
#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/session/message_tags.h"
#include "ui/util/localized_strings.h"

namespace {

constexpr uint32_t kTagKind = MakeTag(kServiceSession, 2);
constexpr uint32_t kTagCommandType = MakeTag(kServiceSession, 3);
constexpr uint32_t kTagBody = MakeTag(kServiceSession, 4);
constexpr uint32_t kTagTime = MakeTag(kServiceSession, 8);
constexpr uint32_t kTagFont = MakeTag(kServiceSession, 9);
constexpr uint32_t kTagNested = MakeTag(kServiceSession, 10);
constexpr uint32_t kTagFileId = MakeTag(kServiceSession, 30);
constexpr uint32_t kTagFileSize = MakeTag(kServiceSession, 32);
constexpr uint32_t kTagFileExpiry = MakeTag(kServiceSession, 33);
constexpr uint32_t kTagFileName = MakeTag(kServiceSession, 34);
constexpr uint32_t kTagBroadcast = MakeTag(kServiceSession, 200);
// The font of a broadcast message inside the nested record.
constexpr uint32_t kNestedTagFont = 4;
constexpr uint32_t kKindOfflineFile = 9;

// A size given as decimal digits that fit a signed 64-bit number; -1 for
// anything else (the window adds no row for such an offer).
int64_t OfferedSize(const std::string& text) {
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  return static_cast<int64_t>(strtoll(text.c_str(), nullptr, 10));
}

void PostOfflineFile(const SessionReceiveMsgParam& msg) {
  const Property& m = msg.message_;
  PerformOnMainThread(&SessionMsgCallback::notifyOfflineFileMsg,
                      UserInfoBuilder()
                          .Text(zem_notify::session_msg_from_key, msg.sender_)
                          .Text(zem_notify::session_msg_time_key, m.GetString(kTagTime))
                          .Text(zem_notify::offline_file_url, m.GetString(kTagBody))
                          .Int(zem_notify::session_cmd_type_key, m.GetInt32(kTagCommandType))
                          .LongLong(zem_notify::offline_file_size, OfferedSize(m.GetString(kTagFileSize)))
                          .LongLong(zem_notify::offline_file_expire_time, m.GetInt64(kTagFileExpiry))
                          .Text(zem_notify::offline_file_name, m.GetString(kTagFileName))
                          .Text(zem_notify::offline_file_id, m.GetString(kTagFileId))
                          .Take());
}

}  // namespace

bool ProcessSessionMsg(const std::string& sender, const std::string& session_id,
                       const Property& message, int64_t* serial) {
  IVela* vela = GetVela();
  // Messages of multi-user sessions are never kept.
  if (!vela || !session_id.empty()) return false;
  auto* history = vela->GetService<IMsgLogService>();
  auto* uinfo = vela->GetService<IUInfoService>();
  auto* session = vela->GetService<ISessionService>();
  if (!history || !uinfo || !session) return false;

  MsgLog log;
  log.msg_subtype = SessionMsgSubtype(message.GetUint32(kTagKind));
  log.msg_from_uid = sender;
  log.msg_body = message.GetString(kTagBody);
  log.msg_font = message.GetString(kTagFont);
  if (message.GetInt32(kTagBroadcast) == 1) {
    log.msg_body = message_tags::kBroadcastPrefix + log.msg_body;
    log.msg_font.clear();
    const std::string nested = message.GetString(kTagNested);
    Property extra;
    qbase::Unpack reader(nested.data(), nested.size());
    try {
      extra.unmarshal(reader);
      log.msg_font = extra.GetString(kNestedTagFont);
    } catch (const std::exception&) {
      ZLOG(qbase::kLogError, "broadcast message: the font record does not unpack");
    }
  }
  log.msg_time = MessageTimeFromText(message.GetString(kTagTime));
  log.msg_from = uinfo->GetShowName(sender);
  log.readed = 0;
  log.msg_type = kMsgTypeChat;
  log.id = sender;
  history->InsertMsgLog(log);
  if (serial) *serial = log.serial;
  return true;
}

void OnSessionMsgReceived(IAsynCallbackParam* param) {
  auto* msg = dynamic_cast<SessionReceiveMsgParam*>(param);
  if (!msg) return;
  const Property& m = msg->message_;
  if (m.GetUint32(kTagKind) == kKindOfflineFile) {
    PostOfflineFile(*msg);
    return;
  }
  if (!msg->session_id_.empty()) {
    if (auto* session = GetService<ISessionService>()) session->LeaveSession(msg->session_id_);
    return;
  }
  int64_t serial = -1;
  // Without the services nothing is stored, and nothing is announced.
  if (!ProcessSessionMsg(msg->sender_, msg->session_id_, m, &serial)) return;
  PerformOnMainThread(&SessionMsgCallback::notifySessionMsgComing,
                      UserInfoBuilder()
                          .Text(zem_notify::session_msg_from_key, msg->sender_)
                          .Text(zem_notify::session_msg_time_key, m.GetString(kTagTime))
                          .Text(zem_notify::session_msg_body_key, m.GetString(kTagBody))
                          .LongLong(zem_notify::session_msg_serial_key, serial)
                          .Text(zem_notify::session_msg_ssid_key, msg->session_id_)
                          .Take());
}

bool RegisterSessionMsgCallback() {
  auto* session = GetService<ISessionService>();
  if (!session) return false;
  session->SetReceiveMsgCallback(&OnSessionMsgReceived);
  return true;
}
