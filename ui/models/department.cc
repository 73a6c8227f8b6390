/*
 * Builds a department's two child lists lazily from ModelSources::current() and keeps each in
 * descending order of the comparisons declared in the header. Each list is a std::optional: an
 * empty one means never read, and every change method returns at once on it, so the first read
 * later picks up the directory's state. user_keys_ holds one EmployeeOrder per employee at the
 * same index as contact_users_, and every insert, remove and reorder moves both together. A
 * sub-department carries its key in its own rank_, which only refreshRank reads again.
 */
#include "ui/models/department.h"

#include <algorithm>
#include <numeric>

#include "ui/models/model_sources.h"

namespace {

// QString::compare promises only a sign, so it is clamped to -1, 0, 1; for "a1" against "a2" the
// result is 1, so "a1" is shown first.
int TextOrder(const QString& a, const QString& b) {
  const int c = b.compare(a);  // b with a: the smaller id is shown first
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Presence here is any state but 0, not the online test of ModelSources, so a state of 2 still
// sorts before 0.
EmployeeOrder ReadEmployeeOrder(ModelSources& sources, const ContactUser& user) {
  return {user.onlineState != 0, sources.employeeRank(user.userID)};
}

}  // namespace

// Rank decides first: ranks 5 against 3 give 1 whatever the ids, and only equal ranks fall through
// to the id text.
int CompareDepartmentOrder(const QString& a, uint32_t rank_a, const QString& b, uint32_t rank_b) {
  if (rank_a != rank_b) return rank_a > rank_b ? 1 : -1;
  return TextOrder(a, b);
}

int CompareEmployeeOrder(const QString& a, const EmployeeOrder& key_a, const QString& b,
                         const EmployeeOrder& key_b) {
  // Presence outranks rank: a present employee of rank 0 still comes before an absent one of any
  // rank.
  if (key_a.present != key_b.present) return key_a.present ? 1 : -1;
  return CompareDepartmentOrder(a, key_a.rank, b, key_b.rank);
}

Department::Department(const QString& department_id)
    : departmentInfo(ModelSources::current().departmentInfo(department_id)),
      id_(department_id),
      rank_(ModelSources::current().departmentRank(department_id)) {}

void Department::refreshRank() { rank_ = ModelSources::current().departmentRank(id_); }

const std::vector<DepartmentPtr>& Department::subDepartments() {
  if (!sub_departments_) {
    std::vector<DepartmentPtr> subs;
    for (const QString& id : ModelSources::current().subDepartments(id_))
      subs.push_back(std::make_shared<Department>(id));
    // Each rank was read once, as the department was made.
    std::stable_sort(subs.begin(), subs.end(), [](const DepartmentPtr& x, const DepartmentPtr& y) {
      // The comparator's > 0 puts x before y when x is shown first, which gives the descending
      // order.
      return CompareDepartmentOrder(x->id_, x->rank_, y->id_, y->rank_) > 0;
    });
    sub_departments_ = std::move(subs);
  }
  return *sub_departments_;
}

const std::vector<ContactUserPtr>& Department::contactUsers() {
  if (!contact_users_) {
    ModelSources& sources = ModelSources::current();
    std::vector<ContactUserPtr> users;
    std::vector<EmployeeOrder> keys;
    for (const QString& id : sources.departmentEmployees(id_)) {
      // Ids for which contactUser yields null are dropped, so the list can be shorter than
      // departmentEmployees.
      if (ContactUserPtr user = sources.contactUser(id)) {
        keys.push_back(ReadEmployeeOrder(sources, *user));
        users.push_back(std::move(user));
      }
    }
    // Sorting indices lets each key, read once above, follow its user into the final order, with
    // no rank read inside the comparisons.
    std::vector<size_t> order(users.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      return CompareEmployeeOrder(users[x]->userID, keys[x], users[y]->userID, keys[y]) > 0;
    });
    contact_users_.emplace();
    contact_users_->reserve(order.size());
    user_keys_.clear();
    user_keys_.reserve(order.size());
    for (size_t i : order) {
      contact_users_->push_back(std::move(users[i]));
      user_keys_.push_back(keys[i]);
    }
  }
  return *contact_users_;
}

int Department::numOfChildren() {
  // Loads any list not yet read, so each later call only adds the two sizes.
  return static_cast<int>(subDepartments().size() + contactUsers().size());
}

int Department::countOfChildren() const {
  // With one list loaded, its size is added to the directory's count for the other.
  if (sub_departments_ && contact_users_)
    return static_cast<int>(sub_departments_->size() + contact_users_->size());
  ModelSources& sources = ModelSources::current();
  const int subs = sub_departments_ ? static_cast<int>(sub_departments_->size())
                                    : sources.subDepartmentCount(id_);
  const int users = contact_users_ ? static_cast<int>(contact_users_->size())
                                   : sources.departmentEmployeeCount(id_);
  return subs + users;
}

Department::Child Department::childItemAtIndex(int index) {
  if (index < 0) return {};
  const auto& subs = subDepartments();
  if (static_cast<size_t>(index) < subs.size()) return subs[index];
  // Reached only for an index past the sub-departments: with 2 sub-departments and 3 employees,
  // index 2 maps to employee 0 and index 5 to nothing.
  const size_t at = index - subs.size();
  const auto& users = contactUsers();
  if (at < users.size()) return users[at];
  return {};
}

void Department::reloadData() {
  sub_departments_.reset();
  contact_users_.reset();
  user_keys_.clear();
}

void Department::onAddContactUser(const ContactUserPtr& user) {
  if (!contact_users_ || !user) return;
  const EmployeeOrder key = ReadEmployeeOrder(ModelSources::current(), *user);
  auto& users = *contact_users_;
  // A linear scan that steps past every entry comparing 1 or 0 against the new one, so equal
  // entries stay ahead of it. Nothing with the same id is removed here; addContactUser does that
  // first.
  size_t at = 0;
  while (at < users.size() &&
         CompareEmployeeOrder(users[at]->userID, user_keys_[at], user->userID, key) != -1) {
    ++at;
  }
  users.insert(users.begin() + static_cast<std::ptrdiff_t>(at), user);
  user_keys_.insert(user_keys_.begin() + static_cast<std::ptrdiff_t>(at), key);
}

void Department::addContactUser(const ContactUserPtr& user) {
  if (!contact_users_ || !user) return;
  // Removing first keeps a listed user from being doubled and sorts it in again by the presence
  // and rank read now; updateContactUser relies on this.
  removeContactUser(user->userID);
  onAddContactUser(user);
}

void Department::updateContactUser(const ContactUserPtr& user) { addContactUser(user); }

void Department::removeContactUser(const QString& user_id) {
  if (!contact_users_) return;
  auto& users = *contact_users_;
  size_t out = 0;
  // Compacts in place: every entry with the id is dropped, not only the first, and each kept entry
  // moves with its key. The resize then cuts both vectors to the same length.
  for (size_t i = 0; i < users.size(); ++i) {
    if (users[i]->userID == user_id) continue;
    if (out != i) {
      users[out] = std::move(users[i]);
      user_keys_[out] = user_keys_[i];
    }
    ++out;
  }
  users.resize(out);
  user_keys_.resize(out);
}

void Department::addSubDepartment(const DepartmentPtr& department) {
  if (!sub_departments_ || !department) return;
  auto& subs = *sub_departments_;
  // The department goes before the first entry shown after it, so it follows its equals. Its
  // stored rank_ is used as it is, and an entry with the same id is not removed.
  auto it = std::find_if(subs.begin(), subs.end(), [&](const DepartmentPtr& e) {
    return CompareDepartmentOrder(e->id_, e->rank_, department->id_, department->rank_) == -1;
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
  // The existing object is kept, so its own loaded lists survive. refreshRank must run before
  // addSubDepartment, which sorts by the stored rank_.
  if (DepartmentPtr existing = findSubDepartment(info->departmentID)) {
    removeSubDepartment(info->departmentID);
    existing->refreshRank();
    addSubDepartment(existing);
    existing->setDepartmentInfo(info);
    return;
  }
  // The new department reads its information from the directory in its constructor; |info| itself
  // is not stored on it.
  addSubDepartment(std::make_shared<Department>(info->departmentID));
}
