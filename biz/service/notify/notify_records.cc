/*
 * Packs and unpacks the notify records with qbase::Pack and Unpack; each reader pops fields in the
 * order its writer pushes them.
 */
#include "biz/service/notify/notify_records.h"

void CtoCNotifyMsg::marshal(qbase::Pack& pk) const {
  pk.push_uint8(a_ ? 1 : 0);
  pk.push_uint8(b_ ? 1 : 0);
  pk.push_uint32(static_cast<uint32_t>(uids_.size()));
  for (const std::string& uid : uids_) pk.push_varstr(uid);
  header_.marshal(pk);
  body_.marshal(pk);
}

void UpdateLeaveMsgRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(key_);
  header_.marshal(pk);
}

void UpdateLeaveMsgRequest::unmarshal(const qbase::Unpack& up) {
  key_ = up.pop_varstr();
  header_.unmarshal(up);
}

void NotifyEnvelope::marshal(qbase::Pack& pk) const {
  pk.push_varstr(key_);
  header_.marshal(pk);
  pk.push(body_.data(), body_.size());
}

void NotifyEnvelope::unmarshal(const qbase::Unpack& up) {
  key_ = up.pop_varstr();
  header_.unmarshal(up);
  // The body is the rest of up, copied by size; popping all of it next leaves up empty, so a read
  // envelope writes back the same bytes.
  body_.assign(up.data(), up.size());
  up.pop_fetch_ptr(up.size());
}
