// Feeds arbitrary bytes to the team service's readers of server data: every
// answer and push body. A body that reads must marshal to bytes that read
// back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "biz/service/team/team_records.h"

namespace {

std::string Bytes(const qbase::Marshallable& record) {
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  record.marshal(pk);
  return std::string(pk.data(), pk.size());
}

template <typename Record>
void ReadBack(const std::string& bytes) {
  Record record;
  try {
    qbase::Unpack(bytes.data(), bytes.size()).pop(record);
  } catch (const qbase::NException&) {
    return;
  }
  const std::string once = Bytes(record);
  Record again;
  qbase::Unpack(once.data(), once.size()).pop(again);
  if (Bytes(again) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadBack<GetAllTeamListResponse>(bytes);
  ReadBack<TeamGetInfoResponse>(bytes);
  ReadBack<TeamGetUserInfoResponse>(bytes);
  ReadBack<GetTeamUserListResponse>(bytes);
  ReadBack<TeamGetRequestersResponse>(bytes);
  ReadBack<TeamGetInvitationResponse>(bytes);
  ReadBack<TeamUserEventRecord>(bytes);
  ReadBack<TeamPropertyUserRecord>(bytes);
  ReadBack<TeamSayFailedResponse>(bytes);
  ReadBack<SyncTeamUserListRequest>(bytes);
  return 0;
}
