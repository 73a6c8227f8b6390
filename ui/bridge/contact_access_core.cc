// ContactAccess on the contact-list (401), contact-group (25),
// user-information (21), presence (10) and signature (24) services.
#include "ui/bridge/contact_access.h"

#include <list>
#include <string_view>

#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/groups/groups_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace {

// Breaks the build if the header's default-group text ever differs from the group service's own
// id, so comparisons with kContactDefaultGroupId keep matching the ids the services return.
static_assert(std::string_view(kContactDefaultGroupId) == kDefaultGroupId);

// Each helper asks for its service on every call, so services registered or removed after the
// first use are seen; a null pointer means the service is absent.
IFcListService* Contacts() { return GetService<IFcListService>(); }
IUGroupService* Groups() { return GetService<IUGroupService>(); }

class CoreContactAccess : public ContactAccess {
 public:
  // The contact-list service is checked although the row is not read from it, which keeps the
  // header's rule that all four services must exist.
  std::optional<ContactRecord> contact(const std::string& id) override {
    auto* uinfo = GetService<IUInfoService>();
    auto* pres = GetService<IPresService>();
    auto* sign = GetService<IUSignService>();
    if (!uinfo || !Contacts() || !pres || !sign) return std::nullopt;
    return ContactRecord{uinfo->GetShowName(id), sign->GetCurrentSignature(id),
                         uinfo->GetPortraitId(id), pres->GetUserPres(id, false)};
  }

  std::optional<std::vector<std::string>> groupIdsOf(const std::string& id) override {
    auto* fc = Contacts();
    if (!fc) return std::nullopt;
    std::vector<std::string> ids;
    // A non-contact leaves |ids| empty, which isContact reads as "not a contact"; nullopt is kept
    // for a missing service.
    fc->GetFcGroupIds(id, ids);
    return ids;
  }

  std::optional<std::vector<std::string>> allUserIds() override {
    auto* fc = Contacts();
    if (!fc) return std::nullopt;
    std::list<std::string> ids;
    fc->GetAllFcIds(ids);
    // The service fills a std::list; it is copied into a vector in the same order.
    return std::vector<std::string>(ids.begin(), ids.end());
  }

  bool hasGroups() override { return Groups() != nullptr; }

  std::string groupName(const std::string& group_id) override {
    auto* groups = Groups();
    return groups ? groups->GetGroupName(group_id) : std::string();
  }

  // With the group names Work (1), Friends (2) and work (3) this returns 0, 2, 1, 3: the default
  // group comes first, and the capital letters sort before "work".
  std::optional<std::vector<std::string>> allGroupIds() override {
    auto* groups = Groups();
    if (!groups) return std::nullopt;
    std::vector<std::string> ids;
    groups->GetGroupIds(ids, true);
    return ids;
  }

  void addContact(const std::string& user_id, const std::string& group_id) override {
    auto* fc = Contacts();
    if (!fc) return;
    Property row;
    // The row carries only the group-id field, and the map holds this one contact keyed by its id.
    row.SetString(kFcGroupIds, group_id);
    MapProperty contacts;
    contacts.SetProperty(user_id, row);
    // The new contact shows when its row arrives.
    fc->AddFc(contacts, [](const UpdateFcListCallbackParam&) {});
  }

  void setGroups(const std::string& user_id, const std::string& group_ids) override {
    // |group_ids| goes to the service as one comma-joined text, for example "0,7".
    if (auto* fc = Contacts()) fc->SetFcGroupIds(user_id, group_ids);
  }

  void copyToGroup(const std::string& user_id, const std::string& group_id) override {
    if (auto* fc = Contacts()) fc->CopyFcToGroup(user_id, group_id);
  }

  void moveToGroup(const std::string& user_id, const std::string& from_group,
                   const std::string& to_group) override {
    if (auto* fc = Contacts()) fc->MoveFcToGroup(user_id, from_group, to_group);
  }

  void deleteFromGroup(const std::string& user_id, const std::string& group_id) override {
    if (auto* fc = Contacts()) fc->DeleteFcFromGroup(user_id, group_id);
  }

  void setMemo(const std::string& user_id, const std::string& memo) override {
    if (auto* fc = Contacts()) fc->SetFcMemo(user_id, memo);
  }

  void deleteGroup(const std::string& group_id) override {
    // Only the group row is removed; what becomes of its members is left to the caller.
    if (auto* groups = Groups()) groups->DeleteGroup(group_id);
  }

  void renameGroup(const std::string& group_id, const std::string& name) override {
    if (auto* groups = Groups()) groups->RenameGroup(group_id, name);
  }

  void addGroup(const std::string& name) override {
    if (auto* groups = Groups()) groups->AddGroup(name);
  }
};

// Not owned; null means the core's instance. An installer must reset this to null before its
// object is destroyed.
ContactAccess* g_installed = nullptr;

}  // namespace

ContactAccess& ContactAccess::current() {
  // Built the first time current() runs, whether or not another object is installed, and it lives
  // until the program exits.
  static CoreContactAccess core;
  return g_installed ? *g_installed : core;
}

void ContactAccess::setCurrent(ContactAccess* access) { g_installed = access; }
