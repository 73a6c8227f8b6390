/*
 * Keeps business cards in the "ucard" dataset, one row per user id. Fetches and own-card updates
 * are posted as tasks, so the actual sends happen on the core thread. A fetch carries the card's
 * stored time tag, and an update waits for the server's answer before storing the card and its new
 * tag. OnPacket merges fetched, changed and synced cards, keeping only card fields, and moves the
 * per-card or the dataset-wide tag.
 */
#include "biz/service/cards/cards_service.h"

#include <map>

#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/answers.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/pushed_rows.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

// The fields of a card row this client reads; any other field of a pushed
// card is kept up to the bound of unknown fields.
bool IsCardField(uint32_t tag) { return tag >= kUCardField1 && tag <= kUCardCareer && tag != 0x200008; }

// One instance is passed to every MergePushedRow call in this file, so fetched, changed and synced
// cards share it.
DroppedFieldsLog g_dropped_fields("card push");

}  // namespace

// Writes in the order unmarshal reads: the unused string, the tag, a 32-bit count, then an id and
// a card for each pair.
void SyncUCardResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(unused_);
  pk.push_uint32(time_tag_);
  pk.push_uint32(static_cast<uint32_t>(cards_.size()));
  for (const auto& [id, card] : cards_) {
    pk.push_varstr(id);
    pk.push(card);
  }
}

// cards_ is cleared first, so a reused object holds only this body's cards.
void SyncUCardResponse::unmarshal(const qbase::Unpack& up) {
  unused_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  const uint32_t count = up.pop_uint32();
  cards_.clear();
  // Grows with what is read: a count beyond the body throws when it runs out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string id = up.pop_varstr();
    Property card;
    up.pop(card);
    cards_.emplace_back(std::move(id), std::move(card));
  }
}

// Runs on the core thread, where SendGetCard must run; without a registered card service the task
// does nothing.
void GetUCardDataTask::Run() {
  if (auto* service = GetService<IUCardService>()) service->SendGetCard(user_id_);
}

void SetUCardTask::Run() {
  if (auto* service = GetService<IUCardService>()) service->SendUpdateCard(card_, user_id_);
}

UCardService::UCardService() = default;

UCardService::~UCardService() = default;

bool UCardService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kUCardDataset, true, true, false);
  return true;
}

void UCardService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kUCardDataset);
}

int32_t UCardService::OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) {
  if (frame.command_id_ != kUCardCmdGet && frame.command_id_ != kUCardCmdChanged &&
      frame.command_id_ != kUCardCmdSync)
    return kPacketUnknownCommand;
  // Unknown commands and error codes are turned away before any body is read; a missing core still
  // counts as handled.
  if (frame.error_ != kResSuccess) return kPacketResultNotSuccess;
  IVela* vela = GetVela();
  if (!vela) return kPacketHandled;
  auto* timetag = vela->GetService<ITimetagService>();
  if (frame.command_id_ == kUCardCmdSync) {
    SyncUCardResponse sync;
    body.pop(sync);
    // A later entry for the same id replaces an earlier one, and the merges then go in id order.
    // The pointers stay valid because sync outlives the loop.
    std::map<std::string, const Property*> by_id;
    for (const auto& [id, card] : sync.cards_) by_id[id] = &card;
    for (const auto& [id, card] : by_id)
      MergePushedRow(vela, kUCardDataset, id, *card, true, IsCardField, g_dropped_fields);
    // A sync moves the dataset-wide tag, while a single card below moves only its own per-user
    // tag. Without a time-tag service the cards are stored anyway.
    if (timetag) timetag->SetTimeTag(kTagUCard, sync.time_tag_);
    return kPacketHandled;
  }
  // A fetched card, or one that changed on the server (stored whether or not
  // its owner is online).
  UCardRecord record;
  body.pop(record);
  MergePushedRow(vela, kUCardDataset, record.user_id_, record.card_, true, IsCardField, g_dropped_fields);
  if (timetag) timetag->SetTimeTag(kTagUCard, record.user_id_, record.time_tag_);
  return kPacketHandled;
}

void UCardService::RequestCard(const std::string& user_id) {
  if (IVela* vela = GetVela()) vela->PostTask(new GetUCardDataTask(user_id));
}

void UCardService::UpdateCard(const Property& card, const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela || card.empty()) return;
  vela->PostTask(new SetUCardTask(card, user_id));
}

void UCardService::SendGetCard(const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return;
  // This is 0 when there is no time-tag service or no tag for this user yet; otherwise it is the
  // tag of the last answer.
  uint32_t tag = 0;
  if (auto* timetag = vela->GetService<ITimetagService>()) tag = timetag->GetTimeTag(kTagUCard, user_id);
  LinkFrame frame(kServiceUCard, kUCardCmdGet);
  vela->SendFrame(frame, GetUCardRequest(user_id, tag));
}

int32_t UCardService::SendUpdateCard(const Property& card, const std::string& user_id) {
  IVela* vela = GetVela();
  if (!vela) return kResTimeout;
  LinkFrame frame(kServiceUCard, kUCardCmdUpdate);
  // Blocks the core thread for up to wait_s_ seconds; the request's tag is always 0.
  qbase::Unpack* reply =
      vela->SendFrameAndWait(frame, UpdateUCardRequest(user_id, 0, card), wait_s_.load());
  if (!reply) return frame.error_;  // 408, 5007 or 5005: why none came
  // Only a card the server accepted is kept (with its new tag).
  if (frame.error_ != kResSuccess) return frame.error_;
  UpdateUCardResponse answer;
  // A 200 whose body does not read as user and tag leaves the store untouched.
  if (!ReadAnswer(*reply, answer, "the card update")) return kResBadReply;
  vela->SetDocItem(kUCardDataset, user_id, card, true);
  if (auto* timetag = vela->GetService<ITimetagService>())
    timetag->SetTimeTag(kTagUCard, user_id, answer.time_tag_);
  return frame.error_;
}

std::string UCardService::GetDepartmentPath(const std::string& user_id) {
  auto* enterprise = GetService<IEnterpriseService>();
  return enterprise ? enterprise->GetFullDepartmentPath(user_id) : "";
}

bool UCardService::HasCard(const std::string& user_id) {
  IVela* vela = GetVela();
  return vela && vela->HasDocItem(kUCardDataset, user_id);
}

std::string UCardService::GetCardField(const std::string& user_id, uint32_t tag) {
  std::string value;
  if (IVela* vela = GetVela()) vela->GetDocValue(kUCardDataset, user_id, tag, value);
  return value;
}
