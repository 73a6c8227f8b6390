// Section 1 of the preferences window: the global hot key that brings up
// the main window (preference key 1), the key that sends a chat message
// (2), the download folder (3), the tray icon (4) and going away after some
// idle minutes (5 and 6). Every change is stored at once through
// UserPreferences; a new hot key is announced with
// "vela_notificaiton_change_open_zem_short_cut" {"new_open_zem_key_short_cut"}
// and the tray-icon switch with "vela_notification_show_icon_in_menu", both
// observed by MainMenuGeneralHandler, which registers the key and shows or
// hides the icon. The folder is chosen with UiPrompts' folder chooser.
//
// Owned by the preferences window; reloaded from the store on every switch
// to this section (initGeneralView). Without a core object nothing is read
// or written and the controls keep what they show.
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_PREFERENCE_GENERAL_VIEW_CONTROLLER_H_
#define UI_PREFERENCES_PREFERENCE_GENERAL_VIEW_CONTROLLER_H_

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "ui/preferences/hot_key_field.h"

// The idle-minutes field: tells its owner when it is clicked.
class GeneralViewTextField : public QLineEdit {
  Q_OBJECT

 public:
  using QLineEdit::QLineEdit;

 signals:
  void generalViewTextFieldMouseDownDelegate();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The send-key menu: rebuilt from the store each time it opens.
class SendKeyComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void aboutToShowPopup();
};

class PreferenceGeneralViewController : public QWidget, public SpecialTokenTextFieldDelegate {
  Q_OBJECT

 public:
  static constexpr int kMinLeaveMinutes = 5;
  static constexpr int kMaxLeaveMinutes = 999;

  explicit PreferenceGeneralViewController(QWidget* parent = nullptr);
  ~PreferenceGeneralViewController() override;

  // Reloads every control from the store.
  void initGeneralView();

  // SpecialTokenTextFieldDelegate
  void specilaTokenTextChangeDelegate() override;
  void specilaTokenMouseDownDelegate() override;
  void showOpenZEMErrorTip() override;
  void showKeyCodeErrorTip() override;
  void reduplicateShortCutsKey() override;

  // Controls, for the window's focus order and for tests.
  SpecialTokenTextField* hotKeyField() const { return hot_key_field_; }
  QLabel* hotKeyErrorLabel() const { return hot_key_error_; }
  bool hotKeyFieldActive() const { return hot_key_active_; }
  SendKeyComboBox* sendKeyButton() const { return send_key_; }
  QPushButton* downloadPathButton() const { return download_button_; }
  QString downloadPath() const { return download_path_; }
  QCheckBox* showIconButton() const { return show_icon_; }
  QCheckBox* leaveButton() const { return leave_; }
  GeneralViewTextField* leaveTimeField() const { return leave_time_; }
  QLabel* leaveErrorLabel() const { return leave_error_; }

  // Actions (also reached from the controls).
  void onSendMsgKeyClicked(int tag);
  void onDownloadPathClicked();
  void onShowIconInStatusMenu();
  void onShowLeaveButton();
  // The minutes field: one edit, and the end of editing.
  void onLeaveTimeEdited(const QString& text);
  void onLeaveTimeEditingFinished();

 private:
  void setHotKeyFieldActive(bool active);
  void loadHotKey();
  void buildSendKeyMenu();
  void loadSendKey();
  void loadDownloadPath();
  void showDownloadPath(const QString& path);
  void loadShowIcon();
  void loadLeave();
  void storeLeaveTime(int minutes);
  void showHotKeyError(const char* key, bool clear_field);

  SpecialTokenTextField* hot_key_field_;
  QLabel* hot_key_error_;
  bool hot_key_active_ = false;
  SendKeyComboBox* send_key_;
  QPushButton* download_button_;
  QString download_path_;
  QCheckBox* show_icon_;
  QCheckBox* leave_;
  GeneralViewTextField* leave_time_;
  QLabel* leave_error_;
};

#endif  // UI_PREFERENCES_PREFERENCE_GENERAL_VIEW_CONTROLLER_H_
