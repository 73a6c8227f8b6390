/*
 * Reads what the history window lists, namely recent contacts, file-transfer contacts, teams and
 * each day's message flags for a month, from MsgLogSources, ChatHistory and ModelSources. Ids
 * become QString and times become display text through TimeText. Teams come from TeamHelper's
 * valid ids, are read one by one in getTeamInfoByID and are ordered by MsgLogTeam::compare. The
 * delete functions pass straight through to ChatHistory.
 */
#include "ui/msglog/msg_log_helper.h"

#include <algorithm>

#include "ui/bridge/chat_history.h"
#include "ui/bridge/msg_log_sources.h"
#include "ui/models/model_sources.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"

namespace {

QString TimeText(int64_t time) {
  return VELAUtil::convertTimeForMsgLog(qbase::Time::FromInternalValue(time));
}

}  // namespace

// Teams whose last message has a higher serial sort first. Equal serials fall back to
// QString::compare of the names, reduced to -1, 0 or 1.
int MsgLogTeam::compare(const MsgLogTeam& other) const {
  if (lastMessageSerial == other.lastMessageSerial) {
    const int c = teamName.compare(other.teamName);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return lastMessageSerial > other.lastMessageSerial ? -1 : 1;
}

// An unavailable source gives an empty list here, while queryAllUserHasFileTransLog returns
// nullopt so its callers can tell the two cases apart.
std::vector<MsgLogRecentContact> MsgLogHelper::quertContactListWithMessageByDesc() {
  std::vector<MsgLogRecentContact> out;
  const auto contacts = MsgLogSources::current().recentContacts();
  if (!contacts) return out;
  for (const auto& [id, time] : *contacts) out.push_back({QString::fromStdString(id), TimeText(time)});
  return out;
}

std::optional<std::vector<TransFileUser>> MsgLogHelper::queryAllUserHasFileTransLog() {
  const auto contacts = MsgLogSources::current().fileTransContacts();
  if (!contacts) return std::nullopt;
  std::vector<TransFileUser> out;
  for (const auto& [id, time] : *contacts) out.push_back({QString::fromStdString(id), TimeText(time)});
  return out;
}

// Returns an empty vector when history is unavailable or the id is empty; otherwise returns
// ChatHistory's daysOfMonth result unchanged.
std::vector<bool> MsgLogHelper::queryMonthMsgStateOfMessager(const QString& id, int year,
                                                             int month, int days,
                                                             bool only_files) {
  ChatHistory& history = ChatHistory::current();
  if (!history.available() || id.isEmpty()) return {};
  return history.daysOfMonth(id.toStdString(), year, month, days, only_files);
}

// Returns nullopt only when the team service or history is missing. A team without a last message
// still comes back, with the time and serial left at their defaults.
std::optional<MsgLogTeam> MsgLogHelper::getTeamInfoByID(const QString& team_id) {
  ModelSources& sources = ModelSources::current();
  ChatHistory& history = ChatHistory::current();
  if (!sources.hasTeamService() || !history.available()) return std::nullopt;
  MsgLogTeam team;
  team.teamID = team_id;
  team.teamName = sources.teamName(team_id);
  if (auto last = history.last(team_id.toStdString(), kHistoryTypeTeam)) {
    team.lastMessageTime = TimeText(last->msg_time);
    team.lastMessageSerial = last->serial;
  }
  return team;
}

std::vector<MsgLogTeam> MsgLogHelper::getAllTeamsForMsgLog() {
  std::vector<MsgLogTeam> teams;
  for (const QString& id : TeamHelper::getAllValidTeamIDs()) {
    if (auto team = getTeamInfoByID(id)) teams.push_back(*team);
  }
  // stable_sort keeps TeamHelper's order among teams that compare as equal.
  std::stable_sort(teams.begin(), teams.end(),
                   [](const MsgLogTeam& a, const MsgLogTeam& b) { return a.compare(b) < 0; });
  return teams;
}

void MsgLogHelper::deleteMessageOf(const QString& id, uint32_t msg_type) {
  if (id.isEmpty()) return;
  ChatHistory::current().removeConversation(id.toStdString(), msg_type);
}

void MsgLogHelper::deleteMessage(int64_t serial) { ChatHistory::current().remove(serial); }
