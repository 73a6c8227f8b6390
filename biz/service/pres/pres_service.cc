/*
 * Keeps the presence of known users as rows of the "present" dataset, one per user id, and sends
 * the client's own presence requests. Public calls post tasks whose Run looks the service up again
 * and calls the matching Do method, which sends a LinkFrame. OnPacket reads the server's full map
 * (200) and single-user answers and pushes (1, 102), then stores only what changed. The own row
 * keeps my_state_, the state this client chose, whatever the server says of it. A push that finds
 * a watched user online asks the user information and signature services to fetch that user's data
 * again.
 */
#include "biz/service/pres/pres_service.h"

#include <list>
#include <vector>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/user_data_requests.h"

namespace {

// A single log shared by ReadRow and the merge helpers, so every unknown-field drop is reported
// under the "presence push" label.
DroppedFieldsLog g_dropped_fields("presence push");

// Reads one pushed row under the bound of unknown fields.
void ReadRow(const qbase::Unpack& up, Property* row) {
  // Tags that IsPresenceField rejects are kept only up to the reader's bound, and the row's
  // unknown byte count is noted only when something was dropped.
  BoundedBagReader reader(IsPresenceField);
  reader.Read(up, row);
  if (reader.dropped()) g_dropped_fields.Note(reader.unknown_bytes());
}

}  // namespace

// Any tag not listed here counts toward the unknown-field bound, so a new known field must be
// added to this switch.
bool IsPresenceField(uint32_t tag) {
  switch (tag) {
    case kPresState: case kPresConst30: case kPresLoginOne: case kPresLoginZero4:
    case kPresLoginZero5: case kPresLocalIp: case kPresMac: case kPresVersion:
    case kPresClientKind:
      return true;
    default:
      return false;
  }
}

PresService::PresService() = default;

PresService::~PresService() = default;

// Same flag order as the preference dataset (persistent, second file, local), here all false.
bool PresService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kPresDataset, false, false, false);
  return true;
}

uint32_t PresService::GetUserClientKind(const std::string& user_id) {
  IVela* vela = GetVela();
  // 0xFFFFFFFF only means there is no core object; otherwise the result is whatever GetDocUInt
  // leaves in kind, which starts at 0.
  if (!vela) return 0xFFFFFFFFu;
  uint32_t kind = 0;
  vela->GetDocUInt(kPresDataset, user_id, kPresClientKind, kind);
  return kind;
}

void PresService::GetPres(const std::string& user_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetPresTask(user_id));
}

void PresService::UpdateMyPres(const Property& pres) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The server tells others, not us: the own row follows our own word.
  if (pres.Has(kPresState)) {
    // my_state_ is set before the task is posted, so GetMyPres and OnUserPres already see the new
    // choice before the server sends anything back.
    const uint32_t state = pres.GetUint32(kPresState);
    my_state_.store(state);
    const char* own = vela->GetUser();
    if (own && *own) SetUserPres(own, state);
  }
  // The whole record goes to the server, with or without a state field.
  vela->PostTask(new UpdateMyPresTask(pres));
}

void PresService::SendPresTo(const std::string& user_id, uint32_t value) {
  if (IVela* vela = GetVela()) vela->PostTask(new SendPresToTask(user_id, value));
}

void PresService::DoGetPres(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServicePres, kPresCmdGet);
  vela->SendFrame(frame, PresGetRequst(user_id));
}

void PresService::DoSendPresTo(const std::string& user_id, uint32_t value) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServicePres, kPresCmdSendTo);
  vela->SendFrame(frame, SendPresRequest(user_id, value));
}

void PresService::DoUpdateMyPres(const Property& pres) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServicePres, kPresCmdUpdateMine);
  vela->SendFrame(frame, pres);
}

uint32_t PresService::GetUserPres(const std::string& user_id, bool fold) {
  uint32_t state = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kPresDataset, user_id, kPresState, state);
  // Folding maps 257 (0x101) to 257 >> 8 = 1, so only folded values compare correctly with
  // kPresOnline.
  return fold ? FoldPres(state) : state;
}

void PresService::SetUserPres(const std::string& user_id, uint32_t state) {
  if (IVela* vela = GetVela()) vela->SetDocUInt(kPresDataset, user_id, kPresState, state, true);
}

void PresService::SetAllPresOffline() {
  IVela* vela = GetVela();
  if (!vela) return;
  std::list<std::string> keys;
  vela->GetDocKeys(kPresDataset, keys);
  for (const std::string& key : keys) {
    // Rows already offline are left unwritten.
    if (GetUserPres(key, true) != kPresOffline)
      vela->SetDocUInt(kPresDataset, key, kPresState, kPresOffline, true);
  }
}

bool PresService::WatchUser(const std::string& user_id) {
  // A user already online is not added and false is returned, because the refetch in OnUserPres
  // only follows a push that finds the user online and watched.
  if (GetUserPres(user_id, true) == kPresOnline) return false;
  std::lock_guard<std::mutex> lock(watch_mutex_);
  watched_.insert(user_id);
  return true;
}

bool PresService::IsWatched(const std::string& user_id) {
  std::lock_guard<std::mutex> lock(watch_mutex_);
  return watched_.count(user_id) != 0;
}

void PresService::BuildLoginPres(Property& out, uint32_t state, bool relogin) {
  uint32_t value;
  if (!relogin) {
    // A fresh login sends the low byte plus one: state 0x0102 gives 2 + 1 = 3, and that value is
    // also kept as the login state.
    value = (state & 0xFF) + 1;
    login_state_.store(value);
  } else {
    // A relogin resends the state already chosen instead of deriving it from state.
    value = GetMyPres();
  }
  out.SetUint32(kPresState, value);
  // Sets my_state_ to what is sent, so later pushes of the own row are overridden with this value.
  my_state_.store(out.GetUint32(kPresState));
  out.SetUint32(kPresConst30, 30);
  out.SetUint32(kPresClientKind, kPresClientKindDesktop);
  out.SetUint32(kPresLoginOne, 1);
  out.SetUint32(kPresLoginZero4, 0);
  out.SetUint32(kPresVersion, 2202);
  out.SetUint32(kPresLoginZero5, 0);

  std::vector<std::string> ips;
  // The IP field is set only when the address list is non-empty, but the MAC field is always set
  // to whatever GetMacAddress leaves.
  if (qbase::GetLocalIPStrings(ips) && !ips.empty()) out.SetString(kPresLocalIp, ips.front());
  std::string mac;
  qbase::GetMacAddress(mac);
  out.SetString(kPresMac, mac);
}

int32_t PresService::OnPacket(ZemTaskBase* task, const LinkFrame& frame,
                              const qbase::Unpack& body) {
  (void)task;
  // Other commands are reported unknown, and a frame carrying an error is refused before its body
  // is read.
  if (frame.command_id_ != kPresCmdSync && frame.command_id_ != kPresCmdGet &&
      frame.command_id_ != kPresCmdChanged)
    return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  if (!vela) return kPacketHandled;

  const char* user = vela->GetUser();
  const std::string own = user ? user : "";
  if (frame.command_id_ == kPresCmdSync) {
    // Every row is a record of its own, read whole before any is stored.
    MapProperty rows;
    // When a user id repeats, the later row overwrites the earlier one in the map. Empty ids are
    // kept until the loop below skips them.
    const uint32_t count = body.pop_uint32();
    for (uint32_t i = 0; i < count; ++i) {
      std::string user_id = body.pop_varstr();
      Property row;
      ReadRow(body, &row);
      rows.props()[std::move(user_id)] = std::move(row);
    }
    for (auto& [user_id, row] : rows.props()) {
      if (user_id.empty()) continue;
      if (!own.empty() && user_id == own) {
        OnUserPres(user_id, row);
        continue;
      }
      // A row whose state is 0 or absent is merged with notify false.
      const bool notify = row.GetUint32(kPresState) != 0;
      MergePushedRow(vela, kPresDataset, user_id, std::move(row), notify, IsPresenceField,
                     g_dropped_fields);
    }
    return kPacketHandled;
  }

  Property pushed;
  ReadRow(body, &pushed);
  // A keyless frame is dropped only after its body has been read.
  if (frame.key_.empty()) {
    ZLOG(qbase::kLogWarning, "presence push without a user id dropped");
    return kPacketHandled;
  }
  OnUserPres(frame.key_, pushed);
  return kPacketHandled;
}

void PresService::OnUserPres(const std::string& user_id, const Property& pushed) {
  IVela* vela = GetVela();
  if (!vela) return;
  Property old;
  // EraseMatching drops each field equal to the stored one. A push that repeats state 1 with a new
  // IP therefore leaves only the IP to store.
  vela->GetDocItem(kPresDataset, user_id, old);
  Property changed = pushed;
  // Others see a hidden user as offline, and the server may say so of us:
  // the own state is the one this client chose.
  const char* own = vela->GetUser();
  if (own && user_id == own) changed.SetUint32(kPresState, my_state_.load());
  changed.EraseMatching(old);
  BoundMergedUnknownFields(&changed, old, IsPresenceField, g_dropped_fields);
  // A repeat of what is stored changes nothing and tells nobody.
  if (changed.empty()) return;
  vela->SetDocItem(kPresDataset, user_id, changed, true);
  // The refetch follows every push that changes a watched user's row while they are online,
  // because nothing in this file removes an id from watched_.
  if (GetUserPres(user_id, true) == kPresOnline && IsWatched(user_id))
    FetchWatchedUserData(user_id);
}

void PresService::FetchWatchedUserData(const std::string& user_id) {
  // The user information (21) and signature (24) services ask for the data
  // again; each is skipped while it is not registered.
  if (auto* info = GetService<IUserInfoRequest>())
    info->RequestUserInfo(user_id);
  if (auto* sign = GetService<ISignatureRequest>())
    sign->RequestSignatures(user_id);
}

// The service is looked up again when the task runs, and the task does nothing if the service is
// no longer registered.
void GetPresTask::Run() {
  if (IPresService* pres = GetService<IPresService>()) pres->DoGetPres(user_id_);
}

void SendPresToTask::Run() {
  if (IPresService* pres = GetService<IPresService>()) pres->DoSendPresTo(user_id_, value_);
}

void UpdateMyPresTask::Run() {
  if (IPresService* pres = GetService<IPresService>()) pres->DoUpdateMyPres(pres_);
}
