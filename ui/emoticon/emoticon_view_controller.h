// The emoticon picker: a pop-up at the session view's emoticon button with
// two sections of system emoticons (the default set and the Lumo set), each
// in pages of 60 (12 columns, 5 rows of 29-pixel buttons), page dots, a
// push from the side when the page changes (none when the section changes),
// a frame around the emoticon under the mouse or the keyboard, and paging
// by keys and the wheel. A pick reports (page id, emoticon id) to the
// delegate, which closes the picker and inserts the emoticon.
//
// The emoticons come from the emoticon service's catalogue, read when the
// picker is made; without the core or the service both sections are empty.
//
// Threads: GUI thread only.
#ifndef UI_EMOTICON_EMOTICON_VIEW_CONTROLLER_H_
#define UI_EMOTICON_EMOTICON_VIEW_CONTROLLER_H_

#include <QPointer>
#include <QString>
#include <QWidget>

#include <vector>

#include "ui/emoticon/picker_grid.h"
#include "ui/widgets/page_control.h"

class QAbstractButton;
class QPropertyAnimation;
class QToolButton;

// The section page ids of the catalogue.
inline constexpr const char kEmoticonDefaultPageId[] = "_vela_emoticon_sys_default_page_";
inline constexpr const char kEmoticonLumoPageId[] = "_vela_emoticon_sys_lumo_page_";

// One emoticon of a section.
struct EmoticonData {
  QString filename;    // the image's name in the bundle
  QString emoticonID;
  QString tooltip;     // its text
};

class EmoticonPickerDelegate {
 public:
  virtual void onSelecteEmoticon(const QString& page_id, const QString& emoticon_id) = 0;

 protected:
  virtual ~EmoticonPickerDelegate() = default;
};

class EmoticonButton : public PickerButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 29;

  static EmoticonButton* emticonButtonWithEmotcion(const EmoticonData& data);
  const QString& emoticonID() const { return emoticon_id_; }

 private:
  EmoticonButton(const EmoticonData& data);
  QString emoticon_id_;
};

// One page of emoticons.
using EmoticonView = PickerPage;

// Holds the shown page and pushes the next one in from the side.
class EmoticonSliderView : public QWidget {
  Q_OBJECT

 public:
  enum class From { kLeft, kRight };

  explicit EmoticonSliderView(QWidget* parent = nullptr);

  EmoticonView* currentView() const { return current_; }
  // Shows |view| (taking it): pushed in from the side of the subtype when
  // there was a page, the animation is on and animations run; otherwise at
  // once.
  void insertEmoticonView(EmoticonView* view);
  void setAnimationSubType(From from) { from_ = from; }
  From animationSubType() const { return from_; }
  void setShouldRaiseAnimation(bool on) { should_raise_animation_ = on; }
  bool shouldRaiseAnimation() const { return should_raise_animation_; }
  // Forwards to the shown page.
  void setSelectedRect(const QRect& rect);
  // Whether the last insertion pushed (for tests: the push itself is off
  // when animations are off, see setAnimationsEnabled).
  bool lastInsertionPushed() const { return last_pushed_; }

  // Off in tests: pages are swapped at once, the push still being recorded.
  static void setAnimationsEnabled(bool on);

 private:
  QPointer<EmoticonView> current_;
  QPointer<EmoticonView> leaving_;
  From from_ = From::kRight;
  bool should_raise_animation_ = false;
  bool last_pushed_ = false;
};

class EmoticonViewController : public QWidget, public NSPageControlDelegate {
  Q_OBJECT

 public:
  static constexpr int kColumns = 12;
  static constexpr int kRows = 5;
  static constexpr int kPerPage = kColumns * kRows;

  // A pop-up (not shown). Reads both sections from the catalogue.
  explicit EmoticonViewController(QWidget* parent = nullptr);
  ~EmoticonViewController() override;

  void setDelegate(EmoticonPickerDelegate* delegate) { delegate_ = delegate; }
  // Opens below |anchor| (above when the screen has no room), keyboard on
  // the first emoticon.
  void popupAt(QWidget* anchor);

  void loadEmoticons();
  void selectSection(int section);
  void showEmoticons(int section, int page);
  void tryToJumpToPreviousPage();
  void tryToJumpToNextPage();
  void onCurrentPageChanged(NSPageControl* control) override;

  int currentEmoticonSection() const { return section_; }
  int currentPage() const { return static_cast<int>(page_control_->currentPage()); }
  int numberOfPages() const { return pages_; }
  const std::vector<EmoticonData>& emoticons(int section) const {
    return section == 0 ? default_emoticons_ : lumo_emoticons_;
  }
  EmoticonSliderView* sliderView() const { return slider_; }
  NSPageControl* pageControl() const { return page_control_; }
  QToolButton* sectionButton(int section) const;
  // The current page's emoticons (empty when it has none).
  std::vector<EmoticonButton*> pageButtons() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void loadEmmticons(std::vector<EmoticonData>* into, const char* page_id);
  void resetPageControl(int section);
  void moveItem(int step);
  void pickFocused();
  void onSelectEmoticon(EmoticonButton* button);

  std::vector<EmoticonData> default_emoticons_;
  std::vector<EmoticonData> lumo_emoticons_;
  int section_ = 0;
  int pages_ = 0;
  PickerChrome chrome_;
  QToolButton* default_button_ = nullptr;
  QToolButton* lumo_button_ = nullptr;
  EmoticonSliderView* slider_ = nullptr;
  NSPageControl* page_control_ = nullptr;
  PickerKeys keys_;
  EmoticonPickerDelegate* delegate_ = nullptr;
};

#endif  // UI_EMOTICON_EMOTICON_VIEW_CONTROLLER_H_
