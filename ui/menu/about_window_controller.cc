#include "ui/menu/about_window_controller.h"

#include <QPalette>
#include <QVBoxLayout>

#include "ui/bridge/core_session.h"
#include "ui/common/localized_strings.h"
#include "ui/util/app_images.h"

const char AboutWindowController::kShortVersion[] = "1.0";
const char AboutWindowController::kCopyright[] = "Copyright \u00a9 Brimsol. All rights reserved.";

namespace {

constexpr char kBackgroundImage[] = "aboutBK.png";

}  // namespace

AboutWindowController::AboutWindowController(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("AboutWindowController"));
  setWindowTitle(LocalizedString("ABOUT_WINDOW_TITLE"));
  version_label_ = new QLabel(versionText(), this);
  version_label_->setObjectName(QStringLiteral("versionLabel"));
  version_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  copyright_label_ = new QLabel(QString::fromUtf8(kCopyright), this);
  copyright_label_->setObjectName(QStringLiteral("zemCopyRightLabel"));
  auto* layout = new QVBoxLayout(this);
  layout->addStretch();
  layout->addWidget(version_label_, 0, Qt::AlignHCenter);
  layout->addWidget(copyright_label_, 0, Qt::AlignHCenter);
  layout->addStretch();

  const QString background = QString::fromLatin1(kBackgroundImage);
  if (HasAppImage(background)) {
    QPalette palette = this->palette();
    palette.setBrush(QPalette::Window, QBrush(AppImage(background).pixmap(QSize(64, 64))));
    setPalette(palette);
    setAutoFillBackground(true);
  }
  setFixedSize(360, 200);
}

QString AboutWindowController::versionText() {
  return FormatText(QStringLiteral("%@%@(%@)"),
                    {QStringLiteral("ZEM for Linux V"), QString::fromLatin1(kShortVersion),
                     QString::number(CoreSession::current().clientBuildNumber())});
}
