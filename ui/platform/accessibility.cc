#include "ui/platform/accessibility.h"

#include <QAccessible>
#include <QWidget>

namespace accessibility {
namespace {

AlertObserver* g_observer = nullptr;

}  // namespace

void announceAlert(QWidget* widget) {
  if (!widget) return;
  if (g_observer && *g_observer) (*g_observer)(widget);
  QAccessibleEvent alert(widget, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void setAlertObserverForTesting(AlertObserver* observer) { g_observer = observer; }

}  // namespace accessibility
