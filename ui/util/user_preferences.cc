#include "ui/util/user_preferences.h"

#include "ui/bridge/core_access.h"

std::optional<bool> UserPreferences::readSwitch(uint32_t key) {
  const std::optional<uint32_t> value = core_access::PreferenceNumber(key);
  if (!value) return std::nullopt;
  if (*value == kOff) return false;
  if (*value != kOn) core_access::SetPreferenceNumber(key, kOn);
  return true;
}

bool UserPreferences::writeSwitch(uint32_t key, bool on) {
  return core_access::SetPreferenceNumber(key, on ? kOn : kOff);
}

std::optional<QString> UserPreferences::readText(uint32_t key) {
  const std::optional<std::string> text = core_access::PreferenceText(key);
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}

bool UserPreferences::writeText(uint32_t key, const QString& text) {
  return core_access::SetPreferenceText(key, text.toStdString());
}

std::optional<uint32_t> UserPreferences::readNumber(uint32_t key) {
  return core_access::PreferenceNumber(key);
}

bool UserPreferences::writeNumber(uint32_t key, uint32_t value) {
  return core_access::SetPreferenceNumber(key, value);
}
