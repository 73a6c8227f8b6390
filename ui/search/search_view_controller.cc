/*
 * Drives the quick-search panel: three labels above a SearchResultTableView that shows a
 * SearchResultModel filled by a SearchEngine. A text goes through doSearch, which waits for the
 * engine's cache when needed; startSearch then empties the model and passes the old rows to the
 * engine, groups arrive through onSearchGroup, and onSearchFinished sets the result label from the
 * model's counts. Notification observers keep the engine, and while shown the model, in step with
 * contact, employee and team changes. Double-clicks, Return and context requests from the list
 * become actions on a RowTarget taken at that moment, with menus built per opening from static
 * templates.
 */
#include "ui/search/search_view_controller.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

#include <functional>
#include <string>
#include <vector>

#include "base/util/log.h"
#include "ui/bridge/contact_access.h"
#include "ui/bridge/worker_reads.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/contacts/contact_group_menu.h"
#include "ui/contacts/fc_helper.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_helper.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/row_menus.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/table_row_views.h"

namespace {

using zem_text::Q;

// The "team_command_type" values this view acts on.
enum TeamCommand : int {
  // Only these command types are handled in observe; any other value is ignored.
  kTeamUpdated = 0,
  kTeamKick = 1,
  kTeamLeave = 2,
  kTeamDismiss = 3,
  kTeamAcceptInvite = 7,
  kTeamAcceptRequest = 8,
};

// Treats the main Return key and the keypad Enter key alike.
bool IsReturn(const QKeyEvent* key) {
  return key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
}

// A template item: a plain action, a separator, or a submenu (tags
// 10100-10103) whose items are made per opening.
enum class Act {
  kNone,
  kSendMsg,
  kSendFile,
  kViewMsglog,
  kViewFilelog,
  kViewProfile,
  kDeleteContact,
  kQuitTeam,
  kManageTeamMember,
};

struct TemplateItem {
  const char* title_key = nullptr;  // null: a separator
  Act act = Act::kNone;
  // Marks a submenu or the admin-only item for menuForRow; 0 for all others.
  int tag = 0;
  const char* submenu_title_key = nullptr;  // set: the item has a submenu
};

// Each template is built once on first call and returned by reference; each {} entry has no
// title_key and becomes a separator.
const std::vector<TemplateItem>& ContactUserMenu() {
  static const std::vector<TemplateItem> items = {
      {"SEARCH_MENU_SEND_MESSAGE", Act::kSendMsg},
      {"SEARCH_MENU_SEND_FILE", Act::kSendFile},
      {},
      {"SEARCH_MENU_VIEW_MSGLOG", Act::kViewMsglog},
      {"SEARCH_MENU_VIEW_FILELOG", Act::kViewFilelog},
      {"SEARCH_MENU_VIEW_PROFILE", Act::kViewProfile},
      {},
      {"SEARCH_MENU_MOVE_CONTACT", Act::kNone, SearchViewController::kMoveContactTag,
       "SEARCH_MENU_MOVE_CONTACT"},
      {"SEARCH_MENU_COPY_CONTACT", Act::kNone, SearchViewController::kCopyContactTag,
       "SEARCH_MENU_COPY_CONTACT"},
      {},
      {"SEARCH_MENU_DELETE_CONTACT", Act::kDeleteContact},
  };
  return items;
}

// An employee who is not a contact gets an add-to-contacts submenu in place of move, copy and
// delete.
const std::vector<TemplateItem>& DepartmentEmployeeMenu() {
  static const std::vector<TemplateItem> items = {
      {"SEARCH_MENU_SEND_MESSAGE", Act::kSendMsg},
      {"SEARCH_MENU_SEND_FILE", Act::kSendFile},
      {},
      {"SEARCH_MENU_VIEW_MSGLOG", Act::kViewMsglog},
      {"SEARCH_MENU_VIEW_FILELOG", Act::kViewFilelog},
      {"SEARCH_MENU_VIEW_PROFILE", Act::kViewProfile},
      {},
      {"SEARCH_MENU_ADD_CONTACT", Act::kNone, SearchViewController::kAddContactTag,
       "SEARCH_MENU_ADD_CONTACT"},
  };
  return items;
}

// The manage-members item carries kTeamAdminOnlyTag, so menuForRow hides it unless the current
// user administers the team.
const std::vector<TemplateItem>& TeamMenu() {
  static const std::vector<TemplateItem> items = {
      {"SEARCH_MENU_SEND_MESSAGE", Act::kSendMsg},
      {},
      {"SEARCH_MENU_VIEW_MSGLOG", Act::kViewMsglog},
      {"SEARCH_MENU_VIEW_TEAM_INFO", Act::kViewProfile},
      {"SEARCH_MENU_TEAM_MESSAGE_SETTING", Act::kNone, SearchViewController::kTeamMessageSettingTag,
       "SEARCH_MENU_TEAM_MESSAGE_SETTING"},
      {"SEARCH_MENU_MANAGE_TEAM_MEMBER", Act::kManageTeamMember,
       SearchViewController::kTeamAdminOnlyTag},
      {},
      {"SEARCH_MENU_QUIT_TEAM", Act::kQuitTeam},
  };
  return items;
}

// The message-mode submenu's template: items tagged with the modes.
struct ModeItem {
  const char* title_key;
  int mode;
};
// menuForRow checks the entry whose mode equals the team's current mode; the modes are passed on
// as given.
const std::vector<ModeItem>& MessageSettingMenu() {
  static const std::vector<ModeItem> items = {
      {"TEAM_MSG_MODE_ALL", 0},
      {"TEAM_MSG_MODE_MANAGERS", 1},
      {"TEAM_MSG_MODE_NONE", 3},
  };
  return items;
}

}  // namespace

// ------------------------------------------------------------ the list

SearchResultTableView::SearchResultTableView(QWidget* parent) : BatchedHeaderRowsList(parent) {
  // One whole row at a time, never edited in place.
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(24, 24));
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

void SearchResultTableView::keyPressEvent(QKeyEvent* event) {
  // Only an unmodified Return or Enter opens the row; with no current index the signal carries -1,
  // which the controller's lookups turn into no action. Other keys keep the default list handling.
  if (IsReturn(event) && event->modifiers() == Qt::NoModifier) {
    emit doubleAction(currentIndex().isValid() ? currentIndex().row() : -1);
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void SearchResultTableView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Only the left button opens a row; a double-click on empty space emits -1.
  if (event->button() != Qt::LeftButton) return QListView::mouseDoubleClickEvent(event);
  const QModelIndex at = indexAt(event->position().toPoint());
  emit doubleAction(at.isValid() ? at.row() : -1);
  event->accept();
}

void SearchResultTableView::contextMenuEvent(QContextMenuEvent* event) {
  int row = -1;
  QPoint global = event->globalPos();
  // A mouse request uses the row under the pointer and the pointer's position; a keyboard request
  // uses the current row and places the menu at that row's centre in screen coordinates. With
  // neither, -1 goes out and showMenu shows nothing.
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QModelIndex at = indexAt(event->pos());
    row = at.isValid() ? at.row() : -1;
  } else if (currentIndex().isValid()) {
    row = currentIndex().row();
    global = viewport()->mapToGlobal(visualRect(currentIndex()).center());
  }
  emit menuRequested(row, global);
  event->accept();
}

// ------------------------------------------------------------ the view

SearchViewController::SearchViewController(QWidget* parent)
    : QWidget(parent),
      model_(new SearchResultModel(this)),
      engine_(std::make_unique<SearchEngine>(this)),
      table_(new SearchResultTableView(this)),
      tip_label_(new QLabel(this)),
      content_label_(new QLabel(this)),
      result_label_(new QLabel(this)) {
  setObjectName(QStringLiteral("SearchViewController"));
  setAccessibleName(LocalizedString("SEARCH_VIEW"));
  tip_label_->setObjectName(QStringLiteral("searchTipLabel"));
  tip_label_->setText(LocalizedString("SEARCH_TIP"));
  tip_label_->setAccessibleName(LocalizedString("SEARCH_TIP"));
  tip_label_->setGeometry(20, 7, 40, 25);
  content_label_->setObjectName(QStringLiteral("searchContentLabel"));
  content_label_->setTextFormat(Qt::PlainText);
  content_label_->setGeometry(60, 7, 160, 25);
  result_label_->setObjectName(QStringLiteral("searchResultLabel"));
  result_label_->setTextFormat(Qt::PlainText);
  result_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Tab focus lets keyboard users reach the labels and their accessible names.
  for (QLabel* label : {tip_label_, content_label_, result_label_}) {
    label->setFocusPolicy(Qt::TabFocus);
  }
  table_->setObjectName(QStringLiteral("searchResultTableView"));
  table_->setAccessibleName(LocalizedString("SEARCH_RESULT_LIST"));
  table_->setModel(model_);
  table_->setItemDelegate(new ZemTableRowView(table_));
  connect(table_, &SearchResultTableView::doubleAction, this,
          &SearchViewController::onSearchTableDoubleClicked);
  connect(table_, &SearchResultTableView::menuRequested, this, &SearchViewController::showMenu);
  // Tab moves from the list on to the result label.
  setTabOrder(table_, result_label_);
  current_search_text_ = QString(QLatin1String(""));
  // Observers are registered last, once the model, engine and labels they use exist.
  observe();
}

SearchViewController::~SearchViewController() {
  // Observers go first, so no notification callback, each of which captures this, can reach the
  // engine while it is being torn down.
  NotificationCenter::defaultCenter().removeObservers(this);
  engine_.reset();  // cancels the search, joins the threads
}

void SearchViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The result label runs from x 230 to 20 short of the right edge and the list fills everything
  // below y 39; std::max keeps sizes from going negative on a tiny widget.
  result_label_->setGeometry(230, 7, std::max(0, width() - 250), 25);
  table_->setGeometry(0, 39, width(), std::max(0, height() - 39));
}

void SearchViewController::attachSearchField(QLineEdit* field) {
  // The filter moves from the old field to the new one; null only detaches.
  if (field_) field_->removeEventFilter(this);
  field_ = field;
  if (field_) field_->installEventFilter(this);
}

bool SearchViewController::eventFilter(QObject* watched, QEvent* event) {
  // Down in the search field, while this view is shown, moves focus into the list at the row
  // selectableRowFrom(0, 1) returns and consumes the key; with no such row the key goes on to the
  // field.
  if (watched == field_ && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Down && isVisible()) {
    const int row = table_->selectableRowFrom(0, 1);
    if (row >= 0) {
      table_->setFocus(Qt::TabFocusReason);
      table_->setCurrentIndex(model_->index(row, 0));
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ------------------------------------------------------------ searching

void SearchViewController::doSearch(const QString& text) {
  current_search_text_ = text;
  // The cache build starts on the first search only.
  if (!engine_->cacheStarted()) engine_->startCacheBuild();
  initSearchContentLabel(text);
  initSearchResultLabel(kSearching);
  // While a search waits for the cache, later texts only replace current_search_text_, so
  // onCacheBuilt runs one search for the latest text.
  if (engine_->cacheBuilt() && !waiting_for_cache_built_) {
    startSearch();
  } else {
    waiting_for_cache_built_ = true;
  }
}

void SearchViewController::startSearch() {
  // The previous rows are handed to the engine with the new search instead of being freed here.
  std::shared_ptr<void> shown = model_->clear();
  result_list_present_ = true;
  ++searches_started_;
  engine_->startSearch(current_search_text_, VELAUtil::getCurrentUserId(), std::move(shown));
}

void SearchViewController::onCacheBuilt() {
  ZLOG(qbase::kLogNormal, "quick search: caches built (%zu entries)", engine_->cachedEntries());
  // A cache finishing with no search waiting starts nothing.
  if (!waiting_for_cache_built_) return;
  waiting_for_cache_built_ = false;
  startSearch();
}

void SearchViewController::onSearchGroup(SearchGroup group) {
  result_list_present_ = true;
  model_->appendGroup(std::move(group));
}

void SearchViewController::onSearchFinished() {
  ZLOG(qbase::kLogNormal, "quick search: found %lld contacts, %lld teams, %lld employees",
       static_cast<long long>(model_->contactCount()), static_cast<long long>(model_->teamCount()),
       static_cast<long long>(model_->departmentUserCount()));
  onUpdateResultLabel();
}

void SearchViewController::onUpdateResultLabel() {
  // An empty text shows the content-empty message whatever the model holds; otherwise any row
  // counts as a result.
  if (current_search_text_.isEmpty()) {
    initSearchResultLabel(kContentEmpty);
  } else {
    initSearchResultLabel(model_->rows() > 0 ? kHaveInfo : kEmpty);
  }
}

// Arguments come as contacts, employees, teams, matching the format string's contacts, colleagues,
// teams; initSearchResultLabel passes them in that order. Unknown states give an empty string.
QString SearchViewController::resultText(int state, int64_t contacts, int64_t employees,
                                         int64_t teams) {
  switch (state) {
    case kSearching:
      return LocalizedString("SEARCH_RESULT_SEARCHING");
    case kHaveInfo:
      return FormatText(LocalizedString("SEARCH_RESULT_HAVEINFO"),
                        {LocalizedPlural("SEARCH_RESULT_CONTACTS", contacts),
                         LocalizedPlural("SEARCH_RESULT_COLLEAGUES", employees),
                         LocalizedPlural("SEARCH_RESULT_TEAMS", teams)});
    case kEmpty:
      return LocalizedString("SEARCH_RESULT_EMPTY");
    case kContentEmpty:
      return LocalizedString("SEARCH_CONTENT_EMPTY");
    default:
      return QString(QLatin1String(""));
  }
}

void SearchViewController::initSearchContentLabel(const QString& text) {
  tip_label_->setGeometry(20, 7, 40, 25);
  content_label_->setGeometry(60, 7, 160, 25);
  // An empty text hides the content label and leaves its old text in place.
  if (text.isEmpty()) {
    content_label_->hide();
    return;
  }
  const QString shown = FormatText(LocalizedString("SEARCH_CONTENT_STRING_NOT_EMPTY"), {text});
  content_label_->setText(shown);
  SetPlainToolTip(content_label_, shown);
  content_label_->setAccessibleName(shown);
  content_label_->show();
}

void SearchViewController::initSearchResultLabel(int state) {
  result_state_ = state;
  const QString text = resultText(state, model_->contactCount(), model_->departmentUserCount(),
                                  model_->teamCount());
  result_label_->setText(text);
  // A tooltip is set only for states from kSearching to kContentEmpty; any other state keeps the
  // previous tooltip.
  if (state >= kSearching && state <= kContentEmpty) result_label_->setToolTip(text);
  result_label_->setAccessibleName(text);
}

// ------------------------------------------------------------ upkeep

void SearchViewController::observe() {
  using namespace zem_notify;
  // Each observer is registered with this as owner, so removeObservers(this) in the destructor
  // drops them all.
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Reads a notification field as a string; every observer using it skips an empty id.
  auto id_of = [](const Notification& n, const char* key) { return n.user_info.value(key).toString(); };
  center.addObserver(
      vela_notification_ulist_add, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, ulist_id);
        // An add comes for the first row of anybody's profile or presence
        // too (a presence push, a card fetched for a colleague): only a
        // contact joins the contacts, and so gets the contact menu.
        if (!id.isEmpty() && FCHelper::isMyContact(id)) engine_->addContact(id);
      },
      this);
  center.addObserver(
      vela_notification_ulist_update, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, ulist_id);
        if (!id.isEmpty()) onUpdateUserInfo(id);
      },
      this);
  center.addObserver(
      vela_notification_ulist_remove, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, ulist_id);
        // Removals are ignored until a result list has been shown; a user who still has a contact
        // group stays in the engine, and only one with no groups, or whose groups cannot be read,
        // is removed.
        if (id.isEmpty() || !result_list_present_) return;
        const std::optional<QStringList> groups = FCHelper::getUserGroupIDs(id);
        if (!groups || groups->isEmpty()) engine_->removeContact(id);
      },
      this);
  center.addObserver(
      vela_notification_employee_add, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, employee_id);
        if (!id.isEmpty()) engine_->addEmployee(id);
      },
      this);
  center.addObserver(
      vela_notification_employee_update, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, employee_id);
        if (id.isEmpty()) return;
        // A known employee is refreshed in place.
        if (engine_->hasEmployee(id)) {
          onUpdateUserInfo(id);
        } else if (!WorkerReads::current().employeeDepartment(id.toStdString()).empty()) {
          // Presence changes arrive here for anybody watched, personal
          // contacts from outside the company too: only the directory's
          // own employees join the colleagues.
          engine_->addEmployee(id);
        }
      },
      this);
  center.addObserver(
      vela_notification_employee_remove, nullptr,
      [this, id_of](const Notification& n) {
        const QString id = id_of(n, employee_id);
        if (!id.isEmpty()) engine_->removeEmployee(id);
      },
      this);
  center.addObserver(
      vela_notification_team_command, nullptr,
      [this](const Notification& n) {
        const int type = n.user_info.value(team_command_type).toInt();
        const QString team = n.user_info.value(team_command_team_id).toString();
        // mine: the command concerns the current user.
        const bool mine = isOwnUser(n.user_info.value(team_command_user_id).toString());
        switch (type) {
          case kTeamUpdated:
            engine_->updateTeamName(team, Q(WorkerReads::current().teamName(team.toStdString())));
            break;
          case kTeamKick:
          case kTeamLeave:
            // A kick or leave of someone else keeps the team; a dismissal removes it whoever it
            // names.
            if (mine) removeTeamCache(team);
            break;
          case kTeamDismiss:
            removeTeamCache(team);
            break;
          case kTeamAcceptInvite:
          case kTeamAcceptRequest:
            // Only the current user's own joining adds the team.
            if (mine) engine_->addTeam(team);
            break;
          default:
            break;
        }
      },
      this);
}

bool SearchViewController::isOwnUser(const QString& user_id) const {
  const QString me = VELAUtil::getCurrentUserId();
  // An empty current user id matches nobody, so an empty user_id is never taken as the user.
  return !me.isEmpty() && user_id == me;
}

void SearchViewController::onUpdateUserInfo(const QString& user_id) {
  // Name and presence are read once and given to both engine and model.
  WorkerReads& reads = WorkerReads::current();
  const QString name = Q(reads.userName(user_id.toStdString()));
  const uint32_t presence = reads.presence(user_id.toStdString());
  engine_->updatePerson(user_id, name, presence);
  // The engine always takes the update; the shown rows only while the view is visible.
  if (isVisible()) model_->updatePerson(user_id, name, presence);
}

void SearchViewController::removeTeamCache(const QString& team_id) {
  // A team the engine did not hold changes nothing on screen.
  if (!engine_->removeTeam(team_id)) return;
  if (!result_list_present_) return;
  model_->removeTeam(team_id);
  // A remaining hit of any of the three types keeps the have-info text.
  const bool none =
      model_->contactCount() < 1 && model_->teamCount() < 1 && model_->departmentUserCount() < 1;
  initSearchResultLabel(none ? kEmpty : kHaveInfo);
}

// ------------------------------------------------------------ actions

void SearchViewController::postEmptySearchField() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_empty_search_field);
}

void SearchViewController::postShowSession(const QString& id, int type) {
  ZLOG(qbase::kLogNormal, "quick search: open the conversation of %s (type %d)",
       id.toUtf8().constData(), type);
  // Callers pass 0 for a person and 1 for a team.
  row_menus::OpenConversation(id, type, this);
}

// Holds the row's person or team by shared pointer, so menu actions still act on them after the
// list is rebuilt.
SearchViewController::RowTarget SearchViewController::targetAt(int row) const {
  RowTarget target;
  target.row = row;
  target.person = model_->person(row);
  if (target.person) {
    // Relies on the contact section, when present, coming first at rows 1..contactCount(); with no
    // contact hits the count is 0 and no person is a contact.
    target.contact = row <= model_->contactCount();
  } else {
    target.team = model_->team(row);
  }
  return target;
}

void SearchViewController::onSearchTableDoubleClicked(int row) {
  // The search field is emptied on every double-click, even on a header or empty space.
  postEmptySearchField();
  if (ContactUserPtr person = model_->person(row)) {
    // Double-clicking one's own entry opens the preferences window instead of a conversation.
    if (isOwnUser(person->userID)) {
      VELAUtil::PopupPreferenceWindow(4);
    } else {
      postShowSession(person->userID, 0);
    }
  } else if (auto team = model_->team(row)) {
    postShowSession(team->teamID, 1);
  }
}

void SearchViewController::onSendMsgMenuClicked(const RowTarget& target) {
  postEmptySearchField();
  if (target.person) {
    // No conversation opens with oneself, but the field is still emptied.
    if (!isOwnUser(target.person->userID)) postShowSession(target.person->userID, 0);
  } else if (target.team) {
    postShowSession(target.team->teamID, 1);
  }
}

void SearchViewController::onSendFileMenuClicked(const RowTarget& target) {
  if (!target.person || isOwnUser(target.person->userID)) return;
  row_menus::SendFileTo(target.person->userID, window());
}

void SearchViewController::onViewMsglogMenuClicked(const RowTarget& target) {
  if (ContactUserPtr person = target.person) {
    // A contact's log opens with its first contact group as parent, empty when the groups cannot
    // be read; an employee's and a team's logs open without one.
    if (target.contact) {
      const std::optional<QStringList> groups = FCHelper::getUserGroupIDs(person->userID);
      const QString parent = groups && !groups->isEmpty() ? groups->first() : QString();
      VELAUtil::PopupMsgLogViewCWindowWithSection(2, person->userID, parent);
    } else {
      VELAUtil::PopupMsgLogViewCWindowWithSection(1, person->userID, QString());
    }
  } else if (target.team) {
    VELAUtil::PopupMsgLogViewCWindowWithSection(3, target.team->teamID, QString());
  }
}

void SearchViewController::onViewFilelogMenuClicked(const RowTarget& target) {
  if (target.person) VELAUtil::PopupMsgLogViewCWindowWithSection(4, target.person->userID, QString());
}

void SearchViewController::onViewProfileMenuClicked(const RowTarget& target) {
  if (ContactUserPtr person = target.person) {
    // One's own profile is not opened from here.
    if (!isOwnUser(person->userID)) VELAUtil::PopupContactInfoWindow(person->userID);
  } else if (target.team) {
    VELAUtil::PopupTeamInfoWindow(target.team->teamID, 0);
  }
}

void SearchViewController::onAddContactUserMenuClicked(const RowTarget& target, int group_tag) {
  // The submenu's tag is passed on as the group id in text form; the three group handlers differ
  // only in the call they make.
  if (target.person) FCHelper::addUserToFcList(target.person->userID, QString::number(group_tag));
}

void SearchViewController::onCopyContactToGroup(const RowTarget& target, int group_tag) {
  if (target.person) FCHelper::copyFcToGroup(target.person->userID, QString::number(group_tag));
}

void SearchViewController::onMoveContactToGroup(const RowTarget& target, int group_tag) {
  if (target.person)
    ContactAccess::current().setGroups(target.person->userID.toStdString(),
                                       std::to_string(group_tag));
}

void SearchViewController::onDeleteContact(const RowTarget& target) {
  ContactUserPtr person = target.person;
  if (!person) return;
  const QString message = FormatText(LocalizedString("CONTACT_DELETE_CONTACT_WARNING"),
                                     {person->nickname, person->userID});
  // Copies of the id and row are captured because the prompt may outlive the row and the
  // controller; self turns null if the controller is destroyed first.
  const QString user_id = person->userID;
  const int row = target.row;
  QPointer<SearchViewController> self(this);
  UiPrompts::current().askOkCancel(window(), message, [self, user_id, row](bool ok) {
    if (!ok || !self) return;
    // The contact is deleted even when its row can no longer be found; only the list update
    // depends on the lookup.
    FCHelper::deleteFc(user_id, QString(QLatin1String("")));
    // The row as clicked, if it still shows that contact (a search may have
    // replaced the list while the question was open); else its row now.
    SearchResultModel* model = self->model_;
    auto holds = [&](int r) {
      ContactUserPtr p = model->person(r);
      // A match must lie in the contact section, so the same user shown as an employee is not
      // removed.
      return p && p->userID == user_id && r <= model->contactCount();
    };
    int at = holds(row) ? row : -1;
    // When the clicked row no longer holds the user, contact rows 1..contactCount() are scanned;
    // nothing is removed if none does.
    for (int r = 1; at < 0 && r <= model->contactCount(); ++r) {
      if (holds(r)) at = r;
    }
    if (at >= 0) model->removeContactRow(at);
  });
}

void SearchViewController::onMenuNotifyQuitTeam(const RowTarget& target) {
  if (target.team) TeamHelper::leaveTeam(target.team->teamID);
}

void SearchViewController::onMenuNotifyChangeTeamMessageSetting(const RowTarget& target, int mode) {
  if (target.team) TeamHelper::setTeamMsgMode(target.team->teamID, mode);
}

void SearchViewController::onMenuNotifyManageTeamMember(const RowTarget& target) {
  if (target.team) VELAUtil::PopupTeamInfoWindow(target.team->teamID, 1);
}

// ------------------------------------------------------------ menus

QMenu* SearchViewController::menuForRow(int row) {
  const std::vector<TemplateItem>* items = nullptr;
  // The row's person or team is taken now; every item acts on it.
  const RowTarget target = targetAt(row);
  const ContactUserPtr& person = target.person;
  const std::shared_ptr<TeamInfo>& team = target.team;
  if (person) {
    // No menu opens for one's own row, for headers or for rows outside the list.
    if (isOwnUser(person->userID)) return nullptr;
    items = target.contact ? &ContactUserMenu() : &DepartmentEmployeeMenu();
  } else if (team) {
    items = &TeamMenu();
  } else {
    return nullptr;
  }
  auto* menu = new QMenu(this);
  menu->setObjectName(person ? (target.contact ? QStringLiteral("contactUserMenu")
                                               : QStringLiteral("departmentEmployeeMenu"))
                             : QStringLiteral("teamMenu"));
  QPointer<SearchViewController> self(this);
  // Wraps a handler in a closure that keeps the target by value and does nothing once the
  // controller is gone.
  auto run = [self, target](void (SearchViewController::*action)(const RowTarget&)) {
    return [self, target, action] {
      if (self) (self.data()->*action)(target);
    };
  };
  for (const TemplateItem& t : *items) {
    if (!t.title_key) {
      menu->addSeparator();
      continue;
    }
    const QString title = LocalizedString(t.title_key);
    if (t.submenu_title_key) {
      QMenu* sub = menu->addMenu(title);
      sub->setTitle(title);
      // The submenu's action carries its tag as data.
      sub->menuAction()->setData(t.tag);
      if (t.tag == kTeamMessageSettingTag) {
        // The message-mode submenu is filled only for a team; otherwise it stays empty.
        if (!team) continue;
        const int current = TeamHelper::getTeamMsgMode(team->teamID);
        for (const ModeItem& m : MessageSettingMenu()) {
          QAction* a = sub->addAction(LocalizedString(m.title_key));
          a->setData(m.mode);
          a->setCheckable(true);
          // The team's current mode shows checked; choosing an entry calls setTeamMsgMode with its
          // mode.
          a->setChecked(m.mode == current);
          const int mode = m.mode;
          connect(a, &QAction::triggered, this, [self, target, mode] {
            if (self) self->onMenuNotifyChangeTeamMessageSetting(target, mode);
          });
        }
        continue;
      }
      // Contact-group submenus need a person; FillContactGroupMenu fills them, and the chosen tag
      // goes to the handler picked here: add, move, or by default copy.
      if (!person) continue;
      void (SearchViewController::*pick)(const RowTarget&, int) =
          t.tag == kAddContactTag    ? &SearchViewController::onAddContactUserMenuClicked
          : t.tag == kMoveContactTag ? &SearchViewController::onMoveContactToGroup
                                     : &SearchViewController::onCopyContactToGroup;
      row_menus::FillContactGroupMenu(sub, person->userID, [self, target, pick](int tag) {
        if (self) (self.data()->*pick)(target, tag);
      });
      continue;
    }
    QAction* a = menu->addAction(title);
    a->setData(t.tag);
    if (t.tag == kTeamAdminOnlyTag) {
      // Hidden unless this row is a team the current user administers.
      a->setVisible(team && TeamHelper::isTeamAdmin(team->teamID, VELAUtil::getCurrentUserId()));
    }
    void (SearchViewController::*handler)(const RowTarget&) = nullptr;
    switch (t.act) {
      case Act::kSendMsg: handler = &SearchViewController::onSendMsgMenuClicked; break;
      case Act::kSendFile: handler = &SearchViewController::onSendFileMenuClicked; break;
      case Act::kViewMsglog: handler = &SearchViewController::onViewMsglogMenuClicked; break;
      case Act::kViewFilelog: handler = &SearchViewController::onViewFilelogMenuClicked; break;
      case Act::kViewProfile: handler = &SearchViewController::onViewProfileMenuClicked; break;
      case Act::kDeleteContact: handler = &SearchViewController::onDeleteContact; break;
      case Act::kQuitTeam: handler = &SearchViewController::onMenuNotifyQuitTeam; break;
      case Act::kManageTeamMember:
        handler = &SearchViewController::onMenuNotifyManageTeamMember;
        break;
      case Act::kNone: break;
    }
    // Items with Act::kNone get no handler and trigger nothing.
    if (handler) connect(a, &QAction::triggered, this, run(handler));
  }
  return menu;
}

void SearchViewController::showMenu(int row, const QPoint& global_pos) {
  QMenu* menu = menuForRow(row);
  if (!menu) return;
  // The menu is deleted once closed, so menus built per opening do not pile up under this widget.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  PopUpMenu(menu, global_pos);
}
