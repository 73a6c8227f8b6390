/*
 * Turns document-store change callbacks for the directory and contact datasets into main-thread
 * notifications, and registers those callbacks under an owner pointer. Most observers go through
 * PostByKind: it picks one of three notifier methods from the change kind and sends a user-info
 * map holding only the row key to PerformOnMainThread. The presence and refresh observers post a
 * single notifier for every kind. The Add...Observers functions register observers on the core
 * object under |owner|, and RemoveDirectoryObservers drops everything registered under that same
 * pointer, so callers must pass the same owner to both.
 */
#include "ui/bridge/directory_bridge.h"

#include "biz/core/doc_observer.h"
#include "biz/core/vela.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"

namespace {

// The notifier of each change kind; null: ignored.
struct KindNotifiers {
  NotifierMethod changed;  // 0
  NotifierMethod removed;  // 1
  NotifierMethod added;    // 3
};

void PostByKind(const KindNotifiers& n, const char* key_name, const std::string& key,
                int32_t kind) {
  NotifierMethod notifier = nullptr;
  // Only kinds 0, 1 and 3 post anything; kind 2 or any unknown kind, such as 4, returns here with
  // nothing sent.
  switch (kind) {
    case kDocFieldsChanged: notifier = n.changed; break;
    case kDocRemoved: notifier = n.removed; break;
    case kDocRowAdded: notifier = n.added; break;
    default: return;
  }
  // The map has exactly one entry; for example, a department row "D3" removed posts department_id
  // → "D3" to the remove notifier.
  PerformOnMainThread(notifier, UserInfoBuilder().Text(key_name, key).Take());
}

constexpr uint32_t kEntUpdateTagMask = 7;

// Answers false and registers nothing without a core object; once it exists the registration is
// handed over and true is returned. The default tag means every tag.
bool Observe(void* owner, DocChangeCallback callback, const char* dataset,
             const std::string& key, uint32_t tag = kDocTagAll) {
  IVela* vela = GetVela();
  if (!vela) return false;
  vela->AddDocObserver(owner, callback, dataset, key, tag);
  return true;
}

}  // namespace

void OnFdlistDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                         int32_t kind) {
  PostByKind({&FdlistCallback::notifyFdlistUpdate, &FdlistCallback::notifyFdlistRemove,
              &FdlistCallback::notifyFdlistAdd},
             zem_notify::department_id, key, kind);
}

void OnDepartmentDataChanged(const std::string&, const std::string& key,
                             const std::set<uint32_t>&, int32_t kind) {
  PostByKind({&FdlistCallback::notifyDepartmentUpdate, &FdlistCallback::notifyDepartmentRemove,
              &FdlistCallback::notifyDepartmentAdd},
             zem_notify::department_id, key, kind);
}

void OnEmployeeDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                           int32_t kind) {
  PostByKind({&FdlistCallback::notifyEmployeeUpdate, &FdlistCallback::notifyEmployeeRemove,
              &FdlistCallback::notifyEmployeeAdd},
             zem_notify::employee_id, key, kind);
}

void OnEmployeePresentDataChanged(const std::string&, const std::string& key,
                                  const std::set<uint32_t>&, int32_t) {
  // Every change kind, including 2 and unknown ones, posts an employee update rather than an add
  // or remove, keyed by the row key.
  PerformOnMainThread(&FdlistCallback::notifyEmployeeUpdate,
                      UserInfoBuilder().Text(zem_notify::employee_id, key).Take());
}

void OnDepartmentRefresh(const std::string&, const std::string&, const std::set<uint32_t>&,
                         int32_t) {
  // The key and kind are ignored, and the refresh notification carries no user info.
  PerformOnMainThread(&FdlistCallback::notifyDepartmentRefresh);
}

void OnUGroupDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                         int32_t kind) {
  PostByKind({&UGroupCallback::notifyUGroupUpdate, &UGroupCallback::notifyUGroupRemove,
              &UGroupCallback::notifyUGroupAdd},
             zem_notify::ugroup_id, key, kind);
}

void OnUInfoDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                        int32_t kind) {
  PostByKind({&UInfoCallback::notifyUInfoUpdate, &UInfoCallback::notifyUInfoRemove,
              &UInfoCallback::notifyUInfoAdd},
             zem_notify::uinfo_id, key, kind);
}

void OnUListDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                        int32_t kind) {
  PostByKind({&UListCallback::notifyUListUpdate, &UListCallback::notifyUListRemove,
              &UListCallback::notifyUListAdd},
             zem_notify::ulist_id, key, kind);
}

void OnUPresChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                    int32_t) {
  // The contact list's presence notification is keyed with ulist_id, the same key name
  // OnUListDataChanged uses.
  PerformOnMainThread(&UListCallback::notifyUPresChanged,
                      UserInfoBuilder().Text(zem_notify::ulist_id, key).Take());
}

void OnUCardDataChanged(const std::string&, const std::string& key, const std::set<uint32_t>&,
                        int32_t kind) {
  // All three kinds map to the update notifier, so a dropped card reads as an update; kind 2 is
  // still ignored by PostByKind.
  PostByKind({&UCardCallback::notifyUCardUpdate, &UCardCallback::notifyUCardUpdate,
              &UCardCallback::notifyUCardUpdate},
             zem_notify::ucard_id, key, kind);
}

void IgnoreAsynCallback(IAsynCallbackParam*) {}

bool AddEnterpriseObservers(void* owner) {
  IVela* vela = GetVela();
  // The core object is checked once here, so the individual Observe results below are not checked.
  if (!vela) return false;
  Observe(owner, &OnFdlistDataChanged, "fdlist", kDocKeyAll);
  Observe(owner, &OnDepartmentDataChanged, "departments", kDocKeyAll);
  Observe(owner, &OnEmployeeDataChanged, "employees", kDocKeyAll);
  Observe(owner, &OnEmployeePresentDataChanged, "present", kDocKeyAll);
  // Only the own user's "entupdate" row is followed, with the user read once at registration and
  // the tag mask in place of every tag.
  Observe(owner, &OnDepartmentRefresh, "entupdate", vela->GetUser(), kEntUpdateTagMask);
  return true;
}

bool AddContactObservers(void* owner) {
  if (!GetVela()) return false;
  // All four datasets share one observer, so a change in any of them posts ulist notifications
  // with its row key.
  for (const char* dataset : {"fclist", "uinfo", "present", "usign_setting"})
    Observe(owner, &OnUListDataChanged, dataset, kDocKeyAll);
  Observe(owner, &OnUGroupDataChanged, "ugroup", kDocKeyAll);
  return true;
}

bool AddOwnUInfoObservers(void* owner, bool with_signature_and_presence) {
  IVela* vela = GetVela();
  if (!vela) return false;
  // The own id is read once here; the observers stay keyed to it until they are removed.
  const std::string me = vela->GetUser();
  Observe(owner, &OnUInfoDataChanged, "uinfo", me);
  if (with_signature_and_presence) {
    Observe(owner, &OnUInfoDataChanged, "usign_setting", me);
    Observe(owner, &OnUInfoDataChanged, "present", me);
    // The name shown starts with the directory's name of the employee,
    // which a first login has only once the directory arrives.
    Observe(owner, &OnUInfoDataChanged, "employees", me);
  }
  return true;
}

bool AddUPresObserver(void* owner) {
  return Observe(owner, &OnUPresChanged, "present", kDocKeyAll);
}

bool AddUCardObserver(void* owner, const std::string& user_id) {
  // An empty user id widens the registration to every card row.
  return Observe(owner, &OnUCardDataChanged, "ucard", user_id.empty() ? kDocKeyAll : user_id);
}

void RemoveDirectoryObservers(void* owner) {
  // Without a core object nothing is removed and nothing is reported.
  if (IVela* vela = GetVela()) vela->RemoveDocObservers(owner);
}
