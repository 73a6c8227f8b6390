/*
 * Builds the modal update sheet and decides which address Download may open. The constructor
 * checks the offered address once and stores it only if it passes, so the host label, the Download
 * button's enabled state and onDownloadButtonPressed all depend on that one check. Both buttons
 * and any rejection of the dialog lead to endSheet, which hides the sheet and emits
 * terminateRequested.
 */
#include "ui/login/update_window_controller.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "base/util/log.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/workspace.h"

UpdateWindowController::UpdateWindowController(const QString& version, const QString& url,
                                               QWidget* parent)
    : QDialog(parent), software_version_(version) {
  setObjectName(QStringLiteral("UpdateWindowController"));
  setWindowModality(Qt::WindowModal);
  setWindowTitle(LocalizedString("UPDATE_DOWNLOAD"));
  // StrictMode parsing makes a malformed address invalid instead of silently repairing it.
  const QUrl offered(url, QUrl::StrictMode);
  const QString scheme = offered.scheme().toLower();
  if (offered.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
      !offered.host().isEmpty()) {
    download_url_ = offered;
  } else {
    ZLOG(qbase::kLogWarning, "update address refused: not a web address");
  }

  tip_label_ = new QLabel(FormatText(LocalizedString("UPDATE_TIP_CONTENT"), {version}), this);
  tip_label_->setObjectName(QStringLiteral("tipLabel"));
  tip_label_->setWordWrap(true);
  // Plain text, so a version string containing markup is shown literally and not rendered.
  tip_label_->setTextFormat(Qt::PlainText);
  host_label_ = new QLabel(download_url_.isEmpty() ? QString() : download_url_.host(), this);
  host_label_->setObjectName(QStringLiteral("hostLabel"));
  host_label_->setTextFormat(Qt::PlainText);
  download_button_ = new QPushButton(LocalizedString("UPDATE_DOWNLOAD"), this);
  download_button_->setObjectName(QStringLiteral("downloadButton"));
  // Being the default button, Download is the one that Return presses.
  download_button_->setDefault(true);
  download_button_->setEnabled(!download_url_.isEmpty());
  close_button_ = new QPushButton(LocalizedString("UPDATE_CLOSE_PROGRAM"), this);
  close_button_->setObjectName(QStringLiteral("closeProgramButton"));

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(close_button_);
  buttons->addWidget(download_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tip_label_);
  layout->addWidget(host_label_);
  layout->addLayout(buttons);

  connect(download_button_, &QPushButton::clicked, this,
          &UpdateWindowController::onDownloadButtonPressed);
  connect(close_button_, &QPushButton::clicked, this,
          &UpdateWindowController::onCloseProgramButtonPressed);
  // Closing the sheet any other way ends the program too.
  connect(this, &QDialog::rejected, this, &UpdateWindowController::endSheet);
}

void UpdateWindowController::onDownloadButtonPressed() {
  // Even when no address is opened, the sheet still ends the program.
  if (!download_url_.isEmpty()) Workspace::current().openUrl(download_url_);
  endSheet();
}

void UpdateWindowController::onCloseProgramButtonPressed() { endSheet(); }

void UpdateWindowController::endSheet() {
  // Every way out of the sheet arrives here: the sheet is hidden first, then the listener is asked
  // to end the program.
  hide();
  emit terminateRequested();
}
