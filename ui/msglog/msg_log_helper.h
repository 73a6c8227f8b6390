// The history window's reads and deletes of the message history, turned
// into the small items the outline shows: recent contacts, teams with
// their newest message, people with file transfers, the calendar's days.
// Pages and the (serial, time) lists are read by MsgLogPager and
// MsgLogTimesLoader.
//
// Reads go through ChatHistory, MsgLogSources, ModelSources and TeamHelper;
// without the history every list is empty (nullopt where noted) and the
// deletes do nothing.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_HELPER_H_
#define UI_MSGLOG_MSG_LOG_HELPER_H_

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// A person of the "recent" section: id and the time text of the newest
// message (VELAUtil::convertTimeForMsgLog).
struct MsgLogRecentContact {
  QString userID;
  QString lastMessageTime;
};

// A team of the team section.
struct MsgLogTeam {
  QString teamID;
  QString teamName;
  QString lastMessageTime;      // "" without history
  int64_t lastMessageSerial = 0;  // 0 without history
  // Newer last message first; equal serials (teams without history) by
  // name: -1, 0, 1.
  int compare(const MsgLogTeam& other) const;
};

// A person of the file-transfer section.
struct TransFileUser {
  QString userID;
  QString lastTransTime;
};

class MsgLogHelper {
 public:
  // Newest first; empty without the history.
  static std::vector<MsgLogRecentContact> quertContactListWithMessageByDesc();
  // nullopt without the history.
  static std::optional<std::vector<TransFileUser>> queryAllUserHasFileTransLog();
  // |days| flags, index 0 = day 1; empty without the history.
  static std::vector<bool> queryMonthMsgStateOfMessager(const QString& id, int year, int month,
                                                        int days, bool only_files);
  // nullopt without the team service or the history.
  static std::optional<MsgLogTeam> getTeamInfoByID(const QString& team_id);
  // Every valid team, ordered by MsgLogTeam::compare; a team
  // getTeamInfoByID has nothing for is left out.
  static std::vector<MsgLogTeam> getAllTeamsForMsgLog();
  // Marks rows deleted: every row of (id, type), or one row.
  static void deleteMessageOf(const QString& id, uint32_t msg_type);
  static void deleteMessage(int64_t serial);
};

#endif  // UI_MSGLOG_MSG_LOG_HELPER_H_
