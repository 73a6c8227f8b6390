// The team records against bytes written by hand from the protocol's tables:
// every request as sent, every answer and push as read, and counts that
// claim more entries than the body holds.
#include "biz/service/team/team_records.h"

#include <gtest/gtest.h>

#include <fstream>

#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::PropertyBytes;
using zem_test::VarStr;

// Builds a Property by setting each tag to its string with SetString, in the order given. Each
// request built with it is then compared with PropertyBytes of the same pairs.
Property Bag(std::initializer_list<std::pair<uint32_t, const char*>> fields) {
  Property p;
  for (const auto& [tag, value] : fields) p.SetString(tag, value);
  return p;
}

// Each tag is the service id 60 (0x3C) in the high 16 bits and the field number in the low 16. So
// kTeamInfoValid, field 121, is 0x3C0079.
TEST(TeamRecordsTest, FieldTags) {
  EXPECT_EQ(kTeamInfoName, 0x3C0002u);
  EXPECT_EQ(kTeamInfoValid, 0x3C0079u);
  EXPECT_EQ(kTeamUserCardName, 0x3C0066u);
  EXPECT_EQ(kTeamUserRole, 0x3C006Cu);
  EXPECT_EQ(kTeamUserBlockedByMe, 0x3C0073u);
  EXPECT_EQ(kTeamUserInviteMsg, 0x3C0074u);
  EXPECT_EQ(kTeamConfMemberLimit, 0x3C012Fu);
  EXPECT_EQ(kTeamMsgSerial, 0x3C00C8u);
  EXPECT_EQ(kTeamMsgFont, 0x3C00CDu);
}

TEST(TeamRecordsTest, RequestBytes) {
  GetAllTeamListRequest all;
  all.user_id_ = "me";
  // Four distinct bytes show the byte order: the expected "\x04\x03\x02\x01" puts the low byte
  // first.
  all.time_tag_ = 0x01020304;
  SyncTeamUserListRequest sync;
  // Given out of order: std::map keeps its keys sorted, so "t1" with tag 0 is written before "t2"
  // with tag 9.
  sync.tags_ = {{"t2", 9}, {"t1", 0}};  // sent in ascending team id
  TeamGetMultiUsersInfoRequest multi;
  multi.user_ids_ = {"a", "bc"};
  GetTeamUserListRequest list;
  list.team_id_ = "t1";
  list.time_tag_ = 7;
  GetSingleTeamLeaveRequest single;
  single.team_id_ = "t1";
  UpdateTeamRequest update;
  update.team_id_ = "t1";
  update.fields_ = Bag({{kTeamInfoBoard, "b"}});
  UpdateTeamUserInfoRequest update_user;
  update_user.team_id_ = "t1";
  update_user.user_id_ = "bob";
  update_user.fields_ = Bag({{kTeamUserRole, "1"}, {kTeamUserMuted, "0"}});
  RefuseRequestRequest refuse;
  refuse.team_id_ = "t1";
  refuse.fields_ = Bag({{kTeamUserRequestMsg, "no"}});
  refuse.user_id_ = "dave";
  TeamSayRequest say;
  say.team_id_ = "t1";
  say.fields_ = Bag({{kTeamMsgSerial, "1"}, {kTeamMsgType, "1"}, {kTeamMsgBody, "hi"}});
  say.user_id_ = "me";
  // Commands 21 and 22 have no record of their own. Mulmable writes the team-id half and then the
  // user half (one id, or a counted list) back to back.
  TeamGetInfoRequest info_part("t1");
  TeamGetUserInfoRequest user_part("bob");

  // The name travels with the bytes so that a failing comparison says which command it was.
  struct Case {
    const char* name;
    std::string got, want;
  };
  const Case cases[] = {
      {"10 team list", Marshal(all), VarStr("me") + "\x04\x03\x02\x01"},
      {"26 member lists", Marshal(sync),
       LeU32(2) + VarStr("t1") + LeU32(0) + VarStr("t2") + LeU32(9)},
      {"26 no teams", Marshal(SyncTeamUserListRequest()), LeU32(0)},
      {"4 team info", Marshal(TeamGetInfoRequest("t1")), VarStr("t1")},
      {"21 member info", Marshal(qbase::Mulmable(info_part, user_part)),
       VarStr("t1") + VarStr("bob")},
      {"22 members' info", Marshal(qbase::Mulmable(info_part, multi)),
       VarStr("t1") + LeU32(2) + VarStr("a") + VarStr("bc")},
      {"11 member list", Marshal(list), VarStr("t1") + LeU32(7)},
      {"23 requesters", Marshal(TeamGetRequesterstRequest("t1")), VarStr("t1")},
      {"24 leave notices", Marshal(TeamGetAllLeaveNotifyRequest()), ""},
      {"25 one team's leave notices", Marshal(single), VarStr("t1") + LeU32(0)},
      {"3 update team", Marshal(update), VarStr("t1") + PropertyBytes({{0x3C0012, "b"}})},
      {"20 update member", Marshal(update_user),
       VarStr("t1") + VarStr("bob") + PropertyBytes({{0x3C006C, "1"}, {0x3C006E, "0"}})},
      {"13 accept invitation", Marshal(AcceptInviteRequest("t1")), VarStr("t1")},
      {"16 accept request", Marshal(AcceptRequestRequest("t1", "dave")),
       VarStr("t1") + VarStr("dave")},
      {"17 refuse request", Marshal(refuse),
       VarStr("t1") + LeU32(0) + PropertyBytes({{0x3C0071, "no"}}) + VarStr("dave")},
      {"18 kick", Marshal(KickTeamUserRequest("t1", "carol")), VarStr("t1") + VarStr("carol")},
      {"19 leave", Marshal(LeaveTeamRequest("t1", "bob")), VarStr("t1") + VarStr("bob")},
      {"27 presence", Marshal(TeamUserPresRequest("me")), VarStr("me")},
      {"15 join", Marshal(StrProperty("t1", Bag({{kTeamUserRequestMsg, "let me in"}}))),
       VarStr("t1") + PropertyBytes({{0x3C0071, "let me in"}})},
      {"5 configuration", Marshal(Property()), LeU32(0)},
      {"50 say", Marshal(say),
       VarStr("t1") + LeU32(0) +
           PropertyBytes({{0x3C00C8, "1"}, {0x3C00C9, "1"}, {0x3C00CB, "hi"}}) + VarStr("me")},
  };
  // Each case is checked on its own, so one mismatch does not hide the others.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Reads |bytes| into |record| and checks that nothing is left over.
template <typename T>
T Read(const std::string& bytes) {
  T record;
  qbase::Unpack up(bytes.data(), bytes.size());
  up.pop(record);
  // Nothing may be left unread: a reader that stops early would pass the field checks and fail
  // here.
  EXPECT_EQ(up.size(), 0u);
  return record;
}

TEST(TeamRecordsTest, AnswersAndPushes) {
  const std::string tinfo = PropertyBytes({{0x3C0002, "T1"}, {0x3C0079, "1"}});
  const std::string member = PropertyBytes({{0x3C006C, "2"}, {0x3C0079, "1"}});

  // Tag 5, then a MapProperty of one entry: key "t1" and its tinfo row.
  auto all = Read<GetAllTeamListResponse>(VarStr("me") + LeU32(5) + LeU32(1) + VarStr("t1") +
                                          tinfo);
  EXPECT_EQ(all.user_id_, "me");
  EXPECT_EQ(all.time_tag_, 5u);
  EXPECT_EQ(all.teams_.GetProperty("t1").GetString(kTeamInfoName), "T1");

  auto info = Read<TeamGetInfoResponse>(VarStr("t1") + LeU32(6) + tinfo);
  EXPECT_EQ(info.team_id_, "t1");
  EXPECT_EQ(info.time_tag_, 6u);
  EXPECT_EQ(info.fields_.GetUint32(kTeamInfoValid), 1u);

  auto user = Read<TeamGetUserInfoResponse>(VarStr("t1") + LeU32(7) + member + VarStr("bob"));
  EXPECT_EQ(user.user_id_, "bob");
  EXPECT_EQ(user.fields_.GetUint32(kTeamUserRole), 2u);

  // Member "b" carries an empty Property (count 0), which must still read as a row of its own,
  // giving two entries.
  auto list = Read<GetTeamUserListResponse>(VarStr("t1") + LeU32(8) + LeU32(2) + VarStr("a") +
                                            member + VarStr("b") + PropertyBytes({}));
  EXPECT_EQ(list.team_id_, "t1");
  EXPECT_EQ(list.time_tag_, 8u);
  ASSERT_EQ(list.members_.size(), 2u);
  EXPECT_TRUE(list.members_.GetProperty("b").empty());

  auto requesters = Read<TeamGetRequestersResponse>(LeU32(2) + VarStr("d") + VarStr("e"));
  EXPECT_EQ(requesters.user_ids_, (std::vector<std::string>{"d", "e"}));

  // The uint32 after the team id reads into number_, and the Property holding tag 116 comes before
  // the counted list of one id.
  auto invitation = Read<TeamGetInvitationResponse>(
      VarStr("t1") + LeU32(3) + PropertyBytes({{0x3C0074, "join us"}}) + LeU32(1) +
      VarStr("bob"));
  EXPECT_EQ(invitation.number_, 3u);
  EXPECT_EQ(invitation.fields_.GetString(kTeamUserInviteMsg), "join us");
  EXPECT_EQ(invitation.user_ids_, std::vector<std::string>{"bob"});

  auto event = Read<TeamKickResponse>(VarStr("t1") + LeU32(9) + VarStr("carol"));
  EXPECT_EQ(event.team_id_, "t1");
  EXPECT_EQ(event.time_tag_, 9u);
  EXPECT_EQ(event.user_id_, "carol");

  auto request = Read<TeamGetRequestResponse>(VarStr("t1") + LeU32(0) +
                                              PropertyBytes({{0x3C0071, "hi"}}) + VarStr("dave"));
  EXPECT_EQ(request.fields_.GetString(kTeamUserRequestMsg), "hi");
  EXPECT_EQ(request.user_id_, "dave");

  // The uint32 after the team id reads into number_ unchanged; the message Property and then the
  // sender follow.
  auto said = Read<TeamSayResponse>(VarStr("t1") + LeU32(77) + PropertyBytes({{0x3C00CB, "x"}}) +
                                    VarStr("alice"));
  EXPECT_EQ(said.number_, 77u);
  EXPECT_EQ(said.fields_.GetString(kTeamMsgBody), "x");
  EXPECT_EQ(said.user_id_, "alice");

  auto failed = Read<TeamSayFailedResponse>(VarStr("t1") + VarStr("bob") +
                                            PropertyBytes({{0x3C00CB, "x"}}));
  EXPECT_EQ(failed.user_id_, "bob");
  EXPECT_EQ(failed.message_.GetString(kTeamMsgBody), "x");
  // Unlike TeamPropertyUserRecord, the user id comes before the Property and there is no uint32.
  // Writing the record back gives the bytes it was read from.
  EXPECT_EQ(Marshal(failed), VarStr("t1") + VarStr("bob") + PropertyBytes({{0x3C00CB, "x"}}));
}

// A count beyond what the body can hold is a marshalling error before
// anything is sized for it; a body cut short is one too.
template <typename T>
void ExpectRefused(const char* name, const std::string& bytes) {
  // Every refusal must surface as an NException from pop, not as a crash or a partly filled
  // record.
  T record;
  qbase::Unpack up(bytes.data(), bytes.size());
  EXPECT_THROW(up.pop(record), qbase::NException) << name;
}

TEST(TeamRecordsTest, ForgedCountsAndShortBodies) {
  // The count claims 0x7FFFFFFF ids while the body holds one id of three bytes.
  ExpectRefused<TeamGetRequestersResponse>("requesters", LeU32(0x7FFFFFFF) + VarStr("d"));
  // Team id, uint32 0, an empty Property (count 0), then a count of 3 with only one id behind it.
  ExpectRefused<TeamGetInvitationResponse>(
      "invitation", VarStr("t1") + LeU32(0) + LeU32(0) + LeU32(3) + VarStr("bob"));
  // More ids than any team holds, each present: refused as well.
  std::string ids = LeU32(kMaxTeamIdsPerRecord + 1);
  // i runs from 0 through kMaxTeamIdsPerRecord, adding kMaxTeamIdsPerRecord + 1 empty ids of two
  // bytes each. The bytes hold every id counted, so only the cap can refuse these lists.
  for (uint32_t i = 0; i <= kMaxTeamIdsPerRecord; ++i) ids += VarStr("");
  ExpectRefused<TeamGetInvitationResponse>("invitation ids", VarStr("t1") + LeU32(0) + LeU32(0) + ids);
  ExpectRefused<TeamGetRequestersResponse>("requester ids", ids);
  // Two pairs announced, one present.
  ExpectRefused<SyncTeamUserListRequest>("member lists", LeU32(2) + VarStr("t1") + LeU32(0));
  // The uint32 tag is cut to two bytes, so the user id is never reached.
  ExpectRefused<TeamKickResponse>("short event", VarStr("t1") + std::string("\x01\x00", 2));
  // Team id and tag 1, then a map count of 5 with one key and no Property after it.
  ExpectRefused<GetTeamUserListResponse>("member map",
                                         VarStr("t1") + LeU32(1) + LeU32(5) + VarStr("a"));
}

// A KiB field of /proc/self/status ("VmRSS", "VmHWM"); -1 when missing.
long StatusKiB(const std::string& field) {
  // Returns at the first line that starts with the field and a colon. std::stol skips the spaces
  // and stops at the unit, so "VmHWM:   5120 kB" gives 5120. A missing file or field gives -1.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// An invitation naming 8 million (empty) ids is refused before anything is
// sized for them: the peak resident size grows by far less than the 256 MB
// eight million strings would take.
TEST(TeamRecordsTest, EightMillionIdsRefusedInBoundedMemory) {
  // Eight million empty varstrs take 16,000,000 bytes, so every counted id is present and only
  // kMaxTeamIdsPerRecord can refuse the list.
  std::string body = VarStr("t1") + LeU32(0) + LeU32(0) + LeU32(8000000);
  body.append(16000000, '\0');
  // Writing 5 to clear_refs resets VmHWM to the current resident size, so the peak read afterwards
  // excludes building the body.
  std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
  const long before = StatusKiB("VmRSS");
  ExpectRefused<TeamGetInvitationResponse>("8 million ids", body);
  const long peak = StatusKiB("VmHWM");
  // -1 from StatusKiB means /proc could not be read, and the growth below would mean nothing.
  ASSERT_GT(before, 0);
  RecordProperty("peak_rss_growth_kib", std::to_string(peak - before));
  // 32 MiB is an eighth of the 256 MB that sizing for every id would take.
  EXPECT_LT(peak - before, 32 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
}

}  // namespace
