// The notify service's server side (service 12): relays a frame of one
// client to other users and keeps it for those who are offline until they
// ask for it.
//
// Bodies (little-endian; varstr = u16 length + bytes; header = a link frame
// header as on the wire, its length word included):
//   1 relay   {u8 a, u8 b, u32 count, count x varstr uid, header, body}: for
//             each target the inner frame, its key set to the relaying user,
//             goes out in an envelope {varstr "", header, body} as push 12/1
//             to every connection of the target; for a target known here
//             with no connection it is kept under a fresh key instead
//   4 fetch   {}: every envelope kept for the user, {varstr key, header,
//             body}, as push 12/4, oldest first (they stay until deleted)
//   3 delete  {varstr key, header}: forgets the user's envelope with that key
// None is answered (the client awaits no answer); a request that does not
// read is logged and dropped. Keys are decimal numbers counted server-wide.
//
// One-to-one chat messages (50/7) to a known user with no connection are
// kept the same way (inner frame 50/7 as the chat handler pushes it: key =
// the sender, body {varstr sender, bag}),
// so they reach the user at the next login; InstallNotifyHandlers chains
// onto the 50/7 handler installed before it, which gets every other 50/7.
#ifndef TOOLS_STANDIN_NOTIFY_HANDLER_H_
#define TOOLS_STANDIN_NOTIFY_HANDLER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

class Accounts;
class LinkServer;

constexpr uint16_t kServiceNotify = 12;
constexpr uint16_t kCmdNotifyRelay = 1;
constexpr uint16_t kCmdNotifyDelete = 3;
constexpr uint16_t kCmdNotifyFetch = 4;
// Envelopes kept per user at most; later ones are refused with a log line.
constexpr size_t kMaxKeptNotifications = 10000;

struct KeptNotification {
  std::string key;
  Frame inner;          // header fields and body
  uint32_t length = 0;  // the inner header's length word, as given
};

// Envelopes kept for users who were offline. Thread-safe.
class NotifyBook {
 public:
  // What is kept for |user|, oldest first.
  std::vector<KeptNotification> Kept(const std::string& user) const;
  // Keeps |inner| for |user|; its key ("" when the user has too many).
  std::string Keep(const std::string& user, const Frame& inner, uint32_t length);
  // Forgets |user|'s envelope |key|; false when there is none.
  bool Forget(const std::string& user, const std::string& key);

 private:
  mutable std::mutex mutex_;
  uint64_t last_key_ = 0;
  std::map<std::string, std::vector<KeptNotification>> kept_;
};

// |accounts| says who is known (null: everyone).
void InstallNotifyHandlers(LinkServer* server, NotifyBook* book, const Accounts* accounts);

// The body of one envelope.
std::string NotifyEnvelope(const std::string& key, const Frame& inner, uint32_t length);

}  // namespace standin

#endif  // TOOLS_STANDIN_NOTIFY_HANDLER_H_
