#include "ui/menu/dock_menu_controller.h"

#include <QActionGroup>
#include <QMenu>

#include <functional>
#include <optional>

#include "base/util/log.h"
#include "ui/bridge/unread_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"

namespace {

constexpr uint32_t kPresOnline = 1;
constexpr uint32_t kPresHidden = 2;
constexpr uint32_t kPresBusy = 257;
constexpr uint32_t kPresAway = 258;

QString CountTitle(const QString& name, int64_t count) {
  return FormatText(QStringLiteral("%@(%d)"), {name, QVariant::fromValue<qint64>(count)});
}

}  // namespace

DockMenuItem::DockMenuItem(const QString& data_id, QObject* parent)
    : QAction(parent), menu_item_data_id_(data_id) {}

DockMenuController::DockMenuController() = default;

DockMenuController::~DockMenuController() {
  if (presence_menu_) delete presence_menu_.data();
}

void DockMenuController::initDockMenuController(QMenu* menu, UnreadMsgManager* manager) {
  dynamic_dock_menu_ = menu;
  unread_msg_manager_ = manager;
}

void DockMenuController::initDockMenu() {
  QMenu* menu = dynamic_dock_menu_;
  if (!menu) return;
  menu->clear();
  if (presence_menu_) delete presence_menu_.data();

  UnreadSources& sources = UnreadSources::current();
  const bool has_core = sources.hasCore();
  if (has_core && unread_msg_manager_) {
    const UnreadMsgManager& manager = *unread_msg_manager_;
    if (manager.unreadSessionMsgArray().empty() && manager.unreadSystemMsgArray().empty() &&
        manager.unreadTeamMsgArray().empty()) {
      menu->addAction(LocalizedString("DOCK_MENUITEM_NO_UNREAD_MESSAGE"))->setEnabled(false);
    } else {
      menu->addAction(LocalizedString("DOCK_MENUITEM_UNREAD_MESSAGE"))->setEnabled(false);
      for (const UnreadMsgObj& entry : manager.unreadSystemMsgArray()) addUnreadItem(entry);
      if (!manager.unreadTeamMsgArray().empty()) {
        QAction* team =
            menu->addAction(CountTitle(LocalizedString("STATUS_MENU_ITEM_TEAM"),
                                       static_cast<int64_t>(manager.unreadTeamMsgArray().size())));
        connect(team, &QAction::triggered, this, [this] { onTeamSystemMenuClick(); });
      }
      if (!manager.unreadSessionMsgArray().empty()) menu->addSeparator();
      for (const UnreadMsgObj& entry : manager.unreadSessionMsgArray()) addUnreadItem(entry);
    }
  }
  if (has_core) menu->addSeparator();
  addPresenceMenu();
}

void DockMenuController::addUnreadItem(const UnreadMsgObj& entry) {
  UnreadSources& sources = UnreadSources::current();
  const QString id = entry.unreadMessageID;
  auto* item = new DockMenuItem(id, dynamic_dock_menu_);
  switch (entry.unreadMessageType) {
    case kUnreadContact: {
      item->setText(CountTitle(sources.userName(id), entry.unreadMsgCount));
      const QString image =
          VELAUtil::getImageNameFromPortrait(sources.portrait(id), id, sources.presence(id));
      item->setIcon(AppImage(image));
      item->setProperty("imageName", image);
      connect(item, &QAction::triggered, this, [this, id] { onContactSessionMenuClick(id); });
      break;
    }
    case kUnreadTeam:
      item->setText(CountTitle(sources.teamName(id), entry.unreadMsgCount));
      item->setIcon(AppImage(QStringLiteral("TeamIcon.png")));
      item->setProperty("imageName", QStringLiteral("TeamIcon.png"));
      connect(item, &QAction::triggered, this, [this, id] { onTeamSessionMenuClick(id); });
      break;
    case kUnreadBroadcast: {
      const auto record = sources.noticeBySerial(id.toLongLong());
      item->setText(record ? record->title : QString());
      connect(item, &QAction::triggered, this, [this, id] { onBroadcastMenuClick(id); });
      break;
    }
    default:
      delete item;
      return;
  }
  dynamic_dock_menu_->addAction(item);
}

void DockMenuController::addPresenceMenu() {
  QMenu* menu = dynamic_dock_menu_;
  auto* presence_menu = new QMenu(LocalizedString("DOCK_MENUITEM_LOGINSTATUS"), menu);
  presence_menu_ = presence_menu;
  menu->addMenu(presence_menu);

  UnreadSources& sources = UnreadSources::current();
  const std::optional<uint32_t> presence =
      sources.hasCore() ? sources.ownPresence() : std::optional<uint32_t>();
  const bool known = presence.has_value();
  const uint32_t state = presence.value_or(0);

  struct StateItem {
    const char* key;
    uint32_t state;
    void (DockMenuController::*action)();
  };
  static const StateItem kStates[] = {
      {"DOCK_MENUITEM_ONLINE", kPresOnline, &DockMenuController::onOnLineMenuClick},
      {"DOCK_MENUITEM_BUSY", kPresBusy, &DockMenuController::onBusyMenuClick},
      {"DOCK_MENUITEM_LEAVE", kPresAway, &DockMenuController::onLeaveMenuClick},
      {"DOCK_MENUITEM_HIDE", kPresHidden, &DockMenuController::onHideMenuClick},
  };
  // An item gets its action only when enabled.
  auto add = [&](const QString& title, bool enabled, std::function<void()> action) {
    QAction* item = presence_menu->addAction(title);
    item->setEnabled(enabled);
    if (enabled) connect(item, &QAction::triggered, this, std::move(action));
    return item;
  };
  // One presence at a time: radio marks.
  auto* group = new QActionGroup(presence_menu);
  for (const StateItem& s : kStates) {
    QAction* item = add(LocalizedString(s.key), known && state != 0,
                        [this, action = s.action] { (this->*action)(); });
    item->setCheckable(true);
    group->addAction(item);
    item->setChecked(known && state == s.state);
  }
  presence_menu->addSeparator();
  if (!known) {
    add(LocalizedString("DOCK_MENUITEM_LOGIN"), true, [this] { onLoginClick(); });
    add(LocalizedString("DOCK_MENUITEM_LOGOUT"), false, [this] { onLogoutClick(); });
    return;
  }
  add(LocalizedString("DOCK_MENUITEM_LOGIN"), state == 0, [this] { onLoginClick(); });
  bool logout = true;
  if (!sources.isLoggedIn()) {
    if (state == 0) {
      ZLOG(qbase::kLogNormal, "user is not login press is offline, menu enbale is yes");
    } else {
      ZLOG(qbase::kLogNormal, "user is not login press is not offline, menu enbale is NO");
      logout = false;
    }
  }
  add(LocalizedString("DOCK_MENUITEM_LOGOUT"), logout, [this] { onLogoutClick(); });
}

// ---------------------------------------------------------------- actions

void DockMenuController::onOnLineMenuClick() {
  UnreadSources::current().updateOnLineState(kPresOnline);
}
void DockMenuController::onBusyMenuClick() {
  UnreadSources::current().updateOnLineState(kPresBusy);
}
void DockMenuController::onLeaveMenuClick() {
  UnreadSources::current().updateOnLineState(kPresAway);
}
void DockMenuController::onHideMenuClick() {
  UnreadSources::current().updateOnLineState(kPresHidden);
}

void DockMenuController::onLoginClick() {
  NotificationCenter::defaultCenter().postNotification(
      UnreadSources::current().hasCore() ? zem_notify::vela_notification_login_to_mainwindow
                                         : zem_notify::vela_notification_login_to_loginwindow,
      this);
}

void DockMenuController::onLogoutClick() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_logout_from_dock);
}

void DockMenuController::sessionMenuClick(const QString& id, int64_t message_type,
                                          int64_t session_type) {
  openZEM();
  if (unread_msg_manager_) unread_msg_manager_->removeUnreadObj(id, message_type);
  notificationShowSessions(id, session_type);
}

void DockMenuController::onContactSessionMenuClick(const QString& id) {
  sessionMenuClick(id, kUnreadContact, 0);
}
void DockMenuController::onTeamSessionMenuClick(const QString& id) {
  sessionMenuClick(id, kUnreadTeam, 1);
}
void DockMenuController::onBroadcastMenuClick(const QString& id) {
  sessionMenuClick(id, kUnreadBroadcast, 9);
}

void DockMenuController::onTeamSystemMenuClick() {
  if (unread_msg_manager_) unread_msg_manager_->showTeamSystemMessageViewController();
}

void DockMenuController::onOpenZEM() {
  openZEM();
  readMessageByOpenZEM();
}

void DockMenuController::openZEM() {
  NotificationCenter::defaultCenter().postNotification(zem_notify::open_zem);
}

void DockMenuController::readMessageByOpenZEM() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notificaiton_read_message_by_open_zem);
}

void DockMenuController::notificationShowSessions(const QString& id, int64_t session_type) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.postNotification(
      zem_notify::vela_notification_show_sessions, this,
      {{zem_notify::session_view_controller_session_id, id},
       {zem_notify::session_view_controller_session_type,
        QVariant::fromValue<qint64>(session_type)},
       {zem_notify::show_sessions_need_update_left, QString(QLatin1String(""))}});
  if (unread_msg_manager_) {
    if (session_type == 0) unread_msg_manager_->removeUnreadObj(id, kUnreadContact);
    if (session_type == 1) unread_msg_manager_->removeUnreadObj(id, kUnreadTeam);
    if (session_type == 9) unread_msg_manager_->removeUnreadObj(id, kUnreadBroadcast);
  }
  center.postNotification(zem_notify::vela_notification_update_unread_msg_to_ui, this);
}
