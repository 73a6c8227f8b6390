/*
 * Runs the shell's "dir" commands against the enterprise service and prints each result as one
 * line through print_. Start must succeed first: it registers the time-tag and enterprise services
 * when they are missing, and it adds document observers and service callbacks that print
 * asynchronous events. Those observers and callbacks capture a copy of print_ rather than this.
 * Run checks the words and hands off to Tree, Employees or Who, or starts a sync. The destructor
 * removes the observers only when started_ shows that Start added them.
 */
#include "tools/cli/directory_commands.h"

#include <set>
#include <utility>

#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/timetag/timetag_service.h"

const char* DirectoryCommands::Usage() {
  return "dir tree [DEPARTMENT] | dir employees DEPARTMENT | dir who USER | dir sync";
}

DirectoryCommands::~DirectoryCommands() {
  // started_ is set only after both services exist, so an object whose Start failed early never
  // calls RemoveDocObservers.
  if (IVela* vela = GetVela(); vela && started_) vela->RemoveDocObservers(this);
}

IEnterpriseService* DirectoryCommands::Service() { return GetService<IEnterpriseService>(); }

bool DirectoryCommands::Start() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // Each service is registered only when it is absent, so a second Start reuses the ones already
  // present.
  if (!GetService<ITimetagService>()) vela->RegisterService(new TimetagService());
  if (!Service()) vela->RegisterService(new EnterpriseService());
  // The service is looked up again after registering; if it is still missing, Start fails and
  // leaves started_ false.
  IEnterpriseService* service = Service();
  if (!service) return false;
  started_ = true;
  // The lambdas copy the print function instead of capturing this, so a callback that fires on the
  // core thread does not read the object's members.
  Print print = print_;
  // One observer per directory category on the time-tag dataset; each stored change prints the
  // changed key and the tag the time-tag service now holds for it.
  for (const char* category : {kTagDepartments, kTagEmployees, kTagEnterprise}) {
    vela->AddDocObserver(
        this,
        [print](const std::string&, const std::string& key, const std::set<uint32_t>&,
                int32_t kind) {
          if (kind == kDocRemoved) return;
          auto* timetag = GetService<ITimetagService>();
          if (timetag)
            print(qbase::StringPrintf("dir tag %s %u", key.c_str(), timetag->GetTimeTag(key)));
        },
        kTimetagDataset, category, kDocTagAll);
  }
  // Watches the current user's key in the update dataset. A stored change with a nonzero refresh
  // tag prints "ok"; a zero tag, or one GetDocUInt could not read, leaves mark at 0 and prints
  // "failed".
  vela->AddDocObserver(
      this,
      [print](const std::string& dataset, const std::string& key, const std::set<uint32_t>&,
              int32_t kind) {
        if (kind == kDocRemoved) return;
        uint32_t mark = 0;
        if (IVela* v = GetVela()) v->GetDocUInt(dataset, key, kEntUpdateRefreshTag, mark);
        print(mark ? "dir sync ok" : "dir sync failed");
      },
      kEntUpdateDataset, vela->GetUser(), kEntUpdateRefreshTag);
  // The three broadcast fields are joined with " | " exactly as they arrive, so an empty field
  // leaves two separators side by side.
  service->SetBroadcastMessageCallback(ParamCallback<GetBroadcastMessageCallbackParam>(
      [print](const GetBroadcastMessageCallbackParam& p) {
        print("broadcast " + p.message_.GetString(kEntTagBroadcastTitle) + " | " +
              p.message_.GetString(kEntTagBroadcastContent) + " | " +
              p.message_.GetString(kEntTagBroadcastTime));
      }));
  // The enterprise is named by the text after the first '@' of the account: "name@corp" gives
  // "corp". An account without '@' asks with an empty string.
  std::string user = vela->GetUser();
  size_t at = user.find('@');
  service->GetEnterpriseInfo(at == std::string::npos ? std::string() : user.substr(at + 1),
                             ParamCallback<GetEnterpriseInfoCallbackParam>(
                                 [print](const GetEnterpriseInfoCallbackParam& p) {
                                   print(qbase::StringPrintf("dir info failed %d", p.code_));
                                 }));
  return true;
}

bool DirectoryCommands::Fail(const std::string& text) {
  print_("error dir: " + text);
  return false;
}

bool DirectoryCommands::Run(const std::vector<std::string>& args) {
  // Words are matched against each verb with an exact count; any other combination falls through
  // to the usage line at the end.
  if (args.empty()) return Fail(Usage());
  if (!Service()) return Fail("not started (log in first)");
  // "tree" takes zero or one argument; with none, an empty string makes Tree start from the root
  // departments.
  if (args[0] == "tree" && args.size() <= 2) return Tree(args.size() == 2 ? args[1] : "");
  if (args[0] == "employees" && args.size() == 2) return Employees(args[1]);
  if (args[0] == "who" && args.size() == 2) return Who(args[1]);
  if (args[0] == "sync" && args.size() == 1) {
    // The acknowledgement goes out first: the sync's own line may follow at once.
    print_("ok dir sync");
    Service()->SyncEnterpriseData();
    return true;
  }
  return Fail(Usage());
}

bool DirectoryCommands::Tree(const std::string& from) {
  IEnterpriseService* service = Service();
  std::vector<std::string> roots;
  if (from.empty()) {
    service->GetRootDepartments(roots, true);
  } else {
    // A department counts as existing only when the service knows a non-empty name for it.
    if (service->GetDepartmentName(from).empty()) return Fail("no such department: " + from);
    roots.push_back(from);
  }
  // Depth first, children in the index's order, with a visited set (the
  // server's data may hold a cycle).
  std::vector<std::pair<std::string, int>> stack;
  // Roots are pushed in reverse so the first root is popped first and printed first.
  for (auto it = roots.rbegin(); it != roots.rend(); ++it) stack.emplace_back(*it, 0);
  std::set<std::string> seen;
  size_t departments = 0, employees = 0;
  std::vector<std::string> list;
  while (!stack.empty()) {
    // The entry is moved out before pop_back, because back() would dangle after the pop.
    auto [id, depth] = std::move(stack.back());
    stack.pop_back();
    // A department reached a second time is skipped, so it is printed and counted once and a cycle
    // cannot loop forever.
    if (!seen.insert(id).second) continue;
    ++departments;
    print_(qbase::StringPrintf("dir dept %d %s %s", depth, id.c_str(),
                               service->GetDepartmentName(id).c_str()));
    // list is reused: it first holds the department's own employees, then its sub-departments.
    list.clear();
    service->GetDepartmentEmployees(id, list, false);
    for (const std::string& user : list)
      print_(qbase::StringPrintf("dir member %d %s %s", depth + 1, user.c_str(),
                                 service->GetEmployeeName(user).c_str()));
    // Employees are summed per department, so a user listed under two departments counts twice.
    employees += list.size();
    service->GetSubDepartments(id, list);
    // Children are pushed in reverse. For children {2,3,4} at depth 0, the stack gets 4,3,2 at
    // depth 1, and 2 is popped next, before its siblings.
    for (auto it = list.rbegin(); it != list.rend(); ++it) stack.emplace_back(*it, depth + 1);
  }
  print_(qbase::StringPrintf("dir tree: %zu departments, %zu employees", departments, employees));
  return true;
}

bool DirectoryCommands::Employees(const std::string& department) {
  IEnterpriseService* service = Service();
  std::vector<std::string> list;
  // The department is not validated: an unknown id prints no employee lines and a count of 0.
  service->GetDepartmentEmployees(department, list, false);
  for (const std::string& user : list)
    print_("dir employee " + user + " " + service->GetEmployeeName(user));
  print_(qbase::StringPrintf("dir employees %s: %zu", department.c_str(), list.size()));
  return true;
}

bool DirectoryCommands::Who(const std::string& user) {
  IEnterpriseService* service = Service();
  std::string department = service->GetDepartmentIdOfUser(user);
  // An empty department id is the only sign that the user is unknown.
  if (department.empty()) return Fail("no such employee: " + user);
  print_("dir who " + user + " " + department + " " + service->GetFullDepartmentPath(user) + " " +
         service->GetEmployeeName(user) +
         (service->IsEmployeeNotFlagged(user) ? "" : " (removed)"));
  return true;
}
