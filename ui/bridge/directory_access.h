// The company directory the core keeps as the directory windows read and
// change it: departments and their employees (enterprise service 400), the
// user's favourite departments (402), what an employee row shows of the
// user-information (21) and presence (10) services, and the directory's
// refresh through the time-tag service (11), in plain types. The real one
// (ui/bridge/directory_access_core.cc) calls the services; tests install
// their own with setCurrent (ui/testing/access_fakes.h). EnterpriseHelper
// (ui/enterprise/enterprise_helper.h) is the windows' façade over it and
// keeps the rules (the directory's order, a user's department path) and the
// Qt types.
//
// Ids are texts. Nothing reports an error: without a needed service a read
// answers its empty value (nullopt, "", 0, false, an empty list) and a
// change does nothing; an id the directory does not hold reads as an empty
// name, rank 0 and empty lists.
//
// Threads: the GUI thread. Favourite changes come back as the "fdlist"
// notifications.
#ifndef UI_BRIDGE_DIRECTORY_ACCESS_H_
#define UI_BRIDGE_DIRECTORY_ACCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// An employee's row: the directory's name of the employee, the portrait
// and the presence (not folded).
struct EmployeeRecord {
  std::string name;
  int64_t portrait = 0;
  uint32_t presence = 0;
};

// What the directory's order reads of an employee.
struct EmployeeKey {
  uint32_t presence = 0;
  uint32_t rank = 0;
};

class DirectoryAccess {
 public:
  virtual ~DirectoryAccess() = default;

  // The enterprise service (400) exists.
  virtual bool available() = 0;
  // The services an employee's row needs (21, 401, 10 and 400) all exist.
  virtual bool hasEmployeeServices() = 0;
  // Nullopt unless hasEmployeeServices.
  virtual std::optional<EmployeeRecord> employee(const std::string& user_id) = 0;
  // Nullopt without services 400 and 10.
  virtual std::optional<EmployeeKey> employeeKey(const std::string& user_id) = 0;
  virtual std::string departmentName(const std::string& department_id) = 0;
  // The department's own employees (not its sub-departments'), in the
  // service's order.
  virtual std::vector<std::string> departmentEmployees(const std::string& department_id) = 0;
  virtual std::vector<std::string> subDepartments(const std::string& department_id) = 0;
  // The top-level departments, the default one for employees without a
  // department included.
  virtual std::vector<std::string> rootDepartments() = 0;
  virtual std::string departmentOfUser(const std::string& user_id) = 0;
  // "" for a top-level department.
  virtual std::string parentDepartment(const std::string& department_id) = 0;
  virtual uint32_t departmentRank(const std::string& department_id) = 0;
  virtual uint32_t employeeRank(const std::string& user_id) = 0;

  // The favourite departments in the service's order.
  virtual std::vector<std::string> favouriteDepartments() = 0;
  virtual bool isFavourite(const std::string& department_id) = 0;
  virtual void addFavourite(const std::string& department_id) = 0;
  virtual void removeFavourite(const std::string& department_id) = 0;

  // Asks the time-tag service to synchronise the own company's directory;
  // false, and nothing sent, without services 11 and 400.
  virtual bool syncDirectory() = 0;

  // The installed one, else the core's.
  static DirectoryAccess& current();
  static void setCurrent(DirectoryAccess* access);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_DIRECTORY_ACCESS_H_
