// What the contact card reads and asks of the core for one user: the
// profile (user information), the directory name (enterprise), the
// signature, the business card, the contact-list row and its memo, and the
// requests that fetch a profile or a card from the server (their answers
// arrive later as data changes). The core's (contact_card_source_core.cc)
// answers empty texts and 0 without a service and then asks nothing; tests
// install their own with setCurrent.
//
// Threads: GUI thread only.
#ifndef UI_BRIDGE_CONTACT_CARD_SOURCE_H_
#define UI_BRIDGE_CONTACT_CARD_SOURCE_H_

#include <QString>

#include <cstdint>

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

class ContactCardSource {
 public:
  virtual ~ContactCardSource() = default;

  virtual ContactCardInfo read(const QString& user_id) = 0;
  virtual bool isMyContact(const QString& user_id) = 0;
  // "" when there is none.
  virtual QString memo(const QString& user_id) = 0;
  virtual void setMemo(const QString& user_id, const QString& memo) = 0;
  // Ask the server; the answers arrive as "uinfo" and "ucard" changes.
  virtual void requestUserInfo(const QString& user_id) = 0;
  virtual void requestCard(const QString& user_id) = 0;

  // The installed source, else the core's.
  static ContactCardSource& current();
  static void setCurrent(ContactCardSource* source);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_CONTACT_CARD_SOURCE_H_
