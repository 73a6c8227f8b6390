// SessionViewController: one conversation in the right pane (page 4). A
// header with the peer's or team's portrait, name and signature; the
// transcript above a split divider; the input editor below it with the
// emoticon, picture, send-file (one-to-one) and team-members (team)
// buttons, and the font and colour buttons. It loads the stored history
// when a conversation is shown and marks it read, sends what the user
// composed with the send key, and shows the messages the right pane hands
// it.
//
// What to load and when, the send refusals and the input's font and colour
// are the rules of the widget-free ConversationController it owns; this
// page draws for it (ConversationPage) and hands it the input.
//
// Session types: 0 one-to-one (the id is the peer's user id), 1 team (the
// team id), 2 multi-user (only the header portrait knows it).
//
// Loading (the controller): the newest messages, up to 20, and every
// unread one; older unread ones come in slices on later event-loop turns,
// put above what is shown; marked read once every slice was read.
// File-transfer rows are loaded with the rest but not drawn: finished
// transfers show in the history window.
// The transcript holds at most MessageEditor::kMaxHeldHeight of rows laid
// out (about 43,000 one-line messages, or 21 of 5,000 lines): past it the
// oldest rows leave it, and the history window keeps them.
//
// Send key: preference key 2 = 1 sends with Ctrl+Return (Return breaks the
// line); any other value sends with Return (Ctrl+Return breaks the line).
// Line breaks go in at the insertion point. Refusals (the controller): the
// own presence offline (an alert), a team that muted the user, more than
// 100 emoticons and pictures are tips in the transcript; the input is
// kept. More than 5000 characters are cut back to 5000 with a tip. A
// message the session or team service refused is shown with the failure
// tip.
//
// Reads through the seams ChatHistory (history), SessionSources (names,
// presence) and, through the controller, the preference store; sends
// through the controller and SessionMsgHelper; files go to
// FileTransferHelper.
//
// Keyboard: the input editor has the focus when a conversation is shown;
// Tab leaves both editors; the transcript's links are reached with Tab and
// opened with Return. Accessible names: "Conversation with <name>" and
// "Message to <name>".
//
// Threads: GUI thread only.
#ifndef UI_SESSION_SESSION_VIEW_CONTROLLER_H_
#define UI_SESSION_SESSION_VIEW_CONTROLLER_H_

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/emoticon/emoticon_view_controller.h"
#include "ui/session/conversation_controller.h"
#include "ui/session/conversation_view.h"
#include "ui/session/message_editor.h"
#include "ui/session/message_font.h"
#include "ui/team/team_members_view_controller.h"

class QLabel;
class QSplitter;
class QToolButton;
class PictureDigests;

class SessionViewController : public QWidget,
                              public ConversationView,
                              private ConversationPage,
                              private MessageEditorComposeDelegate,
                              private MessageEditorInputFontDelegate,
                              private EmoticonPickerDelegate,
                              private TeamMembersViewDelegate {
  Q_OBJECT

 public:
  static constexpr int kSessionPerson = ConversationController::kSessionPerson;
  static constexpr int kSessionTeam = ConversationController::kSessionTeam;
  static constexpr int kSessionMulti = ConversationController::kSessionMulti;
  static constexpr int kShownAtOpen = ConversationController::kShownAtOpen;
  static constexpr int kFirstUnreadSlice = ConversationController::kFirstUnreadSlice;
  static constexpr int kMinUnreadSlice = ConversationController::kMinUnreadSlice;
  static constexpr int kUnreadSlice = ConversationController::kUnreadSlice;
  static constexpr double kUnreadSliceBudgetMs = ConversationController::kUnreadSliceBudgetMs;
  static constexpr int kMaxInputLength = ConversationController::kMaxInputLength;
  // Between the emoticon button and the picture button below it.
  static constexpr int kPickerButtonGap = 12;
  // The largest picture put in the input; larger ones go as files.
  static constexpr qint64 kMaxPictureBytes = 1000000;

  explicit SessionViewController(QWidget* parent = nullptr);
  ~SessionViewController() override;

  void setSessionID(const QString& id) { controller_.setSessionID(id); }
  void setSessionType(int type) { controller_.setSessionType(type); }
  // Shows the conversation set: header, both editors emptied, the history
  // loaded and marked read, the recent list and the counters told.
  void updateSessionView();
  // The right pane's open: the same conversation is refreshed in place
  // (the list selects it again), another one is set and shown.
  void openSession(const QString& id, int type);

  // ConversationView.
  QString sessionID() const override { return controller_.sessionID(); }
  int sessionType() const override { return controller_.sessionType(); }
  bool isHidden() const override { return QWidget::isHidden(); }
  bool isWindowVisible() const override;
  void receiveSessionMsg(const HistoryRecord& record) override;
  void showNotStoredTip() override;
  void showSendFailedTip() override;
  void setAllMessagesAsRead() override;
  int64_t calculateUnReadMessageCount() override;
  void reloadMessages() override;
  void onUpdateImageTimer() override;

  // Header.
  void updateUserHeaderImage();
  void updateUserNickName();
  void updateUserSignature();
  // Empties both editors and sets the buttons for the session type.
  void initUIComponents();
  // Loads the history (see above).
  void initReadMessage();
  // Whether unread slices are still to come.
  bool loadingUnread() const { return controller_.loadingUnread(); }

  // The send key's action.
  void onEnterKeyDown();
  // A line in the transcript (refusals and notes).
  void appendSendTipString(const QString& text);

  // Where files go: FileTransferHelper::PopupFileTransWindowBySendFile
  // unless tests put a recorder in its place (null restores it).
  using FileOffer = std::function<void(const QString& path, const QString& peer, bool is_dir)>;
  static void setFileOfferForTesting(FileOffer offer);

  // Files and pictures.
  bool canSendFile();
  void sendFileByArray(const QStringList& paths);
  void onSendFileClick();
  void onSelectImageFile(const QString& path);
  // The picture button: a window-modal chooser of one image file.
  void onPictureClick();
  // The emoticon button: the emoticon picker at it, unless it is open
  // (statistics item 34057).
  void onEmotButtonClick();
  EmoticonViewController* emoticonPicker() const { return emoticon_picker_; }

  // The team-members button (team conversations only): the team's member
  // list in a pop-up at the button. The pop-up is made once; each press
  // puts a new list in it. A member event closes it and goes out as
  // "ui_select_team_member", or "vela_notification_delete_select_team_member"
  // for a removal.
  void onTeamMemberClick();
  void showTeamMembersForTeam(const QString& team_id, QWidget* anchor);
  QWidget* teamMembersPopup() const { return members_popup_; }
  TeamMembersViewController* teamMembersView() const { return members_view_; }
  PictureDigests* pictureDigests() const { return digests_.get(); }
  bool isImageBroken(const QString& path);

  // Input font and colour (preference keys 7-12).
  void updateInputEditorFontAndColor();
  QColor getPreferenceColor() override;
  QFont getPreferenceFont() override;
  void changeTextColor(const QColor& color) override;
  void changeTextFont(const QFont& font) override;
  // The font and colour buttons: the font or colour chooser. A font pick
  // goes to the input (MessageEditor::changeFont) whichever editor has the
  // keyboard and becomes the user's message font; a colour pick goes to
  // the editor that has the keyboard (MessageEditor::changeColor): the
  // input's becomes the user's message colour, and one picked over the
  // conversation view becomes the input's too.
  void onFontClick();
  void onColorClick();

  MessageEditor* messageEditor() const { return transcript_; }
  MessageEditor* inputEditor() const { return input_; }
  QLabel* nameLabel() const { return name_label_; }
  QLabel* signatureLabel() const { return signature_label_; }
  QLabel* stateBadge() const { return state_badge_; }
  QToolButton* portraitButton() const { return portrait_button_; }
  QToolButton* sendFileButton() const { return send_file_button_; }
  QToolButton* teamMemberButton() const { return team_member_button_; }
  QToolButton* emoticonButton() const { return emot_button_; }
  QToolButton* pictureButton() const { return picture_button_; }
  QToolButton* fontButton() const { return font_button_; }
  QToolButton* colorButton() const { return color_button_; }

 private:
  // MessageEditorComposeDelegate.
  void dropFileArray(const QStringList& paths) override;
  bool isCanDropFile() override;
  bool isNeedSetEditable(MessageEditor* editor) override;
  bool isCanDropFromMessageEditor(MessageEditor* editor) override;
  void pasteFileArray(const QStringList& paths) override;
  void pasteImageContent(const QImage& image) override;
  void pasteRichContent() override;
  void changeTextInRange() override;
  bool handleKey(MessageEditor* editor, int key, Qt::KeyboardModifiers modifiers) override;
  // ConversationPage.
  void showRowsBelow(const std::vector<HistoryRecord>& rows) override;
  void showRowsAbove(const std::vector<HistoryRecord>& rows) override;
  void showTip(const QString& text) override { appendSendTipString(text); }
  void showAlert(const QString& text) override;
  ComposedInput composedInput() override;
  void clearInput() override;
  int inputLength() override;
  QChar inputCharAt(int position) override;
  bool cutInput(int position) override;
  QFont inputFont() override;
  QColor inputColor() override;
  void setInputFontAndColor(const QFont& font, const QColor& color) override;
  // EmoticonPickerDelegate: closes the picker and puts the emoticon in at
  // the input's selection.
  void onSelecteEmoticon(const QString& page_id, const QString& emoticon_id) override;
  // TeamMembersViewDelegate.
  void fireEvent(int event, const QString& user_id, const QString& team_id) override;

  // Draws |record| unless it is a file-transfer row.
  void appendMsgLog(const HistoryRecord& record);
  void updateAccessibleNames();
  void refreshHeader();
  void onPortraitButtonClick();
  // The editor the colour chooser's pick goes to.
  MessageEditor* chooserTarget() const;

  ConversationController controller_{*this, *this};
  DefaultMessageColorAndFontDelegate color_and_font_;
  QToolButton* portrait_button_;
  QLabel* state_badge_;
  QLabel* name_label_;
  QLabel* signature_label_;
  QSplitter* splitter_;
  MessageEditor* transcript_;
  MessageEditor* input_;
  QToolButton* emot_button_;
  QToolButton* picture_button_;
  QToolButton* send_file_button_;
  QToolButton* team_member_button_;
  QToolButton* font_button_;
  QToolButton* color_button_;
  std::unique_ptr<PictureDigests> digests_;
  QPointer<EmoticonViewController> emoticon_picker_;
  QPointer<QWidget> members_popup_;
  QPointer<TeamMembersViewController> members_view_;
};

#endif  // UI_SESSION_SESSION_VIEW_CONTROLLER_H_
