/*
 * Keeps client-side recent-conversation rows and one per-user number in two datasets of the core
 * document store, writing each value as decimal text. OnInit registers both datasets and OnUninit
 * drops them. Every other method looks up the core object anew and does nothing, or returns a
 * default, when there is none. Reads parse the text back, and GetRecentType falls back to the id's
 * shape when no type is stored.
 */
#include "biz/service/local/local_service.h"

#include <cstdio>
#include <cstdlib>

#include "biz/core/vela.h"

namespace {

// The 16-byte buffer fits the largest 32-bit value, ten digits, plus the terminator.
std::string UIntText(uint32_t value) {
  char text[16];
  snprintf(text, sizeof(text), "%u", value);
  return text;
}

}  // namespace

bool LocalService::OnInit() {
  if (IVela* vela = GetVela()) {
    vela->RegisterDataset(this, kRecentDataset, true, true, false);
    vela->RegisterDataset(this, kLocalDataset, true, true, false);
  }
  return true;
}

void LocalService::OnUninit() {
  if (IVela* vela = GetVela()) {
    vela->UnregisterDataset(kRecentDataset);
    vela->UnregisterDataset(kLocalDataset);
  }
}

void LocalService::SetRecentTime(const std::string& id, uint32_t time) {
  if (IVela* vela = GetVela())
    vela->SetDocValue(kRecentDataset, id, kRecentTimeTag, UIntText(time), true);
}

void LocalService::AddRecent(const std::string& id, uint32_t time, uint32_t type) {
  IVela* vela = GetVela();
  if (!vela) return;
  // The time goes in without a report, so the row already exists when the type write sends the
  // single report.
  vela->SetDocValue(kRecentDataset, id, kRecentTimeTag, UIntText(time), false);
  vela->SetDocValue(kRecentDataset, id, kRecentTypeTag, UIntText(type), true);
}

void LocalService::UpdateRecentTime(const std::string& id, uint32_t time) {
  IVela* vela = GetVela();
  // Checking for the row first keeps an update from creating a row for an unknown conversation.
  if (!vela || !vela->HasDocItem(kRecentDataset, id)) return;
  vela->SetDocValue(kRecentDataset, id, kRecentTimeTag, UIntText(time), true);
}

int64_t LocalService::GetRecentTime(const std::string& id) {
  IVela* vela = GetVela();
  if (!vela) return 0;
  std::string text;
  vela->GetDocValue(kRecentDataset, id, kRecentTimeTag, text);
  // Parsing with atoll into a 64-bit result keeps times above the signed 32-bit range intact, such
  // as 4000000000.
  return text.empty() ? 0 : atoll(text.c_str());
}

uint32_t LocalService::GetRecentType(const std::string& id) {
  if (IVela* vela = GetVela()) {
    std::string text;
    bool found = false;
    vela->GetDocValue(kRecentDataset, id, kRecentTypeTag, text, &found);
    if (found) return static_cast<uint32_t>(strtoul(text.c_str(), nullptr, 10));
  }
  // The session check comes first, so "bob@corp@session" gives kRecentSession rather than
  // kRecentContact.
  if (id.find("@session") != std::string::npos) return kRecentSession;
  if (id.find('@') != std::string::npos) return kRecentContact;
  return kRecentTeam;
}

void LocalService::RemoveRecent(const std::string& id, bool notify) {
  if (IVela* vela = GetVela()) vela->RemoveDocItem(kRecentDataset, id, notify);
}

void LocalService::SetLocalUInt(uint32_t value) {
  if (IVela* vela = GetVela())
    vela->SetDocUInt(kLocalDataset, vela->GetUser(), kLocalUIntTag, value, true);
}

uint32_t LocalService::GetLocalUInt() {
  uint32_t value = 0;
  if (IVela* vela = GetVela())
    vela->GetDocUInt(kLocalDataset, vela->GetUser(), kLocalUIntTag, value);
  return value;
}
