#include "ui/unread/unread_msg_manager.h"

#include <QWidget>

#include <algorithm>
#include <utility>

#include "ui/bridge/unread_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/util/window_placement.h"

namespace {

// Session types of "vela_notification_update_unread_msg".
constexpr int64_t kSessionContact = 0;
constexpr int64_t kSessionTeam = 1;
constexpr int64_t kSessionBroadcast = 9;

// Team commands that also ring the system sound: kicked, dismissed, a join
// request, an invitation, an invitation refused, a request refused.
bool PlaysSystemSound(int64_t command) {
  switch (command) {
    case 1:
    case 3:
    case 5:
    case 6:
    case 9:
    case 10:
      return true;
    default:
      return false;
  }
}

TeamEventWindowFactories& Factories() {
  static TeamEventWindowFactories factories;
  return factories;
}

}  // namespace

UnreadMsgManager::UnreadMsgManager() = default;

UnreadMsgManager::~UnreadMsgManager() { NotificationCenter::defaultCenter().removeObservers(this); }

void UnreadMsgManager::setTeamEventWindowFactories(TeamEventWindowFactories factories) {
  Factories() = std::move(factories);
}

void UnreadMsgManager::initListemEvents() {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.removeObservers(this);
  center.addObserver(
      zem_notify::vela_notification_update_unread_msg, nullptr,
      [this](const Notification& n) { onUpdateUnreadMsgChanged(n); }, this);
  center.addObserver(
      zem_notify::vela_notification_team_status_bar, nullptr,
      [this](const Notification& n) { onAddTeamCommmandMessage(n); }, this);
  center.addObserver(
      zem_notify::vela_notification_broadcast_messages_read, nullptr,
      [this](const Notification& n) {
        onBroadcastMessagesRead(
            n.user_info.value(zem_notify::broadcast_message_serial_key).toLongLong());
      },
      this);
}

void UnreadMsgManager::onUpdateUnreadMsgChanged(const Notification& notification) {
  const QString id =
      notification.user_info.value(zem_notify::session_view_controller_session_id).toString();
  const int64_t type =
      notification.user_info.value(zem_notify::session_view_controller_session_type).toLongLong();
  if (type == kSessionContact) {
    addSessionContactMessage(id);
  } else if (type == kSessionTeam) {
    addSessionTeamMessage(id);
  } else if (type == kSessionBroadcast) {
    addSessionBroadcastMessage(id);
  }
  notifyUpdateUI();
}

void UnreadMsgManager::onBroadcastMessagesRead(int64_t last) {
  // Every notice up to |last| is read now: its entry goes, and nothing is
  // read back (a notice's record holds its whole text).
  std::erase_if(unread_system_, [last](const UnreadMsgObj& entry) {
    bool ok = false;
    const int64_t serial = entry.unreadMessageID.toLongLong(&ok);
    return entry.unreadMessageType == kUnreadBroadcast && ok && serial <= last;
  });
  notifyUpdateUI();
}

void UnreadMsgManager::onAddTeamCommmandMessage(const Notification& notification) {
  const QVariantMap& info = notification.user_info;
  UnreadTeamObj event;
  event.userID = info.value(zem_notify::team_command_user_id).toString();
  event.teamID = info.value(zem_notify::team_command_team_id).toString();
  event.teamName = info.value(zem_notify::team_command_team_name).toString();
  event.teamCommand = info.value(zem_notify::team_command_type).toInt();
  event.extraData = info.value(zem_notify::team_command_extra_data).toString();
  unread_team_.push_back(event);
  notifyUpdateUI();
  if (PlaysSystemSound(event.teamCommand)) {
    NotificationCenter::defaultCenter().postNotification(
        zem_notify::vela_notificaiton_play_sound, nullptr,
        {{zem_notify::play_sound_type, QString::fromLatin1(zem_notify::kSoundSystem)}});
  }
}

void UnreadMsgManager::setSessionCount(const QString& id, int64_t type, int64_t count,
                                       std::vector<UnreadMsgObj>& list) {
  if (count < 1) {
    removeUnreadObj(id, type);
    return;
  }
  if (UnreadMsgObj* entry = findUnreadMsgObj(id, type, list)) {
    entry->unreadMsgCount = count;
  } else {
    list.emplace_back(id, type, count);
  }
}

void UnreadMsgManager::addSessionContactMessage(const QString& user_id) {
  setSessionCount(user_id, kUnreadContact, UnreadSources::current().unreadCount(user_id),
                  unread_session_);
}

void UnreadMsgManager::addSessionTeamMessage(const QString& team_id) {
  // Every record stored under a team id is a team message.
  setSessionCount(team_id, kUnreadTeam, UnreadSources::current().unreadCount(team_id),
                  unread_session_);
}

void UnreadMsgManager::addSessionBroadcastMessage(const QString& serial) {
  UnreadSources& sources = UnreadSources::current();
  if (!sources.hasCore()) return;
  const std::optional<UnreadSources::NoticeRecord> record =
      sources.noticeBySerial(serial.toLongLong());
  if (!record) return;
  setSessionCount(serial, kUnreadBroadcast, record->read ? 0 : 1, unread_system_);
}

UnreadMsgObj* UnreadMsgManager::findUnreadMsgObj(const QString& id, int64_t type,
                                                 std::vector<UnreadMsgObj>& list) {
  for (UnreadMsgObj& entry : list) {
    if (entry.unreadMessageType == type && entry.unreadMessageID.compare(id) == 0) return &entry;
  }
  return nullptr;
}

UnreadMsgObj* UnreadMsgManager::findUnreadMsgObj(const QString& id, int64_t type) {
  if (UnreadMsgObj* entry = findUnreadMsgObj(id, type, unread_session_)) return entry;
  return findUnreadMsgObj(id, type, unread_system_);
}

void UnreadMsgManager::removeUnreadObj(const QString& id, int64_t type,
                                       std::vector<UnreadMsgObj>& list) {
  auto it = std::find_if(list.begin(), list.end(), [&](const UnreadMsgObj& entry) {
    return entry.unreadMessageType == type && entry.unreadMessageID.compare(id) == 0;
  });
  if (it != list.end()) list.erase(it);
}

void UnreadMsgManager::removeUnreadObj(const QString& id, int64_t type) {
  removeUnreadObj(id, type, unread_session_);
  removeUnreadObj(id, type, unread_system_);
}

int64_t UnreadMsgManager::getUnreadCountFromArray(const std::vector<UnreadMsgObj>& list) {
  int64_t total = 0;
  for (const UnreadMsgObj& entry : list) total += entry.unreadMsgCount;
  return total;
}

int64_t UnreadMsgManager::getUnreadCount() const {
  return getUnreadCountFromArray(unread_session_) + getUnreadCountFromArray(unread_system_) +
         static_cast<int64_t>(unread_team_.size());
}

void UnreadMsgManager::notifyUpdateUI() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_update_unread_msg_to_ui);
}

void UnreadMsgManager::showTeamSystemMessageViewController() {
  // The list is taken first: a window that posts a team event while it
  // opens adds to the next round, not to this one.
  std::vector<UnreadTeamObj> events;
  events.swap(unread_team_);
  const TeamEventWindowFactories& factories = Factories();
  for (const UnreadTeamObj& event : events) {
    QWidget* window = nullptr;
    if (event.teamCommand == 6 && factories.invitation) {
      window = factories.invitation(event.teamID, event.extraData);
    } else if (event.teamCommand == 5 && factories.request) {
      window = factories.request(event.teamID, event.userID);
    } else if (event.teamCommand != 5 && event.teamCommand != 6 && factories.command) {
      window = factories.command(event);
    }
    if (!window) continue;
    window->setAttribute(Qt::WA_DeleteOnClose);
    ShowInsideScreen(window);
    window->raise();
  }
  notifyUpdateUI();
}

void UnreadMsgManager::ignoreAllUnreadMsg() {
  unread_session_.clear();
  unread_system_.clear();
  unread_team_.clear();
}
