/*
 * Builds the avatar picker pop-up. At construction it copies both face categories from the current
 * PickerCatalogues into carton_faces_ and career_faces_, then selects the cartoon one. Selecting a
 * section resets the page dots to that section's page count and builds page 0; each later page
 * change from the dots rebuilds a fresh PickerPage with that page's buttons. Key presses on the
 * pop-up and on every face button pass through one event filter into keys_, whose handlers page,
 * switch section, move focus, pick or close. A pick, by key or click, posts the face id as decimal
 * text through the default NotificationCenter.
 */
#include "ui/emoticon/user_face_view_controller.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

#include "ui/bridge/picker_catalogues.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/util/app_images.h"

namespace {

// Each 40-pixel button takes its size plus a 1-pixel gap, and one more gap closes the grid: 6 × 41
// + 1 = 247 wide by 5 × 41 + 1 = 206 high.
QSize PageSize() {
  const int cell = UserFaceButton::kSize + 1;
  return QSize(UserFaceViewController::kColumns * cell + 1, UserFaceViewController::kRows * cell + 1);
}

}  // namespace

// The accessible text is the USER_FACE_ITEM string filled with the face id as decimal text.
UserFaceButton::UserFaceButton(const UserFaceData& data)
    : PickerButton(data.filename,
                   FormatText(LocalizedString("USER_FACE_ITEM"), {QString::number(data.faceID)}),
                   QSize(kSize, kSize)),
      face_id_(data.faceID) {
  setObjectName(QStringLiteral("UserFaceButton"));
}

UserFaceButton* UserFaceButton::userfaceButtonWithUserFaceData(const UserFaceData& data) {
  return new UserFaceButton(data);
}

// Qt::Popup makes the controller its own pop-up window rather than a child of parent's layout.
UserFaceViewController::UserFaceViewController(QWidget* parent) : QWidget(parent, Qt::Popup) {
  setObjectName(QStringLiteral("UserFaceViewController"));
  view_host_ = new QWidget(this);
  view_host_->setObjectName(QStringLiteral("userFaceView"));
  view_host_->setFixedSize(PageSize());
  chrome_ = PickerChrome::build(this, view_host_, this, LocalizedString("USER_FACE_PICKER"));
  page_control_ = chrome_.dots;
  // The two tabs call selectSectionIndex with 1 and 2, the same indices faces() and
  // categoryButton() use.
  carton_button_ = chrome_.addTab(this, "USER_FACE_CARTOON", "cartonButton", true,
                                  [this] { selectSectionIndex(1); });
  career_button_ = chrome_.addTab(this, "USER_FACE_CAREER", "careerButton", true,
                                  [this] { selectSectionIndex(2); });
  chrome_.tabs->addStretch(1);

  // Tab toggles between the two categories; paging steps through chrome_ within the current pages_
  // count.
  keys_.otherSection = [this] { selectSectionIndex(catalog_ == 1 ? 2 : 1); };
  keys_.previousPage = [this] { chrome_.stepPage(pages_, -1); };
  keys_.nextPage = [this] { chrome_.stepPage(pages_, 1); };
  keys_.moveItem = [this](int step) { moveItem(step); };
  keys_.pick = [this] {
    if (auto* button = qobject_cast<UserFaceButton*>(focusWidget())) onSelectUserFace(button);
  };
  keys_.close = [this] { close(); };
  // Key presses that reach the controller itself are filtered too, not only those on the face
  // buttons.
  installEventFilter(this);

  // The catalogue is read only here; a later change to it shows only after loadUserFaces and
  // another section select.
  loadUserFaces();
  selectSectionIndex(1);
}

// Replaces into with the category's faces in catalogue order; a category the catalogue lacks
// leaves it empty.
void UserFaceViewController::loadUserFaceDatas(std::vector<UserFaceData>* into,
                                               const char* category_id) {
  into->clear();
  for (const PickerFace& face : PickerCatalogues::current().categoryFaces(QLatin1String(category_id))) {
    into->push_back({face.big_file, face.face_id});
  }
}

void UserFaceViewController::loadUserFaces() {
  loadUserFaceDatas(&carton_faces_, kFaceCategoryCartoon);
  loadUserFaceDatas(&career_faces_, kFaceCategoryCareer);
}

// Any index other than 1 is treated as career, in faces(), in the checked tab and in the icons
// alike. The dots are reset before page 0 is built so the page count matches the new section.
void UserFaceViewController::selectSectionIndex(int index) {
  catalog_ = index;
  carton_button_->setChecked(index == 1);
  career_button_->setChecked(index != 1);
  resetPageControl(index);
  showUserFace(index, 0);
  carton_button_->setIcon(AppImage(index == 1 ? QStringLiteral("cartonSelected.png")
                                              : QStringLiteral("cartonNormal.png")));
  career_button_->setIcon(AppImage(index == 1 ? QStringLiteral("careerNormal.png")
                                              : QStringLiteral("careerSelected.png")));
}

void UserFaceViewController::resetPageControl(int index) {
  pages_ = chrome_.resetPages(static_cast<int>(faces(index).size()), kPerPage);
}

void UserFaceViewController::showUserFace(int index, int page) {
  // Whether the keyboard was in the picker before the rebuild: it is shown and focus is either
  // nowhere or on a face button. This is read before the old page and its buttons are deleted.
  const bool had_focus = isVisible() && (focusWidget() == nullptr ||
                                         qobject_cast<UserFaceButton*>(focusWidget()));
  delete view_;
  view_ = new PickerPage(view_host_);
  view_->setFixedSize(view_host_->size());
  const std::vector<UserFaceData>& all = faces(index);
  // A negative page counts as 0, and a page past the end gives first ≥ end and an empty view. For
  // example, 31 faces on page 1 give first 30 and end min(31, 60) = 31, so one button.
  const size_t first = static_cast<size_t>(kPerPage) * static_cast<size_t>(std::max(page, 0));
  const size_t end = std::min(all.size(), first + kPerPage);
  for (size_t i = first; i < end; ++i) {
    UserFaceButton* button = UserFaceButton::userfaceButtonWithUserFaceData(all[i]);
    view_->addItem(button, kColumns);
    // Each button's keys go through this controller's filter, and a click on it picks it.
    button->installEventFilter(this);
    connect(button, &QAbstractButton::clicked, this, [this, button] { onSelectUserFace(button); });
  }
  view_->show();
  // Focus moves to the new first button, or to the pop-up itself when the page is empty, so the
  // keyboard is not lost with the deleted buttons.
  if (had_focus) {
    const std::vector<UserFaceButton*> buttons = pageButtons();
    if (!buttons.empty()) {
      buttons.front()->setFocus(Qt::OtherFocusReason);
    } else {
      setFocus(Qt::OtherFocusReason);
    }
  }
}

void UserFaceViewController::onCurrentPageChanged(NSPageControl* control) {
  showUserFace(catalog_, static_cast<int>(control->currentPage()));
}

std::vector<UserFaceButton*> UserFaceViewController::pageButtons() const {
  std::vector<UserFaceButton*> out;
  if (!view_) return out;
  // Every item showUserFace adds is a UserFaceButton, which this cast relies on; before any page
  // exists the list is empty.
  for (PickerButton* b : view_->items()) out.push_back(static_cast<UserFaceButton*>(b));
  return out;
}

void UserFaceViewController::moveItem(int step) {
  if (view_) MovePickerFocus(view_->items(), focusWidget(), step);
}

void UserFaceViewController::onSelectUserFace(UserFaceButton* button) {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_change_protrait_image, nullptr,
      {{zem_notify::change_protrait_id, QString::number(button->faceID())}});
}

bool UserFaceViewController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // A key that keys_ handles is consumed; any other key continues with normal handling.
    if (keys_.handle(key->key(), key->modifiers())) return true;
  }
  return QWidget::eventFilter(watched, event);
}

void UserFaceViewController::wheelEvent(QWheelEvent* event) {
  // A positive step pages forward, a negative one back, and zero does nothing; the event is
  // accepted either way, so it never reaches the parent.
  const int step = PickerWheelStep(event->angleDelta());
  if (step > 0) keys_.nextPage();
  if (step < 0) keys_.previousPage();
  event->accept();
}

void UserFaceViewController::popupAt(QWidget* anchor) {
  const std::vector<UserFaceButton*> buttons = pageButtons();
  // An empty page opens with no item to focus.
  ShowPickerBelow(this, anchor, buttons.empty() ? nullptr : buttons.front());
}

void UserFaceViewController::paintEvent(QPaintEvent*) { PaintPickerFrame(this); }
