#include "ui/unread/status_popup_view_controller.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include <cmath>

#include "ui/bridge/unread_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr int kImageSide = 24;

// An image view: |name|'s picture at (x, y), its name kept as a property.
QLabel* MakeImageView(QWidget* parent, const QString& name, int x, int y) {
  auto* view = new QLabel(parent);
  view->setObjectName(QStringLiteral("imageView"));
  view->setProperty("imageName", name);
  view->setGeometry(x, y, kImageSide, kImageSide);
  view->setPixmap(AppPixmap(name, QSizeF(kImageSide, kImageSide), parent->devicePixelRatioF()));
  return view;
}

// What a screen reader calls a row: the text it shows, with the count its
// badge shows as the menus write it ("Alice(120)"); nothing for a separator.
QString RowName(const SessionPopupCellViewObj& row) {
  switch (row.tag) {
    case kPopupRowOpenZEM:
      return LocalizedString("STATUS_MENU_ITEM_OPEN_ZEM");
    case kPopupRowIgnoreAll:
      return LocalizedString("STATUS_MENU_ITEM_IGNORE_ALL");
    case kPopupRowContact:
    case kPopupRowTeam:
    case kPopupRowTeamSystem:
      return FormatText(QStringLiteral("%@(%d)"),
                        {VisibleName(row.title), QVariant::fromValue<qint64>(row.unreadCount)});
    case kPopupRowBroadcast:
      return VisibleName(row.title);
    default:
      return row.title;
  }
}

QLabel* MakeTextField(QWidget* parent, const QString& text) {
  auto* field = new QLabel(parent);
  field->setObjectName(QStringLiteral("textField"));
  SetPlainText(field, VisibleName(text));
  return field;
}

}  // namespace

StatusPopupViewController::StatusPopupViewController(UnreadMsgManager* manager, QWidget* parent)
    : QWidget(parent, Qt::Popup), unread_msg_manager_(manager) {
  setObjectName(QStringLiteral("StatusPopupViewController"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  table_ = new QListWidget(this);
  table_->setObjectName(QStringLiteral("statusTableView"));
  table_->setFrameShape(QFrame::NoFrame);
  table_->setAttribute(Qt::WA_TranslucentBackground);
  table_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->installEventFilter(this);
  table_->setAccessibleName(LocalizedString("DOCK_MENUITEM_UNREAD_MESSAGE"));
  setAccessibleName(table_->accessibleName());
  layout->addWidget(table_);
  connect(table_, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { selectRow(table_->row(item)); });
  setFocusProxy(table_);
  resize(kWidth, 70);
}

StatusPopupViewController::~StatusPopupViewController() = default;

// ------------------------------------------------------------------ rows

void StatusPopupViewController::initUnreadMessage() {
  rows_.clear();
  UnreadMsgManager* manager = unread_msg_manager_;
  if (!manager ||
      (manager->unreadSessionMsgArray().empty() && manager->unreadSystemMsgArray().empty() &&
       manager->unreadTeamMsgArray().empty())) {
    addOpenZEMObj();
    addSeparatorObj();
    addNoUneadMsgObj();
    reloadData();
    return;
  }
  addOpenZEMObj();
  addSeparatorObj();
  const bool team_row = addTeamSystemObj();
  const bool notice_rows = addUnreadObjFromArray(manager->unreadSystemMsgArray());
  if (team_row || notice_rows) addSeparatorObj();
  if (addUnreadObjFromArray(manager->unreadSessionMsgArray())) addSeparatorObj();
  addIngoreAllObj();
  reloadData();
}

void StatusPopupViewController::addOpenZEMObj() {
  rows_.emplace_back(kPopupRowOpenZEM, QString(), QString(),
                     QStringLiteral("OpenZemInStatusMenu.png"), 0);
}

void StatusPopupViewController::addSeparatorObj() {
  rows_.emplace_back(kPopupRowSeparator, QString(), QString(), QString(), 0);
}

void StatusPopupViewController::addNoUneadMsgObj() {
  rows_.emplace_back(kPopupRowNoUnread, QString(),
                     LocalizedString("DOCK_MENUITEM_NO_UNREAD_MESSAGE"), QString(), 0);
}

void StatusPopupViewController::addIngoreAllObj() {
  rows_.emplace_back(kPopupRowIgnoreAll, QString(), QString(), QString(), 0);
}

bool StatusPopupViewController::addTeamSystemObj() {
  if (!unread_msg_manager_ || unread_msg_manager_->unreadTeamMsgArray().empty()) return false;
  rows_.emplace_back(kPopupRowTeamSystem, QString(), LocalizedString("STATUS_MENU_ITEM_TEAM"),
                     QStringLiteral("requestSmall.png"),
                     static_cast<int64_t>(unread_msg_manager_->unreadTeamMsgArray().size()));
  return true;
}

bool StatusPopupViewController::addUnreadObjFromArray(const std::vector<UnreadMsgObj>& list) {
  const size_t before = rows_.size();
  for (const UnreadMsgObj& entry : list) {
    switch (entry.unreadMessageType) {
      case kUnreadContact:
        addContactMsgObj(entry);
        break;
      case kUnreadTeam:
        addTeamMsgObj(entry);
        break;
      case kUnreadBroadcast:
        addBroadcastObj(entry);
        break;
      default:
        break;
    }
  }
  return rows_.size() != before;
}

void StatusPopupViewController::addContactMsgObj(const UnreadMsgObj& entry) {
  UnreadSources& sources = UnreadSources::current();
  if (!sources.hasCore()) return;
  const QString& id = entry.unreadMessageID;
  rows_.emplace_back(
      kPopupRowContact, id, sources.userName(id),
      VELAUtil::getImageNameFromPortrait(sources.portrait(id), id, sources.presence(id)),
      entry.unreadMsgCount);
}

void StatusPopupViewController::addTeamMsgObj(const UnreadMsgObj& entry) {
  UnreadSources& sources = UnreadSources::current();
  if (!sources.hasCore()) return;
  rows_.emplace_back(kPopupRowTeam, entry.unreadMessageID, sources.teamName(entry.unreadMessageID),
                     QStringLiteral("TeamIcon.png"), entry.unreadMsgCount);
}

void StatusPopupViewController::addBroadcastObj(const UnreadMsgObj& entry) {
  UnreadSources& sources = UnreadSources::current();
  if (!sources.hasCore()) return;
  const auto record = sources.noticeBySerial(entry.unreadMessageID.toLongLong());
  rows_.emplace_back(kPopupRowBroadcast, entry.unreadMessageID, record ? record->title : QString(),
                     QStringLiteral("broadcastSmall.png"), 1);
}

// ---------------------------------------------------------------- sizes

int StatusPopupViewController::heightOfRow(int row) const {
  if (row < 0 || row >= numberOfRows()) return 0;
  switch (rows_[row].tag) {
    case kPopupRowOpenZEM:
    case kPopupRowIgnoreAll:
      return 36;
    case kPopupRowBroadcast:
    case kPopupRowContact:
    case kPopupRowTeam:
    case kPopupRowTeamSystem:
      return 40;
    case kPopupRowSeparator:
      return 2;
    case kPopupRowNoUnread:
      return 25;
    default:
      return 0;
  }
}

double StatusPopupViewController::calculateTableViewHeight() const {
  if (rows_.size() <= 3) return 36 + 25 + 2 + 7;
  double height = 36;
  for (int row = 0; row < numberOfRows(); ++row) {
    if (rows_[row].tag != kPopupRowOpenZEM) height += heightOfRow(row);
  }
  return height + 10;
}

bool StatusPopupViewController::shouldSelectRow(int row) const {
  if (row < 0 || row >= numberOfRows()) return false;
  return rows_[row].tag != kPopupRowSeparator && rows_[row].tag != kPopupRowNoUnread;
}

// ---------------------------------------------------------------- cells

void StatusPopupViewController::caluateUnreadButtonPosition(int64_t count, QLabel* background,
                                                            QLabel* count_field, double left) {
  if (!background || !count_field) return;
  const int x = static_cast<int>(left + 10);
  QFont font(QStringLiteral("Lucida Grande"));
  int width = 22;
  QString image = QStringLiteral("unreadOneButtonBK.png");
  QString text;
  if (count > 99) {
    font.setPixelSize(13);
    text = QStringLiteral("99+");
    width = 36;
    image = QStringLiteral("unreadThreeButtonBK.png");
  } else if (count >= 10) {
    font.setPixelSize(15);
    text = QString::number(count);
    width = 30;
    image = QStringLiteral("unreadTowButtonBK.png");
  } else {
    font.setPixelSize(15);
    text = QString::number(count);
  }
  background->setProperty("imageName", image);
  background->setPixmap(AppPixmap(image, QSizeF(width, 26), background->devicePixelRatioF()));
  background->setGeometry(x, 8, width, 26);
  count_field->setFont(font);
  count_field->setText(text);
  count_field->setAlignment(Qt::AlignCenter);
  count_field->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
  count_field->setGeometry(x, 6, width, 26);
  count_field->raise();
}

QWidget* StatusPopupViewController::makeCell(const SessionPopupCellViewObj& row) {
  auto* cell = new QWidget;
  switch (row.tag) {
    case kPopupRowOpenZEM: {
      cell->setObjectName(QStringLiteral("StatusOpenZEMCellView"));
      QLabel* image = MakeImageView(cell, row.imageName, 8, 6);
      QLabel* text = MakeTextField(cell, LocalizedString("STATUS_MENU_ITEM_OPEN_ZEM"));
      text->setGeometry(40, 8, 200, 20);
      Q_UNUSED(image);
      break;
    }
    case kPopupRowIgnoreAll: {
      cell->setObjectName(QStringLiteral("StatusIgnoreAllCellView"));
      QLabel* text = MakeTextField(cell, LocalizedString("STATUS_MENU_ITEM_IGNORE_ALL"));
      text->setGeometry(40, 8, 200, 20);
      break;
    }
    case kPopupRowBroadcast: {
      cell->setObjectName(QStringLiteral("StatusBroadcastCellView"));
      MakeImageView(cell, row.imageName, 8, 8);
      QLabel* text = MakeTextField(cell, row.title);
      text->setGeometry(40, 7, 200, 25);
      break;
    }
    case kPopupRowContact:
    case kPopupRowTeam:
    case kPopupRowTeamSystem: {
      cell->setObjectName(QStringLiteral("StatusSessionCellView"));
      MakeImageView(cell, row.imageName, 8, 8);
      QLabel* text = MakeTextField(cell, QString());
      text->setGeometry(40, 10, 160, 20);
      // The field takes the name as shown (and is measured with it).
      const double w =
          VELAUtil::calculateTextFieldWithWithString(VisibleName(row.title), text).width();
      double left = 200;
      if (w < 160) left = std::floor(w + 40);
      if (row.tag != kPopupRowTeamSystem) {
        text->setGeometry(40, 10, w >= 160 ? 160 : static_cast<int>(w + 25), 20);
      }
      auto* background = new QLabel(cell);
      background->setObjectName(QStringLiteral("unreadMessageBKImageView"));
      auto* count = new QLabel(cell);
      count->setObjectName(QStringLiteral("unreadMessageTextField"));
      caluateUnreadButtonPosition(row.unreadCount, background, count, left);
      break;
    }
    case kPopupRowSeparator: {
      cell->setObjectName(QStringLiteral("StatusSeparatorCellView"));
      auto* line = new QFrame(cell);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      line->setGeometry(0, 0, kWidth, 2);
      break;
    }
    case kPopupRowNoUnread: {
      cell->setObjectName(QStringLiteral("StatusNoUnreadMsgCell"));
      QLabel* text = MakeTextField(cell, row.title);
      text->setGeometry(40, 2, 200, 20);
      break;
    }
    default:
      break;
  }
  return cell;
}

void StatusPopupViewController::reloadData() {
  table_->clear();
  for (int row = 0; row < numberOfRows(); ++row) {
    auto* item = new QListWidgetItem(table_);
    item->setSizeHint(QSize(kWidth, heightOfRow(row)));
    item->setData(Qt::AccessibleTextRole, RowName(rows_[row]));
    if (!shouldSelectRow(row)) item->setFlags(Qt::NoItemFlags);
    table_->setItemWidget(item, makeCell(rows_[row]));
  }
  table_->setCurrentRow(-1);
  // The "nothing unread" row takes no cursor; the list says it instead.
  QString description;
  for (const SessionPopupCellViewObj& row : rows_)
    if (row.tag == kPopupRowNoUnread) description = row.title;
  table_->setAccessibleDescription(description);
}

// -------------------------------------------------------------- actions

void StatusPopupViewController::selectRow(int row) {
  if (!shouldSelectRow(row)) return;
  const SessionPopupCellViewObj chosen = rows_[row];
  QPointer<UnreadMsgManager> manager = unread_msg_manager_;
  switch (chosen.tag) {
    case kPopupRowOpenZEM:
      openZEM();
      readMessageByOpenZEM();
      break;
    case kPopupRowIgnoreAll:
      ignoreAll();
      break;
    case kPopupRowBroadcast:
      openZEM();
      sessionClick(chosen.sessionID, 9);
      break;
    case kPopupRowContact:
      openZEM();
      sessionClick(chosen.sessionID, 0);
      break;
    case kPopupRowTeam:
      openZEM();
      sessionClick(chosen.sessionID, 1);
      break;
    case kPopupRowTeamSystem:
      teamCellClick();
      break;
    default:
      break;
  }
  if (manager) manager->notifyUpdateUI();
}

void StatusPopupViewController::openZEM() {
  NotificationCenter::defaultCenter().postNotification(zem_notify::open_zem);
}

void StatusPopupViewController::readMessageByOpenZEM() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notificaiton_read_message_by_open_zem);
}

void StatusPopupViewController::ignoreAll() {
  if (unread_msg_manager_) {
    unread_msg_manager_->ignoreAllUnreadMsg();
    unread_msg_manager_->notifyUpdateUI();
  }
  NotificationCenter::defaultCenter().postNotification(zem_notify::status_menu_item_ignore_all);
}

void StatusPopupViewController::teamCellClick() {
  if (unread_msg_manager_) unread_msg_manager_->showTeamSystemMessageViewController();
}

void StatusPopupViewController::sessionClick(const QString& session_id, int64_t session_type) {
  if (unread_msg_manager_) {
    if (session_type == 0) unread_msg_manager_->removeUnreadObj(session_id, kUnreadContact);
    if (session_type == 1) unread_msg_manager_->removeUnreadObj(session_id, kUnreadTeam);
    if (session_type == 9) unread_msg_manager_->removeUnreadObj(session_id, kUnreadBroadcast);
  }
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_show_sessions, this,
      {{zem_notify::session_view_controller_session_id, session_id},
       {zem_notify::session_view_controller_session_type,
        QVariant::fromValue<qint64>(session_type)},
       {zem_notify::show_sessions_need_update_left, QString(QLatin1String(""))}});
}

// --------------------------------------------------------------- keyboard

bool StatusPopupViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == table_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      selectRow(table_->currentRow());
      return true;
    }
    if (key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) {
      // Only selectable rows take the cursor; it stops at either end.
      const int step = key->key() == Qt::Key_Down ? 1 : -1;
      int row = table_->currentRow();
      if (row < 0 && step < 0) row = numberOfRows();
      for (int next = row + step; next >= 0 && next < numberOfRows(); next += step) {
        if (shouldSelectRow(next)) {
          table_->setCurrentRow(next);
          break;
        }
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}
