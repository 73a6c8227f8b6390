// The own user's preferences as the preference service (id 1101) keeps
// them, by numeric key: a text, or the text's leading decimal digits as a
// number (0 when absent). The real one (ui/bridge/preference_store_core.cc)
// reads and writes the service; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h).
//
// Without the core object or the service a read answers nullopt and a
// write does nothing and answers false.
//
// Threads: the GUI thread (the service takes any thread).
#ifndef UI_BRIDGE_PREFERENCE_STORE_H_
#define UI_BRIDGE_PREFERENCE_STORE_H_

#include <cstdint>
#include <optional>
#include <string>

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;

  virtual std::optional<std::string> text(uint32_t key) = 0;
  virtual std::optional<uint32_t> number(uint32_t key) = 0;
  virtual bool setText(uint32_t key, const std::string& text) = 0;
  virtual bool setNumber(uint32_t key, uint32_t value) = 0;

  // The installed one, else the core's.
  static PreferenceStore& current();
  static void setCurrent(PreferenceStore* store);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_PREFERENCE_STORE_H_
