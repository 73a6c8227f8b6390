// The month calendar of the history pages: a pop-up with the month's title,
// previous and next month buttons, the week days' names over the columns and
// one button per day in a 6 x 7 grid (Sunday first); days with messages of
// the messager are marked. Arrow keys
// move through the days, Return picks one, Escape closes.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_CALENDAR_H_
#define UI_MSGLOG_MSG_LOG_CALENDAR_H_

#include <QFrame>
#include <QString>

#include <functional>
#include <vector>

#include "ui/msglog/msg_log_pager.h"

class QGridLayout;
class QLabel;
class QToolButton;

class MsgLogCalendar : public QFrame {
  Q_OBJECT

 public:
  // A pop-up for |messager_id| (file-transfer rows only with |file_logs|)
  // opened on |year| / |month|.
  MsgLogCalendar(const QString& messager_id, bool file_logs, int year, int month,
                 QWidget* parent = nullptr);

  // Gets year, month and day of a pressed day.
  void setOnSelectDay(std::function<void(int year, int month, int day)> handler) {
    on_select_ = std::move(handler);
  }

  // Shows that month (nothing for a year outside 1901-2100).
  void loadCalendar(int year, int month);
  void onGotoPreviousMonthButtonPressed();
  void onGotoNextMonthButtonPressed();

  const MsgLogCalendarMonth& month() const { return month_; }
  // The day buttons of the month shown, day 1 first.
  const std::vector<QToolButton*>& calendarButtons() const { return buttons_; }
  QLabel* titleLabel() const { return title_; }
  // The names over the columns, Sunday first.
  const std::vector<QLabel*>& weekdayLabels() const { return weekdays_; }
  // The day the keys are on (1 after each load).
  int currentDay() const;
  void setCurrentDay(int day);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void MoveFocus(int delta);

  QString messager_id_;
  bool file_logs_;
  MsgLogCalendarMonth month_;
  QLabel* title_;
  QToolButton* previous_;
  QToolButton* next_;
  std::vector<QLabel*> weekdays_;
  QWidget* grid_host_;
  QGridLayout* grid_;
  std::vector<QToolButton*> buttons_;
  int current_ = 0;
  std::function<void(int, int, int)> on_select_;
};

#endif  // UI_MSGLOG_MSG_LOG_CALENDAR_H_
