// What the contact card reads and asks of the core for one user: the
// profile (user information), the directory name (enterprise), the
// signature, the business card, the contact-list row and its memo, and the
// requests that fetch a profile or a card from the server (their answers
// arrive later as data changes). The core's (contact_card_source_core.cc)
// answers empty texts and 0 without a service and then asks nothing; tests
// install their own with setCurrent.
//
// A memo goes to the contact-list service, which waits on the core thread
// for the server's answer and stores the memo only when the server took it
// (200); |done| hears what became of it, on the GUI thread, so the card can
// show the stored memo again and say so when it was not taken.
//
// Threads: GUI thread only.
#ifndef UI_BRIDGE_CONTACT_CARD_SOURCE_H_
#define UI_BRIDGE_CONTACT_CARD_SOURCE_H_

#include <QString>

#include <cstdint>
#include <functional>

struct ContactCardInfo {
  QString employeeName;    // the directory's name
  QString name;            // the profile's name
  QString signature;       // the current signature
  int64_t portrait = 0;
  uint32_t sex = 0;
  QString birthday;        // the stored text, "year-month-day"
  QString departmentPath;  // department names joined with "|"
  QString career, mobile, phone;
};

// What became of a memo sent to the server: kContactEditTaken when the
// server took it, else why not (408 no answer in time, 5007 the link
// closed, 5005 an unreadable answer, or the server's own code). Called
// once, on the GUI thread; may be empty.
inline constexpr int32_t kContactEditTaken = 200;
using ContactEditDone = std::function<void(int32_t result)>;

class ContactCardSource {
 public:
  virtual ~ContactCardSource() = default;

  virtual ContactCardInfo read(const QString& user_id) = 0;
  virtual bool isMyContact(const QString& user_id) = 0;
  // "" when there is none.
  virtual QString memo(const QString& user_id) = 0;
  // The memo to the server (the contact-list update that sets FC.1 alone).
  // Without the contact-list service nothing is sent and |done| is never
  // called.
  virtual void setMemo(const QString& user_id, const QString& memo, ContactEditDone done) = 0;
  // Ask the server; the answers arrive as "uinfo" and "ucard" changes.
  virtual void requestUserInfo(const QString& user_id) = 0;
  virtual void requestCard(const QString& user_id) = 0;

  // The installed source, else the core's.
  static ContactCardSource& current();
  static void setCurrent(ContactCardSource* source);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_CONTACT_CARD_SOURCE_H_
