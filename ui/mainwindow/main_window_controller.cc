#include "ui/mainwindow/main_window_controller.h"

#include <QVBoxLayout>

#include "ui/bridge/directory_bridge.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/login/login_info_manager.h"
#include "ui/mainwindow/play_message_sound.h"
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
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(account_label_);
  setMinimumSize(280, 480);
  play_message_sound_ = new PlayMessageSound(this);
  play_message_sound_->createAVAudioPlayer();

  // The core's observers end with the core object at logout.
  LoginCore::current().addConnectionObservers(this);
  AddOwnUInfoObservers(this, false);
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_uinfo_update), nullptr,
      [user, users](const Notification& n) {
        if (user.isEmpty() || n.user_info.value(QLatin1String(zem_notify::uinfo_id)).toString() != user)
          return;
        (users ? *users : LoginInfoManager::sharedManager()).onCurrentLoginUserDataChanged();
      },
      this);
}
