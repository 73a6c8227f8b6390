// Key naming: conversions between the Mac virtual key code (0-127) stored
// with hot keys, the Windows virtual-key code used as the neutral key code,
// characters and short display names; plus the Qt key and X keysym tables
// that carry those codes onto this desktop, and the hot-key strings of the
// preferences ("⇧⌘E": modifier glyphs followed by a key name).
//
// All methods are stateless class methods, callable from any thread
// (the display-name method reads the localized texts).
#ifndef UI_PLATFORM_MAC_KEYBOARD_WRAPPER_H_
#define UI_PLATFORM_MAC_KEYBOARD_WRAPPER_H_

#include <QString>
#include <Qt>

#include <cstdint>

class QKeyEvent;

// One parsed hot-key string. |error| is the log line of a string that names
// no usable key ("keyCodeString is empty", "keyboardCode == VKEY_UNKNOWN",
// "keyCode == -1, return"), empty when the key is usable.
struct HotKeyCombo {
  int windows_code = 0;
  int mac_code = -1;
  // Ctrl for "⌘", Shift for "⇧", Meta (Super) for "⌥", Alt for "^".
  Qt::KeyboardModifiers modifiers;
  QString key_name;  // the key part of the string, as stored
  QString error;
  bool ok() const { return error.isEmpty(); }
};

// The property a widget sets (true) while it takes every key press as a
// new hot key: no key press there is matched against the stored key.
inline constexpr char kCapturesHotKeyProperty[] = "zem_captures_hot_key";

class MacKeyBoardWrapper {
 public:
  // Modifier flags of MacKeyCodeForWindowsKeyCode.
  static constexpr uint32_t kShiftFlag = 0x20000;
  static constexpr uint32_t kControlFlag = 0x40000;
  // The hot key that opens the main window when none is stored.
  static const QString kDefaultOpenZemHotKey;  // "⇧⌘E"

  // Windows code of a Mac key code; 0 when it has none or is above 127.
  static int KeyboardCodeFromKeyCode(uint16_t mac_key_code);
  // Windows code of the US key typing |c| (shifted or not), 0 when unknown.
  static int KeyboardCodeFromCharCode(char16_t c);
  // Code of an arrow or navigation glyph ("←", "⇞" ...), else 0.
  static int KeyboardCodeFromOneLengthString(const QString& s);
  // Windows code of a key press: the first typed character's code, else
  // that of the Qt key (Qt key table below).
  static int KeyboardCodeFromKeyEvent(const QKeyEvent& event);
  // Mac key code of the first row for |windows_code|; -1 when there is none
  // or the key does not exist on a Mac keyboard.
  static int MacKeycodeFromKeyBoardCode(int windows_code);
  // Mac key code of |windows_code| and the characters the key types with
  // |flags| (kShiftFlag, kControlFlag). -1 when absent or without Mac key;
  // the out-characters are then left untouched.
  static int MacKeyCodeForWindowsKeyCode(int windows_code, uint32_t flags, char16_t* character,
                                         char16_t* character_ignoring_modifiers);
  // True when the key may not be the key of a hot key.
  static bool isSpecialErrorKeyCode(int windows_code);
  // The key's display name ("F7", "←", keypad keys with their pre-tag).
  static QString getCharacterIgnoringModifiersString(char16_t c, int windows_code);
  // Windows code of a key name of 2-4 characters, 0 when unknown.
  static int getkeyboardCodeFromString(const QString& name);
  // "F1" ... "F24" (exact case) give 112 ... 135, else 0.
  static int getFSerailKeyboardCodeFromString(const QString& name);
  // Keypad names: 96-111 from the fourth character, else 0.
  static int getNumberkeyKeyboardCodeFromString(const QString& name);

  // Windows code of a Qt key (Key_Exclam gives 49 like Key_1; with
  // |keypad| the keypad digits and operators give 96-111); 0 when unknown.
  static int WindowsCodeFromQtKey(int qt_key, bool keypad = false);
  // X keysym of a Mac key code (0 when it has none).
  static uint32_t XKeysymFromMacKeyCode(int mac_key_code);

  // Parses a stored hot-key string.
  static HotKeyCombo parseHotKeyString(const QString& stored);
  // The string as menus show it: "Ctrl+Shift+E"; empty when unusable.
  static QString displayHotKeyString(const QString& stored);
  // The string in this desktop's key names, for any stored text (also one
  // the menus cannot use): "⇧⌘E" reads "Ctrl+Shift+E", "^⌘Z" "Ctrl+Alt+Z".
  static QString shownHotKeyString(const QString& stored);
  // True when a key press (Windows code and Ctrl/Shift/Alt/Meta state)
  // is the stored hot key.
  static bool hotKeyMatches(const QString& stored, int windows_code, Qt::KeyboardModifiers modifiers);
};

#endif  // UI_PLATFORM_MAC_KEYBOARD_WRAPPER_H_
