// A row of page dots (7 x 7 points, 14 points from one to the next,
// centred in the control); a click on a dot makes its page current.
//
// Threads: GUI thread only.
#ifndef UI_WIDGETS_PAGE_CONTROL_H_
#define UI_WIDGETS_PAGE_CONTROL_H_

#include <QPointer>
#include <QRectF>
#include <QWidget>

class NSPageControl;

// Told when the current page changes. Not owned by the control.
class NSPageControlDelegate {
 public:
  virtual void onCurrentPageChanged(NSPageControl* control) = 0;

 protected:
  virtual ~NSPageControlDelegate() = default;
};

class NSPageControl : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kDotSize = 7.0;

  explicit NSPageControl(QWidget* parent = nullptr);

  unsigned numberOfPages() const { return number_of_pages_; }
  // 0 is ignored.
  void setNumberOfPages(unsigned pages);
  unsigned currentPage() const { return current_page_; }
  unsigned previousPage() const { return previous_page_; }
  // Ignores a page past the last or equal to the current one; otherwise
  // remembers the old page, redraws and tells the delegate.
  void setCurrentPage(unsigned page);
  void setDelegate(NSPageControlDelegate* delegate) { delegate_ = delegate; }
  NSPageControlDelegate* delegate() const { return delegate_; }

  // Where dot |page| sits in the control's coordinates.
  QRectF dotRect(unsigned page) const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  unsigned number_of_pages_ = 0;
  unsigned current_page_ = 0;
  unsigned previous_page_ = 0;
  NSPageControlDelegate* delegate_ = nullptr;
};

#endif  // UI_WIDGETS_PAGE_CONTROL_H_
