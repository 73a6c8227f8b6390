#include "ui/bridge/session_bridge.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "base/util/log.h"
#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/core/zem_task.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/session/session_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"
#include "ui/models/message_tags.h"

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

// The history record of one received chat message (unread).
MsgLog ChatRecord(const std::string& sender, const Property& message, IUInfoService* uinfo) {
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
  return log;
}

// Received chat messages are stored in batches: each is taken in (its
// record made) as it comes, and a task posted after the first of a batch
// stores the oldest taken in by then, at most kMaxBatch, in one
// transaction, then announces them in order. When more are waiting it
// posts itself again, behind whatever the core thread was given
// meanwhile: in a burst that is one commit per batch instead of one per
// message, and another sender's message or the user's own send waits
// behind at most one commit, not behind the whole burst. A single message
// is stored by the task right after it: no added wait.
struct TakenChat {
  MsgLog log;
  std::string time_text;
  std::string body;
};

constexpr size_t kMaxBatch = 200;

std::mutex g_taken_lock;  // guards the two below (core thread; tests call in too)
std::deque<TakenChat>* g_taken = new std::deque<TakenChat>();
bool g_store_posted = false;  // a StoreTakenTask is on its way

// Stores and announces the oldest messages taken in, at most kMaxBatch, in
// one transaction. Returns whether more are waiting (the task stays posted
// for them); when none are, the next message taken in posts a new task.
bool StoreBatch() {
  std::vector<TakenChat> batch;
  bool more = false;
  {
    std::lock_guard<std::mutex> lock(g_taken_lock);
    const size_t n = std::min(kMaxBatch, g_taken->size());
    batch.assign(std::make_move_iterator(g_taken->begin()),
                 std::make_move_iterator(g_taken->begin() + static_cast<ptrdiff_t>(n)));
    g_taken->erase(g_taken->begin(), g_taken->begin() + static_cast<ptrdiff_t>(n));
    more = !g_taken->empty();
    if (!more) g_store_posted = false;
  }
  if (batch.empty()) return more;
  auto* history = GetService<IMsgLogService>();
  if (!history) return more;  // gone with the core: nothing is stored or announced
  std::vector<MsgLog> logs;
  logs.reserve(batch.size());
  for (TakenChat& chat : batch) logs.push_back(std::move(chat.log));
  history->InsertMsgLogs(logs);  // a failed batch keeps serial 0, as one insert did
  for (size_t i = 0; i < batch.size(); ++i) {
    const MsgLog& log = logs[i];
    PerformOnMainThread(&SessionMsgCallback::notifySessionMsgComing,
                        UserInfoBuilder()
                            .Text(zem_notify::session_msg_from_key, log.msg_from_uid)
                            .Text(zem_notify::session_msg_time_key, batch[i].time_text)
                            .Text(zem_notify::session_msg_body_key, batch[i].body)
                            .LongLong(zem_notify::session_msg_serial_key, log.serial)
                            .Text(zem_notify::session_msg_ssid_key, std::string())
                            .Take());
  }
  return more;
}

// Stores everything taken in, batch by batch, now.
void StoreAllTaken() {
  while (StoreBatch()) {
  }
}

// Stores one batch when it runs and posts the next. A task the core no
// longer takes (it is stopping: the messages were already acknowledged to
// the server) or drops unrun stores all that is waiting as it is released,
// on the core thread, before the history closes: an acknowledged message
// is never left behind.
class StoreTakenTask : public ZemTaskBase {
 public:
  void Run() override {
    ran_ = true;
    if (!StoreBatch()) return;
    if (IVela* vela = GetVela()) {
      vela->PostTask(new StoreTakenTask());
    } else {
      StoreAllTaken();
    }
  }

 protected:
  ~StoreTakenTask() override {
    if (!ran_) StoreAllTaken();
  }

 private:
  bool ran_ = false;
};

// Never stores inline unless there is no core to post to: the core thread
// goes on to what it was given after this message.
void TakeIn(TakenChat chat) {
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(g_taken_lock);
    g_taken->push_back(std::move(chat));
    post = !g_store_posted;
    g_store_posted = true;
  }
  if (!post) return;
  if (IVela* vela = GetVela()) {
    vela->PostTask(new StoreTakenTask());
  } else {
    StoreAllTaken();
  }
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
  MsgLog log = ChatRecord(sender, message, uinfo);
  history->InsertMsgLog(log);
  if (serial) *serial = log.serial;
  return true;
}

void OnSessionMsgReceived(IAsynCallbackParam* param) {
  auto* msg = dynamic_cast<SessionReceiveMsgParam*>(param);
  if (!msg) return;
  const Property& m = msg->message_;
  if (m.GetUint32(kTagKind) == kKindOfflineFile) {
    StoreAllTaken();  // announced after the messages that came before it
    PostOfflineFile(*msg);
    return;
  }
  if (!msg->session_id_.empty()) {
    if (auto* session = GetService<ISessionService>()) session->LeaveSession(msg->session_id_);
    return;
  }
  // Without the services nothing is stored, and nothing is announced.
  IVela* vela = GetVela();
  if (!vela) return;
  auto* uinfo = vela->GetService<IUInfoService>();
  if (!vela->GetService<IMsgLogService>() || !uinfo || !vela->GetService<ISessionService>())
    return;
  TakeIn(TakenChat{ChatRecord(msg->sender_, m, uinfo), m.GetString(kTagTime), m.GetString(kTagBody)});
}

bool RegisterSessionMsgCallback() {
  auto* session = GetService<ISessionService>();
  if (!session) return false;
  session->SetReceiveMsgCallback(&OnSessionMsgReceived);
  return true;
}
