/*
 * Builds the reminder section's seven checkboxes from one row table and keeps each in step with
 * its stored switch. kRows and buttons_ are parallel: index i of one belongs to index i of the
 * other, so a key finds its checkbox by scanning kRows. initRemindView reads the stored switches
 * into the boxes, and a click writes the box's new state back under its key. A click on the master
 * switch also enables or disables the sound rows, and one on the unread-count switch posts the
 * badge notification.
 */
#include "ui/preferences/preference_remind_view_controller.h"

#include <QGridLayout>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/util/user_preferences.h"

namespace {

// One checkbox: the preference key it stores, its object name and the localized string key of its
// label.
struct Row {
  uint32_t key;
  const char* object_name;
  const char* text;
};
// In the order they are shown and reached with Tab: the sounds on the
// left, the launcher's on the right.
constexpr Row kRows[] = {
    {PreferenceKey::UseVoice, "remindViewUseVoiceButton", "PREFERENCE_REMIND_USE_VOICE"},
    {PreferenceKey::ContactOnLineVoice, "remindViewContactOnLineButton", "PREFERENCE_REMIND_CONTACT_ONLINE"},
    {PreferenceKey::SystemRemindVoice, "remindViewSystemRemindButton", "PREFERENCE_REMIND_SYSTEM"},
    {PreferenceKey::MessageArriveVoice, "remindViewMessageArriveButton", "PREFERENCE_REMIND_MESSAGE"},
    {PreferenceKey::FileTransCompletedVoice, "remindViewFileTransCompletedButton", "PREFERENCE_REMIND_FILE_DONE"},
    {PreferenceKey::ShowUnreadMsgInDock, "remindViewShowUnreadMsgButton", "PREFERENCE_REMIND_SHOW_UNREAD"},
    {PreferenceKey::JumpIconInDock, "remindViewJumpIconButton", "PREFERENCE_REMIND_JUMP_ICON"},
};

}  // namespace

PreferenceRemindViewController::PreferenceRemindViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("PreferenceRemindViewController"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 12, 24, 8);
  grid->setVerticalSpacing(4);
  // Rows 0 to 4 fill the left column from the top. Rows 5 and 6 go to the right column's first two
  // grid rows (5 - 5 = 0, 6 - 5 = 1).
  for (size_t i = 0; i < buttons_.size(); ++i) {
    auto* button = new QCheckBox(LocalizedString(kRows[i].text), this);
    button->setObjectName(QLatin1String(kRows[i].object_name));
    buttons_[i] = button;
    const uint32_t key = kRows[i].key;
    connect(button, &QCheckBox::clicked, this, [this, key] { onButtonClicked(key); });
    if (i == 0) {
      grid->addWidget(button, 0, 0);
    } else if (i < 5) {
      grid->addWidget(button, static_cast<int>(i), 0);
    } else {
      grid->addWidget(button, static_cast<int>(i) - 5, 1);
    }
  }
  grid->setColumnMinimumWidth(0, 250);
  // The stretch below the last left row keeps the boxes packed at the top when the pane is taller
  // than they need.
  grid->setRowStretch(5, 1);
  // Indented under the master switch.
  for (size_t i = 1; i < 5; ++i) buttons_[i]->setStyleSheet(QStringLiteral("margin-left: 20px;"));
}

QCheckBox* PreferenceRemindViewController::buttonForKey(uint32_t key) const {
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (kRows[i].key == key) return buttons_[i];
  }
  return nullptr;
}

// When readSwitch gives no value, the box keeps the state it already shows.
void PreferenceRemindViewController::initButton(QCheckBox* button, uint32_t key) {
  // 1 or 2 as stored; anything else stores the default (on).
  if (const std::optional<bool> on = UserPreferences::readSwitch(key)) button->setChecked(*on);
}

// Boxes 1 to 4, the four sound events, are usable only while the master box (index 0) is checked.
// Their own checked states are left as they are.
void PreferenceRemindViewController::enableSoundButtons() {
  const bool on = buttons_[0]->isChecked();
  for (size_t i = 1; i < 5; ++i) buttons_[i]->setEnabled(on);
}

// The master box is read and applied first. The loop for the other rows starts at 1 so the master
// is not read twice.
void PreferenceRemindViewController::initRemindView() {
  initButton(buttons_[0], PreferenceKey::UseVoice);
  enableSoundButtons();
  for (size_t i = 1; i < buttons_.size(); ++i) initButton(buttons_[i], kRows[i].key);
}

// The box's state is stored as soon as it is clicked. A key with no checkbox does nothing.
void PreferenceRemindViewController::onButtonClicked(uint32_t key) {
  QCheckBox* button = buttonForKey(key);
  if (!button) return;
  UserPreferences::writeSwitch(key, button->isChecked());
  if (key == PreferenceKey::UseVoice) enableSoundButtons();
  if (key == PreferenceKey::ShowUnreadMsgInDock) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_show_unreadcount_in_dock));
  }
}
