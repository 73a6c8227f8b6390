/*
 * Converts keys between Mac key codes, Windows key codes, Qt keys, X keysyms, typed characters and
 * display names, and parses the stored hot-key strings built from them. Windows codes are the hub.
 * The Mac-to-Windows and Mac-to-keysym arrays are indexed by Mac code, while the reverse direction
 * searches a row table sorted by Windows code. parseHotKeyString splits a stored string into
 * modifier glyphs and a key name, turns the name into a Windows code through the glyph, character
 * or name parsers, then looks up the Mac code, stopping with a log line at the first step that
 * fails. The display, shown-string and match helpers each parse the stored string again, so
 * nothing is kept between calls except the row table, which is built once on first use.
 */
#include "ui/platform/mac_keyboard_wrapper.h"

#include <QKeyEvent>
#include <QStringList>

#include <algorithm>
#include <array>
#include <vector>

#include "ui/common/localized_strings.h"

// Parses to Shift plus Control, Windows code 69 and Mac code 14.
const QString MacKeyBoardWrapper::kDefaultOpenZemHotKey = QStringLiteral("\u21E7\u2318E");

namespace {

// Index = Mac key code.
constexpr std::array<uint8_t, 128> kMacToWindows = {
    65,  83,  68,  70,  72,  71,  90,  88,  67,  86,  192, 66,  81,  87,  69,  82,   // 0-15
    89,  84,  49,  50,  51,  52,  54,  53,  187, 57,  55,  189, 56,  48,  221, 79,   // 16-31
    85,  219, 73,  80,  13,  76,  74,  222, 75,  186, 220, 188, 191, 78,  77,  190,  // 32-47
    9,   32,  192, 8,   0,   27,  93,  91,  16,  20,  18,  17,  16,  18,  17,  0,    // 48-63
    128, 110, 0,   106, 0,   107, 0,   12,  175, 174, 173, 111, 13,  0,   109, 129,  // 64-79
    130, 187, 96,  97,  98,  99,  100, 101, 102, 103, 131, 104, 105, 0,   0,   0,    // 80-95
    116, 117, 118, 114, 119, 120, 0,   122, 0,   124, 127, 125, 0,   121, 0,   123,  // 96-111
    0,   126, 45,  36,  33,  46,  115, 35,  113, 34,  112, 37,  39,  40,  38,  0,    // 112-127
};

// X keysyms by Mac key code (values of the X keysym catalogue).
constexpr std::array<uint32_t, 128> kMacToKeysym = {
    'a', 's', 'd', 'f', 'h', 'g', 'z', 'x', 'c', 'v', 0, 'b', 'q', 'w', 'e', 'r',  // 0-15
    'y', 't', '1', '2', '3', '4', '6', '5', '=', '9', '7', '-', '8', '0', ']', 'o',  // 16-31
    'u', '[', 'i', 'p', 0xff0d, 'l', 'j', '\'', 'k', ';', '\\', ',', '/', 'n', 'm', '.',  // 32-47
    0xff09, ' ', '`', 0xff08, 0, 0xff1b, 0xffec, 0xffeb,  // 48-55 Tab Space ` BackSpace - Esc Super_R Super_L
    0xffe1, 0xffe5, 0xffe9, 0xffe3, 0xffe2, 0xffea, 0xffe4, 0,  // 56-63 Shift Caps Alt Ctrl ... Fn
    0xffce, 0xffae, 0, 0xffaa, 0, 0xffab, 0, 0xff0b,  // 64-71 F17 KP_Decimal KP_Multiply KP_Add Clear
    0x1008ff13, 0x1008ff11, 0x1008ff12, 0xffaf, 0xff8d, 0, 0xffad, 0xffcf,  // 72-79 volume, KP_Divide KP_Enter KP_Subtract F18
    0xffd0, 0xffbd, 0xffb0, 0xffb1, 0xffb2, 0xffb3, 0xffb4, 0xffb5,  // 80-87 F19 KP_Equal KP_0-KP_5
    0xffb6, 0xffb7, 0xffd1, 0xffb8, 0xffb9, 0, 0, 0,  // 88-95 KP_6 KP_7 F20 KP_8 KP_9
    0xffc2, 0xffc3, 0xffc4, 0xffc0, 0xffc5, 0xffc6, 0, 0xffc8,  // 96-103 F5 F6 F7 F3 F8 F9 - F11
    0, 0xffca, 0xffcd, 0xffcb, 0, 0xffc7, 0, 0xffc9,  // 104-111 F13 F16 F14 F10 F12
    0, 0xffcc, 0xff63, 0xff50, 0xff55, 0xffff, 0xffc1, 0xff57,  // 112-119 F15 Insert Home Prior Delete F4 End
    0xffbf, 0xff56, 0xffbe, 0xff51, 0xff53, 0xff54, 0xff52, 0,  // 120-127 F2 Next F1 Left Right Down Up
};

// One row of the Windows-to-Mac table; rows must stay in ascending Windows-code order because
// MacKeyCodeForWindowsKeyCode binary-searches them.
struct KeyRow {
  int32_t windows;
  // -1 when the key has no Mac key; both lookups then return -1.
  int32_t mac;
  // The character the key types with no modifiers, 0 when it types none.
  char16_t character;
};

// Sorted by Windows code; 21 and 25 have two rows each and a search finds
// the first.
const std::vector<KeyRow>& Rows() {
  // A function-local static, so the table is built once, on the first lookup, and later calls
  // share it.
  static const std::vector<KeyRow> rows = [] {
    std::vector<KeyRow> r;
    auto add = [&r](int w, int m, int c) { r.push_back({w, m, static_cast<char16_t>(c)}); };
    // These literal rows cover codes 8-47 and must come before the digit rows pushed below, or the
    // order breaks.
    for (const KeyRow& k : std::initializer_list<KeyRow>{
             {8, 51, 8},   {9, 48, 9},   {12, 71, 27}, {13, 36, 13}, {16, 56, 0},  {17, 59, 0},
             {18, 58, 0},  {19, -1, 0xF730}, {20, 57, 0}, {21, 104, 0}, {21, -1, 0}, {23, -1, 0},
             {24, -1, 0},  {25, -1, 0},  {25, -1, 0},  {27, 53, 27}, {28, -1, 0},  {29, -1, 0},
             {30, -1, 0},  {31, -1, 0},  {32, 49, 32}, {33, 116, 0xF72C}, {34, 121, 0xF72D},
             {35, 119, 0xF72B}, {36, 115, 0xF729}, {37, 123, 0xF702}, {38, 126, 0xF700},
             {39, 124, 0xF703}, {40, 125, 0xF701}, {41, -1, 0}, {42, -1, 0xF738}, {43, -1, 0xF742},
             {44, -1, 0xF72E}, {45, -1, 0xF727}, {46, 117, 127}, {47, 114, 5}}) {
      r.push_back(k);
    }
    // Windows codes 48-57 are the digits '0'-'9', so row i gets character '0' + i; for example, 53
    // gets '5' and Mac code 23.
    const int digit_mac[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
    for (int i = 0; i < 10; ++i) add(48 + i, digit_mac[i], '0' + i);
    const int letter_mac[] = {0,  11, 8,  2, 14, 3,  5,  4,  34, 38, 40, 37, 46,
                              45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
    // Windows codes 65-90 are the letters, stored with the lowercase character; for example, 69
    // gets 'e' and Mac code 14.
    for (int i = 0; i < 26; ++i) add(65 + i, letter_mac[i], 'a' + i);
    add(91, 55, 0);
    add(92, 54, 0);
    // Shares Mac code 54 with code 92, so two Windows codes map to one Mac key.
    add(93, 54, 0);
    add(95, -1, 0);
    const int keypad_mac[] = {82, 83, 84, 85, 86, 87, 88, 89, 91, 92};
    // Keypad digits 96-105 type the same characters as the top-row digits but have their own Mac
    // codes.
    for (int i = 0; i < 10; ++i) add(96 + i, keypad_mac[i], '0' + i);
    add(106, 67, 42);
    add(107, 69, 43);
    add(108, -1, 0);
    add(109, 78, 45);
    add(110, 65, 46);
    add(111, 75, 47);
    const int f_mac[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                         103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
    // F1-F20 (112-131) get characters 0xF704 upward, the same range KeyboardCodeFromCharCode maps
    // back; for example, 118 gets 0xF70A.
    for (int i = 0; i < 20; ++i) add(112 + i, f_mac[i], 0xF704 + i);
    // Codes 132-135 keep their characters but have no Mac key, so a hot key on F21-F24 fails at
    // the Mac-code step.
    for (int i = 0; i < 4; ++i) add(132 + i, -1, 0xF718 + i);
    add(144, -1, 0);
    add(145, -1, 0xF72F);
    // Left and right Shift and Control (160-163) share the Mac codes of the plain modifiers, 56
    // and 59.
    add(160, 56, 0);
    add(161, 56, 0);
    add(162, 59, 0);
    add(163, 59, 0);
    // Rows with no Mac key, kept so that every listed code is present; lookups of them still
    // return -1.
    for (int w = 164; w <= 183; ++w) add(w, -1, 0);
    for (const KeyRow& k : std::initializer_list<KeyRow>{{186, 41, 59}, {187, 24, 61}, {188, 43, 44},
                                                         {189, 27, 45}, {190, 47, 46}, {191, 44, 47},
                                                         {192, 50, 96}, {219, 33, 91}, {220, 42, 92},
                                                         {221, 30, 93}, {222, 39, 39}}) {
      r.push_back(k);
    }
    for (int w : {223, 226, 229, 231}) add(w, -1, 0);
    for (int w = 246; w <= 253; ++w) add(w, -1, 0);
    // Last row, the largest code, so the ascending order ends here.
    add(254, 71, 27);
    return r;
  }();
  return rows;
}

constexpr char16_t kCommandGlyph = 0x2318;  // ⌘
constexpr char16_t kShiftGlyph = 0x21E7;    // ⇧
constexpr char16_t kControlGlyph = 0x2325;  // ⌥ (stands for Control)
constexpr char16_t kOptionGlyph = '^';      // stands for Option

}  // namespace

// Codes 128 and above fall outside the 128-entry array and give 0, the same as a listed key with
// no Windows code; for example, 14 gives 69.
int MacKeyBoardWrapper::KeyboardCodeFromKeyCode(uint16_t mac_key_code) {
  return mac_key_code < kMacToWindows.size() ? kMacToWindows[mac_key_code] : 0;
}

// Maps a character to the key that types it on a US layout, so a shifted and an unshifted
// character give the same code: '!' and '1' both give 49.
int MacKeyBoardWrapper::KeyboardCodeFromCharCode(char16_t c) {
  switch (c) {
    case 3:
    case 13: return 13;
    case 8:
    case 127: return 8;
    case 9:
    case 27:
    case 32: return c;
    case '1': case '!': return 49;
    case '2': case '@': return 50;
    case '3': case '#': return 51;
    case '4': case '$': return 52;
    case '5': case '%': return 53;
    case '6': case '^': return 54;
    case '7': case '&': return 55;
    case '8': case '*': return 56;
    case '9': case '(': return 57;
    case '0': case ')': return 48;
    case ';': case ':': return 186;
    case '=': case '+': return 187;
    case ',': case '<': return 188;
    case '-': case '_': return 189;
    case '.': case '>': return 190;
    case '/': case '?': return 191;
    case '`': case '~': return 192;
    case '[': case '{': return 219;
    case '\\': case '|': return 220;
    case ']': case '}': return 221;
    case '\'': case '"': return 222;
    case 0xF700: return 38;
    case 0xF701: return 40;
    case 0xF702: return 37;
    case 0xF703: return 39;
    case 0xF727:
    case 0xF746: return 45;
    case 0xF728: return 46;
    case 0xF729: return 36;
    case 0xF72B: return 35;
    case 0xF72C: return 33;
    case 0xF72D: return 34;
    case 0xF72E: return 44;
    case 0xF72F: return 145;
    case 0xF730: return 19;
    case 0xF738: return 42;
    case 0xF741: return 41;
    case 0xF742: return 43;
    default: break;
  }
  // Windows letter codes equal the uppercase ASCII letters, so 'E' returns 69 and 'e' is shifted
  // down by 32 to the same 69.
  if (c >= 'A' && c <= 'Z') return c;
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  // The range 0xF704-0xF71B maps linearly onto 112-135; for example, 0xF70A gives 118.
  if (c >= 0xF704 && c <= 0xF71B) return 112 + (c - 0xF704);
  return 0;
}

// Only a one-character string can match, so "←←" and "" give 0.
int MacKeyBoardWrapper::KeyboardCodeFromOneLengthString(const QString& s) {
  if (s.size() != 1) return 0;
  switch (s.at(0).unicode()) {
    case 0x2190: return 37;  // ←
    case 0x2192: return 39;  // →
    case 0x2193: return 40;  // ↓
    case 0x2191: return 38;  // ↑
    case 0x2196: return 36;  // ↖
    case 0x2198: return 35;  // ↘
    case 0x21DE: return 33;  // ⇞
    case 0x21DF: return 34;  // ⇟
    default: return 0;
  }
}

// The keypad flag picks the keypad codes 96-111 over the top-row codes.
int MacKeyBoardWrapper::KeyboardCodeFromKeyEvent(const QKeyEvent& event) {
  const bool keypad = event.modifiers().testFlag(Qt::KeypadModifier);
  // The Qt key names the key itself; the text changes with Control and
  // layouts, so it is only the fallback.
  int code = WindowsCodeFromQtKey(event.key(), keypad);
  // Only when the Qt key is unknown is the first typed character tried; Ctrl+Shift+E with text
  // "\x05" still gives 69 from Key_E.
  if (code == 0 && !event.text().isEmpty()) code = KeyboardCodeFromCharCode(event.text().at(0).unicode());
  return code;
}

// A linear scan that returns the first row with the code, so code 21 gives 104 rather than the -1
// of its second row. A code without a row and a row whose Mac code is -1 both give -1.
int MacKeyBoardWrapper::MacKeycodeFromKeyBoardCode(int windows_code) {
  for (const KeyRow& row : Rows()) {
    if (row.windows == windows_code) return row.mac;
  }
  return -1;
}

int MacKeyBoardWrapper::MacKeyCodeForWindowsKeyCode(int windows_code, uint32_t flags, char16_t* character,
                                                    char16_t* character_ignoring_modifiers) {
  const std::vector<KeyRow>& rows = Rows();
  // lower_bound depends on Rows() being sorted by Windows code, and for a duplicated code it lands
  // on the first row, matching MacKeycodeFromKeyBoardCode.
  auto it = std::lower_bound(rows.begin(), rows.end(), windows_code,
                             [](const KeyRow& row, int code) { return row.windows < code; });
  // All failure exits come before any write, so the out-characters keep their old values on -1.
  if (it == rows.end() || it->windows != windows_code || it->mac < 0) return -1;
  char16_t c = it->character;
  // Taken before Shift and Control change c, so this stays the unmodified character.
  if (character_ignoring_modifiers) *character_ignoring_modifiers = c;
  if (flags & kShiftFlag) {
    if (windows_code >= 48 && windows_code <= 57) {
      // Indexed by digit: 49 gives index 1, which is '!', and 48 gives ')'.
      c = u")!@#$%^&*("[windows_code - 48];
    } else if (windows_code >= 65 && windows_code <= 90) {
      // The Windows letter code is already the uppercase character, so 65 gives 'A'.
      c = static_cast<char16_t>(windows_code);
    } else {
      // The punctuation keys are matched by Mac code; for example, 187 has Mac code 24 and gives
      // '+'. Keys not listed, such as F1, keep their character.
      switch (it->mac) {
        case 24: c = '+'; break;
        case 27: c = '_'; break;
        case 30: c = '}'; break;
        case 33: c = '{'; break;
        case 39: c = '"'; break;
        case 41: c = ':'; break;
        case 42: c = '|'; break;
        case 43: c = '<'; break;
        case 44: c = '?'; break;
        case 47: c = '>'; break;
        case 50: c = '~'; break;
        default: break;
      }
    }
  }
  // Applied after Shift, so Control decides the character for letters: 90 with both flags gives
  // 26, not 'Z'.
  if (flags & kControlFlag) {
    if (windows_code >= 65 && windows_code <= 90) {
      c = static_cast<char16_t>(windows_code - 64);
    } else if (it->mac == 30) {
      c = 29;
    } else if (it->mac == 42) {
      c = 28;
    } else if (it->mac == 33) {
      c = 27;
    }
  }
  if (character) *character = c;
  return it->mac;
}

// True for the listed codes and for 41-47, 164-183 and 246-254; for example, 32 is true and 33 is
// false.
bool MacKeyBoardWrapper::isSpecialErrorKeyCode(int code) {
  switch (code) {
    case 8: case 9: case 12: case 13: case 18: case 19: case 20: case 21: case 23: case 24:
    case 25: case 27: case 28: case 29: case 30: case 31: case 32: case 144: case 145:
    case 223: case 226: case 229: case 231:
      return true;
    default:
      break;
  }
  return (code >= 41 && code <= 47) || (code >= 164 && code <= 183) || (code >= 246 && code <= 254);
}

// Codes 33-40 give the same glyphs KeyboardCodeFromOneLengthString reads back, so those names
// round-trip through parseHotKeyString.
QString MacKeyBoardWrapper::getCharacterIgnoringModifiersString(char16_t c, int code) {
  switch (code) {
    case 33: return QStringLiteral("\u21DE");
    case 34: return QStringLiteral("\u21DF");
    case 35: return QStringLiteral("\u2198");
    case 36: return QStringLiteral("\u2196");
    case 37: return QStringLiteral("\u2190");
    case 38: return QStringLiteral("\u2191");
    case 39: return QStringLiteral("\u2192");
    case 40: return QStringLiteral("\u2193");
    // Keypad operators are named by the localized pre-tag followed by the character, a form
    // getNumberkeyKeyboardCodeFromString reads back.
    case 106: return LocalizedString("KEYCODE_NUMBER_PRETAG") + '*';
    case 107: return LocalizedString("KEYCODE_NUMBER_PRETAG") + '+';
    case 109: return LocalizedString("KEYCODE_NUMBER_PRETAG") + '-';
    case 110: return LocalizedString("KEYCODE_NUMBER_PRETAG") + '.';
    case 111: return LocalizedString("KEYCODE_NUMBER_PRETAG") + '/';
    default: break;
  }
  // Keypad digits 96-105 give pre-tag plus '0'-'9'.
  if (code >= 96 && code <= 105) return LocalizedString("KEYCODE_NUMBER_PRETAG") + QChar('0' + (code - 96));
  // 112-135 give "F1"-"F24"; for example, 118 gives "F7", the form
  // getFSerailKeyboardCodeFromString expects.
  if (code >= 112 && code <= 135) return QStringLiteral("F%1").arg(code - 111);
  // Any other code shows c unchanged, so 'q' with 81 gives "q", not "Q".
  return QString(QChar(c));
}

int MacKeyBoardWrapper::getkeyboardCodeFromString(const QString& name) {
  // Lengths 2 and 3 are F-key names, length 4 a keypad name; anything else gives 0.
  if (name.size() < 2 || name.size() > 4) return 0;
  if (name.size() < 4) return getFSerailKeyboardCodeFromString(name);
  return getNumberkeyKeyboardCodeFromString(name);
}

int MacKeyBoardWrapper::getFSerailKeyboardCodeFromString(const QString& name) {
  // Compares exactly, so "f7" and "F25" both give 0.
  for (int n = 1; n <= 24; ++n) {
    if (name == QStringLiteral("F%1").arg(n)) return 111 + n;
  }
  return 0;
}

int MacKeyBoardWrapper::getNumberkeyKeyboardCodeFromString(const QString& name) {
  if (name.size() < 4) return 0;
  // Only the fourth character is read and the first three are not compared, so the parse relies on
  // the pre-tag being three characters long.
  const char16_t c = name.at(3).unicode();
  if (c >= '0' && c <= '9') return 96 + (c - '0');
  switch (c) {
    case '*': return 106;
    case '+': return 107;
    case '-': return 109;
    case '.': return 110;
    case '/': return 111;
    default: return 0;
  }
}

int MacKeyBoardWrapper::WindowsCodeFromQtKey(int key, bool keypad) {
  // Checked first, so the keypad '/' gives 111 instead of the 191 of the main '/'. Other keys with
  // the keypad flag fall through to the plain mapping.
  if (keypad) {
    if (key >= Qt::Key_0 && key <= Qt::Key_9) return 96 + (key - Qt::Key_0);
    switch (key) {
      case Qt::Key_Asterisk: return 106;
      case Qt::Key_Plus: return 107;
      case Qt::Key_Minus: return 109;
      case Qt::Key_Period: return 110;
      case Qt::Key_Slash: return 111;
      default: break;
    }
  }
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 65 + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 48 + (key - Qt::Key_0);
  // F1-F24 are contiguous Qt keys, so Key_F24 gives 135.
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 112 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return 9;
    case Qt::Key_Clear: return 12;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 13;
    case Qt::Key_Shift: return 16;
    case Qt::Key_Control: return 17;
    case Qt::Key_Alt: return 18;
    case Qt::Key_Pause: return 19;
    case Qt::Key_CapsLock: return 20;
    case Qt::Key_Escape: return 27;
    case Qt::Key_Space: return 32;
    case Qt::Key_PageUp: return 33;
    case Qt::Key_PageDown: return 34;
    case Qt::Key_End: return 35;
    case Qt::Key_Home: return 36;
    case Qt::Key_Left: return 37;
    case Qt::Key_Up: return 38;
    case Qt::Key_Right: return 39;
    case Qt::Key_Down: return 40;
    case Qt::Key_Select: return 41;
    case Qt::Key_Printer: return 42;
    case Qt::Key_Execute: return 43;
    case Qt::Key_Print: return 44;
    case Qt::Key_Insert: return 45;
    case Qt::Key_Delete: return 46;
    case Qt::Key_Help: return 47;
    // Meta and Super_L share 91.
    case Qt::Key_Meta:
    case Qt::Key_Super_L: return 91;
    case Qt::Key_Super_R: return 92;
    case Qt::Key_Menu: return 93;
    case Qt::Key_NumLock: return 144;
    case Qt::Key_ScrollLock: return 145;
    // Shifted digits name the digit key.
    case Qt::Key_ParenRight: return 48;
    case Qt::Key_Exclam: return 49;
    case Qt::Key_At: return 50;
    case Qt::Key_NumberSign: return 51;
    case Qt::Key_Dollar: return 52;
    case Qt::Key_Percent: return 53;
    case Qt::Key_AsciiCircum: return 54;
    case Qt::Key_Ampersand: return 55;
    // Without the keypad flag, '*' is the shifted 8 and gives 56.
    case Qt::Key_Asterisk: return 56;
    case Qt::Key_ParenLeft: return 57;
    case Qt::Key_Semicolon:
    case Qt::Key_Colon: return 186;
    case Qt::Key_Equal:
    case Qt::Key_Plus: return 187;
    case Qt::Key_Comma:
    case Qt::Key_Less: return 188;
    case Qt::Key_Minus:
    case Qt::Key_Underscore: return 189;
    case Qt::Key_Period:
    case Qt::Key_Greater: return 190;
    case Qt::Key_Slash:
    case Qt::Key_Question: return 191;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde: return 192;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft: return 219;
    case Qt::Key_Backslash:
    case Qt::Key_Bar: return 220;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight: return 221;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl: return 222;
    default: return 0;
  }
}

// Any code outside 0-127, including -1, gives 0, the same as a listed key without a keysym.
uint32_t MacKeyBoardWrapper::XKeysymFromMacKeyCode(int mac_key_code) {
  if (mac_key_code < 0 || mac_key_code >= static_cast<int>(kMacToKeysym.size())) return 0;
  return kMacToKeysym[mac_key_code];
}

HotKeyCombo MacKeyBoardWrapper::parseHotKeyString(const QString& stored) {
  HotKeyCombo combo;
  // Glyphs are recognized anywhere in the string and repeated ones set the same bit. Every other
  // character joins the key name, so "^" can never be part of a key name.
  for (QChar ch : stored) {
    switch (ch.unicode()) {
      case kCommandGlyph: combo.modifiers |= Qt::ControlModifier; break;
      case kShiftGlyph: combo.modifiers |= Qt::ShiftModifier; break;
      case kControlGlyph: combo.modifiers |= Qt::MetaModifier; break;
      case kOptionGlyph: combo.modifiers |= Qt::AltModifier; break;
      default: combo.key_name.append(ch); break;
    }
  }
  // A string of only modifier glyphs, or an empty string, stops here with no codes set.
  if (combo.key_name.isEmpty()) {
    combo.error = QStringLiteral("keyCodeString is empty");
    return combo;
  }
  if (combo.key_name.size() == 1) {
    // A single character is tried as a navigation glyph first, then as a typed character; for "E",
    // the glyph lookup gives 0 and the character lookup gives 69.
    combo.windows_code = KeyboardCodeFromOneLengthString(combo.key_name);
    if (combo.windows_code == 0) combo.windows_code = KeyboardCodeFromCharCode(combo.key_name.at(0).unicode());
  } else {
    // Longer names go through the F-key and keypad parsers, so a lowercase "f7" gives 0.
    combo.windows_code = getkeyboardCodeFromString(combo.key_name);
  }
  if (combo.windows_code == 0) {
    combo.error = QStringLiteral("keyboardCode == VKEY_UNKNOWN");
    return combo;
  }
  // A Windows code without a Mac key still fails here; for example, "F24" gives 135 and then -1.
  // windows_code stays set on this error.
  combo.mac_code = MacKeycodeFromKeyBoardCode(combo.windows_code);
  if (combo.mac_code == -1) combo.error = QStringLiteral("keyCode == -1, return");
  return combo;
}

QString MacKeyBoardWrapper::displayHotKeyString(const QString& stored) {
  // Parses once to reject unusable strings, then again in shownHotKeyString to build the text.
  if (!parseHotKeyString(stored).ok()) return QString();
  return shownHotKeyString(stored);
}

QString MacKeyBoardWrapper::shownHotKeyString(const QString& stored) {
  const HotKeyCombo combo = parseHotKeyString(stored);
  QStringList parts;
  // The order is fixed as Ctrl, Shift, Alt, Super whatever the order of the glyphs in the stored
  // string.
  if (combo.modifiers & Qt::ControlModifier) parts << QStringLiteral("Ctrl");
  if (combo.modifiers & Qt::ShiftModifier) parts << QStringLiteral("Shift");
  if (combo.modifiers & Qt::AltModifier) parts << QStringLiteral("Alt");
  if (combo.modifiers & Qt::MetaModifier) parts << QStringLiteral("Super");
  // A one-character key is uppercased ("q" reads "Q"); longer names such as "F7" are shown as
  // stored.
  if (!combo.key_name.isEmpty())
    parts << (combo.key_name.size() == 1 ? combo.key_name.toUpper() : combo.key_name);
  return parts.join(QLatin1Char('+'));
}

bool MacKeyBoardWrapper::hotKeyMatches(const QString& stored, int windows_code, Qt::KeyboardModifiers modifiers) {
  // A key press with no known code never matches, even against a combo whose code is also 0.
  if (windows_code == 0) return false;
  const HotKeyCombo combo = parseHotKeyString(stored);
  // Checks only the Windows code, not ok(), so a key without a Mac code such as "⌘F24" still
  // matches a press of F24.
  if (combo.windows_code == 0) return false;
  // The keypad bit and any other modifier bits are dropped before comparing, so the remaining
  // modifiers must equal the stored set exactly.
  constexpr Qt::KeyboardModifiers kMask =
      Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
  return combo.windows_code == windows_code && (modifiers & kMask) == combo.modifiers;
}
