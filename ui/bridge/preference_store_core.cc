/*
 * Reads and writes the own user's preferences through the preference service. Each call looks up
 * the core object and the service anew and keys the value by the current user. current() returns
 * the installed store, else one static CorePreferenceStore.
 */
#include "ui/bridge/preference_store.h"

#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"

namespace {

class CorePreferenceStore : public PreferenceStore {
 public:
  std::optional<std::string> text(uint32_t key) override {
    IVela* vela = GetVela();
    IPreferenceService* prefs = GetService<IPreferenceService>();
    if (!vela || !prefs) return std::nullopt;
    // The service's text is passed on as it is, so an absent key gives whatever the service
    // returns rather than nullopt.
    return prefs->GetString(vela->GetUser(), key);
  }

  std::optional<uint32_t> number(uint32_t key) override {
    IVela* vela = GetVela();
    IPreferenceService* prefs = GetService<IPreferenceService>();
    if (!vela || !prefs) return std::nullopt;
    // Nullopt only without the core or the service; a key the service lacks still gives a number.
    return prefs->GetInt(vela->GetUser(), key);
  }

  bool setText(uint32_t key, const std::string& text) override {
    IVela* vela = GetVela();
    IPreferenceService* prefs = GetService<IPreferenceService>();
    if (!vela || !prefs) return false;
    // Answers true once the value is handed to the service; the service's own outcome is not
    // reported.
    prefs->SetString(vela->GetUser(), key, text);
    return true;
  }

  bool setNumber(uint32_t key, uint32_t value) override {
    IVela* vela = GetVela();
    IPreferenceService* prefs = GetService<IPreferenceService>();
    if (!vela || !prefs) return false;
    prefs->SetInt(vela->GetUser(), key, value);
    return true;
  }
};

PreferenceStore* g_installed = nullptr;

}  // namespace

PreferenceStore& PreferenceStore::current() {
  static CorePreferenceStore core;
  return g_installed ? *g_installed : core;
}

void PreferenceStore::setCurrent(PreferenceStore* store) { g_installed = store; }
