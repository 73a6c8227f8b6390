// The data-change observers of the directory datasets: each turns a change
// of a row into one notification whose only key is the row key, and the
// registrations the directory and main windows make.
//
// Change kinds (biz/core/doc_observer.h): 0 a row changed, 1 a row removed,
// 3 a row added; 2 (a whole dataset replaced) and any other kind are ignored,
// except by OnEmployeePresentDataChanged, OnDepartmentRefresh and
// OnUPresChanged, which post on every kind.
//
// Threads: the observers run on the core thread (the document store calls
// them there) and hand their notifications to PerformOnMainThread. The
// Add...Observers functions and RemoveDirectoryObservers may be called from
// any thread; they answer false without a core object.
#ifndef UI_BRIDGE_DIRECTORY_BRIDGE_H_
#define UI_BRIDGE_DIRECTORY_BRIDGE_H_

#include <cstdint>
#include <set>
#include <string>

class IAsynCallbackParam;

// (dataset, row key, tags, change kind): the DocChangeCallback shape.
void OnFdlistDataChanged(const std::string& dataset, const std::string& key,
                         const std::set<uint32_t>& tags, int32_t kind);
void OnDepartmentDataChanged(const std::string& dataset, const std::string& key,
                             const std::set<uint32_t>& tags, int32_t kind);
void OnEmployeeDataChanged(const std::string& dataset, const std::string& key,
                           const std::set<uint32_t>& tags, int32_t kind);
void OnEmployeePresentDataChanged(const std::string& dataset, const std::string& key,
                                  const std::set<uint32_t>& tags, int32_t kind);
void OnDepartmentRefresh(const std::string& dataset, const std::string& key,
                         const std::set<uint32_t>& tags, int32_t kind);
void OnUGroupDataChanged(const std::string& dataset, const std::string& key,
                         const std::set<uint32_t>& tags, int32_t kind);
void OnUInfoDataChanged(const std::string& dataset, const std::string& key,
                        const std::set<uint32_t>& tags, int32_t kind);
void OnUListDataChanged(const std::string& dataset, const std::string& key,
                        const std::set<uint32_t>& tags, int32_t kind);
void OnUPresChanged(const std::string& dataset, const std::string& key,
                    const std::set<uint32_t>& tags, int32_t kind);
// A business card fetched, changed or dropped: "vela_notification_ucard_update"
// with "ucard_id" (the user id) for kinds 0, 1 and 3.
void OnUCardDataChanged(const std::string& dataset, const std::string& key,
                        const std::set<uint32_t>& tags, int32_t kind);

// The result callback of adding a personal contact: the result is dropped.
void IgnoreAsynCallback(IAsynCallbackParam* param);

// The company browser: "fdlist", "departments", "employees" and "present"
// (every row, every tag) and the own row of "entupdate" (tag mask 7). The
// one registration of these: every window that follows the directory (the
// quick search too) hears the notifications they post, so a second
// registration would deliver each change twice.
bool AddEnterpriseObservers(void* owner);
// The contact list: "fclist", "uinfo", "present" and "usign_setting" to
// OnUListDataChanged, "ugroup" to OnUGroupDataChanged, every row and tag.
bool AddContactObservers(void* owner);
// The main window: the own row of "uinfo". The title pane: the own rows of
// "uinfo", "usign_setting", "present" and "employees" (the directory's
// name in the name shown) (|with_signature_and_presence|).
bool AddOwnUInfoObservers(void* owner, bool with_signature_and_presence);
// The main window: every row of "present" to OnUPresChanged.
bool AddUPresObserver(void* owner);
// The contact card and the own-information pane: the "ucard" row of
// |user_id| (every row when empty), every tag, to OnUCardDataChanged. A
// card asked for with IUCardService::RequestCard arrives this way.
bool AddUCardObserver(void* owner, const std::string& user_id);
// Removes every observer |owner| registered.
void RemoveDirectoryObservers(void* owner);

#endif  // UI_BRIDGE_DIRECTORY_BRIDGE_H_
