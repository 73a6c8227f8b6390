// The preferences store (id 1101): the client's per-user settings (font,
// sounds, away time, hot key, folders...) kept as fields of the user's row in
// dataset "preference" and saved with the rest of the document store. The
// service fixes no keys and no defaults: an absent field reads as "" or 0 and
// each caller applies its own default (the front end stores booleans as 1 for
// on and 2 for off, so 0 still means "unset").
//
// Threads: every operation may be called on any thread (the document store
// locks itself). Writes notify observers of the dataset on the core thread
// and reach disk on the next IVela::SaveDoc. The core object owns the
// service; it receives no packets.
#ifndef BIZ_SERVICE_PREFERENCE_PREFERENCE_SERVICE_H_
#define BIZ_SERVICE_PREFERENCE_PREFERENCE_SERVICE_H_

#include <cstdint>
#include <string>

#include "biz/core/service.h"

inline constexpr char kPreferenceDataset[] = "preference";

class IPreferenceService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServicePreference;

  IPreferenceService() : IService(kServiceId) {}

  // The setting |key| of |user_id|: "" when absent.
  virtual std::string GetString(const std::string& user_id, uint32_t key) = 0;
  // The leading decimal digits of the setting; 0 when absent or none.
  virtual uint32_t GetInt(const std::string& user_id, uint32_t key) = 0;
  virtual void SetString(const std::string& user_id, uint32_t key, const std::string& text) = 0;
  // Stored as decimal text.
  virtual void SetInt(const std::string& user_id, uint32_t key, uint32_t value) = 0;
};

class PreferenceService : public IPreferenceService {
 public:
  PreferenceService() = default;

  // Registers the dataset (persistent, second file, not local).
  bool OnInit() override;
  // Drops the dataset.
  void OnUninit() override;

  std::string GetString(const std::string& user_id, uint32_t key) override;
  uint32_t GetInt(const std::string& user_id, uint32_t key) override;
  void SetString(const std::string& user_id, uint32_t key, const std::string& text) override;
  void SetInt(const std::string& user_id, uint32_t key, uint32_t value) override;
};

#endif  // BIZ_SERVICE_PREFERENCE_PREFERENCE_SERVICE_H_
