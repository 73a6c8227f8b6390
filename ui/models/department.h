// A department of the company browser: its information, and its
// sub-departments and employees, each list read from the directory on first
// access and kept in the directory's order (higher rank first; employees
// with any presence before those offline; equal ranks by id). The owning
// view changes the lists on the directory notifications; a list never read
// is left alone and read fresh when first asked for.
//
// Order: a list is kept in descending order of its comparison
// (CompareDepartmentOrder, CompareEmployeeOrder). A whole list read at once
// reads each child's key (rank; presence and rank) once and sorts stably;
// a single entry goes before the first entry that compares smaller than it,
// so after the entries equal to it. Each entry keeps the key it was sorted
// in with, read again when the entry is replaced.
//
// Threads: the GUI thread.
#ifndef UI_MODELS_DEPARTMENT_H_
#define UI_MODELS_DEPARTMENT_H_

#include <QString>

#include <cstdint>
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

// What the employee comparison reads of one employee: whether its presence
// is anything but 0, and its rank (unsigned).
struct EmployeeOrder {
  bool present = false;
  uint32_t rank = 0;
};

// -1, 0, +1; +1 when |a| is shown before |b|. Departments: the higher rank,
// then at equal ranks the text comparison of |b| with |a| (so the smaller
// id). Employees: presence not 0 first, then as departments.
int CompareDepartmentOrder(const QString& a, uint32_t rank_a, const QString& b, uint32_t rank_b);
int CompareEmployeeOrder(const QString& a, const EmployeeOrder& key_a, const QString& b,
                         const EmployeeOrder& key_b);

class Department;
using DepartmentPtr = std::shared_ptr<Department>;
using DepartmentInfoPtr = std::shared_ptr<DepartmentInfo>;

class Department {
 public:
  // Reads its information and rank from the directory (null information
  // when unknown).
  explicit Department(const QString& department_id);

  DepartmentInfoPtr departmentInfo;
  QString departmentID() const { return id_; }
  QString departmentName() const { return departmentInfo ? departmentInfo->departmentName : QString(); }
  void setDepartmentInfo(const DepartmentInfoPtr& info) { departmentInfo = info; }
  // The rank read when the department was made or last sorted in.
  uint32_t rank() const { return rank_; }

  // Built on first access.
  const std::vector<DepartmentPtr>& subDepartments();
  const std::vector<ContactUserPtr>& contactUsers();
  // Sub-departments plus employees (reads both lists).
  int numOfChildren();
  // The same count without reading either list: the lists' sizes once
  // read, else the directory's counts.
  int countOfChildren() const;
  // Sub-departments first, then employees; empty beyond the end.
  using Child = std::variant<std::monostate, DepartmentPtr, ContactUserPtr>;
  Child childItemAtIndex(int index);
  // Drops both lists; the next access reads them again.
  void reloadData();

  // On a list already read; nothing otherwise.
  void addContactUser(const ContactUserPtr& user);
  void updateContactUser(const ContactUserPtr& user);
  void removeContactUser(const QString& user_id);
  // The sorted insert of one employee (its rank read now).
  void onAddContactUser(const ContactUserPtr& user);
  // An entry with that id is taken out, sorted in again with its rank read
  // now and given |info|; a missing one is added.
  void insertOrRepalceSubDepartmentInfo(const DepartmentInfoPtr& info);
  void addSubDepartment(const DepartmentPtr& department);
  void removeSubDepartment(const QString& department_id);
  DepartmentPtr findSubDepartment(const QString& department_id);
  // Reads the rank again (before the department is sorted in anew).
  void refreshRank();

  bool subDepartmentsLoaded() const { return sub_departments_.has_value(); }
  bool contactUsersLoaded() const { return contact_users_.has_value(); }

 private:
  QString id_;
  uint32_t rank_ = 0;
  std::optional<std::vector<DepartmentPtr>> sub_departments_;
  std::optional<std::vector<ContactUserPtr>> contact_users_;
  std::vector<EmployeeOrder> user_keys_;  // beside contact_users_
};

#endif  // UI_MODELS_DEPARTMENT_H_
