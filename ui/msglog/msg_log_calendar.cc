/*
 * Builds and drives the month pop-up of the history pages. The constructor lays out the header,
 * the weekday row and a fixed 7 x 6 cell host, then loadCalendar replaces the day buttons for each
 * month shown, asking MsgLogHelper which days hold messages. The previous and next handlers step a
 * copy of month_ and reload only when the step succeeds. Key handling moves focus through buttons_
 * by index and crosses into the neighbouring month at either end; current_ is the focused day's
 * index and is reset to the first day on every load.
 */
#include "ui/msglog/msg_log_calendar.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/common/localized_strings.h"
#include "ui/msglog/msg_log_helper.h"

namespace {

// Side of one day cell in pixels; the grid host is 7 cells wide and 6 high.
constexpr int kCell = 30;

}  // namespace

MsgLogCalendar::MsgLogCalendar(const QString& messager_id, bool file_logs, int year, int month,
                               QWidget* parent)
    : QFrame(parent, Qt::Popup), messager_id_(messager_id), file_logs_(file_logs) {
  setFrameShape(QFrame::StyledPanel);
  setAccessibleName(LocalizedString("MSG_LOG_CALENDAR"));
  // The pop-up deletes itself when closed, so holders must not keep the pointer past close.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  auto* head = new QHBoxLayout;
  previous_ = new QToolButton(this);
  previous_->setText(QStringLiteral("\u2039"));
  previous_->setAccessibleName(LocalizedString("MSG_LOG_PREVIOUS_MONTH"));
  previous_->setToolTip(previous_->accessibleName());
  // Clicking the arrow buttons leaves keyboard focus on the day buttons, so keys keep reaching
  // keyPressEvent.
  previous_->setFocusPolicy(Qt::NoFocus);
  next_ = new QToolButton(this);
  next_->setText(QStringLiteral("\u203a"));
  next_->setAccessibleName(LocalizedString("MSG_LOG_NEXT_MONTH"));
  next_->setToolTip(next_->accessibleName());
  next_->setFocusPolicy(Qt::NoFocus);
  title_ = new QLabel(this);
  title_->setTextFormat(Qt::PlainText);
  title_->setAlignment(Qt::AlignCenter);
  head->addWidget(previous_);
  head->addWidget(title_, 1);
  head->addWidget(next_);
  layout->addLayout(head);
  auto* weekdays = new QWidget(this);
  weekdays->setFixedWidth(7 * kCell);
  auto* weekday_row = new QHBoxLayout(weekdays);
  weekday_row->setContentsMargins(0, 0, 0, 0);
  weekday_row->setSpacing(0);
  static const char* const kWeekdays[] = {
      "MSG_LOG_CALENDAR_SUNDAY",   "MSG_LOG_CALENDAR_MONDAY", "MSG_LOG_CALENDAR_TUESDAY",
      "MSG_LOG_CALENDAR_WEDNESDAY", "MSG_LOG_CALENDAR_THURSDAY", "MSG_LOG_CALENDAR_FRIDAY",
      "MSG_LOG_CALENDAR_SATURDAY"};
  for (const char* key : kWeekdays) {
    auto* name = new QLabel(LocalizedString(key), weekdays);
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedWidth(kCell);
    weekday_row->addWidget(name);
    weekdays_.push_back(name);
  }
  layout->addWidget(weekdays);
  grid_host_ = new QWidget(this);
  // A fixed size keeps the pop-up from resizing between months that fill different numbers of
  // rows.
  grid_host_->setFixedSize(7 * kCell, 6 * kCell);
  grid_ = new QGridLayout(grid_host_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  layout->addWidget(grid_host_);
  connect(previous_, &QToolButton::clicked, this, [this] { onGotoPreviousMonthButtonPressed(); });
  connect(next_, &QToolButton::clicked, this, [this] { onGotoNextMonthButtonPressed(); });
  loadCalendar(year, month);
}

void MsgLogCalendar::loadCalendar(int year, int month) {
  // A month the model rejects leaves the current buttons and title unchanged.
  if (!month_.load(year, month)) return;
  // Deleting a button also removes it from the grid layout, so the old month leaves no cells
  // behind.
  for (QToolButton* button : buttons_) delete button;
  buttons_.clear();
  title_->setText(FormatText(LocalizedString("MSGLOG_CALENDAR_TITLE"),
                             {month_.year(), month_.month()}));
  const std::vector<bool> marked = MsgLogHelper::queryMonthMsgStateOfMessager(
      messager_id_, month_.year(), month_.month(), month_.days(), file_logs_);
  // A reply whose length differs from the month's day count marks no day, so marked is indexed
  // only when it has one entry per day.
  const bool mark = marked.size() == static_cast<size_t>(month_.days());
  for (int day = 1; day <= month_.days(); ++day) {
    auto* button = new QToolButton(grid_host_);
    button->setText(QString::number(day));
    button->setAutoRaise(true);
    // 30 * 4 / 5 gives 24-pixel buttons centred in 30-pixel cells.
    button->setFixedSize(kCell * 4 / 5, kCell * 4 / 5);
    button->setProperty("day", day);
    const bool has = mark && marked[day - 1];
    button->setProperty("hasMessages", has);
    button->setAccessibleName(QString::number(day));
    button->setStyleSheet(
        has ? QStringLiteral("QToolButton { color: rgb(86,90,96); background: rgb(255,234,147); }")
            : QStringLiteral("QToolButton { color: rgb(86,90,96); }"));
    const auto [row, column] = month_.cellOfDay(day);
    grid_->addWidget(button, row, column, Qt::AlignCenter);
    button->show();
    // day is captured by value, while year and month are read from month_ at click time, which is
    // the month these buttons were built for since each successful load replaces them.
    connect(button, &QToolButton::clicked, this, [this, day] {
      if (on_select_) on_select_(month_.year(), month_.month(), day);
    });
    buttons_.push_back(button);
  }
  // Minimum sizes keep empty rows and columns at full size so the day cells stay in place.
  for (int c = 0; c < 7; ++c) grid_->setColumnMinimumWidth(c, kCell);
  for (int r = 0; r < 6; ++r) grid_->setRowMinimumHeight(r, kCell);
  current_ = 0;
  if (!buttons_.empty()) buttons_.front()->setFocus();
}

void MsgLogCalendar::onGotoPreviousMonthButtonPressed() {
  // Steps a copy so a failed step leaves month_ and the buttons as they are.
  MsgLogCalendarMonth month = month_;
  if (month.previousMonth()) loadCalendar(month.year(), month.month());
}

void MsgLogCalendar::onGotoNextMonthButtonPressed() {
  MsgLogCalendarMonth month = month_;
  if (month.nextMonth()) loadCalendar(month.year(), month.month());
}

void MsgLogCalendar::MoveFocus(int delta) {
  // Focus may have moved by mouse, so the index is taken from the button holding focus before
  // stepping.
  for (size_t i = 0; i < buttons_.size(); ++i) {
    if (buttons_[i]->hasFocus()) current_ = static_cast<int>(i);
  }
  const int to = current_ + delta;
  // Example: Up on day 3 gives 2 - 7 = -5, so the previous month is loaded and its last day
  // focused; Down past the end loads the next month on day 1.
  if (to < 0) {
    onGotoPreviousMonthButtonPressed();
    current_ = static_cast<int>(buttons_.size()) - 1;
  } else if (to >= static_cast<int>(buttons_.size())) {
    onGotoNextMonthButtonPressed();
    current_ = 0;
  } else {
    current_ = to;
  }
  if (current_ >= 0 && current_ < static_cast<int>(buttons_.size())) buttons_[current_]->setFocus();
}

int MsgLogCalendar::currentDay() const { return current_ + 1; }

void MsgLogCalendar::setCurrentDay(int day) {
  // Days outside the shown month are ignored.
  if (day < 1 || day > static_cast<int>(buttons_.size())) return;
  current_ = day - 1;
  buttons_[current_]->setFocus();
}

void MsgLogCalendar::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left:
      MoveFocus(-1);
      return;
    case Qt::Key_Right:
      MoveFocus(1);
      return;
    case Qt::Key_Up:
      MoveFocus(-7);
      return;
    case Qt::Key_Down:
      MoveFocus(7);
      return;
    case Qt::Key_PageUp:
      onGotoPreviousMonthButtonPressed();
      return;
    case Qt::Key_PageDown:
      onGotoNextMonthButtonPressed();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      // Same focus lookup as MoveFocus; the click then runs the select handler for that day.
      for (size_t i = 0; i < buttons_.size(); ++i) {
        if (buttons_[i]->hasFocus()) current_ = static_cast<int>(i);
      }
      if (current_ >= 0 && current_ < static_cast<int>(buttons_.size())) buttons_[current_]->click();
      return;
    case Qt::Key_Escape:
      close();
      return;
    default:
      QFrame::keyPressEvent(event);
  }
}
