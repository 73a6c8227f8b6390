// Where our windows, pop-ups, menus and tool tips go on the screen. One
// rule for all of them: each lies in the usable area (UsableArea) of the
// screen it shows on, which is the screen's available area (the desktop
// without its panels and docks) unless that area cannot hold it.
//
//   - a top-level window of ours shown for the first time is shown through
//     ShowInsideScreen;
//   - a pop-up of ours (a Qt::Popup widget placed by its anchor) is moved
//     to PopupPosition before it is shown;
//   - a menu we pop up at a point goes through PopUpMenu; menus Qt places
//     itself (a menu bar's, a tool button's, a submenu) and every tool tip
//     are kept in place by the watcher installPopupsInUsableArea installs
//     on the application.
//
// Threads: GUI thread only.
#ifndef UI_UTIL_WINDOW_PLACEMENT_H_
#define UI_UTIL_WINDOW_PLACEMENT_H_

#include <QPoint>
#include <QRect>
#include <QSize>

class QMenu;
class QObject;
class QScreen;
class QWidget;

// The area of a screen (|screen|, its whole geometry) that something of at
// least |least| (a window's least size, a pop-up's size, one item of a
// menu, one line of a tip) is placed in: |work_area| (the screen's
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

// Which side of its anchor a pop-up opens on.
enum class PopupSide {
  kBelow,   // below, left sides level; above where below has not the room
            // and above has more
  kBeside,  // on the right, middles level; on the left where the right has
            // not the room and the left has more
};

// Where a pop-up of |size| goes beside |anchor| (both in screen
// coordinates; an anchor may be a point, of no size) on |side| of it,
// then moved the least way into |area|; where it is larger than |area|,
// its left (top) side is at the area's.
QRect PlacePopup(const QRect& anchor, const QSize& size, const QRect& area, PopupSide side);

// The same on the screen: |area| is UsableArea() for |size| of the screen
// under the anchor's middle (else the screen of |near|, else the primary
// screen). The pop-up's top-left corner.
QPoint PopupPosition(const QRect& anchor, const QSize& size, PopupSide side,
                     const QWidget* near = nullptr);

// Shows |window| (a top-level window). When it is not open yet, it is
// placed inside the usable area of its screen (PlaceInside) as it is
// shown, once its size is known and before the desktop maps it; an open
// window keeps its place.
void ShowInsideScreen(QWidget* window);

// Pops |menu| up at |global_pos| (QMenu::popup), the point kept for the
// watcher below should the work area not hold the menu.
void PopUpMenu(QMenu* menu, const QPoint& global_pos);

// Installs on |app| (once) the watcher that keeps what Qt places by the
// screen's available area in the usable area instead:
//   - a tool tip that does not lie inside the usable area of its screen
//     moves the least way in (above the pointer rather than onto it where
//     the area's foot pushes it up);
//   - a menu laid out and placed for a work area that cannot hold one of
//     its items (Qt then shows an empty box, or its items side by side) is
//     laid out again as one column, scrolling where the screen has not the
//     room, and placed by what opened it: below its menu-bar title or its
//     button, beside its parent's item, at the point given to PopUpMenu,
//     else at the pointer. Any other menu is left as Qt placed it.
void installPopupsInUsableArea(QObject* app);

#endif  // UI_UTIL_WINDOW_PLACEMENT_H_
