// The own contact list and the own contact groups as the contact windows
// read and change them: the contact-list (401) and contact-group (25)
// services, with the user-information (21), presence (10) and signature
// (24) services for a contact's row, in plain types. The real one
// (ui/bridge/contact_access_core.cc) calls the services; tests install their
// own with setCurrent (ui/testing/access_fakes.h). FCHelper
// (ui/contacts/fc_helper.h) is the windows' façade over it and keeps the
// rules (the default group, copying a contact already listed, what a
// deleted group's members become) and the Qt types.
//
// Group ids are decimal texts; kContactDefaultGroupId has no stored row.
// Without a needed service a read answers nullopt and a change does
// nothing. Changes are asynchronous: their effect arrives later through the
// contact and group notifications.
//
// Threads: the GUI thread.
#ifndef UI_BRIDGE_CONTACT_ACCESS_H_
#define UI_BRIDGE_CONTACT_ACCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr char kContactDefaultGroupId[] = "0";

// A contact's row as the contact list shows it.
struct ContactRecord {
  std::string show_name;
  std::string signature;
  int64_t portrait = 0;
  uint32_t presence = 0;  // not folded
};

class ContactAccess {
 public:
  virtual ~ContactAccess() = default;

  // Nullopt unless the user-information, contact-list, presence and
  // signature services all exist.
  virtual std::optional<ContactRecord> contact(const std::string& user_id) = 0;
  // The contact's group ids in stored order (empty for a non-contact);
  // nullopt without the contact-list service.
  virtual std::optional<std::vector<std::string>> groupIdsOf(const std::string& user_id) = 0;
  // In at least one group: a personal contact.
  bool isContact(const std::string& user_id) {
    const auto groups = groupIdsOf(user_id);
    return groups && !groups->empty();
  }
  // Every contact; nullopt without the contact-list service.
  virtual std::optional<std::vector<std::string>> allUserIds() = 0;
  // The contact-group service exists.
  virtual bool hasGroups() = 0;
  // The stored group name; "" for an id without a row or without the group
  // service.
  virtual std::string groupName(const std::string& group_id) = 0;
  // By stored name, byte-wise ascending, the default group first; nullopt
  // without the group service.
  virtual std::optional<std::vector<std::string>> allGroupIds() = 0;

  // A new contact in the group (it shows when its row arrives).
  virtual void addContact(const std::string& user_id, const std::string& group_id) = 0;
  virtual void copyToGroup(const std::string& user_id, const std::string& group_id) = 0;
  virtual void moveToGroup(const std::string& user_id, const std::string& from_group,
                           const std::string& to_group) = 0;
  // The contact's groups become exactly |group_ids| (joined with ",").
  virtual void setGroups(const std::string& user_id, const std::string& group_ids) = 0;
  // Leaving the last group drops the contact.
  virtual void deleteFromGroup(const std::string& user_id, const std::string& group_id) = 0;
  virtual void setMemo(const std::string& user_id, const std::string& memo) = 0;
  // The group row only; its members are the caller's.
  virtual void deleteGroup(const std::string& group_id) = 0;
  virtual void renameGroup(const std::string& group_id, const std::string& name) = 0;
  // It arrives as a group-add notification.
  virtual void addGroup(const std::string& name) = 0;

  // The installed one, else the core's.
  static ContactAccess& current();
  static void setCurrent(ContactAccess* access);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_CONTACT_ACCESS_H_
