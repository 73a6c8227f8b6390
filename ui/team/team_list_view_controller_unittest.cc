// The team list on the team seam's fake: the rows and
// the empty tip, team commands reaching the list, the team menu by the own
// role, the confirmations, the member pop-up and the keyboard.
#include "ui/team/team_list_view_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/team/team_command_router.h"
#include "ui/team/team_member_test_seed.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using zem_test::kSeedAlice;
using zem_test::kSeedBob;

class TeamListViewTest : public zem_test::TeamSeedOnFakesTest {
 protected:
  // After this, heard_ collects what the view posts during a test, and the tests assert on it
  // through Take.
  void SetUp() override {
    // T1 "Builders": alice owns it. T2: alice is an administrator; T3: a
    // plain member.
    AddTeam("T2", "Painters", 1, 3);
    // T3 stores message mode 4 on purpose: the menu test expects that stored value to be shown as
    // mode 0.
    AddTeam("T3", "Plumbers", 2, 4);
    // Take filters heard_ by name afterwards, and the tests expect notifications of several names
    // in it, so this observer is registered with an empty name and no sender.
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
  }
  // The lambda captures this, so it must be removed before the fixture goes away or a later post
  // would reach a dead fixture.
  void TearDown() override { NotificationCenter::defaultCenter().removeObserver(token_); }

  // AddTeam writes straight into the fake's map, so an existing id is overwritten in name, owner
  // and mode while any other members it had stay. The owner is always kSeedBob, so the own user's
  // standing comes only from own_role. Bob's role is set to 0.
  void AddTeam(const char* id, const char* name, uint32_t own_role, uint32_t mode) {
    zem_test::FakeTeamAccess::Team& team = team_.teams[id];
    team.name = name;
    team.owner = kSeedBob;
    team.msg_mode = mode;
    team.members[kSeedAlice].role = own_role;
    team.members[kSeedAlice].display_name = "Alice";
    team.members[kSeedBob].role = 0;
    team.members[kSeedBob].display_name = "Bob B";
  }

  // Each row is formatted as "<id> <name>" in the view's own order, e.g. "T2 Painters", so the
  // comparisons check order as well as content.
  static QStringList Rows(const TeamViewController& view) {
    QStringList out;
    for (const auto& team : view.teams()) out << team->teamID + QLatin1Char(' ') + team->teamName;
    return out;
  }

  // The team id is also sent as the team name, and the extra data is always empty.
  static void Command(int type, const char* team, const char* user) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(vela_notification_team_command), nullptr,
        {{QLatin1String(team_command_type), type},
         {QLatin1String(team_command_team_id), Q(team)},
         {QLatin1String(team_command_user_id), Q(user)},
         {QLatin1String(team_command_team_name), Q(team)},
         {QLatin1String(team_command_extra_data), QString()}});
  }

  // Take returns only the notifications with the given name but clears all of heard_, so a second
  // Take for another name right after finds nothing.
  std::vector<Notification> Take(const char* name) {
    std::vector<Notification> out;
    for (const Notification& n : heard_)
      if (n.name == QLatin1String(name)) out.push_back(n);
    heard_.clear();
    return out;
  }

  // The token stays 0 until SetUp registers the observer.
  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
};

TEST_F(TeamListViewTest, RowsFollowTheServiceAndTheTipShowsWithoutTeams) {
  TeamViewController view;
  view.resize(560, 400);
  view.show();
  EXPECT_EQ(QStringList({Q("T1 Builders"), Q("T2 Painters"), Q("T3 Plumbers")}), Rows(view));
  EXPECT_TRUE(view.teamTableView()->isVisible());
  EXPECT_FALSE(view.emptyTeamListTipTextField()->isVisible());
  // The three seeded teams come out in id order, with the table shown and the tip hidden.
  EXPECT_TRUE(team_.bridges_installed);  // loading installs the callbacks
  zem_test::SaveScreenshot(&view, QStringLiteral("team-list-offscreen-rows"));

  // A copy of the teams is kept so the list can be restored for the join step below.
  auto saved = team_.teams;
  team_.teams.clear();
  // readTeamList reads the fake again at once. An empty list swaps the table for the tip, and the
  // tip must carry some text.
  view.readTeamList();
  EXPECT_TRUE(Rows(view).isEmpty());
  EXPECT_FALSE(view.teamTableView()->isVisible());
  EXPECT_TRUE(view.emptyTeamListTipTextField()->isVisible());
  EXPECT_FALSE(view.emptyTeamListTipTextField()->text().isEmpty());
  zem_test::SaveScreenshot(&view, QStringLiteral("team-list-offscreen-empty"));

  // An own join reads the list again, on the next turn.
  team_.teams = saved;
  // Type 7 is sent for the own user; right after the post the rows are still empty, which shows
  // that the read waits for the event loop.
  Command(7, "T2", kSeedAlice);
  EXPECT_TRUE(Rows(view).isEmpty());
  QCoreApplication::processEvents();
  // The restored map yields all three teams again, and the table and tip swap back.
  EXPECT_EQ(3, Rows(view).size());
  EXPECT_TRUE(view.teamTableView()->isVisible());
  EXPECT_FALSE(view.emptyTeamListTipTextField()->isVisible());
}

// A team's name from the server shows as its characters, in the row and
// its tool tip, by the rule of every shown name: no markup read or loaded,
// a character that reorders or hides text shown, one line.
TEST_F(TeamListViewTest, TeamNamesShowAsTheirCharacters) {
  // Every hostile text may refer to the bait file's path; the test fails at the end if showing any
  // name touched that file.
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  // Each pair holds the name the server sends and the text the row must show. Hostile texts are
  // expected unchanged.
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  // A reordering or hiding character comes out as U+FFFD in place, and a newline comes out as a
  // space.
  cases.append({QStringLiteral("Night\u202EShift"), QStringLiteral("Night\uFFFDShift")});
  cases.append({QStringLiteral("Sa\u061Cles\u2060"), QStringLiteral("Sa\uFFFDles\uFFFD")});
  cases.append({QStringLiteral("Night\nShift"), QStringLiteral("Night Shift")});
  TeamViewController view;
  view.show();
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    // Only T1 is renamed each round. T1 stays at row 0, so index (0, 0) is always its row.
    team_.teams["T1"].name = sent.toStdString();
    view.readTeamList();
    const QModelIndex row = view.teamTableView()->model()->index(0, 0);
    EXPECT_EQ(shown, row.data(Qt::DisplayRole).toString());
    // The tool tip is checked through ShownAutoText, so it must give the same characters when
    // shown as rich-or-plain text.
    EXPECT_EQ(shown, zem_test::ShownAutoText(row.data(Qt::ToolTipRole).toString()));
    // Painting the tool tip and grabbing the view give any markup loader a chance to fetch the
    // bait before the final check.
    zem_test::PaintAsToolTip(row.data(Qt::ToolTipRole).toString());
    view.grab();
  }
  EXPECT_FALSE(bait.touched());
}

TEST_F(TeamListViewTest, AnOwnKickClearsTheTeamAndDropsItsRowAnothersNever) {
  TeamViewController view;
  view.show();
  // Row 1 is T2 in id order.
  view.selectRow(1);
  // A kick of another user re-reads the list but must neither drop the row nor clear the team.
  Command(1, "T2", "carol@demo.zem");
  QCoreApplication::processEvents();
  EXPECT_EQ(3, Rows(view).size());
  // A read keeps the selected team and its member button.
  ASSERT_TRUE(view.selectedTeam());
  EXPECT_EQ(Q("T2"), view.selectedTeam()->teamID);
  EXPECT_EQ(1, view.lastSelectedRow());
  EXPECT_TRUE(view.teamMemberButton()->isVisible());
  // rfind(prefix, 0) == 0 is a prefix test, so no call starting with "clearTeam" may have been
  // made.
  EXPECT_TRUE(std::none_of(team_.calls.begin(), team_.calls.end(),
                           [](const std::string& c) { return c.rfind("clearTeam", 0) == 0; }));

  // The same command for the own user clears T2 in the fake, drops its row and resets the
  // selection and member button.
  Command(1, "T2", kSeedAlice);
  QCoreApplication::processEvents();
  EXPECT_EQ(QStringList({Q("T1 Builders"), Q("T3 Plumbers")}), Rows(view));
  EXPECT_EQ(nullptr, view.selectedTeam());
  EXPECT_EQ(-1, view.lastSelectedRow());
  EXPECT_FALSE(view.teamMemberButton()->isVisible());
  EXPECT_NE(std::find(team_.calls.begin(), team_.calls.end(), "clearTeam T2"),
            team_.calls.end());
}

TEST_F(TeamListViewTest, TeamMenuFollowsTheOwnRoleAndChecksTheMode) {
  TeamViewController view;
  struct Case {
    int row;
    bool manage_shown;  // tag 5
    bool quit_enabled;  // tag 9
    int checked_mode;
  };
  // T1 owner, mode 1; T2 administrator, mode 3; T3 member, a stored 4
  // read as 0.
  const Case cases[] = {{0, true, false, 1}, {1, true, true, 3}, {2, false, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    view.setClickedRow(c.row);
    // Emitting aboutToShow runs the menu's update for the clicked row without opening the menu.
    emit view.teamMenu()->aboutToShow();
    int visible = 0;
    for (QAction* item : view.teamMenu()->actions()) {
      if (item->isSeparator()) continue;
      const int tag = item->data().toInt();
      if (tag == kTeamMenuManageMembers) {
        EXPECT_EQ(c.manage_shown, item->isVisible());
      } else {
        EXPECT_TRUE(item->isVisible()) << tag;
      }
      // (Qt disables a hidden item too.)
      if (item->isVisible()) {
        // Of the visible items only the quit item may be disabled; the owner case expects it
        // disabled.
        EXPECT_EQ(tag == kTeamMenuQuitTeam ? c.quit_enabled : true, item->isEnabled()) << tag;
      }
      visible += item->isVisible();
    }
    // Five items are expected visible in every case, plus the manage item when it is shown.
    EXPECT_EQ(c.manage_shown ? 6 : 5, visible);
    QStringList checked;
    // Exactly one mode item must be checked, and its data must equal the expected mode.
    for (QAction* item : view.messageSettingMenu()->actions())
      if (item->isChecked()) checked << QString::number(item->data().toInt());
    EXPECT_EQ(QStringList{QString::number(c.checked_mode)}, checked);
  }
  // No team under the click: nothing to show.
  view.setClickedRow(-1);
  emit view.teamMenu()->aboutToShow();
  for (QAction* item : view.teamMenu()->actions()) EXPECT_FALSE(item->isVisible());

  // A mode chosen goes to the clicked team's own member row.
  view.setClickedRow(2);
  // The chosen mode goes to the clicked row's team, T3, and is recorded by the fake as the last
  // call.
  view.onChangeMessageSetting(3);
  EXPECT_EQ("setOwnMsgMode T3 3", team_.calls.back());
}

// The menu acts on the team it was opened for, also when the list is read
// again while it is open and another team comes to its row.
TEST_F(TeamListViewTest, TheMenuActsOnItsTeamAfterTheListMoved) {
  TeamViewController view;
  std::vector<std::string> acted;
  // Both window makers are replaced by recorders that return no window. They are reset at the end
  // so later tests get the default makers.
  VELAUtil::setTeamInfoWindowMaker([&](const QString& id, int tab) -> QWidget* {
    acted.push_back("info " + id.toStdString() + " " + std::to_string(tab));
    return nullptr;
  });
  VELAUtil::setMsgLogWindowMaker([&](int section, const QString& id, const QString& parent) -> QWidget* {
    acted.push_back("history " + std::to_string(section) + " " + id.toStdString() + " [" +
                    parent.toStdString() + "]");
    return nullptr;
  });
  // The menu is prepared for T2 while T2 is at row 1.
  view.setClickedRow(1);  // T2
  emit view.teamMenu()->aboutToShow();
  // T0 sorts before T1, so after the join T2 moves to row 2 while the menu is still prepared for
  // it.
  AddTeam("T0", "Architects", 1, 0);  // a join puts a team before it
  Command(7, "T0", kSeedAlice);
  QCoreApplication::processEvents();
  ASSERT_EQ(QStringList({Q("T0 Architects"), Q("T1 Builders"), Q("T2 Painters"), Q("T3 Plumbers")}),
            Rows(view));
  // Clearing here keeps only the notifications that the triggered items post.
  heard_.clear();
  for (QAction* item : view.teamMenu()->actions()) {
    const int tag = item->data().toInt();
    if (tag == kTeamMenuSendMessage || tag == kTeamMenuViewInfo || tag == kTeamMenuViewHistory ||
        tag == kTeamMenuManageMembers)
      item->trigger();
  }
  // Actions are triggered in menu order. View info opens tab 0, history opens section 3 with an
  // empty parent, and manage members opens tab 1, all for T2. Send message instead posts one
  // show-sessions notification for T2.
  EXPECT_EQ(acted, (std::vector<std::string>{"info T2 0", "history 3 T2 []", "info T2 1"}));
  const std::vector<Notification> shown = Take(vela_notification_show_sessions);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].user_info.value(QLatin1String(session_view_controller_session_id)).toString(),
            Q("T2"));
  VELAUtil::setTeamInfoWindowMaker(nullptr);
  VELAUtil::setMsgLogWindowMaker(nullptr);
}

TEST_F(TeamListViewTest, LeaveAndKickActOnlyOnOk) {
  // ScriptedPrompts answers each confirmation in the order queued and records every question
  // asked.
  zem_test::ScriptedPrompts prompts;
  TeamViewController view;
  view.setClickedRow(1);
  // The first leave is declined and the second accepted, so both ask but only one leave is made.
  prompts.Answer(false);
  view.onQuitTeam();
  prompts.Answer(true);
  view.onQuitTeam();
  // The removal lambda posts the delete-member notification for T1, as the member list would.
  auto removal = [](const char* user) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(vela_notification_delete_select_team_member), nullptr,
        {{QLatin1String(team_member_user_id), Q(user)},
         {QLatin1String(team_member_team_id), Q("T1")}});
  };
  prompts.Answer(false);
  removal(zem_test::kSeedDave);
  prompts.Answer(true);
  removal(zem_test::kSeedDave);
  // The questions include the declined ones, so each attempt must ask before acting.
  EXPECT_EQ(QStringList({Q("Leave the team Painters (T2)?"), Q("Leave the team Painters (T2)?"),
                         Q("Remove Dave from the team Builders (T1)?"),
                         Q("Remove Dave from the team Builders (T1)?")}),
            prompts.questions());
  std::vector<std::string> changes;
  for (const std::string& c : team_.calls)
    if (c.rfind("leave", 0) == 0 || c.rfind("kick", 0) == 0) changes.push_back(c);
  // Only the accepted leave and the accepted kick reached the fake.
  EXPECT_EQ((std::vector<std::string>{"leave T2", "kick T1 dave@demo.zem"}),
            changes);
}

TEST_F(TeamListViewTest, MemberButtonOpensOnePopupAtItsRightEdge) {
  zem_test::ScriptedPrompts prompts;
  TeamViewController view;
  view.resize(300, 400);  // room for the pop-up on its right
  view.show();
  QCoreApplication::processEvents();  // the layout settles
  QToolButton* button = view.teamMemberButton();
  // With no selected row the member button stays hidden.
  EXPECT_FALSE(button->isVisible());
  view.selectRow(1);
  EXPECT_EQ(1, view.lastSelectedRow());
  EXPECT_TRUE(button->isVisible());
  // The button's accessible name follows the selected team and changes with each new selection.
  EXPECT_EQ(Q("Members of Painters"), button->accessibleName());
  view.selectRow(0);
  EXPECT_EQ(Q("Members of Builders"), button->accessibleName());

  button->click();
  // A QPointer is used so the checks below can see when the pop-up is deleted.
  QPointer<QWidget> popup = view.memberPopup();
  ASSERT_TRUE(popup);
  auto* members = popup->findChild<TeamMembersViewController*>();
  ASSERT_NE(nullptr, members);
  // The pop-up opens on the team selected last, T1, not the first one selected.
  EXPECT_EQ(Q("T1"), members->teamID());
  // (The platform may nudge a pop-up by its frame.)
  EXPECT_NEAR(button->mapToGlobal(QPoint(button->width(), 0)).x(), popup->pos().x(), 2);
  zem_test::SaveScreenshot(popup, QStringLiteral("team-list-offscreen-popup"));
  // A second press while it is open makes no other.
  view.onMemberButton();
  // The same pop-up is kept, and only one member list exists under the view.
  EXPECT_EQ(popup, view.memberPopup());
  EXPECT_EQ(1, static_cast<int>(view.findChildren<TeamMembersViewController*>().size()));

  // A member event closes it first; send-message goes out as
  // "ui_select_team_member".
  heard_.clear();
  view.fireEvent(kTeamMemberEventSendMessage, Q(kSeedBob), Q("T1"));
  // Flushing deferred deletes makes a deleteLater on the pop-up take effect, so its QPointer turns
  // null.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
  const auto selected = Take(ui_select_team_member);
  ASSERT_EQ(1u, selected.size());
  EXPECT_EQ(Q(kSeedBob), selected[0].user_info[team_member_user_id].toString());
  EXPECT_EQ(Q("T1"), selected[0].user_info[team_member_team_id].toString());
  // Send message goes out with select action 0 and the member's user and team ids.
  EXPECT_EQ(0, selected[0].user_info[team_member_select_action].toInt());

  // Delete asks first; Escape closes the pop-up.
  button->click();
  popup = view.memberPopup();
  ASSERT_TRUE(popup);
  // The delete is declined, so after the question no select notification is posted.
  prompts.Answer(false);
  members = popup->findChild<TeamMembersViewController*>();
  view.fireEvent(kTeamMemberEventDelete, Q(kSeedBob), Q("T1"));
  EXPECT_EQ(QStringList{Q("Remove Bob from the team Builders (T1)?")}, prompts.questions());
  EXPECT_TRUE(Take(ui_select_team_member).empty());
  button->click();
  popup = view.memberPopup();
  ASSERT_TRUE(popup);
  // The Escape key goes to the pop-up's focus widget if it has one, otherwise to the pop-up
  // itself.
  QTest::keyClick(popup->focusWidget() ? popup->focusWidget() : popup.data(), Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(popup.isNull());
  EXPECT_EQ(nullptr, view.memberPopup());
}

TEST_F(TeamListViewTest, KeyboardOpensChatsReachesTheMemberButtonAndTheMenu) {
  QWidget window;
  // The view sits inside a top-level window so that focus, the active window and Tab order behave
  // as on screen.
  auto* view = new TeamViewController(&window);
  window.resize(560, 400);
  view->resize(560, 400);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QApplication::setActiveWindow(&window);
  view->teamTableView()->setFocus();
  // Down from focus on the table must select some row; row 1 is then chosen explicitly for the
  // checks that follow.
  QTest::keyClick(view->teamTableView(), Qt::Key_Down);
  ASSERT_GE(view->lastSelectedRow(), 0);
  view->selectRow(1);
  heard_.clear();
  // Return opens the selected team's chat: session id T2, session type 1 and the update-left flag.
  QTest::keyClick(view->teamTableView(), Qt::Key_Return);
  const auto shown = Take(vela_notification_show_sessions);
  ASSERT_EQ(1u, shown.size());
  EXPECT_EQ(Q("T2"), shown[0].user_info[session_view_controller_session_id].toString());
  EXPECT_EQ(1, shown[0].user_info[session_view_controller_session_type].toInt());
  EXPECT_EQ(QLatin1String(kSessionNeedUpdateLeft),
            shown[0].user_info[show_sessions_need_update_left].toString());

  // Tab: the member button of the selected row, named after its team, then
  // the search button; every stop named.
  QStringList walk;
  QWidget* at = view->teamTableView();
  // The walk records the focused widget's name before each Tab, so three stops cover the table,
  // the member button and the search button.
  for (int i = 0; i < 3; ++i) {
    walk << at->accessibleName();
    QTest::keyClick(at, Qt::Key_Tab);
    at = QApplication::focusWidget();
    ASSERT_NE(nullptr, at);
  }
  EXPECT_EQ(QStringList({Q("My teams"), Q("Members of Painters"), Q("Search Teams...")}), walk);

  // The search button opens one search sheet.
  QTest::keyClick(view->searchButton(), Qt::Key_Space);
  QPointer<QWidget> sheet = view->searchController();
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  view->onSearchTeam();
  EXPECT_EQ(sheet, view->searchController());
  // Closing the sheet and flushing deferred deletes keep it from reaching the menu step.
  sheet->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  // The Menu key opens the current team's menu.
  view->teamTableView()->setFocus();
  // The Menu key opens the menu for the current row, so the clicked team becomes T2.
  QTest::keyClick(view->teamTableView(), Qt::Key_Menu);
  EXPECT_TRUE(view->teamMenu()->isVisible());
  EXPECT_EQ(Q("T2"), view->clickedTeam()->teamID);
  zem_test::SaveScreenshot(&window, QStringLiteral("team-list-offscreen-menu"));
  // The menu is closed so it does not stay open after the test ends.
  view->teamMenu()->close();
}

}  // namespace
