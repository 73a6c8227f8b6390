/*
 * Keeps one unsigned time tag per key in the core's "timetag" dataset and runs the sync requests
 * built from those tags. The public Sync... calls only post a SyncDataTask. When the core runs it,
 * Run finds the registered timetag service and calls the matching Do... operation, which fills a
 * request with stored tags, sends it and blocks for the reply for up to wait_s_ seconds. A
 * kResSuccess reply yields a new tag, stored under the overall key or a compound "timetag:<id>"
 * key; any other outcome is only logged. SyncUserData also queues a second task that starts the
 * team and notify services' own syncs.
 */
#include "biz/service/timetag/timetag_service.h"

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/enterprise/enterprise_service.h"

namespace {

// Writes (key, tag) pairs after their count; reads them back.
void PackTags(qbase::Pack& pk, const std::map<std::string, uint32_t>& tags) {
  // The count comes first, then the pairs in the map's ascending key order, so equal maps always
  // give equal bytes.
  pk.push_uint32(static_cast<uint32_t>(tags.size()));
  for (const auto& [key, tag] : tags) {
    pk.push_varstr(key);
    pk.push_uint32(tag);
  }
}

void UnpackTags(const qbase::Unpack& up, std::map<std::string, uint32_t>& tags) {
  uint32_t count = up.pop_uint32();
  // A count larger than the body throws when the body runs out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string key = up.pop_varstr();
    // A key repeated in the body keeps the last tag read.
    tags[key] = up.pop_uint32();
  }
}

void LogSyncFailed(int code) {
  ZLOG(qbase::kLogNormal, "-------timetag sync failed error : %d----\n", code);
}

}  // namespace

// Joins with a colon: ("timetag", "T1") gives "timetag:T1", the key under which DoSyncByTid stores
// a team's tag.
std::string MakeTimeTagKey(const std::string& a, const std::string& b) { return a + ":" + b; }

void SyncTimeTagByOrgIdRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(org_id_);
  PackTags(pk, tags_);
}

void SyncTimeTagByOrgIdRequest::unmarshal(const qbase::Unpack& up) {
  org_id_ = up.pop_varstr();
  UnpackTags(up, tags_);
}

void SyncTimeTagByUidRequest::marshal(qbase::Pack& pk) const { PackTags(pk, tags_); }

void SyncTimeTagByUidRequest::unmarshal(const qbase::Unpack& up) { UnpackTags(up, tags_); }

// The service is looked up when the task runs, not when it is posted, so a task whose service is
// not registered does nothing.
void SyncDataTask::Run() {
  auto* service = GetService<ITimetagService>();
  if (!service) return;
  switch (kind_) {
    case kSyncByUid: service->DoSyncByUid(argument_); break;
    case kSyncByTid: service->DoSyncByTid(argument_); break;
    case kSyncUserData: service->DoSyncUserData(argument_); break;
    case kSyncEnterpriseData: service->DoSyncEnterpriseData(argument_); break;
    // kSyncKind4 and any unknown kind end here without a request.
    default: break;
  }
}

TimetagService::TimetagService() = default;

TimetagService::~TimetagService() = default;

bool TimetagService::OnInit() {
  // Every tag accessor below reads and writes this dataset, which is dropped again in OnUninit.
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kTimetagDataset, true, true, false);
  return true;
}

void TimetagService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kTimetagDataset);
}

namespace {

// Without a core object the sync is dropped, and the caller gets no sign of it.
void PostSync(uint32_t kind, const std::string& argument) {
  if (IVela* vela = GetVela()) vela->PostTask(new SyncDataTask(kind, argument));
}

}  // namespace

void TimetagService::SyncUserData(const std::string& org_id) {
  PostSync(kSyncUserData, org_id);
  IVela* vela = GetVela();
  if (!vela) return;
  // The team and notify syncs go out after the whole-data sync (the posted
  // calls queue behind its task on the core thread).
  vela->PostTask([] {
    IVela* v = GetVela();
    if (!v) return;
    // dynamic_cast yields null both for an unregistered id and for a service without the
    // interface, so either case is skipped.
    if (auto* team = dynamic_cast<ITeamDataSync*>(v->GetService(kServiceTeam))) team->SyncTeamData();
    if (auto* notify = dynamic_cast<ILeaveNotifyRequest*>(v->GetService(kServiceNotify)))
      notify->RequestLeaveNotifies();
  });
}

void TimetagService::SyncEnterpriseData(const std::string& org_id) {
  PostSync(kSyncEnterpriseData, org_id);
}

void TimetagService::SyncByUid(const std::string& user_id) { PostSync(kSyncByUid, user_id); }

void TimetagService::SyncByTid(const std::string& team_id) { PostSync(kSyncByTid, team_id); }

// Posts kSyncKind4, which Run does not dispatch, so the task has no effect.
void TimetagService::SyncKind4(const std::string& text) { PostSync(kSyncKind4, text); }

uint32_t TimetagService::GetTimeTag(const std::string& key) {
  IVela* vela = GetVela();
  // A missing row, or a missing core, reads as 0.
  if (!vela || !vela->HasDocItem(kTimetagDataset, key)) return 0;
  uint32_t tag = 0;
  // If GetDocUInt writes nothing, the 0 set above is returned.
  vela->GetDocUInt(kTimetagDataset, key, kTimetagValueTag, tag);
  return tag;
}

void TimetagService::SetTimeTag(const std::string& key, uint32_t tag) {
  if (IVela* vela = GetVela()) vela->SetDocUInt(kTimetagDataset, key, kTimetagValueTag, tag, true);
}

uint32_t TimetagService::GetTimeTag(const std::string& a, const std::string& b) {
  return GetTimeTag(MakeTimeTagKey(a, b));
}

void TimetagService::SetTimeTag(const std::string& a, const std::string& b, uint32_t tag) {
  SetTimeTag(MakeTimeTagKey(a, b), tag);
}

void TimetagService::DeleteTimeTag(const std::string& key) {
  IVela* vela = GetVela();
  // Absent keys are left alone, so no remove call is made for them.
  if (vela && vela->HasDocItem(kTimetagDataset, key))
    vela->RemoveDocItem(kTimetagDataset, key, true);
}

void TimetagService::DeleteTimeTag(const std::string& a, const std::string& b) {
  DeleteTimeTag(MakeTimeTagKey(a, b));
}

bool TimetagService::SendSyncByOrg(const std::string& org_id,
                                   const std::map<std::string, uint32_t>& tags,
                                   uint32_t* reply_tag) {
  IVela* vela = GetVela();
  if (!vela) return false;
  LinkFrame frame(kServiceTimetag, kTimetagCmdSyncByOrg);
  // The wait_s_ value is read once per call, so SetWaitSecondsForTesting applies from the next
  // request on.
  qbase::Unpack* reply =
      vela->SendFrameAndWait(frame, SyncTimeTagByOrgIdRequest(org_id, tags), wait_s_.load());
  // Only a code-200 reply carries a tag worth keeping.
  if (!reply || frame.error_ != kResSuccess) {
    LogSyncFailed(frame.error_);
    return false;
  }
  // |reply_tag| is written only on success; the callers start it at 0.
  SyncTimeTagResponse response;
  reply->pop(response);
  *reply_tag = response.tag_;
  return true;
}

void TimetagService::DoSyncUserData(const std::string& org_id) {
  // Presence is always asked for whole.
  std::map<std::string, uint32_t> tags = {{kTagPresent, 0}};
  // Nine categories, each sent with its stored tag (0 if never stored). Presence is sent as 0
  // whatever is stored for it.
  for (const char* name : {kTagUConf, kTagUGroup, kTagDepartments, kTagEmployees, kTagFdList,
                           kTagFcList, kTagUInfo, kTagUSign, kTagUCard})
    tags[name] = GetTimeTag(name);
  uint32_t tag = 0;
  // The overall tag moves only on success; after a failure the old value stays in place for the
  // next attempt.
  if (SendSyncByOrg(org_id, tags, &tag)) SetTimeTag(kTimetagOverallKey, tag);
}

void TimetagService::DoSyncEnterpriseData(const std::string& org_id) {
  std::map<std::string, uint32_t> tags;
  for (const char* name : {kTagEmployees, kTagFdList, kTagDepartments, kTagEnterprise})
    tags[name] = GetTimeTag(name);
  uint32_t tag = 0;
  // |ok| is kept because the refresh mark below is written either way: 1 after success, 0 after
  // failure.
  bool ok = SendSyncByOrg(org_id, tags, &tag);
  if (ok) SetTimeTag(kTimetagOverallKey, tag);
  // The refresh mark the directory front end watches.
  if (IVela* vela = GetVela())
    vela->SetDocUInt(kEntUpdateDataset, vela->GetUser(), kEntUpdateRefreshTag, ok ? 1 : 0, true);
}

void TimetagService::DoSyncCategory(const std::string& category) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The organisation id is the enterprise service's; without it, no sync.
  auto* enterprise = vela->GetService<IEnterpriseService>();
  if (!enterprise) return;
  uint32_t tag = 0;
  // A single pair, the category with its stored tag. The tag in the reply goes to a local and is
  // not stored by this operation.
  SendSyncByOrg(enterprise->GetEnterpriseId(), {{category, GetTimeTag(category)}}, &tag);
}

void TimetagService::DoSyncByTid(const std::string& team_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  // Tags are compared as signed 32-bit values, so a stored 3000000000 reads as negative. Example:
  // an overall tag of 7 and a team tag of 5 skip the request; a team tag of 7 or 8 sends it.
  int32_t team_tag = static_cast<int32_t>(GetTimeTag(kTimetagOverallKey, team_id));
  int32_t overall = static_cast<int32_t>(GetTimeTag(kTimetagOverallKey));
  if (overall > team_tag) return;
  LinkFrame frame(kServiceTimetag, kTimetagCmdSyncByTid);
  qbase::Unpack* reply =
      vela->SendFrameAndWait(frame, SyncTimeTagByTidRequest(team_id), wait_s_.load());
  if (!reply || frame.error_ != kResSuccess) {
    LogSyncFailed(frame.error_);
    return;
  }
  SyncTimeTagResponse response;
  reply->pop(response);
  // Stored under "timetag:<team>", the key read at the top of this operation.
  SetTimeTag(kTimetagOverallKey, team_id, response.tag_);
}

void TimetagService::DoSyncByUid(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  int32_t user_tag = static_cast<int32_t>(GetTimeTag(kTimetagOverallKey, user_id));
  int32_t overall = static_cast<int32_t>(GetTimeTag(kTimetagOverallKey));
  // The test runs the other way from DoSyncByTid: a user tag of 9 against an overall tag of 7
  // skips the request, while equal tags send it.
  if (user_tag > overall) return;
  LinkFrame frame(kServiceTimetag, kTimetagCmdSyncByUid);
  // The user id travels in the frame key; the body is an empty pair list, that is, a count of
  // zero.
  frame.key_ = user_id;
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, SyncTimeTagByUidRequest(), wait_s_.load());
  if (!reply || frame.error_ != kResSuccess) {
    LogSyncFailed(frame.error_);
    return;
  }
  SyncTimeTagResponse response;
  reply->pop(response);
  SetTimeTag(kTimetagOverallKey, user_id, response.tag_);
}
