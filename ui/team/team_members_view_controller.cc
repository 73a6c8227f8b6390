/*
 * Builds the compact member list of one team: a one-column model with online state, a table view
 * painted by TeamMemberCell, and a context menu. A double click, Return or the menu first stores
 * the member of the clicked row, then fireEvent sends the event to the delegate, or opens the
 * preferences window when that member is the own user. The menu's items are made once, each with a
 * tag. On every opening, updateMenu asks TeamMemberMenuFor which items to show and which titles to
 * use. Ban, hide and add-to-contacts call TeamHelper or FCHelper, then send refresh event 4 so the
 * delegate can read again.
 */
#include "ui/team/team_members_view_controller.h"

#include <QVBoxLayout>

#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_cells.h"
#include "ui/contacts/fc_helper.h"
#include "ui/models/contact_models.h"
#include "ui/models/model_sources.h"
#include "ui/team/team_helper.h"
#include "ui/team/team_member_cell.h"
#include "ui/util/vela_util.h"
#include "ui/util/window_placement.h"

namespace {

// The preferences window's My-information section.
constexpr int kMyInfoSection = 4;

QString Text(const char* key) { return LocalizedString(key); }

}  // namespace

// A member with userType below kTeamMemberPlain (owner 0 or administrator 1) counts as a manager.
// Example: the own user is an administrator (own_manager true, own_owner false) and the member's
// userType is 1, so banAndDelete is (true && false) || false, which is false.
TeamMemberMenuState TeamMemberMenuFor(const TeamMember* member, bool own_row, bool own_manager,
                                      bool own_owner, bool member_is_contact) {
  TeamMemberMenuState state;
  // The default state has any false, so updateMenu hides every item, the sub-menu included.
  if (!member || own_row) return state;
  state.any = true;
  state.addContact = !member_is_contact;
  const bool member_manager = member->userType < kTeamMemberPlain;
  state.banAndDelete = (own_manager && !member_manager) || own_owner;
  state.banTitle = member->isBlockedInTeam ? "TEAM_DISABLE_BAN_USER" : "TEAM_ENABLE_BAN_USER";
  state.hideTitle =
      member->isBlockedByMe ? "TEAM_DISABLE_BLOCK_USER_BY_ME" : "TEAM_ENABLE_BLOCK_USER_BY_ME";
  return state;
}

TeamMembersViewController::TeamMembersViewController(const QString& team_id, QWidget* parent)
    : QWidget(parent), team_id_(team_id) {
  setObjectName(QStringLiteral("TeamMembersViewController"));
  setAccessibleName(Text("TEAM_MEMBER_LIST"));
  // With online state and one column: only the member column, which the cell paints.
  model_ = new TeamMemberListModel(true, 1, this);
  table_ = new ContactTableView(this);
  table_->setObjectName(QStringLiteral("membersTableView"));
  table_->setAccessibleName(Text("TEAM_MEMBER_LIST"));
  cell_ = new TeamMemberCell(table_);
  table_->setItemDelegate(cell_);
  table_->setModel(model_);
  // A clear background: the pop-up's shows through.
  table_->setFrameShape(QFrame::NoFrame);
  table_->viewport()->setAutoFillBackground(false);
  table_->setAutoFillBackground(false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(table_);
  resize(220, 320);

  connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    setClickedRow(index.row());
    fireEvent(kTeamMemberEventSendMessage);
  });
  connect(table_, &ContactTableView::returnPressed, this, [this] {
    setClickedRow(table_->currentIndex().row());
    fireEvent(kTeamMemberEventSendMessage);
  });
  // Must run before fillContactGroups, because it creates contact_menu_, which fillContactGroups
  // clears and fills.
  buildMenus();
  connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // A point below the last row gives an invalid index with row -1, so no member is stored and
    // the menu shows no items.
    setClickedRow(table_->indexAt(at).row());
    PopUpMenu(menu_, table_->viewport()->mapToGlobal(at));
  });

  readMembers();
  groups_.clear();
  // No group ids gives an empty list; a group whose record cannot be read is left out.
  for (const QString& id : FCHelper::getAllGroupIDs().value_or(QStringList())) {
    if (auto group = FCHelper::getContactGroupByIDFromDocument(id)) groups_.push_back(group);
  }
  fillContactGroups();
  // Makes the first row current, so Return and the Menu key act on a row from the start; an empty
  // list selects nothing.
  if (model_->rowCount() > 0) table_->setCurrentIndex(model_->index(0, 0));
}

TeamMembersViewController::~TeamMembersViewController() = default;

void TeamMembersViewController::readMembers() { model_->reload(team_id_); }

// Keeps the member itself, not the row number, so a later reload that re-sorts the list does not
// change the target. memberAt returns null outside the rows, for example at -1.
void TeamMembersViewController::setClickedRow(int row) { clicked_member_ = model_->memberAt(row); }

void TeamMembersViewController::fireEvent(int event) {
  TeamMemberPtr member = clickedMember();
  if (!member) return;
  if (member->userID == ModelSources::current().currentUserId()) {
    VELAUtil::PopupPreferenceWindow(kMyInfoSection);
    return;
  }
  if (delegate_) delegate_->fireEvent(event, member->userID, team_id_);
}

// ------------------------------------------------------------ the menu

void TeamMembersViewController::buildMenus() {
  menu_ = new QMenu(this);
  menu_->setObjectName(QStringLiteral("teamMemberMenu"));
  menu_->setAccessibleName(Text("TEAM_MEMBER_MENU"));
  contact_menu_ = new QMenu(Text("TEAM_MEMBER_MENU_ADD_CONTACT"), menu_);
  contact_menu_->setObjectName(QStringLiteral("addMemberToContactMenu"));
  struct Item {
    const char* key;
    int tag;
    void (TeamMembersViewController::*action)();
  };
  const Item items[] = {
      {"TEAM_MEMBER_MENU_SEND_MESSAGE", 0, &TeamMembersViewController::onSendMessage},
      {"TEAM_MEMBER_MENU_SEND_FILE", 0, &TeamMembersViewController::onSendFile},
      {"TEAM_MEMBER_MENU_VIEW_PROFILE", 0, &TeamMembersViewController::onViewProfile},
      {nullptr, kTeamMemberMenuAddContact, nullptr},
      {"TEAM_ENABLE_BAN_USER", kTeamMemberMenuBan, &TeamMembersViewController::onBanMember},
      {"TEAM_MEMBER_MENU_DELETE", kTeamMemberMenuDelete,
       &TeamMembersViewController::onDeleteMember},
      {"TEAM_ENABLE_BLOCK_USER_BY_ME", kTeamMemberMenuHideMessages,
       &TeamMembersViewController::onHideMessages},
  };
  for (const Item& item : items) {
    // The entry without a key adds the contact-group sub-menu; its tag goes on the sub-menu's own
    // action.
    QAction* action = item.key ? menu_->addAction(Text(item.key)) : menu_->addMenu(contact_menu_);
    action->setData(item.tag);
    // The sub-menu entry has no handler here; fillContactGroups connects the group items.
    if (item.action) connect(action, &QAction::triggered, this, item.action);
  }
  // The items are updated just before each showing, so they match the clicked member and the own
  // role at that moment.
  connect(menu_, &QMenu::aboutToShow, this, &TeamMembersViewController::updateMenu);
}

void TeamMembersViewController::fillContactGroups() {
  contact_menu_->clear();
  for (const auto& group : groups_) {
    QAction* action = contact_menu_->addAction(group->groupName);
    // The group id becomes the tag; onAddToContactGroup turns it back into text, so "1" becomes 1
    // and then "1" again.
    const int tag = group->groupID.toInt();
    action->setData(tag);
    connect(action, &QAction::triggered, this, [this, tag] { onAddToContactGroup(tag); });
  }
}

void TeamMembersViewController::updateMenu() {
  TeamMemberPtr member = clickedMember();
  const QString me = ModelSources::current().currentUserId();
  const bool own_row = member && member->userID == me;
  const bool shown = member && !own_row;
  // The shown flag keeps member->userID from being read when no row was clicked, and skips the
  // role and contact lookups for the own row.
  const TeamMemberMenuState state = TeamMemberMenuFor(
      member.get(), own_row, shown && TeamHelper::isTeamAdmin(team_id_, me),
      shown && TeamHelper::isTeamOwner(team_id_, me), shown && FCHelper::isMyContact(member->userID));
  for (QAction* action : menu_->actions()) {
    switch (action->data().toInt()) {
      case kTeamMemberMenuAddContact:
        action->setVisible(state.any && state.addContact);
        break;
      case kTeamMemberMenuBan:
        action->setVisible(state.any && state.banAndDelete);
        action->setText(Text(state.banTitle));
        break;
      case kTeamMemberMenuDelete:
        action->setVisible(state.any && state.banAndDelete);
        break;
      case kTeamMemberMenuHideMessages:
        action->setVisible(state.any);
        action->setText(Text(state.hideTitle));
        break;
      // Tag 0: send message, send file and view profile.
      default:
        action->setVisible(state.any);
        break;
    }
  }
}

// ------------------------------------------------------------ actions

void TeamMembersViewController::onBanMember() {
  TeamMemberPtr member = clickedMember();
  if (!member) return;
  // Passes the opposite of the ban in the stored record. For example, muted erin gets false, which
  // lifts the mute. The record is not read again first.
  TeamHelper::blockUserInTeam(member->userID, team_id_, !member->isBlockedInTeam);
  fireEvent(kTeamMemberEventRefresh);
}

void TeamMembersViewController::onHideMessages() {
  TeamMemberPtr member = clickedMember();
  if (!member) return;
  TeamHelper::blockUserByMe(member->userID, team_id_, !member->isBlockedByMe, false);
  fireEvent(kTeamMemberEventRefresh);
}

void TeamMembersViewController::onAddToContactGroup(int group_tag) {
  TeamMemberPtr member = clickedMember();
  if (!member) return;
  FCHelper::addUserToFcList(member->userID, QString::asprintf("%d", group_tag));
  // The controller does not re-read its own list; re-reading after the change is left to the
  // delegate.
  fireEvent(kTeamMemberEventRefresh);
}
