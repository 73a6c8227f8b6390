// DirectoryAccess on the enterprise (400), favourite-department (402),
// contact-list (401), user-information (21), presence (10) and time-tag (11)
// services.
#include "ui/bridge/directory_access.h"

#include <list>

#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// Each method calls these lookups again instead of keeping a pointer, so every read sees whether
// the service exists at that moment.
IEnterpriseService* Enterprise() { return GetService<IEnterpriseService>(); }
IFdListService* Favourites() { return GetService<IFdListService>(); }

// A list of the enterprise service; empty without it.
template <typename Read>
std::vector<std::string> EnterpriseList(Read read) {
  // The read callback runs only when the enterprise service exists, so without it the caller gets
  // this empty vector.
  std::vector<std::string> ids;
  if (IEnterpriseService* ent = Enterprise()) read(*ent, ids);
  return ids;
}

// Each override checks its own services on every call and, if any is missing, answers its empty
// value (nullopt, "", 0, false or an empty list) or does nothing.
class CoreDirectoryAccess : public DirectoryAccess {
 public:
  bool available() override { return Enterprise() != nullptr; }
  bool hasEmployeeServices() override {
    return GetService<IUInfoService>() && GetService<IFcListService>() &&
           GetService<IPresService>() && Enterprise();
  }

  std::optional<EmployeeRecord> employee(const std::string& id) override {
    // The guard asks for all four row services, so a missing contact-list service makes this
    // nullopt even though the row's three fields come from the other three.
    if (!hasEmployeeServices()) return std::nullopt;
    // The name comes from the enterprise service's employee record, not from the user-information
    // nickname; the test expects "Robert (directory)" rather than "Bobby".
    return EmployeeRecord{Enterprise()->GetEmployeeName(id),
                          GetService<IUInfoService>()->GetPortraitId(id),
                          GetService<IPresService>()->GetUserPres(id, false)};
  }

  std::optional<EmployeeKey> employeeKey(const std::string& id) override {
    auto* ent = Enterprise();
    auto* pres = GetService<IPresService>();
    // Only the enterprise and presence services are needed, so this key can exist while employee()
    // answers nullopt; the test checks that case without the contact list.
    if (!ent || !pres) return std::nullopt;
    return EmployeeKey{pres->GetUserPres(id, false), ent->GetEmployeeRank(id)};
  }

  std::string departmentName(const std::string& department_id) override {
    auto* ent = Enterprise();
    return ent ? ent->GetDepartmentName(department_id) : std::string();
  }

  std::vector<std::string> departmentEmployees(const std::string& department_id) override {
    return EnterpriseList([&](IEnterpriseService& ent, std::vector<std::string>& ids) {
      ent.GetDepartmentEmployees(department_id, ids, false);
    });
  }
  std::vector<std::string> subDepartments(const std::string& department_id) override {
    return EnterpriseList([&](IEnterpriseService& ent, std::vector<std::string>& ids) {
      ent.GetSubDepartments(department_id, ids);
    });
  }
  std::vector<std::string> rootDepartments() override {
    return EnterpriseList([](IEnterpriseService& ent, std::vector<std::string>& ids) {
      ent.GetRootDepartments(ids, true);
    });
  }

  std::string departmentOfUser(const std::string& user_id) override {
    auto* ent = Enterprise();
    return ent ? ent->GetDepartmentIdOfUser(user_id) : std::string();
  }
  std::string parentDepartment(const std::string& department_id) override {
    auto* ent = Enterprise();
    return ent ? ent->GetParentDepartmentId(department_id) : std::string();
  }
  uint32_t departmentRank(const std::string& department_id) override {
    auto* ent = Enterprise();
    return ent ? ent->GetDepartmentRank(department_id) : 0;
  }
  uint32_t employeeRank(const std::string& user_id) override {
    auto* ent = Enterprise();
    return ent ? ent->GetEmployeeRank(user_id) : 0;
  }

  std::vector<std::string> favouriteDepartments() override {
    // The favourites service fills a std::list; it is copied into the vector in the same order.
    std::list<std::string> ids;
    if (auto* fd = Favourites()) fd->GetAllFd(ids);
    return std::vector<std::string>(ids.begin(), ids.end());
  }
  bool isFavourite(const std::string& department_id) override {
    auto* fd = Favourites();
    // Without the service this short-circuits to false and IsFd is never called.
    return fd && fd->IsFd(department_id);
  }
  void addFavourite(const std::string& department_id) override {
    if (auto* fd = Favourites()) fd->AddFd(department_id);
  }
  void removeFavourite(const std::string& department_id) override {
    if (auto* fd = Favourites()) fd->RemoveFd(department_id);
  }

  bool syncDirectory() override {
    auto* timetag = GetService<ITimetagService>();
    auto* ent = Enterprise();
    // Both services are checked before the enterprise id is read, so nothing is sent unless both
    // exist.
    if (!timetag || !ent) return false;
    timetag->SyncEnterpriseData(ent->GetEnterpriseId());
    return true;
  }
};

// Null means the core's implementation is used; setCurrent stores the pointer without taking
// ownership, so the installed object must outlive its installation and be replaced with null
// before it is destroyed.
DirectoryAccess* g_installed = nullptr;

}  // namespace

DirectoryAccess& DirectoryAccess::current() {
  // Built on the first call and kept until program exit; it answers whenever nothing is installed,
  // so setCurrent(nullptr) brings it back.
  static CoreDirectoryAccess core;
  return g_installed ? *g_installed : core;
}

void DirectoryAccess::setCurrent(DirectoryAccess* access) { g_installed = access; }
