/*
 * Builds the emoticon pop-up from the shared picker chrome and keeps one page of buttons at a time
 * in a slider view. Both sections are copied from the catalogue at construction; a section switch
 * or a page change then calls showEmoticons, which makes a fresh page of up to kPerPage buttons
 * and hands it to the slider. The dots report page changes back through onCurrentPageChanged,
 * which sets the push direction before the page is built. Keys on the pop-up and on every button
 * go through one event filter into the keys_ callbacks, and a pick goes to the delegate with the
 * current section's page id.
 */
#include "ui/emoticon/emoticon_view_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPropertyAnimation>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

#include "ui/bridge/picker_catalogues.h"
#include "ui/common/localized_strings.h"

namespace {

// Shared by every slider view and changed only through setAnimationsEnabled; when false,
// insertEmoticonView swaps pages at once.
bool g_animations = true;
constexpr int kPushMs = 250;

// One pixel between cells and around the edge: 12 columns of 29-pixel buttons give 12 * 30 + 1 =
// 361 wide, and 5 rows give 5 * 30 + 1 = 151 high.
QSize PageSize() {
  const int cell = EmoticonButton::kSize + 1;
  return QSize(EmoticonViewController::kColumns * cell + 1,
               EmoticonViewController::kRows * cell + 1);
}

}  // namespace

// ------------------------------------------------------------ button

EmoticonButton::EmoticonButton(const EmoticonData& data)
    : PickerButton(data.filename, data.tooltip, QSize(kSize, kSize)),
      emoticon_id_(data.emoticonID) {
  setObjectName(QStringLiteral("EmoticonButton"));
}

// The constructor is private, so pages get their buttons only through this factory.
EmoticonButton* EmoticonButton::emticonButtonWithEmotcion(const EmoticonData& data) {
  return new EmoticonButton(data);
}

// ------------------------------------------------------------ slider

void EmoticonSliderView::setAnimationsEnabled(bool on) { g_animations = on; }

EmoticonSliderView::EmoticonSliderView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emoticonSliderView"));
  setFixedSize(PageSize());
}

void EmoticonSliderView::insertEmoticonView(EmoticonView* view) {
  view->setParent(this);
  view->setFixedSize(size());
  EmoticonView* old = current_;
  current_ = view;
  // Recorded before g_animations is checked, so with animations off a page change still reads as
  // pushed while the swap itself happens at once.
  last_pushed_ = old && should_raise_animation_;
  if (leaving_) delete leaving_;  // a push still running ends at once
  if (!old) {
    view->move(0, 0);
    view->show();
    return;
  }
  // No push for a first page or while a section switch has the flag off; the old page is then
  // deleted straight away.
  if (!last_pushed_ || !g_animations) {
    delete old;
    view->move(0, 0);
    view->show();
    return;
  }
  // The push: the new page comes in from the subtype's side and the old
  // one leaves by the other.
  const int dx = from_ == From::kRight ? width() : -width();
  leaving_ = old;
  view->move(dx, 0);
  view->show();
  auto* in = new QPropertyAnimation(view, "pos", view);
  in->setDuration(kPushMs);
  in->setEndValue(QPoint(0, 0));
  // Each animation is a child of the page it moves; the old page deletes itself when its animation
  // finishes, after which the QPointer leaving_ reads null.
  auto* out = new QPropertyAnimation(old, "pos", old);
  out->setDuration(kPushMs);
  out->setEndValue(QPoint(-dx, 0));
  connect(out, &QPropertyAnimation::finished, old, &QObject::deleteLater);
  in->start(QAbstractAnimation::DeleteWhenStopped);
  out->start();
}

void EmoticonSliderView::setSelectedRect(const QRect& rect) {
  if (current_) current_->setSelectedRect(rect);
}

// ------------------------------------------------------------ controller

EmoticonViewController::EmoticonViewController(QWidget* parent)
    : QWidget(parent, Qt::Popup) {
  setObjectName(QStringLiteral("EmoticonViewController"));
  // Made before the chrome because build places it in the layout between the tab row and the dots.
  slider_ = new EmoticonSliderView(this);
  chrome_ = PickerChrome::build(this, slider_, this, LocalizedString("EMOTICON_PICKER"));
  page_control_ = chrome_.dots;
  default_button_ = chrome_.addTab(this, "EMOTICON_SECTION_DEFAULT", "defaultEmoticonButton", false,
                                   [this] { selectSection(0); });
  lumo_button_ = chrome_.addTab(this, "EMOTICON_SECTION_LUMO", "lumoEmoticonButton", false,
                                [this] { selectSection(1); });
  chrome_.tabs->addStretch(1);

  // These run from the filter installed on the pop-up here and on each button in showEmoticons;
  // Tab flips between sections 0 and 1.
  keys_.otherSection = [this] { selectSection(section_ == 0 ? 1 : 0); };
  keys_.previousPage = [this] { tryToJumpToPreviousPage(); };
  keys_.nextPage = [this] { tryToJumpToNextPage(); };
  keys_.moveItem = [this](int step) { moveItem(step); };
  keys_.pick = [this] { pickFocused(); };
  keys_.close = [this] { close(); };
  installEventFilter(this);

  // Loaded before the first selectSection so its page count and first page come from the
  // catalogue's data.
  loadEmoticons();
  selectSection(0);
}

EmoticonViewController::~EmoticonViewController() = default;

// Replaces |into| with the catalogue's emoticons for |page_id|, in catalogue order; an empty
// catalogue page leaves it empty.
void EmoticonViewController::loadEmmticons(std::vector<EmoticonData>* into, const char* page_id) {
  into->clear();
  for (const PickerEmoticon& e : PickerCatalogues::current().pageEmoticons(QLatin1String(page_id))) {
    into->push_back({e.file, e.id, e.text});
  }
}

void EmoticonViewController::loadEmoticons() {
  loadEmmticons(&default_emoticons_, kEmoticonDefaultPageId);
  loadEmmticons(&lumo_emoticons_, kEmoticonLumoPageId);
}

QToolButton* EmoticonViewController::sectionButton(int section) const {
  return section == 0 ? default_button_ : lumo_button_;
}

// Turning the push off around the swap shows the section's first page at once; it is turned back
// on so later page changes slide in.
void EmoticonViewController::selectSection(int section) {
  slider_->setShouldRaiseAnimation(false);
  default_button_->setChecked(section == 0);
  lumo_button_->setChecked(section == 1);
  resetPageControl(section);
  showEmoticons(section, 0);
  slider_->setShouldRaiseAnimation(true);
}

// resetPages keeps the dots' delegate off while it returns to page 0, so this does not start a
// second showEmoticons through onCurrentPageChanged.
void EmoticonViewController::resetPageControl(int section) {
  pages_ = chrome_.resetPages(static_cast<int>(emoticons(section).size()), kPerPage);
}

void EmoticonViewController::showEmoticons(int section, int page) {
  auto* view = new EmoticonView();
  view->setObjectName(QStringLiteral("EmoticonView"));
  section_ = section;
  const std::vector<EmoticonData>& all = emoticons(section);
  // Example: page 2 of 130 emoticons gives first = 120 and end = min(130, 180) = 130, so ten
  // buttons; a negative page counts as 0, and a page past the end gives none.
  const size_t first = static_cast<size_t>(kPerPage) * static_cast<size_t>(std::max(page, 0));
  const size_t end = std::min(all.size(), first + kPerPage);
  for (size_t i = first; i < end; ++i) {
    EmoticonButton* button = EmoticonButton::emticonButtonWithEmotcion(all[i]);
    view->addItem(button, kColumns);
    button->installEventFilter(this);
    connect(button, &QAbstractButton::clicked, this, [this, button] { onSelectEmoticon(button); });
  }
  // Read before the swap, which may delete the old page with its focused button; the keyboard is
  // put back in the grid only if it was there or nowhere.
  const bool had_focus = isVisible() && (focusWidget() == nullptr ||
                                         qobject_cast<EmoticonButton*>(focusWidget()));
  slider_->insertEmoticonView(view);
  if (had_focus) {
    const std::vector<EmoticonButton*> buttons = pageButtons();
    if (!buttons.empty()) {
      buttons.front()->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
  }
}

// Moving back or staying (previous >= current) pushes from the left, moving forward from the
// right: page 2 to page 1 comes in from the left.
void EmoticonViewController::onCurrentPageChanged(NSPageControl* control) {
  slider_->setAnimationSubType(control->previousPage() >= control->currentPage()
                                   ? EmoticonSliderView::From::kLeft
                                   : EmoticonSliderView::From::kRight);
  showEmoticons(section_, static_cast<int>(control->currentPage()));
}

// stepPage changes the dots' page, which comes back here through onCurrentPageChanged; at the
// first or last page nothing happens.
void EmoticonViewController::tryToJumpToPreviousPage() { chrome_.stepPage(pages_, -1); }

void EmoticonViewController::tryToJumpToNextPage() { chrome_.stepPage(pages_, 1); }

std::vector<EmoticonButton*> EmoticonViewController::pageButtons() const {
  std::vector<EmoticonButton*> out;
  if (!slider_->currentView()) return out;
  for (PickerButton* b : slider_->currentView()->items()) {
    // The pages' items are added by showEmoticons, which creates EmoticonButtons.
    out.push_back(static_cast<EmoticonButton*>(b));
  }
  return out;
}

void EmoticonViewController::moveItem(int step) {
  if (slider_->currentView()) MovePickerFocus(slider_->currentView()->items(), focusWidget(), step);
}

void EmoticonViewController::pickFocused() {
  if (auto* button = qobject_cast<EmoticonButton*>(focusWidget())) onSelectEmoticon(button);
}

void EmoticonViewController::onSelectEmoticon(EmoticonButton* button) {
  // Without a delegate a pick is ignored.
  if (!delegate_) return;
  delegate_->onSelecteEmoticon(
      QLatin1String(section_ == 0 ? kEmoticonDefaultPageId : kEmoticonLumoPageId),
      button->emoticonID());
}

bool EmoticonViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (keys_.handle(key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void EmoticonViewController::wheelEvent(QWheelEvent* event) {
  const int step = PickerWheelStep(event->angleDelta());
  if (step > 0) tryToJumpToNextPage();
  if (step < 0) tryToJumpToPreviousPage();
  // Accepted even when no step results, so the wheel does not pass on to the parent.
  event->accept();
}

void EmoticonViewController::popupAt(QWidget* anchor) {
  const std::vector<EmoticonButton*> buttons = pageButtons();
  // With an empty page the keyboard goes to the pop-up itself.
  ShowPickerBelow(this, anchor, buttons.empty() ? nullptr : buttons.front());
}

void EmoticonViewController::paintEvent(QPaintEvent*) { PaintPickerFrame(this); }
