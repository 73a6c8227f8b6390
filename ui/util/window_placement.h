// Windows kept inside the screen's available area (the desktop without its
// panels and docks) when they are first shown: every place that shows a
// top-level window of ours for the first time shows it through
// ShowInsideScreen.
//
// Threads: GUI thread only.
#ifndef UI_UTIL_WINDOW_PLACEMENT_H_
#define UI_UTIL_WINDOW_PLACEMENT_H_

#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

// The area of a screen (|screen|, its whole geometry) that something of at
// least |least| (a window's least size) is placed in: |work_area| (the screen's
// available geometry) as it lies on the screen, unless it is empty there
// (off the screen) or cannot hold |least| where the screen holds it whole;
// then the whole screen. A work area that a stale or broken panel setting
// left (a few pixels in a corner, one off the screen) is so passed over,
// while something larger than the screen itself keeps to the work area,
// so that its title or its start is not under a panel.
QRect UsableArea(const QRect& work_area, const QRect& screen, const QSize& least);
QRect UsableArea(const QScreen* screen, const QSize& least);

// Where a window of |frame| goes so that it lies inside |area| (a screen's
// available geometry, UsableArea() of it and |screen|), all in top-down
// screen coordinates. First its size is brought within |area|, never below
// |minimum|. Then, when it does not lie inside: a window that was given a
// place (|positioned|) moves the least way into |area|; one the desktop
// was left to place goes to the middle of |area|. Where it is wider
// (taller) than |area| even at its minimum, its left (top) side is at the
// area's, so that its title and its start show. |frame| as it is when it
// lies inside, except that a window the desktop was left to place goes to
// the middle of the screen too where the work area was passed over (the
// desktop would place it by that work area).
QRect PlaceInside(const QRect& frame, const QSize& minimum, const QRect& work_area,
                  const QRect& screen, bool positioned);

// Shows |window| (a top-level window). When it is not open yet, it is
// placed inside the usable area of its screen (PlaceInside) as it is
// shown, once its size is known and before the desktop maps it; an open
// window keeps its place.
void ShowInsideScreen(QWidget* window);

#endif  // UI_UTIL_WINDOW_PLACEMENT_H_
