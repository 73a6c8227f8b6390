// Registration of the two service sets: the services a login needs (the
// front end registers them right after creating the core object and setting
// the user, before AuthService::Login) and those of a logged-in user.
//
// Threads: the front end's thread (never the core thread); the core object
// takes ownership of every service registered.
#ifndef BIZ_SERVICE_SERVICE_SETS_H_
#define BIZ_SERVICE_SERVICE_SETS_H_

// Message markup and emoticon constants. Every unit that writes or reads
// message bodies uses these exact strings.
inline constexpr char kEmoticonSysDefaultPage[] = "_vela_emoticon_sys_default_page_";
inline constexpr char kEmoticonSysLumoPage[] = "_vela_emoticon_sys_lumo_page_";
inline constexpr char kEmoticonUserIpadPage[] = "_vela_emoticon_user_ipad_page_";
inline constexpr char kEmtsBegin[] = "[emts]";
inline constexpr char kEmtsEnd[] = "[/emts]";
inline constexpr wchar_t kTagEmtsBegin[] = L"[emts]";
inline constexpr wchar_t kTagEmtsEnd[] = L"[/emts]";
inline constexpr wchar_t kTagEmtcBegin[] = L"[emtc]";
inline constexpr wchar_t kTagEmtcEnd[] = L"[/emtc]";
inline constexpr wchar_t kTagImgBegin[] = L"[img]";
inline constexpr wchar_t kTagImgEnd[] = L"[/img]";
inline constexpr wchar_t kTagWmpBegin[] = L"[wmp]";
inline constexpr wchar_t kTagWmpEnd[] = L"[/wmp]";
inline constexpr wchar_t kTagRealBegin[] = L"[real]";
inline constexpr wchar_t kTagRealEnd[] = L"[/real]";
inline constexpr wchar_t kTagFlashBegin[] = L"[flash]";
inline constexpr wchar_t kTagFlashEnd[] = L"[/flash]";
inline constexpr wchar_t kTagPicBegin[] = L"[pic]";
inline constexpr wchar_t kTagPicEnd[] = L"[/pic]";
inline constexpr wchar_t kTagComicBegin[] = L"[comic]";
inline constexpr wchar_t kTagComicEnd[] = L"[/comic]";
inline constexpr wchar_t kTagLocalWmpBegin[] = L"[local_wmp]";
inline constexpr wchar_t kTagLocalWmpEnd[] = L"[/local_wmp]";
inline constexpr wchar_t kTagLinkBegin[] = L"[link]";
inline constexpr wchar_t kTagLinkEnd[] = L"[/link]";
// Separates the fields inside an "[emts]" pair.
inline constexpr wchar_t kTagLineBreak[] = L"\r\n";
inline constexpr char kCommandHandle[] = "COMMAND_HANDLE";

// Constructs and registers, in this order: auth (2), presence (10), notify
// (12), local (1050), location (1053), statistics (41), weather (1025), user
// configuration (22), update (1049). False (nothing constructed) when no
// core object exists.
bool RegisterPreLoginServices();

// Constructs and registers the services of a logged-in user, in this order:
// time tags (11), enterprise (400), contacts (401), favourite departments
// (402), contact groups (25), user information (21), signatures (24), cards
// (32), session (50), team (60), message history (1004), emoticons (1007),
// message help (1018), transfer misc (10014), file service (1052), scheduler
// (330), a second statistics service (41; the registry keeps the first and
// releases this one after its OnInit), peer to peer (10010; its engine
// starts when the front end calls Start), avatars (1100), preferences
// (1101). Called when the login reports step 9. False (nothing constructed)
// when no core object exists.
bool RegisterPostLoginServices();

#endif  // BIZ_SERVICE_SERVICE_SETS_H_
