// The company's data as the stand-in serves it: the directory (departments
// and employees) and the per-user data sections (teams, contacts, contact
// groups, favourite departments, user information, cards, signatures,
// scheduler items), with one change log.
//
// The change log is one rising 32-bit time tag: loading the data stamps
// every row with tag 1, and every later change (a test control, or a
// handler acting for a client) stamps the rows it touches with the next
// tag. A client that syncs with tag T gets the rows whose tag is above T.
// Removed rows stay, marked removed, so a sync can tell the client.
//
// The directory is kept compact (no property bags) so that a generated
// company of 100,000 employees stays small; rows are built when asked for.
// `--employees N` adds N employees in N/20 departments, up to six levels
// deep under the top department, with Chinese and ASCII names; they are
// directory rows only (the accounts of the fixture stay the only ones that
// can log in).
//
// Sections of the accounts file (all optional; see tools/standin/README.md):
//   "teams", "contacts", "groups", "favourite_departments", "user_info",
//   "cards", "signatures", "scheduler", "user_config"
// Each is either an array of rows (company-wide) or an object mapping an
// owner's user id to an array of rows (that user's data). A row:
//   {"key": "...", "fields": {"0x1910001": "memo", ...}, "text": "...",
//    "list": ["...", ...], "items": {"key": {"1": "..."}, ...}}
// Field tags are decimal or 0x-hex numbers; values are texts.
//
// Thread-safe: every method may be called from any thread.
#ifndef TOOLS_STANDIN_COMPANY_DATA_H_
#define TOOLS_STANDIN_COMPANY_DATA_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

class Accounts;

// Category names, as the clients' time-tag sync names them.
inline constexpr char kCatPresent[] = "present";
inline constexpr char kCatDepartments[] = "departments";
inline constexpr char kCatEmployees[] = "employees";
inline constexpr char kCatEnterprise[] = "enterprise";
inline constexpr char kCatContacts[] = "fclist";
inline constexpr char kCatGroups[] = "ugroup";
inline constexpr char kCatFavourites[] = "fdlist";
inline constexpr char kCatUserInfo[] = "uinfo";
inline constexpr char kCatCards[] = "ucard";
inline constexpr char kCatSignatures[] = "usign";
inline constexpr char kCatUserConf[] = "uconf";
inline constexpr char kCatTeams[] = "teams";
inline constexpr char kCatScheduler[] = "scheduler";

// Enterprise fields (service 400): E.n = 0x1900000 | n.
constexpr uint32_t EnterpriseTag(uint32_t n) { return 0x1900000u | n; }
// The job title of a card (service 32, field 9); an account's "title"
// fills it.
inline constexpr uint32_t kCardJobTitle = 0x200009;

struct DataRow {
  std::string key;
  Property fields;                 // tag order
  std::string text;
  std::vector<std::string> list;
  MapProperty items;
  uint32_t tag = 0;                // stamped by the change log
  bool removed = false;
};

struct DirDepartment {
  uint32_t id = 0;
  uint32_t parent = 0;  // 0: top level
  uint32_t rank = 0;
  std::string name;
  int32_t status = 0;   // 5 = removed
  uint32_t tag = 0;
};

struct DirEmployee {
  std::string account;  // the part of the user id before "@"
  std::string name;
  uint32_t department = 0;
  uint32_t rank = 0;
  int32_t status = 0;   // 0 active; 1, 5, -99 removed
  uint32_t tag = 0;
};

class CompanyData {
 public:
  CompanyData();

  // Rebuilds everything: the directory from |accounts| (its departments
  // and accounts) plus |generated_employees|, the sections from |json_text|
  // (the accounts file; "" = none), and each account's card with its
  // "title" as job title (kCardJobTitle) unless "cards" gives that field.
  // All rows get tag 1.
  bool Load(const Accounts& accounts, const std::string& json_text,
            uint32_t generated_employees, std::string* error);

  uint32_t tag() const;  // the newest stamp
  std::string domain() const;
  uint32_t company_id() const;
  std::string company_name() const;

  // --- Sections ---
  // Sets (adds or replaces) a row of |owner| ("" = company-wide) and stamps
  // it; returns the new tag.
  uint32_t SetRow(const std::string& category, const std::string& owner, DataRow row);
  // Marks the row removed and stamps it; 0 when there was no such row.
  uint32_t RemoveRow(const std::string& category, const std::string& owner,
                     const std::string& key);
  // The rows |owner| sees (company-wide rows and its own), by key; with
  // |since|, only those stamped later; removed rows only with |since| > 0.
  std::vector<DataRow> Rows(const std::string& category, const std::string& owner,
                            uint32_t since = 0) const;
  bool FindRow(const std::string& category, const std::string& owner, const std::string& key,
               DataRow* out) const;

  // --- Directory ---
  uint32_t SetDepartment(DirDepartment d);                 // stamps; returns the tag
  uint32_t SetEmployee(DirEmployee e);                     // stamps; returns the tag
  uint32_t RemoveEmployee(const std::string& account);     // status 5; 0 when unknown
  size_t DepartmentCount() const;
  size_t EmployeeCount() const;
  // Calls |fn| with the rows stamped after |since|, in (tag, key) order, as
  // the enterprise pushes carry them: department id -> row, or account ->
  // row. Removed rows are included only with |since| > 0.
  void DepartmentRowsSince(uint32_t since,
                           const std::function<void(const std::string&, Property)>& fn) const;
  void EmployeeRowsSince(uint32_t since,
                         const std::function<void(const std::string&, Property)>& fn) const;
  bool FindEmployee(const std::string& account, DirEmployee* out) const;
  bool FindDepartment(uint32_t id, DirDepartment* out) const;
  // The active departments whose parent is |parent| (0: the top level), and
  // the active employees of |department|, as rows keyed as the pushes key
  // them, in key order.
  MapProperty DepartmentsUnder(uint32_t parent) const;
  MapProperty EmployeesIn(uint32_t department) const;
  // The enterprise record {E.1 company id, E.3 its tag}.
  Property EnterpriseRow() const;
  uint32_t enterprise_tag() const;

 private:
  uint32_t Stamp();  // under mutex_

  mutable std::mutex mutex_;
  uint32_t tag_ = 1;
  uint32_t company_id_ = 0;
  std::string company_name_;
  std::string domain_;
  uint32_t enterprise_tag_ = 1;
  // category -> owner -> key -> row
  std::map<std::string, std::map<std::string, std::map<std::string, DataRow>>> sections_;
  std::vector<DirDepartment> departments_;
  std::map<uint32_t, size_t> department_index_;
  std::vector<DirEmployee> employees_;
  std::map<std::string, size_t> employee_index_;
};

// The JSON file sections and the categories they fill.
struct DataSection {
  const char* json_name;
  const char* category;
};
const std::vector<DataSection>& DataSections();

}  // namespace standin

#endif  // TOOLS_STANDIN_COMPANY_DATA_H_
