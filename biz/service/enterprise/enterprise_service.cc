/*
 * Runs the company directory: the posting methods wrap each request in a task for the core thread,
 * whose Run calls back into a Do method that sends a frame, waits for the answer and merges its
 * rows into the enterprise, departments and employees datasets. Pushes reach OnPacket, which
 * checks command and code and then applies department, employee, presence, admin-type, update-mark
 * and company rows. Next to the store it keeps an index: department children, roots and removed
 * departments under department_mutex_, and per-department member sets and removed employees under
 * employee_mutex_. The index is built from the stored tables at OnInit and kept in step by each
 * push. Getters read single fields from the store or copy lists out of the index, holding a lock
 * only while copying; the one place holding both locks takes the department lock first.
 */
#include "biz/service/enterprise/enterprise_service.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The fields of the company's rows this client reads; any other field of a
// pushed row or an answer is kept up to the bound of unknown fields.
bool IsCompanyField(uint32_t tag) {
  // Used as MergePushedRow's test of known fields. The cases name every tag of the enterprise tag
  // enum, so a tag added to that enum without a case here is handled as an unknown field.
  switch (tag) {
    case kEntTagEnterpriseId: case kEntTagDomain: case kEntTagTimeTag: case kEntTagName:
    case kEntTagStatus: case kEntTagDepartment: case kEntTagListed: case kEntTagEmployeeRank:
    case kEntTagDepartmentId: case kEntTagParent: case kEntTagDepartmentName:
    case kEntTagDepartmentRank: case kEntTagDepartment105: case kEntTagDepartmentStatus:
    case kEntTagDepartment107: case kEntTagString202: case kEntTagFlags:
    case kEntTagBroadcastTitle: case kEntTagBroadcastContent: case kEntTagBroadcastTime:
    case kEntTag302: case kEntTag303: case kEntTagUpdateMark: case kEntTagAdminType:
      return true;
    default:
      return false;
  }
}

// Company datasets share one log and presence rows use the other, each constructed with its own
// label.
DroppedFieldsLog g_dropped_fields("company row");
DroppedFieldsLog g_dropped_presence_fields("presence refresh");

// Tasks look the service up when they run and do nothing when the lookup returns null.
IEnterpriseService* Enterprise() { return GetService<IEnterpriseService>(); }

// The key under which every enterprise and update-mark row in this file is read and written.
std::string OwnUser(IVela* vela) { return vela->GetUser(); }

}  // namespace

// --- Tasks ---

void GetEnterpriseInfoTask::Run() {
  // Runs on the core thread and blocks in DoGetEnterpriseInfo until an answer comes or the wait
  // ends. A success reaches the front end only through the stored row, never through this
  // callback.
  IEnterpriseService* service = Enterprise();
  if (!service) return;
  int32_t code = service->DoGetEnterpriseInfo(user_id_);
  if (code == kResSuccess || callback_.is_null()) return;
  GetEnterpriseInfoCallbackParam param;
  param.code_ = code;
  callback_.Run(&param);
}

void GetDepartmentsTask::Run() {
  if (IEnterpriseService* service = Enterprise())
    service->DoGetDepartments(enterprise_id_, department_id_);
}

void GetEmployeeTask::Run() {
  if (IEnterpriseService* service = Enterprise())
    service->DoGetEmployees(enterprise_id_, department_id_);
}

// Both refresh tasks only send; the answers come back under the same command ids and are applied
// in OnPacket.
void RefreshPresDepTask::Run() {
  if (IEnterpriseService* service = Enterprise()) service->DoRefreshPresByDepartments(ids_);
}

void RefreshPresUserTask::Run() {
  if (IEnterpriseService* service = Enterprise()) service->DoRefreshPresByUsers(ids_);
}

// --- Life ---

EnterpriseService::EnterpriseService() = default;

EnterpriseService::~EnterpriseService() = default;

// Without a core, init still succeeds with nothing registered. The index is built after
// registration from whatever the store already holds.
bool EnterpriseService::OnInit() {
  IVela* vela = GetVela();
  if (!vela) return true;
  vela->RegisterDataset(this, kEnterpriseDataset, true, true, false);
  vela->RegisterDataset(this, kDepartmentsDataset, true, true, false);
  vela->RegisterDataset(this, kEmployeesDataset, true, true, false);
  vela->RegisterDataset(this, kEntUpdateDataset, false, false, false);
  BuildDirectoryIndex();
  return true;
}

void EnterpriseService::OnUninit() {
  IVela* vela = GetVela();
  if (!vela) return;
  vela->UnregisterDataset(kEnterpriseDataset);
  vela->UnregisterDataset(kDepartmentsDataset);
  vela->UnregisterDataset(kEmployeesDataset);
}

void EnterpriseService::BuildDirectoryIndex() {
  IVela* vela = GetVela();
  if (!vela) return;
  // Read the tables first, so no store call runs under the index locks; one
  // pass over each table picks the fields the index needs.
  struct DepartmentRow {
    std::string id, parent;
    bool removed;
  };
  struct EmployeeRow {
    std::string id, department;
    bool removed, listed;
  };
  std::vector<DepartmentRow> departments;
  vela->ForEachDocItem(kDepartmentsDataset, [&departments](const std::string& id,
                                                           const Property& row) {
    departments.push_back({id, row.GetString(kEntTagParent),
                           row.GetInt32(kEntTagDepartmentStatus) == kDepartmentRemoved});
  });
  std::vector<EmployeeRow> employees;
  vela->ForEachDocItem(kEmployeesDataset, [&employees](const std::string& id,
                                                       const Property& row) {
    employees.push_back({id, row.GetString(kEntTagDepartment),
                         IsRemovedEmployeeStatus(row.GetInt32(kEntTagStatus)),
                         row.GetUint32(kEntTagListed) != 0});
  });

  // The whole rebuild runs under both locks, so no reader under either lock sees a half-cleared
  // index.
  std::lock_guard<std::mutex> department_lock(department_mutex_);
  std::lock_guard<std::mutex> employee_lock(employee_mutex_);
  children_.clear();
  roots_.clear();
  removed_departments_.clear();
  department_employees_.clear();
  removed_employees_.clear();
  // Example: rows A (no parent), B (parent A) and C (status 5) give roots {A}, children {A: [B]}
  // and removed {C}. A removed department is neither a root nor a child, and a child is filed
  // under its parent even when no row for that parent exists. Children keep the order the store
  // walks its rows.
  for (const DepartmentRow& d : departments) {
    if (d.removed) {
      removed_departments_.insert(d.id);
    } else if (d.parent.empty()) {
      roots_.insert(d.id);
    } else {
      AddChildLocked(d.parent, d.id);
    }
  }
  // An employee that is neither removed nor listed is in no set. The id is moved because the row
  // is not read again.
  for (EmployeeRow& e : employees) {
    if (e.removed) {
      removed_employees_.insert(e.id);
    } else if (e.listed) {
      department_employees_[e.department].Insert(std::move(e.id));
    }
  }
}

// --- Index helpers (their lock is held) ---

void EnterpriseService::RemoveChildLocked(const std::string& parent, const std::string& id) {
  // Drops every copy of |id|. An unknown parent is left alone, and a list that becomes empty keeps
  // its entry in children_.
  auto it = children_.find(parent);
  if (it == children_.end()) return;
  std::vector<std::string>& list = it->second;
  list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

void EnterpriseService::AddChildLocked(const std::string& parent, const std::string& id) {
  // Creates the parent's entry when it is first seen; the linear search keeps the list free of
  // duplicates in order of first addition.
  std::vector<std::string>& list = children_[parent];
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

void EnterpriseService::RemoveFromDepartmentLocked(const std::string& department,
                                                   const std::string& user_id) {
  auto it = department_employees_.find(department);
  // A department with no member set is not given one here.
  if (it != department_employees_.end()) it->second.Erase(user_id);
}

bool EnterpriseService::IsEmployeeNotFlaggedLocked(const std::string& user_id) const {
  // True unless the stored table or a push gave the employee a removed status (1, 5 or -99).
  return removed_employees_.count(user_id) == 0;
}

// --- Posting operations ---

void EnterpriseService::GetEnterpriseInfo(const std::string& user_id,
                                          const AsynCallback& callback) {
  // Each posting method copies its arguments into a task and returns at once; the request runs
  // later on the core thread, and without a core nothing is posted.
  if (IVela* vela = GetVela()) vela->PostTask(new GetEnterpriseInfoTask(user_id, callback));
}

void EnterpriseService::GetDepartments(const std::string& enterprise_id,
                                       const std::string& department_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetDepartmentsTask(enterprise_id, department_id));
}

void EnterpriseService::GetEmployees(const std::string& enterprise_id,
                                     const std::string& department_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetEmployeeTask(enterprise_id, department_id));
}

void EnterpriseService::RefreshPresByDepartments(const std::vector<std::string>& department_ids) {
  if (IVela* vela = GetVela()) vela->PostTask(new RefreshPresDepTask(department_ids));
}

void EnterpriseService::RefreshPresByUsers(const std::vector<std::string>& user_ids) {
  if (IVela* vela = GetVela()) vela->PostTask(new RefreshPresUserTask(user_ids));
}

void EnterpriseService::SyncEnterpriseData() {
  // Passes the stored enterprise id as it stands when called, before or after any info answer.
  if (auto* timetag = GetService<ITimetagService>()) timetag->SyncEnterpriseData(GetEnterpriseId());
}

// --- Requests (core thread) ---

int32_t EnterpriseService::DoGetEnterpriseInfo(const std::string& user_id) {
  IVela* vela = GetVela();
  // The requested user id travels under the Domain tag E.2.
  if (!vela) return kResTimeout;
  Property request;
  request.SetString(kEntTagDomain, user_id);
  LinkFrame frame(kServiceEnterprise, kEntCmdGetInfo);
  // The wait bound is read once per request, so a new value takes effect at the next request.
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, info_wait_s_.load());
  // Without a reply the frame says why: 408, 5007 or 5005.
  int32_t code = frame.error_;
  if (code != kResSuccess) {
    ZLOG(qbase::kLogNormal, "-------Get Enterprise info error, code : %d----\n", code);
    return code;
  }
  Property info;
  reply->pop(info);
  // Stored under the core's own user id, whatever |user_id| was asked about.
  MergePushedRow(vela, kEnterpriseDataset, OwnUser(vela), info, true, IsCompanyField, g_dropped_fields);
  // Both values come from this answer: the user data sync starts for the enterprise id in the
  // reply, and the enterprise time tag is set to the reply's E.3.
  if (auto* timetag = vela->GetService<ITimetagService>()) {
    timetag->SyncUserData(info.GetString(kEntTagEnterpriseId));
    timetag->SetTimeTag(kTagEnterprise, info.GetUint32(kEntTagTimeTag));
  }
  return code;
}

void EnterpriseService::DoGetDepartments(const std::string& enterprise_id,
                                         const std::string& department_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  Property request;
  request.SetString(kEntTagEnterpriseId, enterprise_id);
  request.SetString(kEntTagDepartmentId, department_id);
  uint32_t tag = 0;
  // Without a time-tag service the request goes out with time tag 0.
  if (auto* timetag = vela->GetService<ITimetagService>()) tag = timetag->GetTimeTag(kEntUpdateDataset);
  request.SetUint32(kEntTagTimeTag, tag);
  LinkFrame frame(kServiceEnterprise, kEntCmdGetDepartments);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  // A failed or missing answer leaves the index and the store as they were.
  if (!reply || frame.error_ != kResSuccess) return;
  MapProperty rows;
  reply->pop(rows);
  std::lock_guard<std::mutex> lock(department_mutex_);
  auto it = children_.find(department_id);
  // Only a department the index already holds as a parent is refreshed. Example: asking for a
  // department with no children entry drops the answer whole, so none of its rows are stored.
  if (it == children_.end()) return;
  // The child list is replaced by the answer's ids in the order rows.props() walks them; roots and
  // removed departments are not touched.
  it->second.clear();
  for (const auto& [id, row] : rows.props()) {
    it->second.push_back(id);
    MergePushedRow(vela, kDepartmentsDataset, id, row, false, IsCompanyField, g_dropped_fields);
  }
}

void EnterpriseService::DoGetEmployees(const std::string& enterprise_id,
                                       const std::string& department_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceEnterprise, kEntCmdGetEmployees);
  qbase::Unpack* reply = vela->SendFrameAndWait(
      frame, RefreshPresDepRequest(enterprise_id, {department_id}), wait_s_.load());
  if (!reply || frame.error_ != kResSuccess) return;
  MapProperty rows;
  reply->pop(rows);
  std::lock_guard<std::mutex> lock(employee_mutex_);
  auto it = department_employees_.find(department_id);
  // The set is cleared only when it exists, so the answer replaces the members rather than adding
  // to them.
  if (it != department_employees_.end()) it->second.Clear();
  for (const auto& [account, row] : rows.props()) {
    std::string user_id = account + "@" + row.GetString(kEntTagDomain);
    MergePushedRow(vela, kEmployeesDataset, user_id, row, true, IsCompanyField, g_dropped_fields);
    if (it != department_employees_.end()) it->second.Insert(user_id);
  }
}

void EnterpriseService::DoRefreshPresByDepartments(const std::vector<std::string>& department_ids) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceEnterprise, kEntCmdRefreshPresByDepartments);
  // Sends without waiting, using the enterprise id stored at send time.
  vela->SendFrame(frame, RefreshPresDepRequest(GetEnterpriseId(), department_ids));
}

void EnterpriseService::DoRefreshPresByUsers(const std::vector<std::string>& user_ids) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceEnterprise, kEntCmdRefreshPresByUsers);
  vela->SendFrame(frame, RefreshPresUserRequest(user_ids));
}

void EnterpriseService::SetBroadcastMessageCallback(const AsynCallback& callback) {
  // Guarded because OnBroadcast copies the callback on the core thread.
  std::lock_guard<std::mutex> lock(callback_mutex_);
  broadcast_callback_ = callback;
}

// --- Pushes (core thread) ---

int32_t EnterpriseService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                                    const qbase::Unpack& body) {
  (void)task;
  IVela* vela = GetVela();
  // The first switch only sorts commands: a broadcast is handled at once, a known push falls
  // through to the code test, and anything else is reported unknown with its body unread.
  switch (frame.command_id_) {
    case kEntCmdBroadcast: {
      // No code test: a notice is shown whatever the frame says.
      Property message;
      body.pop(message);
      OnBroadcast(message);
      // The notice is shown either way, but the result still reports a failing code.
      return frame.error_ == kResSuccess ? kPacketHandled : kPacketResultNotSuccess;
    }
    case kEntCmdDepartmentsPush:
    case kEntCmdEmployeesPush:
    case kEntCmdRefreshPresByDepartments:
    case kEntCmdRefreshPresByUsers:
    case kEntCmdAdminType:
    case kEntCmdUpdateMark:
    case kEntCmd212:
    case kEntCmdEnterprisePush:
      break;
    default:
      return kPacketUnknownCommand;
  }
  // A failing push is not read at all, so nothing is applied.
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  // Without a core the push counts as handled, with its body unread.
  if (!vela) return kPacketHandled;
  switch (frame.command_id_) {
    case kEntCmdDepartmentsPush: {
      MapProperty rows;
      body.pop(rows);
      ApplyDepartments(rows);
      break;
    }
    case kEntCmdEmployeesPush: {
      MapProperty rows;
      body.pop(rows);
      ApplyEmployees(rows);
      break;
    }
    case kEntCmdRefreshPresByDepartments: {
      RefreshPresDepResponse response;
      // The answer's id list is decoded but only its rows are applied.
      body.pop(response);
      ApplyPresence(response.rows_);
      break;
    }
    case kEntCmdRefreshPresByUsers: {
      RefreshPresUserResponse response;
      body.pop(response);
      ApplyPresence(response);
      break;
    }
    case kEntCmdAdminType: {
      EnterpriseAdminTypeRes response;
      body.pop(response);
      // Written straight into the own enterprise row; GetAdminType reads it back.
      vela->SetDocUInt(kEnterpriseDataset, OwnUser(vela), kEntTagAdminType, response.admin_type_,
                       true);
      break;
    }
    case kEntCmdUpdateMark: {
      Property mark;
      body.pop(mark);
      // Only E.402 of the pushed row is kept, in the update-mark dataset under the own user id.
      vela->SetDocValue(kEntUpdateDataset, OwnUser(vela), kEntTagUpdateMark,
                        mark.GetString(kEntTagUpdateMark), true);
      break;
    }
    case kEntCmd212: {
      Property ignored;
      // The body is read and dropped; the push is still reported handled.
      body.pop(ignored);
      break;
    }
    case kEntCmdEnterprisePush: {
      Property info;
      body.pop(info);
      // Merged like the info answer, but no time tag is set and no sync starts.
      MergePushedRow(vela, kEnterpriseDataset, OwnUser(vela), std::move(info), true, IsCompanyField,
                     g_dropped_fields);
      break;
    }
  }
  return kPacketHandled;
}

// Called only from OnPacket after the core was checked, as are ApplyEmployees and ApplyPresence,
// which also use the core pointer unchecked. Rows with a status other than 0 or 5 are neither
// indexed nor stored, though their time tag still counts.
void EnterpriseService::ApplyDepartments(MapProperty& rows) {
  IVela* vela = GetVela();
  uint32_t max_tag = 0;
  // Each row is stored by moving it out of |rows|.
  for (auto& [id, row] : rows.props()) {
    max_tag = std::max(max_tag, row.GetUint32(kEntTagTimeTag));
    int32_t status = row.GetInt32(kEntTagDepartmentStatus);
    // Copied before the row can be moved into the store.
    const std::string parent = row.GetString(kEntTagParent);
    // One row at a time under the lock, so getters wait for a row, not a push.
    std::lock_guard<std::mutex> lock(department_mutex_);
    if (status == kDepartmentRemoved) {
      // Read from the store before RemoveDocItem and the merge rewrite E.101, so it still names
      // the parent the index has.
      const std::string old_parent = GetParentDepartmentId(id);
      removed_departments_.insert(id);
      // The removed department's own child list goes, so its children leave every walk from the
      // roots while their rows stay in the store.
      children_.erase(id);
      RemoveChildLocked(parent, id);
      // The row is taken out of both the pushed parent's list and the stored parent's list,
      // whichever holds it.
      if (old_parent != parent) RemoveChildLocked(old_parent, id);
      // The stored row is removed and then merged back from the push.
      vela->RemoveDocItem(kDepartmentsDataset, id, true);
      MergePushedRow(vela, kDepartmentsDataset, id, std::move(row), false, IsCompanyField,
                     g_dropped_fields);
    } else if (status == 0) {
      removed_departments_.erase(id);  // reinstated
      const std::string old_parent = GetParentDepartmentId(id);
      if (parent.empty()) roots_.insert(id);
      else roots_.erase(id);  // moved under a parent
      // Example: D moving from A to B reads old parent A, leaves A's list, joins B's list, and the
      // merge then stores B as its parent.
      if (old_parent != parent) RemoveChildLocked(old_parent, id);
      if (!parent.empty()) AddChildLocked(parent, id);
      MergePushedRow(vela, kDepartmentsDataset, id, std::move(row), true, IsCompanyField,
                     g_dropped_fields);
    }
  }
  {
    std::lock_guard<std::mutex> lock(department_mutex_);
    // Each department push adds the default department back once it is missing from roots_, as it
    // is after a rebuild that found no such root: an empty child list and a stored row named
    // kNullDepartmentName with rank 0.
    if (!roots_.count(kNullDepartment)) {
      roots_.insert(kNullDepartment);
      children_[kNullDepartment];
      Property null_row;
      null_row.SetString(kEntTagDepartmentName, kNullDepartmentName);
      null_row.SetUint32(kEntTagDepartmentRank, 0);
      vela->SetDocItem(kDepartmentsDataset, kNullDepartment, null_row, true);
    }
  }
  auto* timetag = vela->GetService<ITimetagService>();
  // The tag only rises. Example: stored 500 with a push maximum of 480 is left alone, while 520
  // sets 520; a push with no E.3 anywhere gives 0 and changes nothing.
  if (timetag && max_tag > timetag->GetTimeTag(kTagDepartments))
    timetag->SetTimeTag(kTagDepartments, max_tag);
}

void EnterpriseService::ApplyEmployees(MapProperty& rows) {
  IVela* vela = GetVela();
  uint32_t max_tag = 0;
  // Each row is stored by moving it out of |rows|.
  for (auto& [account, row] : rows.props()) {
    max_tag = std::max(max_tag, row.GetUint32(kEntTagTimeTag));
    const std::string user_id = account + "@" + row.GetString(kEntTagDomain);
    const int32_t status = row.GetInt32(kEntTagStatus);
    const bool listed = row.GetUint32(kEntTagListed) != 0;
    // An employee pushed without a department is filed under "null", and the row itself is changed
    // so the stored copy names it too.
    std::string department = row.GetString(kEntTagDepartment);
    if (department.empty()) {
      department = kNullDepartment;
      row.SetString(kEntTagDepartment, department);
    }
    bool found = false;
    std::string old_department;
    // Read before the lock and before the merge, so it holds the department the index filed the
    // employee under.
    vela->GetDocValue(kEmployeesDataset, user_id, kEntTagDepartment, old_department, &found);

    std::lock_guard<std::mutex> lock(employee_mutex_);
    // A listed employee with status 0 joins its department. A status that is neither 0 nor a
    // removed status, while listed, matches no branch, so such a row is not stored.
    if (status == 0 && listed) {
      if (found && old_department != department) {
        // Moved: leaves the old department (the list removes the row).
        RemoveFromDepartmentLocked(old_department, user_id);
        if (IsEmployeeNotFlaggedLocked(user_id))
          vela->RemoveDocItem(kEmployeesDataset, user_id, true);
      }
      // erase returns 1 only when the employee was flagged, so only a reinstated employee has its
      // old row dropped first.
      if (removed_employees_.erase(user_id)) {
        // Reinstated: the stored removed row goes, the row comes back new.
        vela->RemoveDocItem(kEmployeesDataset, user_id, false);
      }
      // operator[] creates the department's member set when it is first seen.
      department_employees_[department].Insert(user_id);
      MergePushedRow(vela, kEmployeesDataset, user_id, std::move(row), true, IsCompanyField,
                     g_dropped_fields);
    } else if (IsRemovedEmployeeStatus(status) || !listed) {
      // Taken out of both the stored and the pushed department, since either may hold it.
      if (found) RemoveFromDepartmentLocked(old_department, user_id);
      RemoveFromDepartmentLocked(department, user_id);
      // Only a removed status flags the employee; one that is merely not listed stays unflagged.
      if (IsRemovedEmployeeStatus(status)) removed_employees_.insert(user_id);
      // A row that never existed raises no removal.
      if (found) vela->RemoveDocItem(kEmployeesDataset, user_id, true);
      else vela->RemoveDocItem(kEmployeesDataset, user_id, false);
      // Merged after the removal, so the pushed row replaces the old one.
      MergePushedRow(vela, kEmployeesDataset, user_id, std::move(row), false, IsCompanyField,
                     g_dropped_fields);
    }
  }
  auto* timetag = vela->GetService<ITimetagService>();
  if (timetag && max_tag > timetag->GetTimeTag(kTagEmployees))
    timetag->SetTimeTag(kTagEmployees, max_tag);
}

void EnterpriseService::ApplyPresence(const MapProperty& rows) {
  IVela* vela = GetVela();
  // The current state comes from the presence service when there is one, otherwise straight from
  // the presence dataset.
  auto* pres = vela->GetService<IPresService>();
  for (const auto& [user_id, row] : rows.props()) {
    uint32_t stored = 0;
    if (pres) stored = pres->GetUserPres(user_id, false);
    else vela->GetDocUInt(kPresDataset, user_id, kPresState, stored);
    // A row whose state equals the current one is not merged at all. Example: current 1 and pushed
    // 1 skip the row, while current 1 and pushed 2 merge it.
    if (row.GetUint32(kPresState) != stored)
      MergePushedRow(vela, kPresDataset, user_id, row, true, IsPresenceField, g_dropped_presence_fields);
  }
}

void EnterpriseService::OnBroadcast(const Property& message) {
  // A notice whose title and content are both blank or control bytes is dropped before the
  // callback is looked at.
  if (!HasVisibleText(message.GetString(kEntTagBroadcastTitle)) &&
      !HasVisibleText(message.GetString(kEntTagBroadcastContent)))
    return;
  AsynCallback callback;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    // Copied under the lock and run outside it, so a callback that sets a new callback does not
    // block on callback_mutex_.
    callback = broadcast_callback_;
  }
  if (callback.is_null()) return;
  GetBroadcastMessageCallbackParam param;
  param.message_ = message;
  callback.Run(&param);
}

// --- Getters ---

std::string EnterpriseService::EnterpriseValue(uint32_t tag) {
  // These getters start from "" or 0, which is what the caller gets without a core.
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kEnterpriseDataset, OwnUser(vela), tag, value);
  return value;
}

uint32_t EnterpriseService::EnterpriseUInt(uint32_t tag) {
  uint32_t value = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kEnterpriseDataset, OwnUser(vela), tag, value);
  return value;
}

std::string EnterpriseService::DepartmentValue(const std::string& id, uint32_t tag) {
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kDepartmentsDataset, id, tag, value);
  return value;
}

std::string EnterpriseService::EmployeeValue(const std::string& id, uint32_t tag) {
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kEmployeesDataset, id, tag, value);
  return value;
}

std::string EnterpriseService::GetEnterpriseId() { return EnterpriseValue(kEntTagEnterpriseId); }

std::string EnterpriseService::GetEnterpriseString202() {
  return EnterpriseValue(kEntTagString202);
}

std::string EnterpriseService::GetOwnDomain() {
  IVela* vela = GetVela();
  if (!vela) return std::string();
  std::string user = OwnUser(vela);
  size_t at = user.find('@');
  return at == std::string::npos ? std::string() : user.substr(at + 1);
}

uint32_t EnterpriseService::GetEnterpriseFlagsHigh() {
  uint32_t high = EnterpriseUInt(kEntTagFlags) & 0xF00;
  // Example: flags 0x312 give 0x300, while flags 0x012 mask to 0 and give 0x200, so 0 is never
  // returned.
  return high ? high : 0x200;
}

int32_t EnterpriseService::GetAdminType() {
  // The stored unsigned value is reinterpreted as signed, so 0xFFFFFFFF reads as -1.
  return static_cast<int32_t>(EnterpriseUInt(kEntTagAdminType));
}

// Only the low four bits count: 0x211 gives true, 0x213 gives false.
bool EnterpriseService::IsEnterpriseFlagLowOne() { return (EnterpriseUInt(kEntTagFlags) & 0xF) == 1; }

uint32_t EnterpriseService::GetEnterpriseUpdateMark() {
  uint32_t value = 0;
  if (IVela* vela = GetVela())
    vela->GetDocUInt(kEntUpdateDataset, OwnUser(vela), kEntTagUpdateMark, value);
  return value;
}

void EnterpriseService::GetEnterpriseFields302(std::string& text, uint32_t& number) {
  // Two separate store reads, so a push between them can leave the pair from different rows.
  text = EnterpriseValue(kEntTag302);
  number = EnterpriseUInt(kEntTag303);
}

std::string EnterpriseService::GetDepartmentName(const std::string& department_id) {
  return DepartmentValue(department_id, kEntTagDepartmentName);
}

std::string EnterpriseService::GetParentDepartmentId(const std::string& department_id) {
  return DepartmentValue(department_id, kEntTagParent);
}

void EnterpriseService::GetSubDepartments(const std::string& department_id,
                                          std::vector<std::string>& out) {
  out.clear();
  std::lock_guard<std::mutex> lock(department_mutex_);
  auto it = children_.find(department_id);
  // An unknown department leaves |out| empty.
  if (it != children_.end()) out = it->second;
}

void EnterpriseService::GetRootDepartments(std::vector<std::string>& out, bool with_default) {
  out.clear();
  std::lock_guard<std::mutex> lock(department_mutex_);
  for (const std::string& id : roots_)
    if (with_default || id != kNullDepartment) out.push_back(id);
}

void EnterpriseService::GetAllDepartmentChildren(
    std::map<std::string, std::vector<std::string>>& out) {
  std::lock_guard<std::mutex> lock(department_mutex_);
  // The whole map is copied under the lock.
  out = children_;
}

void EnterpriseService::GetDepartmentEmployees(const std::string& department_id,
                                               std::vector<std::string>& out, bool recursive) {
  // Depth first with an explicit stack and a visited set: a cycle in the
  // server's data ends, a deep tree never overflows the stack. Each lock is
  // held only while one department is copied.
  std::vector<std::string> stack = {department_id};
  std::set<std::string> visited;
  std::vector<std::string> children;
  while (!stack.empty()) {
    std::string id = std::move(stack.back());
    stack.pop_back();
    // Example: A with children [B, C] and B with [D] appends A, B, D, C, each department at most
    // once. |out| is appended to, not cleared.
    if (!visited.insert(id).second) continue;
    {
      std::lock_guard<std::mutex> lock(employee_mutex_);
      auto it = department_employees_.find(id);
      if (it != department_employees_.end()) it->second.AppendTo(&out);
    }
    // Non-recursive reads stop after the first department.
    if (!recursive) break;
    {
      std::lock_guard<std::mutex> lock(department_mutex_);
      auto it = children_.find(id);
      if (it == children_.end()) continue;
      children = it->second;
    }
    // Pushed in reverse, so children are popped in list order.
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

uint32_t EnterpriseService::GetDepartmentRank(const std::string& department_id) {
  uint32_t value = 0;
  if (IVela* vela = GetVela())
    vela->GetDocUInt(kDepartmentsDataset, department_id, kEntTagDepartmentRank, value);
  return value;
}

std::string EnterpriseService::GetDepartmentString105(const std::string& department_id) {
  return DepartmentValue(department_id, kEntTagDepartment105);
}

std::string EnterpriseService::GetDepartmentString107(const std::string& department_id) {
  return DepartmentValue(department_id, kEntTagDepartment107);
}

bool EnterpriseService::IsDepartmentNotFlagged(const std::string& department_id) {
  std::lock_guard<std::mutex> lock(department_mutex_);
  return removed_departments_.count(department_id) == 0;
}

void EnterpriseService::GetAllEmployees(std::vector<std::string>& out) {
  // Every root's tree, depth first as GetDepartmentEmployees walks it (a
  // visited set per root), in one hold of the department lock; then the
  // employees, one department per hold of the employee lock.
  std::vector<std::string> order;
  {
    std::lock_guard<std::mutex> lock(department_mutex_);
    std::vector<const std::string*> stack;
    // The pointers and views point into roots_ and children_ and stay valid only while the
    // department lock is held, which is why every id is copied into |order| before it is released.
    std::unordered_set<std::string_view> visited;
    for (const std::string& root : roots_) {
      visited.clear();
      stack.assign(1, &root);
      while (!stack.empty()) {
        const std::string* id = stack.back();
        stack.pop_back();
        if (!visited.insert(*id).second) continue;
        order.push_back(*id);
        auto it = children_.find(*id);
        if (it == children_.end()) continue;
        for (auto child = it->second.rbegin(); child != it->second.rend(); ++child)
          stack.push_back(&*child);
      }
    }
  }
  // |out| grows once: 100,000 names copied into a vector that doubles as it
  // goes touch twice the memory, and fresh pages are what this costs most.
  size_t total = 0;
  {
    std::lock_guard<std::mutex> lock(employee_mutex_);
    for (const std::string& id : order) {
      auto it = department_employees_.find(id);
      // Size settles each member set, so the later AppendTo finds it settled unless a push changes
      // it between the holds; |total| only sizes the reservation, and a change costs at most one
      // regrowth.
      if (it != department_employees_.end()) total += it->second.Size();
    }
  }
  out.reserve(out.size() + total);
  for (const std::string& id : order) {
    // The lock is taken once per department, so a push can run between two departments.
    std::lock_guard<std::mutex> lock(employee_mutex_);
    auto it = department_employees_.find(id);
    if (it != department_employees_.end()) it->second.AppendTo(&out);
  }
}

std::string EnterpriseService::GetDepartmentIdOfUser(const std::string& user_id) {
  return EmployeeValue(user_id, kEntTagDepartment);
}

std::string EnterpriseService::GetEmployeeName(const std::string& user_id) {
  return EmployeeValue(user_id, kEntTagName);
}

std::string EnterpriseService::GetTopDepartmentOfUser(const std::string& user_id) {
  std::string id = GetDepartmentIdOfUser(user_id);
  std::set<std::string> visited = {id};
  for (;;) {
    // Example: a user in D, with D under B and B under A, gives A. With A and B each the other's
    // parent and the user in A, it gives B.
    std::string parent = GetParentDepartmentId(id);
    // A cycle in the server's data ends at the last department not seen twice.
    if (parent.empty() || !visited.insert(parent).second) return id;
    id = std::move(parent);
  }
}

uint32_t EnterpriseService::GetEmployeeRank(const std::string& user_id) {
  uint32_t value = 0;
  if (IVela* vela = GetVela())
    vela->GetDocUInt(kEmployeesDataset, user_id, kEntTagEmployeeRank, value);
  return value;
}

std::string EnterpriseService::GetFullDepartmentPath(const std::string& user_id) {
  std::string id = GetDepartmentIdOfUser(user_id);
  std::string path = GetDepartmentName(id);
  // The default department is named alone, without walking parents.
  if (id == kNullDepartment) return path;
  std::set<std::string> visited = {id};
  for (std::string parent = GetParentDepartmentId(id);
       !parent.empty() && visited.insert(parent).second; parent = GetParentDepartmentId(parent))
    path = GetDepartmentName(parent) + "|" + path;
  return path;
}

uint32_t EnterpriseService::GetEmployeeField21(const std::string& user_id) {
  uint32_t value = 0;
  // The raw listed value E.21, 0 when no core is present.
  if (IVela* vela = GetVela()) vela->GetDocUInt(kEmployeesDataset, user_id, kEntTagListed, value);
  return value;
}

bool EnterpriseService::IsEmployeeNotFlagged(const std::string& user_id) {
  // Takes the employee lock that the Locked variant expects its caller to hold.
  std::lock_guard<std::mutex> lock(employee_mutex_);
  return IsEmployeeNotFlaggedLocked(user_id);
}
