// The history search's progress sheet: a window-modal dialog over the
// history window with an indicator from 50 to 100 and a Cancel button.
//
// It belongs to one search (its event id and key) and hears the search's two
// notifications from when loadWindow is called until it is destroyed;
// notifications of other searches are ignored. Progress sets the indicator;
// the completion hands the result and the key to the delegate and ends the
// sheet. Cancel (the button or Escape) only ends the sheet: the search goes
// on, and its result still reaches the delegate unless the window has made
// another sheet meanwhile (it destroys this one first, which stops the
// listening).
//
// Threads: GUI thread only.
#ifndef UI_MSGLOG_MSG_LOG_SEARCH_PROGRESS_WINDOW_CONTROLLER_H_
#define UI_MSGLOG_MSG_LOG_SEARCH_PROGRESS_WINDOW_CONTROLLER_H_

#include <QDialog>
#include <QString>

#include <functional>

#include "ui/msglog/msg_log_search.h"

class QLabel;
class QProgressBar;
class QPushButton;
struct Notification;

class MsgLogSearchProgressWindowController : public QDialog {
  Q_OBJECT

 public:
  // MsgLogSearchDelegate's one operation.
  using SearchCompleted = std::function<void(const MsgLogSearchResult& result, const QString& key)>;

  MsgLogSearchProgressWindowController(const QString& event_id, const QString& key,
                                       QWidget* parent);
  ~MsgLogSearchProgressWindowController() override;

  void setDelegate(SearchCompleted delegate) { delegate_ = std::move(delegate); }

  // Starts the indicator and listening to the search's notifications.
  void loadWindow();
  // Shows the sheet, window-modal on its parent.
  void beginSheet();
  // Hides the sheet; it keeps listening.
  void endSheet();

  const QString& msgLogSearchEventID() const { return event_id_; }
  const QString& msgLogSearchKey() const { return key_; }
  int progressValue() const;
  QPushButton* cancelButton() const { return cancel_button_; }

 public slots:
  void onCancelButtonPressed();
  void reject() override;  // Escape

 private:
  void onReceiveSearchProgress(const Notification& notification);
  void onSearchCompleted(const Notification& notification);

  QString event_id_;
  QString key_;
  SearchCompleted delegate_;
  QLabel* label_;
  QProgressBar* progress_;
  QPushButton* cancel_button_;
  bool listening_ = false;
};

#endif  // UI_MSGLOG_MSG_LOG_SEARCH_PROGRESS_WINDOW_CONTROLLER_H_
