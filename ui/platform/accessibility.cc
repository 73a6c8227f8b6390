#include "ui/platform/accessibility.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPalette>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSignalBlocker>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

namespace {

double RelativeLuminance(const QColor& c) {
  auto channel = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const QColor rgb = c.toRgb();
  return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
         0.0722 * channel(rgb.blueF());
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readOnlyTextColor(const QPalette& palette) {
  const QColor text = palette.color(QPalette::Active, QPalette::Text).toRgb();
  const QColor base = palette.color(QPalette::Active, QPalette::Base).toRgb();
  // A third of the way toward the base, less when that would read too faint.
  for (double toward : {0.33, 0.2, 0.1, 0.0}) {
    const QColor mixed = QColor::fromRgbF(
        static_cast<float>(text.redF() + (base.redF() - text.redF()) * toward),
        static_cast<float>(text.greenF() + (base.greenF() - text.greenF()) * toward),
        static_cast<float>(text.blueF() + (base.blueF() - text.blueF()) * toward));
    if (contrastRatio(mixed, base) >= 4.5) return mixed;
  }
  return text;
}

namespace {

// The current row a hidden list had, kept on the list until it is shown.
constexpr char kHiddenCurrentRow[] = "zem_hidden_current_row";

// Keeps |view|'s current row on the view and leaves it with none, quietly.
void KeepCurrentRow(QAbstractItemView* view) {
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->currentIndex().isValid()) return;
  view->setProperty(kHiddenCurrentRow,
                    QVariant::fromValue(QPersistentModelIndex(selection->currentIndex())));
  const QSignalBlocker quiet(selection);
  selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

// Keeps |view|'s current row aside from now on whenever one is made
// current while the view is out of sight in a shown window (a reload
// choosing the row selected before again), as KeepCurrentRow does when it
// goes out of sight. Once per selection model.
void WatchWhileHidden(QAbstractItemView* view) {
  static constexpr char kWatched[] = "zem_hidden_row_watched";
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || selection->property(kWatched).toBool()) return;
  selection->setProperty(kWatched, true);
  // Runs after the view's own slot; the row it keeps aside was invalid
  // before (hidden lists hold none), so no current-row change follows.
  QObject::connect(selection, &QItemSelectionModel::currentChanged, view,
                   [view](const QModelIndex& current) {
                     if (current.isValid() && !view->isVisible() && view->window()->isVisible()) {
                       KeepCurrentRow(view);
                     }
                   });
}

class HiddenListsFilter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Hide && type != QEvent::Show) return false;
    // A header shares its view's selection model and is often hidden while
    // the view shows: it is no list of its own.
    if (qobject_cast<QHeaderView*>(watched)) return false;
    auto* view = qobject_cast<QAbstractItemView*>(watched);
    if (!view) {
      // A window coming up: its lists on pages that were never shown (or
      // were made current while the window was away) get no Hide of their
      // own.
      auto* window = qobject_cast<QWidget*>(watched);
      if (type == QEvent::Show && window && window->isWindow()) {
        for (QAbstractItemView* list : window->findChildren<QAbstractItemView*>()) {
          if (list->isVisible() || qobject_cast<QHeaderView*>(list)) continue;
          WatchWhileHidden(list);
          KeepCurrentRow(list);
        }
      }
      return false;
    }
    if (!view->selectionModel()) return false;
    QItemSelectionModel* selection = view->selectionModel();
    if (type == QEvent::Hide) {
      // A page switch, not the window going away.
      if (view->window()->isVisible()) {
        WatchWhileHidden(view);
        KeepCurrentRow(view);
      }
      return false;
    }
    const QVariant kept = view->property(kHiddenCurrentRow);
    if (!kept.isValid()) return false;
    view->setProperty(kHiddenCurrentRow, QVariant());
    const QPersistentModelIndex row = kept.value<QPersistentModelIndex>();
    // A row made current while hidden was kept in place of the one before.
    if (row.isValid() && !selection->currentIndex().isValid() && row.model() == view->model()) {
      const QSignalBlocker quiet(selection);
      selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
      view->viewport()->update();
    }
    return false;
  }
};

}  // namespace

void installHiddenListsHaveNoFocusedRow(QObject* app) {
  static const QString kName = QStringLiteral("zem_hidden_lists_filter");
  if (!app || app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* filter = new HiddenListsFilter(app);
  filter->setObjectName(kName);
  app->installEventFilter(filter);
}

}  // namespace accessibility
