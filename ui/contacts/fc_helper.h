// FCHelper: the front end's one door to the own contact list and the own
// contact groups. Stateless: the reads and changes go to the contact-list
// (401), contact-group (25), user-information (21), presence (10) and
// signature (24) services through ContactAccess (ui/bridge/contact_access.h;
// tests install a fake), turned into Qt types here. Without a needed
// service a read answers its default (nullopt, null, false) and a change
// does nothing; nothing is reported.
//
// Group ids are decimal texts; "0" is the default group: no stored row,
// always present, shown under "FREQUENCY_CONTACT_USERS".
//
// Changes are asynchronous: their effect arrives later through the contact
// and group notifications ("vela_notification_ulist_*",
// "vela_notification_ugroup_*").
//
// Threads: the GUI thread.
#ifndef UI_CONTACTS_FC_HELPER_H_
#define UI_CONTACTS_FC_HELPER_H_

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

#include "ui/models/contact_models.h"

class FCHelper {
 public:
  FCHelper() = delete;

  // Null unless the user-information, contact-list, presence and signature
  // services all exist.
  static ContactUserPtr getContactUserByIDFromDocument(const QString& user_id);
  // The contact's group ids in stored order (empty for a non-contact);
  // nullopt without the contact-list service.
  static std::optional<QStringList> getUserGroupIDs(const QString& user_id);
  static bool isMyContact(const QString& user_id);
  // Null without the group service. "0" takes the localized default name;
  // an id without a row, an empty name.
  static std::shared_ptr<ContactGroup> getContactGroupByIDFromDocument(const QString& group_id);
  // By stored name, byte-wise ascending, "0" first.
  static std::optional<QStringList> getAllGroupIDs();
  static std::optional<QStringList> getAllUserIDs();

  // A contact already is copied into the group; anybody else is added as a
  // new contact of that group.
  static void addUserToFcList(const QString& user_id, const QString& group_id);
  static void copyFcToGroup(const QString& user_id, const QString& group_id);
  static void moveFcToGroup(const QString& user_id, const QString& from_group,
                            const QString& to_group);
  // Leaving the last group drops the contact.
  static void deleteFc(const QString& user_id, const QString& group_id);
  static void modifyUserMemo(const QString& user_id, const QString& memo);
  // Deletes the group; a shown user whose only group it is moves to "0",
  // any other is only taken out of it. No contact is lost.
  static void deleteGroup(const QString& group_id, const std::vector<ContactUserPtr>& users);
  static void renameGroup(const QString& group_id, const QString& name);
  // A new custom group named |name|; it arrives as a group-add notification.
  static void addGroup(const QString& name);
  // "CONTACT_ADD_GROUP_DEFAULT_NAME" when free, else that name followed by
  // the first free number from 1.
  static QString getValidNewGroupName();
  // Exact, case-sensitive; the default group's name counts.
  static bool hasGroupWithSameName(const QString& name);
};

#endif  // UI_CONTACTS_FC_HELPER_H_
