/*
 * Stores personal signatures in the core's datasets and decodes the records that carry them.
 * Pushes 101 and 200 reach OnPacket on the core thread. RequestSignatures and UpdateOwnSignatures
 * post tasks whose Run calls the Send... methods, which send a frame, wait up to wait_s_ seconds
 * and store the answer. Every store goes through StoreSignatures into rows keyed "user:index" plus
 * one setting row per user. The readers look those rows up, and GetCurrentSignature posts the
 * index it chose back to the core thread. Unknown fields dropped while decoding or merging are
 * noted in one shared log.
 */
#include "biz/service/signatures/signatures_service.h"

#include <climits>
#include <cstdlib>
#include <list>

#include "base/util/log.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/answers.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The index part of a signature key: its leading decimal number, 0 for
// text that is not one.
int IndexOf(const std::string& text) {
  // strtol reads the leading digits and stops, so "3x" gives 3 and "x" gives 0; a long outside
  // int's range is clamped before the narrowing cast.
  long value = std::strtol(text.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Shared by USignDataResponse::unmarshal and every MergePushedRow call in this file.
DroppedFieldsLog g_dropped_fields("signature push");

}  // namespace

void USignDataResponse::unmarshal(const qbase::Unpack& up) {
  // One reader serves both the signatures and the setting, so the bound on unknown fields covers
  // the record as a whole: two rows and a setting that together pass it keep none.
  BoundedBagReader reader(IsSignatureField);
  reader.Read(up, &signatures_);
  reader.Read(up, &setting_);
  // Only a reader that dropped fields adds its unknown byte count to the log.
  if (reader.dropped()) g_dropped_fields.Note(reader.unknown_bytes());
}

void USignUpdateBroadcast::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
  // The data is written only when it was read, so a bare broadcast marshals back to the same
  // bytes.
  if (has_data_) pk.push(data_);
}

void USignUpdateBroadcast::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  // Any byte left after the time tag means the data follows; a body that ends there leaves data_
  // empty.
  has_data_ = up.size() > 0;
  if (has_data_) up.pop(data_);
}

void SyncUSignDataResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(unused_);
  pk.push_uint32(time_tag_);
  pk.push_uint32(static_cast<uint32_t>(packed_.size()));
  for (const auto& [id, data] : packed_) {
    pk.push_varstr(id);
    pk.push_varstr32(data);
  }
}

void SyncUSignDataResponse::unmarshal(const qbase::Unpack& up) {
  unused_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  const uint32_t count = up.pop_uint32();
  // Cleared first so that a reused object does not append to earlier entries.
  packed_.clear();
  // Grows with what is read: a count beyond the body throws when it runs out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string id = up.pop_varstr();
    // A zero length is allowed and yields an empty entry, which OnPacket skips.
    std::string data = up.pop_varstr32();
    packed_.emplace_back(std::move(id), std::move(data));
  }
}

void GetUSignDataTask::Run() {
  // With no signature service registered, the task sends nothing.
  if (auto* service = GetService<IUSignService>()) service->SendGetSignatures(user_id_);
}

void SetUSignDataTask::Run() {
  if (auto* service = GetService<IUSignService>())
    service->SendUpdateOwnSignatures(signatures_, setting_);
}

USignService::USignService() = default;

USignService::~USignService() = default;

bool USignService::OnInit() {
  if (IVela* vela = GetVela()) {
    vela->RegisterDataset(this, kUSignDataset, true, true, false);
    vela->RegisterDataset(this, kUSignSettingDataset, true, true, false);
    vela->RegisterDataset(this, kUSignWatchDataset, false, false, false);
  }
  return true;
}

void USignService::OnUninit() {
  if (IVela* vela = GetVela()) {
    vela->UnregisterDataset(kUSignDataset);
    vela->UnregisterDataset(kUSignSettingDataset);
    vela->UnregisterDataset(kUSignWatchDataset);
  }
}

int32_t USignService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  // The command is checked before the error code, so a failed frame of any other command still
  // reports unknown.
  if (frame.command_id_ != kUSignCmdChanged && frame.command_id_ != kUSignCmdSync)
    return kPacketUnknownCommand;
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  // Without a core the packet counts as handled and is dropped.
  if (!vela) return kPacketHandled;
  if (frame.command_id_ == kUSignCmdChanged) {
    USignUpdateBroadcast broadcast;
    body.pop(broadcast);
    auto* pres = vela->GetService<IPresService>();
    // A true result means the user is not online and is now watched, so the push is left unstored
    // and reported not applied.
    if (pres && pres->WatchUser(broadcast.user_id_)) return kPacketNotApplied;
    StoreSignatures(broadcast.user_id_, broadcast.data_.signatures_, broadcast.data_.setting_);
    return kPacketHandled;
  }
  SyncUSignDataResponse sync;
  body.pop(sync);
  for (const auto& [id, data] : sync.packed_) {
    // Skipping an empty entry keeps whatever is already stored for that user.
    if (data.empty()) continue;
    qbase::Unpack inner(data.data(), data.size());
    USignDataResponse one;
    // Each entry is decoded with its own unpacker, so a bad entry throws out of OnPacket before
    // the time tag moves.
    inner.pop(one);
    StoreSignatures(id, one.signatures_, one.setting_);
  }
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagUSign, sync.time_tag_);
  return kPacketHandled;
}

void USignService::StoreSignatures(const std::string& user_id, const MapProperty& signatures,
                                   const Property& setting) {
  IVela* vela = GetVela();
  if (!vela) return;
  for (const auto& [key, row] : signatures.props()) {
    // Each key is reduced to its number, so "3" and "3x" both store under "bob:3" for user bob;
    // the rows merge without a note, and the setting merges with one.
    MergePushedRow(vela, kUSignDataset, user_id + ":" + std::to_string(IndexOf(key)), row, false,
                   IsSignatureField, g_dropped_fields);
  }
  MergePushedRow(vela, kUSignSettingDataset, user_id, setting, true, IsSignatureField,
                 g_dropped_fields);
}

void USignService::RequestSignatures(const std::string& user_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetUSignDataTask(user_id));
}

void USignService::UpdateOwnSignatures(const MapProperty& signatures, const Property& setting) {
  if (IVela* vela = GetVela()) vela->PostTask(new SetUSignDataTask(signatures, setting));
}

void USignService::SendGetSignatures(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  LinkFrame frame(kServiceUSign, kUSignCmdGet);
  // The send fills frame.error_, which is checked together with the reply.
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, GetUSignDataRequest(user_id), wait_s_.load());
  if (!reply || frame.error_ != kResSuccess) return;
  USignUpdateBroadcast answer;
  reply->pop(answer);
  // Stored under the user the answer names, which may differ from the one requested.
  StoreSignatures(answer.user_id_, answer.data_.signatures_, answer.data_.setting_);
}

int32_t USignService::SendUpdateOwnSignatures(const MapProperty& signatures,
                                              const Property& setting) {
  IVela* vela = GetVela();
  // Without a core the call reports a timeout.
  if (!vela) return kResTimeout;
  USignDataResponse body;
  body.signatures_ = signatures;
  body.setting_ = setting;
  LinkFrame frame(kServiceUSign, kUSignCmdUpdateOwn);
  qbase::Unpack* reply = vela->SendFrameAndWait(frame, body, wait_s_.load());
  if (!reply || frame.error_ != kResSuccess) {
    ZLOG(qbase::kLogNormal, "up == 0 || lf.error_ != kResSuccess");
    return frame.error_;  // 408, 5007 or 5005 without a reply, else the server's code
  }
  GetUSignDataRequest answer;
  // A success whose body does not read stores nothing and moves no tag.
  if (!ReadAnswer(*reply, answer, "the signature update")) return kResBadReply;
  // What was sent is stored, under the logged-in user, and only after the server accepted it.
  StoreSignatures(vela->GetUser(), signatures, setting);
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagUSign, answer.time_tag_);
  return frame.error_;
}

void USignService::GetSignatures(const std::string& user_id, MapProperty& signatures,
                                 Property& setting) {
  IVela* vela = GetVela();
  if (!vela) return;
  std::list<std::string> keys;
  // Every key of the dataset is scanned, so the cost grows with all users' rows, not only this
  // user's.
  vela->GetDocKeys(kUSignDataset, keys);
  for (const std::string& key : keys) {
    std::string user, index;
    // The bare per-user row has no colon and is skipped, as are other users' rows.
    if (!SplitSignatureKey(key, &user, &index) || user != user_id) continue;
    Property row;
    vela->GetDocItem(kUSignDataset, key, row);
    signatures.SetProperty(index, row);
  }
  // Without a setting row the caller's setting is left as passed.
  if (vela->HasDocItem(kUSignSettingDataset, user_id))
    vela->GetDocItem(kUSignSettingDataset, user_id, setting);
}

bool USignService::IsFlagMode(const std::string& user_id) {
  uint32_t mode = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kUSignSettingDataset, user_id, kUSignMode, mode);
  // A missing row or tag leaves mode 0, which is not flag mode.
  return mode == 1;
}

bool USignService::IsSignatureFlagged(const std::string& user_id, uint32_t index) {
  uint32_t flag = 0;
  if (IVela* vela = GetVela())
    vela->GetDocUInt(kUSignDataset, MakeSignatureKey(user_id, std::to_string(index)), kUSignFlag,
                     flag);
  return flag == 1;
}

std::string USignService::GetSignatureText(const std::string& user_id, uint32_t index) {
  std::string text;
  if (IVela* vela = GetVela())
    vela->GetDocValue(kUSignDataset, MakeSignatureKey(user_id, std::to_string(index)), kUSignText,
                      text);
  return text;
}

uint32_t USignService::GetCurrentIndex(const std::string& user_id) {
  uint32_t index = 0;
  if (IVela* vela = GetVela()) vela->GetDocUInt(kUSignDataset, user_id, kUSignCurrentIndex, index);
  return index;
}

std::string USignService::GetCurrentSignature(const std::string& user_id) {
  uint32_t index = kUSignNone;
  if (IsFlagMode(user_id)) {
    // Indices 0 to 9 are tried in order: for flags 0 at "0" and 1 at "3" and "5", index 3 wins;
    // with none flagged the index stays kUSignNone.
    for (uint32_t i = 0; i < kUSignNone; ++i) {
      if (IsSignatureFlagged(user_id, i)) {
        index = i;
        break;
      }
    }
  } else {
    // The stored index is used even when no signature row exists at it; the text then reads as
    // empty.
    index = GetCurrentIndex(user_id);
  }
  // The index is stored back as the user's current one in a task of its
  // own: a caller may be an observer of this dataset, which a write from
  // inside its call would re-enter. An unchanged index is not written, so
  // an observer that reads again on the note does not loop; it is not even
  // posted, so a list reading thousands of signatures posts nothing once
  // they are stored (the task checks again, as the row may change before
  // it runs).
  auto stored_already = [&user_id, index](IVela* core) {
    std::string stored;
    bool found = false;
    core->GetDocValue(kUSignDataset, user_id, kUSignCurrentIndex, stored, &found);
    return found && stored == std::to_string(index);
  };
  if (IVela* vela = GetVela(); vela && !stored_already(vela)) {
    vela->PostTask([user_id, index] {
      IVela* core = GetVela();
      if (!core) return;
      std::string stored;
      bool found = false;
      core->GetDocValue(kUSignDataset, user_id, kUSignCurrentIndex, stored, &found);
      if (!found || stored != std::to_string(index))
        core->SetDocUInt(kUSignDataset, user_id, kUSignCurrentIndex, index, true);
    });
  }
  // kUSignNone returns an empty string without a lookup.
  return index == kUSignNone ? "" : GetSignatureText(user_id, index);
}

std::string USignService::MakeSignatureKey(const std::string& user_id, const std::string& index) {
  // Same shape as the keys StoreSignatures writes, which SplitSignatureKey takes apart.
  return user_id + ":" + index;
}

bool USignService::SplitSignatureKey(const std::string& key, std::string* user_id,
                                     std::string* index) {
  const size_t colon = key.find(':');
  // The split is at the first colon, so "a@b:1:2" gives user "a@b" and index "1:2"; without a
  // colon the outputs are left untouched.
  if (colon == std::string::npos) return false;
  *user_id = key.substr(0, colon);
  *index = key.substr(colon + 1);
  return true;
}
