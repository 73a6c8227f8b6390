// One entry of the recent-session list: a contact, a team or a multi-user
// session with its name, last message, unread count and time, read from the
// core by updateRecentContact.
//
// Threads: the GUI thread.
#ifndef UI_MODELS_RECENT_CONTACT_H_
#define UI_MODELS_RECENT_CONTACT_H_

#include <QString>

#include <cstdint>

class RecentContact {
 public:
  enum SessionType : int64_t { kContact = 0, kTeam = 1, kMultiSession = 2 };

  // Sets both, then runs updateRecentContact.
  RecentContact(const QString& contact_id, int64_t type);

  QString contactId;
  int64_t sessionType = kContact;
  QString contactName, latestMsg;
  int64_t portrait = 0;
  int64_t unreadMsgCount = 0;
  int64_t latestMsgTime = 0;  // microseconds since 1601
  uint32_t onlineState = 0;

  // Reads name, presence, portrait, last message, unread count and time.
  // Without the user information, history or presence service nothing
  // changes.
  void updateRecentContact();
  // Entries with unread messages first, then the later time first; equal
  // times are ordered by contact id and then by type, so the order is a
  // strict weak ordering and a sort never meets contradicting answers.
  int compare(const RecentContact& other) const;
  // A team by its stored team information; a contact by id and name.
  bool canMatch(const QString& keyword) const;
};

#endif  // UI_MODELS_RECENT_CONTACT_H_
