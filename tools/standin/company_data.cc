/*
 * Builds and serves the company directory (departments and employees) and the per-user data rows
 * kept in named sections. Load combines three sources: an optional JSON text of sections, the
 * departments and accounts from an Accounts object, and an optional generated set of departments
 * and employees. It then moves everything into the members under the mutex. After loading, SetRow,
 * RemoveRow, SetDepartment, SetEmployee and RemoveEmployee each stamp the entry with the next
 * value of a shared counter. Rows and the *RowsSince readers return only entries stamped above a
 * caller's last-seen value, which supports incremental syncing. Rows are keyed by category, owner
 * ("" for shared) and key, and directory entries are found through index maps into the vectors.
 */
#include "tools/standin/company_data.h"

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "tools/standin/accounts.h"

namespace standin {

namespace {

constexpr int kGeneratedDepth = 5;  // levels below the top department: six in all

const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                                 "徐", "孙", "马", "朱", "胡", "郭"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋",
                              "勇", "艳", "杰", "涛", "明", "超", "秀", "英", "华", "平"};
const char* const kFirstNames[] = {"Anna", "Ben", "Chloe", "David", "Emma", "Frank", "Grace",
                                   "Henry", "Iris", "Jack", "Kate", "Leo", "Mia", "Noah"};
const char* const kLastNames[] = {"Smith", "Jones", "Brown", "Taylor", "Wilson", "Davies",
                                  "Evans", "Thomas", "Roberts", "Walker", "Wright", "Hall"};

// Indexes modulo the table size, so any number is valid; with the 16 surnames, i=37 picks entry
// 37%16=5.
template <size_t N>
const char* Pick(const char* const (&list)[N], uint64_t i) {
  return list[i % N];
}

// Even numbers get a Chinese name, odd ones an ASCII name.
std::string GeneratedName(uint32_t i) {
  if (i % 2 == 0) {
    // Each part uses a different divisor, so neighbouring numbers differ in surname first. For
    // i=34: surname index 17%16=1, given-name indices 34/32=1 and 34/640=0.
    return std::string(Pick(kSurnames, i / 2)) + Pick(kGiven, i / 32) + Pick(kGiven, i / 640);
  }
  // For i=3: first name index 1, last name index 3/28=0, and the trailing number keeps every odd
  // name distinct.
  return std::string(Pick(kFirstNames, i / 2)) + " " + Pick(kLastNames, i / 28) + " " +
         std::to_string(i);
}

std::string U(uint32_t v) { return std::to_string(v); }

Property DepartmentRow(const DirDepartment& d) {
  // A parent of 0 is written as empty text.
  return {{EnterpriseTag(3), U(d.tag)},
          {EnterpriseTag(101), d.parent ? U(d.parent) : std::string()},
          {EnterpriseTag(102), d.name},
          {EnterpriseTag(104), U(d.rank)},
          {EnterpriseTag(106), std::to_string(d.status)}};
}

Property EmployeeRow(const DirEmployee& e, const std::string& domain) {
  // A department of 0 is written as empty text; one field is always "1".
  return {{EnterpriseTag(2), domain},
          {EnterpriseTag(3), U(e.tag)},
          {EnterpriseTag(11), e.name},
          {EnterpriseTag(12), std::to_string(e.status)},
          {EnterpriseTag(17), e.department ? U(e.department) : std::string()},
          {EnterpriseTag(21), "1"},
          {EnterpriseTag(29), U(e.rank)}};
}

bool ParseTag(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x-prefixed hex and leading-zero octal, so "0x10" gives 16. Trailing
  // characters or values above 32 bits are refused.
  unsigned long long v = strtoull(text.c_str(), &end, 0);
  if (*end || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ParseFields(const Json::Value& v, Property* out, std::string* error) {
  // A row without "fields" is accepted and adds nothing.
  if (v.isNull()) return true;
  if (!v.isObject()) {
    *error = "\"fields\" must be an object of tag -> text";
    return false;
  }
  for (const std::string& name : v.getMemberNames()) {
    uint32_t tag = 0;
    if (!ParseTag(name, &tag) || !v[name].isString()) {
      *error = "bad field " + name + " (tags are numbers, values texts)";
      return false;
    }
    // Each JSON member becomes one tag/text pair: the name is parsed as a tag number and the value
    // must be a string.
    SetTag(out, tag, v[name].asString());
  }
  return true;
}

bool ParseRow(const Json::Value& v, DataRow* row, std::string* error) {
  // "key" is the only required member; "text", "list" and "items" are optional.
  if (!v.isObject() || !v["key"].isString() || v["key"].asString().empty()) {
    *error = "every row needs a \"key\" text";
    return false;
  }
  row->key = v["key"].asString();
  if (!ParseFields(v["fields"], &row->fields, error)) return false;
  if (v.isMember("text")) {
    // The comma expression stores the message and then returns false.
    if (!v["text"].isString()) return *error = "\"text\" must be a text", false;
    row->text = v["text"].asString();
  }
  if (v.isMember("list")) {
    if (!v["list"].isArray()) return *error = "\"list\" must be an array of texts", false;
    for (const auto& x : v["list"]) {
      if (!x.isString()) return *error = "\"list\" must be an array of texts", false;
      row->list.push_back(x.asString());
    }
  }
  if (v.isMember("items")) {
    const Json::Value& items = v["items"];
    if (!items.isObject()) return *error = "\"items\" must be an object", false;
    // Each member of "items" is its own tag -> text object, kept under its member name.
    for (const std::string& key : items.getMemberNames()) {
      Property p;
      if (!ParseFields(items[key], &p, error)) return false;
      row->items.emplace_back(key, std::move(p));
    }
  }
  return true;
}

}  // namespace

const std::vector<DataSection>& DataSections() {
  // Maps each JSON section name to its category constant, in the order Load reads them.
  static const std::vector<DataSection> kSections = {
      {"teams", kCatTeams},          {"contacts", kCatContacts},
      {"groups", kCatGroups},        {"favourite_departments", kCatFavourites},
      {"user_info", kCatUserInfo},   {"cards", kCatCards},
      {"signatures", kCatSignatures}, {"scheduler", kCatScheduler},
      {"user_config", kCatUserConf},
  };
  return kSections;
}

CompanyData::CompanyData() = default;

bool CompanyData::Load(const Accounts& accounts, const std::string& json_text,
                       uint32_t generated_employees, std::string* error) {
  std::string why;
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  decltype(sections_) sections;
  // An empty text loads no sections, but the directory is still built.
  if (!json_text.empty()) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> reader(b.newCharReader());
    Json::Value root;
    std::string errs;
    if (!reader->parse(json_text.data(), json_text.data() + json_text.size(), &root, &errs) ||
        !root.isObject())
      return fail("not a JSON object: " + errs);
    for (const DataSection& s : DataSections()) {
      const Json::Value& v = root[s.json_name];
      if (v.isNull()) continue;
      auto add_rows = [&](const std::string& owner, const Json::Value& rows) {
        // The same comma-expression pattern: sets |why| and returns false from the lambda.
        if (!rows.isArray()) return why = "rows must be an array", false;
        for (const auto& r : rows) {
          DataRow row;
          if (!ParseRow(r, &row, &why)) return false;
          // Loaded rows get tag 1, the value tag_ is reset to, so a sync since 0 returns them and
          // a sync since 1 does not.
          row.tag = 1;
          // A later row with the same owner and key replaces the earlier one.
          sections[s.category][owner][row.key] = std::move(row);
        }
        return true;
      };
      bool ok = true;
      // An array holds shared rows (owner ""); an object maps each user to that user's own rows.
      if (v.isArray()) {
        ok = add_rows("", v);
      } else if (v.isObject()) {
        for (const std::string& owner : v.getMemberNames())
          if (!(ok = add_rows(owner, v[owner]))) break;
      } else {
        ok = false;
        why = "must be an array of rows or an object of user -> rows";
      }
      if (!ok) return fail(std::string("section \"") + s.json_name + "\": " + why);
    }
  }

  std::vector<DirDepartment> departments;
  std::vector<DirEmployee> employees;
  uint32_t top = 0, max_id = 0, rank = 0;
  for (const Department& d : accounts.Departments()) {
    // Ranks follow the order of the accounts file, starting at 1.
    departments.push_back({d.id, d.parent, ++rank, d.name, 0, 1});
    // The first department with parent 0 becomes the top that generated departments hang under; if
    // none has parent 0, top stays 0.
    if (!top && d.parent == 0) top = d.id;
    max_id = std::max(max_id, d.id);
  }
  Company company = accounts.company();
  std::string suffix = "@" + company.domain;
  rank = 0;
  for (const Account& a : accounts.List()) {
    std::string account = a.user;
    if (account.size() > suffix.size() &&
        account.compare(account.size() - suffix.size(), suffix.size(), suffix) == 0)
      account.resize(account.size() - suffix.size());
    else if (account.find('@') != std::string::npos)
      continue;  // another domain: not in this directory
    employees.push_back({account, a.name, a.department, ++rank, 0, 1});
    // The account's job title is its card's, unless the "cards" section
    // sets that field itself.
    if (!a.title.empty()) {
      // Card rows are shared and keyed by the full user id; one is created here if the sections
      // did not supply it.
      DataRow& card = sections[kCatCards][""][a.user];
      if (card.key.empty()) {
        card.key = a.user;
        card.tag = 1;
      }
      if (!FindTag(card.fields, kCardJobTitle)) SetTag(&card.fields, kCardJobTitle, a.title);
    }
  }

  if (generated_employees > 0) {
    // One department per 20 generated employees, with at least one; e.g. 1000 employees give 50.
    uint32_t count = std::max<uint32_t>(1, generated_employees / 20);
    // Branching so that |count| departments fit in kGeneratedDepth levels.
    uint32_t branch = 1;
    for (;;) {
      uint64_t fit = 0, level = 1;
      // Sums branch + branch^2 + ... + branch^5. For count 50, branch 1 fits 5 and branch 2 fits
      // 62, so branch is 2.
      for (int l = 0; l < kGeneratedDepth; ++l) fit += (level *= branch);
      if (fit >= count) break;
      ++branch;
    }
    // Generated ids start above every loaded id, so they never collide with one.
    uint32_t first = max_id + 1;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t id = first + i;
      // Breadth first: the first |branch| hang under the top department.
      uint32_t parent = i < branch ? top : first + (i - branch) / branch;
      std::string name = (i % 2 == 0 ? "部门" : "Department ") + std::to_string(i + 1);
      departments.push_back({id, parent, i + 1, std::move(name), 0, 1});
    }
    employees.reserve(employees.size() + generated_employees);
    char account[24];
    for (uint32_t j = 0; j < generated_employees; ++j) {
      // Accounts are "e" plus seven zero-padded digits, e.g. "e0000001".
      snprintf(account, sizeof(account), "e%07u", j + 1);
      // Employees are spread round-robin: employee j goes to department first + j % count.
      employees.push_back({account, GeneratedName(j), first + j % count, j + 1, 0, 1});
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  // Restarts the counter, so tags handed out before a reload are not comparable with later ones.
  tag_ = 1;
  enterprise_tag_ = 1;
  company_id_ = company.id;
  company_name_ = company.name;
  domain_ = company.domain;
  sections_ = std::move(sections);
  departments_ = std::move(departments);
  employees_ = std::move(employees);
  department_index_.clear();
  // The indexes are rebuilt from scratch; with duplicate ids, the index points at the last one.
  for (size_t i = 0; i < departments_.size(); ++i) department_index_[departments_[i].id] = i;
  employee_index_.clear();
  for (size_t i = 0; i < employees_.size(); ++i) employee_index_[employees_[i].account] = i;
  return true;
}

// Takes no lock itself; every caller shown here already holds mutex_ when it calls Stamp.
uint32_t CompanyData::Stamp() { return ++tag_; }

uint32_t CompanyData::tag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tag_;
}

std::string CompanyData::domain() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return domain_;
}

uint32_t CompanyData::company_id() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return company_id_;
}

std::string CompanyData::company_name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return company_name_;
}

uint32_t CompanyData::SetRow(const std::string& category, const std::string& owner, DataRow row) {
  std::lock_guard<std::mutex> lock(mutex_);
  row.tag = Stamp();
  // Setting a row clears any earlier removal, so a removed key comes back. The fields are sorted
  // before storing.
  row.removed = false;
  SortProperty(&row.fields);
  uint32_t tag = row.tag;
  std::string key = row.key;
  sections_[category][owner][key] = std::move(row);
  return tag;
}

uint32_t CompanyData::RemoveRow(const std::string& category, const std::string& owner,
                                const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = sections_.find(category);
  if (c == sections_.end()) return 0;
  auto o = c->second.find(owner);
  if (o == c->second.end()) return 0;
  auto r = o->second.find(key);
  if (r == o->second.end() || r->second.removed) return 0;
  // The row is kept as a tombstone with a fresh tag, so a later sync can report the removal.
  // Returns 0 if the row is absent or already removed.
  r->second.removed = true;
  r->second.tag = Stamp();
  return r->second.tag;
}

std::vector<DataRow> CompanyData::Rows(const std::string& category, const std::string& owner,
                                       uint32_t since) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::map<std::string, DataRow> merged;
  auto c = sections_.find(category);
  if (c == sections_.end()) return {};
  // Shared rows are read first, then the owner's rows overwrite any with the same key. With an
  // empty owner, the loop stops after the shared pass.
  for (const std::string& who : {std::string(), owner}) {
    auto o = c->second.find(who);
    if (o == c->second.end()) continue;
    for (const auto& [key, row] : o->second) {
      // A full fetch (since 0) leaves out removed rows; an incremental one includes them so the
      // client learns of the removals.
      if (row.tag <= since || (row.removed && since == 0)) continue;
      merged[key] = row;
    }
    if (owner.empty()) break;
  }
  std::vector<DataRow> out;
  out.reserve(merged.size());
  // The output comes out in key order because the rows were merged through a map.
  for (auto& [key, row] : merged) out.push_back(std::move(row));
  return out;
}

bool CompanyData::FindRow(const std::string& category, const std::string& owner,
                          const std::string& key, DataRow* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto c = sections_.find(category);
  if (c == sections_.end()) return false;
  // The owner's row wins, but if it is removed the lookup falls back to the shared row with the
  // same key.
  for (const std::string& who : {owner, std::string()}) {
    auto o = c->second.find(who);
    if (o == c->second.end()) continue;
    auto r = o->second.find(key);
    if (r != o->second.end() && !r->second.removed) {
      *out = r->second;
      return true;
    }
  }
  return false;
}

uint32_t CompanyData::SetDepartment(DirDepartment d) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any tag the caller set is overwritten. An unknown id is appended and indexed; a known one is
  // replaced in place.
  d.tag = Stamp();
  auto it = department_index_.find(d.id);
  if (it == department_index_.end()) {
    department_index_[d.id] = departments_.size();
    departments_.push_back(d);
  } else {
    departments_[it->second] = d;
  }
  return d.tag;
}

uint32_t CompanyData::SetEmployee(DirEmployee e) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The same replace-or-append rule as SetDepartment, keyed by account.
  e.tag = Stamp();
  auto it = employee_index_.find(e.account);
  if (it == employee_index_.end()) {
    employee_index_[e.account] = employees_.size();
    employees_.push_back(e);
  } else {
    employees_[it->second] = e;
  }
  return e.tag;
}

uint32_t CompanyData::RemoveEmployee(const std::string& account) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = employee_index_.find(account);
  if (it == employee_index_.end()) return 0;
  DirEmployee& e = employees_[it->second];
  // The entry stays in the vector with a fresh tag. Readers that require status 0 (EmployeesIn and
  // full syncs) then leave it out, while an incremental sync still reports it.
  e.status = 5;
  e.tag = Stamp();
  return e.tag;
}

size_t CompanyData::DepartmentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return departments_.size();
}

size_t CompanyData::EmployeeCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return employees_.size();
}

void CompanyData::DepartmentRowsSince(
    uint32_t since, const std::function<void(const std::string&, Property)>& fn) const {
  std::vector<DirDepartment> rows;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Rows are copied under the lock, and |fn| runs after it is released, so |fn| may call back
    // into this object.
    for (const DirDepartment& d : departments_)
      if (d.tag > since && (d.status == 0 || since > 0)) rows.push_back(d);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    // Ties on tag are ordered by the id's decimal text, so id 10 comes before id 9.
    return a.tag != b.tag ? a.tag < b.tag : U(a.id) < U(b.id);
  });
  for (const DirDepartment& d : rows) fn(U(d.id), DepartmentRow(d));
}

void CompanyData::EmployeeRowsSince(
    uint32_t since, const std::function<void(const std::string&, Property)>& fn) const {
  std::vector<size_t> picked;
  std::string domain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    domain = domain_;
    for (size_t i = 0; i < employees_.size(); ++i)
      if (employees_[i].tag > since && (employees_[i].status == 0 || since > 0)) picked.push_back(i);
    // Only indices are sorted under the lock; each employee is copied under a brief lock just
    // before |fn| runs unlocked.
    std::stable_sort(picked.begin(), picked.end(), [this](size_t a, size_t b) {
      const DirEmployee& x = employees_[a];
      const DirEmployee& y = employees_[b];
      return x.tag != y.tag ? x.tag < y.tag : x.account < y.account;
    });
  }
  for (size_t i : picked) {
    DirEmployee e;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The loop stops if the vector has become shorter than a picked index.
      if (i >= employees_.size()) break;
      e = employees_[i];
    }
    fn(e.account, EmployeeRow(e, domain));
  }
}

bool CompanyData::FindEmployee(const std::string& account, DirEmployee* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = employee_index_.find(account);
  if (it == employee_index_.end()) return false;
  *out = employees_[it->second];
  return true;
}

bool CompanyData::FindDepartment(uint32_t id, DirDepartment* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = department_index_.find(id);
  if (it == department_index_.end()) return false;
  *out = departments_[it->second];
  return true;
}

MapProperty CompanyData::DepartmentsUnder(uint32_t parent) const {
  MapProperty out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const DirDepartment& d : departments_)
    if (d.parent == parent && d.status == 0) out.emplace_back(U(d.id), DepartmentRow(d));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

MapProperty CompanyData::EmployeesIn(uint32_t department) const {
  MapProperty out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const DirEmployee& e : employees_)
    if (e.department == department && e.status == 0) out.emplace_back(e.account, EmployeeRow(e, domain_));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

Property CompanyData::EnterpriseRow() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // enterprise_tag_ is set to 1 by Load, and no method here changes it.
  return {{EnterpriseTag(1), U(company_id_)}, {EnterpriseTag(3), U(enterprise_tag_)}};
}

uint32_t CompanyData::enterprise_tag() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return enterprise_tag_;
}

}  // namespace standin
