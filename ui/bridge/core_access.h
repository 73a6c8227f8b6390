// What the front end's utilities (VELAUtil, the network settings) ask of
// the core, in plain standard types, so that no core header reaches beyond
// ui/bridge/. Every call answers "nothing" (nullopt, 0, false) when there is
// no core object or the service it needs is not registered.
//
// Threads: any thread; each call follows the thread rules of the service it
// reaches (all of these may be called from the GUI thread).
#ifndef UI_BRIDGE_CORE_ACCESS_H_
#define UI_BRIDGE_CORE_ACCESS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace core_access {

// The message scanner's segment types (the same numbers as the core's).
enum MessageSegmentType : int {
  kMsgSegmentText = 1,
  kMsgSegmentSysEmoticon = 2,
  kMsgSegmentCustomEmoticon = 3,
  kMsgSegmentImage = 4,
  kMsgSegmentWmp = 5,
  kMsgSegmentReal = 6,
  kMsgSegmentFlash = 7,
  kMsgSegmentPicture = 8,
  kMsgSegmentComic = 9,
  kMsgSegmentLocalWmp = 10,
  kMsgSegmentLink = 11,
};

struct MessageSegment {
  int type = kMsgSegmentText;
  std::string text;  // UTF-8
};

// The per-user data folder the core object holds (ends with "/").
std::optional<std::string> DataDir();

// The user id / password the core object holds.
std::optional<std::string> CurrentUser();
std::optional<std::string> CurrentPassword();
// Sends the own presence state (tag 0xA0001, decimal text); false without
// the presence service.
bool UpdateMyPresState(uint32_t state);
// The segments of a UTF-8 message body in order; nullopt without the
// message-text service. An empty list for a body with no segments.
std::optional<std::vector<MessageSegment>> ParseMessage(const std::string& body);
// The URLs the message-text service's detector finds in |text| (UTF-8),
// in order. GUI thread only.
std::vector<std::string> ScanUrls(const std::string& text);
// Unread history rows of (id, message type); 0 matches every type.
uint32_t UnreadMsgCount(const std::string& id, uint32_t msg_type);
// Sets the recent-session time of |id| (the local service, id 1050) to
// |unix_seconds|; false without the service.
bool SetRecentTime(const std::string& id, uint32_t unix_seconds);
// Counts one use of a statistics item; sends the counters.
void CountStat(uint32_t item);
void PostStatReport();
// The own current signature; nullopt without the signature service.
std::optional<std::string> CurrentSignature();
// Stores |text| as the own signature under the current index (the own
// "usign" row's field 10): that entry of the own signatures gets field 1 =
// "1" ("0" for an empty text) and field 2 = the text (an empty text on an
// empty list leaves the entry empty), and the whole list with the setting
// goes to the signature service. False without it.
bool StoreOwnSignature(const std::string& text);
// Writes the logged-in user's document store (nothing without a core).
void SaveDocument();
// The location service's default host (the proxy test's default target).
std::string DefaultLocationHost();

// Whether the core object exists / exists and is logged in.
bool HasCore();
bool IsLoggedIn();
// The own presence state as stored (not folded); nullopt without the
// presence service.
std::optional<uint32_t> MyPresence();
// Marks every history row read; false without the history service.
bool SetAllMessagesRead();
// The own user's preference |key| (preference service, id 1101): the text,
// or the leading decimal digits (0 when absent). nullopt / false without the
// core object or the service.
std::optional<std::string> PreferenceText(uint32_t key);
std::optional<uint32_t> PreferenceNumber(uint32_t key);
bool SetPreferenceText(uint32_t key, const std::string& text);
bool SetPreferenceNumber(uint32_t key, uint32_t value);
// This client's build number (the one the update check compares).
uint32_t ClientBuildNumber();

// What the saved logins show of an account: the directory's name of the
// employee (UTF-8) and the portrait id of its user information.
struct NameAndPortrait {
  std::string name;
  uint32_t portrait = 0;
};
// |user|'s, as the core holds them now; nullopt unless both the user
// information (21) and the enterprise (400) services are registered.
std::optional<NameAndPortrait> UserNameAndPortrait(const std::string& user);

}  // namespace core_access

#endif  // UI_BRIDGE_CORE_ACCESS_H_
