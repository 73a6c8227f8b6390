/*
 * Builds the general preferences section as a grid of labelled controls, writes each change
 * straight to UserPreferences, and reads every control back through initGeneralView's load steps.
 * The hot key field reports through the SpecialTokenTextFieldDelegate methods: a key with a
 * modifier glyph is posted and stored, and any error shows in a red label that is also announced
 * for accessibility. The send-key menu is rebuilt from the store whenever it opens, loads or is
 * changed. The folder button opens a chooser that answers later. The idle-minutes field is held
 * between kMinLeaveMinutes and kMaxLeaveMinutes both while it is typed and when editing ends.
 */
#include "ui/preferences/preference_general_view_controller.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/user_preferences.h"

namespace {

const QString kReturnTitle = QStringLiteral("Return");
// Stored as 1; named as this desktop names the keys.
const QString kCommandReturnTitle = QStringLiteral("Ctrl+Return");
// Item data of the send-key menu; onSendMsgKeyClicked stores 1 only for kCommandReturnTag and 0
// for any other tag.
constexpr int kReturnTag = 0;
constexpr int kCommandReturnTag = 1;

// The glyphs a hot key needs at least one of.
const QString kModifierGlyphs[] = {QStringLiteral("\u2318"), QStringLiteral("\u2325"),
                                   QStringLiteral("\u21E7"), QStringLiteral("^")};

// Every error path sets this hidden, wrapping label's text, then shows and announces it.
QLabel* ErrorLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  label->setStyleSheet(QStringLiteral("color: #c0392b;"));
  label->setWordWrap(true);
  label->hide();
  return label;
}

}  // namespace

// The signal goes out before the base handler, so the owner drops the hot key highlight as the
// click lands.
void GeneralViewTextField::mousePressEvent(QMouseEvent* event) {
  emit generalViewTextFieldMouseDownDelegate();
  QLineEdit::mousePressEvent(event);
}

// Emitted before the popup opens, so the items are rebuilt from the store before they are listed.
void SendKeyComboBox::showPopup() {
  emit aboutToShowPopup();
  QComboBox::showPopup();
}

// Rows are 0 hot key, 1 its error, 2 send key, 3 folder, 4 tray icon, 5 idle row and 6 its error;
// column 1 and row 7 take spare space, so the controls stay at the top.
PreferenceGeneralViewController::PreferenceGeneralViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreferenceGeneralViewController"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 16, 24, 12);
  grid->setVerticalSpacing(8);

  auto* hot_key_label = new QLabel(LocalizedString("PREFERENCE_GENERAL_OPENZEM_LABEL"), this);
  hot_key_field_ = new SpecialTokenTextField(this);
  hot_key_field_->setObjectName(QStringLiteral("generalViewOpenMainPanelTextView"));
  hot_key_field_->initData();
  // From here on, key changes, clicks and key errors in the field come back through the
  // specilaToken... and error-tip methods below.
  hot_key_field_->setSpecialTokenTextFieldDelegate(this);
  hot_key_field_->setFont(QFont(QStringLiteral("Lucida Grande"), 16));
  hot_key_field_->setAccessibleName(LocalizedString("PREFERENCE_GENERAL_OPENZEM_NAME"));
  hot_key_field_->setToolTip(LocalizedString("PREFERENCE_GENERAL_OPENZEM_TOOLTIP"));
  hot_key_label->setBuddy(hot_key_field_);
  hot_key_error_ = ErrorLabel(this, "openZEMMainPanelErrorTextField");
  grid->addWidget(hot_key_label, 0, 0);
  grid->addWidget(hot_key_field_, 0, 1, 1, 2);
  grid->addWidget(hot_key_error_, 1, 1, 1, 2);

  auto* send_label = new QLabel(LocalizedString("PREFERENCE_GENERAL_SENDKEY_LABEL"), this);
  send_key_ = new SendKeyComboBox(this);
  send_key_->setObjectName(QStringLiteral("generalViewSendMsgKeyPopupButton"));
  send_key_->setAccessibleName(LocalizedString("PREFERENCE_GENERAL_SENDKEY_NAME"));
  send_label->setBuddy(send_key_);
  grid->addWidget(send_label, 2, 0);
  grid->addWidget(send_key_, 2, 1, 1, 2);
  connect(send_key_, &SendKeyComboBox::aboutToShowPopup, this, [this] { buildSendKeyMenu(); });
  // The index is mapped through item data because the order of the two items depends on the stored
  // key (the current key is always item 0).
  connect(send_key_, qOverload<int>(&QComboBox::activated), this,
          [this](int index) { onSendMsgKeyClicked(send_key_->itemData(index).toInt()); });

  auto* download_label = new QLabel(LocalizedString("PREFERENCE_GENERAL_DOWNLOAD_LABEL"), this);
  download_button_ = new QPushButton(this);
  download_button_->setObjectName(QStringLiteral("generalViewDownloadPathPopupButton"));
  download_button_->setAccessibleName(LocalizedString("PREFERENCE_GENERAL_DOWNLOAD_NAME"));
  download_label->setBuddy(download_button_);
  grid->addWidget(download_label, 3, 0);
  grid->addWidget(download_button_, 3, 1, 1, 2);
  connect(download_button_, &QPushButton::clicked, this, [this] { onDownloadPathClicked(); });

  show_icon_ = new QCheckBox(LocalizedString("PREFERENCE_GENERAL_SHOW_ICON"), this);
  show_icon_->setObjectName(QStringLiteral("generalViewShowIconInMenuButton"));
  grid->addWidget(show_icon_, 4, 0, 1, 3);
  // clicked is emitted on user clicks but not on setChecked, so loading the box in loadShowIcon
  // writes nothing back.
  connect(show_icon_, &QCheckBox::clicked, this, [this] { onShowIconInStatusMenu(); });

  leave_ = new QCheckBox(LocalizedString("PREFERENCE_GENERAL_LEAVE"), this);
  leave_->setObjectName(QStringLiteral("generalViewShowLeaveButton"));
  leave_time_ = new GeneralViewTextField(this);
  leave_time_->setObjectName(QStringLiteral("generalViewShowLeaveTextField"));
  leave_time_->setAccessibleName(LocalizedString("PREFERENCE_GENERAL_LEAVE_MINUTES_NAME"));
  leave_time_->setMaximumWidth(64);
  auto* minutes = new QLabel(LocalizedString("PREFERENCE_GENERAL_LEAVE_MINUTES"), this);
  minutes->setBuddy(leave_time_);
  auto* leave_row = new QHBoxLayout();
  // Its own spacing: the style gives none between these controls, and the
  // field would touch the words on either side.
  leave_row->setSpacing(6);
  leave_row->addWidget(leave_);
  leave_row->addWidget(leave_time_);
  leave_row->addWidget(minutes);
  leave_row->addStretch(1);
  grid->addLayout(leave_row, 5, 0, 1, 3);
  leave_error_ = ErrorLabel(this, "generalViewLeaveErrorLabel");
  grid->addWidget(leave_error_, 6, 0, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setRowStretch(7, 1);
  // Uses clicked, not toggled, so loadLeave's setChecked does not store anything.
  connect(leave_, &QCheckBox::clicked, this, [this] { onShowLeaveButton(); });
  // textEdited comes only from typing, not from setText, so the clamp in onLeaveTimeEdited does
  // not call itself again.
  connect(leave_time_, &QLineEdit::textEdited, this,
          [this](const QString& text) { onLeaveTimeEdited(text); });
  // Emitted on Return or focus loss; normalizes whatever text is left.
  connect(leave_time_, &QLineEdit::editingFinished, this, [this] { onLeaveTimeEditingFinished(); });
  // Return or keypad Enter ends the edit.
  connect(leave_time_, &QLineEdit::returnPressed, this, [this] { leave_time_->clearFocus(); });
  // Clicking into the minutes field drops the hot key highlight.
  connect(leave_time_, &GeneralViewTextField::generalViewTextFieldMouseDownDelegate, this,
          [this] { setHotKeyFieldActive(false); });

  setTabOrder(hot_key_field_, send_key_);
  setTabOrder(send_key_, download_button_);
  setTabOrder(download_button_, show_icon_);
  setTabOrder(show_icon_, leave_);
  setTabOrder(leave_, leave_time_);
  // The hot key field starts without its highlight.
  setHotKeyFieldActive(false);
}

PreferenceGeneralViewController::~PreferenceGeneralViewController() {
  NotificationCenter::defaultCenter().removeObservers(this);
}

void PreferenceGeneralViewController::initGeneralView() {
  // The highlight is dropped first; each loader leaves its control as it is when the store gives
  // no value.
  setHotKeyFieldActive(false);
  loadHotKey();
  loadSendKey();
  loadDownloadPath();
  loadShowIcon();
  loadLeave();
}

void PreferenceGeneralViewController::setHotKeyFieldActive(bool active) {
  hot_key_active_ = active;
  // Active gets the thicker blue border, otherwise a thin grey one; hotKeyFieldActive reports the
  // flag.
  hot_key_field_->setStyleSheet(active ? QStringLiteral("border: 2px solid #4a90d9; background: transparent;")
                                       : QStringLiteral("border: 1px solid #b8bcc2; background: transparent;"));
}

// ------------------------------------------------------------------ hot key

void PreferenceGeneralViewController::loadHotKey() {
  // An empty stored key shows and stores the default.
  const std::optional<QString> stored = UserPreferences::openMainPanelShortCut();
  // No value leaves the field as it is.
  if (stored) hot_key_field_->setHotKeyText(*stored);
}

// An empty key clears the store and posts nothing; a key with none of the glyphs clears the field
// and stores nothing. For example, "^K" is accepted and stored, while "K" alone shows the error.
void PreferenceGeneralViewController::specilaTokenTextChangeDelegate() {
  const QString text = hot_key_field_->hotKeyText();
  if (text.isEmpty()) {
    UserPreferences::writeText(PreferenceKey::OpenMainPanelShortCut, QString());
    return;
  }
  bool has_modifier = false;
  for (const QString& glyph : kModifierGlyphs) has_modifier |= text.contains(glyph, Qt::CaseInsensitive);
  if (!has_modifier) {
    showOpenZEMErrorTip();
    return;
  }
  // The post carries the new key only; the menu handler registers it.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notificaiton_change_open_zem_short_cut), this,
      {{QLatin1String(zem_notify::new_open_zem_key_short_cut), text}});
  // Selecting the accepted key lets the next key pressed replace it.
  hot_key_field_->selectAll();
  hot_key_error_->hide();
  UserPreferences::writeText(PreferenceKey::OpenMainPanelShortCut, text);
}

// A click in the hot key field highlights it.
void PreferenceGeneralViewController::specilaTokenMouseDownDelegate() { setHotKeyFieldActive(true); }

// The label's accessible name is set to the message, so the announcement reads it; clear_field
// empties the field first.
void PreferenceGeneralViewController::showHotKeyError(const char* key, bool clear_field) {
  if (clear_field) hot_key_field_->setHotKeyText(QString());
  hot_key_error_->setText(LocalizedString(key));
  hot_key_error_->setAccessibleName(hot_key_error_->text());
  hot_key_error_->show();
  accessibility::announceAlert(hot_key_error_);
}

void PreferenceGeneralViewController::showOpenZEMErrorTip() {
  showHotKeyError("PREFERENCE_OPENZEM_ERROR_TIP", true);
}

void PreferenceGeneralViewController::showKeyCodeErrorTip() {
  showHotKeyError("PREFERENCE_OPENZEM_KEYCODE_ERROR_TIP", true);
}

// A key that repeats another keeps the typed text and only shows the message.
void PreferenceGeneralViewController::reduplicateShortCutsKey() {
  showHotKeyError("PREFERENCE_OPENZEM_ERROR_REPEAT_TIP", false);
}

// ----------------------------------------------------------------- send key

void PreferenceGeneralViewController::buildSendKeyMenu() {
  // Blocks the combo's signals while clear, addItem and setCurrentIndex rebuild it.
  const QSignalBlocker block(send_key_);
  send_key_->clear();
  const std::optional<uint32_t> value = UserPreferences::readNumber(PreferenceKey::SendMsgKey);
  // No stored value leaves the menu empty.
  if (!value) return;
  // The key in use comes first and is the current item.
  if (*value == 1) {
    send_key_->addItem(kCommandReturnTitle, kCommandReturnTag);
    send_key_->addItem(kReturnTitle, kReturnTag);
  } else {
    send_key_->addItem(kReturnTitle, kReturnTag);
    send_key_->addItem(kCommandReturnTitle, kCommandReturnTag);
  }
  // Only item 0, the current key, gets the tooltip.
  send_key_->setItemData(0, LocalizedString("PREFERENCE_GENERAL_SENDKEY_CURRENT"), Qt::ToolTipRole);
  send_key_->setCurrentIndex(0);
}

void PreferenceGeneralViewController::loadSendKey() {
  // A stored 2 or more is written back as 0.
  if (!UserPreferences::sendMsgKey()) return;
  buildSendKeyMenu();
}

void PreferenceGeneralViewController::onSendMsgKeyClicked(int tag) {
  // If the write fails, the menu keeps what it shows and is not rebuilt.
  if (!UserPreferences::writeNumber(PreferenceKey::SendMsgKey, tag == kCommandReturnTag ? 1 : 0)) return;
  buildSendKeyMenu();
}

// ------------------------------------------------------------ download path

void PreferenceGeneralViewController::loadDownloadPath() {
  // Empty: the user's download folder, stored.
  const std::optional<QString> path = UserPreferences::downloadPath();
  // No value leaves the button and download_path_ as they are.
  if (path) showDownloadPath(*path);
}

void PreferenceGeneralViewController::showDownloadPath(const QString& path) {
  download_path_ = path;
  // The button shows the folder's name, or the whole path when no name is found; the tooltip
  // always holds the whole path.
  const QString name = MacOSUtil::GetFolderNameFromFolderPath(path);
  download_button_->setText(name.isEmpty() ? path : name);
  download_button_->setToolTip(path);
}

void PreferenceGeneralViewController::onDownloadPathClicked() {
  // With nothing shown and nothing stored, no chooser opens.
  if (download_path_.isEmpty() && !UserPreferences::readText(PreferenceKey::DownloadPath)) return;
  FileChooserOptions options;
  options.mode = FileChooserOptions::Mode::kFolder;
  options.title = LocalizedString("PREFERENCE_GENERAL_CHOOSE_FOLDER");
  options.directory = download_path_;
  // The chooser answers later; the guard makes the callback stop if the section was destroyed in
  // the meantime.
  QPointer<PreferenceGeneralViewController> self(this);
  UiPrompts::current().chooseFiles(window(), options, [self](const QStringList& paths) {
    if (!self) return;
    // Paths that are not directories are skipped. Each directory is written in turn, so with
    // several the last successful write is the one kept; an empty list changes nothing.
    for (const QString& path : paths) {
      if (!QFileInfo(path).isDir()) continue;
      if (UserPreferences::writeText(PreferenceKey::DownloadPath, path)) self->showDownloadPath(path);
    }
  });
}

// ---------------------------------------------------------------- tray icon

void PreferenceGeneralViewController::loadShowIcon() {
  // The one reader that writes nothing back: anything but "off" is on.
  const std::optional<uint32_t> value = UserPreferences::readNumber(PreferenceKey::ShowIconInStatusMenu);
  // Compared against kOff, so any other stored number checks the box.
  if (value) show_icon_->setChecked(*value != UserPreferences::kOff);
}

void PreferenceGeneralViewController::onShowIconInStatusMenu() {
  // Posted only after the write succeeds, so the icon follows only a stored change.
  if (!UserPreferences::writeSwitch(PreferenceKey::ShowIconInStatusMenu, show_icon_->isChecked())) return;
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_show_icon_in_menu));
}

// -------------------------------------------------------------- idle away

void PreferenceGeneralViewController::loadLeave() {
  // No stored switch leaves both controls as they are.
  const std::optional<bool> on = UserPreferences::readSwitch(PreferenceKey::LeaveByNoOperator);
  if (!on) return;
  leave_->setChecked(*on);
  // The minutes field can be edited only while the switch is on.
  leave_time_->setEnabled(*on);
  if (const std::optional<uint32_t> minutes = UserPreferences::leaveTime())
    leave_time_->setText(QString::number(*minutes));
}

void PreferenceGeneralViewController::onShowLeaveButton() {
  const bool on = leave_->isChecked();
  // The field's enabled state follows the box only when the write succeeds; the error is hidden
  // either way.
  if (UserPreferences::writeSwitch(PreferenceKey::LeaveByNoOperator, on)) {
    leave_time_->setEnabled(on);
    if (on) {
      if (const std::optional<uint32_t> minutes = UserPreferences::leaveTime())
        leave_time_->setText(QString::number(*minutes));
    }
  }
  leave_error_->hide();
}

// Raises anything below kMinLeaveMinutes to it; callers handle the upper limit.
void PreferenceGeneralViewController::storeLeaveTime(int minutes) {
  UserPreferences::writeNumber(PreferenceKey::LeaveTime,
                               static_cast<uint32_t>(std::max(minutes, kMinLeaveMinutes)));
}

void PreferenceGeneralViewController::onLeaveTimeEdited(const QString& text) {
  bool ok = false;
  // Unreadable text counts as 0. Examples: "3" shows the minimum error, keeps "3" and stores 5;
  // "1200" becomes "999" and stores 999; "30" stores 30.
  const int value = text.trimmed().toInt(&ok);
  const int minutes = ok ? value : 0;
  if (minutes < kMinLeaveMinutes) {
    // The typed text stays; the smallest value is what counts.
    leave_error_->setText(LocalizedString("PREFERENCE_GENERAL_NO_OPERATOR_MIN_TIME"));
    leave_error_->setAccessibleName(leave_error_->text());
    leave_error_->show();
    accessibility::announceAlert(leave_error_);
    storeLeaveTime(kMinLeaveMinutes);
  } else if (minutes > kMaxLeaveMinutes) {
    // setText does not emit textEdited, so replacing the text does not run this handler again.
    leave_time_->setText(QString::number(kMaxLeaveMinutes));
    leave_error_->setText(LocalizedString("PREFERENCE_GENERAL_NO_OPERATOR_MAX_TIME"));
    leave_error_->setAccessibleName(leave_error_->text());
    leave_error_->show();
    accessibility::announceAlert(leave_error_);
    storeLeaveTime(kMaxLeaveMinutes);
  } else {
    leave_error_->hide();
    storeLeaveTime(minutes);
  }
}

void PreferenceGeneralViewController::onLeaveTimeEditingFinished() {
  bool ok = false;
  // Finishing always leaves a valid number: "abc" or "2" become 5, "1200" becomes 999, and the
  // text is rewritten to match what is stored.
  int minutes = leave_time_->text().trimmed().toInt(&ok);
  // Unreadable text counts as the smallest value.
  if (!ok || minutes < kMinLeaveMinutes) minutes = kMinLeaveMinutes;
  if (minutes > kMaxLeaveMinutes) minutes = kMaxLeaveMinutes;
  leave_time_->setText(QString::number(minutes));
  leave_error_->hide();
  storeLeaveTime(minutes);
}
