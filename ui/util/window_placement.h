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

class QWidget;

// Where a window of |frame| goes so that it lies inside |area| (a screen's
// available geometry), both in top-down screen coordinates. First its size
// is brought within |area|, never below |minimum|. Then, when it does not
// lie inside: a window that was given a place (|positioned|) moves the
// least way into |area|; one the desktop was left to place goes to the
// middle of |area|. Where it is wider (taller) than |area| even at its
// minimum, its left (top) side is at the area's, so that its title and
// its start show. |frame| as it is when it lies inside.
QRect PlaceInside(const QRect& frame, const QSize& minimum, const QRect& area, bool positioned);

// Shows |window| (a top-level window). When it is not open yet, it is
// placed inside the available area of its screen (PlaceInside) as it is
// shown, once its size is known and before the desktop maps it; an open
// window keeps its place.
void ShowInsideScreen(QWidget* window);

#endif  // UI_UTIL_WINDOW_PLACEMENT_H_
