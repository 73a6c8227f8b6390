// The status item: its icon and count text, the context menu built from the
// dock menu on each opening, the pop-up's height, and a desktop without a
// tray; the dock's launcher-entry signal.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>

#include "base/util/testing/log_capture.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/menu/dock_menu_controller.h"
#include "ui/menu/status_item.h"
#include "ui/platform/dock.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/shell_fakes.h"
#include "ui/unread/status_popup_view_controller.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

TEST(StatusItem, CountText) {
  const std::pair<int64_t, const char*> cases[] = {
      {0, ""}, {1, "1"}, {9, "9"}, {10, "10"}, {99, "99"}, {100, "99+"}, {12345, "99+"}};
  for (const auto& [count, text] : cases) {
    EXPECT_EQ(QString::fromLatin1(text), StatusItem::countText(count)) << count;
  }
}

// Whether the lower right quarter holds the badge's red.
bool HasRedBadge(const QPixmap& pixmap) {
  const QImage image = pixmap.toImage();
  for (int y = image.height() / 2; y < image.height(); ++y) {
    for (int x = image.width() / 2; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() > 200 && c.green() < 80 && c.blue() < 80) return true;
    }
  }
  return false;
}

TEST(StatusItem, IconIsDrawnAtTheTraySizeAndPixelRatio) {
  struct Case {
    int64_t count;
    QSize size;
    qreal ratio;
  };
  const Case cases[] = {
      {0, {22, 22}, 1.0}, {7, {22, 22}, 2.0}, {150, {16, 16}, 1.5}, {42, {48, 48}, 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const QPixmap icon = StatusItem::renderIcon(c.count, c.size, c.ratio);
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(QSize(qRound(c.size.width() * c.ratio), qRound(c.size.height() * c.ratio)),
              icon.size());
    EXPECT_EQ(c.ratio, icon.devicePixelRatio());
    EXPECT_EQ(c.count != 0, HasRedBadge(icon));
  }
}

// A slot that is not square (22 x 30 in some panels) gets the whole square
// icon with its whole count, centred; the rest is transparent.
TEST(StatusItem, IconInANonSquareSlotIsTheSquareIconCentred) {
  const struct {
    QSize slot;
    qreal ratio;
  } cases[] = {{{22, 30}, 1.0}, {{22, 30}, 2.0}, {{30, 22}, 1.0}, {{30, 22}, 2.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot.width() << "x" << c.slot.height() << " @" << c.ratio);
    const QPixmap slot = StatusItem::renderIcon(7, c.slot, c.ratio);
    ASSERT_EQ(c.slot * c.ratio, slot.size());
    const QImage square =
        StatusItem::renderIcon(7, QSize(22, 22), c.ratio).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(QSize(22, 22) * c.ratio, square.size());
    ASSERT_TRUE(HasRedBadge(StatusItem::renderIcon(7, QSize(22, 22), c.ratio)));
    const QImage image = slot.toImage().convertToFormat(QImage::Format_ARGB32);
    const QPoint offset = QPoint(c.slot.width() - 22, c.slot.height() - 22) * c.ratio / 2;
    EXPECT_EQ(square, image.copy(QRect(offset, square.size())));
    int opaque_outside = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (!QRect(offset, square.size()).contains(x, y) && qAlpha(image.pixel(x, y)) != 0) ++opaque_outside;
    EXPECT_EQ(0, opaque_outside);
  }
  // As a 22 x 30 tray slot shows it, at this screen's scale.
  QLabel slot;
  slot.setFixedSize(22, 30);
  slot.setStyleSheet(QStringLiteral("background: #3c3f41;"));
  slot.show();
  slot.setPixmap(StatusItem::renderIcon(7, QSize(22, 30), slot.devicePixelRatioF()));
  EXPECT_FALSE(zem_test::SaveScaledScreenshot(&slot, QStringLiteral("tray-22x30")).isEmpty());
}

TEST(StatusItem, WithoutASystemTrayNothingIsShownAndItIsLogged) {
  if (QSystemTrayIcon::isSystemTrayAvailable()) GTEST_SKIP() << "this desktop has a tray";
  qbase::testing::LogCapture log;
  StatusItem item;
  QSignalSpy shown(&item, &StatusItem::shownChanged);
  EXPECT_FALSE(item.create());
  EXPECT_FALSE(item.isShown());
  EXPECT_EQ(nullptr, item.trayIcon());
  EXPECT_EQ(0, shown.count());
  EXPECT_EQ(1u, log.Count("no system tray: the status item is not shown"));
}

TEST(StatusItem, ContextMenuIsTheDockMenuRebuiltOnEachOpeningThenShowAndQuit) {
  zem_test::ScriptedUnreadSources core;
  UnreadMsgManager manager;
  manager.initListemEvents();
  QMenu menu;
  DockMenuController dock;
  dock.initDockMenuController(&menu, &manager);
  StatusItem item;
  item.setContextMenu(&menu, [&] { dock.initDockMenu(); });

  auto titles = [&] {
    QStringList out;
    for (QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
  };
  emit menu.aboutToShow();
  EXPECT_EQ((QStringList{"No unread messages", "-", "Status", "-", "Show ZEM", "Quit ZEM"}),
            titles());

  core.names["u1"] = "Alice";
  core.unread["u1"] = 2;
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_unread_msg, nullptr,
      {{session_view_controller_session_id, "u1"},
       {session_view_controller_session_type, QVariant::fromValue<qint64>(0)}});
  emit menu.aboutToShow();
  EXPECT_EQ(
      (QStringList{"Unread messages", "-", "Alice(2)", "-", "Status", "-", "Show ZEM", "Quit ZEM"}),
      titles());

  QStringList heard;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      QString(), nullptr, [&](const Notification& n) { heard << n.name; }, &context);
  QSignalSpy quit(&item, &StatusItem::quitRequested);
  item.showAction()->trigger();
  EXPECT_EQ((QStringList{open_zem, vela_notificaiton_read_message_by_open_zem}), heard);
  item.quitAction()->trigger();
  EXPECT_EQ(1, quit.count());
}

TEST(StatusItem, PopupHeightIsCappedAt300) {
  zem_test::ScriptedUnreadSources core;
  UnreadMsgManager manager;
  manager.initListemEvents();
  StatusItem item;

  item.showPopup(&manager);
  ASSERT_NE(nullptr, item.popup());
  EXPECT_TRUE(item.popup()->isVisible());
  EXPECT_EQ(70, item.popup()->height());

  for (int i = 0; i < 10; ++i) {
    const QString id = QStringLiteral("u%1").arg(i);
    core.unread[id] = 1;
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_update_unread_msg, nullptr,
        {{session_view_controller_session_id, id},
         {session_view_controller_session_type, QVariant::fromValue<qint64>(0)}});
  }
  item.showPopup(&manager);  // replaces the open one
  EXPECT_GT(item.popup()->calculateTableViewHeight(), 300);
  EXPECT_EQ(300, item.popup()->height());
  QPointer<StatusPopupViewController> popup = item.popup();
  item.closePopup();
  EXPECT_EQ(nullptr, item.popup());
  EXPECT_FALSE(popup && popup->isVisible());
}

TEST(Dock, LauncherEntrySignal) {
  for (int64_t count : {int64_t{0}, int64_t{5}, int64_t{120}}) {
    SCOPED_TRACE(count);
    const QDBusMessage message = Dock::launcherEntryMessage(count);
    EXPECT_EQ(QDBusMessage::SignalMessage, message.type());
    EXPECT_EQ(QStringLiteral("/com/canonical/unity/launcherentry/zem"), message.path());
    EXPECT_EQ(QStringLiteral("com.canonical.Unity.LauncherEntry"), message.interface());
    EXPECT_EQ(QStringLiteral("Update"), message.member());
    const QVariantList args = message.arguments();
    ASSERT_EQ(2, args.size());
    EXPECT_EQ(QStringLiteral("application://zem.desktop"), args[0].toString());
    const QVariantMap properties = args[1].toMap();
    EXPECT_EQ(QMetaType::LongLong, properties.value("count").metaType().id());
    EXPECT_EQ(count, properties.value("count").toLongLong());
    EXPECT_EQ(QMetaType::Bool, properties.value("count-visible").metaType().id());
    EXPECT_EQ(count != 0, properties.value("count-visible").toBool());
  }
}

}  // namespace
