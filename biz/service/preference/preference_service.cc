/*
 * Keeps per-user settings as fields of each user's row in the "preference" dataset of the core
 * document store. Every method is a thin pass-through to IVela and does nothing when GetVela
 * returns null, so reads then give "" or 0. Numbers go in as decimal text through SetDocUInt and
 * come back out through GetString's text.
 */
#include "biz/service/preference/preference_service.h"

#include "biz/core/vela.h"

bool PreferenceService::OnInit() {
  if (IVela* vela = GetVela()) vela->RegisterDataset(this, kPreferenceDataset, true, true, false);
  return true;
}

void PreferenceService::OnUninit() {
  if (IVela* vela = GetVela()) vela->UnregisterDataset(kPreferenceDataset);
}

std::string PreferenceService::GetString(const std::string& user_id, uint32_t key) {
  std::string value;
  // value stays empty when there is no core object, so that case reads the same as an absent
  // field.
  if (IVela* vela = GetVela()) vela->GetDocValue(kPreferenceDataset, user_id, key, value);
  return value;
}

uint32_t PreferenceService::GetInt(const std::string& user_id, uint32_t key) {
  // Only the leading digits count: a sign or other text before them reads as
  // 0, where strtoul would wrap "-1" round to 4294967295.
  const std::string text = GetString(user_id, key);
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // For "12abc": 0*10+1 = 1, then 1*10+2 = 12, and 'a' ends the loop, giving 12. For " 7" the
    // space stops it at once, giving 0.
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value;
}

void PreferenceService::SetString(const std::string& user_id, uint32_t key,
                                  const std::string& text) {
  if (IVela* vela = GetVela()) vela->SetDocValue(kPreferenceDataset, user_id, key, text, true);
}

void PreferenceService::SetInt(const std::string& user_id, uint32_t key, uint32_t value) {
  // Written through SetDocUInt; GetInt parses the stored digits back, so 4294967295 round-trips.
  if (IVela* vela = GetVela()) vela->SetDocUInt(kPreferenceDataset, user_id, key, value, true);
}
