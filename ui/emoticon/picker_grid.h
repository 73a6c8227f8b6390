// What the emoticon picker and the avatar picker share: a button that shows
// one bundled image, a page of such buttons laid out in rows from the top
// with a frame around the item under the mouse or the keyboard, and the
// keyboard of a picker pop-up.
//
// Threads: GUI thread only.
#ifndef UI_EMOTICON_PICKER_GRID_H_
#define UI_EMOTICON_PICKER_GRID_H_

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

// One item: its image drawn to fit the button (smaller images are not
// scaled up), named by its text for tool tips and screen readers.
class PickerButton : public QAbstractButton {
  Q_OBJECT

 public:
  PickerButton(const QString& image_name, const QString& text, const QSize& size,
               QWidget* parent = nullptr);

  const QString& imageName() const { return image_name_; }
  // The rectangle the image is drawn in (button coordinates).
  QRect imageRect() const;

 signals:
  void hovered(PickerButton* button, bool inside);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  QString image_name_;
};

// One page of a picker. The frame around the selected item is drawn on the
// one-pixel gaps between the buttons.
class PickerPage : public QWidget {
  Q_OBJECT

 public:
  static const QColor& frameColor();

  explicit PickerPage(QWidget* parent = nullptr);

  // Where item |index| of a page sits: |columns| to a row, rows from the
  // top, one pixel between cells and around the edge.
  static QPoint cellOrigin(int index, int columns, const QSize& cell);

  // Adds |button| as the next item of the page.
  void addItem(PickerButton* button, int columns);
  const std::vector<PickerButton*>& items() const { return items_; }

  QRect selectedRect() const { return selected_rect_; }
  // Empty: nothing framed.
  void setSelectedRect(const QRect& rect);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<PickerButton*> items_;
  QRect selected_rect_;
};

// The keys of a picker, handled for its pop-up and every item in it:
// Tab and Shift+Tab the other section, Left/Right the previous/next page,
// Up/Down the previous/next item, Home/End the page's first/last item,
// Return and Space pick the item with the keyboard, Escape closes.
struct PickerKeys {
  std::function<void()> otherSection;
  std::function<void()> previousPage;
  std::function<void()> nextPage;
  std::function<void(int step)> moveItem;  // -1, +1; INT_MIN first, INT_MAX last
  std::function<void()> pick;
  std::function<void()> close;

  // True when |key| (with |modifiers|) was one of them and was handled.
  bool handle(int key, Qt::KeyboardModifiers modifiers) const;
};

class NSPageControl;
class NSPageControlDelegate;
class QToolButton;

// What both pop-ups are made of: a white pop-up with a row of section tabs
// on top, the page area and the page dots below it.
struct PickerChrome {
  QHBoxLayout* tabs = nullptr;
  NSPageControl* dots = nullptr;

  // Makes |popup| (a Qt::Popup) white and takes the keyboard; lays out the
  // tab row, |page_area| and the dots, which tell |delegate|.
  static PickerChrome build(QWidget* popup, QWidget* page_area, NSPageControlDelegate* delegate,
                            const QString& accessible_name);
  // A section tab named by the text of |key| (its label, or its tool tip
  // when |icon_only|): checkable, out of the Tab chain (Tab switches the
  // section), |clicked| on a click. The row gets its stretch after the last.
  QToolButton* addTab(QWidget* popup, const char* key, const char* object_name, bool icon_only,
                      std::function<void()> clicked);
  // The number of pages for |count| items, |per_page| a page, with page 0
  // current; the dots hide when there is none. Nobody is told.
  int resetPages(int count, int per_page);
  // Makes the page |step| (-1 or +1) away current, unless that leaves
  // the |pages| there are.
  void stepPage(int pages, int step);
};

// Shows |popup| below |anchor| (above when the screen has no room below;
// PopupPosition), the keyboard on |first| when given, else on the pop-up.
void ShowPickerBelow(QWidget* popup, QWidget* anchor, QWidget* first);
// Moves the keyboard among |items| from |focused| by |step| (as
// PickerKeys::moveItem), staying on the page.
void MovePickerFocus(const std::vector<PickerButton*>& items, QWidget* focused, int step);

// The pop-up's one-pixel border, so it stands out from a white window.
void PaintPickerFrame(QWidget* popup);

// The wheel rule of the pickers: a vertical turn away from the user (up)
// the previous page, towards the user the next; without a vertical part
// the horizontal one (left the previous page). 0 when neither.
int PickerWheelStep(const QPoint& angle_delta);

#endif  // UI_EMOTICON_PICKER_GRID_H_
