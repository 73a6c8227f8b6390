// The contact card: a small window with one user's profile (portrait,
// directory name, name, signature, account, sex, birthday, department path,
// job title, mobile, telephone) and, for a user of the own contact list, an
// editable memo. One card per user id: install() has
// VELAUtil::PopupContactInfoWindow make them, which registers each with
// WindowsManager under the user id and brings an open one forward.
//
// What feeds it: ContactCardSource (read at opening and on every change),
// "vela_notification_ulist_add|update" for its user (the contact, profile,
// presence and signature rows) and "vela_notification_ucard_update" for its
// user's business card (its own "ucard" observer). The profile (for a user
// who is no contact) and the business card are asked of the server once per
// opening; a change refreshes the card without asking again.
//
// The memo is sent whenever its editing ends (Return, keypad Enter, a click
// elsewhere in the card, the focus moving on), also unchanged or empty.
// A memo the server did not take (refused, or no answer in time) shows the
// stored memo again, unless the user has typed on meanwhile, and an alert
// says it was not changed (also when the card has closed since).
// The add button (never shown) adds the user to the default group "0".
// "menu_logout" and Escape close the card; closing always unregisters it
// and removes its observers. All texts are plain text, a text wider than
// its frame cut at the end with "…" (the whole text in its tool tip).
//
// Threads: GUI thread only.
#ifndef UI_CONTACTS_CONTACT_INFO_WINDOW_CONTROLLER_H_
#define UI_CONTACTS_CONTACT_INFO_WINDOW_CONTROLLER_H_

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QWidget>

// The memo field: reports the end of each editing once (the focus leaving
// it, Return or Enter handing the focus to the window).
class ContactMemoField : public QLineEdit {
  Q_OBJECT

 public:
  explicit ContactMemoField(QWidget* parent = nullptr) : QLineEdit(parent) {}

 signals:
  void editingEnded();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool editing_ = false;
};

class ContactInfoWindowController : public QWidget {
  Q_OBJECT

 public:
  explicit ContactInfoWindowController(const QString& user_id, QWidget* parent = nullptr);
  ~ContactInfoWindowController() override;

  // Installs the card as the maker of VELAUtil::PopupContactInfoWindow.
  static void install();

  // The sex and birthday texts.
  static QString sexText(uint32_t sex);
  static QString birthdayText(const QString& stored);
  // A frame given from the bottom of a |height|-high view, from the top.
  static QRect flipped(int x, int y, int width, int height, int view_height);

  const QString& userID() const { return user_id_; }
  QLabel* contactNameLabel() const { return contact_name_; }
  QLabel* contactNickNameLabel() const { return nick_name_; }
  QLabel* contactSignatrueLabel() const { return signature_; }
  QLabel* accountLabel() const { return account_; }
  QLabel* sexLabel() const { return sex_; }
  QLabel* birthdayLabel() const { return birthday_; }
  QLabel* departmentLabel() const { return department_; }
  QLabel* careerLabel() const { return career_; }
  QLabel* mobileLabel() const { return mobile_; }
  QLabel* phoneLabel() const { return phone_; }
  QLabel* portraitImageView() const { return portrait_; }
  QWidget* modifyMemoView() const { return memo_view_; }
  ContactMemoField* modifyMemoLabel() const { return memo_; }
  QPushButton* addContactButton() const { return add_contact_; }

  // A change of the user's contact, profile, presence or signature rows.
  void updateListInfo(const QString& user_id);
  // Sends |text| as the memo (with its statistics item); the server's
  // answer is heard as above.
  void modifyMemo(const QString& text);
  // The add button's action: adds the user to the default contact group
  // (a contact already is copied there). The button itself stays hidden.
  void addContactButtonAction();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void initListenEvents();
  void initUIComponents();
  void initMemo();
  void initData();
  void showMemo(bool shown);
  void unregister();

  QString user_id_;
  QLabel* portrait_;
  QLabel* contact_name_;
  QLabel* nick_name_;
  QLabel* signature_;
  QLabel* account_;
  QLabel* sex_;
  QLabel* birthday_;
  QLabel* department_;
  QLabel* career_;
  QLabel* mobile_;
  QLabel* phone_;
  QWidget* memo_view_;
  ContactMemoField* memo_;
  QPushButton* add_contact_;
  bool unregistered_ = false;
};

#endif  // UI_CONTACTS_CONTACT_INFO_WINDOW_CONTROLLER_H_
