/*
 * Encodes and decodes the team service's records as fixed sequences of fields on qbase Pack and
 * Unpack. Each unmarshal pops fields in exactly the order its marshal pushes them, so the two must
 * change together. Counted lists are read through PopCount, which rejects a count that the bytes
 * left cannot hold before any storage is sized for it. Records holding nested fields, teams,
 * members or a message clear that member before popping into it.
 */
#include "biz/service/team/team_records.h"

namespace {

// A count read off the wire, checked against the bytes left: every entry
// takes at least |min_entry| bytes, so a forged count fails before anything
// is sized for it.
uint32_t PopCount(const qbase::Unpack& up, size_t min_entry) {
  uint32_t count = up.pop_uint32();
  // Dividing instead of multiplying cannot overflow, and it rounds down: with 15 bytes left and
  // min_entry 2, at most 7 entries fit, so a count of 10 throws.
  if (count > up.size() / min_entry) {
    throw qbase::NException("team record: count exceeds the body", qbase::kMarshallErrorCode);
  }
  return count;
}

void PushStrings(qbase::Pack& pk, const std::vector<std::string>& strings) {
  pk.push_uint32(static_cast<uint32_t>(strings.size()));
  for (const std::string& s : strings) pk.push_varstr(s);
}

std::vector<std::string> PopStrings(const qbase::Unpack& up) {
  uint32_t count = PopCount(up, 2);  // a varstr takes at least its length
  // This cap applies on top of the byte check, so a body large enough for many strings is still
  // refused past the per-record limit.
  if (count > kMaxTeamIdsPerRecord) {
    throw qbase::NException("team record: more user ids than a team can have", qbase::kMarshallErrorCode);
  }
  std::vector<std::string> out;
  // Reserving is only done once both checks have passed, so the reservation is bounded by the body
  // and by the cap.
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) out.push_back(up.pop_varstr());
  return out;
}

}  // namespace

void GetAllTeamListRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
}

void GetAllTeamListRequest::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
}

void SyncTeamUserListRequest::marshal(qbase::Pack& pk) const {
  // tags_ is iterated in key order, so the entries go out sorted by team id whatever order they
  // were added in.
  pk.push_uint32(static_cast<uint32_t>(tags_.size()));
  for (const auto& [team_id, tag] : tags_) {
    pk.push_varstr(team_id);
    pk.push_uint32(tag);
  }
}

void SyncTeamUserListRequest::unmarshal(const qbase::Unpack& up) {
  uint32_t count = PopCount(up, 6);  // varstr length + uint32
  // The old tags are dropped first. A repeated team id on the wire overwrites the earlier tag, so
  // the map can end up with fewer entries than count.
  tags_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    // The team id is popped into a local first so it is read before the tag. Writing
    // tags_[up.pop_varstr()] = up.pop_uint32() would, under C++17 rules, evaluate the right side
    // first and read the two fields in the wrong order.
    std::string team_id = up.pop_varstr();
    tags_[team_id] = up.pop_uint32();
  }
}

void TeamOneStringRecord::marshal(qbase::Pack& pk) const { pk.push_varstr(text_); }

void TeamOneStringRecord::unmarshal(const qbase::Unpack& up) { text_ = up.pop_varstr(); }

void TeamStringListRecord::marshal(qbase::Pack& pk) const { PushStrings(pk, user_ids_); }

void TeamStringListRecord::unmarshal(const qbase::Unpack& up) { user_ids_ = PopStrings(up); }

void GetTeamUserListRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(time_tag_);
}

void GetTeamUserListRequest::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
}

void GetSingleTeamLeaveRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(reserved_);
}

void GetSingleTeamLeaveRequest::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  reserved_ = up.pop_uint32();
}

void UpdateTeamRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push(fields_);
}

void UpdateTeamRequest::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  // Clearing first means the decoded fields come only from this body and not from an earlier use
  // of the record.
  fields_.Clear();
  up.pop(fields_);
}

void UpdateTeamUserInfoRequest::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_varstr(user_id_);
  pk.push(fields_);
}

void UpdateTeamUserInfoRequest::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  user_id_ = up.pop_varstr();
  fields_.Clear();
  up.pop(fields_);
}

void TeamUserPairRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_varstr(user_id_);
}

void TeamUserPairRecord::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  user_id_ = up.pop_varstr();
}

// Here the user id comes after the fields, unlike UpdateTeamUserInfoRequest, where it precedes
// them; TeamGetUserInfoResponse uses this same order.
void TeamPropertyUserRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(number_);
  pk.push(fields_);
  pk.push_varstr(user_id_);
}

void TeamPropertyUserRecord::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  number_ = up.pop_uint32();
  fields_.Clear();
  up.pop(fields_);
  user_id_ = up.pop_varstr();
}

void GetAllTeamListResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(user_id_);
  pk.push_uint32(time_tag_);
  pk.push(teams_);
}

void GetAllTeamListResponse::unmarshal(const qbase::Unpack& up) {
  user_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  teams_.Clear();
  up.pop(teams_);
}

void TeamInfoRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(time_tag_);
  pk.push(fields_);
}

void TeamInfoRecord::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  fields_.Clear();
  up.pop(fields_);
}

void TeamGetUserInfoResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(time_tag_);
  pk.push(fields_);
  pk.push_varstr(user_id_);
}

void TeamGetUserInfoResponse::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  fields_.Clear();
  up.pop(fields_);
  user_id_ = up.pop_varstr();
}

void TeamMembersRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(time_tag_);
  pk.push(members_);
}

void TeamMembersRecord::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  members_.Clear();
  up.pop(members_);
}

void TeamGetInvitationResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(number_);
  pk.push(fields_);
  // The invited user ids use the shared count-then-varstr list, so decoding is held to the same
  // byte check and per-record cap as TeamStringListRecord.
  PushStrings(pk, user_ids_);
}

void TeamGetInvitationResponse::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  number_ = up.pop_uint32();
  fields_.Clear();
  up.pop(fields_);
  user_ids_ = PopStrings(up);
}

void TeamUserEventRecord::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_uint32(time_tag_);
  pk.push_varstr(user_id_);
}

void TeamUserEventRecord::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  time_tag_ = up.pop_uint32();
  user_id_ = up.pop_varstr();
}

void TeamSayFailedResponse::marshal(qbase::Pack& pk) const {
  pk.push_varstr(team_id_);
  pk.push_varstr(user_id_);
  pk.push(message_);
}

void TeamSayFailedResponse::unmarshal(const qbase::Unpack& up) {
  team_id_ = up.pop_varstr();
  user_id_ = up.pop_varstr();
  message_.Clear();
  up.pop(message_);
}
