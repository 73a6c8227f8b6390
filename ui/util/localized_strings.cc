/*
 * Looks up the interface's texts by key in one built-in table and fills the printf-like
 * placeholders in them. LocalizedString turns a key into the table's UTF-8 text; an unknown key
 * gives an empty text and one warning per distinct key. FormatText then replaces each %@ and %d,
 * in order, with the next argument, and %% with a percent sign. The table is built once on first
 * use and only read afterwards, and the set of reported keys is shared by all threads under one
 * mutex, so both functions can be called from any thread.
 */
#include "ui/util/localized_strings.h"

#include <mutex>
#include <set>
#include <string>
#include <unordered_map>

#include "base/util/log.h"

namespace {

// Texts by key. Windows add their keys here as they are built.
const std::unordered_map<std::string, const char*>& Table() {
  // Built on the first call. A function-local static is initialized exactly once, even when first
  // calls race, and being const it is only read afterwards. Keys are matched exactly and
  // case-sensitively against the strings callers pass. A key listed twice keeps its first text,
  // because the initializer-list constructor skips keys already inserted. NOT_SET and the two
  // USER_SEX keys appear in both the preferences and contact-card groups, and both copies agree.
  // Texts containing %@ or %d are meant to be passed through FormatText.
  static const std::unordered_map<std::string, const char*> table = {
      {"OK", "OK"},
      {"CANCEL", "Cancel"},
      // Login window.
      {"LOGIN_BUTTON_TOOLTIP", "Log in (Return)"},
      {"LOGIN_PROGRESS_TIP", "Logging in as %@..."},
      {"ACCOUNT_MAX_LENGTH_LIMIT", "The account may have at most 60 characters."},
      {"ACCOUNT_NO_SUFFIX", "Enter the whole account, with \"@\" and the company domain."},
      {"ACCOUNT_NOT_EXIST", "This account does not exist: check the spelling."},
      {"LOGIN_DELETE_USER_CONFIRM", "Remove the saved account %@ from this computer?"},
      {"LOGIN_DELETE_USER_ONLY", "Remove Account"},
      {"LOGIN_DELETE_USER_AND_LOG", "Remove Account and Messages"},
      {"LOGIN_ERROR_KICKED", "The server ended this login. Log in again to go on."},
      {"ANOTHER_LOGIN", "Your account was logged in on another computer."},
      {"LOGIN_REMEMBER_NO_KEYRING",
       "No keyring is available, so the password cannot be remembered."},
      {"LOGIN_ERROR_0050", "The server refused the login. Try again later."},
      {"LOGIN_ERROR_0058", "The account does not exist."},
      {"LOGIN_ERROR_0059", "The account has been disabled."},
      {"LOGIN_ERROR_0061", "Login failed"},
      {"LOGIN_ERROR_0062", "Wrong account or password."},
      {"LOGIN_ERROR_0064", "The account or the password is wrong."},
      {"LOGIN_ERROR_0065", "The server is busy. Try again later."},
      {"LOGIN_ERROR_0066", "This client version is no longer supported."},
      {"LOGIN_ERROR_0067", "The server had an internal error. Try again later."},
      {"LOGIN_ERROR_0069", "The company account has expired."},
      {"LOGIN_ERROR_0074", "Too many attempts. Try again later."},
      {"LOGIN_ERROR_0078", "The login was refused by the server."},
      {"LOGIN_ERROR", "Not connected"},
      {"LOGIN_ERROR_RELOGIN_TIMEOUT", "The network cannot be reached. Check the connection and try again."},
      {"LOGIN_ERROR_0081", "Cannot connect to the server. Check the network"},
      // Update sheet.
      {"UPDATE_TIP_CONTENT", "A new version (%@) is required to continue."},
      {"UPDATE_DOWNLOAD", "Download"},
      {"UPDATE_CLOSE_PROGRAM", "Quit"},
      // Times and week days.
      {"SESSION_MESSAGE_TIME_TODAY", "Today"},
      {"WEEK_MONDAY_XINGQI", "星期一"},
      {"WEEK_TUESDAY_XINGQI", "星期二"},
      {"WEEK_WEDNESDAY_XINGQI", "星期三"},
      {"WEEK_THURSDAY_XINGQI", "星期四"},
      {"WEEK_FRIDAY_XINGQI", "星期五"},
      {"WEEK_SATURDAY_XINGQI", "星期六"},
      {"WEEK_SUNDAY_XINGQI", "星期日"},
      {"WEEK_MONDAY_ZHOU", "周一"},
      {"WEEK_TUESDAY_ZHOU", "周二"},
      {"WEEK_WEDNESDAY_ZHOU", "周三"},
      {"WEEK_THURSDAY_ZHOU", "周四"},
      {"WEEK_FRIDAY_ZHOU", "周五"},
      {"WEEK_SATURDAY_ZHOU", "周六"},
      {"WEEK_SUNDAY_ZHOU", "周日"},
      // One-line message summaries.
      {"MESSAGE_TAG_EMOT", "[Emoticon]"},
      {"MESSAGE_TAG_PICTURE_NET", "[Web picture]"},
      {"MESSAGE_TAG_VIDIO_AUDIO", "[Audio/Video]"},
      {"MESSAGE_TAG_FLASH", "[Flash]"},
      {"MESSAGE_TAG_PICTURE", "[Picture]"},
      {"MESSAGE_TAG_COMIC", "[Comic]"},
      // Messages, notices and the recent-session list.
      {"SESSION_BROADCASE_MESSAGE_PRETAG", "[Broadcast] "},
      {"SEND_MESSAGE_TEAM_FAIL", "This message could not be delivered to the team:"},
      {"BROADCAST_COMPANY_TIP", "Company notice"},
      {"SESSION_MESSAGE_NICK_PREFIX_MULTISESSION", "[Group chat] "},
      {"SESSION_MULTISESSION_TITLE", "Group chat"},
      {"SESSION_SEND_FILE_DEVICE_NOT_SUPPORT", "This contact's device cannot receive files."},
      {"MESSAGE_SEND_SHAKE_TAG", "[shake]"},
      {"MESSAGE_TAG_SHAKE", "[Shake]"},
      // Keypad keys in hot-key names; three characters, as the name parser
      // reads the key from the fourth.
      {"KEYCODE_NUMBER_PRETAG", "Num"},
      // Network settings.
      {"NETWORK_SETTING_TITLE", "Network Settings"},
      {"PROXY_TYPE_LABEL", "&Proxy:"},
      {"PROXY_HOST_LABEL", "&Host:"},
      {"PROXY_PORT_LABEL", "P&ort:"},
      {"PROXY_USER_LABEL", "&User name:"},
      {"PROXY_PASSWORD_LABEL", "Pass&word:"},
      {"PROXY_TEST_BUTTON", "&Test"},
      {"PROXY_PASSWORD_MEMORY_ONLY",
       "No keyring is available: the password is kept in memory only until you quit."},
      {"PROXY_TYPE_NOPROXY", "No proxy"},
      {"PROXY_TYPE_HTTP11", "HTTP/1.1"},
      {"PROXY_TYPE_SOCKS5", "SOCKS5"},
      {"PROXY_TEST_CONFIGURATION_NO_ERROR", "The proxy works."},
      {"PROXY_TEST_CONFIGURATION_ERROR", "The proxy could not be reached. Check its settings."},
      // Dock menu, status item and its pop-up.
      {"DOCK_MENUITEM_NO_UNREAD_MESSAGE", "No unread messages"},
      {"DOCK_MENUITEM_UNREAD_MESSAGE", "Unread messages"},
      {"DOCK_MENUITEM_LOGINSTATUS", "Status"},
      {"DOCK_MENUITEM_ONLINE", "Online"},
      {"DOCK_MENUITEM_BUSY", "Busy"},
      {"DOCK_MENUITEM_LEAVE", "Away"},
      {"DOCK_MENUITEM_HIDE", "Invisible"},
      {"DOCK_MENUITEM_LOGIN", "Log In"},
      {"DOCK_MENUITEM_LOGOUT", "Log Out"},
      {"STATUS_MENU_ITEM_TEAM", "Team messages"},
      {"STATUS_MENU_ITEM_OPEN_ZEM", "Open ZEM"},
      {"STATUS_MENU_ITEM_IGNORE_ALL", "Ignore All"},
      {"STATUS_MENU_ITEM_SHOW", "Show ZEM"},
      {"STATUS_MENU_ITEM_QUIT", "Quit ZEM"},
      // Main menu and the About window ("&" marks the menu's access key).
      {"MENU_APPLICATION", "&ZEM"},
      {"MENU_ABOUT", "&About ZEM"},
      {"MENU_PREFERENCES", "&Preferences..."},
      // The right pane's pages.
      {"RIGHT_PANE", "Content"},
      {"RIGHT_PAGE_DEPARTMENTS", "Company directory"},
      {"RIGHT_PAGE_CONTACTS", "Contacts"},
      {"RIGHT_PAGE_TEAMS", "Teams"},
      {"RIGHT_PAGE_SESSION", "Conversation"},
      {"RIGHT_PAGE_BROADCAST", "Company notice"},
      {"RIGHT_PAGE_SEARCH", "Search results"},
      // Preferences.
      {"PREFERENCE_AUTOREPLY_CONTENT", "I am away from my computer and will answer when I am back."},
      {"PREFERENCE_TITLE_GENERAL", "General"},
      {"PREFERENCE_TITLE_MESSAGE", "Messages"},
      {"PREFERENCE_TITLE_REMIND", "Notifications"},
      {"PREFERENCE_TITLE_MYINFO", "My Information"},
      {"PREFERENCE_TAB_GENERAL", "&General"},
      {"PREFERENCE_TAB_MESSAGE", "&Messages"},
      {"PREFERENCE_TAB_REMIND", "N&otifications"},
      {"PREFERENCE_TAB_MYINFO", "My &Information"},
      {"PREFERENCE_TAB_SELECTED", "Selected"},
      {"PREFERENCE_GENERAL_OPENZEM_LABEL", "&Show ZEM:"},
      {"PREFERENCE_GENERAL_OPENZEM_NAME", "Shortcut that shows ZEM"},
      {"PREFERENCE_GENERAL_OPENZEM_TOOLTIP",
       "Press the new shortcut: Ctrl (\u2318), Shift (\u21E7), Alt (^) or Super (\u2325) with a key. Tab moves on."},
      {"PREFERENCE_OPENZEM_ERROR_TIP", "Use Ctrl, Shift, Alt or Super together with the key."},
      {"PREFERENCE_OPENZEM_KEYCODE_ERROR_TIP", "This key cannot be part of a shortcut."},
      {"PREFERENCE_OPENZEM_ERROR_REPEAT_TIP", "ZEM already uses this shortcut. Choose another one."},
      {"PREFERENCE_GENERAL_SENDKEY_LABEL", "S&end messages with:"},
      {"PREFERENCE_GENERAL_SENDKEY_NAME", "Key that sends a message"},
      {"PREFERENCE_GENERAL_SENDKEY_CURRENT", "In use (\u2318 is Ctrl)"},
      {"PREFERENCE_GENERAL_DOWNLOAD_LABEL", "Save &files in:"},
      {"PREFERENCE_GENERAL_DOWNLOAD_NAME", "Folder for received files"},
      {"PREFERENCE_GENERAL_CHOOSE_FOLDER", "Choose the folder for received files"},
      {"PREFERENCE_GENERAL_SHOW_ICON", "Show the icon in the &tray"},
      {"PREFERENCE_GENERAL_LEAVE", "Set me &away after"},
      {"PREFERENCE_GENERAL_LEAVE_MINUTES", "minutes without activity"},
      {"PREFERENCE_GENERAL_LEAVE_MINUTES_NAME", "Minutes without activity before away"},
      {"PREFERENCE_GENERAL_NO_OPERATOR_MIN_TIME", "At least 5 minutes."},
      {"PREFERENCE_GENERAL_NO_OPERATOR_MAX_TIME", "At most 999 minutes."},
      {"PREFERENCE_MESSAGE_SAMPLE_NAME", "Sample of my messages"},
      {"PREFERENCE_MESSAGE_EXAMPLE_TIME", "10:30:00"},
      {"PREFERENCE_MESSAGE_FIRSTLINE", "Me  10:30:00"},
      {"PREFERENCE_MESSAGE_SECONDLINE", "This is how my messages look."},
      {"PREFERENCE_MESSAGE_COLOR_LABEL", "&Colour:"},
      {"PREFERENCE_MESSAGE_COLOR_NAME", "Colour of my messages"},
      {"PREFERENCE_MESSAGE_FONT_BUTTON", "&Font..."},
      {"PREFERENCE_MESSAGE_OTHERCOLOR", "Other Colour..."},
      {"PREFERENCE_MESSAGE_AUTOREPLY", "A&uto-reply while I am away or busy"},
      {"PREFERENCE_MESSAGE_AUTOREPLY_TEXT_NAME", "Auto-reply text"},
      {"PERFENCE_DEFAULTCOLOR_BLACK", "Black"},
      {"PERFENCE_DEFAULTCOLOR_BLUE", "Blue"},
      {"PERFENCE_DEFAULTCOLOR_BROWN", "Brown"},
      {"PERFENCE_DEFAULTCOLOR_CYAN", "Cyan"},
      {"PERFENCE_DEFAULTCOLOR_GREEN", "Green"},
      {"PERFENCE_DEFAULTCOLOR_MAGENTA", "Magenta"},
      {"PERFENCE_DEFAULTCOLOR_ORANGE", "Orange"},
      {"PERFENCE_DEFAULTCOLOR_PURPLE", "Purple"},
      {"PERFENCE_DEFAULTCOLOR_RED", "Red"},
      {"PERFENCE_DEFAULTCOLOR_YELLOW", "Yellow"},
      {"PERFENCE_DEFAULTCOLOR_WHITE", "White"},
      {"PREFERENCE_REMIND_USE_VOICE", "&Play sounds"},
      {"PREFERENCE_REMIND_CONTACT_ONLINE", "When a &contact comes online"},
      {"PREFERENCE_REMIND_SYSTEM", "For &system notices"},
      {"PREFERENCE_REMIND_MESSAGE", "When a message a&rrives"},
      {"PREFERENCE_REMIND_FILE_DONE", "When a &file transfer ends"},
      {"PREFERENCE_REMIND_SHOW_UNREAD", "&Unread count on the launcher"},
      {"PREFERENCE_REMIND_JUMP_ICON", "Ask for &attention on new messages"},
      {"PREFERENCE_MYINFO_PORTRAIT_NAME", "My portrait"},
      {"PREFERENCE_MYINFO_PORTRAIT_WAITING", "Choosing a portrait is not available yet."},
      {"PREFERENCE_MYINFO_USER_NAME", "Name:"},
      {"PREFERENCE_MYINFO_USER_NAME_NAME", "Name"},
      {"PREFERENCE_MYINFO_NICKNAME", "&Nickname:"},
      {"PREFERENCE_MYINFO_NICKNAME_NAME", "Nickname"},
      {"PREFERENCE_MYINFO_SIGNATURE", "&Signature:"},
      {"PREFERENCE_MYINFO_SIGNATURE_NAME", "Signature"},
      {"PREFERENCE_MYINFO_ACCOUNT", "Account:"},
      {"PREFERENCE_MYINFO_ACCOUNT_NAME", "Account"},
      {"PREFERENCE_MYINFO_SEX", "Se&x:"},
      {"PREFERENCE_MYINFO_SEX_NAME", "Sex"},
      {"PREFERENCE_MYINFO_BIRTHDAY", "&Birthday:"},
      {"PREFERENCE_MYINFO_YEAR_NAME", "Birth year"},
      {"PREFERENCE_MYINFO_MONTH_NAME", "Birth month"},
      {"PREFERENCE_MYINFO_DAY_NAME", "Birth day"},
      {"PREFERENCE_MYINFO_DEPARTMENT", "Department:"},
      {"PREFERENCE_MYINFO_DEPARTMENT_NAME", "Department"},
      {"PREFERENCE_MYINFO_CAREER", "Job title:"},
      {"PREFERENCE_MYINFO_CAREER_NAME", "Job title"},
      {"PREFERENCE_MYINFO_MOBILE", "Mobi&le:"},
      {"PREFERENCE_MYINFO_MOBILE_NAME", "Mobile"},
      {"PREFERENCE_MYINFO_PHONE", "&Phone:"},
      {"PREFERENCE_MYINFO_PHONE_NAME", "Phone"},
      {"USER_INFO_YEAR", "%d"},
      {"USER_INFO_MONTH", "%d"},
      {"USER_INFO_DAY", "%d"},
      {"NOT_SET", "Not set"},
      {"USER_SEX_MALE", "Male"},
      {"USER_SEX_FEMALE", "Female"},
      {"MENU_NETWORK_SETTING", "&Network Settings..."},
      {"MENU_OPEN_ZEM", "&Show ZEM"},
      {"MENU_LOGIN", "Log &In"},
      {"MENU_LOGOUT", "Log &Out"},
      {"MENU_QUIT", "&Quit ZEM"},
      {"MENU_STATUS", "&Status"},
      {"MENU_ONLINE", "&Online"},
      {"MENU_BUSY", "&Busy"},
      // Title pane of the main window.
      {"TITLE_STATE_ONLINE", "Online"},
      {"TITLE_STATE_BUSY", "Busy"},
      {"TITLE_STATE_AWAY", "Away"},
      {"TITLE_STATE_HIDDEN", "Invisible"},
      {"TITLE_STATE_HIDDEN_AWAY", "Invisible and away"},
      {"TITLE_PRESENCE", "Presence"},
      {"TITLE_NICKNAME", "Nickname"},
      {"TITLE_SIGNATURE", "Signature"},
      {"TITLE_SIGNATURE_PLACEHOLDER", "Write a signature"},
      {"TITLE_SEARCH", "Search people and teams"},
      {"PROTRAIT_BUTTON_TOOLTIP", "Portrait and my information"},
      {"TITLE_PREFERENCES_BUTTON", "Preferences"},
      {"TITLE_FILE_TRANSFER_BUTTON", "File transfers"},
      {"TITLE_HISTORY_BUTTON", "Message history"},
      {"MENU_LEAVE", "&Away"},
      {"MENU_HIDE", "&Invisible"},
      {"MENU_HELP", "&Help"},
      {"MENU_FAQ", "ZEM &Support"},
      {"MENU_FEEDBACK", "Send &Feedback"},
      {"ABOUT_WINDOW_TITLE", "About ZEM"},
      // Recent-session list.
      {"LEFT_CLASSIFY_DEPARTMENT", "Company Directory"},
      {"LEFT_CLASSIFY_CONTACT", "Contacts"},
      {"LEFT_CLASSIFY_GROUP", "Teams"},
      {"LEFT_CLASSIFY_CURRENT", "Current Sessions"},
      {"LEFT_CLASSIFY_HISTORY", "Earlier Sessions"},
      {"LEFT_MENU_CLEAR_CURRENT", "Clear Current Sessions"},
      {"LEFT_MENU_CLEAR_HISTORY", "Clear Earlier Sessions"},
      {"LEFT_MENU_REMOVE_FROM_LIST_CURRENT", "Remove from Current Sessions"},
      {"LEFT_MENU_REMOVE_FROM_LIST_HISTORY", "Remove from Earlier Sessions"},
      {"LEFT_MENU_SEND_FILE", "Send File..."},
      {"LEFT_MENU_VIEW_CONTACT_INFO", "Contact Card"},
      {"LEFT_MENU_VIEW_TEAM_INFO", "Team Information"},
      {"LEFT_MENU_VIEW_HISTORY", "Message History"},
      {"LEFT_MENU_VIEW_FILE_HISTORY", "File Transfer History"},
      {"LEFT_MENU_ADD_TO_CONTACTS", "Add to Contacts"},
      {"LEFT_ACCESSIBLE_LIST", "Recent sessions"},
      {"LEFT_ACCESSIBLE_UNREAD", "%@, %d unread"},
      {"LEFT_ACCESSIBLE_NO_UNREAD", "%@, no unread messages"},
      {"LEFT_ACCESSIBLE_SEPARATOR", "Separator"},
      // Contact list.
      {"FREQUENCY_CONTACT_USERS", "Frequent Contacts"},
      {"CONTACT_ADD_GROUP_DEFAULT_NAME", "New Group"},
      {"CONTACT_ADD_CONFLICT_GROUP_NAME", "A group with this name already exists."},
      {"CONTACT_DELETE_CONTACT_WARNING", "Remove %@ (%@) from this group?"},
      {"CONTACT_DELETE_GROUP_WARNING",
       "Delete this group? Contacts that are in no other group move to Frequent Contacts."},
      {"CONTACT_VIEW_NAME", "Contacts"},
      {"CONTACT_GROUP_LIST", "Contact groups"},
      {"CONTACT_USER_LIST", "Contacts of the group"},
      {"CONTACT_GROUP_MENU", "Group menu"},
      {"CONTACT_USER_MENU", "Contact menu"},
      {"CONTACT_MENU_ADD_GROUP", "Add Group"},
      {"CONTACT_MENU_RENAME_GROUP", "Rename Group"},
      {"CONTACT_MENU_DELETE_GROUP", "Delete Group"},
      {"CONTACT_MENU_EMAIL_GROUP", "Email Group Members"},
      {"CONTACT_MENU_SEND_MESSAGE", "Send Message"},
      {"CONTACT_MENU_SEND_FILE", "Send File..."},
      {"CONTACT_MENU_VIEW_INFO", "View Contact Card"},
      {"CONTACT_MENU_COPY_TO_GROUP", "Copy to Group"},
      {"CONTACT_MENU_MOVE_TO_GROUP", "Move to Group"},
      {"CONTACT_MENU_SET_REMARK", "Set Memo"},
      {"CONTACT_MENU_CHAT_HISTORY", "Chat History"},
      {"CONTACT_MENU_FILE_HISTORY", "File History"},
      {"CONTACT_MENU_DELETE_CONTACT", "Delete Contact"},
      {"CONTACT_PRESENCE_ONLINE", "online"},
      {"CONTACT_PRESENCE_BUSY", "busy"},
      {"CONTACT_PRESENCE_AWAY", "away"},
      {"CONTACT_PRESENCE_HIDDEN", "invisible"},
      {"CONTACT_PRESENCE_OFFLINE", "offline"},
      // Contact card.
      {"USER_SEX_MALE", "Male"},
      {"USER_SEX_FEMALE", "Female"},
      {"NOT_SET", "Not set"},
      {"USER_BIRTHDAY_STR", "%@/%@/%@"},
      {"CONTACT_CARD_TITLE", "Contact Card - %@"},
      {"CONTACT_CARD_ACCOUNT", "Account"},
      {"CONTACT_CARD_SEX", "Sex"},
      {"CONTACT_CARD_BIRTHDAY", "Birthday"},
      {"CONTACT_CARD_DEPARTMENT", "Department"},
      {"CONTACT_CARD_CAREER", "Job title"},
      {"CONTACT_CARD_MOBILE", "Mobile"},
      {"CONTACT_CARD_PHONE", "Telephone"},
      {"CONTACT_CARD_MEMO", "Memo"},
      {"CONTACT_CARD_PORTRAIT", "Portrait"},
      {"CONTACT_CARD_NAME", "Name"},
      {"CONTACT_CARD_NICKNAME", "Nickname"},
      {"CONTACT_CARD_SIGNATURE", "Signature"},
      {"CONTACT_CARD_ADD_CONTACT", "Add to Contacts"},
      // Quick search.
      {"SEARCH_VIEW", "Search results"},
      {"SEARCH_TIP", "Find"},
      {"SEARCH_CONTENT_STRING_NOT_EMPTY", "\u201c%@\u201d"},
      {"SEARCH_RESULT_SEARCHING", "Searching..."},
      {"SEARCH_RESULT_HAVEINFO", "Found %d contacts, %d colleagues, %d teams"},
      {"SEARCH_RESULT_EMPTY", "Nothing found"},
      {"SEARCH_CONTENT_EMPTY", "Type a name, an account or pinyin initials"},
      {"SEARCH_RESULT_LIST", "People and teams found"},
      {"SEARCH_OFFLINE", "offline"},
      {"MSG_LOG_SECTION_CONTACT", "Contacts"},
      {"MSG_LOG_SECTION_TEAM", "Teams"},
      {"MSG_LOG_SECTION_DEPARTMENT", "Company directory"},
      {"SEARCH_MENU_SEND_MESSAGE", "Send Message"},
      {"SEARCH_MENU_SEND_FILE", "Send File..."},
      {"SEARCH_MENU_VIEW_MSGLOG", "Message History"},
      {"SEARCH_MENU_VIEW_FILELOG", "File History"},
      {"SEARCH_MENU_VIEW_PROFILE", "View Profile"},
      {"SEARCH_MENU_VIEW_TEAM_INFO", "Team Information"},
      {"SEARCH_MENU_MOVE_CONTACT", "Move to Group"},
      {"SEARCH_MENU_COPY_CONTACT", "Copy to Group"},
      {"SEARCH_MENU_ADD_CONTACT", "Add to Contacts"},
      {"SEARCH_MENU_DELETE_CONTACT", "Delete Contact"},
      {"SEARCH_MENU_TEAM_MESSAGE_SETTING", "Team Messages"},
      {"SEARCH_MENU_MANAGE_TEAM_MEMBER", "Manage Members"},
      {"SEARCH_MENU_QUIT_TEAM", "Leave Team"},
      {"TEAM_MSG_MODE_ALL", "Receive All Messages"},
      {"TEAM_MSG_MODE_MANAGERS", "Only Managers' Messages"},
      {"TEAM_MSG_MODE_NONE", "Block Messages"},
      // The card's captions beside the fields (short: 54 px).
      {"CONTACT_CARD_CAPTION_ACCOUNT", "Account"},
      {"CONTACT_CARD_CAPTION_SEX", "Sex"},
      {"CONTACT_CARD_CAPTION_BIRTHDAY", "Born"},
      {"CONTACT_CARD_CAPTION_DEPARTMENT", "Dept."},
      {"CONTACT_CARD_CAPTION_CAREER", "Title"},
      {"CONTACT_CARD_CAPTION_MOBILE", "Mobile"},
      {"CONTACT_CARD_CAPTION_PHONE", "Phone"},
  };
  // Returned by reference. The map lives until the program exits, and its texts are string
  // literals, so the pointers it hands out stay valid for every caller.
  return table;
}

}  // namespace

// Finds a key's text with one hash lookup, copying the key into a std::string for find. An unknown
// key gives an empty text rather than the key itself, so a missing entry shows as blank in the
// interface while the log names it.
QString LocalizedString(const char* key) {
  // A std::string cannot be built from a null pointer, so a null key returns here, before the
  // lookup, and is not logged.
  if (!key) return QString(QLatin1String(""));
  const auto& table = Table();
  auto it = table.find(key);
  if (it != table.end()) return QString::fromUtf8(it->second);
  // Only a miss takes the lock, so a key that is found never touches the mutex. Both statics are
  // initialized once, and thread-safely, on the first miss.
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard<std::mutex> lock(mutex);
  // The bool in insert's result is true only on a key's first miss, so each unknown key is logged
  // once per run however often it is asked for. For example, three calls with "FOO" log one
  // warning. The set grows by one entry per distinct unknown key and is never cleared.
  if (reported.insert(key).second) {
    ZLOG(qbase::kLogWarning, "no text for key %s", key);
  }
  // The same empty result a null key gets, so a caller can't tell the two cases apart by the
  // returned value.
  return QString(QLatin1String(""));
}

// Expands the table's placeholders: %@ takes the next argument as text through QVariant::toString,
// %d takes it as a number through toLongLong, and %% is a literal percent sign. Arguments are used
// strictly left to right, and extra ones are ignored. Example: "Found %d contacts, %d colleagues,
// %d teams" with {3, 5} gives "Found 3 contacts, 5 colleagues,  teams", because the third %d has
// no argument left.
QString FormatText(const QString& format, const QVariantList& args) {
  QString out;
  out.reserve(format.size());
  // Index of the next unused argument. It only moves forward, once for each %@ or %d that finds an
  // argument.
  qsizetype next = 0;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar c = format.at(i);
    // A plain character, or a % that is the format's last character, is copied as is. A trailing %
    // has no conversion letter to read, so "100%" stays "100%".
    if (c != QLatin1Char('%') || i + 1 >= format.size()) {
      out.append(c);
      continue;
    }
    const QChar conv = format.at(i + 1);
    // %% gives one % and skips the second character, so "50%%" becomes "50%" without using an
    // argument.
    if (conv == QLatin1Char('%')) {
      out.append(QLatin1Char('%'));
      ++i;
    } else if (conv == QLatin1Char('@') || conv == QLatin1Char('d')) {
      // Once the arguments run out, the placeholder is dropped rather than kept. Both of its
      // characters are skipped either way by the ++i below.
      if (next < args.size()) {
        const QVariant& arg = args.at(next++);
        // A %d argument that isn't numeric prints 0, since QVariant::toLongLong gives 0 when it
        // cannot convert. %@ prints a numeric argument in its default text form.
        out.append(conv == QLatin1Char('d') ? QString::number(arg.toLongLong()) : arg.toString());
      }
      ++i;
    } else {
      // Any other character after % (such as in %s or %x) is not a placeholder. The % is copied
      // now and the letter on the next pass, so "%s" stays "%s" and takes no argument.
      out.append(c);
    }
  }
  // Placeholders beyond the last argument have vanished from the result, so passing too few
  // arguments gives shorter text and no warning.
  return out;
}
