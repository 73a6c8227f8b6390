/*
 * Implements the scheduler service. Public calls from any thread update the local store, then post
 * a request to the core thread, where the Send helpers build the body and hand a frame to the core
 * object. Server answers enter through OnPacket, which dispatches by command to a handler. The
 * handler reads the body, updates the store's items, sync time tag or settings, and reports to the
 * registered callback. The callback, the data folder and the verify request time are shared across
 * threads under one mutex, while the store is used directly. SetDataDir loads the store and starts
 * the first sync.
 */
#include "biz/service/scheduler/scheduler_service.h"

#include <errno.h>
#include <sys/stat.h>

#include <cstdlib>
#include <utility>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/time.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"

namespace {

// The largest difference between the server's clock and ours that passes.
constexpr int64_t kMaxClockSkewSeconds = 180;

// Returns an empty string when there is no core object or it has no user; with an empty user,
// server keys end in a bare ":" and StripServerKey fails.
std::string OwnUser() {
  IVela* vela = GetVela();
  const char* user = vela ? vela->GetUser() : nullptr;
  return user ? user : "";
}

// Without a core object the frame is dropped silently; nothing is queued for later.
void Send(uint16_t command, const qbase::Marshallable& body) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceScheduler, command);
  vela->SendFrame(frame, body);
}

int64_t Now() {
  return static_cast<int64_t>(qbase::Time::Now().ToTimeT());
}

// Hour and minute of |t| on the machine's clock, for the log.
qbase::Time::Exploded LocalClock(int64_t t) {
  qbase::Time::Exploded e{};
  qbase::Time::FromTimeT(static_cast<time_t>(t)).LocalExplode(&e);
  return e;
}

// Any error code other than success is logged with the command and counts as failed; handlers then
// skip reading the body, which may be empty.
bool AnswerFailed(const LinkFrame& frame) {
  if (frame.error_ == kResSuccess) return false;
  ZLOG(qbase::kLogWarning, "(SchedulerService) command %u: error code is %d",
       static_cast<unsigned>(frame.command_id_), static_cast<int>(frame.error_));
  return true;
}

}  // namespace

bool StripServerKey(const std::string& key, const std::string& user, std::string* out) {
  if (user.empty() || key.size() < user.size() + 2) return false;
  const size_t colon = key.size() - user.size() - 1;
  if (key[colon] != ':' || key.compare(colon + 1, std::string::npos, user) != 0) return false;
  *out = key.substr(0, colon);
  return true;
}

// The destructor is private, so this is the only way the service is destroyed.
void SchedulerService::Release() {
  delete this;
}

// Writes the store's files on shutdown, but only when the store reports it is loaded.
void SchedulerService::OnUninit() {
  if (store_.IsLoaded()) store_.SaveAll();
}

int32_t SchedulerService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                                   const qbase::Unpack& body) {
  (void)task;
  // A read error thrown by any handler lands in the catch below instead of leaving OnPacket.
  try {
    switch (frame.command_id_) {
      case kSchedCmdCreate:
        OnCreateScheduler(frame, body);
        break;
      case kSchedCmdModify:
        OnModifyScheduler(frame, body);
        break;
      case kSchedCmdDelete:
        OnDeleteScheduler(frame, body);
        break;
      case kSchedCmdGetNoticeList:
        OnGetNoticeList(frame, body);
        break;
      case kSchedCmdGetConfig:
        OnGetSchedulerConfig(frame, body);
        break;
      case kSchedCmdSaveConfig:
        OnSaveSchedulerConfig(frame, body);
        break;
      case kSchedCmdVerifyTime:
        OnVerifyTime(frame, body);
        break;
      case kSchedCmdNoticePush:
        OnNoticePush(frame, body);
        break;
      // Unknown commands are not read at all.
      default:
        return kPacketUnknownCommand;
    }
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogWarning, "(SchedulerService) command %u: answer not read: %s",
         static_cast<unsigned>(frame.command_id_), e.what());
    // Only commands 1 to 4 report a failed read, with the exception's code as the result (the unit
    // test sees 5005 for a cut-short notice list); settings, time and push answers that do not
    // read are only logged.
    if (frame.command_id_ <= kSchedCmdGetNoticeList)
      Report(kSchedulerDataChanged, "", frame.command_id_, e.code());
    return kPacketNotApplied;
  }
  // A non-success error code still gives kPacketResultNotSuccess, even though the handler returned
  // before reading.
  return frame.error_ == kResSuccess ? kPacketHandled : kPacketResultNotSuccess;
}

// The task captures only |fn|, not this, and looks the service up again when it runs, so a service
// gone by then is skipped instead of used. Without a core object nothing is posted.
void SchedulerService::PostToCore(std::function<void(SchedulerService*)> fn) {
  IVela* vela = GetVela();
  if (!vela) return;
  vela->PostTask([fn = std::move(fn)] {
    if (auto* service = GetService<SchedulerService>()) fn(service);
  });
}

void SchedulerService::SetDataDir(const std::string& dir) {
  if (dir.empty()) return;
  // An existing folder is left as it is; a new one is made owner-only. A failure other than
  // "already exists" is logged and the load goes on.
  if (!qbase::FilePathExists(dir, true) && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    ZLOG(qbase::kLogError, "(SchedulerService) cannot create the data folder, errno %d", errno);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    data_dir_ = dir;
  }
  // The files go into the directory part of the base path.
  store_.SetBasePath(dir.back() == qbase::kFilePathSeparator ? dir : dir + "/");
  // Loading before the requests lets them carry the stored sync time tag and update time, e.g. a
  // stored tag of 258 goes out as bytes 02 01 00 00.
  store_.Load();
  GetNoticeList(store_.GetSyncTimeTag());
  GetSchedulerConfig(store_.GetSettings().updatetime);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before VerifyTime("") is posted, so OnVerifyTime compares the answer with the time
    // the request left, not the time it came back.
    verify_request_time_ = Now();
  }
  VerifyTime("");
}

void SchedulerService::SyncNoticeList() {
  GetNoticeList(store_.GetSyncTimeTag());
}

void SchedulerService::GetNoticeList(uint32_t time_tag) {
  PostToCore([time_tag](SchedulerService* s) { s->SendGetNoticeList(time_tag); });
}

void SchedulerService::GetSchedulerConfig(uint32_t update_time) {
  PostToCore([update_time](SchedulerService* s) { s->SendGetSchedulerConfig(update_time); });
}

// The caller's update time is replaced with the stored one, because only a server answer moves it:
// {7,1,2,3,4} is kept as {0,1,2,3,4} when 0 was stored. The store changes before the send is
// posted.
void SchedulerService::SaveSchedulerConfig(const SchedulerSettings& settings) {
  SchedulerSettings kept = settings;
  kept.updatetime = store_.GetSettings().updatetime;
  store_.SetSettings(kept);
  PostToCore([kept](SchedulerService* s) { s->SendSaveSchedulerConfig(kept); });
}

void SchedulerService::VerifyTime(const std::string& form_id) {
  PostToCore([form_id](SchedulerService* s) { s->SendVerifyTime(form_id); });
}

void SchedulerService::CreateScheduler(const StrProperty& record) {
  PostToCore([record](SchedulerService* s) { s->SendCreateScheduler(record); });
}

void SchedulerService::ModifyScheduler(const StrProperty& record) {
  PostToCore([record](SchedulerService* s) { s->SendModifyScheduler(record); });
}

void SchedulerService::DeleteScheduler(const std::string& key) {
  PostToCore([key](SchedulerService* s) { s->SendDeleteScheduler(key); });
}

void SchedulerService::SendGetNoticeList(uint32_t time_tag) {
  // Text is the own user id and number the sync time tag; the settings request below reuses this
  // body shape with the update time.
  Send(kSchedCmdGetNoticeList, GetNoticeListReq(OwnUser(), time_tag));
}

void SchedulerService::SendGetSchedulerConfig(uint32_t update_time) {
  Send(kSchedCmdGetConfig, GetNoticeListReq(OwnUser(), update_time));
}

// The text stays empty and only three settings go out; the update time and the remaining setting
// stay local.
void SchedulerService::SendSaveSchedulerConfig(const SchedulerSettings& settings) {
  SaveSchedulerConfigReq request;
  request.soundalert_ = settings.soundalert;
  request.acceptnoticetype_ = settings.acceptnoticetype;
  request.noticefriendbirthday_ = settings.noticefriendbirthday;
  Send(kSchedCmdSaveConfig, request);
}

// Number 0; the server answers with its time in the number field.
void SchedulerService::SendVerifyTime(const std::string& form_id) {
  Send(kSchedCmdVerifyTime, GetNoticeListReq(form_id, 0));
}

// Copying into a plain Property drops the leading text; the key travels instead as field
// kSchedTagKey in server form, e.g. "5:1325347200-0:c1" becomes "5:1325347200-0:c1:u@x".
void SchedulerService::SendItem(uint16_t command, const StrProperty& record) {
  Property body = record;
  body.SetString(kSchedTagKey, record.str() + ":" + OwnUser());
  Send(command, body);
}

void SchedulerService::SendCreateScheduler(const StrProperty& record) {
  SendItem(kSchedCmdCreate, record);
}

void SchedulerService::SendModifyScheduler(const StrProperty& record) {
  SendItem(kSchedCmdModify, record);
}

// Delete sends only the server key with number 0, not the item's fields.
void SchedulerService::SendDeleteScheduler(const std::string& key) {
  Send(kSchedCmdDelete, GetNoticeListReq(key + ":" + OwnUser(), 0));
}

namespace {

// |record| as the store keeps it: under |stored_key|, with the kind and day
// range fields following the key.
StrProperty AsStored(const StrProperty& record, const std::string& stored_key) {
  // The leading text becomes the key the store used. When that key splits, its day id is parsed
  // into day start and end fields, e.g. "1325347200-0" gives start 1325347200 and end 0. A key
  // that does not split leaves the fields as the record had them.
  StrProperty out = record;
  out.set_str(stored_key);
  SchedulerKey parts;
  if (SplitSchedulerKey(stored_key, &parts)) {
    const DayRange range = ParseDayId(parts.dayid);
    out.SetInt64(kSchedTagDayStart, range.start);
    out.SetInt64(kSchedTagDayEnd, range.end);
  }
  return out;
}

}  // namespace

// Stores first, so GetItem finds the item before the create is sent, and the record sent carries
// the store's key. When the store refuses, nothing is posted.
bool SchedulerService::AddItem(const StrProperty& record) {
  std::string stored_key;
  if (!store_.AddOrUpdateItem(record, &stored_key)) return false;
  CreateScheduler(AsStored(record, stored_key));
  return true;
}

bool SchedulerService::UpdateItem(const StrProperty& record) {
  std::string stored_key;
  if (!store_.AddOrUpdateItem(record, &stored_key)) return false;
  ModifyScheduler(AsStored(record, stored_key));
  return true;
}

// The local removal happens at once; the delete is posted whatever the store removal found.
void SchedulerService::RemoveItem(const std::string& key) {
  store_.RemoveItemByKey(key);
  DeleteScheduler(key);
}

bool SchedulerService::GetItemsOfDay(const std::string& date, std::vector<Property>* items) {
  return store_.GetItemsOfDay(date, items);
}

bool SchedulerService::GetItemsOfMonth(const std::string& date, std::vector<uint32_t>* days) {
  return store_.GetItemsOfMonth(date, days);
}

// True only when the day query succeeds and finds at least one item.
bool SchedulerService::HasItemsOfDay(const std::string& date) {
  std::vector<Property> items;
  return store_.GetItemsOfDay(date, &items) && !items.empty();
}

bool SchedulerService::GetItem(const std::string& key, StrProperty* record) {
  return store_.GetItem(key, record);
}

bool SchedulerService::HasItemsOnDate(int year, int month, int day) {
  return store_.HasItemsOnDate(year, month, day);
}

void SchedulerService::SetCallback(SchedulerCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = std::move(callback);
}

// The callback is copied under the lock and called after it is released. A callback that calls
// SetCallback therefore does not deadlock on the non-recursive mutex, and a replacement during the
// call leaves the running copy alive.
void SchedulerService::Report(int32_t type, const std::string& data, uint16_t command,
                              int32_t result) {
  SchedulerCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
  }
  if (!callback) return;
  SchedulerCallbackParam param;
  param.type_ = type;
  param.data_ = data;
  param.command_ = command;
  param.result_ = result;
  callback(param);
}

void SchedulerService::OnGetNoticeList(const LinkFrame& frame, const qbase::Unpack& body) {
  // A failed answer leaves the sync time where it was, so nothing is missed.
  if (AnswerFailed(frame))
    return Report(kSchedulerDataChanged, "", frame.command_id_, frame.error_);
  GetNoticeListResponse response;
  body.pop(response);
  // Each server key is stripped with the user named in the answer's text, not OwnUser; a key that
  // does not end in that user is stored under its full server form.
  for (const auto& [server_key, fields] : response.props()) {
    std::string key = server_key;
    StripServerKey(server_key, response.text_, &key);
    StrProperty record(key, fields);
    record.SetString(kSchedTagKey, key);
    // A nonzero present field stores or replaces the item; zero removes it.
    if (fields.GetInt32(kSchedTagPresent) != 0) {
      StoreItem(record);
      ZLOG(qbase::kLogDetail, "(SchedulerService) Add:%s", key.c_str());
    } else {
      UnstoreItem(record);
      ZLOG(qbase::kLogDetail, "(SchedulerService) Remove:%s", key.c_str());
    }
  }
  // body.pop throws before any row is applied, so an unreadable answer leaves both items and tag
  // as they were. The files are saved only when at least one row came.
  if (!response.empty()) store_.SaveAll();
  store_.SetSyncTimeTag(response.time_tag_);
  ZLOG(qbase::kLogDetail, "(SchedulerService) TimeTag:%d", static_cast<int>(response.time_tag_));
  Report(kSchedulerDataChanged, "", frame.command_id_, frame.error_);
  ZLOG(qbase::kLogNormal, "(SchedulerService) GetNodeList Success,%d",
       static_cast<int>(response.size()));
}

void SchedulerService::OnNoticePush(const LinkFrame& frame, const qbase::Unpack& body) {
  if (AnswerFailed(frame)) return;
  GetNoticeListReq push;
  body.pop(push);
  std::string key;
  // Uses OwnUser, unlike the notice list; a push for another user, or one whose key is only the
  // user, is logged and dropped.
  if (!StripServerKey(push.text_, OwnUser(), &key)) {
    ZLOG(qbase::kLogWarning, "(SchedulerService) push for a key not ours: %s", push.text_.c_str());
    return;
  }
  // Only kind 1 is reported, with the stripped key as data and result 200; other kinds are read
  // and ignored.
  if (push.number_ == kSchedNoticeDue) Report(kSchedulerReminderDue, key, frame.command_id_, 200);
}

void SchedulerService::OnVerifyTime(const LinkFrame& frame, const qbase::Unpack& body) {
  if (AnswerFailed(frame)) return;
  GetNoticeListReq answer;
  body.pop(answer);
  int64_t local;
  // Empty text marks the start-up request, compared with its recorded send time; a form id is
  // compared with the current time.
  if (answer.text_.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    local = verify_request_time_;
  } else {
    local = Now();
  }
  const int64_t server = answer.number_;
  // A difference of up to 180 s either way passes silently; beyond that, only a log line with both
  // clocks' hour and minute is written and nothing changes.
  if (std::llabs(server - local) <= kMaxClockSkewSeconds) return;
  const qbase::Time::Exploded server_clock = LocalClock(server);
  const qbase::Time::Exploded local_clock = LocalClock(local);
  ZLOG(qbase::kLogWarning, "(SchedulerService)%s, form_id= %s - Sev:%d:%d Loc:%d:%d",
       "Local Time is invalid", answer.text_.c_str(), server_clock.hour, server_clock.minute,
       local_clock.hour, local_clock.minute);
}

void SchedulerService::OnSaveSchedulerConfig(const LinkFrame& frame, const qbase::Unpack& body) {
  if (AnswerFailed(frame)) return;
  GetNoticeListReq answer;
  body.pop(answer);
  SchedulerSettings settings = store_.GetSettings();
  // Only the update time comes from the answer; the settings kept by SaveSchedulerConfig stay.
  settings.updatetime = answer.number_;
  store_.SetSettings(settings);
}

void SchedulerService::OnGetSchedulerConfig(const LinkFrame& frame, const qbase::Unpack& body) {
  if (AnswerFailed(frame)) return;
  GetSchedulerConfigResponse response;
  body.pop(response);
  SchedulerSettings settings = store_.GetSettings();
  // Only the update time and soundalert are taken, e.g. stored {42,1,2,3,4} with time 43 and
  // soundalert "0" becomes {43,0,2,3,4}.
  settings.updatetime = response.update_time_;
  settings.soundalert = response.GetUint32(kSchedTagSoundAlert);
  store_.SetSettings(settings);
}

// Create, modify and delete answers all carry the new update time in the number field; a failed
// one is reported with its error code and leaves the update time.
void SchedulerService::OnItemAnswer(const LinkFrame& frame, const qbase::Unpack& body) {
  if (AnswerFailed(frame))
    return Report(kSchedulerDataChanged, "", frame.command_id_, frame.error_);
  GetNoticeListReq answer;
  body.pop(answer);
  SchedulerSettings settings = store_.GetSettings();
  settings.updatetime = answer.number_;
  store_.SetSettings(settings);
  Report(kSchedulerDataChanged, "", frame.command_id_, frame.error_);
}

void SchedulerService::OnCreateScheduler(const LinkFrame& frame, const qbase::Unpack& body) {
  OnItemAnswer(frame, body);
}

void SchedulerService::OnModifyScheduler(const LinkFrame& frame, const qbase::Unpack& body) {
  OnItemAnswer(frame, body);
}

void SchedulerService::OnDeleteScheduler(const LinkFrame& frame, const qbase::Unpack& body) {
  OnItemAnswer(frame, body);
}

// Server-driven changes go straight to the store; nothing is sent back.
void SchedulerService::StoreItem(const StrProperty& record) {
  store_.AddOrUpdateItem(record);
}

void SchedulerService::UnstoreItem(const StrProperty& record) {
  store_.RemoveItem(record);
}

void SchedulerService::UnstoreItemByKey(const std::string& key) {
  store_.RemoveItemByKey(key);
}
