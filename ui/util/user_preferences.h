// The logged-in user's own settings kept by the preference service, as the
// windows read them. On/off settings hold 1 for on and 2 for off; any other
// value (an unset one reads 0) is written back as 1 and read as on.
//
// Every reader answers nullopt, and every writer false, when there is no
// core object or no preference service.
//
// Threads: GUI thread.
#ifndef UI_UTIL_USER_PREFERENCES_H_
#define UI_UTIL_USER_PREFERENCES_H_

#include <QString>

#include <cstdint>
#include <optional>

// Preference keys the front end uses.
enum PreferenceKey : uint32_t {
  kPrefOpenZemHotKey = 1,    // text: the hot key that opens the window ("⇧⌘E")
  kPrefShowStatusIcon = 4,   // on/off: the tray icon
  kPrefAwayWhenIdle = 5,     // on/off: go away when idle
  kPrefIdleMinutes = 6,      // number: idle minutes before away
  kPrefDockBadge = 20,       // on/off: the unread count on the launcher icon
  kPrefDockBounce = 21,      // on/off: ask for attention on unread changes
};

class UserPreferences {
 public:
  static constexpr uint32_t kOn = 1;
  static constexpr uint32_t kOff = 2;

  // The on/off setting |key|, with the write-back rule above.
  static std::optional<bool> readSwitch(uint32_t key);
  static bool writeSwitch(uint32_t key, bool on);
  static std::optional<QString> readText(uint32_t key);
  static bool writeText(uint32_t key, const QString& text);
  static std::optional<uint32_t> readNumber(uint32_t key);
  static bool writeNumber(uint32_t key, uint32_t value);
};

#endif  // UI_UTIL_USER_PREFERENCES_H_
