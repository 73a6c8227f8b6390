/*
 * Free functions that turn the front end's requests into calls on the core object and its
 * services. Each call looks up the core object or the service it needs anew, so nothing is cached
 * between calls, and a missing one gives nullopt, false or 0 instead of a call. Text crosses as
 * UTF-8 and is widened only where the message-text service and the URL detector take wide strings.
 * The only state kept here is the function-local URL scanner that ScanUrls reuses.
 */
#include "ui/bridge/core_access.h"

#include "base/util/property.h"
#include "base/util/utf_conv.h"
#include "biz/core/vela.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/local/local_service.h"
#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/msghelp/url_scanner.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/stat/stat_service.h"
#include "biz/service/update/update_service.h"
#include "biz/service/userinfo/userinfo_service.h"

namespace core_access {

// The front end's segment kinds are the message-text service's, value for value.
template <typename A, typename B>
constexpr bool SameKind(A a, B b) {
  // Both values are cast to int so that enumerators of two different enum types can be compared;
  // the assertion below then stops the build if any front-end segment number differs from the
  // service's, which matters because ParseMessage copies type numbers across without any mapping.
  return static_cast<int>(a) == static_cast<int>(b);
}
static_assert(SameKind(kMsgSegmentText, kSegmentText) &&
              SameKind(kMsgSegmentSysEmoticon, kSegmentSysEmoticon) &&
              SameKind(kMsgSegmentCustomEmoticon, kSegmentCustomEmoticon) &&
              SameKind(kMsgSegmentImage, kSegmentImage) && SameKind(kMsgSegmentWmp, kSegmentWmp) &&
              SameKind(kMsgSegmentReal, kSegmentReal) && SameKind(kMsgSegmentFlash, kSegmentFlash) &&
              SameKind(kMsgSegmentPicture, kSegmentPicture) &&
              SameKind(kMsgSegmentComic, kSegmentComic) &&
              SameKind(kMsgSegmentLocalWmp, kSegmentLocalWmp) &&
              SameKind(kMsgSegmentLink, kSegmentLink));

namespace {

constexpr uint32_t kPresStateTag = 0xA0001;  // presence service, field 1

}  // namespace

// A core object with a null data folder gives "" rather than nullopt, so nullopt here means only
// that there is no core object.
std::optional<std::string> DataDir() {
  IVela* vela = GetVela();
  if (!vela) return std::nullopt;
  const char* dir = vela->GetDataDir();
  return std::string(dir ? dir : "");
}

std::optional<std::string> CurrentUser() {
  IVela* vela = GetVela();
  if (!vela) return std::nullopt;
  return std::string(vela->GetUser());
}

std::optional<std::string> CurrentSignature() {
  IVela* vela = GetVela();
  IUSignService* sign = GetService<IUSignService>();
  if (!vela || !sign) return std::nullopt;
  // Both the core object, for the own user id, and the signature service must exist; either
  // missing gives nullopt.
  return sign->GetCurrentSignature(vela->GetUser());
}

// Reads the whole signature list and its setting, edits the one entry under the current index, and
// sends the full list back. For example, index 0 with text "hi" sets flag "1" and text "hi" under
// key "0". An empty text on an empty list stores an empty entry under the key, and that is still
// sent.
bool StoreOwnSignature(const std::string& text) {
  IVela* vela = GetVela();
  IUSignService* sign = GetService<IUSignService>();
  if (!vela || !sign) return false;
  const std::string me = vela->GetUser();
  // Starts at 0, so key "0" is used when the document store holds no index for the own user.
  uint32_t index = 0;
  vela->GetDocUInt(kUSignDataset, me, kUSignCurrentIndex, index);
  // The cast to int32_t makes the key a signed decimal text, so a stored 0xFFFFFFFF becomes "-1"
  // rather than "4294967295".
  const std::string key = std::to_string(static_cast<int32_t>(index));
  MapProperty signatures;
  Property setting;
  sign->GetSignatures(me, signatures, setting);
  Property entry;
  // Starting from the stored entry keeps any fields other than the flag and the text.
  if (signatures.Has(key)) entry = signatures.GetProperty(key);
  if (!signatures.empty() || !text.empty()) {
    entry.SetString(kUSignFlag, text.empty() ? "0" : "1");
    entry.SetString(kUSignText, text);
  }
  // The entry goes back under its key even when the condition above skipped the edit, so after
  // this call the list always holds the key.
  signatures.SetProperty(key, entry);
  sign->UpdateOwnSignatures(signatures, setting);
  return true;
}

void SaveDocument() {
  if (IVela* vela = GetVela()) vela->SaveDoc();
}

std::optional<std::string> CurrentPassword() {
  IVela* vela = GetVela();
  if (!vela) return std::nullopt;
  return std::string(vela->GetPassword());
}

bool UpdateMyPresState(uint32_t state) {
  IPresService* pres = GetService<IPresService>();
  if (!pres) return false;
  Property property;
  property.SetUint32(kPresStateTag, state);
  pres->UpdateMyPres(property);
  return true;
}

// The detector is a function-local static and is reused between calls; its results are read
// straight after Scan and converted back to UTF-8 in the order it found them.
std::vector<std::string> ScanUrls(const std::string& text) {
  // One detector for the GUI thread; the core's own stays the core's.
  static UrlScanner scanner;
  std::wstring wide;
  qbase::UTF8ToWide(text, &wide);
  scanner.Scan(wide);
  std::vector<std::string> out;
  for (const std::wstring& url : scanner.GetResults()) {
    std::string utf8;
    qbase::WideToUTF8(url, &utf8);
    out.push_back(std::move(utf8));
  }
  return out;
}

std::optional<std::vector<MessageSegment>> ParseMessage(const std::string& body) {
  IMsgHelpService* help = GetService<IMsgHelpService>();
  if (!help) return std::nullopt;
  std::wstring wide;
  qbase::UTF8ToWide(body, &wide);
  std::vector<MsgSegment> segments;
  std::vector<MessageSegment> out;
  // A parse the service rejects gives an empty list, not nullopt, so callers can tell a missing
  // service from an unparsable body.
  if (!help->ParseMsg(wide, segments)) return out;
  for (const MsgSegment& segment : segments) {
    MessageSegment item;
    // The service's type number is copied as it is; the static_assert above guarantees it means
    // the same front-end kind.
    item.type = segment.type;
    qbase::WideToUTF8(segment.text, &item.text);
    out.push_back(std::move(item));
  }
  return out;
}

uint32_t UnreadMsgCount(const std::string& id, uint32_t msg_type) {
  IMsgLogService* history = GetService<IMsgLogService>();
  // Without the history service this answers 0, the same value as no unread rows.
  return history ? history->GetUnreadMsgCount(id, msg_type) : 0;
}

bool SetRecentTime(const std::string& id, uint32_t unix_seconds) {
  ILocalService* local = GetService<ILocalService>();
  if (!local) return false;
  local->SetRecentTime(id, unix_seconds);
  return true;
}

void CountStat(uint32_t item) {
  if (IStatService* stat = GetService<IStatService>()) stat->Count(item, false);
}

void PostStatReport() {
  if (IStatService* stat = GetService<IStatService>()) stat->PostReport();
}

// Reads the location settings directly, so it works without a core object or a login.
std::string DefaultLocationHost() { return LbsSettings().location_host; }

bool HasCore() { return GetVela() != nullptr; }

bool IsLoggedIn() {
  IVela* vela = GetVela();
  return vela && vela->IsLoggedIn();
}

std::optional<uint32_t> MyPresence() {
  IVela* vela = GetVela();
  IPresService* pres = GetService<IPresService>();
  if (!vela || !pres) return std::nullopt;
  return pres->GetUserPres(vela->GetUser(), false);
}

bool SetAllMessagesRead() {
  IMsgLogService* history = GetService<IMsgLogService>();
  if (!history) return false;
  history->SetAllMsgsRead();
  return true;
}

std::optional<std::string> PreferenceText(uint32_t key) {
  IVela* vela = GetVela();
  IPreferenceService* prefs = GetService<IPreferenceService>();
  if (!vela || !prefs) return std::nullopt;
  // Preferences are kept per user, so the core object is needed for the own user id as well as the
  // service.
  return prefs->GetString(vela->GetUser(), key);
}

std::optional<uint32_t> PreferenceNumber(uint32_t key) {
  IVela* vela = GetVela();
  IPreferenceService* prefs = GetService<IPreferenceService>();
  if (!vela || !prefs) return std::nullopt;
  return prefs->GetInt(vela->GetUser(), key);
}

bool SetPreferenceText(uint32_t key, const std::string& text) {
  IVela* vela = GetVela();
  IPreferenceService* prefs = GetService<IPreferenceService>();
  if (!vela || !prefs) return false;
  prefs->SetString(vela->GetUser(), key, text);
  return true;
}

bool SetPreferenceNumber(uint32_t key, uint32_t value) {
  IVela* vela = GetVela();
  IPreferenceService* prefs = GetService<IPreferenceService>();
  if (!vela || !prefs) return false;
  prefs->SetInt(vela->GetUser(), key, value);
  return true;
}

uint32_t ClientBuildNumber() { return kDesktopBuildNumber; }

std::optional<NameAndPortrait> UserNameAndPortrait(const std::string& user) {
  auto* info = GetService<IUInfoService>();
  auto* enterprise = GetService<IEnterpriseService>();
  if (!info || !enterprise) return std::nullopt;
  // The name comes from the enterprise service and the portrait from the user-information service,
  // both read for the same |user|.
  return NameAndPortrait{enterprise->GetEmployeeName(user), info->GetPortraitId(user)};
}

}  // namespace core_access
