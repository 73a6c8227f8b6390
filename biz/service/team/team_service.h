// The team service (id 60): group chat in teams. All team state lives in the
// per-user document store, in four datasets (team_records.h):
//   "tinfo"        one row per team id (TeamInfoField)
//   "tlist"        one row per team id ":" user id (TeamUserField), the own
//                  user's row included; a team is the own user's while that
//                  row exists, and valid for the own user while its field 121
//                  is non-zero
//   "tconf"        "TeamLevel1" .. "TeamLevel13" (TeamConfField)
//   "expandteams"  registered with the others, written by nobody
// The getters read those rows and never touch the network. The network
// operations send frames of service 60; the server's pushes update the rows
// and reach the front end through the command callback (TeamCommandParam)
// and the message callback (TeamMessageParam), besides the document store's
// own change reports.
//
// Threads:
//  - Getters (GetAllValidTeamIds .. IsBlockedByMe, GetNextMsgSerial), the
//    Set...Callback operations and ClearOneTeam / BlockUserByMe: any thread
//    (the document store locks itself; the callbacks are kept under a lock).
//  - Posting operations (SyncTeamData, GetTeamInfo, ..., TeamSay,
//    AddTeamAdmin, BlockUserInTeam, ...): any thread; they post their work to
//    the core thread and return at once.
//  - Do... operations, GetTeamConf, GetTeamUserInfo, SaveTeamUserList and
//    RequestTeamUserPres: the core thread only (most send and wait up to 10 s).
//  - OnPacket, every callback (command, message, search/join, update): the
//    core thread, with a record valid only during the call.
// The core object owns the service.
#ifndef BIZ_SERVICE_TEAM_TEAM_SERVICE_H_
#define BIZ_SERVICE_TEAM_TEAM_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/timetag/timetag_service.h"

// What the command callback is told (TeamCommandParam::type_).
enum TeamCommandType : int32_t {
  kTeamCommandUpdated = 0,         // list synchronised (empty team id), members or info stored
  kTeamCommandKick = 1,            // push 18: user kicked; extra = the frame's key
  kTeamCommandLeave = 2,           // push 19 for another user; own LeaveTeam done
  kTeamCommandDismiss = 3,         // push 2
  kTeamCommandUserInfo = 4,        // push 20 (always, after 11-15)
  kTeamCommandRequest = 5,         // push 15: another user asks to join
  kTeamCommandInvite = 6,          // push 12: the own user is invited; extra = key
  kTeamCommandAcceptInvite = 7,    // push 13
  kTeamCommandAcceptRequest = 8,   // push 16
  kTeamCommandRefuseInvite = 9,    // push 14, the own user was the inviter
  kTeamCommandRefuseRequest = 10,  // push 17, the own request refused; extra = key
  kTeamCommandAddAdmin = 11,       // push 20: role became 1
  kTeamCommandDelAdmin = 12,       // push 20: role went from 1 to 2 or above
  kTeamCommandOwnerChanged = 13,   // push 20: role became 0
  kTeamCommandBan = 14,            // push 20: field 110 became non-zero
  kTeamCommandUnban = 15,          // push 20: field 110 became 0
  kTeamCommandBoardUpdated = 16,   // push 3 changed the board (field 18)
};

struct TeamCommandParam : public IAsynCallbackParam {
  int32_t type_ = 0;  // TeamCommandType
  std::string team_id_;
  std::string user_id_;
  std::string extra_;
};

// A team message received (push 50) or not delivered (push 52).
struct TeamMessageParam : public IAsynCallbackParam {
  Property message_;  // TeamMsgField tags
  std::string team_id_;
  std::string user_id_;  // the sender (50) or the user of the failure record (52)
  bool pushed_ = false;  // the frame's serial was 0 (always false for 52)
  bool failed_ = false;  // true for 52
};

// Answer of UpdateTeamInfo: the frame code (200 taken; 408 no answer in
// time, 5007 the link closed, or the server's refusal).
struct TeamUpdateParam : public IAsynCallbackParam {
  std::string team_id_;
  int32_t result_ = 200;
};

// Answer of UpdateTeamUserInfo and BlockUserByMe (always 200: nothing is
// sent), with the code as above.
struct TeamUpdateUserParam : public IAsynCallbackParam {
  std::string team_id_;
  std::string user_id_;
  int32_t result_ = 200;
};

// Answer of SearchTeam and JoinTeam: the frame code (200; 404 no such team;
// 803 no access; 806 member limit; 1100/1101 message refused; 408 no answer).
struct TeamSearchParam : public IAsynCallbackParam {
  int32_t result_ = 0;
  std::string team_id_;
};

using TeamCommandCallback = std::function<void(const TeamCommandParam&)>;
using TeamMessageCallback = std::function<void(const TeamMessageParam&)>;
using TeamUpdateCallback = std::function<void(const TeamUpdateParam&)>;
using TeamUpdateUserCallback = std::function<void(const TeamUpdateUserParam&)>;
using TeamSearchCallback = std::function<void(const TeamSearchParam&)>;

class ITeamService : public IService, public ITeamDataSync {
 public:
  static constexpr uint16_t kServiceId = kServiceTeam;

  ITeamService() : IService(kServiceId) {}

  // ---- local reads (any thread) ----

  // The own valid teams: every team whose own row has field 121 non-zero.
  virtual void GetAllValidTeamIds(std::list<std::string>& out) = 0;
  // The own row of the team exists.
  virtual bool IsMyTeam(const std::string& team_id) = 0;
  // Role below 3; an empty team id asks about every own valid team; an empty
  // user id is never a member.
  virtual bool IsTeamMember(const std::string& user_id, const std::string& team_id) = 0;
  virtual bool IsTeamExist(const std::string& team_id) = 0;
  // The "tinfo" row exists and its field 121 is non-zero.
  virtual bool IsTeamValid(const std::string& team_id) = 0;
  // The users of the team's rows that the directory names and has not
  // flagged; with |all| != 1 members only (role below 3). Empty unless the
  // own row exists.
  virtual void GetTeamMembers(const std::string& team_id, std::list<std::string>& out,
                              uint32_t all) = 0;
  virtual std::string GetTeamOwner(const std::string& team_id) = 0;
  virtual std::string GetTeamInfoField3(const std::string& team_id) = 0;
  virtual void GetTeamAdmins(const std::string& team_id, std::list<std::string>& out) = 0;
  // 0 owner, 1 administrator, 2 member, 3/4 not a member, kTeamRoleNone
  // without a row.
  virtual uint32_t GetMemberRole(const std::string& user_id, const std::string& team_id) = 0;
  // The name without tabs and line breaks; the team id when empty.
  virtual std::string GetTeamName(const std::string& team_id) = 0;
  virtual std::string GetTeamDescription(const std::string& team_id) = 0;
  // False without a row; else not muted.
  virtual bool CanUserSay(const std::string& team_id, const std::string& user_id) = 0;
  virtual std::string GetTeamBoard(const std::string& team_id) = 0;
  virtual std::string GetMemberCardName(const std::string& user_id, const std::string& team_id) = 0;
  // Another user's contact memo, else the card name, else the show name.
  virtual std::string GetMemberDisplayName(const std::string& user_id,
                                           const std::string& team_id) = 0;
  virtual std::string GetMemberCardTelephone(const std::string& user_id,
                                             const std::string& team_id) = 0;
  virtual std::string GetMemberCardEmail(const std::string& user_id,
                                         const std::string& team_id) = 0;
  virtual std::string GetMemberCardAddress(const std::string& user_id,
                                           const std::string& team_id) = 0;
  virtual std::string GetMemberCardMemo(const std::string& user_id, const std::string& team_id) = 0;
  virtual uint32_t GetMemberCardGender(const std::string& user_id, const std::string& team_id) = 0;
  // The card gender, or the profile's when the card has none.
  virtual uint32_t GetMemberGender(const std::string& user_id, const std::string& team_id) = 0;
  // The own message-receive mode (field 109 of the own row).
  virtual uint32_t GetTeamMsgMode(const std::string& team_id) = 0;
  // Field 16 when below 3, else (and without a row) 0xFFFFFFFF.
  virtual uint32_t GetTeamAuthType(const std::string& team_id) = 0;
  // Field 16 as stored (0 when absent).
  virtual uint32_t GetTeamVerifyMethod(const std::string& team_id) = 0;
  // The team-message serial: 1, 2, 3 ... from the start of the service.
  virtual uint32_t GetNextMsgSerial() = 0;
  virtual std::string GetTeamRequestMessage(const std::string& team_id,
                                            const std::string& user_id) = 0;
  virtual std::string GetTeamInviteMessage(const std::string& team_id,
                                           const std::string& user_id) = 0;
  // Field 303 of the "tconf" row of the team's level.
  virtual uint32_t GetTeamMemberLimit(const std::string& team_id) = 0;

  // ---- callbacks (any thread; called on the core thread) ----

  virtual void SetCommandCallback(TeamCommandCallback callback) = 0;
  virtual void SetMessageCallback(TeamMessageCallback callback) = 0;

  // ---- local changes (any thread) ----

  // When the own row exists: removes the team's row (reported), the own row
  // (reported only with |notify|), every other member row of the team (not
  // reported) and the team's member-list time tag.
  virtual void ClearOneTeam(const std::string& team_id, bool notify) = 0;
  // Posts a member update muting (or freeing) the user; a muted
  // administrator becomes a member.
  virtual void BlockUserInTeam(const std::string& team_id, const std::string& user_id,
                               bool block) = 0;
  // Hides (or shows again) the user's messages here only (field 115,
  // reported), then calls |callback| when given.
  virtual void BlockUserByMe(const std::string& team_id, const std::string& user_id, bool block,
                             TeamUpdateUserCallback callback) = 0;
  virtual bool IsBlockedInTeam(const std::string& user_id, const std::string& team_id) = 0;
  virtual bool IsBlockedByMe(const std::string& user_id, const std::string& team_id) = 0;

  // ---- posting operations (any thread; the work runs on the core thread) ----

  // ITeamDataSync: the synchronisation after login (DoSyncTeamData).
  void SyncTeamData() override = 0;
  virtual void GetTeamInfo(const std::string& team_id) = 0;
  virtual void GetTeamRequesters(const std::string& team_id) = 0;
  // Only the users without a row in the team; nothing when none is left.
  virtual void GetMultiTeamUserInfo(const std::string& team_id,
                                    const std::list<std::string>& user_ids) = 0;
  virtual void GetTeamUserList(const std::string& team_id, bool full) = 0;
  // Sends only the fields that differ from the stored row; nothing (and no
  // callback) when none does. The callback (may be empty) fires once the
  // request is answered or given up, with its code in result_ (the stored
  // rows change only through the server's pushes).
  virtual void UpdateTeamInfo(const std::string& team_id, const Property& changes,
                              TeamUpdateCallback callback) = 0;
  virtual void UpdateTeamUserInfo(const std::string& team_id, const std::string& user_id,
                                  const Property& changes, TeamUpdateUserCallback callback) = 0;
  // The callback gets the frame code whatever it is.
  virtual void JoinTeam(const std::string& team_id, const std::string& message,
                        TeamSearchCallback callback) = 0;
  virtual void AcceptInvite(const std::string& team_id) = 0;
  virtual void RefuseInvite(const std::string& team_id) = 0;
  // Nothing is sent for a user who is already a member (returns true).
  virtual bool AcceptRequest(const std::string& team_id, const std::string& user_id) = 0;
  virtual bool RefuseRequest(const std::string& team_id, const std::string& user_id,
                             const std::string& reason) = 0;
  // Fetches and stores the team's row; the callback gets the frame code.
  virtual void SearchTeam(const std::string& team_id, TeamSearchCallback callback) = 0;
  virtual void LeaveTeam(const std::string& team_id, const std::string& user_id) = 0;
  virtual void KickTeamUser(const std::string& team_id, const std::string& user_id) = 0;
  // The leave-notice request, 10 s after the call.
  virtual void GetAllLeaveNotify() = 0;
  virtual void GetSingleTeamLeave(const std::string& team_id) = 0;
  // At most five administrators; only for a member (role 2 or above).
  virtual void AddTeamAdmin(const std::string& team_id, const std::string& user_id) = 0;
  // Only for an administrator.
  virtual void DelTeamAdmin(const std::string& team_id, const std::string& user_id) = 0;
  // A team message (TeamMsgField tags) from |sender|, and its acknowledgement.
  // TeamSay answers false, with nothing posted, without the core object or
  // for a message no frame can carry: the team id, the sender or one of the
  // message's fields holds more than qbase::kVarstrMaxLength bytes.
  virtual bool TeamSay(const std::string& team_id, const std::string& sender,
                       const Property& message) = 0;
  virtual void TeamSayAck(const std::string& team_id, const std::string& user_id,
                          const Property& message) = 0;

  // ---- requests (core thread only) ----

  virtual void DoSyncTeamData(const std::string& own_user_id) = 0;
  // Each returns the frame code (408 without an answer) and stores nothing
  // unless it is 200.
  virtual int32_t GetTeamConf() = 0;
  virtual int32_t DoGetTeamInfo(const std::string& team_id) = 0;
  virtual int32_t DoUpdateTeamInfo(const UpdateTeamRequest& request) = 0;
  virtual int32_t DoUpdateTeamUserInfo(const UpdateTeamUserInfoRequest& request) = 0;
  virtual int32_t DoGetTeamUserList(const std::string& team_id, bool full) = 0;
  virtual int32_t GetTeamUserInfo(const std::string& team_id, const std::string& user_id) = 0;
  virtual int32_t DoGetMultiTeamUserInfo(const std::string& team_id,
                                         const std::vector<std::string>& user_ids) = 0;
  virtual int32_t DoGetTeamRequesters(const std::string& team_id) = 0;
  virtual int32_t DoJoinTeam(const std::string& team_id, const std::string& message) = 0;
  virtual int32_t DoLeaveTeam(const std::string& team_id, const std::string& user_id) = 0;
  virtual int32_t DoGetAllLeaveNotify() = 0;
  // Sent without waiting.
  virtual void DoAcceptInvite(const std::string& team_id) = 0;
  virtual void DoRefuseInvite(const std::string& team_id) = 0;
  virtual void DoAcceptRequest(const std::string& team_id, const std::string& user_id) = 0;
  virtual void DoRefuseRequest(const std::string& team_id, const std::string& user_id,
                               const std::string& reason) = 0;
  virtual void DoKickTeamUser(const std::string& team_id, const std::string& user_id) = 0;
  virtual void DoGetSingleTeamLeave(const std::string& team_id) = 0;
  virtual void RequestTeamUserPres(const std::string& text) = 0;
  virtual void DoTeamSay(const std::string& team_id, const TeamSayRequest& request) = 0;
  virtual void DoTeamSayAck(const std::string& team_id, const TeamSayRequest& request) = 0;
  // Stores a member list (answer of 11, push 26) of |team_id|.
  virtual void SaveTeamUserList(const std::string& team_id,
                                const GetTeamUserListResponse& answer) = 0;
};

class TeamService : public ITeamService {
 public:
  TeamService();

  // "a:b", the "tlist" key of user b in team a.
  static std::string MakeKey(const std::string& a, const std::string& b);
  // Splits at the first ':'; false when there is none.
  static bool SplitKey(const std::string& key, std::string* a, std::string* b);
  // |text| without tabs, line feeds and carriage returns.
  static std::string StripControlChars(const std::string& text);

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // ITeamService
  void GetAllValidTeamIds(std::list<std::string>& out) override;
  bool IsMyTeam(const std::string& team_id) override;
  bool IsTeamMember(const std::string& user_id, const std::string& team_id) override;
  bool IsTeamExist(const std::string& team_id) override;
  bool IsTeamValid(const std::string& team_id) override;
  void GetTeamMembers(const std::string& team_id, std::list<std::string>& out,
                      uint32_t all) override;
  std::string GetTeamOwner(const std::string& team_id) override;
  std::string GetTeamInfoField3(const std::string& team_id) override;
  void GetTeamAdmins(const std::string& team_id, std::list<std::string>& out) override;
  uint32_t GetMemberRole(const std::string& user_id, const std::string& team_id) override;
  std::string GetTeamName(const std::string& team_id) override;
  std::string GetTeamDescription(const std::string& team_id) override;
  bool CanUserSay(const std::string& team_id, const std::string& user_id) override;
  std::string GetTeamBoard(const std::string& team_id) override;
  std::string GetMemberCardName(const std::string& user_id, const std::string& team_id) override;
  std::string GetMemberDisplayName(const std::string& user_id,
                                   const std::string& team_id) override;
  std::string GetMemberCardTelephone(const std::string& user_id,
                                     const std::string& team_id) override;
  std::string GetMemberCardEmail(const std::string& user_id, const std::string& team_id) override;
  std::string GetMemberCardAddress(const std::string& user_id,
                                   const std::string& team_id) override;
  std::string GetMemberCardMemo(const std::string& user_id, const std::string& team_id) override;
  uint32_t GetMemberCardGender(const std::string& user_id, const std::string& team_id) override;
  uint32_t GetMemberGender(const std::string& user_id, const std::string& team_id) override;
  uint32_t GetTeamMsgMode(const std::string& team_id) override;
  uint32_t GetTeamAuthType(const std::string& team_id) override;
  uint32_t GetTeamVerifyMethod(const std::string& team_id) override;
  uint32_t GetNextMsgSerial() override;
  std::string GetTeamRequestMessage(const std::string& team_id,
                                    const std::string& user_id) override;
  std::string GetTeamInviteMessage(const std::string& team_id,
                                   const std::string& user_id) override;
  uint32_t GetTeamMemberLimit(const std::string& team_id) override;
  void SetCommandCallback(TeamCommandCallback callback) override;
  void SetMessageCallback(TeamMessageCallback callback) override;
  void ClearOneTeam(const std::string& team_id, bool notify) override;
  void BlockUserInTeam(const std::string& team_id, const std::string& user_id,
                       bool block) override;
  void BlockUserByMe(const std::string& team_id, const std::string& user_id, bool block,
                     TeamUpdateUserCallback callback) override;
  bool IsBlockedInTeam(const std::string& user_id, const std::string& team_id) override;
  bool IsBlockedByMe(const std::string& user_id, const std::string& team_id) override;

  void SyncTeamData() override;
  void GetTeamInfo(const std::string& team_id) override;
  void GetTeamRequesters(const std::string& team_id) override;
  void GetMultiTeamUserInfo(const std::string& team_id,
                            const std::list<std::string>& user_ids) override;
  void GetTeamUserList(const std::string& team_id, bool full) override;
  void UpdateTeamInfo(const std::string& team_id, const Property& changes,
                      TeamUpdateCallback callback) override;
  void UpdateTeamUserInfo(const std::string& team_id, const std::string& user_id,
                          const Property& changes, TeamUpdateUserCallback callback) override;
  void JoinTeam(const std::string& team_id, const std::string& message,
                TeamSearchCallback callback) override;
  void AcceptInvite(const std::string& team_id) override;
  void RefuseInvite(const std::string& team_id) override;
  bool AcceptRequest(const std::string& team_id, const std::string& user_id) override;
  bool RefuseRequest(const std::string& team_id, const std::string& user_id,
                     const std::string& reason) override;
  void SearchTeam(const std::string& team_id, TeamSearchCallback callback) override;
  void LeaveTeam(const std::string& team_id, const std::string& user_id) override;
  void KickTeamUser(const std::string& team_id, const std::string& user_id) override;
  void GetAllLeaveNotify() override;
  void GetSingleTeamLeave(const std::string& team_id) override;
  void AddTeamAdmin(const std::string& team_id, const std::string& user_id) override;
  void DelTeamAdmin(const std::string& team_id, const std::string& user_id) override;
  bool TeamSay(const std::string& team_id, const std::string& sender,
               const Property& message) override;
  void TeamSayAck(const std::string& team_id, const std::string& user_id,
                  const Property& message) override;

  void DoSyncTeamData(const std::string& own_user_id) override;
  int32_t GetTeamConf() override;
  int32_t DoGetTeamInfo(const std::string& team_id) override;
  int32_t DoUpdateTeamInfo(const UpdateTeamRequest& request) override;
  int32_t DoUpdateTeamUserInfo(const UpdateTeamUserInfoRequest& request) override;
  int32_t DoGetTeamUserList(const std::string& team_id, bool full) override;
  int32_t GetTeamUserInfo(const std::string& team_id, const std::string& user_id) override;
  int32_t DoGetMultiTeamUserInfo(const std::string& team_id,
                                 const std::vector<std::string>& user_ids) override;
  int32_t DoGetTeamRequesters(const std::string& team_id) override;
  int32_t DoJoinTeam(const std::string& team_id, const std::string& message) override;
  int32_t DoLeaveTeam(const std::string& team_id, const std::string& user_id) override;
  int32_t DoGetAllLeaveNotify() override;
  void DoAcceptInvite(const std::string& team_id) override;
  void DoRefuseInvite(const std::string& team_id) override;
  void DoAcceptRequest(const std::string& team_id, const std::string& user_id) override;
  void DoRefuseRequest(const std::string& team_id, const std::string& user_id,
                       const std::string& reason) override;
  void DoKickTeamUser(const std::string& team_id, const std::string& user_id) override;
  void DoGetSingleTeamLeave(const std::string& team_id) override;
  void RequestTeamUserPres(const std::string& text) override;
  void DoTeamSay(const std::string& team_id, const TeamSayRequest& request) override;
  void DoTeamSayAck(const std::string& team_id, const TeamSayRequest& request) override;
  void SaveTeamUserList(const std::string& team_id,
                        const GetTeamUserListResponse& answer) override;

  // The wait of the synchronous requests (10 s); tests shorten it. Any
  // thread before the service is used.
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }
  // The delay of GetAllLeaveNotify (10000 ms); tests shorten it.
  void SetLeaveNotifyDelayForTesting(int64_t ms) { leave_delay_ms_.store(ms); }

 private:
  ~TeamService() override;

  // Calls the command callback when one is set.
  void FireCommandCallback(int32_t type, const std::string& team_id,
                           const std::string& user_id = "", const std::string& extra = "");
  void FireMessageCallback(const TeamMessageParam& param);

  // Sends without waiting / sends and waits; the reply reader (null without
  // one) and the frame code in |code|.
  void Send(uint16_t command, const qbase::Marshallable& body);
  qbase::Unpack* SendAndWait(uint16_t command, const qbase::Marshallable& body, int32_t* code);
  // Posts |fn| to the core thread.
  void Post(std::function<void()> fn);

  std::string GetTeamUserField(const std::string& team_id, const std::string& user_id,
                               uint32_t tag);
  uint32_t GetTeamUserUInt(const std::string& team_id, const std::string& user_id, uint32_t tag);
  bool HasTeamUserRow(const std::string& team_id, const std::string& user_id);
  bool IsTeamManager(const std::string& user_id, const std::string& team_id);
  // Requests the signatures of members that have none stored.
  void FetchMemberSignatures(const std::string& team_id);
  // Re-announces the own presence (after joining a team).
  void RefreshPresence();
  void SetTeamTag(const std::string& team_id, uint32_t tag);

  // Push handlers (core thread).
  int32_t OnTeamDismissed(const qbase::Unpack& body);
  int32_t OnTeamInfoUpdated(const qbase::Unpack& body, bool pushed);
  int32_t OnTeamInvitation(const qbase::Unpack& body, bool pushed, const std::string& key);
  int32_t OnAcceptInvitation(const qbase::Unpack& body, bool pushed);
  int32_t OnRefuseInvitation(const qbase::Unpack& body);
  int32_t OnJoinRequest(const qbase::Unpack& body, bool pushed);
  int32_t OnAcceptRequest(const qbase::Unpack& body, bool pushed);
  int32_t OnRefuseRequest(const qbase::Unpack& body, bool pushed, const std::string& key);
  int32_t OnKickTeamUser(const qbase::Unpack& body, const std::string& key);
  int32_t OnLeaveTeam(const qbase::Unpack& body);
  int32_t OnTeamUserInfoUpdated(const qbase::Unpack& body, bool pushed);
  int32_t OnSyncTeamUserList(const qbase::Unpack& body);
  int32_t OnTeamSay(const qbase::Unpack& body, bool pushed);
  int32_t OnTeamSayFailed(const qbase::Unpack& body);

  qbase::Lock lock_;  // guards the two callbacks
  TeamCommandCallback command_callback_;
  TeamMessageCallback message_callback_;
  std::atomic<uint32_t> next_msg_serial_{1};
  std::atomic<uint32_t> wait_s_{10};
  std::atomic<int64_t> leave_delay_ms_{10000};
};

#endif  // BIZ_SERVICE_TEAM_TEAM_SERVICE_H_
