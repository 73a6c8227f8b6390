// Contacts and contact groups as the windows hold them: copies filled from
// the core, kept sorted (online users first, then by user id) and updated by
// the owning view on the directory notifications.
//
// Threads: the GUI thread.
#ifndef UI_MODELS_CONTACT_MODELS_H_
#define UI_MODELS_CONTACT_MODELS_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ContactUser {
 public:
  ContactUser() = default;  // portrait 1, presence 0
  ContactUser(const QString& account, const QString& nick_name, const QString& signature,
              int64_t portrait, uint32_t online_state);

  QString userID, nickname, signature;
  int64_t portrait = 1;
  uint32_t onlineState = 0;

  // Copies nickname, signature, portrait and presence from |other| when it
  // is another object with the same user id.
  void updateDataUsingUser(const ContactUser& other);
  // User id and nickname; for a personal contact its memo too.
  bool canMatch(const QString& keyword) const;
  // Online before offline, then by user id: -1 self first, 0, 1.
  int compare(const ContactUser& other) const;
};

using ContactUserPtr = std::shared_ptr<ContactUser>;

class ContactGroup {
 public:
  ContactGroup(const QString& group_id, const QString& group_name);

  QString groupID, groupName;
  std::vector<ContactUserPtr> contactUsers;  // kept sorted

  int getAllUserCount() const { return static_cast<int>(contactUsers.size()); }
  // The own user counts in any state but 0; others when online (1), busy
  // (257) or away (258).
  int getAllOnlineUserCount() const;
  // Takes the other group's name only.
  void updateGroupWithOther(const ContactGroup& other) { groupName = other.groupName; }
  // Removes a member with the same id, then inserts sorted.
  void addContactUser(const ContactUserPtr& user);
  // Same id and same order: updated in place; otherwise moved or inserted.
  void updateContactUser(const ContactUserPtr& user);
  bool removeContactUser(const QString& user_id);
  // Sorted insert: before the first member the user compares below, after
  // the equal ones.
  void onAddContactUser(const ContactUserPtr& user);
  // The member with |user_id|, else end(). The members are sorted, so the
  // id is looked up by halving in the online run and in the offline run: a
  // change heard for a contact costs each group it is not in a few
  // comparisons, not one per member.
  std::vector<ContactUserPtr>::iterator findContactUser(const QString& user_id);
};

#endif  // UI_MODELS_CONTACT_MODELS_H_
