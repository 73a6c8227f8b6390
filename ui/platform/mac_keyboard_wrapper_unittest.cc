/*
 * Tests the key-code conversions and hot-key string handling of MacKeyBoardWrapper against tables
 * and rules rebuilt here independently of the implementation. The two whole-table tests walk every
 * Mac code and every Windows code from -1 to 300, so rows that are wrong, missing or extra all
 * fail. Later tests cover the Shift and Control characters, character and glyph lookup, the keys
 * barred from hot keys, key-name round-trips, parsing and showing of stored strings, matching of
 * key presses, and the Qt key and X keysym mappings. The keypad tests depend on the localized
 * pre-tag being three characters long, which KeyNamesAndTheirParsing asserts.
 */
#include "ui/platform/mac_keyboard_wrapper.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QStringList>

#include <map>
#include <vector>

#include "ui/common/localized_strings.h"

namespace {

using W = MacKeyBoardWrapper;

// Table A as published, 16 rows of 8.
TEST(MacKeyBoardWrapperTest, MacCodeToWindowsCodeIsTheWholeTable) {
  // Written out separately from kMacToWindows, so a change to either side fails the per-index
  // compare below.
  const std::vector<int> table = {
      65,  83,  68,  70,  72,  71,  90,  88,  67,  86,  192, 66,  81,  87,  69,  82,  89,  84,  49,
      50,  51,  52,  54,  53,  187, 57,  55,  189, 56,  48,  221, 79,  85,  219, 73,  80,  13,  76,
      74,  222, 75,  186, 220, 188, 191, 78,  77,  190, 9,   32,  192, 8,   0,   27,  93,  91,  16,
      20,  18,  17,  16,  18,  17,  0,   128, 110, 0,   106, 0,   107, 0,   12,  175, 174, 173, 111,
      13,  0,   109, 129, 130, 187, 96,  97,  98,  99,  100, 101, 102, 103, 131, 104, 105, 0,   0,
      0,   116, 117, 118, 114, 119, 120, 0,   122, 0,   124, 127, 125, 0,   121, 0,   123, 0,   126,
      45,  36,  33,  46,  115, 35,  113, 34,  112, 37,  39,  40,  38,  0};
  ASSERT_EQ(table.size(), 128u);
  for (int mac = 0; mac < 128; ++mac) EXPECT_EQ(W::KeyboardCodeFromKeyCode(mac), table[mac]) << mac;
  // 128 and 0xFFFF lie past the 128-entry table and must give 0.
  EXPECT_EQ(W::KeyboardCodeFromKeyCode(128), 0);
  EXPECT_EQ(W::KeyboardCodeFromKeyCode(0xFFFF), 0);
}

// Table B rebuilt from its rules and its list of other rows; every code
// 0-300 is checked, so missing or extra rows show up too.
TEST(MacKeyBoardWrapperTest, WindowsCodeToMacCodeIsTheWholeTable) {
  struct Row { int mac; int ch; };
  // A std::map keyed by Windows code; each code is filled only once, so it keeps its first row, as
  // the lookups do.
  std::map<int, Row> rows;  // first row of each code
  const int digit_mac[] = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};
  for (int i = 0; i < 10; ++i) rows[48 + i] = {digit_mac[i], '0' + i};
  const int letter_mac[] = {0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
  for (int i = 0; i < 26; ++i) rows[65 + i] = {letter_mac[i], 'a' + i};
  // Keypad digits use Mac codes 82-89 for 0-7 and then jump to 91 and 92 for 8 and 9.
  for (int i = 0; i < 10; ++i) rows[96 + i] = {i < 8 ? 82 + i : 91 + (i - 8), '0' + i};
  const int f_mac[] = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109, 103, 111, 105, 107, 113, 106, 64, 79, 80, 90};
  for (int i = 0; i < 20; ++i) rows[112 + i] = {f_mac[i], 0xF704 + i};
  for (int i = 0; i < 4; ++i) rows[132 + i] = {-1, 0xF718 + i};
  const QString others =
      "8:51:8; 9:48:9; 12:71:27; 13:36:13; 16:56:0; 17:59:0; 18:58:0; 19:-1:0xF730; 20:57:0; 21:104:0; "
      "21:-1:0; 23:-1:0; 24:-1:0; 25:-1:0; 25:-1:0; 27:53:27; 28:-1:0; 29:-1:0; 30:-1:0; 31:-1:0; 32:49:32; "
      "33:116:0xF72C; 34:121:0xF72D; 35:119:0xF72B; 36:115:0xF729; 37:123:0xF702; 38:126:0xF700; "
      "39:124:0xF703; 40:125:0xF701; 41:-1:0; 42:-1:0xF738; 43:-1:0xF742; 44:-1:0xF72E; 45:-1:0xF727; "
      "46:117:127; 47:114:5; 91:55:0; 92:54:0; 93:54:0; 95:-1:0; 106:67:42; 107:69:43; 108:-1:0; "
      "109:78:45; 110:65:46; 111:75:47; 144:-1:0; 145:-1:0xF72F; 160:56:0; 161:56:0; 162:59:0; 163:59:0; "
      "186:41:59; 187:24:61; 188:43:44; 189:27:45; 190:47:46; 191:44:47; 192:50:96; 219:33:91; 220:42:92; "
      "221:30:93; 222:39:39; 254:71:27";
  for (const QString& item : others.split("; ")) {
    const QStringList f = item.split(':');
    const int code = f[0].toInt();
    // Base 0 lets toInt read the "0xF72C" fields as hex. The count check keeps the first of the
    // duplicated rows for 21 and 25.
    if (!rows.count(code)) rows[code] = {f[1].toInt(), f[2].toInt(nullptr, 0)};
  }
  for (int code : {223, 226, 229, 231}) rows[code] = {-1, 0};
  for (int code = 164; code <= 183; ++code) rows[code] = {-1, 0};
  for (int code = 246; code <= 253; ++code) rows[code] = {-1, 0};
  ASSERT_EQ(rows.size(), 164u);  // 166 rows, two codes twice

  for (int code = -1; code <= 300; ++code) {
    auto it = rows.find(code);
    const int want = it == rows.end() ? -1 : it->second.mac;
    EXPECT_EQ(W::MacKeycodeFromKeyBoardCode(code), want) << code;
    // 0xBEEF is a marker value; it must survive every call that returns -1, which shows the
    // out-characters were not written.
    char16_t ch = 0xBEEF, ch_ign = 0xBEEF;
    EXPECT_EQ(W::MacKeyCodeForWindowsKeyCode(code, 0, &ch, &ch_ign), want) << code;
    if (want >= 0) {
      EXPECT_EQ(ch, it->second.ch) << code;
      EXPECT_EQ(ch_ign, it->second.ch) << code;
    } else {
      EXPECT_EQ(ch, 0xBEEF) << code;  // untouched
      EXPECT_EQ(ch_ign, 0xBEEF) << code;
    }
  }
  // The first of the two rows wins.
  EXPECT_EQ(W::MacKeycodeFromKeyBoardCode(21), 104);
  // Both rows for 25 have no Mac key, so the first one found still gives -1.
  EXPECT_EQ(W::MacKeycodeFromKeyBoardCode(25), -1);
  // F24 has a row but no Mac key.
  EXPECT_EQ(W::MacKeycodeFromKeyBoardCode(135), -1);
}

TEST(MacKeyBoardWrapperTest, ShiftAndControlChangeOnlyTheTypedCharacter) {
  struct Case { int code; uint32_t flags; int mac; char16_t ch; char16_t ign; };
  // Each case gives the Mac code, the modified character and the unmodified character; the last
  // case checks that F1 ignores both flags.
  const Case cases[] = {
      {49, W::kShiftFlag, 18, '!', '1'},
      {48, W::kShiftFlag, 29, ')', '0'},
      {54, W::kShiftFlag, 22, '^', '6'},
      {65, W::kShiftFlag, 0, 'A', 'a'},
      {65, W::kControlFlag, 0, 1, 'a'},
      {90, W::kShiftFlag | W::kControlFlag, 6, 26, 'z'},
      {187, W::kShiftFlag, 24, '+', '='},
      {189, W::kShiftFlag, 27, '_', '-'},
      {221, W::kShiftFlag, 30, '}', ']'},
      {219, W::kShiftFlag, 33, '{', '['},
      {222, W::kShiftFlag, 39, '"', '\''},
      {186, W::kShiftFlag, 41, ':', ';'},
      {220, W::kShiftFlag, 42, '|', '\\'},
      {188, W::kShiftFlag, 43, '<', ','},
      {191, W::kShiftFlag, 44, '?', '/'},
      {190, W::kShiftFlag, 47, '>', '.'},
      {192, W::kShiftFlag, 50, '~', '`'},
      {221, W::kControlFlag, 30, 29, ']'},
      {220, W::kControlFlag | W::kShiftFlag, 42, 28, '\\'},
      {219, W::kControlFlag, 33, 27, '['},
      {112, W::kShiftFlag | W::kControlFlag, 122, 0xF704, 0xF704},
  };
  for (const Case& c : cases) {
    char16_t ch = 0, ign = 0;
    EXPECT_EQ(W::MacKeyCodeForWindowsKeyCode(c.code, c.flags, &ch, &ign), c.mac) << c.code;
    EXPECT_EQ(ch, c.ch) << c.code;
    EXPECT_EQ(ign, c.ign) << c.code;
  }
}

TEST(MacKeyBoardWrapperTest, CharactersAndGlyphsGiveTheirKeys) {
  // The cases end with 0, an accented letter, the first code past F24 and a CJK character, all of
  // which must give 0.
  const std::vector<std::pair<char16_t, int>> cases = {
      {3, 13}, {13, 13}, {8, 8}, {127, 8}, {9, 9}, {27, 27}, {32, 32}, {'1', 49}, {'!', 49}, {')', 48},
      {'(', 57}, {'^', 54}, {'a', 65}, {'Z', 90}, {':', 186}, {'+', 187}, {'<', 188}, {'_', 189},
      {'>', 190}, {'?', 191}, {'~', 192}, {'{', 219}, {'|', 220}, {'}', 221}, {'"', 222},
      {0xF700, 38}, {0xF701, 40}, {0xF702, 37}, {0xF703, 39}, {0xF704, 112}, {0xF71B, 135},
      {0xF727, 45}, {0xF746, 45}, {0xF728, 46}, {0xF729, 36}, {0xF72B, 35}, {0xF72C, 33}, {0xF72D, 34},
      {0xF72E, 44}, {0xF72F, 145}, {0xF730, 19}, {0xF738, 42}, {0xF741, 41}, {0xF742, 43},
      {0, 0}, {0x00E9, 0}, {0xF71C, 0}, {0x4E2D, 0}};
  for (auto [c, code] : cases) EXPECT_EQ(W::KeyboardCodeFromCharCode(c), code) << int(c);

  const std::vector<std::pair<QString, int>> glyphs = {
      {"\u2190", 37}, {"\u2192", 39}, {"\u2193", 40}, {"\u2191", 38}, {"\u2196", 36},
      {"\u2198", 35}, {"\u21DE", 33}, {"\u21DF", 34}, {"A", 0}, {"\u2190\u2190", 0}, {"", 0}};
  for (const auto& [s, code] : glyphs) EXPECT_EQ(W::KeyboardCodeFromOneLengthString(s), code) << s.toStdString();
}

TEST(MacKeyBoardWrapperTest, SpecialKeysMayNotBeHotKeys) {
  std::vector<int> special = {8, 9, 12, 13, 18, 19, 20, 21, 23, 24, 25, 27, 28, 29, 30, 31, 32, 144, 145,
                              223, 226, 229, 231};
  for (int c = 41; c <= 47; ++c) special.push_back(c);
  for (int c = 164; c <= 183; ++c) special.push_back(c);
  for (int c = 246; c <= 254; ++c) special.push_back(c);
  // Codes from 0 to 299 are checked, so any extra code reported as special fails too.
  for (int code = 0; code < 300; ++code) {
    const bool want = std::find(special.begin(), special.end(), code) != special.end();
    EXPECT_EQ(W::isSpecialErrorKeyCode(code), want) << code;
  }
}

TEST(MacKeyBoardWrapperTest, KeyNamesAndTheirParsing) {
  const QString pre = LocalizedString("KEYCODE_NUMBER_PRETAG");
  ASSERT_EQ(pre.size(), 3);  // the parser reads the key from the fourth character
  EXPECT_EQ(W::getCharacterIgnoringModifiersString('x', 118), "F7");
  EXPECT_EQ(W::getkeyboardCodeFromString("F7"), 118);
  // Lowercase is not an F-key name.
  EXPECT_EQ(W::getkeyboardCodeFromString("f7"), 0);
  for (int n = 1; n <= 24; ++n) {
    // Round trip: the name built for each F key parses back to the same code.
    const QString name = W::getCharacterIgnoringModifiersString(0, 111 + n);
    EXPECT_EQ(name, QString("F%1").arg(n));
    EXPECT_EQ(W::getkeyboardCodeFromString(name), 111 + n);
  }
  for (int code : {96, 97, 105, 106, 107, 109, 110, 111}) {
    const QString name = W::getCharacterIgnoringModifiersString(0, code);
    EXPECT_TRUE(name.startsWith(pre)) << code;
    EXPECT_EQ(W::getkeyboardCodeFromString(name), code) << name.toStdString();
  }
  EXPECT_EQ(W::getCharacterIgnoringModifiersString(0, 105), pre + "9");
  EXPECT_EQ(W::getCharacterIgnoringModifiersString(0, 106), pre + "*");
  const std::vector<std::pair<int, QString>> arrows = {{33, "\u21DE"}, {34, "\u21DF"}, {35, "\u2198"},
                                                       {36, "\u2196"}, {37, "\u2190"}, {38, "\u2191"},
                                                       {39, "\u2192"}, {40, "\u2193"}};
  for (const auto& [code, name] : arrows) EXPECT_EQ(W::getCharacterIgnoringModifiersString(0, code), name);
  EXPECT_EQ(W::getCharacterIgnoringModifiersString('q', 81), "q");
  // Each one fails differently: lengths 0, 1 and 5 are rejected by size, "F0", "F25" and "Fx" are
  // not F names, and "Num?" has no keypad character in its fourth place.
  for (const char* bad : {"", "F", "F0", "F25", "Fx", "Num?", "NumAB", "F123x"}) {
    EXPECT_EQ(W::getkeyboardCodeFromString(bad), 0) << bad;
  }
}

TEST(MacKeyBoardWrapperTest, StoredHotKeyStrings) {
  HotKeyCombo s = W::parseHotKeyString(W::kDefaultOpenZemHotKey);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.windows_code, 69);
  EXPECT_EQ(s.mac_code, 14);
  EXPECT_EQ(s.modifiers, Qt::ShiftModifier | Qt::ControlModifier);
  EXPECT_EQ(W::displayHotKeyString(W::kDefaultOpenZemHotKey), "Ctrl+Shift+E");

  // "^" is Option (Alt) and "⌥" is Control (Super here).
  s = W::parseHotKeyString(QString::fromUtf8("^⌥F5"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.windows_code, 116);
  EXPECT_EQ(s.mac_code, 96);
  EXPECT_EQ(s.modifiers, Qt::MetaModifier | Qt::AltModifier);

  EXPECT_EQ(W::parseHotKeyString(QString::fromUtf8("⇧⌘")).error, "keyCodeString is empty");
  EXPECT_EQ(W::parseHotKeyString("").error, "keyCodeString is empty");
  // "é" is no key on the US layout, so the Windows-code step fails.
  EXPECT_EQ(W::parseHotKeyString(QString::fromUtf8("⌘é")).error, "keyboardCode == VKEY_UNKNOWN");
  // "f7" is two characters, so it goes to the F-name parser and fails there on case.
  EXPECT_EQ(W::parseHotKeyString(QString::fromUtf8("⌘f7")).error, "keyboardCode == VKEY_UNKNOWN");
  // F24 has Windows code 135 but no Mac key, so parsing fails at the last step.
  EXPECT_EQ(W::parseHotKeyString(QString::fromUtf8("⌘F24")).error, "keyCode == -1, return");
  s = W::parseHotKeyString(QString::fromUtf8("⌘←"));
  EXPECT_TRUE(s.ok());
  EXPECT_EQ(s.windows_code, 37);
  EXPECT_EQ(W::displayHotKeyString(QString::fromUtf8("⌘←")), QString::fromUtf8("Ctrl+←"));
}

// What a person reads for a stored hot key: this desktop's key names in the
// menus' order, for usable and unusable texts alike.
TEST(MacKeyBoardWrapperTest, ShownHotKeyNamesTheKeysAsThisDesktopDoes) {
  // Covers glyphs in any order, all four modifiers, a glyph key, a keypad name, a key without a
  // Mac code, a lowercase letter and the empty string.
  const struct {
    const char* stored;
    const char* shown;
  } cases[] = {
      {"⇧⌘E", "Ctrl+Shift+E"}, {"^⌘Z", "Ctrl+Alt+Z"},   {"^⌥⇧⌘F7", "Ctrl+Shift+Alt+Super+F7"},
      {"⌥⇧F5", "Shift+Super+F5"}, {"⌘←", "Ctrl+←"},      {"⌘Num.", "Ctrl+Num."},
      {"⌘F24", "Ctrl+F24"},     {"⌘q", "Ctrl+Q"},       {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(QString::fromUtf8(c.shown), W::shownHotKeyString(QString::fromUtf8(c.stored)));
  }
  // The menus show only keys they can use.
  EXPECT_EQ(QString(), W::displayHotKeyString(QString::fromUtf8("⌘F24")));
}

TEST(MacKeyBoardWrapperTest, InAppKeyPressComparesCodeAndModifiers) {
  const Qt::KeyboardModifiers cs = Qt::ControlModifier | Qt::ShiftModifier;
  // Builds a real key press and returns the code that KeyboardCodeFromKeyEvent reads from its Qt
  // key and text.
  auto code = [](Qt::Key key, Qt::KeyboardModifiers mods, const QString& text) {
    QKeyEvent e(QEvent::KeyPress, key, mods, text);
    return W::KeyboardCodeFromKeyEvent(e);
  };
  // The control character "\x05" in the text is ignored because Key_E already gives 69.
  EXPECT_TRUE(W::hotKeyMatches(W::kDefaultOpenZemHotKey, code(Qt::Key_E, cs, "\x05"), cs));
  // Ctrl alone misses the stored Shift, so the modifier sets differ.
  EXPECT_FALSE(W::hotKeyMatches(W::kDefaultOpenZemHotKey, code(Qt::Key_E, Qt::ControlModifier, "\x05"),
                                Qt::ControlModifier));
  EXPECT_FALSE(W::hotKeyMatches(W::kDefaultOpenZemHotKey, code(Qt::Key_R, cs, "\x12"), cs));
  // Function keys and shifted digits, which a typed-text compare misses.
  EXPECT_TRUE(W::hotKeyMatches(QString::fromUtf8("⌘F5"), code(Qt::Key_F5, Qt::ControlModifier, ""),
                               Qt::ControlModifier));
  // Key_Exclam gives 49, the same key as the stored "1".
  EXPECT_TRUE(W::hotKeyMatches(QString::fromUtf8("⇧⌘1"), code(Qt::Key_Exclam, cs, "!"), cs));
  // The keypad bit is not a hot-key modifier; keypad digits are their own keys.
  const Qt::KeyboardModifiers kp = Qt::ControlModifier | Qt::KeypadModifier;
  EXPECT_EQ(code(Qt::Key_7, kp, "7"), 103);
  // The press carries KeypadModifier, which is masked out, so only Ctrl is compared with the
  // stored "⌘".
  EXPECT_TRUE(W::hotKeyMatches(QString::fromUtf8("⌘") + LocalizedString("KEYCODE_NUMBER_PRETAG") + "7", 103, kp));
  // A press with code 0 never matches, even a string that names no key.
  EXPECT_FALSE(W::hotKeyMatches(QString::fromUtf8("⇧⌘"), 0, cs));
}

TEST(MacKeyBoardWrapperTest, QtKeysAndXKeysymsFollowTheKeyCodes) {
  EXPECT_EQ(W::WindowsCodeFromQtKey(Qt::Key_A), 65);
  EXPECT_EQ(W::WindowsCodeFromQtKey(Qt::Key_F24), 135);
  EXPECT_EQ(W::WindowsCodeFromQtKey(Qt::Key_Slash, true), 111);
  EXPECT_EQ(W::WindowsCodeFromQtKey(Qt::Key_Slash), 191);
  EXPECT_EQ(W::WindowsCodeFromQtKey(Qt::Key_unknown), 0);
  // Every Mac key with a Windows code that names a character key has the
  // keysym of the character that key types.
  for (int mac = 0; mac < 128; ++mac) {
    const int win = W::KeyboardCodeFromKeyCode(mac);
    const uint32_t sym = W::XKeysymFromMacKeyCode(mac);
    // Starts as the table's own value, so keys outside the four checked ranges pass without a
    // check.
    uint32_t want = sym;
    if (win >= 65 && win <= 90) want = 'a' + (win - 65);
    if (win >= 48 && win <= 57) want = win;
    // Windows 112-131 are F1-F20, whose keysyms run contiguously from XK_F1.
    if (win >= 112 && win <= 131) want = 0xffbe + (win - 112);  // XK_F1 ...
    if (win >= 96 && win <= 105) want = 0xffb0 + (win - 96);    // XK_KP_0 ...
    if (win == 0) want = 0;
    EXPECT_EQ(sym, want) << mac;
  }
  // Mac 123 is Windows 37 (Left), a key none of the loop's ranges check.
  EXPECT_EQ(W::XKeysymFromMacKeyCode(123), 0xff51u);  // Left
  EXPECT_EQ(W::XKeysymFromMacKeyCode(-1), 0u);
  EXPECT_EQ(W::XKeysymFromMacKeyCode(128), 0u);
}

}  // namespace
