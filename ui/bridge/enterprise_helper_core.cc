// EnterpriseHelper's calls of the enterprise (400), favourite-department
// (402), contact-list (401), user-information (21) and presence (10)
// services, and the directory refresh through the time-tag service (11).
#include <list>
#include <set>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/enterprise/enterprise_helper.h"
#include "ui/util/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Works for both the vector and the list the services fill, keeping their order and reserving the
// size first.
template <typename Container>
QStringList ToList(const Container& ids) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(ids.size()));
  for (const std::string& id : ids) out << Q(id);
  return out;
}

// The same four services getContactUserByIDFromDocument requires, so a count is given only where a
// row could be built.
bool HasContactUserServices() {
  return GetService<IUInfoService>() && GetService<IFcListService>() &&
         GetService<IPresService>() && GetService<IEnterpriseService>();
}

}  // namespace

ContactUserPtr EnterpriseHelper::getContactUserByIDFromDocument(const QString& user_id) {
  auto* uinfo = GetService<IUInfoService>();
  auto* pres = GetService<IPresService>();
  auto* ent = GetService<IEnterpriseService>();
  // Any of the four services missing gives nullptr, including the contact-list service, which is
  // not read below.
  if (!uinfo || !GetService<IFcListService>() || !pres || !ent) return nullptr;
  const std::string id = Std(user_id);
  auto user = std::make_shared<ContactUser>();
  user->userID = user_id;
  // The nickname field takes the enterprise directory's employee name, not the user-information
  // nickname.
  user->nickname = Q(ent->GetEmployeeName(id));
  user->portrait = uinfo->GetPortraitId(id);
  user->onlineState = pres->GetUserPres(id, false);
  return user;
}

DepartmentInfoPtr EnterpriseHelper::getDepartmentInfoByIDFromDocument(const QString& department_id) {
  auto* ent = GetService<IEnterpriseService>();
  // Without the service this is nullptr; otherwise an object is always built, with an empty name
  // for an id the directory does not hold.
  if (!ent) return nullptr;
  return std::make_shared<DepartmentInfo>(department_id,
                                          Q(ent->GetDepartmentName(Std(department_id))));
}

QStringList EnterpriseHelper::getDepartmentEmployees(const QString& department_id) {
  auto* ent = GetService<IEnterpriseService>();
  std::vector<std::string> ids;
  if (ent) ent->GetDepartmentEmployees(Std(department_id), ids, false);
  return ToList(ids);
}

QStringList EnterpriseHelper::getSubDepartments(const QString& department_id) {
  auto* ent = GetService<IEnterpriseService>();
  std::vector<std::string> ids;
  if (ent) ent->GetSubDepartments(Std(department_id), ids);
  return ToList(ids);
}

QString EnterpriseHelper::getDepartmentIDOfUser(const QString& user_id) {
  auto* ent = GetService<IEnterpriseService>();
  return ent ? Q(ent->GetDepartmentIdOfUser(Std(user_id))) : QString();
}

QString EnterpriseHelper::getParentDepartmentID(const QString& department_id) {
  auto* ent = GetService<IEnterpriseService>();
  return ent ? Q(ent->GetParentDepartmentId(Std(department_id))) : QString();
}

uint32_t EnterpriseHelper::getDepartmentRank(const QString& department_id) {
  auto* ent = GetService<IEnterpriseService>();
  return ent ? ent->GetDepartmentRank(Std(department_id)) : 0;
}

uint32_t EnterpriseHelper::getEmployeeRank(const QString& user_id) {
  auto* ent = GetService<IEnterpriseService>();
  return ent ? ent->GetEmployeeRank(Std(user_id)) : 0;
}

QStringList EnterpriseHelper::getAllFrequencyDepartments() {
  auto* fd = GetService<IFdListService>();
  std::list<std::string> ids;
  if (fd) fd->GetAllFd(ids);
  return ToList(ids);
}

bool EnterpriseHelper::isDepartmentInFavorate(const QString& department_id) {
  auto* fd = GetService<IFdListService>();
  // A null QString answers false without asking the service; an empty non-null string is still
  // passed to IsFd.
  return fd && !department_id.isNull() && fd->IsFd(Std(department_id));
}

QStringList EnterpriseHelper::getRootDepartments() {
  auto* ent = GetService<IEnterpriseService>();
  std::vector<std::string> ids;
  if (ent) ent->GetRootDepartments(ids, true);
  return ToList(ids);
}

QStringList EnterpriseHelper::getFullDeptPathOfUser(const QString& user_id) {
  auto* ent = GetService<IEnterpriseService>();
  if (!ent) return {};
  // The path is built from the user's department upwards and prepended, so the top-level
  // department comes first.
  QStringList path;
  std::set<std::string> seen;
  std::string id = ent->GetDepartmentIdOfUser(Std(user_id));
  // The walk stops at an empty id or at an id already seen. For example, a user in D3 whose parent
  // is D1, with D1's parent "", gives [D1, D3]. If D1 and D2 name each other as parents and the
  // user is in D1, the walk stops at the repeated D1, giving [D2, D1].
  while (!id.empty() && seen.insert(id).second) {
    path.prepend(Q(id));
    id = ent->GetParentDepartmentId(id);
  }
  return path;
}

void EnterpriseHelper::addDepartmentToFd(const QString& department_id) {
  if (auto* fd = GetService<IFdListService>()) fd->AddFd(Std(department_id));
}

void EnterpriseHelper::removeDepartmentFromFd(const QString& department_id) {
  if (auto* fd = GetService<IFdListService>()) fd->RemoveFd(Std(department_id));
}

int EnterpriseHelper::compareDepartment(const QString& a, const QString& b) {
  // Both ranks are read from the service on each comparison; the ordering rule itself is
  // CompareDepartmentOrder's.
  return CompareDepartmentOrder(a, getDepartmentRank(a), b, getDepartmentRank(b));
}

EmployeeOrder EnterpriseHelper::employeeOrder(const QString& user_id) {
  auto* ent = GetService<IEnterpriseService>();
  auto* pres = GetService<IPresService>();
  // A missing service gives a value-initialised order, so such employees compare only by what that
  // default holds.
  if (!ent || !pres) return {};
  const std::string id = Std(user_id);
  // Presence is folded to a flag: any nonzero state, such as 258, is true, and only 0 is false.
  return {pres->GetUserPres(id, false) != 0, ent->GetEmployeeRank(id)};
}

int EnterpriseHelper::compareEmployee(const QString& a, const QString& b) {
  return CompareEmployeeOrder(a, employeeOrder(a), b, employeeOrder(b));
}

int EnterpriseHelper::countDepartmentEmployees(const QString& department_id) {
  // Gives 0 without the four row services, even when the enterprise service alone could list the
  // employees.
  if (!HasContactUserServices()) return 0;
  return static_cast<int>(getDepartmentEmployees(department_id).size());
}

bool SyncEnterpriseDirectory() {
  auto* timetag = GetService<ITimetagService>();
  auto* ent = GetService<IEnterpriseService>();
  // Both services are needed before the enterprise id is read; without either, false is returned
  // and nothing is sent.
  if (!timetag || !ent) return false;
  timetag->SyncEnterpriseData(ent->GetEnterpriseId());
  return true;
}
