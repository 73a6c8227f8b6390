#include "ui/bridge/bridge_records.h"

#include "ui/common/time_text.h"

// Kinds 8 and 9 both map to 2, and kind 7 maps to 6; unlike TeamMsgSubtype, this does not pass the
// kind through unchanged.
uint32_t SessionMsgSubtype(uint32_t kind) {
  switch (kind) {
    case 3: return 3;
    case 4: return 4;
    case 7: return 6;
    case 8:
    case 9: return 2;
    default: return 0;
  }
}

uint32_t TeamMsgSubtype(uint32_t kind) {
  return kind == 2 || kind == 3 || kind == 4 ? kind : 0;
}

int64_t MessageTimeFromText(const std::string& text) {
  return zem_time::ParseTimeText(text).ToInternalValue();
}
