#include "ui/platform/accessibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QColorDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFontDialog>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QPalette>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSignalBlocker>
#include <QTableView>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <utility>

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

// A widget Qt describes as a plain widget: focused only while it has the
// keyboard itself, not while its focus proxy has it. Role, name and the
// rest are Qt's.
class KeyboardFocusWidget : public QAccessibleWidget {
 public:
  using QAccessibleWidget::QAccessibleWidget;

  QAccessible::State state() const override {
    QAccessible::State state = QAccessibleWidget::state();
    state.focused = QApplication::focusWidget() == widget();
    return state;
  }
};

// Asked with each class name up the object's class chain before Qt's own
// factory is asked with the same name, so "QWidget" comes only for widgets
// that no class below it describes (our pages, viewports). A widget whose
// class reads as QWidget itself may be one being destroyed (its own class
// is gone once its destructor has run) and must not enter the cache, so
// the only such widget answered is a scroll area's viewport, which its
// living scroll area vouches for.
QAccessibleInterface* KeyboardFocusFactory(const QString& key, QObject* object) {
  if (key != QLatin1String("QWidget") || !object || !object->isWidgetType()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  if (object->metaObject() == &QWidget::staticMetaObject) {
    auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
    if (!area || area->viewport() != widget) return nullptr;
  }
  return new KeyboardFocusWidget(widget);
}

// The current row a list keeps aside, on the list.
constexpr char kKeptRow[] = "zem_kept_current_row";

QPersistentModelIndex KeptRow(const QAbstractItemView* view) {
  const QVariant kept = view->property(kKeptRow);
  return kept.isValid() ? kept.value<QPersistentModelIndex>() : QPersistentModelIndex();
}

// Lists left as Qt has them.
bool LeftAsQtHasIt(const QAbstractItemView* view) {
  if (qobject_cast<const QHeaderView*>(view)) return true;
  const QWidget* window = view->window();
  return window->windowType() == Qt::Popup || qobject_cast<const QFileDialog*>(window) ||
         qobject_cast<const QFontDialog*>(window) || qobject_cast<const QColorDialog*>(window);
}

// Whether |view| keeps its current row aside now: out of sight, with the
// keyboard on another control of its window, or in a window that is not
// the active one, in a shown window.
bool KeepsRowAside(const QAbstractItemView* view) {
  const QWidget* window = view->window();
  if (!window->isVisible() || LeftAsQtHasIt(view)) return false;
  if (!view->isVisible()) return true;
  const QWidget* keyboard = window->focusWidget();
  return keyboard && (keyboard != view || !window->isActiveWindow());
}

// Gives |view| its kept row back as its current row, quietly.
void PutRowBack(QAbstractItemView* view) {
  if (!view->property(kKeptRow).isValid()) return;
  const QPersistentModelIndex row = KeptRow(view);
  view->setProperty(kKeptRow, QVariant());
  QItemSelectionModel* selection = view->selectionModel();
  // A row made current since (while the list was not watched) stands.
  if (!selection || !row.isValid() || selection->currentIndex().isValid() ||
      row.model() != view->model()) {
    return;
  }
  const QSignalBlocker quiet(selection);
  selection->setCurrentIndex(row, QItemSelectionModel::NoUpdate);
  view->viewport()->update();
}

void Watch(QAbstractItemView* view);

// Keeps |view|'s current row on the view and leaves it with none, quietly.
void KeepRowAside(QAbstractItemView* view) {
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || !selection->currentIndex().isValid()) return;
  Watch(view);
  view->setProperty(kKeptRow,
                    QVariant::fromValue(QPersistentModelIndex(selection->currentIndex())));
  const QSignalBlocker quiet(selection);
  selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  view->viewport()->update();
}

// Keeps the row aside or gives it back, as |view| stands now; nothing while
// its window is not shown.
void Update(QAbstractItemView* view) {
  if (!view->selectionModel() || !view->window()->isVisible()) return;
  if (KeepsRowAside(view)) {
    KeepRowAside(view);
  } else {
    PutRowBack(view);
  }
}

// Every list of |window| (not those of windows inside it).
void UpdateLists(QWidget* window) {
  for (QAbstractItemView* list : window->findChildren<QAbstractItemView*>()) {
    if (list->window() == window) Update(list);
  }
}

// What the list and its selection model do when rows including the current
// one are about to go, done for the row kept aside (they have found no
// current row): in single selection the list makes the next shown, enabled
// row below current and selected, else the one above; otherwise the
// selection model makes the row above current, else the one below, else
// none. The kept row is made current quietly first, so the change is heard
// as from it.
void FollowRemovedRow(QAbstractItemView* view, const QModelIndex& parent, int first, int last) {
  QItemSelectionModel* selection = view->selectionModel();
  const QPersistentModelIndex kept = KeptRow(view);
  if (!selection || !kept.isValid() || selection->currentIndex().isValid() ||
      kept.model() != view->model() || kept.parent() != parent || kept.row() < first ||
      kept.row() > last) {
    return;
  }
  const QAbstractItemModel* model = view->model();
  PutRowBack(view);
  const QModelIndex current = selection->currentIndex();
  auto enabled = [model](const QModelIndex& index) {
    return model->flags(index).testFlag(Qt::ItemIsEnabled);
  };
  auto hidden = [view, &parent](const QModelIndex& index) {
    if (auto* list = qobject_cast<QListView*>(view)) return list->isRowHidden(index.row());
    if (auto* tree = qobject_cast<QTreeView*>(view)) return tree->isRowHidden(index.row(), parent);
    if (auto* table = qobject_cast<QTableView*>(view)) {
      return table->isRowHidden(index.row()) || table->isColumnHidden(index.column());
    }
    return false;
  };
  if (view->selectionMode() == QAbstractItemView::SingleSelection) {
    const int rows = model->rowCount(parent);
    if (rows <= last - first + 1) {
      QModelIndex index = parent;
      while (index != view->rootIndex() && !enabled(index)) index = index.parent();
      if (index != view->rootIndex()) view->setCurrentIndex(index);
    } else {
      QModelIndex next;
      bool found = false;
      for (int row = last + 1; row < rows && !found; ++row) {
        next = model->index(row, current.column(), parent);
        found = !hidden(next) && enabled(next);
      }
      for (int row = first - 1; !found && row >= 0; --row) {
        next = model->index(row, current.column(), parent);
        found = !hidden(next) && enabled(next);
      }
      view->setCurrentIndex(next);
    }
  }
  const QModelIndex now = selection->currentIndex();
  if (now.isValid() && now.parent() == parent && now.row() >= first && now.row() <= last) {
    QModelIndex neighbour;
    if (first > 0) {
      neighbour = model->index(first - 1, now.column(), parent);
    } else if (last < model->rowCount(parent) - 1) {
      neighbour = model->index(last + 1, now.column(), parent);
    }
    selection->setCurrentIndex(neighbour, QItemSelectionModel::NoUpdate);
  }
  Update(view);
}

// From the first time |view| keeps its row aside: a row made current while
// it keeps its row aside is kept aside too (a reload choosing the row
// selected before again), and a kept row about to be removed is followed.
// Once per selection model.
void Watch(QAbstractItemView* view) {
  static constexpr char kWatched[] = "zem_kept_row_watched";
  QItemSelectionModel* selection = view->selectionModel();
  if (!selection || selection->property(kWatched).toBool()) return;
  selection->setProperty(kWatched, true);
  // Runs after the view's own slot; the row it keeps aside was invalid
  // before (the list held none), so no current-row change follows.
  QObject::connect(selection, &QItemSelectionModel::currentChanged, view,
                   [view](const QModelIndex& current) {
                     if (current.isValid() && KeepsRowAside(view)) KeepRowAside(view);
                   });
  // Runs after the list's and the selection model's own handlers.
  if (QAbstractItemModel* model = selection->model()) {
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, view,
                     [view](const QModelIndex& parent, int first, int last) {
                       FollowRemovedRow(view, parent, first, last);
                     });
  }
}

class FocusedControlFilter : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::FocusIn:
      case QEvent::FocusOut:
        if (auto* widget = qobject_cast<QWidget*>(watched)) {
          // A list getting the keyboard has its row back before it handles
          // the event; the window's other lists follow on the next turn.
          auto* view = qobject_cast<QAbstractItemView*>(widget);
          if (view && event->type() == QEvent::FocusIn) Update(view);
          Later(widget->window());
        }
        break;
      case QEvent::WindowActivate:
      case QEvent::WindowDeactivate:
        // Sent to the window and on to its shown children: seen once, at
        // the window.
        if (auto* window = qobject_cast<QWidget*>(watched); window && window->isWindow())
          Later(window);
        break;
      case QEvent::Show:
      case QEvent::Hide:
        if (auto* view = qobject_cast<QAbstractItemView*>(watched)) {
          Update(view);
        } else if (auto* window = qobject_cast<QWidget*>(watched);
                   window && window->isWindow() && event->type() == QEvent::Show) {
          // Lists on pages that were never shown (or that changed while the
          // window was away) get no event of their own.
          UpdateLists(window);
        }
        break;
      default: break;
    }
    return false;
  }

 private:
  // The keyboard moved within |window| (or left it): its lists are seen to
  // once the event has run its course. Not at once: focus also moves while
  // widgets are being destroyed, when their window's tree cannot be walked.
  void Later(QWidget* window) {
    if (!pending_.contains(window)) pending_.push_back(window);
    if (scheduled_) return;
    scheduled_ = true;
    QMetaObject::invokeMethod(this, [this] {
      scheduled_ = false;
      const QList<QPointer<QWidget>> windows = std::exchange(pending_, {});
      for (const QPointer<QWidget>& window : windows) {
        if (window) UpdateLists(window);
      }
    }, Qt::QueuedConnection);
  }

  QList<QPointer<QWidget>> pending_;
  bool scheduled_ = false;
};

}  // namespace

void installOnlyTheFocusedControlReportsFocus(QObject* app) {
  static const bool factory = [] {
    QAccessible::installFactory(KeyboardFocusFactory);
    return true;
  }();
  (void)factory;
  static const QString kName = QStringLiteral("zem_focused_control_filter");
  if (!app || app->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly)) return;
  auto* filter = new FocusedControlFilter(app);
  filter->setObjectName(kName);
  app->installEventFilter(filter);
}

QModelIndex currentRow(const QAbstractItemView* view) {
  const QItemSelectionModel* selection = view ? view->selectionModel() : nullptr;
  if (!selection) return QModelIndex();
  if (selection->currentIndex().isValid()) return selection->currentIndex();
  const QPersistentModelIndex kept = KeptRow(view);
  return kept.isValid() && kept.model() == view->model() ? QModelIndex(kept) : QModelIndex();
}

void changeCurrentRow(QAbstractItemView* view, const std::function<void()>& change) {
  if (!view) return;
  PutRowBack(view);
  change();
  Update(view);
}

void setCurrentRow(QAbstractItemView* view, const QModelIndex& index,
                   QItemSelectionModel::SelectionFlags command) {
  changeCurrentRow(view, [view, &index, command] {
    if (QItemSelectionModel* selection = view->selectionModel())
      selection->setCurrentIndex(index, command);
  });
}

}  // namespace accessibility
