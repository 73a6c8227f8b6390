/*
 * Builds and runs the conversation pane: a header with the peer's portrait, presence badge, name
 * and signature, then a vertical splitter with the transcript editor above and a toolbar plus the
 * input editor below. The shown conversation is fixed by openSession, which stores the id and type
 * that every other method reads; with no id set, the notification handlers ignore their events.
 * Loading, sending, read marks and font or colour choices are passed to controller_, which works
 * through the editors via this object's delegate methods. Files, pictures, emoticons and the
 * team-members pop-up are handled here, each first checked against the session type.
 */
#include "ui/session/session_view_controller.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/util/log.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/session_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/contacts/contact_cells.h"
#include "ui/emoticon/picker_grid.h"
#include "ui/platform/ui_prompts.h"
#include "ui/session/input_accessibility.h"
#include "ui/session/picture_digests.h"
#include "ui/session/picture_headers.h"
#include "ui/session/session_msg_helper.h"
#include "ui/util/app_images.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/views.h"

namespace {

constexpr uint32_t kEmoticonButtonStat = 34057;  // the emoticon button's statistics item
constexpr uint32_t kPictureButtonStat = 34058;  // the picture button's statistics item

// Side of the portrait icon in pixels; the presence badge's position is worked out from it.
constexpr int kPortraitSide = 42;
constexpr int kBadgeSide = 14;
// Presence values compared with SessionSources::presence: offline lets a file go out as an offline
// file, while busy and away each pick a header badge.
constexpr uint32_t kPresenceOffline = 0;
constexpr uint32_t kPresenceBusy = 257;
constexpr uint32_t kPresenceAway = 258;

using zem_text::Std;

// The team-members pop-up: Escape closes it.
class MembersPopup : public PopupPanel {
 public:
  // A one-pixel margin layout is set up here so that showTeamMembersForTeam can add each new
  // member view into it.
  explicit MembersPopup(QWidget* parent) : PopupPanel(parent) {
    setObjectName(QStringLiteral("sessionTeamMembersPopup"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
  }
  // The pop-up always asks for 260 by 360 pixels, whatever the member list holds.
  QSize sizeHint() const override { return {260, 360}; }
};

// A function-local static, so the hook is built on first use and outlives every view; until a test
// sets it, it stays empty.
SessionViewController::FileOffer& TestOffer() {
  static SessionViewController::FileOffer offer;
  return offer;
}

// When a hook is set, it receives the offer and no transfer window opens; otherwise the
// file-transfer window opens for the peer.
void OfferFile(const QString& path, const QString& peer, bool is_dir) {
  if (TestOffer()) {
    TestOffer()(path, peer, is_dir);
  } else {
    FileTransferHelper::PopupFileTransWindowBySendFile(path, peer, is_dir);
  }
}

// TabFocus lets Tab reach the button while a click on it leaves the keyboard where it was, usually
// in the input.
QToolButton* MakeButton(const QString& image, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(AppImage(image));
  button->setIconSize(QSize(22, 22));
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

}  // namespace

SessionViewController::SessionViewController(QWidget* parent) : QWidget(parent) {
  InstallInputAccessibility();
  setObjectName(QStringLiteral("SessionViewController"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Header: portrait with its presence badge, name over signature.
  auto* header = new QWidget(this);
  auto* header_layout = new QHBoxLayout(header);
  header_layout->setContentsMargins(10, 6, 10, 6);
  portrait_button_ = new QToolButton(header);
  portrait_button_->setAutoRaise(true);
  portrait_button_->setIconSize(QSize(kPortraitSide, kPortraitSide));
  portrait_button_->setFocusPolicy(Qt::TabFocus);
  portrait_button_->setAccessibleName(LocalizedString("SESSION_PORTRAIT_BUTTON"));
  // The badge is a child of the portrait button, so it moves with the button and is drawn over its
  // icon.
  state_badge_ = new QLabel(portrait_button_);
  // The badge sits at the icon's lower right and hangs 4 pixels past it: 42 - 14 + 4 = 32, so it
  // covers 32 to 46 on each axis.
  state_badge_->setGeometry(kPortraitSide - kBadgeSide + 4, kPortraitSide - kBadgeSide + 4,
                            kBadgeSide, kBadgeSide);
  // It stays hidden until updateUserHeaderImage finds a busy or away presence.
  state_badge_->hide();
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_label_ = new QLabel(header);
  name_label_->setFixedHeight(22);
  // A name wider than the header is cut at its edge (its tip shows it): a
  // label's least width is otherwise its whole text's, which would widen
  // the window with it.
  name_label_->setMinimumWidth(1);
  QFont name_font = name_label_->font();
  name_font.setBold(true);
  // The name is drawn bold at 1.15 times the label's default point size.
  name_font.setPointSizeF(name_font.pointSizeF() * 1.15);
  name_label_->setFont(name_font);
  signature_label_ = new QLabel(header);
  signature_label_->setStyleSheet(QStringLiteral("color: #8f9195;"));
  names->addWidget(name_label_);
  names->addWidget(signature_label_);
  header_layout->addWidget(portrait_button_);
  header_layout->addLayout(names, 1);
  layout->addWidget(header);

  splitter_ = new QSplitter(Qt::Vertical, this);
  splitter_->setChildrenCollapsible(false);
  splitter_->setHandleWidth(3);
  transcript_ = new MessageEditor(MessageEditor::Role::kTranscript, splitter_);
  transcript_->setObjectName(QStringLiteral("sessionMessageEditor"));
  transcript_->setMinimumHeight(80);
  // The transcript keeps a pointer to a member of this object, so that member lives exactly as
  // long as the view.
  transcript_->setColorAndFontDelegate(&color_and_font_);
  transcript_->setHeldHeight(MessageEditor::kMaxHeldHeight);
  transcript_->setComposeDelegate(this);

  auto* bottom = new QWidget(splitter_);
  bottom->setMinimumHeight(101);
  auto* bottom_layout = new QVBoxLayout(bottom);
  bottom_layout->setContentsMargins(0, 0, 0, 0);
  bottom_layout->setSpacing(0);
  auto* tools = new QHBoxLayout;
  tools->setContentsMargins(6, 2, 6, 2);
  emot_button_ = MakeButton(QStringLiteral("emotButtonNormal"),
                            LocalizedString("SESSION_EMOTICON_BUTTON"), bottom);
  picture_button_ = MakeButton(QStringLiteral("pictureButtonNormal"),
                               LocalizedString("SESSION_PICTURE_BUTTON"), bottom);
  // Created in the order they are shown: the Tab chain follows it.
  font_button_ = MakeButton(QStringLiteral("FontButtonNormal"), LocalizedString("SESSION_FONT_BUTTON"),
                            bottom);
  color_button_ = MakeButton(QStringLiteral("ColorButtonNormal"),
                             LocalizedString("SESSION_COLOR_BUTTON"), bottom);
  send_file_button_ = MakeButton(QStringLiteral("TransferFileBtnUp"),
                                 LocalizedString("SESSION_SEND_FILE_BUTTON"), bottom);
  team_member_button_ =
      MakeButton(QStringLiteral("TeamIconSmall"), LocalizedString("SESSION_TEAM_MEMBER_BUTTON"), bottom);
  // Only a team conversation has members to show.
  team_member_button_->setEnabled(false);
  tools->addWidget(font_button_);
  tools->addWidget(color_button_);
  tools->addWidget(send_file_button_);
  tools->addWidget(team_member_button_);
  tools->addStretch(1);
  bottom_layout->addLayout(tools);
  input_ = new MessageEditor(MessageEditor::Role::kInput, bottom);
  input_->setObjectName(QStringLiteral("sessionInputEditor"));
  input_->setComposeDelegate(this);
  input_->setInputFontDelegate(this);
  // The digests object is owned here, while the input only holds a raw pointer to it; the
  // destructor detaches it again.
  digests_ = std::make_unique<PictureDigests>();
  input_->setPictureDigests(digests_.get());
  // The emoticon and picture buttons stand beside the input, one above the
  // other, kPickerButtonGap apart; the layout keeps them there on every
  // resize.
  auto* beside = new QHBoxLayout;
  beside->setContentsMargins(0, 0, 0, 0);
  beside->setSpacing(0);
  auto* pickers = new QVBoxLayout;
  pickers->setContentsMargins(4, 4, 4, 4);
  pickers->setSpacing(kPickerButtonGap);
  pickers->addWidget(emot_button_);
  pickers->addWidget(picture_button_);
  pickers->addStretch(1);
  beside->addLayout(pickers);
  beside->addWidget(input_, 1);
  bottom_layout->addLayout(beside, 1);
  splitter_->addWidget(transcript_);
  splitter_->addWidget(bottom);
  // On resize, only the transcript grows or shrinks; the input area keeps its height. 360 and 130
  // are only the starting split.
  splitter_->setStretchFactor(0, 1);
  splitter_->setStretchFactor(1, 0);
  splitter_->setSizes({360, 130});
  layout->addWidget(splitter_, 1);
  // No focus proxy: Tab from the pane before would land on a compound
  // widget's proxy, the input, passing over the controls above it. The
  // input is the last stop of the view's chain instead, and the right pane
  // gives it the keyboard when the page opens.

  connect(portrait_button_, &QToolButton::clicked, this, [this] { onPortraitButtonClick(); });
  connect(send_file_button_, &QToolButton::clicked, this, [this] { onSendFileClick(); });
  connect(emot_button_, &QToolButton::clicked, this, [this] { onEmotButtonClick(); });
  connect(picture_button_, &QToolButton::clicked, this, [this] { onPictureClick(); });
  connect(team_member_button_, &QToolButton::clicked, this, [this] { onTeamMemberClick(); });
  connect(font_button_, &QToolButton::clicked, this, [this] { onFontClick(); });
  connect(color_button_, &QToolButton::clicked, this, [this] { onColorClick(); });

  using namespace zem_notify;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // The header is refreshed only for events whose ulist_id equals the open session; with no
  // session open, nothing happens.
  auto on_user = [this](const Notification& n) {
    if (!sessionID().isEmpty() && n.user_info.value(ulist_id).toString() == sessionID())
      refreshHeader();
  };
  for (const char* name : {vela_notification_ulist_update, vela_notification_ulist_add,
                           vela_notification_upres_changed})
    center.addObserver(QString::fromLatin1(name), nullptr, on_user, this);
  center.addObserver(
      QString::fromLatin1(vela_notification_team_command), nullptr,
      [this](const Notification& n) {
        // Only team commands of type 0 that name the open team refresh the header.
        if (n.user_info.value(team_command_type).toInt() == 0 && !sessionID().isEmpty() &&
            n.user_info.value(team_command_team_id).toString() == sessionID())
          refreshHeader();
      },
      this);
  // A picture of an own message shown here whose upload failed: the
  // transcript drew it from the cache, so its places now show the failed
  // mark. Only they change: the rows and tips shown stay, and so does the
  // scroll position.
  center.addObserver(
      QString::fromLatin1(vela_notification_receive_image_completed), nullptr,
      [this](const Notification& n) {
        // Only events whose transfer result is 2 are acted on, and only while a session is open.
        if (sessionID().isEmpty() || n.user_info.value(image_trans_result).toInt() != 2) return;
        const int64_t serial = n.user_info.value(message_serial_id).toLongLong();
        // The message is looked up by serial. It must belong to this conversation and have been
        // sent by the current user, or it is ignored.
        const std::optional<HistoryRecord> record = ChatHistory::current().bySerial(serial);
        if (!record || record->id != Std(sessionID()) ||
            QString::fromStdString(record->msg_from_uid) != VELAUtil::getCurrentUserId())
          return;
        transcript_->showPictureFailed(serial, n.user_info.value(dfs_file_md5).toString());
      },
      this);
  // A changed message font or colour is applied again to the input's typing format.
  center.addObserver(QString::fromLatin1(vela_notificaiton_change_message_font_and_color), nullptr,
                     [this](const Notification&) { updateInputEditorFontAndColor(); }, this);
  center.addObserver(
      QString::fromLatin1(vela_notification_change_color_from_editor), nullptr,
      [this](const Notification& n) {
        // A notification without a convertible colour is ignored.
        const QVariant color = n.user_info.value(new_color_for_change_color);
        if (color.canConvert<QColor>()) changeTextColor(color.value<QColor>());
      },
      this);
  // The name label is still empty at this point, so the names are formatted with an empty name
  // until a session opens.
  updateAccessibleNames();
}

SessionViewController::~SessionViewController() {
  // The editors go first: they refer to the digests.
  input_->setPictureDigests(nullptr);
  // The picker is deleted here rather than left to Qt's child cleanup, so it is gone before the
  // members pop-up goes.
  delete emoticon_picker_;
  // The current members view is detached first, so it holds no pointer to this controller while
  // the pop-up and its children are deleted.
  if (members_view_) members_view_->setDelegate(nullptr);
  delete members_popup_;
}

// The hook is process-wide and shared by every view; setting an offer that tests false restores
// the transfer window.
void SessionViewController::setFileOfferForTesting(FileOffer offer) { TestOffer() = std::move(offer); }

// A hidden or minimized top-level window counts as not visible, even if this widget itself is
// shown.
bool SessionViewController::isWindowVisible() const {
  const QWidget* top = window();
  return top && top->isVisible() && !top->isMinimized();
}

// ---- Showing a session ----

void SessionViewController::openSession(const QString& id, int type) {
  // Reopening the session already shown refreshes the header, clears both editors, reloads and
  // marks it read, but keeps the stored id and type and sends no status update.
  ZLOG(qbase::kLogNormal, "conversation view opens %s (type %d)", id.toUtf8().constData(), type);
  if (!sessionID().isEmpty() && sessionID() == id) {
    refreshHeader();
    initUIComponents();
    initReadMessage();
    SessionMsgHelper::notifyUpdateLeftByReadMsg(id, type, true);
    return;
  }
  // The id and type are stored before updateSessionView, because every step it runs reads them.
  setSessionID(id);
  setSessionType(type);
  updateSessionView();
}

// Steps run in this order: header, emptied editors, history load, then the left-pane read update
// and the status update.
void SessionViewController::updateSessionView() {
  refreshHeader();
  initUIComponents();
  initReadMessage();
  SessionMsgHelper::notifyUpdateLeftByReadMsg(sessionID(), sessionType(), true);
  SessionMsgHelper::notifyUpdateStatusByMsg(sessionID(), sessionType());
}

void SessionViewController::refreshHeader() {
  updateUserHeaderImage();
  updateUserNickName();
  updateUserSignature();
}

// The badge is hidden first so that a previous contact's badge never carries over; only a person
// who is busy or away shows one.
void SessionViewController::updateUserHeaderImage() {
  SessionSources& sources = SessionSources::current();
  QIcon portrait;
  state_badge_->hide();
  switch (sessionType()) {
    case kSessionTeam:
      portrait = VELAUtil::getTeamPortraitImage();
      break;
    case kSessionPerson: {
      const uint32_t presence = sources.presence(sessionID());
      portrait = VELAUtil::getImageFromPortrait(sources.portraitId(sessionID()), sessionID(), presence);
      // For example, presence 257 picks the busy badge, 258 picks the away badge, and 0 or any
      // other value leaves the badge hidden.
      const char* badge = presence == kPresenceBusy   ? "ContactList_Busy"
                          : presence == kPresenceAway ? "ContactList_Leave"
                                                      : nullptr;
      if (badge) {
        state_badge_->setPixmap(AppPixmap(QString::fromLatin1(badge), QSizeF(kBadgeSide, kBadgeSide),
                                          devicePixelRatioF()));
        state_badge_->show();
      }
      break;
    }
    case kSessionMulti:
      portrait = VELAUtil::getMultiSessionPortrait();
      break;
    default:
      break;
  }
  // An unknown session type, or a source with no image, leaves the button with an empty icon
  // instead of the old portrait.
  portrait_button_->setIcon(portrait.isNull() ? QIcon()
                                              : QIcon(middleFormattedPortrait(portrait, devicePixelRatioF())));
}

// Teams use their team name and persons their display name. Other types, or an empty result, fall
// back to the raw session id. The accessible names are updated afterwards because they embed the
// label's text.
void SessionViewController::updateUserNickName() {
  QString name;
  if (sessionType() == kSessionTeam) {
    name = SessionSources::current().teamName(sessionID());
  } else if (sessionType() == kSessionPerson) {
    name = SessionSources::current().showName(sessionID());
  }
  if (name.isEmpty()) name = sessionID();
  SetPlainText(name_label_, ShownName(name), /*tool_tip=*/true);
  updateAccessibleNames();
}

// Only a person has a signature here; any other type clears the label by setting an empty string.
void SessionViewController::updateUserSignature() {
  const QString signature = sessionType() == kSessionPerson
                                ? SessionSources::current().signature(sessionID())
                                : QString();
  SetPlainText(signature_label_, VisibleName(signature), /*tool_tip=*/true);
}

// The names are built from the label text, so this must run after the name label is set; a label
// reading Ann gives, for example, the transcript name formatted with Ann.
void SessionViewController::updateAccessibleNames() {
  const QString name = name_label_->text();
  transcript_->setAccessibleName(FormatText(LocalizedString("SESSION_TRANSCRIPT_NAME"), {name}));
  input_->setAccessibleName(FormatText(LocalizedString("SESSION_INPUT_NAME"), {name}));
  portrait_button_->setAccessibleName(FormatText(LocalizedString("SESSION_PORTRAIT_BUTTON"), {name}));
}

// Runs each time a session opens. The font is applied again after the input is emptied, because
// clearing drops the typing format, and then the input takes the keyboard.
void SessionViewController::initUIComponents() {
  input_->clearContent();
  updateInputEditorFontAndColor();
  input_->setFocus(Qt::OtherFocusReason);
  transcript_->clearContent();
  // Only team and person sessions change which of the two buttons is shown; the member button is
  // enabled for teams alone, whatever its visibility.
  if (sessionType() == kSessionTeam) {
    send_file_button_->hide();
    team_member_button_->show();
  } else if (sessionType() == kSessionPerson) {
    send_file_button_->show();
    team_member_button_->hide();
  }
  team_member_button_->setEnabled(sessionType() == kSessionTeam);
  // An open members pop-up still lists the previous team, so it is closed.
  if (members_popup_) members_popup_->close();
}

// ---- History ----

void SessionViewController::appendMsgLog(const HistoryRecord& record) {
  // File-transfer rows are shown by the history window, not here.
  if (record.msg_subtype == kHistorySubtypeFile) return;
  // Every row shown passes through here, whether loaded, older or newly received, so the file-row
  // filter applies to all of them.
  transcript_->appendMsgLog(record);
}

// Loading is done by controller_; the transcript is not cleared here, so callers empty it first.
void SessionViewController::initReadMessage() { controller_.load(); }

void SessionViewController::showRowsBelow(const std::vector<HistoryRecord>& rows) {
  for (const HistoryRecord& record : rows) appendMsgLog(record);
}

void SessionViewController::showRowsAbove(const std::vector<HistoryRecord>& rows) {
  // The older rows go in between the begin and end calls, one by one through the same filter that
  // appendMsgLog applies.
  transcript_->insertAboveBegin();
  for (const HistoryRecord& record : rows) appendMsgLog(record);
  transcript_->insertAboveEnd();
}

void SessionViewController::setAllMessagesAsRead() { controller_.setAllMessagesAsRead(); }

void SessionViewController::receiveSessionMsg(const HistoryRecord& record) {
  appendMsgLog(record);
  // A received message is shown first and then the whole conversation is marked read.
  setAllMessagesAsRead();
}

void SessionViewController::showNotStoredTip() {
  appendSendTipString(LocalizedString("SESSION_SEND_MSG_NOT_STORED"));
}

void SessionViewController::showSendFailedTip() {
  appendSendTipString(LocalizedString("SESSION_SEND_MSG_FAILED"));
}

int64_t SessionViewController::calculateUnReadMessageCount() { return controller_.unreadCount(); }

// The transcript is emptied first, so the reload does not add rows twice.
void SessionViewController::reloadMessages() {
  transcript_->clearContent();
  initReadMessage();
}

void SessionViewController::onUpdateImageTimer() { transcript_->updateImageByTimer(); }

// ---- Sending ----

bool SessionViewController::handleKey(MessageEditor* editor, int key,
                                      Qt::KeyboardModifiers modifiers) {
  // Returning false for any other key or editor lets the editor handle that key itself.
  if (editor != input_ || (key != Qt::Key_Return && key != Qt::Key_Enter)) return false;
  // A missing preference counts as false: plain Enter sends and Ctrl+Enter breaks the line. With
  // the preference set, Ctrl+Enter sends and plain Enter breaks.
  const bool ctrl_sends = UserPreferences::ctrlReturnSends().value_or(false);
  const bool ctrl = modifiers.testFlag(Qt::ControlModifier);
  if (ctrl == ctrl_sends) {
    onEnterKeyDown();
  } else {
    // The line break goes where the user is typing.
    QTextCursor cursor = input_->textCursor();
    // insertBlock replaces no selection text; setTextCursor then moves the visible caret past the
    // new break.
    cursor.insertBlock();
    input_->setTextCursor(cursor);
  }
  return true;
}

void SessionViewController::onEnterKeyDown() { controller_.send(); }

void SessionViewController::showAlert(const QString& text) {
  UiPrompts::current().showAlert(window(), text);
}

// The text, its pictures and the over-length flag come from one editor call through out
// parameters. Font and colour are taken from the format at the caret, so they follow what the user
// is typing in.
ComposedInput SessionViewController::composedInput() {
  ComposedInput composed;
  composed.text = input_->getMsgStringWithImageDictionary(&composed.pictures, &composed.exceed);
  const QTextCharFormat typing = input_->currentCharFormat();
  const QFont font = typing.font();
  const QColor color = typing.foreground().color();
  // The pointers point to locals and are valid only during this call.
  composed.font = MessageFont::fromEditor(&font, &color);
  return composed;
}

void SessionViewController::clearInput() { input_->clearContent(); }

int SessionViewController::inputLength() { return input_->textLength(); }

QChar SessionViewController::inputCharAt(int position) {
  return input_->document()->characterAt(position);
}

// Removes everything from position to the end. If nothing follows the position, it returns false
// and leaves the text unchanged; for example, a length of 10 with position 10 gives false.
bool SessionViewController::cutInput(int position) {
  QTextCursor tail(input_->document());
  tail.setPosition(position);
  tail.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  if (!tail.hasSelection()) return false;
  tail.removeSelectedText();
  return true;
}

QFont SessionViewController::inputFont() { return input_->defaultFont(); }

QColor SessionViewController::inputColor() { return input_->defaultColor(); }

void SessionViewController::setInputFontAndColor(const QFont& font, const QColor& color) {
  input_->setTypingFontAndColor(font, color);
}

// Tips use a fixed font and colour that ignore the user's message font. Scrolling to the end keeps
// a new tip in sight.
void SessionViewController::appendSendTipString(const QString& text) {
  QFont font(QStringLiteral("Lucida Grande"));
  font.setPointSizeF(14.0);
  transcript_->appendTipMsgLog(text, font, QColor(86, 127, 168));
  transcript_->scrollToEnd();
}

// ---- Input length and colour ----

void SessionViewController::changeTextInRange() {
  // Over the limit, controller_ trims the input and nothing else happens. An empty input has its
  // typing format reset. Otherwise the last character's colour is checked against the editor's
  // default.
  const int length = input_->textLength();
  if (length > kMaxInputLength) {
    controller_.cutLongInput();
    return;
  }
  if (length == 0) {
    // An emptied editor forgets its typing format (Qt falls back to the
    // document's): the next character is typed in the message font again.
    input_->setTypingFontAndColor(input_->defaultFont(), input_->defaultColor());
    return;
  }
  const QColor editor_color = input_->defaultColor();
  QTextCursor last(input_->document());
  // Selects just the last character: with a length of 5, the selection runs from 4 to 5.
  last.setPosition(length - 1);
  last.setPosition(length, QTextCursor::KeepAnchor);
  const QTextCharFormat format = last.charFormat();
  if (format.hasProperty(QTextFormat::ForegroundBrush)) {
    const QColor color = format.foreground().color();
    // Only the red, green and blue values are compared, so a difference in alpha alone does not
    // change the colour.
    if (color.red() != editor_color.red() || color.green() != editor_color.green() ||
        color.blue() != editor_color.blue()) {
      changeTextColor(color);
      return;
    }
  }
  // With no valid default colour, the typing format is left as it is.
  if (!editor_color.isValid()) return;
  input_->setTypingFontAndColor(getPreferenceFont(), getPreferenceColor());
}

// Pasted rich content is trimmed to the limit, then the window is raised and the input takes the
// keyboard.
void SessionViewController::pasteRichContent() {
  controller_.cutLongInput();
  activateWindow();
  input_->setFocus(Qt::OtherFocusReason);
}

void SessionViewController::updateInputEditorFontAndColor() { controller_.applyInputFontAndColor(); }

QColor SessionViewController::getPreferenceColor() { return controller_.preferenceColor(); }

QFont SessionViewController::getPreferenceFont() { return controller_.preferenceFont(); }

void SessionViewController::changeTextColor(const QColor& color) { controller_.changeTextColor(color); }

void SessionViewController::changeTextFont(const QFont& font) { controller_.changeTextFont(font); }

// The transcript is picked only while it holds the keyboard; otherwise, including when neither
// editor does, the input is picked.
MessageEditor* SessionViewController::chooserTarget() const {
  return transcript_->hasFocus() ? transcript_ : input_;
}

void SessionViewController::onFontClick() {
  // Always the input's: the font is the one the next message goes out in,
  // whichever editor had the keyboard (the conversation view takes none).
  QPointer<MessageEditor> input(input_);
  // The chooser may answer after the editor is gone; the QPointer then turns the answer into
  // nothing.
  UiPrompts::current().chooseFont(window(), input_->defaultFont(), [input](const QFont& font) {
    if (input) input->changeFont(font);
  });
}

void SessionViewController::onColorClick() {
  QPointer<MessageEditor> target(chooserTarget());
  // The chooser always starts from the input's default colour, even when the transcript is the
  // target.
  UiPrompts::current().chooseColor(window(), input_->defaultColor(), [target](const QColor& color) {
    if (target) target->changeColor(color);
  });
}

// ---- Files and pictures ----

bool SessionViewController::canSendFile() {
  SessionSources& sources = SessionSources::current();
  if (sources.presence(sessionID()) == kPresenceOffline) return true;  // an offline file
  const uint32_t kind = sources.clientKind(sessionID());
  if (kind == 0 || kind == 4) return true;
  appendSendTipString(LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"));
  return false;
}

void SessionViewController::onSendFileClick() {
  VELAUtil::sendStatData(34060);
  // The checks short-circuit: canSendFile, which may add a tip, runs only once checkOnline has
  // passed.
  if (!controller_.checkOnline("SESSION_OFFLINE_SENDFILE") || !canSendFile()) return;
  if (!FileTransferHelper::SendFileToUser(sessionID()))
    UiPrompts::current().showAlert(window(), LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"));
}

// Each path is offered on its own, with directories flagged, after a single online and client
// check for the whole batch.
void SessionViewController::sendFileByArray(const QStringList& paths) {
  if (!controller_.checkOnline("SESSION_OFFLINE_SENDFILE") || !canSendFile()) return;
  for (const QString& path : paths)
    OfferFile(path, sessionID(), QFileInfo(path).isDir());
}

// Dropped or pasted files are sent only in a person conversation; in any other type they are
// dropped silently.
void SessionViewController::dropFileArray(const QStringList& paths) {
  if (sessionType() == kSessionPerson) sendFileByArray(paths);
}

void SessionViewController::pasteFileArray(const QStringList& paths) {
  if (sessionType() == kSessionPerson) sendFileByArray(paths);
}

bool SessionViewController::isCanDropFile() { return sessionType() == kSessionPerson; }

bool SessionViewController::isNeedSetEditable(MessageEditor* editor) { return editor == transcript_; }

bool SessionViewController::isCanDropFromMessageEditor(MessageEditor* editor) {
  return editor == input_;
}

void SessionViewController::pasteImageContent(const QImage& image) {
  // A null image, or no running core, leaves the input as it is. The image is written as a JPEG at
  // quality 100 to the current user's paste path, then handled like a chosen picture file.
  if (image.isNull() || !CoreSession::current().hasCore()) return;
  const QString path = MacOSUtil::getPasteImagePath(VELAUtil::getCurrentUserId());
  if (!image.save(path, "JPEG", 100)) {
    ZLOG(qbase::kLogError, "pasted image not written");
    return;
  }
  onSelectImageFile(path);
}

bool SessionViewController::isImageBroken(const QString& path) {
  if (path.isEmpty()) {
    ZLOG(qbase::kLogError, "filePathURL is nil");
    return true;
  }
  // A file whose header yields an empty stored value is taken as not a usable picture, and the
  // user is told in the transcript.
  if (picture_headers::read(path).stored.isEmpty()) {
    appendSendTipString(LocalizedString("SESSION_SEND_MSG_IMAGE_ERROR"));
    return true;
  }
  return false;
}

// Pictures up to kMaxPictureBytes go into the input inline. Larger ones get a tip instead, and in
// a person conversation they are also offered as a file when canSendFile allows. A missing file
// reports size 0 and so is caught by isImageBroken.
void SessionViewController::onSelectImageFile(const QString& path) {
  if (path.isEmpty()) {
    ZLOG(qbase::kLogError, "filePathURL is nil");
    return;
  }
  if (QFileInfo(path).size() <= kMaxPictureBytes) {
    if (isImageBroken(path)) {
      ZLOG(qbase::kLogError, "image broken");
      return;
    }
    QTextCursor cursor = input_->textCursor();
    // The picture replaces any selected text at the caret.
    cursor.removeSelectedText();
    input_->insertImageFile(path, cursor.position());
    ZLOG(qbase::kLogNormal, "conversation: a picture of %lld bytes put in",
         static_cast<long long>(QFileInfo(path).size()));
    // After an insertion, the message font and colour are applied again so that typing goes on in
    // them.
    updateInputEditorFontAndColor();
    activateWindow();
    input_->setFocus(Qt::OtherFocusReason);
    return;
  }
  if (sessionType() == kSessionTeam) {
    appendSendTipString(LocalizedString("SESSION_SEND_MSG_TEAM_IMAAGESIZE_BIG"));
  } else if (sessionType() == kSessionPerson) {
    appendSendTipString(LocalizedString("SESSION_SEND_MSG_IMAGESIZE_BIG"));
    if (canSendFile()) OfferFile(path, sessionID(), false);
  }
}

void SessionViewController::onPictureClick() {
  VELAUtil::sendStatData(kPictureButtonStat);
  FileChooserOptions options;
  options.mode = FileChooserOptions::Mode::kOneFile;
  options.prompt = LocalizedString("SESSION_CHOOSE_PICTURE_PROMPT");
  options.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("gif"),
                        QStringLiteral("png"), QStringLiteral("icon"), QStringLiteral("bmp")};
  // The chooser may return after the view is destroyed, so the callback holds only a QPointer.
  QPointer<SessionViewController> self(this);
  UiPrompts::current().chooseFiles(window(), options, [self](const QStringList& paths) {
    if (!self) return;
    if (paths.isEmpty()) return;  // cancelled
    // The chooser asks for one file, so only the first path is used.
    self->onSelectImageFile(paths.front());
  });
}

void SessionViewController::onEmotButtonClick() {
  // Only while the picker is not open: a second press leaves it as it is.
  if (emoticon_picker_ && emoticon_picker_->isVisible()) return;
  // The picker is built once on first press and reused after that; this view owns it as its
  // parent.
  if (!emoticon_picker_) {
    emoticon_picker_ = new EmoticonViewController(this);
    emoticon_picker_->setDelegate(this);
  }
  emoticon_picker_->popupAt(emot_button_);
  VELAUtil::sendStatData(kEmoticonButtonStat);
}

// The picker closes even when the emoticon is not found; a missing entry is only logged.
void SessionViewController::onSelecteEmoticon(const QString& page_id, const QString& emoticon_id) {
  if (emoticon_picker_) emoticon_picker_->close();
  const std::optional<EmoticonEntry> entry = EmoticonCatalog::current().findOnPage(emoticon_id, page_id);
  if (!entry) {
    ZLOG(qbase::kLogError, "emoticon %s of page %s not found", emoticon_id.toUtf8().constData(),
         page_id.toUtf8().constData());
    return;
  }
  QTextCursor cursor = input_->textCursor();
  cursor.removeSelectedText();
  input_->insertImageFile(entry->file, cursor.position());
  ZLOG(qbase::kLogNormal, "conversation: emoticon %s put in", emoticon_id.toUtf8().constData());
  updateInputEditorFontAndColor();
  input_->setFocus(Qt::OtherFocusReason);
}

// ---- Team members ----

void SessionViewController::onTeamMemberClick() {
  // The button may be pressed while a non-team session is shown or before any session opens; both
  // cases do nothing.
  if (sessionType() != kSessionTeam || sessionID().isEmpty()) return;
  showTeamMembersForTeam(sessionID(), team_member_button_);
}

void SessionViewController::showTeamMembersForTeam(const QString& team_id, QWidget* anchor) {
  // The pop-up is made once, but a new members view is built on each show. The old view is
  // detached and deleted first, so the layout only ever holds the current one.
  if (!members_popup_) members_popup_ = new MembersPopup(this);
  if (members_view_) {
    members_view_->setDelegate(nullptr);
    delete members_view_;
  }
  members_popup_->setAccessibleName(
      FormatText(LocalizedString("TEAM_MEMBER_POPUP"), {name_label_->text()}));
  members_view_ = new TeamMembersViewController(team_id, members_popup_);
  members_view_->setDelegate(this);
  members_popup_->layout()->addWidget(members_view_);
  ZLOG(qbase::kLogNormal, "conversation: members of team %s shown", team_id.toUtf8().constData());
  ShowPickerBelow(members_popup_, anchor, members_view_->membersTableView());
}

// The pop-up closes, then a notification goes out. The delete event uses the delete-member name
// and every other event the select name, each carrying the user id, team id and event.
void SessionViewController::fireEvent(int event, const QString& user_id, const QString& team_id) {
  if (members_popup_) members_popup_->close();
  const char* name = event == kTeamMemberEventDelete ? zem_notify::vela_notification_delete_select_team_member
                                                     : zem_notify::ui_select_team_member;
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(name), nullptr,
      {{QString::fromLatin1(zem_notify::team_member_user_id), user_id},
       {QString::fromLatin1(zem_notify::team_member_team_id), team_id},
       {QString::fromLatin1(zem_notify::team_member_select_action), event}});
}

// Teams open the team info window and persons the contact window; other types open nothing, but
// the statistic is sent in every case.
void SessionViewController::onPortraitButtonClick() {
  if (sessionType() == kSessionTeam) {
    VELAUtil::PopupTeamInfoWindow(sessionID(), 0);
  } else if (sessionType() == kSessionPerson) {
    VELAUtil::PopupContactInfoWindow(sessionID());
  }
  VELAUtil::sendStatData(34059);
}
