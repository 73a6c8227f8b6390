/*
 * Applies the per-key read rules on top of the raw numbers and texts of the preference store. Each
 * reader fetches the raw value and passes nullopt through when the store gives none. When the
 * stored value is empty or out of its range, the reader computes the key's default and writes it
 * back, so the next read sees the stored value. Writers and the raw readers pass straight to the
 * store.
 */
#include "ui/util/user_preferences.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>

#include "ui/bridge/preference_store.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/mac_keyboard_wrapper.h"
#include "ui/util/mac_os_util.h"

namespace {

// The top of a colour component's range and the alpha default.
constexpr uint32_t kMaxComponent = 255;

// Rule 4: the stored text, or |fallback| written back when it is empty.
std::optional<QString> TextWithDefault(uint32_t key, const QString& fallback) {
  std::optional<QString> text = UserPreferences::readText(key);
  if (!text) return std::nullopt;
  if (text->isEmpty()) {
    UserPreferences::writeText(key, fallback);
    return fallback;
  }
  return text;
}

}  // namespace

// Any value other than 1 or 2 is rewritten as 1; for example an unset key reading 0, or a stored
// 3, both end as 1 and read as on.
std::optional<bool> UserPreferences::readSwitch(uint32_t key) {
  const std::optional<uint32_t> value = PreferenceStore::current().number(key);
  if (!value) return std::nullopt;
  if (*value == kOff) return false;
  if (*value != kOn) PreferenceStore::current().setNumber(key, kOn);
  return true;
}

bool UserPreferences::writeSwitch(uint32_t key, bool on) {
  return PreferenceStore::current().setNumber(key, on ? kOn : kOff);
}

// QString::fromStdString decodes the stored bytes as UTF-8, matching toStdString in writeText.
std::optional<QString> UserPreferences::readText(uint32_t key) {
  const std::optional<std::string> text = PreferenceStore::current().text(key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

bool UserPreferences::writeText(uint32_t key, const QString& text) {
  return PreferenceStore::current().setText(key, text.toStdString());
}

std::optional<uint32_t> UserPreferences::readNumber(uint32_t key) {
  return PreferenceStore::current().number(key);
}

bool UserPreferences::writeNumber(uint32_t key, uint32_t value) {
  return PreferenceStore::current().setNumber(key, value);
}

std::optional<QString> UserPreferences::openMainPanelShortCut() {
  return TextWithDefault(PreferenceKey::OpenMainPanelShortCut,
                         MacKeyBoardWrapper::kDefaultOpenZemHotKey);
}

std::optional<QString> UserPreferences::downloadPath() {
  return TextWithDefault(PreferenceKey::DownloadPath, defaultDownloadPath());
}

// Whichever caller first meets an empty name stores its own fallback; later callers with another
// fallback get the stored one.
std::optional<QString> UserPreferences::msgFontName(const QString& fallback) {
  return TextWithDefault(PreferenceKey::MsgFontName, fallback);
}

std::optional<QString> UserPreferences::autoReplyContent() {
  return TextWithDefault(PreferenceKey::AutoReplyContent,
                         LocalizedString("PREFERENCE_AUTOREPLY_CONTENT"));
}

std::optional<QString> UserPreferences::lastSendFileFolder() {
  return readText(PreferenceKey::LastSendFileFolder);
}

// Only exactly 1 means Ctrl+Return, so a stored 7 reads as false and nothing is written.
std::optional<bool> UserPreferences::ctrlReturnSends() {
  const std::optional<uint32_t> value = readNumber(PreferenceKey::SendMsgKey);
  if (!value) return std::nullopt;
  return *value == 1;
}

std::optional<uint32_t> UserPreferences::sendMsgKey() {
  const std::optional<uint32_t> value = readNumber(PreferenceKey::SendMsgKey);
  if (!value) return std::nullopt;
  // For example a stored 7 is rewritten as 0 and read as 0.
  if (*value >= 2) {
    writeNumber(PreferenceKey::SendMsgKey, 0);
    return 0u;
  }
  return value;
}

std::optional<uint32_t> UserPreferences::leaveTime() {
  const std::optional<uint32_t> value = readNumber(PreferenceKey::LeaveTime);
  if (!value) return std::nullopt;
  // Clamped for display only: a stored 3 reads as 5 but stays 3 in the store.
  return std::max(*value, kMinLeaveTime);
}

std::optional<uint32_t> UserPreferences::msgFontSize() {
  const std::optional<uint32_t> value = readNumber(PreferenceKey::MsgFontSize);
  if (!value) return std::nullopt;
  // The range 1..kMaxFontSize is inclusive, so 0 and 101 both fall back to the editor's default.
  if (*value >= 1 && *value <= kMaxFontSize) return value;
  const uint32_t fallback = static_cast<uint32_t>(MacOSUtil::getDefaultFontSize());
  writeNumber(PreferenceKey::MsgFontSize, fallback);
  return fallback;
}

std::optional<uint32_t> UserPreferences::msgColorComponent(uint32_t key) {
  // Keys outside the four colour keys give nullopt without touching the store.
  if (key < PreferenceKey::MsgColorRed || key > PreferenceKey::MsgColorAlpha) return std::nullopt;
  const std::optional<uint32_t> value = readNumber(key);
  if (!value) return std::nullopt;
  if (*value >= 1 && *value <= kMaxComponent) return value;
  // Alpha 300 or 0 becomes 255; red, green or blue 0 or 256 becomes 0, and it is written back in
  // every one of these cases.
  const uint32_t fallback = key == PreferenceKey::MsgColorAlpha ? kMaxComponent : 0;
  writeNumber(key, fallback);
  return fallback;
}

std::optional<QColor> UserPreferences::msgColor() {
  const std::optional<uint32_t> red = msgColorComponent(PreferenceKey::MsgColorRed);
  const std::optional<uint32_t> green = msgColorComponent(PreferenceKey::MsgColorGreen);
  const std::optional<uint32_t> blue = msgColorComponent(PreferenceKey::MsgColorBlue);
  const std::optional<uint32_t> alpha = msgColorComponent(PreferenceKey::MsgColorAlpha);
  // Any missing component makes the whole colour nullopt.
  if (!red || !green || !blue || !alpha) return std::nullopt;
  // Each component is scaled to 0..1; for example 128 becomes about 0.502.
  return QColor::fromRgbF(*red / 255.0f, *green / 255.0f, *blue / 255.0f, *alpha / 255.0f);
}

QString UserPreferences::defaultDownloadPath() {
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // Falls back to the home folder when the platform reports no download location.
  return folder.isEmpty() ? QDir::homePath() : folder;
}
