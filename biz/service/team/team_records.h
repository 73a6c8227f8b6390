// Wire records, commands and field tags of the team service (id 60). Strings
// are varstr (uint16 length + bytes), integers little-endian; a Property is
// uint32 count + (uint32 tag, varstr) pairs and a MapProperty uint32 count +
// (varstr key, Property) pairs (base/util/property.h). "tag" below is a time
// tag: "tinfo" for the team list, ("tlist", team id) for a member list.
//
// Requests (fields in wire order):
//   GetAllTeamListRequest        varstr user id; uint32 "tinfo" tag        (10)
//   SyncTeamUserListRequest      uint32 count; count x (varstr team id;
//                                uint32 tag), ascending team id            (26)
//   TeamGetInfoRequest           varstr team id                    (4; 21, 22)
//   TeamGetUserInfoRequest       varstr user id          (second half of 21)
//   TeamGetMultiUsersInfoRequest uint32 count; count x varstr user id (of 22)
//   GetTeamUserListRequest       varstr team id; uint32 tag (0 = all)      (11)
//   TeamGetRequesterstRequest    varstr team id                            (23)
//   TeamGetAllLeaveNotifyRequest nothing                                   (24)
//   GetSingleTeamLeaveRequest    varstr team id; uint32 0                  (25)
//   UpdateTeamRequest            varstr team id; Property                   (3)
//   UpdateTeamUserInfoRequest    varstr team id; varstr user id; Property  (20)
//   AcceptInviteRequest          varstr team id                        (13, 14)
//   AcceptRequestRequest         varstr team id; varstr user id            (16)
//   RefuseRequestRequest         varstr team id; uint32 0; Property {113 =
//                                reason}; varstr user id                   (17)
//   KickTeamUserRequest          varstr team id; varstr user id            (18)
//   LeaveTeamRequest             varstr team id; varstr user id            (19)
//   TeamUserPresRequest          varstr text                               (27)
//   TeamSayRequest               varstr team id; uint32 0; Property message;
//                                varstr sender                         (50, 51)
// Command 15 carries a StrProperty (team id, {113 = message}); command 5 an
// empty Property; commands 21 and 22 the two halves one after the other.
//
// Answers and pushes:
//   GetAllTeamListResponse       varstr user id; uint32 tag; MapProperty
//                                team id -> "tinfo" row                    (10)
//   TeamGetInfoResponse          varstr team id; uint32 tag; Property       (4)
//   TeamGetUserInfoResponse      varstr team id; uint32 tag; Property;
//                                varstr user id                            (21)
//   TeamGetMultiUsersInfoResponse varstr team id; uint32 tag; MapProperty  (22)
//   GetTeamUserListResponse      varstr team id; uint32 tag; MapProperty
//                                user id -> "tlist" row            (11, push 26)
//   TeamGetRequestersResponse    uint32 count; count x varstr user id      (23)
//   TeamUpdateInfoResponse       varstr team id; uint32 tag; Property  (push 3)
//   TeamGetInvitationResponse    varstr team id; uint32; Property; uint32
//                                count; count x varstr user id        (push 12)
//   TeamAcceptInvitationResponse varstr team id; uint32 tag; varstr user id
//                                                                 (push 13, 14)
//   TeamGetRequestResponse       varstr team id; uint32; Property; varstr
//                                user id                              (push 15)
//   TeamAcceptRequestResponse    varstr team id; uint32; varstr user id (p. 16)
//   TeamRefuseRequestResponse    varstr team id; uint32 tag; Property; varstr
//                                user id                              (push 17)
//   TeamKickResponse, TeamLeaveResponse
//                                varstr team id; uint32 tag; varstr user id
//                                                                 (push 18, 19)
//   TeamUpdateUserInfoResponse   varstr team id; uint32; varstr user id (p. 20)
//   TeamSayResponse              as TeamSayRequest                   (push 50)
//   TeamSayFailedResponse        varstr team id; varstr user id; Property
//                                                                     (push 52)
// The dismissal push (2) is a bare varstr team id.
//
// Readers throw qbase::NException (5005) on a short or malformed body; a
// count is checked against the bytes left before anything is sized for it.
// Plain values: any thread.
#ifndef BIZ_SERVICE_TEAM_TEAM_RECORDS_H_
#define BIZ_SERVICE_TEAM_TEAM_RECORDS_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service_ids.h"

// Commands of service 60.
enum TeamCommand : uint16_t {
  kTeamCmdDismissed = 2,
  kTeamCmdUpdateInfo = 3,
  kTeamCmdGetInfo = 4,
  kTeamCmdGetConf = 5,
  kTeamCmdGetAllTeamList = 10,
  kTeamCmdGetUserList = 11,
  kTeamCmdInvitation = 12,
  kTeamCmdAcceptInvite = 13,
  kTeamCmdRefuseInvite = 14,
  kTeamCmdJoin = 15,
  kTeamCmdAcceptRequest = 16,
  kTeamCmdRefuseRequest = 17,
  kTeamCmdKick = 18,
  kTeamCmdLeave = 19,
  kTeamCmdUpdateUserInfo = 20,
  kTeamCmdGetUserInfo = 21,
  kTeamCmdGetMultiUserInfo = 22,
  kTeamCmdGetRequesters = 23,
  kTeamCmdAllLeaveNotify = 24,
  kTeamCmdSingleLeave = 25,
  kTeamCmdSyncUserList = 26,
  kTeamCmdUserPres = 27,
  kTeamCmdSay = 50,
  kTeamCmdSayAck = 51,
  kTeamCmdSayFailed = 52,
};

// Datasets of the service.
inline constexpr char kTeamInfoDataset[] = "tinfo";
inline constexpr char kTeamListDataset[] = "tlist";
inline constexpr char kTeamConfDataset[] = "tconf";
inline constexpr char kExpandTeamsDataset[] = "expandteams";

// A "tinfo" row (one per team).
enum TeamInfoField : uint32_t {
  kTeamInfoName = MakeTag(kServiceTeam, 2),
  kTeamInfoField3 = MakeTag(kServiceTeam, 3),
  kTeamInfoOwner = MakeTag(kServiceTeam, 4),
  kTeamInfoLevel = MakeTag(kServiceTeam, 10),
  kTeamInfoAuthType = MakeTag(kServiceTeam, 16),  // 0 join at once, 1 approval, 2 closed
  kTeamInfoDescription = MakeTag(kServiceTeam, 17),
  kTeamInfoBoard = MakeTag(kServiceTeam, 18),
  kTeamInfoValid = MakeTag(kServiceTeam, 121),
};

// A "tlist" row (team id ":" user id, one per member known here).
enum TeamUserField : uint32_t {
  kTeamUserField101 = MakeTag(kServiceTeam, 101),  // always sent with a member update
  kTeamUserCardName = MakeTag(kServiceTeam, 102),
  kTeamUserGender = MakeTag(kServiceTeam, 103),
  kTeamUserTelephone = MakeTag(kServiceTeam, 104),
  kTeamUserEmail = MakeTag(kServiceTeam, 105),
  kTeamUserAddress = MakeTag(kServiceTeam, 106),
  kTeamUserMemo = MakeTag(kServiceTeam, 107),
  kTeamUserRole = MakeTag(kServiceTeam, 108),  // TeamMemberRole
  kTeamUserMsgMode = MakeTag(kServiceTeam, 109),
  kTeamUserMuted = MakeTag(kServiceTeam, 110),
  kTeamUserInviter = MakeTag(kServiceTeam, 111),
  kTeamUserRequestMsg = MakeTag(kServiceTeam, 113),
  kTeamUserBlockedByMe = MakeTag(kServiceTeam, 115),  // local only
  kTeamUserInviteMsg = MakeTag(kServiceTeam, 116),
  kTeamUserValid = MakeTag(kServiceTeam, 121),
};

// A "tconf" row ("TeamLevel1" .. "TeamLevel13").
enum TeamConfField : uint32_t {
  kTeamConfField301 = MakeTag(kServiceTeam, 301),
  kTeamConfField302 = MakeTag(kServiceTeam, 302),
  kTeamConfMemberLimit = MakeTag(kServiceTeam, 303),
};

// A team message Property.
enum TeamMsgField : uint32_t {
  kTeamMsgSerial = MakeTag(kServiceTeam, 200),
  kTeamMsgType = MakeTag(kServiceTeam, 201),  // 1 text
  kTeamMsgBody = MakeTag(kServiceTeam, 203),
  kTeamMsgTime = MakeTag(kServiceTeam, 204),
  kTeamMsgFont = MakeTag(kServiceTeam, 205),
};
constexpr uint32_t kTeamMsgTypeText = 1;
// A type that a push with serial 0 does not deliver.
constexpr uint32_t kTeamMsgTypeNotPushed = 5;

// Roles (kTeamUserRole and ITeamService::GetMemberRole).
enum TeamMemberRole : uint32_t {
  kTeamRoleOwner = 0,
  kTeamRoleAdmin = 1,
  kTeamRoleMember = 2,
  kTeamRoleNotMember3 = 3,  // 3 and 4: rows that do not count as members
  kTeamRoleNotMember4 = 4,
  kTeamRoleNone = 0xFFFFFFFF,  // no row
};

// Result codes of the join and search callbacks that the front end reads.
enum : int32_t {
  kTeamResultNotFound = 404,
  kTeamResultNoAccess = 803,
  kTeamResultMemberLimit = 806,
  kTeamResultFiltered1100 = 1100,
  kTeamResultFiltered1101 = 1101,
};

// ---- requests ----

class GetAllTeamListRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
};

class SyncTeamUserListRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::map<std::string, uint32_t> tags_;  // team id -> member-list tag
};

// One varstr: the team id (TeamGetInfoRequest, TeamGetRequesterstRequest,
// AcceptInviteRequest) or a user id (TeamGetUserInfoRequest) or a text
// (TeamUserPresRequest).
class TeamOneStringRecord : public qbase::Marshallable {
 public:
  TeamOneStringRecord() = default;
  explicit TeamOneStringRecord(std::string text) : text_(std::move(text)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string text_;
};
class TeamGetInfoRequest : public TeamOneStringRecord {
  using TeamOneStringRecord::TeamOneStringRecord;
};
class TeamGetUserInfoRequest : public TeamOneStringRecord {
  using TeamOneStringRecord::TeamOneStringRecord;
};
class TeamGetRequesterstRequest : public TeamOneStringRecord {
  using TeamOneStringRecord::TeamOneStringRecord;
};
class AcceptInviteRequest : public TeamOneStringRecord {
  using TeamOneStringRecord::TeamOneStringRecord;
};
class TeamUserPresRequest : public TeamOneStringRecord {
  using TeamOneStringRecord::TeamOneStringRecord;
};

// The most user ids a list in a team record may name: a team holds at most
// its level's member limit (1000 by default), so a longer list is taken as a
// malformed frame (refused when read, before anything is sized for it).
constexpr uint32_t kMaxTeamIdsPerRecord = 5000;

// uint32 count; count x varstr (TeamGetMultiUsersInfoRequest,
// TeamGetRequestersResponse, and the ids of TeamGetInvitationResponse); at
// most kMaxTeamIdsPerRecord.
class TeamStringListRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::vector<std::string> user_ids_;
};
class TeamGetMultiUsersInfoRequest : public TeamStringListRecord {};
class TeamGetRequestersResponse : public TeamStringListRecord {};

// varstr team id; uint32 tag (GetTeamUserListRequest).
class GetTeamUserListRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t time_tag_ = 0;
};

class TeamGetAllLeaveNotifyRequest : public qbase::Voidmable {};

class GetSingleTeamLeaveRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t reserved_ = 0;
};

class UpdateTeamRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  Property fields_;
};

class UpdateTeamUserInfoRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  std::string user_id_;
  Property fields_;
};

// varstr team id; varstr user id (AcceptRequestRequest, KickTeamUserRequest,
// LeaveTeamRequest).
class TeamUserPairRecord : public qbase::Marshallable {
 public:
  TeamUserPairRecord() = default;
  TeamUserPairRecord(std::string team_id, std::string user_id)
      : team_id_(std::move(team_id)), user_id_(std::move(user_id)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  std::string user_id_;
};
class AcceptRequestRequest : public TeamUserPairRecord {
  using TeamUserPairRecord::TeamUserPairRecord;
};
class KickTeamUserRequest : public TeamUserPairRecord {
  using TeamUserPairRecord::TeamUserPairRecord;
};
class LeaveTeamRequest : public TeamUserPairRecord {
  using TeamUserPairRecord::TeamUserPairRecord;
};

// varstr team id; uint32; Property; varstr user id (RefuseRequestRequest,
// TeamSayRequest, TeamSayResponse, TeamGetRequestResponse,
// TeamRefuseRequestResponse).
class TeamPropertyUserRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t number_ = 0;  // 0 in requests; the member-list tag in push 17
  Property fields_;
  std::string user_id_;
};
class RefuseRequestRequest : public TeamPropertyUserRecord {};
class TeamSayRequest : public TeamPropertyUserRecord {};
class TeamSayResponse : public TeamPropertyUserRecord {};
class TeamGetRequestResponse : public TeamPropertyUserRecord {};
class TeamRefuseRequestResponse : public TeamPropertyUserRecord {};

// ---- answers and pushes ----

class GetAllTeamListResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
  MapProperty teams_;
};

// varstr team id; uint32 tag; Property (TeamGetInfoResponse,
// TeamUpdateInfoResponse).
class TeamInfoRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t time_tag_ = 0;
  Property fields_;
};
class TeamGetInfoResponse : public TeamInfoRecord {};
class TeamUpdateInfoResponse : public TeamInfoRecord {};

class TeamGetUserInfoResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t time_tag_ = 0;
  Property fields_;
  std::string user_id_;
};

// varstr team id; uint32 tag; MapProperty user id -> row
// (TeamGetMultiUsersInfoResponse, GetTeamUserListResponse).
class TeamMembersRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t time_tag_ = 0;
  MapProperty members_;
};
class TeamGetMultiUsersInfoResponse : public TeamMembersRecord {};
class GetTeamUserListResponse : public TeamMembersRecord {};

class TeamGetInvitationResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t number_ = 0;
  Property fields_;
  std::vector<std::string> user_ids_;
};

// varstr team id; uint32; varstr user id (pushes 13, 14, 16, 18, 19, 20).
class TeamUserEventRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  uint32_t time_tag_ = 0;  // the member-list tag (13, 14, 18, 19); unused otherwise
  std::string user_id_;
};
class TeamAcceptInvitationResponse : public TeamUserEventRecord {};
class TeamAcceptRequestResponse : public TeamUserEventRecord {};
class TeamKickResponse : public TeamUserEventRecord {};
class TeamLeaveResponse : public TeamUserEventRecord {};
class TeamUpdateUserInfoResponse : public TeamUserEventRecord {};

class TeamSayFailedResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string team_id_;
  std::string user_id_;
  Property message_;
};

#endif  // BIZ_SERVICE_TEAM_TEAM_RECORDS_H_
