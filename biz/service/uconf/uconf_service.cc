/*
 * Keeps the user's server-side configuration row in the "uconf" dataset, keyed by the current user
 * id, and holds the user key only in memory. SetConfig, GetConfig and the flag accessors read and
 * write that row through the core object. Pushed configuration reaches the row through OnPacket,
 * which also moves the "uconf" time tag. FetchUserKey asks the server once, caches the key under
 * key_mutex_, and later calls return the cached key. The key tag is stripped before either write
 * path reaches the store.
 */
#include "biz/service/uconf/uconf_service.h"

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The key never goes into the document store (and so never into "user.dat").
Property WithoutUserKey(const Property& config) {
  // Erasing from a copy leaves the caller's const config untouched.
  Property stored = config;
  stored.Erase(kUConfUserKeyTag);
  return stored;
}

// The configuration's fields this client reads; any other field of a pushed
// configuration is kept up to the bound of unknown fields.
bool IsConfigField(uint32_t tag) { return tag == kUConfFlagTag || tag == kUConfUserKeyTag; }

// One log object is shared by every merge of pushed rows in this file.
DroppedFieldsLog g_dropped_fields("configuration push");

}  // namespace

UConfService::UConfService() = default;

UConfService::~UConfService() = default;

bool UConfService::OnInit() {
  // OnInit returns true even when no core object exists and nothing is registered.
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kUConfDataset, true, true, false);
  return true;
}

void UConfService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kUConfDataset);
}

void UConfService::SetConfig(const Property& config) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The row key is whichever user is current at call time. Without a core object this is a no-op.
  vela->SetDocItem(kUConfDataset, vela->GetUser(), WithoutUserKey(config), true);
}

void UConfService::GetConfig(Property& config) {
  IVela* vela = GetVela();
  if (!vela) return;
  // Without a core object, config is left exactly as the caller passed it.
  vela->GetDocItem(kUConfDataset, vela->GetUser(), config);
}

void UConfService::SetConfigFlag(bool flag) {
  IVela* vela = GetVela();
  if (!vela) return;
  vela->SetDocUInt(kUConfDataset, vela->GetUser(), kUConfFlagTag, flag ? 1 : 0, true);
}

bool UConfService::GetConfigFlag() {
  IVela* vela = GetVela();
  if (!vela) return false;
  // A missing row or field leaves value at 0, so the flag reads false.
  uint32_t value = 0;
  vela->GetDocUInt(kUConfDataset, vela->GetUser(), kUConfFlagTag, value);
  // Only exactly 1 counts as set. Any other stored number, such as 2, reads false.
  return value == 1;
}

std::string UConfService::GetUserKey() {
  std::lock_guard<std::mutex> lock(key_mutex_);
  // The copy is returned under the lock. It stays empty until a FetchUserKey call succeeds.
  return user_key_;
}

bool UConfService::FetchUserKey() {
  {
    std::lock_guard<std::mutex> lock(key_mutex_);
    // The cache check and the later store sit in separate lock scopes. The blocking send between
    // them therefore holds no lock, and GetUserKey on other threads is not held up for the wait.
    if (!user_key_.empty()) return true;
  }
  IVela* vela = GetVela();
  if (!vela) return false;
  LinkFrame frame(kServiceUConf, kUConfCmdGet);
  GetUConfDataRequest request(vela->GetUser(), 0);
  // The request carries time tag 0. The wait is read from wait_s_, 10 s unless a test changes it.
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, request, wait_s_.load());
  // With no reply, for example with no link, or with a server error, the cached key stays as it
  // was.
  if (!reply || frame.error_ != kResSuccess) {
    ZLOG(qbase::kLogNormal, "lf.error is not success when get user cnonfig");
    return false;
  }
  SyncUConfDataResponse response;
  reply->pop(response);
  std::string key = response.config_.GetString(kUConfUserKeyTag);
  std::lock_guard<std::mutex> lock(key_mutex_);
  // An empty key from the server is stored too, and the call then returns false.
  user_key_ = key;
  return !user_key_.empty();
}

int32_t UConfService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                               const qbase::Unpack& body) {
  (void)task;
  // The command and the error are checked before the body is read. An empty body with another
  // command or a failed result is never unpacked.
  if (frame.command_id_ != kUConfCmdSync) return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  if (!vela) return kPacketHandled;
  SyncUConfDataResponse response;
  body.pop(response);
  // The time tag moves before the user id is checked. A push with an empty user id still moves it.
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagUConf, response.time_tag_);
  if (response.user_id_.empty()) return kPacketHandled;
  // The key is stripped here as well, so a pushed key reaches neither the stored row nor
  // user_key_.
  MergePushedRow(vela, kUConfDataset, response.user_id_, WithoutUserKey(response.config_), true,
                 IsConfigField, g_dropped_fields);
  return kPacketHandled;
}
