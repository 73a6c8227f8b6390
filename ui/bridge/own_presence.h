// The own presence state and the own signature: what the title pane, the
// main menu and the away rules read and send. The real one
// (ui/bridge/own_presence_core.cc) reads the presence and signature
// services; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h).
//
// Sends only post the work to the core thread and return. Without the core
// object or the service a read answers nullopt and a send does nothing and
// answers false.
//
// Threads: the GUI thread (the services take any thread).
#ifndef UI_BRIDGE_OWN_PRESENCE_H_
#define UI_BRIDGE_OWN_PRESENCE_H_

#include <cstdint>
#include <optional>
#include <string>

class OwnPresence {
 public:
  virtual ~OwnPresence() = default;

  // The own presence state as stored (not folded).
  virtual std::optional<uint32_t> state() = 0;
  // Sends the own presence state (tag 0xA0001, decimal text).
  virtual bool updateState(uint32_t state) = 0;
  // The own current signature.
  virtual std::optional<std::string> signature() = 0;
  // Stores |text| as the own signature under the current index (the own
  // "usign" row's field 10): that entry of the own signatures gets field 1 =
  // "1" ("0" for an empty text) and field 2 = the text (an empty text on an
  // empty list leaves the entry empty), and the whole list with the setting
  // goes to the signature service.
  virtual bool storeSignature(const std::string& text) = 0;

  // The installed one, else the core's.
  static OwnPresence& current();
  static void setCurrent(OwnPresence* presence);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_OWN_PRESENCE_H_
