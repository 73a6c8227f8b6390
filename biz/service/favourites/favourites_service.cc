/*
 * Keeps the user's favourite departments in the fdlist dataset of the core object and exchanges
 * them with the server through LinkFrame packets. AddFd and RemoveFd post a task. The task's Run
 * looks the service up again and calls DoAddFd or DoRemoveFd, which send the request, wait for the
 * reply and change the dataset only when it succeeds. Pushes arrive through OnPacket: command 1
 * replaces the whole list, and command 200 adds or removes rows one by one and then stores the
 * push's time tag with the time-tag service.
 */
#include "biz/service/favourites/favourites_service.h"

#include <map>

#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The fields of a favourite row this client reads; any other field of a
// pushed row is kept up to the bound of unknown fields.
bool IsFavouriteField(uint32_t tag) { return tag == kFdDepartmentId || tag == kFdExists; }

// Shared by both push paths in OnPacket and passed to every MergePushedRow call together with
// IsFavouriteField.
DroppedFieldsLog g_dropped_fields("favourite departments push");

}  // namespace

// The push order here is the wire order and must match unmarshal field for field; the test expects
// user id, reserved word, the empty fields_ property, then department id.
void UpdateFdlistRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(reserved_);
  pk.push(fields_);
  pk.push_varstr(department_id_);
}

void UpdateFdlistRequest::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  reserved_ = up.pop_uint32();
  up.pop(fields_);
  department_id_ = up.pop_varstr();
}

// The row count goes out as a uint32 ahead of the rows, and each row is written as an id followed
// by its property in vector order, so a round trip keeps the order sent.
void SyncFdListDataResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
  pk.push_uint32(static_cast<uint32_t>(rows_.size()));
  for (const auto& [id, row] : rows_) {
    pk.push_varstr(id);
    pk.push(row);
  }
}

void SyncFdListDataResponse::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  const uint32_t count = up.pop_uint32();
  // Clearing first means an object that is reused holds only the rows of this body.
  rows_.clear();
  // Grows with what is read: a count beyond the body throws when it runs out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string id = up.pop_varstr();
    Property row;
    up.pop(row);
    rows_.emplace_back(std::move(id), std::move(row));
  }
}

// The service is looked up when the task runs rather than held by the task; if GetService finds
// none, the task does nothing.
void AddFdTask::Run() {
  if (auto* service = GetService<IFdListService>()) service->DoAddFd(department_id_);
}

void RemoveFdTask::Run() {
  if (auto* service = GetService<IFdListService>()) service->DoRemoveFd(department_id_);
}

FdListService::FdListService() = default;

FdListService::~FdListService() = default;

bool FdListService::OnInit() {
  // The test reads this dataset back as persistent even after command 1 has cleared it.
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kFdListDataset, true, true, false);
  return true;
}

void FdListService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kFdListDataset);
}

// The command is checked before the error, so a failed frame with an unrecognised command reports
// unknown command. The body is read only after both checks pass, and with no core object the
// packet counts as handled without being read.
int32_t FdListService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  if (frame.command_id_ != kFdCmdAll && frame.command_id_ != kFdCmdSync)
    return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  if (!vela) return kPacketHandled;
  SyncFdListDataResponse response;
  body.pop(response);
  // Command 1 stores no time tag; only command 200 moves kTagFdList.
  if (frame.command_id_ == kFdCmdAll) {
    // The whole list again; clearing keeps the dataset persistent.
    vela->ClearDataset(kFdListDataset);
    for (const auto& [id, row] : response.rows_)
      MergePushedRow(vela, kFdListDataset, id, row, true, IsFavouriteField, g_dropped_fields);
    return kPacketHandled;
  }
  // The map sorts rows by id, so changes reach observers in key order rather than the order sent,
  // and a repeated id keeps only its last row. The pointers stay valid because response.rows_ is
  // not touched while the map is in use.
  std::map<std::string, const Property*> in_order;
  for (const auto& [id, row] : response.rows_) in_order[id] = &row;
  for (const auto& [id, row] : in_order) {
    // A row whose kFdExists reads nonzero is merged and any other row's id is removed; rows sent
    // as d9 with 0 then d1 with 1 apply d1 first, then remove d9.
    if (row->GetUint32(kFdExists) != 0)
      MergePushedRow(vela, kFdListDataset, id, *row, true, IsFavouriteField, g_dropped_fields);
    else
      vela->RemoveDocItem(kFdListDataset, id, true);
  }
  // Without a time-tag service the rows are still applied; only the tag is not stored.
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagFdList, response.time_tag_);
  return kPacketHandled;
}

void FdListService::AddFd(const std::string& department_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new AddFdTask(department_id));
}

void FdListService::RemoveFd(const std::string& department_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new RemoveFdTask(department_id));
}

// frame.error_ is checked after the wait. A null reply, as when nothing comes within wait_s_
// seconds, counts as failure, and so does any error other than kResSuccess. wait_s_ is read on
// every send, so a change made by a test applies to the next request.
bool FdListService::Send(uint16_t command, const std::string& department_id) {
  IVela* vela = GetVela();
  if (!vela) return false;
  LinkFrame frame(kServiceFdList, command);
  qbase::Unpack* reply = vela->SendFrameAndWait(
      frame, UpdateFdlistRequest(vela->GetUser(), department_id), wait_s_.load());
  return reply && frame.error_ == kResSuccess;
}

// The server's success comes before the local write, so a refused or unanswered add leaves the
// dataset as it was; the stored row carries only the department id.
void FdListService::DoAddFd(const std::string& department_id) {
  if (!Send(kFdCmdAdd, department_id)) return;
  Property row;
  row.SetString(kFdDepartmentId, department_id);
  if (IVela* vela = GetVela()) vela->SetDocItem(kFdListDataset, department_id, row, true);
}

void FdListService::DoRemoveFd(const std::string& department_id) {
  if (!Send(kFdCmdRemove, department_id)) return;
  if (IVela* vela = GetVela()) vela->RemoveDocItem(kFdListDataset, department_id, true);
}

void FdListService::GetAllFd(std::list<std::string>& out) {
  if (IVela* vela = GetVela()) vela->GetDocKeys(kFdListDataset, out);
}

// With no core object every department counts as not a favourite.
bool FdListService::IsFd(const std::string& department_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kFdListDataset, department_id);
}
