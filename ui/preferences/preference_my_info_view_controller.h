// Section 4 of the preferences window: the user's own profile. Shows what
// the services know of the logged-in user (through OwnInfo) and sends the
// user's own edits back: nickname, sex, birthday and portrait to the
// user-information service, the signature through the shell's signature
// rule, phone and mobile to the card service. A menu choice is sent at
// once; a text field when its editing ends (Return, keypad Enter or leaving
// it) and once more when the window closes with this pane in front
// (processCloseWindow). Nothing is sent that equals what is stored. An
// edit the server did not take (refused, or no answer in time) shows the
// stored value again, unless the user has changed that control since, and
// an alert says it was not changed (also when the window has closed).
//
// Observes "vela_notification_change_protrait_image" {"change_protrait_id"}
// (the portrait picker's choice) and "vela_notification_ulist_update"
// {"ulist_id"} (refills while visible when it names the own user).
//
// Owned by the preferences window; filled on every switch to this section
// (initPersonalView). Without a core object nothing is read or sent.
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_PREFERENCE_MY_INFO_VIEW_CONTROLLER_H_
#define UI_PREFERENCES_PREFERENCE_MY_INFO_VIEW_CONTROLLER_H_

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "ui/bridge/own_info.h"

class BKTextField;

class PreferenceMyInfoViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kNickNameMaxLength = 40;
  static constexpr int kSignatureMaxLength = 100;
  static constexpr int kFirstYear = 1900;
  static constexpr uint32_t kPortraitPickerStat = 34041;

  explicit PreferenceMyInfoViewController(QWidget* parent = nullptr);
  ~PreferenceMyInfoViewController() override;

  void initPersonalView();
  // Sends the four text fields (the window is closing).
  void processCloseWindow();

  // Days in |month| (1-12; any other month number has 30) of |year|.
  static int daysInMonth(int year, int month);

  // Controls, for the window's focus order and for tests.
  QToolButton* portraitButton() const { return portrait_; }
  QLabel* userNameField() const { return user_name_; }
  BKTextField* nickNameField() const { return nick_name_; }
  BKTextField* signatureField() const { return signature_; }
  QLabel* accountField() const { return account_; }
  QComboBox* sexButton() const { return sex_; }
  QComboBox* yearButton() const { return year_; }
  QComboBox* monthButton() const { return month_; }
  QComboBox* dayButton() const { return day_; }
  QLabel* departmentField() const { return department_; }
  QLabel* careerField() const { return career_; }
  QLineEdit* mobileField() const { return mobile_; }
  QLineEdit* phoneField() const { return phone_; }
  QWidget* portraitPicker() const { return picker_; }
  uint32_t shownPortrait() const { return shown_portrait_; }

  // Actions (also reached from the controls).
  void onUserSexMenuItemClicked(int index);
  void onYearSelected();
  void onMonthSelected();
  void onDaySelected();
  void onPortraitClicked();
  void sendNickName();
  void sendSignature();
  void sendPhone();
  void sendMobile();

 private:
  using Self = PreferenceMyInfoViewController;
  // What an edit's answer does when the server did not take it: |restore|
  // (on the pane while it lives, with the stored profile), then the alert
  // |text_key|.
  OwnEditDone whenNotTaken(const char* text_key,
                           std::function<void(Self*, const OwnProfile&)> restore);
  static void Restore(QLineEdit* field, QString* filled, const QString& sent,
                      const std::string& stored);
  // One of the own data's text fields: sends |field|'s text as |tag|
  // through |send| unless it is what the field was last filled with
  // (|filled|) or what the profile holds (|stored|); one the server did not
  // take is restored and the alert |text_key| says so.
  using OwnInfoSend = bool (OwnInfo::*)(uint32_t tag, const std::string& text, OwnEditDone done);
  void sendText(QLineEdit* field, QString* filled, std::string OwnProfile::*stored, uint32_t tag,
                OwnInfoSend send, const char* text_key);
  void fillSex(uint32_t sex);
  void fillBirthday(const QString& birthday);
  // The birthday the menus show, as it is sent ("%d-%02d-%02d").
  QString shownBirthday() const;
  void buildYearMenu(int current_year);
  void buildMonthMenu();
  void rebuildDayMenu(int year, int month);
  void remoteUpdateBirthday();
  void showPortrait(uint32_t portrait, uint32_t presence);
  void fillCard(const OwnProfile& me);
  void onChangePortrait(const QString& id);

  QToolButton* portrait_;
  QLabel* user_name_;
  BKTextField* nick_name_;
  BKTextField* signature_;
  QLabel* account_;
  QComboBox* sex_;
  QComboBox* year_;
  QComboBox* month_;
  QComboBox* day_;
  QLabel* department_;
  QLabel* career_;
  QLineEdit* mobile_;
  QLineEdit* phone_;
  QPointer<QWidget> picker_;
  uint32_t shown_portrait_ = 0;
  // What each text field was last filled with from the profile or card.
  QString filled_nickname_, filled_signature_, filled_mobile_, filled_phone_;
};

#endif  // UI_PREFERENCES_PREFERENCE_MY_INFO_VIEW_CONTROLLER_H_
