// The pane across the top 80 pixels of the main window: the own portrait,
// nickname and signature, the own presence as a pop-up menu, the search field
// for people and teams, and buttons for the preferences, the file-transfer
// window and the message history.
//
// It keeps itself current from "vela_notification_uinfo_update" (the own
// "uinfo", "usign_setting", "present" and "employees" rows, registered
// here: the name shown joins the directory's name to it) and empties
// its search field on "vela_notification_empty_search_field". Each edit of
// the search field posts "vela_notification_search_user_info" (emptying it
// from code posts nothing); each presence shown posts
// "vela_notification_user_pres_is_offline". The signature is stored through
// VELAUtil::updateUserSignature (at most 100 characters; a refused key plays
// "inputerror"); an edited nickname, not empty and different ignoring case,
// is sent to the server. An edit the server did not take (refused, or no
// answer in time) shows the stored text again, unless the user has typed
// on meanwhile, and an alert says it was not changed.
//
// Threads: GUI thread only.
#ifndef UI_MAINWINDOW_TITLE_VIEW_CONTROLLER_H_
#define UI_MAINWINDOW_TITLE_VIEW_CONTROLLER_H_

#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

#include <cstdint>

class BKTextField;
class HoverButton;

class TitleViewController : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 80;
  static constexpr int kSearchFieldTag = 9999;

  explicit TitleViewController(QWidget* parent = nullptr);
  ~TitleViewController() override;

  void updateUserHeaderImage();
  void updateUserNickName();
  void updateUserSignature();
  void updateOnLineUI();
  // Lays the nickname field and the presence pop-up out for |name|.
  void updateUserNickNamePosition(const QString& name);

  // The image name the pop-up shows for |presence|; empty: leave it as is.
  static QString presenceImageName(uint32_t presence);

  QToolButton* portraitButton() const { return portrait_button_; }
  QLineEdit* nicknameTextField() const { return nickname_field_; }
  BKTextField* signatureTextField() const { return signature_field_; }
  QLineEdit* contactSearchField() const { return search_field_; }
  QToolButton* loginStatePopupButton() const { return state_button_; }
  QMenu* onlineStateMenu() const { return state_menu_; }
  HoverButton* preferenceButton() const { return preference_button_; }
  HoverButton* fileTransButton() const { return file_trans_button_; }
  HoverButton* msglogButton() const { return msglog_button_; }
  // The image name the pop-up shows now.
  QString presenceImage() const { return presence_image_; }
  bool userPres() const { return user_pres_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void initUIComponent();
  void initListenEvents();
  void onSearchTextChanged(const QString& text);
  void onSearchEditingFinished();
  void postSearch(const QString& text);
  void onNickNameEditingFinished();
  void onSignatureEditingFinished();
  // The server's answer to the edit that sent |sent| from |field|.
  void onEditAnswered(QLineEdit* field, const QString& sent, int32_t result);

  QToolButton* portrait_button_;
  QLineEdit* nickname_field_;
  BKTextField* signature_field_;
  QLineEdit* search_field_;
  QToolButton* state_button_;
  QMenu* state_menu_;
  HoverButton* preference_button_;
  HoverButton* file_trans_button_;
  HoverButton* msglog_button_;
  QString search_text_content_;
  QString presence_image_;
  bool user_pres_ = true;
  bool setting_search_text_ = false;
};

#endif  // UI_MAINWINDOW_TITLE_VIEW_CONTROLLER_H_
