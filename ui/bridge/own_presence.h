// The own presence state and the own signature: what the title pane, the
// main menu and the away rules read and send. The real one
// (ui/bridge/own_presence_core.cc) reads the presence and signature
// services; tests install their own with setCurrent
// (ui/testing/core_seam_fakes.h).
//
// Sends only post the work to the core thread and return. The presence is
// sent without waiting (what shows is what the server pushes back); the
// signature waits for the server's answer there, stores it only when taken
// and tells |done| (ui/bridge/own_info.h) on the GUI thread. Without the
// core object or the service a read answers nullopt and a send does nothing
// and answers false.
//
// Threads: the GUI thread (the services take any thread).
#ifndef UI_BRIDGE_OWN_PRESENCE_H_
#define UI_BRIDGE_OWN_PRESENCE_H_

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

#include "ui/bridge/own_info.h"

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
  virtual bool storeSignature(const std::string& text, OwnEditDone done) = 0;

  // The installed one, else the core's.
  static OwnPresence& current();
  static void setCurrent(OwnPresence* presence);  // not owned; null: the core's
};

// The shell's presence and signature rules, over the current one.
// Whether |user_id| in |pres_state| shows as online: the own user (OwnUserId)
// in any state but offline (0), anyone else only in states 1, 257 and 258.
bool IsUserOnline(const QString& user_id, uint32_t pres_state);
// Stores |text| as the own signature unless it equals the current one
// ignoring case (then nothing is sent and |done| is not called); false
// (nothing stored) without the signature service.
bool StoreSignatureIfChanged(const QString& text, OwnEditDone done = {});

#endif  // UI_BRIDGE_OWN_PRESENCE_H_
