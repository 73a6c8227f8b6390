#include "ui/mainwindow/main_window_controller.h"

#include <QVBoxLayout>

#include "ui/mainwindow/play_message_sound.h"
#include "ui/util/vela_util.h"

MainWindowController::MainWindowController(QWidget* parent) : QWidget(parent) {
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
}
