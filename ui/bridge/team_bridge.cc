/*
 * Turns the team service's callbacks into GUI notifications posted through PerformOnMainThread.
 * OnTeamMessage first filters on the own membership's message mode. A message the server could not
 * deliver then goes to OnTeamSayFailed, and any other message goes to OnTeamMessageReceived, which
 * also drops blocked senders. Both paths store the message through ReadTeamMessage before posting,
 * and the serial that insert produced travels in the notification. OnTeamCommand adds the team's
 * name only when the team has a stored information row. AddTeamSyncCallback installs only the
 * command and message callbacks; the search, join and update callbacks are passed to the service
 * elsewhere.
 */
#include "ui/bridge/team_bridge.h"

#include "base/util/log.h"
#include "base/util/property.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/bridge_records.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"

using namespace zem_notify;

namespace {

// Message modes of the own membership.
constexpr uint32_t kMsgModeOnlyAdmin = 1;
constexpr uint32_t kMsgModeNotAccept = 3;

// The key set shared by the received and the failed notification. The serial lets the GUI find the
// row that was just stored.
QVariantMap TeamMessageInfo(const std::string& team_id, const std::string& sender,
                            const std::string& time, const std::string& body, int64_t serial) {
  return UserInfoBuilder()
      .Text(team_session_msg_tid_key, team_id)
      .Text(team_session_msg_uid_key, sender)
      .Text(team_session_msg_time_key, time)
      .Text(team_session_msg_body_key, body)
      .LongLong(team_session_msg_serial_key, serial)
      .Take();
}

// The block check comes before storing, so a blocked sender's message is neither kept in the
// history nor posted.
void OnTeamMessageReceived(ITeamService* team, const TeamMessageParam& param) {
  if (team->IsBlockedByMe(param.user_id_, param.team_id_)) return;
  int64_t serial = -1;
  // When storing fails (no core, history or team service), nothing is posted, so the GUI never
  // gets a serial without a row behind it.
  if (!ReadTeamMessage(param.team_id_, param.user_id_, param.message_, &serial)) return;
  PerformOnMainThread(&TeamCallback::noitfyTeamReceiveMessage,
                      TeamMessageInfo(param.team_id_, param.user_id_,
                                      param.message_.GetString(kTeamMsgTime),
                                      param.message_.GetString(kTeamMsgBody), serial));
}

void OnTeamSayFailed(const TeamMessageParam& param) {
  // The copy carries the failure text into the stored body while param keeps the original. The
  // failure path does not check whether the sender is blocked.
  Property copy = param.message_;
  // The localized failure text and the original body are joined by "\r\n", so "did it arrive?"
  // becomes the failure text, a line break, then "did it arrive?".
  const std::string text = LocalizedString("SEND_MESSAGE_TEAM_FAIL").toStdString() + "\r\n" +
                           param.message_.GetString(kTeamMsgBody);
  copy.SetString(kTeamMsgBody, text);
  int64_t serial = -1;
  if (!ReadTeamMessage(param.team_id_, param.user_id_, copy, &serial)) return;
  PerformOnMainThread(&TeamCallback::notifyTeamSayFailed,
                      TeamMessageInfo(param.team_id_, param.user_id_,
                                      copy.GetString(kTeamMsgTime), text, serial));
}

}  // namespace

// The sender's display name comes from the team service at the moment of storing. readed = 0 keeps
// the row unread. The serial is written only when the pointer is non-null.
bool ReadTeamMessage(const std::string& team_id, const std::string& sender,
                     const Property& message, int64_t* serial) {
  IVela* vela = GetVela();
  if (!vela) return false;
  auto* history = vela->GetService<IMsgLogService>();
  auto* team = vela->GetService<ITeamService>();
  if (!history || !team) return false;
  MsgLog log;
  log.id = team_id;
  log.msg_type = kMsgTypeTeam;
  log.msg_from_uid = sender;
  log.msg_from = team->GetMemberDisplayName(sender, team_id);
  log.msg_body = message.GetString(kTeamMsgBody);
  log.msg_font = message.GetString(kTeamMsgFont);
  log.msg_time = MessageTimeFromText(message.GetString(kTeamMsgTime));
  // The service's message type is mapped to the stored subtype. The tests expect types 1, 2, 3, 4
  // and 7 to give 0, 2, 3, 4 and 0.
  log.msg_subtype = TeamMsgSubtype(message.GetUint32(kTeamMsgType));
  log.readed = 0;
  history->InsertMsgLog(log);
  if (serial) *serial = log.serial;
  return true;
}

void OnTeamCommand(const TeamCommandParam& param) {
  // A team not in the store still gets every key; its name is empty.
  IVela* vela = GetVela();
  auto* team = GetService<ITeamService>();
  // vela is tested inside the same condition, so HasDocItem is never called on a null core, and a
  // missing service also yields an empty name.
  const std::string name = vela && team && vela->HasDocItem(kTeamInfoDataset, param.team_id_)
                               ? team->GetTeamName(param.team_id_)
                               : std::string();
  PerformOnMainThread(&TeamCallback::notifyGetTeamCommand,
                      UserInfoBuilder()
                          .Int(team_command_type, param.type_)
                          .Text(team_command_team_id, param.team_id_)
                          .Text(team_command_user_id, param.user_id_)
                          .Text(team_command_team_name, name)
                          .Text(team_command_extra_data, param.extra_)
                          .Take());
}

void OnTeamMessage(const TeamMessageParam& param) {
  auto* team = GetService<ITeamService>();
  if (!team) return;
  // The mode is the own membership's mode for this team, read at the time of each message.
  const uint32_t mode = team->GetTeamMsgMode(param.team_id_);
  if (mode == kMsgModeNotAccept) {
    ZLOG(qbase::kLogNormal, "messageMode == MSGMODE_NOTACCEPT");
    return;
  }
  // Any role at or above kTeamRoleMember counts as not an administrator, so under mode 1 only
  // lower roles get through.
  if (mode == kMsgModeOnlyAdmin &&
      team->GetMemberRole(param.user_id_, param.team_id_) >= kTeamRoleMember) {
    ZLOG(qbase::kLogNormal, "messageMode == MSGMODE_ONLYADMIN and not admin");
    return;
  }
  // The mode filter applies to failed messages too, so a failed message is dropped when the mode
  // rejects its sender.
  if (param.failed_) {
    OnTeamSayFailed(param);
  } else {
    OnTeamMessageReceived(team, param);
  }
}

// The search and join results post the same two keys, with the team id under the command's team-id
// key.
void OnTeamSearchResult(const TeamSearchParam& param) {
  PerformOnMainThread(&TeamCallback::notifyTeamSearchResult,
                      UserInfoBuilder()
                          .Int(team_search_result_key, param.result_)
                          .Text(team_command_team_id, param.team_id_)
                          .Take());
}

void OnTeamJoinResult(const TeamSearchParam& param) {
  PerformOnMainThread(&TeamCallback::notifyTeamJoinResult,
                      UserInfoBuilder()
                          .Int(team_search_result_key, param.result_)
                          .Text(team_command_team_id, param.team_id_)
                          .Take());
}

// TeamHelper::blockUserByMe passes this as the update answer when it is asked to announce the
// change.
void OnUpdateTeamUser(const TeamUpdateUserParam& param) {
  PerformOnMainThread(&TeamCallback::notifyUpdateTeamUser,
                      UserInfoBuilder()
                          .Text(update_team_team_id, param.team_id_)
                          .Text(udpate_team_user_id, param.user_id_)
                          .Take());
}

// The service must exist before the callbacks can be set; without it nothing is installed and the
// caller learns this from false.
bool AddTeamSyncCallback() {
  auto* team = GetService<ITeamService>();
  if (!team) return false;
  team->SetCommandCallback(&OnTeamCommand);
  team->SetMessageCallback(&OnTeamMessage);
  return true;
}
