/*
 * Shows the saved accounts as a column of fixed-height rows, one LoginUserCell per entry of the
 * manager's list, rebuilt as a whole by reloadData. Each cell knows only its row index and reports
 * clicks and delete presses by that index. The controller turns a click into a selection
 * notification and a delete press into a call on its delegate. It also keeps a current row that Up
 * and Down move, and Return and Delete act on that row just as a click or the row's delete button
 * would.
 */
#include "ui/login/login_users_view_controller.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/login/login_info_manager.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

// A one-line label that gives way: it takes the room the account leaves
// and ends in "..." when its text does not fit.
class ElidingLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A width of 0 lets the layout squeeze the nickname down to nothing, so a long nickname never
  // pushes the account or the delete button out of the row.
  QSize minimumSizeHint() const override { return QSize(0, QLabel::minimumSizeHint().height()); }

 protected:
  // Draws the text itself, elided to the width the layout gave it: a nickname twice as long as the
  // room shows its start and "...", pushed to the right end of its space.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter,
                     fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

}  // namespace

// row_ is the cell's index in the manager's list as it was when the cell was made; reloadData
// makes new cells instead of renumbering old ones.
LoginUserCell::LoginUserCell(const QIcon& portrait, const QString& account,
                             const QString& nickname, int row, QWidget* parent)
    : QWidget(parent), row_(row) {
  setObjectName(QStringLiteral("LoginUserCell"));
  setFixedHeight(LoginUsersViewController::kRowHeight);
  setAttribute(Qt::WA_Hover);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 2, 6, 2);
  head_image_view_ = new QLabel(this);
  head_image_view_->setPixmap(portrait.pixmap(28, 28));
  uid_text_field_ = new QLabel(account, this);
  SetPlainToolTip(uid_text_field_, account);
  uid_text_field_->setTextFormat(Qt::PlainText);
  // Minimum keeps the account at least as wide as its full text; the nickname (Ignored, stretch 1)
  // takes whatever room is left.
  uid_text_field_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
  nickname_field_ = new ElidingLabel(nickname, this);
  SetPlainToolTip(nickname_field_, nickname);
  nickname_field_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  nickname_field_->setObjectName(QStringLiteral("nicknameField"));
  nickname_field_->setTextFormat(Qt::PlainText);
  nickname_field_->setForegroundRole(QPalette::PlaceholderText);
  nickname_field_->setVisible(!nickname.isEmpty());
  // With no nickname the label is hidden and the accessible name is the account alone; otherwise
  // it reads like "nick (a@b)".
  setAccessibleName(nickname.isEmpty() ? account : QStringLiteral("%1 (%2)").arg(nickname, account));
  delete_button_ = new QPushButton(QStringLiteral("\u00d7"), this);
  delete_button_->setObjectName(QStringLiteral("deleteButton"));
  delete_button_->setAccessibleName(tr("Remove %1").arg(account));
  delete_button_->setFlat(true);
  delete_button_->setFixedSize(22, 22);
  // No focus, so keyboard focus stays on the list, where the Delete key does the same thing as
  // this button.
  delete_button_->setFocusPolicy(Qt::NoFocus);
  delete_button_->hide();
  layout->addWidget(head_image_view_);
  layout->addWidget(uid_text_field_);
  layout->addWidget(nickname_field_, 1);
  layout->addWidget(delete_button_);
  connect(delete_button_, &QPushButton::clicked, this, [this] { emit deletePressed(row_); });
}

void LoginUserCell::setCurrent(bool current) {
  setBackgroundRole(current ? QPalette::Highlight : QPalette::Base);
  uid_text_field_->setForegroundRole(current ? QPalette::HighlightedText : QPalette::Text);
  nickname_field_->setForegroundRole(current ? QPalette::HighlightedText
                                             : QPalette::PlaceholderText);
}

void LoginUserCell::enterEvent(QEnterEvent* event) {
  delete_button_->show();
  QWidget::enterEvent(event);
}

void LoginUserCell::leaveEvent(QEvent* event) {
  delete_button_->hide();
  QWidget::leaveEvent(event);
}

void LoginUserCell::mousePressEvent(QMouseEvent* event) {
  // Only the left button selects; other buttons emit nothing.
  if (event->button() == Qt::LeftButton) emit clicked(row_);
}

LoginUsersViewController::LoginUsersViewController(LoginInfoManager* users, QWidget* parent)
    : QWidget(parent), users_(users) {
  setObjectName(QStringLiteral("LoginUsersViewController"));
  setAccessibleName(tr("Saved accounts"));
  setFocusPolicy(Qt::StrongFocus);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  reloadData();
}

void LoginUsersViewController::reloadData() {
  // deleteLater removes the old cells on a later event-loop turn, so a cell whose own signal led
  // to this reload is not destroyed while its handler is still running.
  for (LoginUserCell* cell : cells_) cell->deleteLater();
  cells_.clear();
  const auto& users = users_->users();
  // With no accounts, no row is current and the window is told to close the list; the height is
  // left as it was.
  if (users.empty()) {
    current_ = -1;
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::ui_notification_close_login_poover), nullptr);
    return;
  }
  for (size_t i = 0; i < users.size(); ++i) {
    const int row = static_cast<int>(i);
    auto* cell = new LoginUserCell(
        VELAUtil::getImageFromPortrait(static_cast<int>(users[i]->portrait)), users[i]->username,
        users[i]->nickname, row, this);
    connect(cell, &LoginUserCell::clicked, this, &LoginUsersViewController::selectRow);
    connect(cell, &LoginUserCell::deletePressed, this,
            &LoginUsersViewController::onDeleteButtonPressed);
    layout_->addWidget(cell);
    cells_ << cell;
  }
  setFixedHeight(kRowHeight * numberOfRows());
  // Keeps the current row in range. The first load turns -1 into row 0, and when a deletion leaves
  // 3 rows, a current row of 5 becomes 2.
  setCurrentRow(qBound(0, current_, numberOfRows() - 1));
}

void LoginUsersViewController::setCurrentRow(int row) {
  current_ = row;
  // At most one cell is highlighted; -1 highlights none.
  for (int i = 0; i < cells_.size(); ++i) cells_[i]->setCurrent(i == row);
}

void LoginUsersViewController::selectRow(int row) {
  const auto& users = users_->users();
  // Out-of-range rows, including -1 from an empty list, post nothing.
  if (row < 0 || row >= static_cast<int>(users.size())) return;
  // The window may drop this list while handling the selection: copy first.
  const UserLoginInfo info = *users[row];
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::ui_notification_select_login_user), nullptr,
      {{QLatin1String(zem_notify::select_login_user_info), QVariant::fromValue(info.username)}});
}

void LoginUsersViewController::onDeleteButtonPressed(int row) {
  const auto& users = users_->users();
  // Without a delegate, a delete press does nothing. The delegate gets the account name rather
  // than the row, and it may ask for confirmation before anything is removed.
  if (row < 0 || row >= static_cast<int>(users.size()) || !user_delegate_) return;
  user_delegate_->prepareToDeleteUser(users[row]->username);
}

void LoginUsersViewController::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Down:
      // Up and Down stop at the ends without wrapping; with no rows, neither key does anything.
      if (current_ + 1 < numberOfRows()) setCurrentRow(current_ + 1);
      return;
    case Qt::Key_Up:
      if (current_ > 0) setCurrentRow(current_ - 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      selectRow(current_);
      return;
    case Qt::Key_Delete:
      onDeleteButtonPressed(current_);
      return;
    default:
      QWidget::keyPressEvent(event);
  }
}
