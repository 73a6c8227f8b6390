// Company broadcast notices: the enterprise service's callback stores each
// notice in the message history (id "system", type 4, subtype 10, the title
// in msg_param, the content in msg_body) and announces it as
// "vela_notification_get_broadcast_message". The windows read the stored
// notices back through BroadcastHistory (ui/bridge/broadcast_history.h).
//
// Threads: OnBroadcastMessage and ReadBroadcastMessage on the core thread
// (the enterprise service calls the callback there).
// RegisterBroadcastCallback from any thread.
#ifndef UI_BRIDGE_BROADCAST_BRIDGE_H_
#define UI_BRIDGE_BROADCAST_BRIDGE_H_

#include <cstdint>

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

#endif  // UI_BRIDGE_BROADCAST_BRIDGE_H_
