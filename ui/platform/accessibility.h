// Announcements to assistive technology (screen readers): an alert when a
// message appears that the user must hear at once, such as a login error.
// Tests observe the alerts through a hook: the offscreen platform carries
// no accessibility events.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_ACCESSIBILITY_H_
#define UI_PLATFORM_ACCESSIBILITY_H_

#include <functional>

class QWidget;

namespace accessibility {

// Sends an alert event for |widget|; a screen reader reads out its
// accessible name (set it to the message first).
void announceAlert(QWidget* widget);

// Tests: |observer| (not owned) sees every alert sent; null removes it.
using AlertObserver = std::function<void(QWidget* widget)>;
void setAlertObserverForTesting(AlertObserver* observer);

}  // namespace accessibility

#endif  // UI_PLATFORM_ACCESSIBILITY_H_
