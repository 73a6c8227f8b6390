// The mandatory-update sheet on the login window: the new version and the
// download page's host; Download opens the page in the browser (only an
// http or https address with a host is ever opened) and both buttons then
// end the program (terminateRequested).
//
// Threads: GUI thread only.
#ifndef UI_LOGIN_UPDATE_WINDOW_CONTROLLER_H_
#define UI_LOGIN_UPDATE_WINDOW_CONTROLLER_H_

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

class UpdateWindowController : public QDialog {
  Q_OBJECT

 public:
  UpdateWindowController(const QString& version, const QString& url, QWidget* parent);

  // The address Download opens; empty when the offered one is not http(s).
  const QUrl& downloadUrl() const { return download_url_; }
  QPushButton* downloadButton() const { return download_button_; }
  QPushButton* closeProgramButton() const { return close_button_; }
  QLabel* tipLabel() const { return tip_label_; }

  void onDownloadButtonPressed();
  void onCloseProgramButtonPressed();

 signals:
  void terminateRequested();

 private:
  void endSheet();

  QString software_version_;
  QUrl download_url_;
  QLabel* tip_label_;
  QLabel* host_label_;
  QPushButton* download_button_;
  QPushButton* close_button_;
};

#endif  // UI_LOGIN_UPDATE_WINDOW_CONTROLLER_H_
