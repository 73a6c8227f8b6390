// The member list on the team and contact seams' fakes (T1 of
// team_member_test_seed.h): its order, the rows' marks and texts, the menu
// by the own role and the member's, the events to the delegate, the own
// row, the keyboard, and members whose records cannot be read.
#include "ui/team/team_members_view_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

#include "ui/common/localized_strings.h"
#include "ui/contacts/contact_cells.h"
#include "ui/team/team_member_test_seed.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

using namespace zem_test;

class RecordingPreferences : public QWidget, public PreferencesWindowInterface {
 public:
  void showViewWithSection(int section) override { sections.push_back(section); }
  std::vector<int> sections;
};

class RecordingMemberEvents : public TeamMembersViewDelegate {
 public:
  void fireEvent(int event, const QString& user_id, const QString& team_id) override {
    events.push_back(QStringLiteral("%1 %2 %3").arg(event).arg(user_id, team_id));
  }
  std::vector<QString> events;
};

QStringList Rows(const TeamMemberListModel* model) {
  QStringList out;
  for (const auto& member : model->members()) out << member->userID;
  return out;
}

using TeamMembersTest = TeamSeedOnFakesTest;

TEST_F(TeamMembersTest, OnlineFirstThenRoleThenIdAndTheOwnHiddenUserCountsOnline) {
  SetPresence(kSeedAlice, 2);  // the own user, invisible: still online
  SetPresence(kSeedGina, 2);   // another invisible member reads as offline
  TeamMembersViewController view(Q(kSeedTeam));
  // An offline administrator (carol) after every online plain member.
  EXPECT_EQ(Rows(view.membersModel()),
            (QStringList{kSeedAlice, kSeedBob, kSeedDave, kSeedErin, kSeedFrank, kSeedCarol,
                         kSeedGina}));
  // Without online state (the team information window): role, then id.
  TeamMemberListModel by_role(false, 3);
  by_role.reload(Q(kSeedTeam));
  EXPECT_EQ(Rows(&by_role),
            (QStringList{kSeedAlice, kSeedBob, kSeedCarol, kSeedDave, kSeedErin, kSeedFrank,
                         kSeedGina}));
}

TEST_F(TeamMembersTest, RowsShowMarksAndReadRoleStateAndHiding) {
  SetPresence(kSeedAlice, 2);
  TeamMembersViewController view(Q(kSeedTeam));
  const TeamMemberListModel* model = view.membersModel();
  const struct {
    const char* user;
    const char* role_mark;
    const char* state_mark;
    const char* portrait;
    const char* spoken;
  } rows[] = {
      {kSeedAlice, "TeamOwner.png", "ContactList_Hide.png", "1.png", "Alice, owner, Invisible"},
      {kSeedBob, "TeamAdmin.png", "", "1.png", "Bob, administrator, Online"},
      {kSeedCarol, "TeamAdmin.png", "", "Portrait_Offline.png", "Carol, administrator, Offline"},
      {kSeedDave, "", "ContactList_Busy.png", "1.png", "Dave, member, Busy"},
      {kSeedErin, "BlockInTeam.png", "", "1.png", "Erin, member, Online, muted in the team"},
      {kSeedFrank, "", "BlockByMe.png", "1.png",
       "Frank, member, Away, messages hidden by me"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    const QModelIndex index = model->index(model->rowOf(Q(row.user)), 0);
    ASSERT_TRUE(index.isValid());
    EXPECT_EQ(index.data(kTeamMemberRoleMarkRole).toString(), Q(row.role_mark));
    EXPECT_EQ(index.data(kTeamMemberStateMarkRole).toString(), Q(row.state_mark));
    EXPECT_EQ(index.data(kTeamMemberPortraitNameRole).toString(), Q(row.portrait));
    EXPECT_EQ(index.data(Qt::AccessibleTextRole).toString(), Q(row.spoken));
    EXPECT_EQ(zem_test::ShownAutoText(index.data(Qt::ToolTipRole).toString()),
              index.data(Qt::DisplayRole).toString());
  }
  // Names are plain text, never markup or a format, in the row and its
  // tool tip; characters that reorder or hide text show.
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> names;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) names.append({text, text});
  names.append({Q("<b>%@</b>"), Q("<b>%@</b>")});
  names.append({QStringLiteral("Gi\u202Ena"), QStringLiteral("Gi\uFFFDna")});
  for (const auto& [sent, shown] : names) {
    SCOPED_TRACE(sent.toStdString());
    Member(kSeedGina).display_name = sent.toStdString();
    view.readMembers();
    const QModelIndex gina = model->index(model->rowOf(Q(kSeedGina)), 0);
    EXPECT_EQ(gina.data().toString(), shown);
    EXPECT_EQ(zem_test::ShownAutoText(gina.data(Qt::ToolTipRole).toString()), shown);
    zem_test::PaintAsToolTip(gina.data(Qt::ToolTipRole).toString());
    view.grab();
  }
  EXPECT_FALSE(bait.touched());

  // Without online state only the hiding marks the state, and an offline
  // portrait is never used.
  TeamMember frank(Q(kSeedFrank), Q("Frank"), 3, 0, 1, 2, true, false);
  EXPECT_EQ(TeamMemberStateMark(frank, false, Q(kSeedAlice)), Q("BlockByMe.png"));
  frank.isBlockedByMe = false;
  frank.onlineState = 257;
  EXPECT_EQ(TeamMemberStateMark(frank, false, Q(kSeedAlice)), QString());
  frank.onlineState = 0;
  EXPECT_EQ(TeamMemberPortraitName(frank, true), Q("Portrait_Offline.png"));
  EXPECT_EQ(TeamMemberPortraitName(frank, false), VELAUtil::getImageNameFromPortrait(3, QString(), 1));
}

TEST(TeamMemberMenuRulesTest, OwnRoleByMemberRole) {
  // own role, member role -> ban and delete shown
  const struct {
    int own;
    int member;
    bool ban_and_delete;
  } cases[] = {
      {0, 0, true},  {0, 1, true},  {0, 2, true},   // the owner, for everyone
      {1, 0, false}, {1, 1, false}, {1, 2, true},   // an administrator, plain members only
      {2, 0, false}, {2, 1, false}, {2, 2, false},  // a plain member, nobody
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.own << " member " << c.member);
    TeamMember member(QStringLiteral("x"), QStringLiteral("X"), 1, 1, 0, c.member, false, false);
    const TeamMemberMenuState state = TeamMemberMenuFor(&member, false, c.own < 2, c.own == 0, true);
    EXPECT_TRUE(state.any);
    EXPECT_EQ(state.banAndDelete, c.ban_and_delete);
    EXPECT_FALSE(state.addContact);
  }
  // No row, or the own row: nothing at all.
  TeamMember me(QStringLiteral("me"), QStringLiteral("Me"), 1, 1, 0, 0, false, false);
  EXPECT_FALSE(TeamMemberMenuFor(nullptr, false, true, true, false).any);
  EXPECT_FALSE(TeamMemberMenuFor(&me, true, true, true, false).any);
  // Titles follow the member's ban and hiding; a non-contact can be added.
  TeamMember both(QStringLiteral("x"), QStringLiteral("X"), 1, 1, 0, 2, true, true);
  const TeamMemberMenuState state = TeamMemberMenuFor(&both, false, true, false, false);
  EXPECT_STREQ(state.banTitle, "TEAM_DISABLE_BAN_USER");
  EXPECT_STREQ(state.hideTitle, "TEAM_DISABLE_BLOCK_USER_BY_ME");
  EXPECT_TRUE(state.addContact);
}

// The menu as it opens on a clicked row: visible items by tag, and titles.
QStringList VisibleItems(TeamMembersViewController& view, int row) {
  view.setClickedRow(row);
  emit view.teamMemberMenu()->aboutToShow();
  QStringList out;
  for (QAction* action : view.teamMemberMenu()->actions()) {
    if (action->isVisible()) out << action->text();
  }
  return out;
}

TEST_F(TeamMembersTest, MenuOpensPerClickedRowForTheOwnRole) {
  TeamMembersViewController view(Q(kSeedTeam));
  const TeamMemberListModel* model = view.membersModel();
  const QString send = LocalizedString("TEAM_MEMBER_MENU_SEND_MESSAGE"),
                file = LocalizedString("TEAM_MEMBER_MENU_SEND_FILE"),
                profile = LocalizedString("TEAM_MEMBER_MENU_VIEW_PROFILE"),
                add = LocalizedString("TEAM_MEMBER_MENU_ADD_CONTACT"),
                ban = LocalizedString("TEAM_ENABLE_BAN_USER"),
                unban = LocalizedString("TEAM_DISABLE_BAN_USER"),
                remove = LocalizedString("TEAM_MEMBER_MENU_DELETE"),
                hide = LocalizedString("TEAM_ENABLE_BLOCK_USER_BY_ME"),
                show = LocalizedString("TEAM_DISABLE_BLOCK_USER_BY_ME");
  // As the owner: bob is a contact already (no add), erin muted, frank hidden.
  EXPECT_EQ(VisibleItems(view, model->rowOf(Q(kSeedBob))),
            (QStringList{send, file, profile, ban, remove, hide}));
  EXPECT_EQ(VisibleItems(view, model->rowOf(Q(kSeedErin))),
            (QStringList{send, file, profile, add, unban, remove, hide}));
  EXPECT_EQ(VisibleItems(view, model->rowOf(Q(kSeedFrank))),
            (QStringList{send, file, profile, add, ban, remove, show}));
  EXPECT_TRUE(VisibleItems(view, model->rowOf(Q(kSeedAlice))).isEmpty());
  EXPECT_TRUE(VisibleItems(view, -1).isEmpty());
  // As an administrator: no ban or delete for the other administrator.
  SetOwnRole(1);
  EXPECT_EQ(VisibleItems(view, model->rowOf(Q(kSeedCarol))),
            (QStringList{send, file, profile, add, hide}));
  EXPECT_EQ(VisibleItems(view, model->rowOf(Q(kSeedDave))),
            (QStringList{send, file, profile, add, ban, remove, hide}));
  // The contact-group sub-menu lists the own groups by id.
  QStringList groups;
  for (QAction* action : view.addMemberToContactMenu()->actions()) {
    groups << QStringLiteral("%1=%2").arg(action->data().toInt()).arg(action->text());
  }
  EXPECT_EQ(groups, (QStringList{QStringLiteral("0=") + LocalizedString("FREQUENCY_CONTACT_USERS"),
                                 QStringLiteral("1=Pals")}));
}

TEST_F(TeamMembersTest, EventsReachTheDelegateAndChangesFollowWithARefresh) {
  TeamMembersViewController view(Q(kSeedTeam));
  RecordingMemberEvents delegate;
  view.setDelegate(&delegate);
  const TeamMemberListModel* model = view.membersModel();
  const int erin = model->rowOf(Q(kSeedErin)), frank = model->rowOf(Q(kSeedFrank)),
            dave = model->rowOf(Q(kSeedDave));
  view.setClickedRow(dave);
  view.onSendMessage();
  view.onSendFile();
  view.onViewProfile();
  view.onDeleteMember();
  view.setClickedRow(erin);
  view.onBanMember();  // erin is muted: unmute
  view.setClickedRow(frank);
  view.onHideMessages();  // frank is hidden: show again, with no callback
  view.setClickedRow(dave);
  view.onAddToContactGroup(1);
  const QString t = Q(kSeedTeam);
  EXPECT_EQ(delegate.events,
            (std::vector<QString>{"0 dave@demo.zem T1", "1 dave@demo.zem T1", "2 dave@demo.zem T1",
                                  "3 dave@demo.zem T1", "4 erin@demo.zem T1",
                                  "4 frank@demo.zem T1", "4 dave@demo.zem T1"}));
  EXPECT_EQ(team_.calls.back(), "blockByMe T1 frank@demo.zem 0");
  EXPECT_NE(std::find(team_.calls.begin(), team_.calls.end(), "blockInTeam T1 erin@demo.zem 0"),
            team_.calls.end());
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{"addContact dave@demo.zem 1"}));

  // No clicked row: nothing at all.
  delegate.events.clear();
  view.setClickedRow(-1);
  view.onSendMessage();
  view.onBanMember();
  EXPECT_TRUE(delegate.events.empty());
}

// The menu acts on the member it was opened for, also when the list is read
// again (a presence change re-sorts it) while it is open.
TEST_F(TeamMembersTest, TheMenuActsOnItsMemberAfterAResort) {
  TeamMembersViewController view(Q(kSeedTeam));
  RecordingMemberEvents delegate;
  view.setDelegate(&delegate);
  const TeamMemberListModel* model = view.membersModel();
  const int dave = model->rowOf(Q(kSeedDave));
  view.setClickedRow(dave);
  SetPresence(kSeedCarol, 1);  // an online administrator comes before dave
  view.readMembers();
  ASSERT_EQ(model->rowOf(Q(kSeedCarol)), dave);
  view.onViewProfile();
  EXPECT_EQ(delegate.events, std::vector<QString>{"2 dave@demo.zem T1"});
}

TEST_F(TeamMembersTest, KeyboardAndTheOwnRow) {
  auto* preferences = new RecordingPreferences();
  VELAUtil::setPreferencesWindowMaker([preferences] { return preferences; });
  RecordingMemberEvents delegate;
  TeamMembersViewController view(Q(kSeedTeam));
  view.setDelegate(&delegate);
  view.show();
  view.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  ContactTableView* list = view.membersTableView();
  list->setFocus();
  // Every control that takes the keyboard is named.
  for (QWidget* w : view.findChildren<QWidget*>()) {
    if (w->focusPolicy() & Qt::TabFocus) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  EXPECT_EQ(QApplication::focusWidget(), list);
  // Return on the own row (first) opens the preferences on section 4 and
  // tells the delegate nothing; Down then Return sends a message to bob.
  ASSERT_EQ(list->currentIndex().row(), 0);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(preferences->sections, std::vector<int>{4});
  EXPECT_TRUE(delegate.events.empty());
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(delegate.events, std::vector<QString>{"0 bob@demo.zem T1"});
  // A double click on the own row: the preferences again.
  const QRect own = list->visualRect(list->model()->index(0, 0));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, own.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, own.center());
  EXPECT_EQ(preferences->sections, (std::vector<int>{4, 4}));
  EXPECT_EQ(delegate.events.size(), 1u);
  // The Menu key opens the current row's menu.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Menu);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.teamMemberMenu()->isVisible(); }, 5000));
  ASSERT_NE(view.clickedMember(), nullptr);
  EXPECT_EQ(view.clickedMember()->userID, Q(kSeedBob));
  view.teamMemberMenu()->close();
  zem_test::SaveScreenshot(&view, QStringLiteral("team-member-list"));
  VELAUtil::setPreferencesWindowMaker(nullptr);
  WindowsManager::sharedManager()->unregisterWithWindowID(QLatin1String(kWindowIdPreference));
  delete preferences;
}

// Members whose records cannot be read (the user-information service gone,
// as at logout): left out of a read, kept as they were on a refresh.
TEST_F(TeamMembersTest, UnreadableMembersAreSkippedOnReadAndKeptOnRefresh) {
  TeamMemberListModel model(true, 1);
  model.reload(Q(kSeedTeam));
  ASSERT_EQ(model.rowCount(), 7);
  const TeamMemberPtr bob = model.memberAt(model.rowOf(Q(kSeedBob)));
  team_.has_user_services = false;
  EXPECT_FALSE(model.refreshMember(Q(kSeedTeam), Q(kSeedBob)));
  EXPECT_EQ(model.memberAt(model.rowOf(Q(kSeedBob))), bob);
  EXPECT_EQ(bob->nickname, Q("Bob"));
  model.reload(Q(kSeedTeam));
  EXPECT_EQ(model.rowCount(), 0);
  TeamMembersViewController view(Q(kSeedTeam));
  EXPECT_EQ(view.membersModel()->rowCount(), 0);
  view.setClickedRow(0);
  emit view.teamMemberMenu()->aboutToShow();
  view.onSendMessage();  // nothing to act on, nothing crashes
}

}  // namespace
