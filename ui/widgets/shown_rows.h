// A list whose rows screen readers hear as out of sight while the list is
// (on a page not shown, in a window closed). Qt tells a reader a row
// is visible and showing whenever the row's place lies inside the list's
// rectangle, whether or not the list is shown; the place is the one
// visualRect() gives, so here it is none while the list is hidden. Lists on
// pages (a stacked widget's, a tab's) derive from RowsShownWithView<View>.
// Code that needs a hidden list's layout asks View::visualRect().
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_SHOWN_ROWS_H_
#define UI_WIDGETS_SHOWN_ROWS_H_

#include <QModelIndex>
#include <QRect>

template <class View>
class RowsShownWithView : public View {
 public:
  using View::View;

  QRect visualRect(const QModelIndex& index) const override {
    return this->isVisible() ? View::visualRect(index) : QRect();
  }
};

#endif  // UI_WIDGETS_SHOWN_ROWS_H_
