// Presence on the stand-in's link server (service 10).
//
// A user's state comes from the presence record of the login request (P.1)
// and from later changes (10/3, the client's own bag); the last of the
// user's connections closing sets it to 0. Others see the state as it is,
// except that hidden (folded state 2) shows as offline (0). Whenever what
// others see changes, every other logged-in user gets the push
// 10/102 {key = the user, property {P.1 = state, P.19 = client kind}}.
//
// Requests:
//   10/1 {varstr user}: answered 10/1 {key = that user, P.1, P.19}
//   10/3 {property}: the caller's new state (P.1), not answered
//   10/4 {varstr user, u32 value}: pushes 10/102 {key = caller, P.1 = value}
//        to that user only (a hidden user showing itself to one person),
//        not answered
// The time-tag sync's "present" category is PresenceBook::OnlineRows().
//
// PresenceBook is thread-safe; the handlers run on the link server's loop.
#ifndef TOOLS_STANDIN_PRESENCE_H_
#define TOOLS_STANDIN_PRESENCE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tools/standin/wire.h"

namespace standin {

class LinkServer;

constexpr uint16_t kServicePres = 10;
constexpr uint16_t kCmdPresGet = 1;
constexpr uint16_t kCmdPresUpdateMine = 3;
constexpr uint16_t kCmdPresSendTo = 4;
constexpr uint16_t kCmdPresChanged = 102;
constexpr uint16_t kCmdSyncPush = 200;  // rows of a time-tag sync, every service
constexpr uint32_t kTagPresState = 0xA0001;       // P.1
constexpr uint32_t kTagPresClientKind = 0xA0013;  // P.19

// v < 256 ? v : v >> 8; 1 is online, 2 hidden, 0 offline.
constexpr uint32_t FoldPresence(uint32_t v) { return v < 256 ? v : v >> 8; }

class PresenceBook {
 public:
  // State as others see it (hidden and unknown users: 0).
  uint32_t Visible(const std::string& user) const;
  uint32_t State(const std::string& user) const;
  // Sets the state; returns true when what others see changed.
  bool Set(const std::string& user, uint32_t state, uint32_t client_kind);
  // The presence row of a user as pushed: {P.1 visible state, P.19 kind}.
  Property Row(const std::string& user) const;
  // user -> row of every user others see online.
  MapProperty OnlineRows() const;

 private:
  struct Entry {
    uint32_t state = 0;
    uint32_t kind = 0;
  };
  static uint32_t VisibleOf(uint32_t state) { return FoldPresence(state) == 2 ? 0 : state; }
  mutable std::mutex mutex_;
  std::map<std::string, Entry> users_;
};

// Installs the 10/x handlers, chains onto the login (2/2) and watches
// connections close.
void InstallPresenceHandlers(LinkServer* server, PresenceBook* book);

}  // namespace standin

#endif  // TOOLS_STANDIN_PRESENCE_H_
