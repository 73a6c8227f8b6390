/*
 * Keeps the personal contact list in the "fclist" dataset and turns group edits into rewrites of
 * each row's FC.3 text. Calls from any thread post tasks. On the core thread, the Do... methods
 * send one command, wait for the reply and change the store only on 200, and UpdateFcTask passes
 * the code to the caller's callback. The fclist helpers hold the text rules for group ids.
 * OnPacket rebuilds the list from a get-all answer, and it applies additions and deletions from a
 * sync push, which also marks the list loaded and moves the "fclist" tag.
 */
#include "biz/service/contacts/contacts_service.h"

#include <algorithm>

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/user_data_requests.h"

namespace {

// The fields of a contact row this client reads; any other field of a
// pushed row is kept up to the bound of unknown fields.
bool IsContactField(uint32_t tag) { return tag == kFcMemo || tag == kFcGroupIds || tag == kFcExists; }

// One instance is shared by the get-all and the sync merges.
DroppedFieldsLog g_dropped_fields("contact list push");

}  // namespace

namespace fclist {

// Splits on every comma and keeps only non-empty pieces: ",5" gives ["5"], "1,,2" gives ["1","2"]
// and "" gives none. Looping while start <= size lets the last piece, which has no comma after it,
// be taken.
std::vector<std::string> SplitGroupIds(const std::string& text) {
  std::vector<std::string> ids;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) ids.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return ids;
}

bool HasGroupId(const std::string& text, const std::string& group_id) {
  const std::vector<std::string> ids = SplitGroupIds(text);
  return std::find(ids.begin(), ids.end(), group_id) != ids.end();
}

// An empty text becomes ",5" for id 5; SplitGroupIds later drops the empty first piece.
std::string CopiedGroupIds(const std::string& text, const std::string& group_id) {
  return HasGroupId(text, group_id) ? text : text + "," + group_id;
}

namespace {

// |ids| other than |drop|, joined with ",".
std::string JoinWithout(const std::vector<std::string>& ids, const std::string& drop) {
  std::string out;
  for (const std::string& id : ids) {
    if (id == drop) continue;
    if (!out.empty()) out += ",";
    out += id;
  }
  return out;
}

}  // namespace

// Copy, then drop. For example, "1,2" moved from 1 to 3 becomes "1,2,3" and then "2,3", and ""
// moved from 0 to 5 becomes ",5" and then "5", because rejoining skips empty pieces.
std::string MovedGroupIds(const std::string& text, const std::string& from, const std::string& to) {
  return JoinWithout(SplitGroupIds(CopiedGroupIds(text, to)), from);
}

// Some traces: ("1,2","1") gives kUpdate with out "2"; ("3","3") and ("","0") give kDeleteContact,
// as no group would remain; ("3","4") gives kNothing. An empty group id always gives
// kDeleteContact. |out| is written only for kUpdate.
GroupRemoval RemovedGroupIds(const std::string& text, const std::string& group_id,
                             std::string* out) {
  const std::vector<std::string> ids = SplitGroupIds(text);
  const bool in_default = ids.empty() && group_id == "0";
  const bool listed = std::find(ids.begin(), ids.end(), group_id) != ids.end();
  if (!group_id.empty() && !in_default && !listed) return GroupRemoval::kNothing;
  if (group_id.empty() || ids.size() < 2) return GroupRemoval::kDeleteContact;
  *out = JoinWithout(ids, group_id);
  return GroupRemoval::kUpdate;
}

}  // namespace fclist

// Writes the user, the reserved word, the fields and then the contact id; unmarshal reads in the
// same order.
void UpdateFcRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(reserved_);
  pk.push(fields_);
  pk.push_varstr(contact_id_);
}

void UpdateFcRequest::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  reserved_ = up.pop_uint32();
  up.pop(fields_);
  contact_id_ = up.pop_varstr();
}

void GetAllFcListResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
  pk.push(contacts_);
}

void GetAllFcListResponse::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  up.pop(contacts_);
}

// Runs the matching Do... call on the core thread. An unknown kind returns without a callback;
// every other kind reports its code, failure included, when a callback was given.
void UpdateFcTask::Run() {
  auto* service = GetService<IFcListService>();
  if (!service) return;
  int32_t result = 0;
  switch (kind_) {
    case kUpdateFcAdd: result = service->DoAddFc(contacts_); break;
    case kUpdateFcDelete: result = service->DoDeleteFc(contact_id_); break;
    case kUpdateFcUpdate:
      // UpdateFc stored the fields in contacts_ under contact_id_, so they are read back from
      // there.
      result = service->DoUpdateFc(contact_id_, contacts_.GetProperty(contact_id_));
      break;
    default: return;
  }
  if (callback_) {
    UpdateFcListCallbackParam param;
    param.result_ = result;
    callback_(param);
  }
}

void GetAllFcListTask::Run() {
  if (auto* service = GetService<IFcListService>()) service->DoGetAllFcList();
}

FcListService::FcListService() = default;

FcListService::~FcListService() = default;

bool FcListService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kFcListDataset, true, true, false);
  return true;
}

void FcListService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kFcListDataset);
}

int32_t FcListService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  if (frame.command_id_ != kFcCmdGetAll && frame.command_id_ != kFcCmdSync)
    return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  if (!vela) return kPacketHandled;
  if (frame.command_id_ == kFcCmdGetAll) {
    GetAllFcListResponse response;
    body.pop(response);
    // The whole list again. Clearing keeps the dataset's flags, so the list
    // stays persistent and survives a restart.
    vela->ClearDataset(kFcListDataset);
    for (const auto& [contact, row] : response.contacts_.props())
      MergePushedRow(vela, kFcListDataset, contact, row, true, IsContactField, g_dropped_fields);
    return kPacketHandled;
  }
  auto* timetag = vela->GetService<ITimetagService>();
  // A sync push is not applied at all without a time-tag service.
  if (!timetag) return kPacketNotApplied;
  GetAllFcListResponse response;
  body.pop(response);
  for (const auto& [contact, row] : response.contacts_.props()) {
    // In a sync push, FC.6 equal to 0 removes the contact; any other value merges the row.
    if (row.GetUint32(kFcExists) != 0)
      MergePushedRow(vela, kFcListDataset, contact, row, true, IsContactField, g_dropped_fields);
    else
      vela->RemoveDocItem(kFcListDataset, contact, true);
  }
  // Only a sync push sets loaded_; a get-all answer leaves it unchanged.
  loaded_.store(true);
  timetag->SetTimeTag(kTagFcList, response.time_tag_);
  return kPacketHandled;
}

void FcListService::GetAllFcList() {
  if (IVela* vela = GetVela()) vela->PostTask(new GetAllFcListTask());
}

void FcListService::AddFc(const MapProperty& contacts, UpdateFcListCallback callback) {
  if (IVela* vela = GetVela())
    vela->PostTask(new UpdateFcTask(kUpdateFcAdd, "", contacts, std::move(callback)));
}

void FcListService::DeleteFc(const std::string& contact_id, UpdateFcListCallback callback) {
  if (IVela* vela = GetVela())
    vela->PostTask(new UpdateFcTask(kUpdateFcDelete, contact_id, MapProperty(),
                                    std::move(callback)));
}

void FcListService::UpdateFc(const std::string& contact_id, const Property& fields,
                             UpdateFcListCallback callback) {
  IVela* vela = GetVela();
  if (!vela) return;
  MapProperty map;
  map.SetProperty(contact_id, fields);
  vela->PostTask(new UpdateFcTask(kUpdateFcUpdate, contact_id, map, std::move(callback)));
}

void FcListService::DoGetAllFcList() {
  IVela* vela = GetVela();
  if (!vela) return;
  GetAllFcListResponse request;
  // The request reuses the answer's layout with an empty contact map and carries the stored
  // "fclist" tag, or 0 when there is no time-tag service.
  request.user_id_ = vela->GetUser();
  if (auto* timetag = vela->GetService<ITimetagService>())
    request.time_tag_ = timetag->GetTimeTag(kTagFcList);
  LinkFrame frame(kServiceFcList, kFcCmdGetAll);
  vela->SendFrame(frame, request);
}

int32_t FcListService::SendUpdate(uint16_t command, const std::string& contact_id,
                                  const Property& fields) {
  IVela* vela = GetVela();
  if (!vela) return kResTimeout;
  LinkFrame frame(kServiceFcList, command);
  // Blocks the core thread for up to wait_s_ seconds. The reply body is never read, so the result
  // is only the frame's code.
  qbase::Unpack* reply =
      vela->SendFrameAndWait(frame, UpdateFcRequest(vela->GetUser(), fields, contact_id),
                             wait_s_.load());
  if (!reply) return frame.error_;  // 408, 5007 or 5005: why none came
  return frame.error_;
}

// Sends one add per contact and stops at the first failure, returning its code; contacts added
// before it stay stored. Each stored contact also triggers a user-info request.
int32_t FcListService::DoAddFc(const MapProperty& contacts) {
  IVela* vela = GetVela();
  if (!vela) return kResTimeout;
  for (const auto& [contact, row] : contacts.props()) {
    int32_t code = SendUpdate(kFcCmdAdd, contact, row);
    if (code != kResSuccess) return code;
    vela->SetDocItem(kFcListDataset, contact, row, true);
    if (auto* info = GetService<IUserInfoRequest>())
      info->RequestUserInfo(contact);
  }
  return kResSuccess;
}

int32_t FcListService::DoDeleteFc(const std::string& contact_id) {
  // SendUpdate returns kResTimeout without the core, and the row is removed only on 200.
  int32_t code = SendUpdate(kFcCmdDelete, contact_id, Property());
  if (code == kResSuccess) {
    if (IVela* vela = GetVela()) vela->RemoveDocItem(kFcListDataset, contact_id, true);
  }
  return code;
}

int32_t FcListService::DoUpdateFc(const std::string& contact_id, const Property& fields) {
  int32_t code = SendUpdate(kFcCmdUpdate, contact_id, fields);
  if (code != kResSuccess) return code;
  IVela* vela = GetVela();
  if (!vela) return code;
  Property row;
  // Fields outside |fields| keep their stored values: the current row is read, |fields| is merged
  // in, and the result is written back.
  vela->GetDocItem(kFcListDataset, contact_id, row);
  row.Merge(fields);
  vela->SetDocItem(kFcListDataset, contact_id, row, true);
  return code;
}

void FcListService::GetAllFcIds(std::list<std::string>& out) {
  if (IVela* vela = GetVela()) vela->GetDocKeys(kFcListDataset, out);
}

void FcListService::GetFcRow(const std::string& contact_id, Property& out) {
  if (IVela* vela = GetVela()) vela->GetDocItem(kFcListDataset, contact_id, out);
}

std::string FcListService::GetFcMemo(const std::string& contact_id) {
  std::string memo;
  if (IVela* vela = GetVela()) vela->GetDocValue(kFcListDataset, contact_id, kFcMemo, memo);
  return memo;
}

// A contact that is not stored yields an empty text and so no ids.
void FcListService::GetFcGroupIds(const std::string& contact_id, std::vector<std::string>& out) {
  std::string text;
  if (IVela* vela = GetVela()) vela->GetDocValue(kFcListDataset, contact_id, kFcGroupIds, text);
  out = fclist::SplitGroupIds(text);
}

bool FcListService::IsFc(const std::string& contact_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kFcListDataset, contact_id);
}

void FcListService::PostGroupEdit(const std::string& contact_id,
                                  std::function<void(const std::string& text)> edit) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The group text is read when the task runs, not when the edit is requested. Edits posted in a
  // row therefore each see what the previous one stored.
  vela->PostTask([contact_id, edit = std::move(edit)] {
    IVela* v = GetVela();
    if (!v) return;
    std::string text;
    v->GetDocValue(kFcListDataset, contact_id, kFcGroupIds, text);
    edit(text);
  });
}

namespace {

// FC.3 := |text| on the core thread, now (the caller is a core task).
void StoreGroupIds(const std::string& contact_id, const std::string& text) {
  // Calls DoUpdateFc directly because the caller already runs on the core thread. The result code
  // is dropped, so a failed edit leaves the row unchanged and goes unreported.
  if (auto* service = GetService<IFcListService>()) {
    Property fields;
    fields.SetString(kFcGroupIds, text);
    service->DoUpdateFc(contact_id, fields);
  }
}

}  // namespace

void FcListService::DeleteFcFromGroup(const std::string& contact_id, const std::string& group_id) {
  PostGroupEdit(contact_id, [contact_id, group_id](const std::string& text) {
    std::string rest;
    switch (fclist::RemovedGroupIds(text, group_id, &rest)) {
      case fclist::GroupRemoval::kNothing:
        ZLOG(qbase::kLogDetail, "contact %s is not in group %s", contact_id.c_str(),
             group_id.c_str());
        break;
      case fclist::GroupRemoval::kDeleteContact:
        // kDeleteContact removes the whole contact from the list, not just the group id.
        if (auto* service = GetService<IFcListService>()) service->DoDeleteFc(contact_id);
        break;
      case fclist::GroupRemoval::kUpdate: StoreGroupIds(contact_id, rest); break;
    }
  });
}

void FcListService::SetFcMemo(const std::string& contact_id, const std::string& memo) {
  Property fields;
  fields.SetString(kFcMemo, memo);
  // No callback is passed, so the result is not reported; DoUpdateFc's merge keeps the row's other
  // fields.
  UpdateFc(contact_id, fields, nullptr);
}

void FcListService::CopyFcToGroup(const std::string& contact_id, const std::string& group_id) {
  PostGroupEdit(contact_id, [contact_id, group_id](const std::string& text) {
    StoreGroupIds(contact_id, fclist::CopiedGroupIds(text, group_id));
  });
}

void FcListService::MoveFcToGroup(const std::string& contact_id, const std::string& from_group,
                                  const std::string& to_group) {
  PostGroupEdit(contact_id, [contact_id, from_group, to_group](const std::string& text) {
    StoreGroupIds(contact_id, fclist::MovedGroupIds(text, from_group, to_group));
  });
}

void FcListService::SetFcGroupIds(const std::string& contact_id, const std::string& text) {
  Property fields;
  fields.SetString(kFcGroupIds, text);
  // |text| is stored as given, without the fclist rules applied.
  UpdateFc(contact_id, fields, nullptr);
}
