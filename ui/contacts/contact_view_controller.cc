/*
 * Builds a two-pane contacts view: a group list on the left and the chosen group's contacts on the
 * right, both showing models held by a ContactViewDelegate. Selecting a group row tells the
 * delegate which group to show, and double-click or Return on a contact opens it. A right-click
 * first records the clicked group or contact; the menus' aboutToShow handlers read that record to
 * show, enable and fill entries, and each action reads it again when triggered. Group renames and
 * memo changes arrive as notifications and go to FCHelper; the destructor removes those observers
 * and the delegate's listeners.
 */
#include "ui/contacts/contact_view_controller.h"

#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QTimer>
#include <QLineEdit>
#include <QUrl>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_cells.h"
#include "ui/contacts/contact_group_menu.h"
#include "ui/contacts/contact_view_delegate.h"
#include "ui/contacts/fc_helper.h"
#include "ui/models/model_sources.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/platform/workspace.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/row_menus.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"
#include "ui/widgets/table_row_views.h"

namespace {

// Statistics items of the menu actions.
constexpr uint32_t kStatDoubleClick = 34032;
constexpr uint32_t kStatDeleteContact = 34024;
constexpr uint32_t kStatSetRemark = 34025;
constexpr uint32_t kStatContactInfo = 34027;
constexpr uint32_t kStatChatHistory = 34028;
constexpr uint32_t kStatFileHistory = 34029;
constexpr uint32_t kStatDeleteGroup = 34030;
constexpr uint32_t kStatAddGroup = 34031;

QString Text(const char* key) { return LocalizedString(key); }

}  // namespace

ContactViewController::ContactViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ContactViewController"));
  setAccessibleName(Text("CONTACT_VIEW_NAME"));
  delegate_ = new ContactViewDelegate(this);
  delegate_->setObjectName(QStringLiteral("contactViewDelegate"));
  delegate_->setAlertParent(this);

  group_table_ = new ContactTableView(this);
  group_table_->setObjectName(QStringLiteral("groupTableView"));
  group_table_->setAccessibleName(Text("CONTACT_GROUP_LIST"));
  group_cell_ = new ContactGroupCell(group_table_);
  group_table_->setItemDelegate(group_cell_);
  group_table_->setModel(delegate_->groupModel());
  contact_table_ = new ContactTableView(this);
  contact_table_->setObjectName(QStringLiteral("contactTableView"));
  contact_table_->setAccessibleName(Text("CONTACT_USER_LIST"));
  contact_cell_ = new ContactCell(contact_table_);
  contact_table_->setItemDelegate(contact_cell_);
  // The contact list keeps its current contact across the reloads of a
  // re-sort: the id is taken before anybody else hears of the reset, and
  // put back after the list itself has reset.
  auto* contacts = delegate_->contactModel();
  // Both lambdas copy this shared_ptr, so they point at one string: the id written before the
  // reset is the one read after it.
  auto current_user = std::make_shared<QString>();
  connect(contacts, &QAbstractItemModel::modelAboutToBeReset, this, [this, current_user] {
    *current_user = accessibility::currentRow(contact_table_).data(kContactUserIdRole).toString();
  });
  contact_table_->setModel(contacts);
  connect(contacts, &QAbstractItemModel::modelReset, this, [this, contacts, current_user] {
    // An invalid current row gives an empty id, so when no contact was current nothing is
    // restored.
    if (current_user->isEmpty()) return;
    // A linear scan by id; if the contact is gone after the reset, no row is selected here.
    for (int row = 0; row < contacts->rowCount(); ++row) {
      const QModelIndex index = contacts->index(row);
      if (index.data(kContactUserIdRole).toString() == *current_user) {
        accessibility::setCurrentRow(contact_table_, index, QItemSelectionModel::ClearAndSelect);
        break;
      }
    }
  });
  applyAlternatingRowBackgroundColors(contact_table_);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(1);
  group_table_->setMinimumWidth(200);
  // Stretch factors 2 and 3 split spare width two fifths to groups and three fifths to contacts,
  // with the group pane kept at least 200 pixels wide.
  layout->addWidget(group_table_, 2);
  layout->addWidget(contact_table_, 3);
  setTabOrder(group_table_, contact_table_);

  // The group list's selection chooses the group.
  connect(group_table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QModelIndexList rows = group_table_->selectionModel()->selectedRows();
    // Only the first selected row counts; -1 is passed when the group selection becomes empty.
    delegate_->selectGroupRow(rows.isEmpty() ? -1 : rows.front().row());
  });
  connect(contact_table_, &QAbstractItemView::doubleClicked, this,
          [this] { onContactsDoubleClicked(); });
  connect(contact_table_, &ContactTableView::returnPressed, this,
          [this] { onContactsDoubleClicked(); });
  connect(delegate_, &ContactViewDelegate::startGroupNameEditing, this,
          [this](int row) { editRow(group_table_, row, true); });

  buildMenus();
  connect(group_table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // Right-clicking empty space gives row -1, which is what groupAt receives; the group is stored
    // as an object, not a row, so later reloads do not change what the menu acts on.
    setClickedGroupRow(group_table_->indexAt(at).row());
    showMenu(group_menu_, group_table_, at);
  });
  connect(contact_table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    setClickedContactRow(contact_table_->indexAt(at).row());
    showMenu(contact_menu_, contact_table_, at);
  });

  NotificationCenter& center = NotificationCenter::defaultCenter();
  // A null object means notifications from any sender; passing this as the last argument lets
  // removeObservers(this) in the destructor drop both observers at once.
  center.addObserver(
      QLatin1String(zem_notify::contact_group_update_name_notification), nullptr,
      [](const Notification& n) {
        FCHelper::renameGroup(n.user_info.value(QLatin1String(zem_notify::contact_group_id)).toString(),
                              n.user_info.value(QLatin1String(zem_notify::contact_group_new_name))
                                  .toString());
      },
      this);
  center.addObserver(
      QLatin1String(zem_notify::contact_modify_memo_notification), nullptr,
      [](const Notification& n) {
        FCHelper::modifyUserMemo(
            n.user_info.value(QLatin1String(zem_notify::contact_user_id)).toString(),
            n.user_info.value(QLatin1String(zem_notify::contact_user_new_memo)).toString());
      },
      this);

  // Listeners are started before the document is read.
  delegate_->initListenEvents();
  delegate_->readContactDataFromDocument();
  // The default group is chosen at first, so its contacts show at once.
  if (delegate_->groupModel()->rowCount() > 0) {
    // Setting the current index also changes the selection, which fires the selectionChanged
    // handler above and so calls selectGroupRow(0).
    group_table_->setCurrentIndex(delegate_->groupModel()->index(0));
  }
}

ContactViewController::~ContactViewController() {
  // Undoes the constructor's registrations: observers keyed by this, and the delegate's listeners
  // started by initListenEvents.
  NotificationCenter::defaultCenter().removeObservers(this);
  delegate_->removeListenEvents();
}

// ------------------------------------------------------------ queries

ContactUserPtr ContactViewController::getSelectedContactUser() const {
  const QModelIndexList rows = contact_table_->selectionModel()->selectedRows();
  // With no selection, -1 goes to contactAt, and whatever it returns for that row is passed on.
  return delegate_->contactAt(rows.isEmpty() ? -1 : rows.front().row());
}

std::shared_ptr<ContactGroup> ContactViewController::getSelectedContactGroup() const {
  return delegate_->selectedContactGroup();
}

void ContactViewController::setClickedGroupRow(int row) { clicked_group_ = delegate_->groupAt(row); }

void ContactViewController::setClickedContactRow(int row) {
  clicked_user_ = delegate_->contactAt(row);
  // The contact's group is the group selected in the left pane at click time; it is cleared when
  // no contact was hit.
  clicked_user_group_ = clicked_user_ ? delegate_->selectedContactGroup() : nullptr;
}

// ------------------------------------------------------------ menus

void ContactViewController::buildMenus() {
  group_menu_ = new QMenu(this);
  group_menu_->setObjectName(QStringLiteral("groupMenu"));
  group_menu_->setAccessibleName(Text("CONTACT_GROUP_MENU"));
  // The tag is stored in each group action's data so updateGroupMenu can tell actions apart;
  // contact actions use tag 0 since nothing reads it.
  struct Item {
    const char* key;
    int tag;
    void (ContactViewController::*action)();
  };
  const Item group_items[] = {
      {"CONTACT_MENU_ADD_GROUP", kGroupMenuAdd, &ContactViewController::onAddGroup},
      {"CONTACT_MENU_RENAME_GROUP", kGroupMenuRename, &ContactViewController::onRenameGroup},
      {"CONTACT_MENU_DELETE_GROUP", kGroupMenuDelete, &ContactViewController::onDeleteGroup},
      {"CONTACT_MENU_EMAIL_GROUP", kGroupMenuEmail, &ContactViewController::onEmailToGroupMembers},
  };
  for (const Item& item : group_items) {
    QAction* action = group_menu_->addAction(Text(item.key));
    action->setData(item.tag);
    // A pointer to member function connects each action straight to its handler.
    connect(action, &QAction::triggered, this, item.action);
  }
  connect(group_menu_, &QMenu::aboutToShow, this, &ContactViewController::updateGroupMenu);

  contact_menu_ = new QMenu(this);
  contact_menu_->setObjectName(QStringLiteral("contactMenu"));
  contact_menu_->setAccessibleName(Text("CONTACT_USER_MENU"));
  copy_menu_ = new QMenu(Text("CONTACT_MENU_COPY_TO_GROUP"), contact_menu_);
  copy_menu_->setObjectName(QStringLiteral("cpContactsToGroupMenu"));
  move_menu_ = new QMenu(Text("CONTACT_MENU_MOVE_TO_GROUP"), contact_menu_);
  move_menu_->setObjectName(QStringLiteral("mvContactsToGroupMenu"));
  const Item contact_items[] = {
      {"CONTACT_MENU_SEND_MESSAGE", 0, &ContactViewController::onSendMessageToUser},
      {"CONTACT_MENU_SEND_FILE", 0, &ContactViewController::onSendFileToUser},
      {"CONTACT_MENU_VIEW_INFO", 0, &ContactViewController::onViewContactInfo},
      {"CONTACT_MENU_SET_REMARK", 0, &ContactViewController::onSetContactRemark},
      {"CONTACT_MENU_CHAT_HISTORY", 0, &ContactViewController::onViewChatHistory},
      {"CONTACT_MENU_FILE_HISTORY", 0, &ContactViewController::onViewFileHistory},
      {"CONTACT_MENU_DELETE_CONTACT", 0, &ContactViewController::onDeleteContact},
  };
  for (const Item& item : contact_items) {
    QAction* action = contact_menu_->addAction(Text(item.key));
    action->setObjectName(QString::fromLatin1(item.key));
    connect(action, &QAction::triggered, this, item.action);
  }
  // Contact actions start as message, file, info, remark, and so on; inserting before index 3
  // places Copy between info and remark, after which index 4 is remark again, so Move lands right
  // after Copy.
  contact_menu_->insertMenu(contact_menu_->actions().at(3), copy_menu_);
  contact_menu_->insertMenu(contact_menu_->actions().at(4), move_menu_);
  connect(contact_menu_, &QMenu::aboutToShow, this, &ContactViewController::updateContactMenu);
  // Refilled on every open, so the group list in each submenu is current.
  connect(copy_menu_, &QMenu::aboutToShow, this, [this] { fillGroupSubmenu(copy_menu_, true); });
  connect(move_menu_, &QMenu::aboutToShow, this, [this] { fillGroupSubmenu(move_menu_, false); });
}

void ContactViewController::updateGroupMenu() {
  auto group = getClickedContactGroup();
  // A group whose id is "0" counts as default here: it stays visible but Rename and Delete are
  // disabled.
  const bool is_default = group && group->groupID == QLatin1String("0");
  for (QAction* action : group_menu_->actions()) {
    const int tag = action->data().toInt();
    // With no clicked group (empty space), only Add is visible.
    action->setVisible(group || tag == kGroupMenuAdd);
    action->setEnabled(!(is_default && (tag == kGroupMenuRename || tag == kGroupMenuDelete)));
  }
}

void ContactViewController::updateContactMenu() {
  ContactUserPtr user = getClickedContactUser();
  // Hidden for empty space and for the signed-in user's own entry; the submenu entries are in
  // actions() too, so they are hidden as well.
  const bool shown = user && user->userID != ModelSources::current().currentUserId();
  for (QAction* action : contact_menu_->actions()) {
    action->setVisible(shown);
  }
  // The submenus are filled as they open; they start out empty.
  copy_menu_->clear();
  move_menu_->clear();
  if (shown && menuGroup()) {
    fillGroupSubmenu(copy_menu_, true);
    fillGroupSubmenu(move_menu_, false);
  }
}

void ContactViewController::fillGroupSubmenu(QMenu* menu, bool copy) {
  menu->clear();
  ContactUserPtr user = getClickedContactUser();
  if (!user || !menuGroup()) return;
  // The callback's tag is later written as a decimal group id, e.g. tag 7 becomes "7".
  row_menus::FillContactGroupMenu(menu, user->userID, [this, copy](int tag) {
    copy ? onCopyContactToGroup(tag) : onMoveContactToGroup(tag);
  });
}

void ContactViewController::showMenu(QMenu* menu, ContactTableView* view, const QPoint& at) {
  // The context menu position is in viewport coordinates, so it is mapped from the viewport, not
  // the table.
  PopUpMenu(menu, view->viewport()->mapToGlobal(at));
}

void ContactViewController::editRow(ContactTableView* view, int row, bool select_all) {
  // A persistent index follows the row if rows move before the timer fires and turns invalid if
  // the row is removed, hence the second check inside.
  const QPersistentModelIndex index(view->model()->index(row, 0));
  if (!index.isValid()) return;
  // On the next turn: a menu that chose the action has given the focus
  // back by then, which would otherwise end the edit at once.
  QTimer::singleShot(0, view, [view, index, select_all] {
    if (!index.isValid()) return;
    // An unchecked static_cast: only views whose item delegate derives from ContactCellBase may be
    // passed here.
    static_cast<ContactCellBase*>(view->itemDelegate())->setSelectAllOnNextEdit(select_all);
    view->scrollTo(index);
    view->setFocus(Qt::OtherFocusReason);
    view->edit(index);
  });
}

// ------------------------------------------------------------ actions

void ContactViewController::onContactsDoubleClicked() {
  // The statistic is sent even when no contact is selected.
  VELAUtil::sendStatData(kStatDoubleClick);
  ContactUserPtr user = getSelectedContactUser();
  if (!user) return;
  // The signed-in user's own entry opens preferences instead of a conversation.
  if (user->userID == ModelSources::current().currentUserId()) {
    VELAUtil::PopupPreferenceWindow(4);
  } else {
    row_menus::OpenConversation(user->userID, 0);
  }
}

void ContactViewController::onSendMessageToUser() {
  if (ContactUserPtr user = getClickedContactUser()) row_menus::OpenConversation(user->userID, 0);
}

void ContactViewController::onSendFileToUser() {
  if (ContactUserPtr user = getClickedContactUser()) row_menus::SendFileTo(user->userID, window());
}

void ContactViewController::onCopyContactToGroup(int group_tag) {
  if (ContactUserPtr user = getClickedContactUser()) {
    // Copying needs only the contact; the target group comes from the submenu tag.
    FCHelper::copyFcToGroup(user->userID, QString::asprintf("%d", group_tag));
  }
}

void ContactViewController::onMoveContactToGroup(int group_tag) {
  ContactUserPtr user = getClickedContactUser();
  auto group = menuGroup();
  if (!user || !group) return;
  // Moving also needs the source group, taken from the group recorded at click time.
  FCHelper::moveFcToGroup(user->userID, group->groupID, QString::asprintf("%d", group_tag));
}

void ContactViewController::onDeleteContact() {
  VELAUtil::sendStatData(kStatDeleteContact);
  ContactUserPtr user = getClickedContactUser();
  auto group = menuGroup();
  if (!user || !group) return;
  // Ids are copied out so the prompt's callback, which may run later, keeps plain strings and not
  // the contact object.
  const QString user_id = user->userID;
  const QString group_id = group->groupID;
  UiPrompts::current().askOkCancel(
      window(), FormatText(Text("CONTACT_DELETE_CONTACT_WARNING"), {user->nickname, user_id}),
      [user_id, group_id](bool ok) {
        if (ok) FCHelper::deleteFc(user_id, group_id);
      });
}

void ContactViewController::onSetContactRemark() {
  VELAUtil::sendStatData(kStatSetRemark);
  ContactUserPtr user = getClickedContactUser();
  if (!user) return;
  // The user's row now: a re-sort may have moved it since the menu opened.
  for (int row = 0; row < delegate_->contactModel()->rowCount(); ++row) {
    ContactUserPtr at = delegate_->contactAt(row);
    // Stops at the first match; if the contact is no longer listed, nothing is edited.
    if (at && at->userID == user->userID) return editRow(contact_table_, row, false);
  }
}

void ContactViewController::onViewChatHistory() {
  VELAUtil::sendStatData(kStatChatHistory);
  ContactUserPtr user = getClickedContactUser();
  auto group = menuGroup();
  if (user && group) VELAUtil::PopupMsgLogViewCWindowWithSection(2, user->userID, group->groupID);
}

void ContactViewController::onViewFileHistory() {
  VELAUtil::sendStatData(kStatFileHistory);
  if (ContactUserPtr user = getClickedContactUser()) {
    // File history is opened with an empty group id, unlike chat history, which passes the group.
    VELAUtil::PopupMsgLogViewCWindowWithSection(4, user->userID, QString());
  }
}

void ContactViewController::onViewContactInfo() {
  VELAUtil::sendStatData(kStatContactInfo);
  if (ContactUserPtr user = getClickedContactUser()) VELAUtil::PopupContactInfoWindow(user->userID);
}

QString ContactViewController::mailtoText(const std::vector<ContactUserPtr>& users) {
  QString text = QStringLiteral("mailto:");
  for (const ContactUserPtr& user : users) {
    // Encoded, an id cannot end the address list or start a header.
    text += QString::fromLatin1(QUrl::toPercentEncoding(user->userID, "@")) + QLatin1Char(';');
  }
  return text;
}

void ContactViewController::onEmailToGroupMembers() {
  auto group = getClickedContactGroup();
  // A group without members opens no mail.
  if (!group || group->contactUsers.empty()) return;
  Workspace::current().openUrl(
      QUrl::fromEncoded(mailtoText(group->contactUsers).toLatin1(), QUrl::StrictMode));
}

void ContactViewController::onRenameGroup() {
  if (auto group = getClickedContactGroup()) {
    // The row is looked up by id at trigger time, since the clicked row may have moved; -1 means
    // the group is gone.
    const int row = delegate_->rowOfGroup(group->groupID);
    if (row >= 0) editRow(group_table_, row, false);
  }
}

void ContactViewController::onDeleteGroup() {
  VELAUtil::sendStatData(kStatDeleteGroup);
  auto group = getClickedContactGroup();
  if (!group) return;
  if (group->contactUsers.empty()) {
    // An empty group is deleted without asking.
    FCHelper::deleteGroup(group->groupID, {});
    return;
  }
  UiPrompts::current().askOkCancel(window(), Text("CONTACT_DELETE_GROUP_WARNING"),
                                   [group](bool ok) {
                                     if (ok) FCHelper::deleteGroup(group->groupID, group->contactUsers);
                                   });
}

void ContactViewController::onAddGroup() {
  VELAUtil::sendStatData(kStatAddGroup);
  // Needs no clicked group, matching Add being the one action shown over empty space.
  delegate_->addGroupManually();
}
