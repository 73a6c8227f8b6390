/*
 * Keeps the personal contact groups in the core's "ugroup" dataset and turns edits of them into
 * server requests. The public edit calls only post a GetUGroupTask or UpdateGroupTask. When that
 * task runs it calls back into a Send... method, which blocks on the reply and changes the dataset
 * only on success. OnPacket takes the server's sync push, moves the time tag and makes the dataset
 * match the pushed list. Group ids are decimal strings: GroupNumber turns one into the 32-bit
 * number put on the wire, and NewGroupId picks the next one from the rows present when it runs.
 */
#include "biz/service/groups/groups_service.h"

#include <algorithm>
#include <cstdlib>
#include <list>

#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// A group id read as a decimal number: 0 for anything that is not one.
uint32_t GroupNumber(const std::string& id) {
  // At most ten characters, all decimal digits, so strtoul sees only digits: "007" gives 7, while
  // "", "-1" and "7a" give 0.
  if (id.empty() || id.size() > 10 || !std::all_of(id.begin(), id.end(), [](char c) {
        return c >= '0' && c <= '9';
      }))
    return 0;
  unsigned long value = std::strtoul(id.c_str(), nullptr, 10);
  // Ten digits can still overflow 32 bits: "4294967296" is above 0xFFFFFFFF and so gives 0, the
  // same as a non-number.
  return value > 0xFFFFFFFFul ? 0 : static_cast<uint32_t>(value);
}

}  // namespace

void GetUGroupTask::Run() {
  if (auto* service = GetService<IUGroupService>()) service->DoRequestGroups();
}

void UpdateGroupTask::Run() {
  auto* service = GetService<IUGroupService>();
  if (!service) return;
  switch (kind_) {
    case kUGroupTaskAdd:
      // The id is chosen here, on the task's run, so it sees every row stored by the adds that ran
      // before this one.
      service->SendAddGroup(group_id_.empty() ? service->NewGroupId() : group_id_, name_);
      break;
    // A delete or rename with an id that is not a number still goes out, with id 0 in the body.
    case kUGroupTaskDelete: service->SendDeleteGroup(group_id_); break;
    case kUGroupTaskRename: service->SendRenameGroup(group_id_, name_); break;
    default: break;
  }
}

UGroupService::UGroupService() = default;

UGroupService::~UGroupService() = default;

bool UGroupService::OnInit() {
  if (IVela* vela = GetVela()) {
    vela->RegisterDataset(this, kUGroupDataset, true, true, false);
    vela->RegisterDataset(this, kExpandUGroupsDataset, true, false, false);
  }
  return true;
}

void UGroupService::OnUninit() {
  if (IVela* vela = GetVela()) {
    vela->UnregisterDataset(kUGroupDataset);
    vela->UnregisterDataset(kExpandUGroupsDataset);
  }
}

int32_t UGroupService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  // The command is checked before the error, so a non-sync frame is refused as unknown whatever
  // its result code.
  if (frame.command_id_ != kUGroupCmdSync) return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  // Without a core object the push is dropped but still counted as handled; the body is never
  // read.
  if (!vela) return kPacketHandled;
  SyncUGroupDataResponse response;
  body.pop(response);
  // The tag moves before the rows change and is set even when the pushed list is empty.
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagUGroup, response.time_tag_);
  std::list<std::string> keys;
  vela->GetDocKeys(kUGroupDataset, keys);
  // Rows missing from the push are removed first. A key that is not a number maps to 0, so it
  // survives only if the push has an entry under 0.
  for (const std::string& key : keys) {
    if (!response.groups_.Has(GroupNumber(key))) vela->RemoveDocItem(kUGroupDataset, key, true);
  }
  for (const auto& [id, name] : response.groups_.props()) {
    Property row;
    row.SetString(kUGroupName, name);
    // Each pushed entry is written as a full row, so a name that was already there is replaced.
    vela->SetDocItem(kUGroupDataset, std::to_string(static_cast<int32_t>(id)), row, true);
  }
  return kPacketHandled;
}

void UGroupService::RequestGroups() {
  if (IVela* vela = GetVela()) vela->PostTask(new GetUGroupTask());
}

bool UGroupService::AddGroup(const std::string& name) {
  IVela* vela = GetVela();
  // An empty name is refused here, before any task is posted, so it never reaches the server.
  if (!vela || name.empty()) return false;
  // The id is chosen when the task runs, after the adds posted before it.
  vela->PostTask(new UpdateGroupTask(kUGroupTaskAdd, "", name));
  return true;
}

bool UGroupService::RenameGroup(const std::string& group_id, const std::string& name) {
  IVela* vela = GetVela();
  if (!vela || name.empty()) return false;
  vela->PostTask(new UpdateGroupTask(kUGroupTaskRename, group_id, name));
  return true;
}

void UGroupService::DeleteGroup(const std::string& group_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new UpdateGroupTask(kUGroupTaskDelete, group_id, ""));
}

// Blocks the calling thread for up to wait_s_ seconds. Success needs both a reply and a success
// code left in frame.error_, so silence, a missing core and an error code all return false.
bool UGroupService::Send(uint16_t command, const std::string& group_id, const std::string& name) {
  IVela* vela = GetVela();
  if (!vela) return false;
  LinkFrame frame(kServiceUGroup, command);
  qbase::Unpack* reply =
      vela->SendFrameAndWait(frame, UpdateUGroupRequest(name, GroupNumber(group_id)), wait_s_.load());
  return reply && frame.error_ == kResSuccess;
}

void UGroupService::SendAddGroup(const std::string& group_id, const std::string& name) {
  // The row is keyed by the id that was sent, so a failed add leaves that id free for the next
  // NewGroupId.
  if (!Send(kUGroupCmdAdd, group_id, name)) return;
  Property row;
  row.SetString(kUGroupName, name);
  if (IVela* vela = GetVela()) vela->SetDocItem(kUGroupDataset, group_id, row, true);
}

void UGroupService::SendRenameGroup(const std::string& group_id, const std::string& name) {
  if (!Send(kUGroupCmdRename, group_id, name)) return;
  if (IVela* vela = GetVela()) vela->SetDocValue(kUGroupDataset, group_id, kUGroupName, name, true);
}

void UGroupService::SendDeleteGroup(const std::string& group_id) {
  if (!Send(kUGroupCmdDelete, group_id, "")) return;
  if (IVela* vela = GetVela()) vela->RemoveDocItem(kUGroupDataset, group_id, true);
}

// Appends to |out| without clearing it. "0" is added after the row keys; with by_name the pairs
// are sorted on name alone and stable_sort keeps key order among equal names.
void UGroupService::GetGroupIds(std::vector<std::string>& out, bool by_name) {
  std::list<std::string> keys;
  if (IVela* vela = GetVela()) vela->GetDocKeys(kUGroupDataset, keys);
  std::vector<std::string> ids(keys.begin(), keys.end());
  ids.push_back(kDefaultGroupId);
  if (by_name) {
    std::vector<std::pair<std::string, std::string>> named;
    // The default group has no row, so its name is empty and sorts before every named group.
    for (const std::string& id : ids) named.emplace_back(GetGroupName(id), id);
    std::stable_sort(named.begin(), named.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ids.clear();
    for (auto& [name, id] : named) ids.push_back(std::move(id));
  }
  out.insert(out.end(), ids.begin(), ids.end());
}

std::string UGroupService::GetGroupName(const std::string& group_id) {
  std::string name;
  if (IVela* vela = GetVela()) vela->GetDocValue(kUGroupDataset, group_id, kUGroupName, name);
  return name;
}

std::string UGroupService::NewGroupId() {
  std::list<std::string> keys;
  if (IVela* vela = GetVela()) vela->GetDocKeys(kUGroupDataset, keys);
  uint32_t largest = 0;
  // Keys that are not numbers count as 0. For rows "2", "10", "x" and "7" the largest is 10, so
  // the new id is "11".
  for (const std::string& key : keys) largest = std::max(largest, GroupNumber(key));
  return std::to_string(static_cast<int32_t>(largest + 1));
}

bool UGroupService::IsCustomGroup(const std::string& group_id) { return GroupNumber(group_id) != 0; }

bool UGroupService::IsGroupExpanded(const std::string& group_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kExpandUGroupsDataset, group_id);
}

// Setting a mark twice leaves one row, and clearing a mark that is absent does nothing.
void UGroupService::SetGroupExpanded(const std::string& group_id, bool expanded) {
  IVela* vela = GetVela();
  if (!vela) return;
  if (expanded)
    vela->SetDocItem(kExpandUGroupsDataset, group_id, Property(), false);
  else
    vela->RemoveDocItem(kExpandUGroupsDataset, group_id, false);
}
