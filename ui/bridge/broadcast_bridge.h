// Company broadcast notices: the enterprise service's callback stores each
// notice in the message history (id "system", type 4, subtype 10, the title
// in msg_param, the content in msg_body) and announces it as
// "vela_notification_get_broadcast_message"; the readers give the stored
// notices back to the history viewer and the notice view.
//
// Threads: OnBroadcastMessage and ReadBroadcastMessage on the core thread
// (the enterprise service calls the callback there). The readers and
// MarkBroadcastRead on the GUI thread: the history service's reads are
// direct calls. RegisterBroadcastCallback from any thread.
#ifndef UI_BRIDGE_BROADCAST_BRIDGE_H_
#define UI_BRIDGE_BROADCAST_BRIDGE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class IAsynCallbackParam;
class Property;

// The history's conversation id, type and subtype of a notice.
inline constexpr char kBroadcastId[] = "system";
constexpr uint32_t kBroadcastMsgType = 4;
constexpr uint32_t kBroadcastMsgSubtype = 10;

// The enterprise service's broadcast callback (GetBroadcastMessageCallbackParam).
void OnBroadcastMessage(IAsynCallbackParam* param);

// Stores the notice (tags 0x19000ED title, 0x19000EE content, 0x19000EF
// time text; absent tags give empty text) as unread and writes the serial
// the record holds after the insert to |serial| (0 after a failed insert).
// False when the insert failed; false with |serial| untouched without the
// history service.
bool ReadBroadcastMessage(const Property& notice, int64_t* serial);

// OnBroadcastMessage becomes the enterprise service's broadcast callback;
// false without the service.
bool RegisterBroadcastCallback();

// One stored notice as the front end reads it.
struct BroadcastRecord {
  int64_t serial = 0;
  std::string title;    // msg_param
  std::string content;  // msg_body
  int64_t time = 0;     // msg_time, microseconds since 1601
  bool read = true;
};

// Every stored notice, oldest first; nullopt without a core object or the
// history service, or when there is none.
std::optional<std::vector<BroadcastRecord>> ReadAllBroadcasts();
// The notice of |serial|; nullopt when there is none (or no service).
std::optional<BroadcastRecord> ReadBroadcast(int64_t serial);
// Marks one history record read; false without the service.
bool MarkBroadcastRead(int64_t serial);
// Whether a core object exists (the notice view does nothing without one).
bool HasCore();

#endif  // UI_BRIDGE_BROADCAST_BRIDGE_H_
