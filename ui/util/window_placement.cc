#include "ui/util/window_placement.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWidget>

#include <algorithm>

namespace {

// The point a menu was popped up at (PopUpMenu), and the mark of a menu the
// watcher laid out again (its style to be given back when it hides).
constexpr char kPopupAt[] = "zemPopupAt";
constexpr char kRelaidOut[] = "zemMenuRelaidOut";

// The start of a span of |length| moved the least way into the span of
// |room| at |low|; |low| when it does not fit.
int MovedInto(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
}

// The screen under the middle of |rect|, else |near|'s, else the primary.
QScreen* ScreenFor(const QRect& rect, const QWidget* near) {
  QScreen* screen = QGuiApplication::screenAt(rect.center());
  if (!screen && near) screen = near->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen;
}

// The screen |window| is on (a placed window: the screen under its middle).
QScreen* ScreenOf(const QWidget* window, bool positioned) {
  QScreen* screen =
      positioned ? QGuiApplication::screenAt(window->frameGeometry().center()) : nullptr;
  if (!screen) screen = window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen;
}

void Place(QWidget* window) {
  const bool positioned = window->testAttribute(Qt::WA_Moved);
  const QScreen* screen = ScreenOf(window, positioned);
  if (!screen || screen->geometry().isEmpty()) return;
  const QRect frame = window->frameGeometry();
  const QSize frame_extra = frame.size() - window->size();
  const QSize minimum = window->minimumSize().expandedTo(window->minimumSizeHint()) + frame_extra;
  const QRect placed = PlaceInside(frame, minimum, screen->availableGeometry(),
                                   screen->geometry(), positioned);
  if (placed == frame) return;
  if (placed.size() != frame.size()) window->resize(placed.size() - frame_extra);
  window->move(placed.topLeft());
}

// Places its window as it is shown: after Qt gave it its size, before the
// desktop maps it.
class PlaceWhenShown : public QObject {
 public:
  explicit PlaceWhenShown(QWidget* window) : window_(window) { window->installEventFilter(this); }
  ~PlaceWhenShown() override {
    if (window_) window_->removeEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Show) {
      window_->removeEventFilter(this);
      Place(window_);
    }
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

// The application's style, its menus scrolling or not (QMenu lays its
// items out in one column when they scroll, whatever the screen's room).
class MenuScrolling : public QProxyStyle {
 public:
  explicit MenuScrolling(bool scrolls) : scrolls_(scrolls) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_Menu_Scrollable) return scrolls_ ? 1 : 0;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }

 private:
  const bool scrolls_;
};

// What opened |menu|, as the place it opens by.
struct MenuAnchor {
  QRect rect;
  PopupSide side = PopupSide::kBelow;
};

MenuAnchor AnchorOf(const QMenu* menu) {
  QAction* own = menu->menuAction();
  for (QObject* holder : own->associatedObjects()) {
    if (auto* bar = qobject_cast<QMenuBar*>(holder); bar && bar->isVisible() &&
                                                      bar->activeAction() == own) {
      const QRect title = bar->actionGeometry(own);
      return {QRect(bar->mapToGlobal(title.topLeft()), title.size()), PopupSide::kBelow};
    }
    if (auto* parent = qobject_cast<QMenu*>(holder); parent && parent->isVisible() &&
                                                      parent->activeAction() == own) {
      const QRect item = parent->actionGeometry(own);
      return {QRect(parent->mapToGlobal(item.topLeft()), item.size()), PopupSide::kBeside};
    }
  }
  const QWidget* button = menu->parentWidget();
  const auto* tool_button = qobject_cast<const QToolButton*>(button);
  const auto* push_button = qobject_cast<const QPushButton*>(button);
  if ((tool_button && tool_button->menu() == menu) || (push_button && push_button->menu() == menu))
    return {QRect(button->mapToGlobal(QPoint(0, 0)), button->size()), PopupSide::kBelow};
  const QVariant at = menu->property(kPopupAt);
  return {QRect(at.isValid() ? at.toPoint() : QCursor::pos(), QSize(0, 0)), PopupSide::kBelow};
}

// Watches the application's menus and tool tips (see
// installPopupsInUsableArea).
class PopupsInUsableArea : public QObject {
 public:
  explicit PopupsInUsableArea(QObject* parent)
      : QObject(parent), scrolling_(new MenuScrolling(true)), still_(new MenuScrolling(false)) {
    scrolling_->setParent(this);
    still_->setParent(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Move && type != QEvent::Hide) ||
        !watched->isWidgetType())
      return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (!widget->isWindow()) return false;
    if (auto* menu = qobject_cast<QMenu*>(widget)) {
      if (type == QEvent::Show) keepMenu(menu);
      if (type == QEvent::Hide && menu->property(kRelaidOut).toBool()) {
        menu->setProperty(kRelaidOut, QVariant());
        menu->setStyle(nullptr);
      }
    } else if (type != QEvent::Hide && widget->inherits("QTipLabel")) {
      keepTip(widget);
    }
    return false;
  }

 private:
  void keepMenu(QMenu* menu) {
    if (menu->windowType() != Qt::Popup) return;  // a torn-off copy is a window of its own
    const MenuAnchor anchor = AnchorOf(menu);
    const QScreen* screen = ScreenFor(anchor.rect, menu);
    if (!screen) return;
    QSize item(0, 0);
    for (QAction* action : menu->actions()) {
      if (action->isVisible() && !action->isSeparator())
        item = item.expandedTo(menu->actionGeometry(action).size());
    }
    const QRect work = screen->availableGeometry() & screen->geometry();
    const QRect area = UsableArea(screen, item);
    // The work area holds it: Qt laid it out and placed it there.
    if (area == work) return;
    // Qt placed it by the whole screen (as some desktops' menus go).
    if (menu->size() == menu->sizeHint() && area.contains(menu->geometry())) return;
    // Laid out again in one column, with a scroller of its own (the one
    // Qt gave it may think the menu cut at the work area's foot).
    if (!menu->testAttribute(Qt::WA_SetStyle) || menu->property(kRelaidOut).toBool()) {
      if (menu->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, menu))
        menu->setStyle(still_);
      menu->setStyle(scrolling_);
      QEvent again(QEvent::StyleChange);
      QCoreApplication::sendEvent(menu, &again);
      menu->setProperty(kRelaidOut, true);
    }
    menu->setGeometry(
        PlacePopup(anchor.rect, menu->sizeHint().boundedTo(area.size()), area, anchor.side));
  }

  static void keepTip(QWidget* tip) {
    const QScreen* screen = tip->screen();
    if (!screen) return;
    const QRect frame = tip->geometry();
    const QRect area = UsableArea(screen, frame.size());
    if (area.contains(frame)) return;
    QRect placed = frame;
    // Qt puts a tip below the pointer, above it at the screen's foot: so
    // at the usable area's foot too.
    const QPoint pointer = QCursor::pos();
    if (frame.y() + frame.height() > area.y() + area.height() && frame.y() > pointer.y())
      placed.moveTop(pointer.y() - 8 - frame.height());
    placed.moveTo(MovedInto(placed.x(), placed.width(), area.x(), area.width()),
                  MovedInto(placed.y(), placed.height(), area.y(), area.height()));
    if (placed.topLeft() != frame.topLeft()) tip->move(placed.topLeft());
  }

  MenuScrolling* scrolling_;
  MenuScrolling* still_;
};

}  // namespace

QRect UsableArea(const QRect& work_area, const QRect& screen, const QSize& least) {
  const QRect area = work_area & screen;
  if (area.isEmpty()) return screen;
  const bool screen_holds = screen.width() >= least.width() && screen.height() >= least.height();
  const bool area_holds = area.width() >= least.width() && area.height() >= least.height();
  return screen_holds && !area_holds ? screen : area;
}

QRect UsableArea(const QScreen* screen, const QSize& least) {
  return screen ? UsableArea(screen->availableGeometry(), screen->geometry(), least) : QRect();
}

QRect PlaceInside(const QRect& frame, const QSize& minimum, const QRect& work_area,
                  const QRect& screen, bool positioned) {
  const QRect area = UsableArea(work_area, screen, minimum);
  QRect placed(frame.topLeft(), frame.size().boundedTo(area.size().expandedTo(minimum)));
  const bool passed_over = area != (work_area & screen);
  if (area.contains(placed) && (positioned || !passed_over)) return placed;
  if (positioned) {
    placed.moveTo(MovedInto(placed.x(), placed.width(), area.x(), area.width()),
                  MovedInto(placed.y(), placed.height(), area.y(), area.height()));
  } else {
    placed.moveTo(area.x() + std::max(0, (area.width() - placed.width()) / 2),
                  area.y() + std::max(0, (area.height() - placed.height()) / 2));
  }
  return placed;
}

QRect PlacePopup(const QRect& anchor, const QSize& size, const QRect& area, PopupSide side) {
  QPoint at;
  if (side == PopupSide::kBelow) {
    const int below = anchor.y() + anchor.height();
    const int room_below = area.y() + area.height() - below;
    const int room_above = anchor.y() - area.y();
    const bool above = size.height() > room_below && room_above > room_below;
    at = QPoint(anchor.x(), above ? anchor.y() - size.height() : below);
  } else {
    const int right = anchor.x() + anchor.width();
    const int room_right = area.x() + area.width() - right;
    const int room_left = anchor.x() - area.x();
    const bool left = size.width() > room_right && room_left > room_right;
    at = QPoint(left ? anchor.x() - size.width() : right,
                anchor.y() + anchor.height() / 2 - size.height() / 2);
  }
  return QRect(QPoint(MovedInto(at.x(), size.width(), area.x(), area.width()),
                      MovedInto(at.y(), size.height(), area.y(), area.height())),
               size);
}

QPoint PopupPosition(const QRect& anchor, const QSize& size, PopupSide side, const QWidget* near) {
  const QScreen* screen = ScreenFor(anchor, near);
  if (!screen) return anchor.topLeft();
  return PlacePopup(anchor, size, UsableArea(screen, size), side).topLeft();
}

void ShowInsideScreen(QWidget* window) {
  if (!window) return;
  if (window->isVisible()) {
    window->show();
    return;
  }
  // Placed before it is shown too, at the size Qt gives a window at its
  // show: its widgets are then laid out once, at the size they are drawn
  // at, not first at the size asked for and again once placed (a history
  // page of tall rows laid out twice). Placed again as it shows, where its
  // frame may be known.
  window->ensurePolished();
  if (!window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  window->winId();  // its frame, as far as the platform knows it before the show
  Place(window);
  PlaceWhenShown placer(window);
  window->show();
}

void PopUpMenu(QMenu* menu, const QPoint& global_pos) {
  if (!menu) return;
  menu->setProperty(kPopupAt, global_pos);
  menu->popup(global_pos);
}

void installPopupsInUsableArea(QObject* app) {
  static const QString kName = QStringLiteral("zem_popups_in_usable_area");
  if (!app || app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* watcher = new PopupsInUsableArea(app);
  watcher->setObjectName(kName);
  app->installEventFilter(watcher);
}
