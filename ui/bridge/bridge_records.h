// Small pieces the message bridges share: the history subtype maps and the
// history time of a message's time text.
//
// Threads: any.
#ifndef UI_BRIDGE_BRIDGE_RECORDS_H_
#define UI_BRIDGE_BRIDGE_RECORDS_H_

#include <cstdint>
#include <string>

// History msg_subtype of a one-to-one message by its kind (tag 0x320002):
// 3 -> 3, 4 -> 4, 7 -> 6, 8 -> 2, 9 -> 2, any other -> 0.
uint32_t SessionMsgSubtype(uint32_t kind);
// History msg_subtype of a team message by its kind (tag 0x3C00C9):
// 2 -> 2, 3 -> 3, 4 -> 4, any other -> 0.
uint32_t TeamMsgSubtype(uint32_t kind);
// The history time (microseconds since 1601) of a time text as the messages
// carry it ("2024-03-05 14:07:09"); 0 for text that is not a time.
int64_t MessageTimeFromText(const std::string& text);

#endif  // UI_BRIDGE_BRIDGE_RECORDS_H_
