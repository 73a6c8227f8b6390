// EnterpriseHelper: the directory's rules and the Qt types over
// DirectoryAccess.
#include "ui/enterprise/enterprise_helper.h"

#include <set>
#include <string>
#include <vector>

#include "ui/bridge/directory_access.h"
#include "ui/common/std_text.h"

namespace {

using zem_text::Std;
using zem_text::Q;

// Looks up the seam on each call and keeps nothing, so every helper below reads whatever
// DirectoryAccess::current() answers at that moment.
DirectoryAccess& Access() { return DirectoryAccess::current(); }

// Keeps the seam's order; an empty vector gives an empty list.
QStringList ToList(const std::vector<std::string>& ids) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(ids.size()));
  for (const std::string& id : ids) out << Q(id);
  return out;
}

}  // namespace

// Builds a new ContactUser on each call from the directory's record, so nickname is the directory
// name and presence is passed through as the raw state; the signature keeps its default. Null
// whenever the seam holds no record for the id.
ContactUserPtr EnterpriseHelper::getContactUserByIDFromDocument(const QString& user_id) {
  const std::optional<EmployeeRecord> employee = Access().employee(Std(user_id));
  if (!employee) return nullptr;
  auto user = std::make_shared<ContactUser>();
  user->userID = user_id;
  user->nickname = Q(employee->name);
  user->portrait = employee->portrait;
  user->onlineState = employee->presence;
  return user;
}

// Only availability is checked, so an id the directory does not hold still gives non-null info,
// with whatever name the seam answers for it.
DepartmentInfoPtr EnterpriseHelper::getDepartmentInfoByIDFromDocument(const QString& department_id) {
  DirectoryAccess& access = Access();
  if (!access.available()) return nullptr;
  return std::make_shared<DepartmentInfo>(department_id,
                                          Q(access.departmentName(Std(department_id))));
}

QStringList EnterpriseHelper::getDepartmentEmployees(const QString& department_id) {
  return ToList(Access().departmentEmployees(Std(department_id)));
}

QStringList EnterpriseHelper::getSubDepartments(const QString& department_id) {
  return ToList(Access().subDepartments(Std(department_id)));
}

// Answers a null QString when the directory is unavailable, which callers can tell apart from an
// empty id.
QString EnterpriseHelper::getDepartmentIDOfUser(const QString& user_id) {
  DirectoryAccess& access = Access();
  return access.available() ? Q(access.departmentOfUser(Std(user_id))) : QString();
}

QString EnterpriseHelper::getParentDepartmentID(const QString& department_id) {
  DirectoryAccess& access = Access();
  return access.available() ? Q(access.parentDepartment(Std(department_id))) : QString();
}

uint32_t EnterpriseHelper::getDepartmentRank(const QString& department_id) {
  return Access().departmentRank(Std(department_id));
}

uint32_t EnterpriseHelper::getEmployeeRank(const QString& user_id) {
  return Access().employeeRank(Std(user_id));
}

QStringList EnterpriseHelper::getAllFrequencyDepartments() {
  return ToList(Access().favouriteDepartments());
}

// A null id answers false without asking the seam.
bool EnterpriseHelper::isDepartmentInFavorate(const QString& department_id) {
  return !department_id.isNull() && Access().isFavourite(Std(department_id));
}

QStringList EnterpriseHelper::getRootDepartments() { return ToList(Access().rootDepartments()); }

// Walks from the user's department up through parents, prepending each id so the top-level one
// ends first; the walk stops at an empty id or at an id already in |seen|. Example: carol in p,
// p's parent q, q's parent p: {p}, then {q, p}, then p is seen and the walk ends.
QStringList EnterpriseHelper::getFullDeptPathOfUser(const QString& user_id) {
  DirectoryAccess& access = Access();
  QStringList path;
  std::set<std::string> seen;
  std::string id = access.departmentOfUser(Std(user_id));
  while (!id.empty() && seen.insert(id).second) {
    path.prepend(Q(id));
    id = access.parentDepartment(id);
  }
  return path;
}

void EnterpriseHelper::addDepartmentToFd(const QString& department_id) {
  Access().addFavourite(Std(department_id));
}

void EnterpriseHelper::removeDepartmentFromFd(const QString& department_id) {
  Access().removeFavourite(Std(department_id));
}

int EnterpriseHelper::compareDepartment(const QString& a, const QString& b) {
  // Reads each rank once per call; the order rule itself is CompareDepartmentOrder's.
  return CompareDepartmentOrder(a, getDepartmentRank(a), b, getDepartmentRank(b));
}

// A missing key gives the default order; any nonzero presence counts as present.
EmployeeOrder EnterpriseHelper::employeeOrder(const QString& user_id) {
  const std::optional<EmployeeKey> key = Access().employeeKey(Std(user_id));
  if (!key) return {};
  return {key->presence != 0, key->rank};
}

int EnterpriseHelper::compareEmployee(const QString& a, const QString& b) {
  return CompareEmployeeOrder(a, employeeOrder(a), b, employeeOrder(b));
}

int EnterpriseHelper::countDepartmentEmployees(const QString& department_id) {
  // Answers 0 without employee services even when the seam would list employees.
  if (!Access().hasEmployeeServices()) return 0;
  return static_cast<int>(getDepartmentEmployees(department_id).size());
}

bool SyncEnterpriseDirectory() { return Access().syncDirectory(); }
