/*
 * Encodes and decodes the presence-refresh records field by field in the order their layouts give,
 * each composite record handing its list and row map to StringListMable and MapProperty. It also
 * decides whether a notice text holds any byte worth showing.
 */
#include "biz/service/enterprise/enterprise_records.h"

void StringListMable::marshal(qbase::Pack& pk) const {
  pk.push_uint32(static_cast<uint32_t>(items_.size()));
  for (const std::string& s : items_) pk.push_varstr(s);
}

void StringListMable::unmarshal(const qbase::Unpack& up) {
  // Items are appended after any already held, one varstr per count, so decoding into a fresh
  // object yields exactly the sent list.
  uint32_t count = up.pop_uint32();
  // A count beyond the body throws when the body runs out.
  for (uint32_t i = 0; i < count; ++i) items_.push_back(up.pop_varstr());
}

void RefreshPresDepRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(enterprise_id_);
  ids_.marshal(pk);
}

void RefreshPresDepRequest::unmarshal(const qbase::Unpack& up) {
  enterprise_id_ = up.pop_varstr();
  ids_.unmarshal(up);
}

void RefreshPresDepResponse::marshal(qbase::Pack& pk) const {
  ids_.marshal(pk);
  rows_.marshal(pk);
}

void RefreshPresDepResponse::unmarshal(const qbase::Unpack& up) {
  ids_.unmarshal(up);
  rows_.unmarshal(up);
}

bool HasVisibleText(const std::string& text) {
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    // Example: "\t \n" gives false, since the space is skipped and tab (9) and newline (10) are
    // below 30; "é" gives true because its UTF-8 bytes 0xC3 0xA9 are at least 30 as unsigned.
    if (b != ' ' && b >= 30) return true;
  }
  return false;
}
