#include "ui/menu/status_item.h"

#include <QAction>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/unread/status_popup_view_controller.h"
#include "ui/util/app_images.h"
#include "ui/util/window_placement.h"

namespace {

constexpr int kMaxPopupHeight = 300;

QScreen* ScreenAt(const QRect& area) {
  QScreen* screen = area.isValid() ? QGuiApplication::screenAt(area.center()) : nullptr;
  return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

StatusItem::StatusItem() {
  show_action_ = new QAction(LocalizedString("STATUS_MENU_ITEM_SHOW"), this);
  quit_action_ = new QAction(LocalizedString("STATUS_MENU_ITEM_QUIT"), this);
  connect(show_action_, &QAction::triggered, this, [this] {
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.postNotification(zem_notify::open_zem);
    center.postNotification(zem_notify::vela_notificaiton_read_message_by_open_zem);
    emit showRequested();
  });
  connect(quit_action_, &QAction::triggered, this, &StatusItem::quitRequested);
}

StatusItem::~StatusItem() {
  closePopup();
  if (tray_) tray_->hide();
}

bool StatusItem::create() {
  if (tray_) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    ZLOG(qbase::kLogWarning, "no system tray: the status item is not shown");
    return false;
  }
  tray_ = std::make_unique<QSystemTrayIcon>();
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
              emit clicked();
            }
          });
  if (menu_) tray_->setContextMenu(menu_);
  refreshIcon();
  tray_->show();
  refreshIcon();  // the tray's icon size is known once shown
  emit shownChanged(true);
  return true;
}

void StatusItem::remove() {
  closePopup();
  if (!tray_) return;
  tray_->hide();
  tray_.reset();
  emit shownChanged(false);
}

bool StatusItem::isShown() const { return tray_ != nullptr; }

void StatusItem::setContextMenu(QMenu* menu, std::function<void()> rebuild) {
  if (menu_) menu_->disconnect(this);
  menu_ = menu;
  rebuild_menu_ = std::move(rebuild);
  if (!menu) return;
  connect(menu, &QMenu::aboutToShow, this, &StatusItem::prepareMenu);
  prepareMenu();  // a menu that is never asked to show still has its items
  if (tray_) tray_->setContextMenu(menu);
}

void StatusItem::prepareMenu() {
  if (!menu_) return;
  if (rebuild_menu_) rebuild_menu_();
  menu_->removeAction(show_action_);
  menu_->removeAction(quit_action_);
  if (!menu_->isEmpty()) menu_->addSeparator();
  menu_->addAction(show_action_);
  menu_->addAction(quit_action_);
}

void StatusItem::updateStatusIconTitle(int64_t count, const QString& tool_tip) {
  count_ = count;
  tool_tip_ = tool_tip;
  refreshIcon();
}

void StatusItem::refreshIcon() {
  if (!tray_) return;
  const QRect area = tray_->geometry();
  QScreen* screen = ScreenAt(area);
  const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
  QIcon icon;
  if (area.isValid() && !area.isEmpty()) {
    icon.addPixmap(renderIcon(count_, area.size(), ratio));
  } else {
    // Not embedded yet (the tray places the icon a moment after it is
    // shown): the usual tray sizes, so the tray picks a sharp one.
    for (int side : {16, 22, 24, 32, 48, 64})
      icon.addPixmap(renderIcon(count_, QSize(side, side), ratio));
  }
  tray_->setIcon(icon);
  tray_->setToolTip(tool_tip_);
}

QString StatusItem::countText(int64_t count) {
  if (count <= 0) return QString();
  if (count > 99) return QStringLiteral("99+");
  return QString::number(count);
}

QPixmap StatusItem::renderIcon(int64_t count, const QSize& size, qreal device_pixel_ratio) {
  if (size.isEmpty() || device_pixel_ratio <= 0) return QPixmap();
  // The icon and its count are square; a slot of another shape (22 x 30 in
  // some panels) gets the square at its shorter side, centred.
  const int side = std::min(size.width(), size.height());
  const QPixmap square = renderSquareIcon(count, side, device_pixel_ratio);
  if (size.width() == size.height() || square.isNull()) return square;
  QPixmap slot(QSize(qRound(size.width() * device_pixel_ratio),
                     qRound(size.height() * device_pixel_ratio)));
  slot.setDevicePixelRatio(device_pixel_ratio);
  slot.fill(Qt::transparent);
  QPainter painter(&slot);
  painter.drawPixmap(QPointF((size.width() - side) / 2.0, (size.height() - side) / 2.0), square);
  return slot;
}

QPixmap StatusItem::renderSquareIcon(int64_t count, int side, qreal device_pixel_ratio) {
  const QString base = count != 0 ? QStringLiteral("statusIconHaveMsg.png")
                                  : QStringLiteral("NormalStatusMenuIcon.png");
  QPixmap icon = AppPixmap(base, QSizeF(side, side), device_pixel_ratio);
  const QString text = countText(count);
  if (text.isEmpty() || icon.isNull()) return icon;

  // The count on a red badge in the lower right corner, in points.
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(std::max(6, side * 9 / 20));
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const qreal height = std::min<qreal>(side, metrics.height() + 1);
  const qreal width = std::min<qreal>(side, std::max(height, metrics.horizontalAdvance(text) + 4));
  const QRectF badge(side - width, side - height, width, height);
  QPainterPath path;
  path.addRoundedRect(badge, height / 2, height / 2);
  painter.fillPath(path, QColor(0xE0, 0x30, 0x30));
  painter.setPen(Qt::white);
  painter.drawText(badge, Qt::AlignCenter, text);
  return icon;
}

void StatusItem::showPopup(UnreadMsgManager* manager) {
  closePopup();
  auto* popup = new StatusPopupViewController(manager);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  popup_ = popup;
  popup->initUnreadMessage();
  const int height = std::min(kMaxPopupHeight, static_cast<int>(popup->calculateTableViewHeight()));
  popup->resize(StatusPopupViewController::kWidth, height);

  // Below the icon (above it when the tray is at the bottom), kept on screen.
  const QRect icon = tray_ ? tray_->geometry() : QRect();
  popup->move(PopupPosition(icon.isValid() ? icon : QRect(QCursor::pos(), QSize(0, 0)),
                            popup->size(), PopupSide::kBelow));
  popup->show();
  popup->setFocus();
}

void StatusItem::closePopup() {
  if (popup_) popup_->close();
  popup_ = nullptr;
}
