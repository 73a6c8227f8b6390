// The windows of the team events the user opens from the status pop-up or
// the dock menu (UnreadMsgManager), one small window per event:
//   - TeamVerifyInvitationWindowController: an invitation (command 6), to
//     Join or Refuse; the answers post the team service's commands 13 / 14;
//   - TeamVerifyRequestWindowController: another user's request to join a
//     team the user manages (command 5), to Allow or Refuse; 16 / 17, the
//     refusal with an empty reason;
//   - TeamCommandWindowController: any other event, told in one line.
// Each is a TeamAutoReleaseWindowController, so a logout ("menu_logout")
// closes it; the unread manager deletes it when it closes. Without the team
// service the buttons only close the window.
//
// Every text that comes from other users or the store (names, team names,
// the invitation and request texts) is shown as plain text.
//
// Keyboard: Return (or Enter) presses the default button (Join, Allow or
// Close) wherever the focus is; Escape closes; Tab walks the named
// controls.
//
// Threads: GUI thread only.
#ifndef UI_TEAM_TEAM_EVENT_WINDOWS_H_
#define UI_TEAM_TEAM_EVENT_WINDOWS_H_

#include <QColor>
#include <QString>

#include "ui/unread/unread_msg_manager.h"
#include "ui/widgets/team_auto_release_window_controller.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

// What the three windows share: the default button and the keys.
class TeamEventWindowBase : public TeamAutoReleaseWindowController {
  Q_OBJECT

 public:
  explicit TeamEventWindowBase(QWidget* parent = nullptr);

  QPushButton* defaultButton() const { return default_button_; }

 protected:
  void setDefaultButton(QPushButton* button);
  // A read-only, focusable plain-text view in |color| (an invalid colour:
  // the palette's disabled text colour).
  static QPlainTextEdit* makeTextView(QWidget* parent, const QString& name, const QString& text,
                                      const QColor& color);
  static QLabel* makeLabel(QWidget* parent, const QString& object_name, const QString& text);
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QPushButton* default_button_ = nullptr;
};

class TeamVerifyInvitationWindowController : public TeamEventWindowBase {
  Q_OBJECT

 public:
  TeamVerifyInvitationWindowController(const QString& team_id, const QString& inviter_id,
                                       QWidget* parent = nullptr);

  const QString& inviteTeamID() const { return invite_team_id_; }
  const QString& inviteUserID() const { return invite_user_id_; }
  QLabel* titleTextField() const { return title_; }
  QPlainTextEdit* contentTextView() const { return content_; }
  QPushButton* joinButton() const { return join_; }
  QPushButton* refuseButton() const { return refuse_; }

  void onJoin();
  void onRefuse();

 private:
  QString invite_team_id_, invite_user_id_;
  QLabel* title_;
  QPlainTextEdit* content_;
  QPushButton* join_;
  QPushButton* refuse_;
};

class TeamVerifyRequestWindowController : public TeamEventWindowBase {
  Q_OBJECT

 public:
  TeamVerifyRequestWindowController(const QString& team_id, const QString& request_user_id,
                                    QWidget* parent = nullptr);

  const QString& teamID() const { return team_id_; }
  const QString& userID() const { return user_id_; }
  QLabel* portraitImageView() const { return portrait_; }
  QLabel* nicknameTextField() const { return nickname_; }
  QLabel* userIDTextField() const { return user_id_field_; }
  QPlainTextEdit* postTextView() const { return post_; }
  QPushButton* allowButton() const { return allow_; }
  QPushButton* refuseButton() const { return refuse_; }

  void onAllow();
  void onRefuse();

  // The request text's colour.
  static QColor requestTextColor();

 private:
  QString team_id_, user_id_;
  QLabel* portrait_;
  QLabel* nickname_;
  QLabel* user_id_field_;
  QPlainTextEdit* post_;
  QPushButton* allow_;
  QPushButton* refuse_;
};

class TeamCommandWindowController : public TeamEventWindowBase {
  Q_OBJECT

 public:
  explicit TeamCommandWindowController(const UnreadTeamObj& event, QWidget* parent = nullptr);

  const UnreadTeamObj& teamObj() const { return team_obj_; }
  QLabel* contentTextField() const { return content_; }
  QPushButton* closeButton() const { return close_; }

  // The team's name to show: the event's, unless it is just the team id
  // (or empty), then the team's current name.
  static QString teamNameOf(const UnreadTeamObj& event);
  // The line telling what happened; empty for a type without a text.
  static QString contentOf(const UnreadTeamObj& event);

 private:
  UnreadTeamObj team_obj_;
  QLabel* content_;
  QPushButton* close_;
};

// Installs the three windows as the unread manager's team event windows.
void InstallTeamEventWindows();

#endif  // UI_TEAM_TEAM_EVENT_WINDOWS_H_
