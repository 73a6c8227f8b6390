/*
 * Builds and refreshes one entry of the recent-session list from ModelSources, and orders and
 * filters such entries. The constructor stores id and type and reads everything at once through
 * updateRecentContact, which picks the name, icon and last-message fields by session type. compare
 * works only on the stored fields, while canMatch looks up the team information again for teams.
 */
#include "ui/models/recent_contact.h"

#include "ui/common/localized_strings.h"
#include "ui/models/message_tags.h"
#include "ui/models/model_sources.h"
#include "ui/models/team_models.h"

namespace {

// History message types of the recent-session list.
constexpr uint32_t kAnyType = 0;
constexpr uint32_t kMultiSessionType = 2;
constexpr uint32_t kTeamType = 3;
constexpr uint32_t kSchedulerNoticeType = 1000;

}  // namespace

RecentContact::RecentContact(const QString& contact_id, int64_t type)
    : contactId(contact_id), sessionType(type) {
  updateRecentContact();
}

void RecentContact::updateRecentContact() {
  ModelSources& s = ModelSources::current();
  // Without these services the fields keep their earlier values, which on the first call are the
  // header's defaults.
  if (!s.hasRecentServices()) return;
  latestMsgTime = 0;
  unreadMsgCount = 0;

  // Fills time, unread count and translated text from the last message of the given history type;
  // when there is none it leaves them as reset above and returns the empty optional so callers
  // skip their own handling.
  auto read_last = [&](uint32_t msg_type) -> std::optional<ModelSources::LastMessage> {
    std::optional<ModelSources::LastMessage> last = s.lastMessage(contactId, msg_type);
    if (!last) return last;
    latestMsgTime = last->time;
    unreadMsgCount = s.unreadCount(contactId, msg_type);
    latestMsg = s.translateMsg(last->body);
    return last;
  };

  switch (sessionType) {
    case kContact: {
      contactName = s.showName(contactId);
      onlineState = s.presence(contactId);
      portrait = s.portrait(contactId);
      const std::optional<ModelSources::LastMessage> last = read_last(kAnyType);
      if (!last) break;
      // For this message type the shown text is the message's from field instead of the translated
      // body.
      if (last->msg_type == kSchedulerNoticeType) latestMsg = QString::fromStdString(last->from);
      if (last->msg_type == kMultiSessionType)
        latestMsg = LocalizedString("SESSION_MESSAGE_NICK_PREFIX_MULTISESSION") + latestMsg;
      // A shake tag, matched without regard to case, is replaced by its localized text.
      if (latestMsg.compare(QLatin1String(message_tags::kShake), Qt::CaseInsensitive) == 0)
        latestMsg = LocalizedString("MESSAGE_TAG_SHAKE");
      break;
    }
    case kTeam:
      // Without the team service a team entry keeps no name and no message data.
      if (!s.hasTeamService()) break;
      contactName = s.teamName(contactId);
      read_last(kTeamType);
      break;
    case kMultiSession:
      contactName = LocalizedString("SESSION_MULTISESSION_TITLE");
      read_last(kMultiSessionType);
      break;
    default:
      break;
  }
}

int RecentContact::compare(const RecentContact& other) const {
  // Example: an entry with 3 unread against one with none returns -1 whatever the times, so unread
  // entries sort ahead even when older.
  const bool mine = unreadMsgCount > 0, theirs = other.unreadMsgCount > 0;
  if (mine != theirs) return mine ? -1 : 1;
  if (latestMsgTime != other.latestMsgTime) return latestMsgTime > other.latestMsgTime ? -1 : 1;
  const int by_id = contactId.compare(other.contactId);
  if (by_id != 0) return by_id < 0 ? -1 : 1;
  if (sessionType != other.sessionType) return sessionType < other.sessionType ? -1 : 1;
  return 0;
}

bool RecentContact::canMatch(const QString& keyword) const {
  ModelSources& s = ModelSources::current();
  switch (sessionType) {
    case kTeam: {
      const std::shared_ptr<TeamInfo> team = s.teamInfo(contactId);
      return team && team->canMatch(keyword);
    }
    case kContact:
      return s.canMatch(keyword, {contactId, contactName});
    default:
      return false;
  }
}
