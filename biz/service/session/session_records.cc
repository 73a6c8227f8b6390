/*
 * Reads and writes the session service's wire records field by field, each unmarshal popping
 * exactly what its marshal pushes and in the same order. Pushed chat messages are read instead
 * through UnmarshalReceived, where a BoundedBagReader keeps the fields that IsMessageTag does not
 * name only while they stay within the bound. IsMessageTag is the predicate that decides which
 * fields of a message count as read.
 */
#include "biz/service/session/session_records.h"

void SessionMsgRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(id_);
  message_.marshal(pk);
}

void SessionMsgRequest::unmarshal(const qbase::Unpack& up) {
  id_ = up.pop_varstr();
  message_.unmarshal(up);
}

bool IsMessageTag(uint32_t tag) {
  // Tag 0 is accepted outright; for any other tag the high 16 bits must be the session service id,
  // e.g. field 4 of service 50 is 50 << 16 | 4 = 3276804, and its low half 4 is then matched
  // below.
  if (tag == 0) return true;
  if ((tag >> 16) != kServiceSession) return false;
  switch (tag & 0xFFFF) {
    case 2: case 3: case 4: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14:
    case 20: case 21: case 30: case 32: case 33: case 34:
    case 101:  // a file command's completion text
    case 200:
      return true;
    default:
      return false;
  }
}

size_t SessionMsgRequest::UnmarshalReceived(const qbase::Unpack& up, KnownTag known) {
  id_ = up.pop_varstr();
  // The reader keeps the fields that |known| rejects only while their total stays within the
  // bound; the byte count it returns is what callers compare with kUnknownFieldsBound to log a
  // drop.
  BoundedBagReader reader(known);
  reader.Read(up, &message_);
  return reader.unknown_bytes();
}

void SessionInviteRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(session_id_);
  pk.push_uint32(static_cast<uint32_t>(uids_.size()));
  for (const std::string& uid : uids_) pk.push_varstr(uid);
}

void SessionInviteRequest::unmarshal(const qbase::Unpack& up) {
  session_id_ = up.pop_varstr();
  uint32_t count = up.pop_uint32();
  // Every uid takes at least its two length bytes.
  if (count > up.size() / 2) {
    throw qbase::NException("invite count exceeds the body", qbase::kMarshallErrorCode);
  }
  // The count check throws before this point, so a bad body leaves uids_ as it was; with ten bytes
  // left at most five uids pass, so reserve never sizes past what the body could hold.
  uids_.clear();
  uids_.reserve(count);
  for (uint32_t i = 0; i < count; ++i) uids_.push_back(up.pop_varstr());
}

void SessionLeaveRequest::marshal(qbase::Pack& pk) const { pk.push_varstr(session_id_); }

void SessionLeaveRequest::unmarshal(const qbase::Unpack& up) { session_id_ = up.pop_varstr(); }

void SessionAckRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(uid_);
  // The acknowledgement is the uid followed by the whole SessionMsgRequest layout, so the message
  // goes back in the same shape it was pushed.
  request_.marshal(pk);
}

void SessionAckRequest::unmarshal(const qbase::Unpack& up) {
  uid_ = up.pop_varstr();
  request_.unmarshal(up);
}

void SessionJoinBroadcast::marshal(qbase::Pack& pk) const {
  pk.push_varstr(session_id_);
  pk.push_varstr(uid_);
  info_.marshal(pk);
}

void SessionJoinBroadcast::unmarshal(const qbase::Unpack& up) {
  session_id_ = up.pop_varstr();
  uid_ = up.pop_varstr();
  info_.unmarshal(up);
}

void SessionLeaveBroadcast::marshal(qbase::Pack& pk) const {
  pk.push_varstr(session_id_);
  pk.push_varstr(uid_);
}

void SessionLeaveBroadcast::unmarshal(const qbase::Unpack& up) {
  session_id_ = up.pop_varstr();
  uid_ = up.pop_varstr();
}
