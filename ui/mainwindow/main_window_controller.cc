#include "ui/mainwindow/main_window_controller.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include <cstdlib>

#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/login/login_info_manager.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/mainwindow/title_view_controller.h"
#include "ui/models/model_sources.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/localized_strings.h"
#include "ui/util/reachability.h"
#include "ui/util/vela_util.h"

MainWindowController::MainWindowController(QWidget* parent, LoginInfoManager* users)
    : QWidget(parent) {
  setObjectName(QStringLiteral("MainWindowController"));
  const QString user = VELAUtil::getCurrentUserId();
  setWindowTitle(user.isEmpty() ? QStringLiteral("ZEM") : QStringLiteral("ZEM - %1").arg(user));
  account_label_ = new QLabel(this);
  account_label_->setObjectName(QStringLiteral("accountLabel"));
  account_label_->setTextFormat(Qt::PlainText);
  account_label_->setAlignment(Qt::AlignCenter);
  account_label_->setWordWrap(true);
  account_label_->setText(tr("Logged in as %1.\nConversations and contacts appear here.")
                              .arg(user));
  title_view_controller_ = new TitleViewController(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(title_view_controller_);
  layout->addWidget(account_label_, 1);
  setMinimumSize(169 + 558, 480);
  play_message_sound_ = new PlayMessageSound(this);
  play_message_sound_->createAVAudioPlayer();

  // The watch over the connection registers the core's kick-out and link
  // observers; like the own "uinfo" row's, they end with the core object at
  // logout.
  connection_ = new MainWindowConnection(*this, Reachability::reachabilityForInternetConnection(),
                                         [] { return std::rand(); }, this);
  connection_->initListenEvents();
  AddOwnUInfoObservers(this, false);
  // A contact coming online sounds "online" (the sound player decides
  // whether it is heard).
  AddUPresObserver(this);
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_upres_changed), nullptr,
      [this](const Notification& n) {
        playContactOnlineByUserID(n.user_info.value(QLatin1String(zem_notify::ulist_id)).toString());
      },
      this);
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_uinfo_update), nullptr,
      [user, users](const Notification& n) {
        if (user.isEmpty() || n.user_info.value(QLatin1String(zem_notify::uinfo_id)).toString() != user)
          return;
        (users ? *users : LoginInfoManager::sharedManager()).onCurrentLoginUserDataChanged();
      },
      this);
}

void MainWindowController::showUnloginAlertMessage(const QString& message, const QString& title) {
  if (unlogin_alert_) unlogin_alert_->close();
  auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::Ok, this);
  alert->setObjectName(QStringLiteral("unloginAlert"));
  alert->setInformativeText(message);
  alert->setAccessibleName(title);
  alert->setAccessibleDescription(message);
  alert->setWindowModality(Qt::WindowModal);
  alert->setAttribute(Qt::WA_DeleteOnClose);
  unlogin_alert_ = alert;
  alert->open();
}

void MainWindowController::hideUnloginAlert() {
  if (unlogin_alert_) unlogin_alert_->close();
}

void MainWindowController::showKickoutAlert(const QString& message) {
  UiPrompts::current().showAlert(this, message);
}

void MainWindowController::playContactOnlineByUserID(const QString& user_id) {
  ModelSources& sources = ModelSources::current();
  if (user_id.isEmpty() || user_id == sources.currentUserId()) return;
  if (sources.presence(user_id) != 1) return;
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notificaiton_play_sound), nullptr,
      {{QLatin1String(zem_notify::play_sound_type), QLatin1String(zem_notify::kSoundOnline)}});
}
