// The logged-in user's own settings kept by the preference service, as the
// windows read them: 22 keys, each a field of the current user's row (so one
// user never sees another's settings on a shared machine).
//
// Each key is read by one of five rules:
//   1. switch with default on (keys 4, 5, 13, 15-21): 1 on, 2 off; any other
//      value (an unset one reads 0) is written back as 1 and read as on;
//   2. bounded number: key 6 reads as at least 5 (the idle check writes 5
//      back, see idleMinutes); key 12 outside 1..100 reads as the editor's
//      default size, written back;
//   3. colour component (keys 7-10): 1..255 is used, 0 or above 255 gives the
//      component's default (0 for red, green and blue, 255 for alpha),
//      written back;
//   4. text with default (keys 1, 3, 11, 14): an empty text gives the
//      default, written back; key 22 has no default;
//   5. send key (key 2): 0 Return sends, 1 Ctrl+Return sends; the General
//      pane rewrites 2 or more as 0.
//
// Every reader answers nullopt, and every writer false, when there is no
// core object or no preference service.
//
// Threads: GUI thread.
#ifndef UI_UTIL_USER_PREFERENCES_H_
#define UI_UTIL_USER_PREFERENCES_H_

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

// Preference keys of the front end.
struct PreferenceKey {
  enum Key : uint32_t {
    OpenMainPanelShortCut = 1,     // text: the open-window hot key ("⇧⌘E")
    SendMsgKey = 2,                // number: 0 Return sends, 1 Ctrl+Return
    DownloadPath = 3,              // text: the folder received files go to
    ShowIconInStatusMenu = 4,      // switch: the tray icon
    LeaveByNoOperator = 5,         // switch: go away when idle
    LeaveTime = 6,                 // number: idle minutes before away (5..999)
    MsgColorRed = 7,               // number: colour components 0..255
    MsgColorGreen = 8,
    MsgColorBlue = 9,
    MsgColorAlpha = 10,
    MsgFontName = 11,              // text: the message font's name
    MsgFontSize = 12,              // number: points, 1..100
    AutoReply = 13,                // switch: answer while away
    AutoReplyContent = 14,         // text: the answer (at most 100 characters)
    UseVoice = 15,                 // switch: all sounds
    ContactOnLineVoice = 16,       // switch: a contact comes online
    SystemRemindVoice = 17,        // switch: system notices
    MessageArriveVoice = 18,       // switch: a message arrives
    FileTransCompletedVoice = 19,  // switch: a file transfer ends
    ShowUnreadMsgInDock = 20,      // switch: the unread count on the launcher
    JumpIconInDock = 21,           // switch: ask for attention on unread
    LastSendFileFolder = 22,       // text: where the send-file chooser starts
  };
};

class UserPreferences {
 public:
  static constexpr uint32_t kOn = 1;
  static constexpr uint32_t kOff = 2;
  static constexpr uint32_t kMinLeaveTime = 5;
  static constexpr uint32_t kMaxFontSize = 100;
  // The font a conversation writes back when none is stored; the Message
  // pane writes kMessagePaneFontName instead.
  static constexpr char kSendFontName[] = "Times-Roman";
  static constexpr char kMessagePaneFontName[] = "Lucida Grande";

  // Rule 1: the switch |key|, written back as on unless it holds 1 or 2.
  static std::optional<bool> readSwitch(uint32_t key);
  static bool writeSwitch(uint32_t key, bool on);
  // The raw stored values, no rule applied.
  static std::optional<QString> readText(uint32_t key);
  static bool writeText(uint32_t key, const QString& text);
  static std::optional<uint32_t> readNumber(uint32_t key);
  static bool writeNumber(uint32_t key, uint32_t value);

  // Rule 4 for keys 1, 3, 11 and 14 (|fallback| is the default to write
  // back for key 11, which differs per reader).
  static std::optional<QString> openMainPanelShortCut();
  static std::optional<QString> downloadPath();
  static std::optional<QString> msgFontName(const QString& fallback);
  static std::optional<QString> autoReplyContent();
  // Key 22 as stored: empty means "start in the home folder".
  static std::optional<QString> lastSendFileFolder();

  // Rule 5 as the conversation reads it: true when Ctrl+Return sends.
  static std::optional<bool> ctrlReturnSends();
  // Rule 5 as the General pane reads it: 2 or more is written back as 0.
  static std::optional<uint32_t> sendMsgKey();

  // Rule 2: key 6 as shown (at least 5, nothing written); key 12 valid or
  // the editor's default size written back.
  static std::optional<uint32_t> leaveTime();
  static std::optional<uint32_t> msgFontSize();

  // Rule 3: one component (key 7..10) and the colour they make.
  static std::optional<uint32_t> msgColorComponent(uint32_t key);
  static std::optional<QColor> msgColor();

  // The default of key 3: the user's download folder (XDG), the one
  // default of every reader (the preferences and the file transfers).
  static QString defaultDownloadPath();
};

#endif  // UI_UTIL_USER_PREFERENCES_H_
