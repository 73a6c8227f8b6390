// A department of the company browser: its information, and its
// sub-departments and employees, each list read from the directory on first
// access and kept sorted by the directory's comparisons (higher rank first;
// employees with any presence before those offline). The owning view
// changes the lists on the directory notifications; a list never read is
// left alone and read fresh when first asked for.
//
// Threads: the GUI thread.
#ifndef UI_MODELS_DEPARTMENT_H_
#define UI_MODELS_DEPARTMENT_H_

#include <QString>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "ui/models/contact_models.h"

class DepartmentInfo {
 public:
  DepartmentInfo(const QString& department_id, const QString& department_name)
      : departmentID(department_id), departmentName(department_name) {}
  QString departmentID, departmentName;
  // Takes the name only.
  void updateInfoUsingDepartmentInfo(const DepartmentInfo& other) { departmentName = other.departmentName; }
};

class Department;
using DepartmentPtr = std::shared_ptr<Department>;
using DepartmentInfoPtr = std::shared_ptr<DepartmentInfo>;

class Department {
 public:
  // Reads its information from the directory (null when unknown).
  explicit Department(const QString& department_id);

  DepartmentInfoPtr departmentInfo;
  QString departmentID() const { return departmentInfo ? departmentInfo->departmentID : QString(); }
  QString departmentName() const { return departmentInfo ? departmentInfo->departmentName : QString(); }
  void setDepartmentInfo(const DepartmentInfoPtr& info) { departmentInfo = info; }

  // Built on first access.
  std::vector<DepartmentPtr>& subDepartments();
  std::vector<ContactUserPtr>& contactUsers();
  // Sub-departments plus employees.
  int numOfChildren();
  // Sub-departments first, then employees; empty beyond the end.
  using Child = std::variant<std::monostate, DepartmentPtr, ContactUserPtr>;
  Child childItemAtIndex(int index);
  // Drops both lists; the next access reads them again.
  void reloadData();

  // On a list already read; nothing otherwise.
  void addContactUser(const ContactUserPtr& user);
  void updateContactUser(const ContactUserPtr& user);
  void removeContactUser(const QString& user_id);
  void onAddContactUser(const ContactUserPtr& user);
  void insertOrRepalceSubDepartmentInfo(const DepartmentInfoPtr& info);
  void addSubDepartment(const DepartmentPtr& department);
  void removeSubDepartment(const QString& department_id);
  DepartmentPtr findSubDepartment(const QString& department_id);

  bool subDepartmentsLoaded() const { return sub_departments_.has_value(); }
  bool contactUsersLoaded() const { return contact_users_.has_value(); }

 private:
  QString id_;
  std::optional<std::vector<DepartmentPtr>> sub_departments_;
  std::optional<std::vector<ContactUserPtr>> contact_users_;
};

#endif  // UI_MODELS_DEPARTMENT_H_
