// Announcements to assistive technology (screen readers): an alert when a
// message appears that the user must hear at once, such as a login error.
// Tests observe the alerts through a hook: the offscreen platform carries
// no accessibility events. The colour of text shown read-only, which stays
// readable (contrast of 4.5:1 or more with its background). And lists on
// pages that are not shown: a list reports its current row as focused to
// screen readers even while its page (a stacked page, a tab) is hidden, so
// a list on a page that goes out of sight while its window stays open, or
// that is out of sight when its window comes up, keeps no current row until
// the page is shown, also when a row is made current meanwhile (a reload
// choosing its row again: that row is the one it shows with); its selection
// stays, and no current-row change is signalled either way.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_ACCESSIBILITY_H_
#define UI_PLATFORM_ACCESSIBILITY_H_

#include <QColor>

#include <functional>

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

// Makes every list of the application keep no current row while its page
// is hidden in a window that stays shown (an event filter on |app|, which
// owns it). Called once at start; tests call it for their application.
void installHiddenListsHaveNoFocusedRow(QObject* app);

}  // namespace accessibility

#endif  // UI_PLATFORM_ACCESSIBILITY_H_
