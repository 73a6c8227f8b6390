// Announcements to assistive technology (screen readers): an alert when a
// message appears that the user must hear at once, such as a login error.
// Tests observe the alerts through a hook: the offscreen platform carries
// no accessibility events. The colour of text shown read-only, which stays
// readable (contrast of 4.5:1 or more with its background). And focus: only
// the control that has the keyboard reports focus to screen readers.
//   - Qt reports a plain widget as focused while the keyboard is on its
//     focus proxy (a page whose proxy is its input; a scroll area's
//     viewport, whose proxy is the scroll area); such a widget reports focus
//     only while it has the keyboard itself.
//   - A list reports its current row as focused whatever has the keyboard,
//     also while its page (a stacked page, a tab) is hidden or its window is
//     not the active one. A list out of sight in a shown window, one whose
//     window has the keyboard on another control, or one with the keyboard
//     of a window that is not active, keeps its current row aside (the list
//     has none) until it is shown with the keyboard on it in the active
//     window or gets the keyboard there; a row made
//     current meanwhile (a reload choosing its row again) is the one it comes
//     back with, and one removed meanwhile is followed as the list would have
//     (currentRow() below). Its selection stays, and no current-row change is
//     signalled either way. A window closing leaves its lists as they are; in a
//     window where nothing has had the keyboard they are as Qt has them. Lists
//     of pop-ups (a combo box's, our pop-ups, which have the keyboard while
//     they show), headers (they share their view's selection) and the lists of
//     Qt's file, font and colour dialogs (which read their lists' current
//     rows while the keyboard is in their fields) are left as Qt has them.
//     Code of ours that reads or sets a list's current row while the list may
//     not have the keyboard does so through currentRow() and
//     changeCurrentRow(), which see through the row kept aside.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_ACCESSIBILITY_H_
#define UI_PLATFORM_ACCESSIBILITY_H_

#include <QColor>
#include <QItemSelectionModel>
#include <QModelIndex>

#include <functional>

class QAbstractItemView;
class QObject;
class QPalette;
class QWidget;

namespace accessibility {

// Sends an alert event for |widget|; a screen reader reads out its
// accessible name (set it to the message first).
void announceAlert(QWidget* widget);

// Tests: |observer| (not owned) sees every alert sent; null removes it.
using AlertObserver = std::function<void(QWidget* widget)>;
void setAlertObserverForTesting(AlertObserver* observer);

// The contrast ratio of two colours (1 to 21; 4.5 is the least for text).
double contrastRatio(const QColor& a, const QColor& b);
// Text that can be read but not edited: the palette's text colour a little
// toward its base, so it looks set apart yet keeps 4.5:1 or more. (The
// disabled text colour is for controls that do nothing; it is too faint to
// read.)
QColor readOnlyTextColor(const QPalette& palette);

// Makes only the control that has the keyboard report focus, as above: an
// accessible-interface factory (process-wide) and an event filter on |app|,
// which owns it. Called once at start; tests call it for their application
// before they make the widgets they look at.
void installOnlyTheFocusedControlReportsFocus(QObject* app);

// The current row of |view|, also while it is kept aside; invalid when it
// has none.
QModelIndex currentRow(const QAbstractItemView* view);
// Runs |change|, which may change |view|'s current row or selection, with
// the row kept aside put back quietly, so that the change and everybody it
// reaches see and hear the list as if the row had never been kept aside (a
// row that is current already is no change); afterwards the current row is
// kept aside again if the list still has neither sight nor keyboard.
void changeCurrentRow(QAbstractItemView* view, const std::function<void()>& change);
// changeCurrentRow() with QItemSelectionModel::setCurrentIndex(index, command).
void setCurrentRow(QAbstractItemView* view, const QModelIndex& index,
                   QItemSelectionModel::SelectionFlags command);

}  // namespace accessibility

#endif  // UI_PLATFORM_ACCESSIBILITY_H_
