// EnterpriseHelper: the front end's one door to the company directory the
// core keeps: departments and their employees (enterprise service 400), the
// user's favourite departments (402), and what an employee row shows of the
// user-information (21) and presence (10) services. Stateless; the reads
// and changes go through DirectoryAccess (ui/bridge/directory_access.h;
// tests install a fake), turned into Qt types and the directory's order
// here (ui/enterprise/enterprise_helper.cc).
//
// Department and user ids are texts. Nothing reports an error: without a
// needed service a read answers its empty value (null, "", 0, false, an
// empty list) and a change does nothing; an id the directory does not hold
// reads as empty names, rank 0 and empty lists.
//
// Order: the directory's lists are shown in descending order of the two
// comparisons below (see ui/models/department.h, which keeps them):
// departments by higher rank first, then by id in ascending text order;
// employees with any presence but 0 first, then higher rank, then id.
//
// Favourite changes are asynchronous: they come back as the "fdlist"
// notifications ("vela_notification_fdlist_*").
//
// Threads: the GUI thread.
#ifndef UI_ENTERPRISE_ENTERPRISE_HELPER_H_
#define UI_ENTERPRISE_ENTERPRISE_HELPER_H_

#include <QString>
#include <QStringList>

#include <cstdint>

#include "ui/models/contact_models.h"
#include "ui/models/department.h"

class EnterpriseHelper {
 public:
  EnterpriseHelper() = delete;

  // The employee as a row shows it: nickname = the directory's name of the
  // employee (not a contact memo), portrait, presence (not folded); no
  // signature. Null unless services 21, 401, 10 and 400 all exist.
  static ContactUserPtr getContactUserByIDFromDocument(const QString& user_id);
  // Id and directory name; null without service 400.
  static DepartmentInfoPtr getDepartmentInfoByIDFromDocument(const QString& department_id);
  // The department's own employees (not its sub-departments'), in the
  // service's order.
  static QStringList getDepartmentEmployees(const QString& department_id);
  static QStringList getSubDepartments(const QString& department_id);
  static QString getDepartmentIDOfUser(const QString& user_id);
  // Empty for a top-level department.
  static QString getParentDepartmentID(const QString& department_id);
  static uint32_t getDepartmentRank(const QString& department_id);
  static uint32_t getEmployeeRank(const QString& user_id);
  // The favourite departments in the service's order.
  static QStringList getAllFrequencyDepartments();
  static bool isDepartmentInFavorate(const QString& department_id);
  // The top-level departments, the default one for employees without a
  // department included.
  static QStringList getRootDepartments();
  // The user's department and its parents, top-level first; empty when the
  // user has none. A parent chain that comes back to a department already
  // walked ends there, so a damaged directory cannot loop.
  static QStringList getFullDeptPathOfUser(const QString& user_id);

  static void addDepartmentToFd(const QString& department_id);
  static void removeDepartmentFromFd(const QString& department_id);

  // -1, 0, +1: +1 when |a| sorts before |b|.
  static int compareDepartment(const QString& a, const QString& b);
  static int compareEmployee(const QString& a, const QString& b);
  // The key compareEmployee reads of one employee; {false, 0} without
  // services 400 and 10 (only the ids decide then).
  static EmployeeOrder employeeOrder(const QString& user_id);
  // How many employees a department's column would list: 0 when the rows
  // could not be made (getContactUserByIDFromDocument would answer null).
  static int countDepartmentEmployees(const QString& department_id);
};

// The browser's refresh: asks the time-tag service to synchronise the
// directory of the own company (ITimetagService::SyncEnterpriseData with
// the enterprise id). False, and nothing sent, without services 11 and 400.
bool SyncEnterpriseDirectory();

#endif  // UI_ENTERPRISE_ENTERPRISE_HELPER_H_
