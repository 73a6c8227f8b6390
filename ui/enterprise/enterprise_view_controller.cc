/*
 * Builds the company directory page: a tool bar with a title, a busy indicator and a refresh
 * button sits above a sideways-scrolling area, and an EnterpriseViewDelegate loads its columns
 * into that area. The delegate reports a row's double action and its menu requests back to this
 * controller. buildMenus creates prototype menus once; for each request, menuForRow copies the
 * chosen prototype into a fresh menu owned by the clicked column, and each copy forwards its
 * trigger to the prototype action. Every action handler reads the delegate's clicked item and acts
 * only on the kind it expects. The refresh button drives a three-state machine: the click, then
 * the department-refresh notification, then a one-second clock timer.
 */
#include "ui/enterprise/enterprise_view_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_group_menu.h"
#include "ui/contacts/fc_helper.h"
#include "ui/enterprise/enterprise_helper.h"
#include "ui/models/model_sources.h"
#include "ui/platform/clock.h"
#include "ui/util/app_images.h"
#include "ui/util/row_menus.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"

namespace {

// Statistic ids passed to VELAUtil::sendStatData; both favourite handlers send the first one.
constexpr uint32_t kStatFavourite = 34020;
constexpr uint32_t kStatRefresh = 34021;
constexpr uint32_t kStatDoubleClick = 34022;
// Rest between the finished and idle states: with a fake clock, 999 ms after the notification the
// state is still finished, and at 1000 ms it is idle.
constexpr int64_t kRefreshRestMs = 1000;

QString Text(const char* key) { return LocalizedString(key); }

// Watches the host's visible area for size changes.
class ResizeWatch : public QObject {
 public:
  // Keeps only a raw pointer; the filter and the delegate are both children of the controller, so
  // they live exactly as long as it does.
  ResizeWatch(EnterpriseViewDelegate* browser, QObject* parent)
      : QObject(parent), browser_(browser) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The event is passed on rather than consumed, so the viewport still handles its own resize
    // after the delegate repositions.
    if (event->type() == QEvent::Resize) browser_->repositionWhenViewResized();
    return QObject::eventFilter(watched, event);
  }

 private:
  EnterpriseViewDelegate* browser_;
};

}  // namespace

// The order matters: the menus and the idle button state are set up before the root outline loads,
// and the observer is registered with this as owner so the destructor can drop it.
EnterpriseViewController::EnterpriseViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EnterpriseViewController"));
  setAccessibleName(Text("RIGHT_PAGE_DEPARTMENTS"));

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("enterpriseToolBar"));
  auto* title = new QLabel(Text("CONTACTLIST_DEPARTMENT_TITLE"), bar);
  title->setTextFormat(Qt::PlainText);
  indicator_ = new QProgressBar(bar);
  indicator_->setObjectName(QStringLiteral("refreshingIndicator"));
  indicator_->setAccessibleName(Text("CONTACTLIST_DEPARTMENT_REFRESHING"));
  indicator_->setTextVisible(false);
  // The hidden bar starts with a determinate 0..1 range; setRefreshBtnStatus switches it to 0..0
  // (Qt's busy mode) while refreshing and back again on idle.
  indicator_->setFixedSize(60, 8);
  indicator_->setRange(0, 1);
  indicator_->hide();
  refresh_button_ = new QToolButton(bar);
  refresh_button_->setObjectName(QStringLiteral("refreshButton"));
  refresh_button_->setAccessibleName(Text("CONTACTLIST_DEPARTMENT_REFRESH"));
  refresh_button_->setToolTip(Text("CONTACTLIST_DEPARTMENT_REFRESH"));
  refresh_button_->setFocusPolicy(Qt::StrongFocus);
  refresh_button_->setAutoRaise(true);
  refresh_button_->setIconSize(QSize(16, 16));
  auto* bar_layout = new QHBoxLayout(bar);
  bar_layout->setContentsMargins(10, 4, 8, 4);
  bar_layout->addWidget(title);
  bar_layout->addStretch(1);
  bar_layout->addWidget(indicator_);
  bar_layout->addWidget(refresh_button_);

  container_ = new QScrollArea(this);
  container_->setObjectName(QStringLiteral("containerScrollView"));
  container_->setAccessibleName(Text("CONTACTLIST_DEPARTMENT_COLUMNS"));
  container_->setFrameShape(QFrame::NoFrame);
  // The document view keeps the width the delegate gives it (279 per column plus one, or the
  // viewport width), so the horizontal bar can slide across columns that do not fit.
  container_->setWidgetResizable(false);
  // Each column scrolls its own rows; only the row of columns scrolls sideways here.
  container_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  container_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  container_->setFocusPolicy(Qt::NoFocus);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(bar);
  layout->addWidget(container_, 1);

  browser_ = new EnterpriseViewDelegate(this);
  browser_->setObjectName(QStringLiteral("browserDelegate"));
  // The filter watches the viewport, the visible part of the scroll area, so the delegate
  // repositions whenever that visible width or height changes.
  container_->viewport()->installEventFilter(new ResizeWatch(browser_, this));
  connect(browser_, &EnterpriseViewDelegate::doubleAction, this,
          &EnterpriseViewController::onEmployeeDoubleClicked);
  connect(browser_, &EnterpriseViewDelegate::menuRequested, this,
          &EnterpriseViewController::showMenu);
  connect(refresh_button_, &QToolButton::clicked, this,
          &EnterpriseViewController::onRefreshBtnClicked);

  buildMenus();
  // refresh_state_ already starts idle, so this call only sets the icon, enables the button and
  // hides the indicator, without logging.
  setRefreshBtnStatus(kRefreshIdle);
  browser_->loadRootOutlineIn(container_);

  // Any department-refresh post moves the state to finished, whatever the current state; the test
  // shows the button stays disabled until the timer then returns it to idle.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_department_refresh), nullptr,
      [this](const Notification&) { setRefreshBtnStatus(kRefreshFinished); }, this);
}

EnterpriseViewController::~EnterpriseViewController() {
  // Removes every observer registered with this as owner, so the lambda above can no longer run on
  // a destroyed controller.
  NotificationCenter::defaultCenter().removeObservers(this);
}

// ------------------------------------------------------------ menus

void EnterpriseViewController::buildMenus() {
  // One prototype action: the localisation key also becomes the action's object name, the tag is
  // stored as its data, and the member function is its slot.
  struct Item {
    const char* key;
    int tag;
    void (EnterpriseViewController::*action)();
  };
  auto fill = [this](QMenu* menu, std::initializer_list<Item> items) {
    for (const Item& item : items) {
      QAction* action = menu->addAction(Text(item.key));
      // The key doubles as object name; menuForRow copies it, which lets the tests find a copied
      // item with findChild by key.
      action->setObjectName(QString::fromLatin1(item.key));
      // menuForRow enables or disables copies by this tag; employee items pass 0, so their copies
      // are never touched.
      action->setData(item.tag);
      connect(action, &QAction::triggered, this, item.action);
    }
  };
  department_menu_ = new QMenu(this);
  department_menu_->setObjectName(QStringLiteral("departmentMenu"));
  department_menu_->setAccessibleName(Text("CONTACTLIST_DEPARTMENT_MENU"));
  fill(department_menu_, {{"CONTACTLIST_MENU_ADD_FAVORATE", kAddToFdTag,
                           &EnterpriseViewController::onAddToFdMenuClicked}});

  favor_dep_menu_ = new QMenu(this);
  favor_dep_menu_->setObjectName(QStringLiteral("favorDepMenu"));
  favor_dep_menu_->setAccessibleName(Text("CONTACTLIST_DEPARTMENT_MENU"));
  fill(favor_dep_menu_, {{"CONTACTLIST_MENU_REMOVE_FAVORATE", kRemoveFdTag,
                          &EnterpriseViewController::onRemoveFdMenuClicked}});

  employee_menu_ = new QMenu(this);
  employee_menu_->setObjectName(QStringLiteral("employeeMenu"));
  employee_menu_->setAccessibleName(Text("CONTACTLIST_EMPLOYEE_MENU"));
  fill(employee_menu_,
       {{"CONTACT_MENU_SEND_MESSAGE", 0, &EnterpriseViewController::onSendMsgMenuClicked},
        {"CONTACT_MENU_SEND_FILE", 0, &EnterpriseViewController::onSendFileMenuClicked},
        {"CONTACT_MENU_VIEW_INFO", 0, &EnterpriseViewController::onViewProfileMenuClicked}});
  employee_menu_->addSeparator();
  fill(employee_menu_,
       {{"CONTACT_MENU_CHAT_HISTORY", 0, &EnterpriseViewController::onViewMsglogMenuClicked},
        {"CONTACT_MENU_FILE_HISTORY", 0, &EnterpriseViewController::onViewFilelogMenuClicked}});
  employee_menu_->addSeparator();
  // This prototype submenu stays empty; each copy gets its own submenu, which fillAddContactMenu
  // fills for the clicked user.
  add_contact_menu_ = new QMenu(Text("CONTACTLIST_MENU_ADD_CONTACT"), employee_menu_);
  add_contact_menu_->setObjectName(QStringLiteral("addContactMenu"));
  // The submenu's action carries kAddContactTag, and menuForRow copies that data onto the new
  // submenu's action.
  employee_menu_->addMenu(add_contact_menu_)->setData(kAddContactTag);
}

QMenu* EnterpriseViewController::menuForRow(DepartmentOutlineViewController* column, int row) {
  QMenu* chosen = nullptr;
  // menuForOutline is called before getClickedItem below, so the clicked item read there already
  // belongs to this row.
  switch (browser_->menuForOutline(column, row)) {
    case EnterpriseViewDelegate::kDepartmentMenu: chosen = department_menu_; break;
    case EnterpriseViewDelegate::kFavouriteMenu: chosen = favor_dep_menu_; break;
    case EnterpriseViewDelegate::kEmployeeMenu: chosen = employee_menu_; break;
    default: return nullptr;
  }
  // The column's menu, made afresh from the chosen one.
  if (auto* old = column->findChild<QMenu*>(QStringLiteral("generalMenu"),
                                             Qt::FindDirectChildrenOnly)) {
    old->setObjectName(QString());
    old->deleteLater();
  }
  auto* menu = new QMenu(column);
  menu->setObjectName(QStringLiteral("generalMenu"));
  menu->setAccessibleName(chosen->accessibleName());
  const DepartmentOutlineItem clicked = browser_->getClickedItem();
  // Only a department can be a favourite; for any other kind the flag stays false, which matters
  // only to the favourite items, and those appear only in department menus.
  const bool favourite = clicked.kind == DepartmentOutlineItem::kDepartment &&
                         EnterpriseHelper::isDepartmentInFavorate(clicked.department->departmentID());
  for (QAction* item : chosen->actions()) {
    if (item->isSeparator()) {
      menu->addSeparator();
      continue;
    }
    // The submenu is created empty and refilled on every aboutToShow, so its group states reflect
    // the contact list at each opening.
    if (item->menu()) {
      QMenu* sub = menu->addMenu(item->text());
      sub->setObjectName(item->menu()->objectName());
      sub->menuAction()->setData(item->data());
      connect(sub, &QMenu::aboutToShow, this, [this, sub] { fillAddContactMenu(sub); });
      continue;
    }
    QAction* copy = menu->addAction(item->text());
    copy->setObjectName(item->objectName());
    copy->setData(item->data());
    const int tag = item->data().toInt();
    // Example: with S1 a favourite, S1's row in a department column gets the add item disabled,
    // and a favourite row in the root gets the remove item enabled.
    if (tag == kAddToFdTag) copy->setEnabled(!favourite);
    if (tag == kRemoveFdTag) copy->setEnabled(favourite);
    // The copy triggers the prototype, whose handler reads the delegate's clicked item, not a row
    // index; a menu therefore still acts on its employee after the column re-sorts.
    connect(copy, &QAction::triggered, item, &QAction::trigger);
  }
  return menu;
}

void EnterpriseViewController::fillAddContactMenu(QMenu* menu) {
  // Clearing first keeps repeated aboutToShow calls from stacking duplicate group items; for a
  // non-employee click the submenu is left empty.
  menu->clear();
  const DepartmentOutlineItem clicked = browser_->getClickedItem();
  if (clicked.kind != DepartmentOutlineItem::kEmployee) return;
  row_menus::FillContactGroupMenu(menu, clicked.user->userID,
                                  [this](int tag) { onAddContactUserMenuClicked(tag); });
}

void EnterpriseViewController::showMenu(DepartmentOutlineViewController* column, int row,
                                        const QPoint& global_pos) {
  if (QMenu* menu = menuForRow(column, row)) {
    // The add-to-contacts submenu is ready before the menu shows.
    for (QAction* action : menu->actions()) {
      // The nested submenu's aboutToShow fires only when it is opened, so it is filled here before
      // the top-level popup.
      if (action->menu()) fillAddContactMenu(action->menu());
    }
    PopUpMenu(menu, global_pos);
  }
}

// ------------------------------------------------------------ actions

void EnterpriseViewController::onEmployeeDoubleClicked(DepartmentOutlineViewController* column) {
  // The statistic is sent before the kind check, so it also counts double actions on departments
  // and text rows.
  VELAUtil::sendStatData(kStatDoubleClick);
  // A null column gives a default item, whose kind is not employee, so the method returns.
  const DepartmentOutlineItem item = column ? column->selectedItem() : DepartmentOutlineItem{};
  if (item.kind != DepartmentOutlineItem::kEmployee) return;
  // On the user's own row the preferences window opens with section 4; any other employee gets a
  // conversation of type 0.
  if (item.user->userID == ModelSources::current().currentUserId()) {
    VELAUtil::PopupPreferenceWindow(4);
  } else {
    row_menus::OpenConversation(item.user->userID, 0);
  }
}

void EnterpriseViewController::onAddToFdMenuClicked() {
  VELAUtil::sendStatData(kStatFavourite);
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kDepartment)
    EnterpriseHelper::addDepartmentToFd(item.department->departmentID());
}

void EnterpriseViewController::onRemoveFdMenuClicked() {
  VELAUtil::sendStatData(kStatFavourite);
  // Like the add handler, it acts only when the clicked item is a department.
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kDepartment)
    EnterpriseHelper::removeDepartmentFromFd(item.department->departmentID());
}

void EnterpriseViewController::onSendMsgMenuClicked() {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  // Every employee handler below uses the same guard and does nothing if the clicked item is a
  // department or a text.
  if (item.kind == DepartmentOutlineItem::kEmployee) row_menus::OpenConversation(item.user->userID, 0);
}

void EnterpriseViewController::onSendFileMenuClicked() {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kEmployee) row_menus::SendFileTo(item.user->userID, window());
}

void EnterpriseViewController::onViewMsglogMenuClicked() {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kEmployee)
    VELAUtil::PopupMsgLogViewCWindowWithSection(1, item.user->userID, QString());
}

void EnterpriseViewController::onViewFilelogMenuClicked() {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kEmployee)
    VELAUtil::PopupMsgLogViewCWindowWithSection(4, item.user->userID, QString());
}

void EnterpriseViewController::onViewProfileMenuClicked() {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kEmployee) VELAUtil::PopupContactInfoWindow(item.user->userID);
}

void EnterpriseViewController::onAddContactUserMenuClicked(int group_tag) {
  const DepartmentOutlineItem item = browser_->getClickedItem();
  if (item.kind == DepartmentOutlineItem::kEmployee)
    FCHelper::addUserToFcList(item.user->userID, QString::asprintf("%d", group_tag));
}

void EnterpriseViewController::onRefreshBtnClicked() {
  VELAUtil::sendStatData(kStatRefresh);
  // The state moves to refreshing only if the sync request starts; without the time-tag service
  // the button stays idle and enabled.
  if (SyncEnterpriseDirectory()) setRefreshBtnStatus(kRefreshing);
}

void EnterpriseViewController::setRefreshBtnStatus(int state) {
  // Logs only real transitions, but the state is stored on every call, including unknown values.
  if (state != refresh_state_)
    ZLOG(qbase::kLogNormal, "company directory: refresh state %d", state);
  refresh_state_ = state;
  switch (state) {
    case kRefreshIdle:
      // Drops any pending finished-to-idle timer along with the finished state it belonged to.
      refresh_timer_.reset();
      refresh_button_->setIcon(AppImage(QStringLiteral("RefreshDepartment")));
      refresh_button_->setEnabled(true);
      indicator_->setRange(0, 1);
      indicator_->hide();
      break;
    case kRefreshing:
      // Refreshing also drops a pending timer, so a new round of requests is not returned to idle
      // by an earlier round's timer.
      refresh_timer_.reset();
      refresh_button_->setIcon(AppImage(QStringLiteral("ButtonBackground")));
      refresh_button_->setEnabled(false);
      indicator_->setRange(0, 0);  // running
      indicator_->show();
      break;
    case kRefreshFinished:
      // Finished changes no widget: the button stays disabled and the indicator stays as it was
      // until this callback sets idle after kRefreshRestMs. Assigning a new timer replaces any
      // earlier one.
      refresh_timer_ = Clock::current().startSingleShot(
          kRefreshRestMs, [this] { setRefreshBtnStatus(kRefreshIdle); });
      break;
    // Unknown states are stored but change no widget.
    default: break;
  }
}
