/*
 * Implements the user-information service: wire records for its commands, tasks that carry
 * requests to the core thread, handlers for the server's answers and pushes, and getters over the
 * "uinfo" dataset. The public Request... and UpdateOwnInfo... methods only post a task. The task's
 * Run looks the registered service up again and calls the matching Send... method. Every received
 * profile goes through StoreProfile into the user's row, and every getter reads that row back from
 * the document store. The service itself keeps only the synced flag and the reply wait.
 */
#include "biz/service/userinfo/userinfo_service.h"

#include <map>

#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The fields of a profile row this client reads; any other field of a
// pushed row is kept up to the bound of unknown fields.
bool IsProfileField(uint32_t tag) {
  return tag == kUInfoNickname || tag == kUInfoPortrait || tag == kUInfoSex || tag == kUInfoBirthday;
}

DroppedFieldsLog g_dropped_fields("user information push");

void StoreProfile(IVela* vela, const std::string& user_id, const Property& info) {
  // Every profile write uses this one merge, passing the filter above and the file's single
  // DroppedFieldsLog.
  MergePushedRow(vela, kUInfoDataset, user_id, info, true, IsProfileField, g_dropped_fields);
}

// (user id, profile) pairs in ascending order of user id (a later repeat of
// an id wins).
std::map<std::string, const Property*> ById(
    const std::vector<std::pair<std::string, Property>>& infos) {
  std::map<std::string, const Property*> out;
  // Holds pointers into |infos|, valid only while it lives. Example: [("b",p1),("a",p2),("b",p3)]
  // gives a→p2, b→p3.
  for (const auto& [id, info] : infos) out[id] = &info;
  return out;
}

}  // namespace

void UInfoRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
  pk.push(info_);
}

void UInfoRecord::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  up.pop(info_);
}

void GetMutiUInfoRequest::marshal(qbase::Pack& pk) const {
  // The count goes first as a 32-bit value, then each id in list order, with no sorting or
  // de-duplication: {"b","a"} goes out as 2, "b", "a".
  pk.push_uint32(static_cast<uint32_t>(user_ids_.size()));
  for (const std::string& id : user_ids_) pk.push_varstr(id);
}

void GetMutiUInfoRequest::unmarshal(const qbase::Unpack& up) {
  const uint32_t count = up.pop_uint32();
  // Clears before reading, so a reused object holds only this body's ids.
  user_ids_.clear();
  for (uint32_t i = 0; i < count; ++i) user_ids_.push_back(up.pop_varstr());
}

void GetMultiUInfoResponse::marshal(qbase::Pack& pk) const {
  // Written back although the service never reads it, so marshal reproduces the bytes unmarshal
  // consumed.
  pk.push_varstr(unused_);
  pk.push_uint32(time_tag_);
  pk.push_uint32(static_cast<uint32_t>(infos_.size()));
  for (const auto& [id, info] : infos_) {
    pk.push_varstr(id);
    pk.push(info);
  }
}

void GetMultiUInfoResponse::unmarshal(const qbase::Unpack& up) {
  unused_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  const uint32_t count = up.pop_uint32();
  infos_.clear();
  // Grows with what is read: a count beyond the body throws when it runs out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string id = up.pop_varstr();
    Property info;
    up.pop(info);
    infos_.emplace_back(std::move(id), std::move(info));
  }
}

void GetUInfoTask::Run() {
  // The service is looked up again at run time; if it is no longer registered, the request is
  // dropped without a trace.
  if (auto* service = GetService<IUInfoService>()) service->SendGetUserInfo(user_id_);
}

void GetMultiUInfoTask::Run() {
  if (auto* service = GetService<IUInfoService>()) service->SendGetMultiUserInfo(user_ids_);
}

void UpdateUInfoTask::Run() {
  auto* service = GetService<IUInfoService>();
  if (!service) return;
  // Blocks the core thread until an answer, an error or the end of the wait.
  const int32_t result = service->SendUpdateOwnInfo(info_);
  // flag_ separates UpdateOwnInfoWithCallback from UpdateOwnInfo. The callback hears the very code
  // the send returned, 408 after silence included.
  if (flag_ && callback_) {
    UpdateUInfoCallbackParam param;
    param.result_ = result;
    callback_(param);
  }
}

UInfoService::UInfoService() = default;

UInfoService::~UInfoService() = default;

bool UInfoService::OnInit() {
  // Registers "uinfo" so profile rows can be stored; OnUninit removes the same dataset.
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kUInfoDataset, true, true, false);
  return true;
}

void UInfoService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kUInfoDataset);
}

int32_t UInfoService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  // An unknown command is reported as unknown even when it carries an error; only these four
  // commands are claimed.
  switch (frame.command_id_) {
    case kUInfoCmdSync:
    case kUInfoCmdGet:
    case kUInfoCmdGetMulti:
    case kUInfoCmdChanged: break;
    default: return kPacketUnknownCommand;
  }
  // Answers and pushes that did not succeed are dropped.
  if (frame.error_ != kResSuccess) return kPacketHandled;
  switch (frame.command_id_) {
    case kUInfoCmdSync: OnSyncUserInfo(body); break;
    case kUInfoCmdGet: OnGetUserInfo(body); break;
    case kUInfoCmdGetMulti: OnGetMultiUserInfo(body); break;
    case kUInfoCmdChanged: OnUserInfoChanged(body); break;
  }
  return kPacketHandled;
}

void UInfoService::OnSyncUserInfo(const qbase::Unpack& body) {
  IVela* vela = GetVela();
  if (!vela) return;
  GetMultiUInfoResponse response;
  body.pop(response);
  auto* timetag = vela->GetService<ITimetagService>();
  // Read before SetTimeTag stores the new tag, so stored_tag == 0 marks the first sync. With no
  // timetag service, every sync counts as the first.
  const uint32_t stored_tag = timetag ? timetag->GetTimeTag(kTagUInfo) : 0;
  // Stored in ascending user id, the last repeat of an id winning.
  for (const auto& [id, info] : ById(response.infos_)) StoreProfile(vela, id, *info);
  // The first sync of this store, after the contact list's: the contacts'
  // profiles are all there now.
  auto* contacts = vela->GetService<IFcListService>();
  // Written only when the contact list has already loaded. If it has not, this sync leaves no
  // mark, and later syncs see a non-zero stored tag.
  if (stored_tag == 0 && contacts && contacts->IsFcListLoaded())
    vela->SetDocUInt(kFcListInitDataset, vela->GetUser(), 0, 1, true);
  // Set after the profiles are stored, so IsInfoSynced turns true only once they are in the store.
  synced_.store(true);
  if (timetag) timetag->SetTimeTag(kTagUInfo, response.time_tag_);
}

void UInfoService::OnGetUserInfo(const qbase::Unpack& body) {
  UInfoRecord record;
  body.pop(record);
  if (IVela* vela = GetVela()) StoreProfile(vela, record.user_id_, record.info_);
}

void UInfoService::OnGetMultiUserInfo(const qbase::Unpack& body) {
  IVela* vela = GetVela();
  if (!vela) return;
  GetMultiUInfoResponse response;
  body.pop(response);
  for (const auto& [id, info] : ById(response.infos_)) StoreProfile(vela, id, *info);
}

void UInfoService::OnUserInfoChanged(const qbase::Unpack& body) {
  IVela* vela = GetVela();
  if (!vela) return;
  UInfoRecord record;
  body.pop(record);
  // A user who is not online is watched instead; the presence service asks
  // for the profile again when the user comes online.
  auto* pres = vela->GetService<IPresService>();
  // Without a presence service, every changed profile is stored.
  if (pres && pres->WatchUser(record.user_id_)) return;
  StoreProfile(vela, record.user_id_, record.info_);
}

void UInfoService::RequestUserInfo(const std::string& user_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetUInfoTask(user_id));
}

void UInfoService::RequestMultiUserInfo(const std::vector<std::string>& user_ids) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetMultiUInfoTask(user_ids));
}

void UInfoService::UpdateOwnInfoWithCallback(const Property& info, UpdateUInfoCallback callback) {
  // The info and the callback are moved into the task, and the callback later runs on the core
  // thread.
  if (IVela* vela = GetVela()) vela->PostTask(new UpdateUInfoTask(true, info, std::move(callback)));
}

void UInfoService::UpdateOwnInfo(const Property& info) {
  if (IVela* vela = GetVela()) vela->PostTask(new UpdateUInfoTask(false, info, nullptr));
}

void UInfoService::SendGetUserInfo(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceUInfo, kUInfoCmdGet);
  vela->SendFrame(frame, GetUInfoRequest(user_id));
}

int32_t UInfoService::SendUpdateOwnInfo(const Property& info) {
  IVela* vela = GetVela();
  // With no core object, this reports the same code as silence.
  if (!vela) return kResTimeout;
  LinkFrame frame(kServiceUInfo, kUInfoCmdUpdateOwn);
  // wait_s_ is read once per send, so SetWaitSecondsForTesting takes effect from the next update.
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, info, wait_s_.load());
  if (!reply) return frame.error_;  // 408, 5007 or 5005: why none came
  // The own row is written only on a 200, with exactly the fields sent. A server error or silence
  // leaves the stored profile as it was.
  if (frame.error_ == kResSuccess) vela->SetDocItem(kUInfoDataset, vela->GetUser(), info, true);
  return frame.error_;
}

void UInfoService::SendGetMultiUserInfo(const std::vector<std::string>& user_ids) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceUInfo, kUInfoCmdGetMulti);
  vela->SendFrame(frame, GetMutiUInfoRequest(user_ids));
}

std::string UInfoService::GetShowName(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return user_id;
  // The own user is never shown by contact memo, even when one is stored.
  if (user_id != vela->GetUser()) {
    if (auto* contacts = vela->GetService<IFcListService>()) {
      std::string memo = contacts->GetFcMemo(user_id);
      if (!memo.empty()) return memo;
    }
  }
  std::string name = GetName(user_id);
  // Falls back to the raw id when there is neither an employee name nor a nickname.
  return name.empty() ? user_id : name;
}

std::string UInfoService::GetName(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return "";
  std::string name;
  if (auto* enterprise = vela->GetService<IEnterpriseService>())
    name = enterprise->GetEmployeeName(user_id);
  const std::string nickname = GetInfoField(user_id, kUInfoNickname);
  // Examples: employee "Wang Li" with nickname "wl" gives "Wang Li|wl". Equal names give "Wang
  // Li". No employee and nickname "nick" gives "|nick".
  if (!nickname.empty() && nickname != name) name += "|" + nickname;
  return name;
}

uint32_t UInfoService::GetSex(const std::string& user_id) {
  uint32_t value = 0;
  // 0 when there is no core object or the store writes nothing, since value starts at 0.
  if (IVela* vela = GetVela()) vela->GetDocUInt(kUInfoDataset, user_id, kUInfoSex, value);
  return value;
}

uint32_t UInfoService::GetPortraitId(const std::string& user_id) {
  uint32_t value = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kUInfoDataset, user_id, kUInfoPortrait, value);
  return value;
}

std::string UInfoService::GetBirthday(const std::string& user_id) {
  return GetInfoField(user_id, kUInfoBirthday);
}

std::string UInfoService::GetInfoField(const std::string& user_id, uint32_t tag) {
  std::string value;
  // Empty when the field is absent; GetBirthday and GetName both read through here.
  if (IVela* vela = GetVela()) vela->GetDocValue(kUInfoDataset, user_id, tag, value);
  return value;
}
