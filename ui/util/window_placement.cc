#include "ui/util/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The start of a span of |length| moved the least way into the span of
// |room| at |low|; |low| when it does not fit.
int MovedInto(int start, int length, int low, int room) {
  return std::max(low, std::min(start, low + room - length));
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

void ShowInsideScreen(QWidget* window) {
  if (!window) return;
  if (window->isVisible()) {
    window->show();
    return;
  }
  PlaceWhenShown placer(window);
  window->show();
}
