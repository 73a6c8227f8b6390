#include "ui/models/department.h"

#include <algorithm>

#include "ui/models/model_sources.h"

Department::Department(const QString& department_id)
    : departmentInfo(ModelSources::current().departmentInfo(department_id)), id_(department_id) {}

std::vector<DepartmentPtr>& Department::subDepartments() {
  if (!sub_departments_) {
    sub_departments_.emplace();
    for (const QString& id : ModelSources::current().subDepartments(id_))
      addSubDepartment(std::make_shared<Department>(id));
  }
  return *sub_departments_;
}

std::vector<ContactUserPtr>& Department::contactUsers() {
  if (!contact_users_) {
    contact_users_.emplace();
    ModelSources& sources = ModelSources::current();
    for (const QString& id : sources.departmentEmployees(id_)) {
      if (ContactUserPtr user = sources.contactUser(id)) addContactUser(user);
    }
  }
  return *contact_users_;
}

int Department::numOfChildren() {
  return static_cast<int>(subDepartments().size() + contactUsers().size());
}

Department::Child Department::childItemAtIndex(int index) {
  if (index < 0) return {};
  auto& subs = subDepartments();
  if (static_cast<size_t>(index) < subs.size()) return subs[index];
  const size_t at = index - subs.size();
  auto& users = contactUsers();
  if (at < users.size()) return users[at];
  return {};
}

void Department::reloadData() {
  sub_departments_.reset();
  contact_users_.reset();
}

void Department::onAddContactUser(const ContactUserPtr& user) {
  if (!contact_users_) return;
  ModelSources& sources = ModelSources::current();
  auto& users = *contact_users_;
  auto it = std::find_if(users.begin(), users.end(), [&](const ContactUserPtr& e) {
    return sources.compareEmployee(e->userID, user->userID) == -1;
  });
  users.insert(it, user);
}

void Department::addContactUser(const ContactUserPtr& user) {
  if (!contact_users_) return;
  removeContactUser(user->userID);
  onAddContactUser(user);
}

void Department::updateContactUser(const ContactUserPtr& user) { addContactUser(user); }

void Department::removeContactUser(const QString& user_id) {
  if (!contact_users_) return;
  auto& users = *contact_users_;
  users.erase(std::remove_if(users.begin(), users.end(),
                             [&](const ContactUserPtr& e) { return e->userID == user_id; }),
              users.end());
}

void Department::addSubDepartment(const DepartmentPtr& department) {
  if (!sub_departments_) return;
  ModelSources& sources = ModelSources::current();
  auto& subs = *sub_departments_;
  auto it = std::find_if(subs.begin(), subs.end(), [&](const DepartmentPtr& e) {
    return sources.compareDepartment(e->id_, department->id_) == -1;
  });
  subs.insert(it, department);
}

void Department::removeSubDepartment(const QString& department_id) {
  if (!sub_departments_) return;
  auto& subs = *sub_departments_;
  subs.erase(std::remove_if(subs.begin(), subs.end(),
                            [&](const DepartmentPtr& e) { return e->id_ == department_id; }),
             subs.end());
}

DepartmentPtr Department::findSubDepartment(const QString& department_id) {
  if (!sub_departments_) return nullptr;
  for (const DepartmentPtr& d : *sub_departments_) {
    if (d->id_ == department_id) return d;
  }
  return nullptr;
}

void Department::insertOrRepalceSubDepartmentInfo(const DepartmentInfoPtr& info) {
  if (!info || !sub_departments_) return;
  if (DepartmentPtr existing = findSubDepartment(info->departmentID)) {
    removeSubDepartment(info->departmentID);
    addSubDepartment(existing);
    existing->setDepartmentInfo(info);
    return;
  }
  addSubDepartment(std::make_shared<Department>(info->departmentID));
}
