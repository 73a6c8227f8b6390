/*
 * Builds the preferences window: a band with a title and four section tabs above a stack of the
 * four panes, and switches between them. A tab click or Ctrl+PgUp/PgDown goes through
 * showViewWithSection, which marks the tab, resizes the window for the section, brings the pane to
 * front and has it reload what is stored. The window drags from its background and closes itself
 * on logout. On close it sends the personal pane's pending edits, posts the window-close
 * notification and saves the document. section_ holds the section in front and is shared by the
 * tabs, the key handling and closing.
 */
#include "ui/preferences/preferences_window_controller.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/bridge/core_session.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/preferences/preference_general_view_controller.h"
#include "ui/preferences/preference_message_view_controller.h"
#include "ui/preferences/preference_my_info_view_controller.h"
#include "ui/preferences/preference_remind_view_controller.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/buttons.h"

namespace {

struct Tab {
  const char* object_name;
  const char* text;
  const char* title;
};
// Index i describes the tab for section i + 1. showViewWithSection takes the titles from this
// table by that index.
constexpr Tab kTabs[] = {
    {"generalButton", "PREFERENCE_TAB_GENERAL", "PREFERENCE_TITLE_GENERAL"},
    {"messageButton", "PREFERENCE_TAB_MESSAGE", "PREFERENCE_TITLE_MESSAGE"},
    {"remindButton", "PREFERENCE_TAB_REMIND", "PREFERENCE_TITLE_REMIND"},
    {"myUserInfoButton", "PREFERENCE_TAB_MYINFO", "PREFERENCE_TITLE_MYINFO"},
};

// The [selected] rule reads the dynamic property that updateTabButtons sets.
const QString kTabStyle = QStringLiteral(
    "SelectedAndHoverButton { border: none; border-radius: 4px; padding: 6px 12px; color: #2b2f33; }"
    "SelectedAndHoverButton:hover { background: rgba(255, 255, 255, 0.45); }"
    "SelectedAndHoverButton:focus { border: 1px solid #4a90d9; }"
    "SelectedAndHoverButton[selected=\"true\"] { background: white; border-bottom: 3px solid #4a90d9; }"
    "SelectedAndHoverButton:disabled { color: #9a9ea3; }");

}  // namespace

// Registers a maker with the shared window utility; each call of the maker creates a new window.
void PreferencesWindowController::install() {
  VELAUtil::setPreferencesWindowMaker([]() -> QWidget* { return new PreferencesWindowController(); });
}

// Fixed window height per section. The personal section and any unlisted number get 452.
int PreferencesWindowController::heightForSection(int section) {
  switch (section) {
    case kPreferenceSectionGeneral:
    case kPreferenceSectionMessage:
      return 360;
    case kPreferenceSectionRemind:
      return 266;
    default:
      return 452;
  }
}

PreferencesWindowController::PreferencesWindowController() {
  setObjectName(QStringLiteral("PreferencesWindowController"));
  // Closing deletes the window, so the destructor's observer removal runs on every close.
  setAttribute(Qt::WA_DeleteOnClose);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(239, 240, 242));
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // The band: the title, then the tabs.
  auto* band = new QWidget(this);
  band->setObjectName(QStringLiteral("windowBackgroundImageView"));
  band->setFixedHeight(kBandHeight);
  band->setAutoFillBackground(true);
  QPalette band_palette = band->palette();
  band_palette.setColor(QPalette::Window, QColor(214, 218, 224));
  band->setPalette(band_palette);
  auto* band_layout = new QVBoxLayout(band);
  band_layout->setContentsMargins(12, 0, 12, 6);
  band_layout->setSpacing(0);
  title_label_ = new QLabel(band);
  title_label_->setObjectName(QStringLiteral("preferenceTitleLabel"));
  title_label_->setAlignment(Qt::AlignCenter);
  title_label_->setFixedHeight(20);
  band_layout->addWidget(title_label_);
  auto* tab_row = new QHBoxLayout();
  tab_row->setSpacing(8);
  tab_row->addStretch(1);
  for (size_t i = 0; i < tabs_.size(); ++i) {
    auto* button = new SelectedAndHoverButton(band);
    button->setObjectName(QLatin1String(kTabs[i].object_name));
    button->setText(LocalizedString(kTabs[i].text));
    button->setAccessibleName(LocalizedString(kTabs[i].title));
    button->setStyleSheet(kTabStyle);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setMinimumHeight(40);
    // Tabs are 1-based: the first tab opens section 1.
    const int section = static_cast<int>(i) + 1;
    connect(button, &QPushButton::clicked, this, [this, section] { showViewWithSection(section); });
    tabs_[i] = button;
    tab_row->addWidget(button);
  }
  tab_row->addStretch(1);
  band_layout->addLayout(tab_row, 1);
  layout->addWidget(band);

  // The panes, made in this order, reached by section.
  content_ = new QStackedWidget(this);
  content_->setObjectName(QStringLiteral("preferenceContentView"));
  my_info_ = new PreferenceMyInfoViewController(content_);
  remind_ = new PreferenceRemindViewController(content_);
  message_ = new PreferenceMessageViewController(content_);
  general_ = new PreferenceGeneralViewController(content_);
  // The stack's order differs from the creation order. Panes are always brought forward by
  // pointer, never by index.
  for (QWidget* pane : {static_cast<QWidget*>(general_), static_cast<QWidget*>(message_),
                        static_cast<QWidget*>(remind_), static_cast<QWidget*>(my_info_)})
    content_->addWidget(pane);
  layout->addWidget(content_, 1);

  // Tab order: the tabs, then the pane in front.
  for (size_t i = 0; i + 1 < tabs_.size(); ++i) setTabOrder(tabs_[i], tabs_[i + 1]);
  // Each call moves its control to just after the last tab, so the chain ends: last tab, portrait,
  // master switch, colour, hot key. Qt skips controls on hidden panes, so Tab from the last tab
  // lands in the visible pane. 15 is the key of the reminder master switch.
  setTabOrder(tabs_.back(), general_->hotKeyField());
  setTabOrder(tabs_.back(), message_->colorButton());
  setTabOrder(tabs_.back(), remind_->buttonForKey(15));
  setTabOrder(tabs_.back(), my_info_->portraitButton());

  // Starts on the general pane without calling showViewWithSection. section_ is not set here, and
  // no tab is marked until a section is shown.
  setFixedSize(kWidth, heightForSection(kPreferenceSectionGeneral));
  content_->setCurrentWidget(general_);

  // The window belongs to the user logged in: it closes (sending and
  // saving what is pending) before the logout takes the core away, so
  // another user never sees or writes through it.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::menu_logout), nullptr, [this](const Notification&) { close(); }, this);
}

// Drops the logout observer registered with this window as owner, so a logout after close never
// reaches a deleted window.
PreferencesWindowController::~PreferencesWindowController() {
  NotificationCenter::defaultCenter().removeObservers(this);
}

// Null for a section outside 1 to the number of tabs.
SelectedAndHoverButton* PreferencesWindowController::tabButton(int section) const {
  if (section < 1 || section > static_cast<int>(tabs_.size())) return nullptr;
  return tabs_[static_cast<size_t>(section - 1)];
}

void PreferencesWindowController::updateTabButtons() {
  for (size_t i = 0; i < tabs_.size(); ++i) {
    const bool selected = static_cast<int>(i) + 1 == section_;
    tabs_[i]->setIsSelected(selected);
    tabs_[i]->setProperty("selected", selected);
    tabs_[i]->setAccessibleDescription(selected ? LocalizedString("PREFERENCE_TAB_SELECTED") : QString());
    // Re-polishing makes the style sheet re-read the changed selected property. Without it the tab
    // would keep its old look.
    tabs_[i]->style()->unpolish(tabs_[i]);
    tabs_[i]->style()->polish(tabs_[i]);
    tabs_[i]->updateImageBySelected();
  }
}

void PreferencesWindowController::showViewWithSection(int section) {
  // Without a core nothing changes, not even the marked tab.
  if (!CoreSession::current().hasCore()) return;
  // The personal tab is usable only while logged in.
  tabs_[3]->setEnabled(CoreSession::current().isLoggedIn());
  section_ = section;
  updateTabButtons();

  // The top edge stays; the window grows or shrinks below it.
  setFixedSize(kWidth, heightForSection(section));

  // Any section other than the three listed, including an out-of-range one, shows the personal
  // pane and its title.
  const char* title = kTabs[3].title;
  QWidget* pane = my_info_;
  switch (section) {
    case kPreferenceSectionGeneral: pane = general_; title = kTabs[0].title; break;
    case kPreferenceSectionMessage: pane = message_; title = kTabs[1].title; break;
    case kPreferenceSectionRemind: pane = remind_; title = kTabs[2].title; break;
    default: break;
  }
  content_->setCurrentWidget(pane);
  setWindowTitle(LocalizedString(title));
  title_label_->setText(windowTitle());

  // The pane shows what is stored now.
  if (pane == general_) general_->initGeneralView();
  else if (pane == message_) message_->initMessageView();
  else if (pane == remind_) remind_->initRemindView();
  else my_info_->initPersonalView();
}

void PreferencesWindowController::keyPressEvent(QKeyEvent* event) {
  // Ctrl+PgDown / Ctrl+PgUp go to the next / previous tab.
  if (event->modifiers() == Qt::ControlModifier &&
      (event->key() == Qt::Key_PageDown || event->key() == Qt::Key_PageUp)) {
    // Stepping by 3 modulo 4 is one step back: from section 1, (1 - 1 + 3) % 4 + 1 = 4. Disabled
    // tabs are skipped, with up to four tries. For example, going forward from section 3 with tab
    // 4 disabled, next becomes 4 and then 1.
    const int step = event->key() == Qt::Key_PageDown ? 1 : 3;
    // Before any section is shown, the count starts from section 1.
    int next = section_ < 1 ? 1 : section_;
    for (int i = 0; i < 4; ++i) {
      next = (next - 1 + step) % 4 + 1;
      if (tabs_[static_cast<size_t>(next - 1)]->isEnabled()) break;
    }
    showViewWithSection(next);
    tabs_[static_cast<size_t>(next - 1)]->setFocus(Qt::TabFocusReason);
    return;
  }
  QWidget::keyPressEvent(event);
}

void PreferencesWindowController::mousePressEvent(QMouseEvent* event) {
  // Only presses no control took get here: the background.
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // The window system moves the window when it supports that. Otherwise the pointer and window
  // positions are kept for a manual drag.
  if (windowHandle() && windowHandle()->startSystemMove()) return;
  dragging_ = true;
  drag_pointer_ = event->globalPosition();
  drag_window_ = pos();
}

void PreferencesWindowController::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  event->accept();
  // The window moves by as far as the pointer has moved since the press.
  move(drag_window_ + (event->globalPosition() - drag_pointer_).toPoint());
}

void PreferencesWindowController::mouseReleaseEvent(QMouseEvent* event) {
  if (dragging_ && event->button() == Qt::LeftButton) {
    dragging_ = false;
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void PreferencesWindowController::closeEvent(QCloseEvent* event) {
  // Both must hold: the personal pane is in front under its own section number. Only then are its
  // text fields sent.
  if (content_->currentWidget() == my_info_ && section_ == kPreferenceSectionMyInfo)
    my_info_->processCloseWindow();
  // Listeners learn that the preferences window closed through its window id.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_window_close_msg), nullptr,
      {{QLatin1String(zem_notify::window_controller_id), QLatin1String(kWindowIdPreference)}});
  // What the panes wrote reaches the disk now.
  CoreSession::current().saveDocument();
  // The base handler accepts the close. With delete-on-close set, the window is then deleted.
  QWidget::closeEvent(event);
}
