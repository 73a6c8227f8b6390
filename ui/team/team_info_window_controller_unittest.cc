// The team information window on the seams' fakes (T1 of
// team_member_test_seed.h): the member buttons by the own role and the
// selected row, the fields managers edit, the team commands, the member
// buttons' calls, tabs, heights and the keyboard, and what Save sends.
#include "ui/team/team_info_window_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QSet>
#include <QTest>

#include <string>
#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/team/team_command_router.h"
#include "ui/team/team_member_test_seed.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/team_window_fakes.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

using namespace zem_test;
using namespace zem_notify;

void Post(const char* name, const QVariantMap& info) {
  NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr, info);
}

void Command(int type, const char* team, const char* user) {
  Post(vela_notification_team_command,
       {{QLatin1String(team_command_type), type},
        {QLatin1String(team_command_team_id), QString::fromLatin1(team)},
        {QLatin1String(team_command_user_id), QString::fromLatin1(user)},
        {QLatin1String(team_command_team_name), QString()},
        {QLatin1String(team_command_extra_data), QString()}});
}

// The six member buttons as one line: per button '-' hidden, 'd' shown but
// disabled, 'E' shown and enabled; in the order view profile, hide
// messages, invite, kick, ban, set administrator.
std::string ButtonLine(const TeamInfoWindowController& w) {
  std::string line;
  for (QPushButton* b : {w.teamViewProfileButton(), w.teamBlockByMeButton(),
                         w.teamInviteMemberButton(), w.teamKickMemberButton(),
                         w.teamBlockInTeamButton(), w.teamSetAdminButton()}) {
    line += b->isHidden() ? '-' : (b->isEnabled() ? 'E' : 'd');
  }
  return line;
}

class TeamInfoTest : public TeamSeedOnFakesTest {
 protected:
  std::unique_ptr<TeamInfoWindowController> Open(int tab = 1) {
    return std::make_unique<TeamInfoWindowController>(Q(kSeedTeam), tab);
  }
  ScriptedPrompts prompts_;
  FakeTeamInfoCore info_;
};

TEST_F(TeamInfoTest, MemberButtonsByOwnRoleAndSelectedRow) {
  const struct {
    uint32_t own_role;
    const char* selected;  // null: none
    const char* buttons;
    const char* block_title;
    const char* ban_title;
    const char* admin_title;
  } cases[] = {
      // The owner: everything for everyone but himself.
      {0, nullptr, "ddEddd", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {0, kSeedAlice, "ddEddd", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {0, kSeedBob, "EEEEEE", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_DEL_ADMIN"},
      {0, kSeedDave, "EEEEEE", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {0, kSeedErin, "EEEEEE", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_DISABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {0, kSeedFrank, "EEEEEE", "TEAM_DISABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      // An administrator: no set-administrator; no kick or ban of managers.
      {1, nullptr, "ddEdd-", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {1, kSeedAlice, "ddEdd-", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {1, kSeedBob, "EEEdd-", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {1, kSeedDave, "EEEEE-", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {1, kSeedErin, "EEEEE-", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_DISABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      // A plain member: profile and hiding only.
      {2, nullptr, "dd----", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {2, kSeedAlice, "dd----", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {2, kSeedBob, "EE----", "TEAM_ENABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
      {2, kSeedFrank, "EE----", "TEAM_DISABLE_BLOCK_USER_BY_ME", "TEAM_ENABLE_BAN_USER", "TEAM_ADD_ADMIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "own role " << c.own_role << ", selected "
                                    << (c.selected ? c.selected : "none"));
    SetOwnRole(c.own_role);
    auto window = Open();
    // A banned and hidden row first, so the own row shows its titles reset.
    window->selectMember(Q(kSeedErin));
    window->selectMember(Q(kSeedFrank));
    window->selectMember(c.selected ? Q(c.selected) : QString());
    EXPECT_EQ(ButtonLine(*window), c.buttons);
    EXPECT_EQ(window->teamBlockByMeButton()->text(), LocalizedString(c.block_title));
    EXPECT_EQ(window->teamBlockInTeamButton()->text(), LocalizedString(c.ban_title));
    EXPECT_EQ(window->teamSetAdminButton()->text(), LocalizedString(c.admin_title));
  }
}

TEST_F(TeamInfoTest, ManagersEditTheTeamEveryoneTheirCardAndMode) {
  for (uint32_t role : {0u, 1u, 2u}) {
    SCOPED_TRACE(role);
    SetOwnRole(role);
    auto window = Open(0);
    const bool manager = role < 2;
    EXPECT_EQ(window->teamNameTextField()->isReadOnly(), !manager);
    EXPECT_EQ(window->teamDescriptionTextField()->isReadOnly(), !manager);
    EXPECT_EQ(window->teamBoardTextField()->isReadOnly(), !manager);
    // The notice board a member reads is readable text (4.5:1 or more), not
    // the faint grey of a disabled control.
    for (QWidget* field : {static_cast<QWidget*>(window->teamBoardTextField()),
                           static_cast<QWidget*>(window->teamNameTextField())}) {
      const QPalette shown = field->palette();
      EXPECT_GE(accessibility::contrastRatio(shown.color(QPalette::Active, QPalette::Text),
                                             shown.color(QPalette::Active, QPalette::Base)),
                4.5);
    }
    for (QAbstractButton* b : window->teamAuthMatrix()->buttons()) EXPECT_EQ(b->isEnabled(), manager);
    for (QAbstractButton* b : window->teamMessageModeMatrix()->buttons()) EXPECT_TRUE(b->isEnabled());
    EXPECT_FALSE(window->teamUsernameTextField()->isReadOnly());
    // What is shown: the stored texts, as they are.
    EXPECT_EQ(window->teamIDTextField()->text(), Q("T1"));
    EXPECT_EQ(window->teamNameTextField()->text(), Q("Builders"));
    EXPECT_EQ(window->teamOwnerTextField()->text(), Q("Alice"));
    EXPECT_EQ(window->teamDescriptionTextField()->toPlainText(), Q("We build things."));
    EXPECT_EQ(window->teamBoardTextField()->toPlainText(), Q("Stand-up at ten."));
    EXPECT_EQ(window->teamCapacityTextField()->text(), Q("100 people"));
    EXPECT_EQ(window->teamMembersTextField()->text(), Q("7 people"));
    EXPECT_EQ(window->teamUsernameTextField()->text(), Q("Ally"));
    EXPECT_EQ(window->teamGenderPopUpButton()->currentIndex(), 2);
    EXPECT_EQ(window->teamMemTextField()->toPlainText(), Q("first line"));
    EXPECT_EQ(window->teamAuthMatrix()->checkedId(), 1);
    EXPECT_EQ(window->teamMessageModeMatrix()->checkedId(), 1);
  }
  // Gender and state columns.
  auto window = Open();
  const TeamMemberListModel* m = window->teamMembers();
  const int dave = m->rowOf(Q(kSeedDave)), gina = m->rowOf(Q(kSeedGina));
  EXPECT_EQ(m->index(dave, 1).data().toString(), LocalizedString("USER_SEX_MALE"));
  EXPECT_EQ(m->index(dave, 2).data().toString(), LocalizedString("USER_STATE_BUSY"));
  EXPECT_EQ(m->index(gina, 1).data().toString(), LocalizedString("USER_UNKNOWN"));
  EXPECT_EQ(m->index(gina, 2).data().toString(), LocalizedString("USER_STATE_OFFLINE"));
}

TEST_F(TeamInfoTest, TextsArePlainAndFilledInOnePass) {
  team_.teams[kSeedTeam].name = "%@ & <i>co</i>";
  Member(kSeedAlice).display_name = "%d %@";
  auto window = Open(0);
  EXPECT_EQ(window->windowTitle(), LocalizedString("TEAM_INFO_WINDOW_TITLE") + Q(" - %@ & <i>co</i>"));
  EXPECT_EQ(window->teamOwnerTextField()->text(), Q("%d %@"));
  EXPECT_EQ(window->teamOwnerTextField()->textFormat(), Qt::PlainText);
  // The kick question names the member, the team and its id, each once.
  window->selectMember(Q(kSeedDave));
  prompts_.Answer(false);
  window->onKick();
  ASSERT_EQ(prompts_.questions().size(), 1);
  EXPECT_EQ(prompts_.questions()[0],
            FormatText(LocalizedString("TEAM_KICK_USER_WARNING"), {Q("Dave"), Q("%@ & <i>co</i>"), Q("T1")}));
}

TEST_F(TeamInfoTest, TeamCommandsOfThisTeam) {
  const struct {
    int type;
    const char* user;
    bool closes;
    int rows;  // after gina left the fake's list and bob was renamed
    const char* bob;
  } cases[] = {
      {0, "", false, 6, "Bobby"},          // all again
      {1, kSeedAlice, true, 0, nullptr},   // the own user kicked
      {2, kSeedAlice, true, 0, nullptr},   // the own user left
      {1, kSeedGina, false, 6, "Bobby"},   // another kicked: members again
      {2, kSeedGina, false, 6, "Bobby"},
      {3, "", true, 0, nullptr},           // dismissed
      {4, kSeedBob, false, 7, "Bobby"},    // that member again
      {7, kSeedGina, false, 6, "Bobby"},
      {8, kSeedGina, false, 6, "Bobby"},
      {5, kSeedGina, false, 7, "Bob"},     // nothing
      {6, kSeedGina, false, 7, "Bob"},
      {9, kSeedGina, false, 7, "Bob"},     // 9 and above: ignored
      {11, kSeedBob, false, 7, "Bob"},
      {16, kSeedGina, false, 7, "Bob"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // T1 as seeded.
    team_.teams.erase(kSeedTeam);
    SeedTeamT1(team_.teams, [this](const char* user, uint32_t state) { SetPresence(user, state); });
    auto* window = Open().release();
    QPointer<TeamInfoWindowController> alive(window);
    window->show();
    team_.teams[kSeedTeam].members.erase(kSeedGina);
    Member(kSeedBob).display_name = "Bobby";
    Command(c.type, "T2", c.user);  // another team's: nothing
    EXPECT_EQ(window->teamMembers()->rowCount(), 7);
    Command(c.type, kSeedTeam, c.user);
    if (c.closes) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
      continue;
    }
    ASSERT_FALSE(alive.isNull());
    EXPECT_EQ(window->teamMembers()->rowCount(), c.rows);
    const int bob = window->teamMembers()->rowOf(Q(kSeedBob));
    EXPECT_EQ(window->teamMembers()->memberAt(bob)->nickname, Q(c.bob));
    window->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
  }
}

TEST_F(TeamInfoTest, MemberChangesRefreshTheirRowAndTheButtons) {
  auto window = Open();
  window->selectMember(Q(kSeedDave));
  ASSERT_EQ(window->teamBlockByMeButton()->text(), LocalizedString("TEAM_ENABLE_BLOCK_USER_BY_ME"));
  // Hidden by the own user: announced by the update bridge.
  Member(kSeedDave).blocked_by_me = true;
  Post(vela_notification_update_team_user, {{QLatin1String(update_team_team_id), Q("T2")},
                                            {QLatin1String(udpate_team_user_id), Q(kSeedDave)}});
  EXPECT_EQ(window->teamBlockByMeButton()->text(), LocalizedString("TEAM_ENABLE_BLOCK_USER_BY_ME"));
  Post(vela_notification_update_team_user, {{QLatin1String(update_team_team_id), Q(kSeedTeam)},
                                            {QLatin1String(udpate_team_user_id), Q(kSeedDave)}});
  EXPECT_EQ(window->teamBlockByMeButton()->text(), LocalizedString("TEAM_DISABLE_BLOCK_USER_BY_ME"));
  // A contact or profile change of a member.
  Member(kSeedDave).display_name = "David";
  Post(vela_notification_ulist_update, {{QLatin1String(ulist_id), Q(kSeedDave)}});
  EXPECT_EQ(window->selectedMember()->nickname, Q("David"));
  // Made administrator (command 4 follows the role's own command).
  Member(kSeedDave).role = 1;
  Command(11, kSeedTeam, kSeedDave);
  EXPECT_EQ(window->teamSetAdminButton()->text(), LocalizedString("TEAM_ADD_ADMIN"));
  Command(4, kSeedTeam, kSeedDave);
  EXPECT_EQ(window->teamSetAdminButton()->text(), LocalizedString("TEAM_DEL_ADMIN"));
  const QModelIndex dave = window->teamMembers()->index(window->teamMembers()->rowOf(Q(kSeedDave)), 0);
  EXPECT_EQ(dave.data(kTeamMemberRoleMarkRole).toString(), Q("TeamAdmin.png"));
}

TEST_F(TeamInfoTest, MemberButtonsAct) {
  auto window = Open();
  auto* profiles = new QWidget();
  std::vector<QString> opened;
  VELAUtil::setContactInfoWindowMaker([&](const QString& user) {
    opened.push_back(user);
    return profiles;
  });
  window->selectMember(Q(kSeedDave));
  team_.calls.clear();
  window->teamViewProfileButton()->click();
  window->teamBlockByMeButton()->click();
  window->teamBlockInTeamButton()->click();
  window->teamSetAdminButton()->click();
  prompts_.Answer(false);
  window->teamKickMemberButton()->click();
  prompts_.Answer(true);
  window->teamKickMemberButton()->click();
  window->selectMember(Q(kSeedBob));
  window->teamSetAdminButton()->click();
  window->selectMember(Q(kSeedErin));
  window->teamBlockInTeamButton()->click();
  window->teamInviteMemberButton()->click();
  EXPECT_EQ(opened, std::vector<QString>{Q(kSeedDave)});
  EXPECT_EQ(team_.calls, (std::vector<std::string>{
                              "blockByMe T1 dave@demo.zem 1 announce",
                              "blockInTeam T1 dave@demo.zem 1",
                              "addAdmin T1 dave@demo.zem",
                              "kick T1 dave@demo.zem",
                              "delAdmin T1 bob@demo.zem",
                              "blockInTeam T1 erin@demo.zem 0",
                          }));
  EXPECT_EQ(prompts_.alerts(), QStringList{LocalizedString("TEAM_INVITE_MESSAGE")});
  VELAUtil::setContactInfoWindowMaker(nullptr);
  WindowsManager::sharedManager()->unregisterWithWindowID(Q(kSeedDave));
  delete profiles;
}

TEST_F(TeamInfoTest, OneWindowPerTeamTabsAndHeights) {
  TeamInfoWindowController::install();
  VELAUtil::PopupTeamInfoWindow(Q(kSeedTeam), 7);  // tab 7 opens tab 3
  QPointer<QWidget> first = WindowsManager::sharedManager()->findWindowWithWindowID(Q(kSeedTeam));
  auto* window = qobject_cast<TeamInfoWindowController*>(first.data());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->teamTabView()->currentIndex(), 3);
  EXPECT_EQ(window->height(), kTeamInfoHeightOther);
  VELAUtil::PopupTeamInfoWindow(Q(kSeedTeam), 0);  // the open one, on its tab
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(Q(kSeedTeam)), window);
  EXPECT_EQ(window->teamTabView()->currentIndex(), 3);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  const int top = window->y();
  window->teamTabView()->setCurrentIndex(0);
  EXPECT_EQ(window->targetHeight(), kTeamInfoHeightInfo);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == kTeamInfoHeightInfo; }, 5000));
  EXPECT_EQ(window->y(), top);
  window->teamTabView()->setCurrentIndex(2);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == kTeamInfoHeightOther; }, 5000));
  EXPECT_EQ(window->y(), top);
  // Closing unregisters it; a logout closes every one.
  window->close();
  EXPECT_TRUE(QTest::qWaitFor([&] { return first.isNull(); }, 5000));
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(Q(kSeedTeam)), nullptr);
  for (int tab : {0, 2}) {
    TeamInfoWindowController opened(Q(kSeedTeam), tab);
    EXPECT_EQ(opened.height(), tab == 0 ? kTeamInfoHeightInfo : kTeamInfoHeightOther);
  }
  VELAUtil::PopupTeamInfoWindow(Q(kSeedTeam), 1);
  QPointer<QWidget> second = WindowsManager::sharedManager()->findWindowWithWindowID(Q(kSeedTeam));
  ASSERT_FALSE(second.isNull());
  Post(menu_logout, {});
  EXPECT_TRUE(QTest::qWaitFor([&] { return second.isNull(); }, 5000));
  VELAUtil::setTeamInfoWindowMaker(nullptr);
}

// A screen reader hears the members table's rows as visible and showing
// only while the members tab shows: not while another tab does, nor before
// the tab was ever shown.
TEST_F(TeamInfoTest, MemberRowsOnAHiddenTabAreNotShowing) {
  auto window = Open(0);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_GT(window->teamMembers()->rowCount(), 0);
  auto shown_rows = [&window] {
    QSet<int> rows;
    QAccessibleInterface* table =
        QAccessible::queryAccessibleInterface(window->teamMembersTabeView());
    for (int i = 0; table && i < table->childCount(); ++i) {
      QAccessibleInterface* cell = table->child(i);
      if (cell && cell->role() == QAccessible::Cell && !cell->state().invisible)
        rows.insert(cell->tableCellInterface()->rowIndex());
    }
    return rows.size();
  };
  auto show_tab = [&window](int tab) {
    window->teamTabView()->setCurrentIndex(tab);
    return QTest::qWaitFor([&] { return window->height() == window->targetHeight(); }, 5000);
  };
  EXPECT_EQ(shown_rows(), 0);
  ASSERT_TRUE(show_tab(kTeamInfoTabMembers));
  const int in_sight = shown_rows();
  EXPECT_EQ(in_sight, window->teamMembers()->rowCount());  // the seed's team fits
  for (int tab : {0, 2, 3}) {
    SCOPED_TRACE(tab);
    ASSERT_TRUE(show_tab(tab));
    EXPECT_EQ(shown_rows(), 0);
  }
  ASSERT_TRUE(show_tab(kTeamInfoTabMembers));
  EXPECT_EQ(shown_rows(), in_sight);
}

TEST_F(TeamInfoTest, Keyboard) {
  auto* window = Open(0).release();
  QPointer<TeamInfoWindowController> alive(window);
  window->show();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // Every control of every tab that takes the keyboard is named.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->focusPolicy() & Qt::TabFocus) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString()
                                                   << " " << w->metaObject()->className();
    }
  }
  // Tab reaches the name field from the tab bar, and on to the description.
  window->teamNameTextField()->setFocus();
  QTest::keyClick(window->teamNameTextField(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->teamDescriptionTextField());
  // Return in the description is no line break; in the board it is.
  QTest::keyClick(window->teamDescriptionTextField(), Qt::Key_Return);
  EXPECT_FALSE(window->teamDescriptionTextField()->toPlainText().contains(QLatin1Char('\n')));
  QTest::keyClick(window->teamDescriptionTextField(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window->teamBoardTextField());
  window->teamBoardTextField()->moveCursor(QTextCursor::End);
  QTest::keyClick(window->teamBoardTextField(), Qt::Key_Return);
  QTest::keyClicks(window->teamBoardTextField(), Q("Bring cake."));
  EXPECT_EQ(window->teamBoardTextField()->toPlainText(), Q("Stand-up at ten.\nBring cake."));
  SaveScreenshot(window, QStringLiteral("team-info-tab0"));
  // Limits: the board takes at most 200 characters.
  QTest::keyClicks(window->teamBoardTextField(), QString(300, QLatin1Char('x')));
  EXPECT_EQ(window->teamBoardTextField()->toPlainText().size(), 200);
  // Ctrl+Tab walks the tabs.
  for (int tab : {1, 2, 3, 0}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(window->teamTabView()->currentIndex(), tab);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->height() == window->targetHeight(); }, 5000));
    if (tab) SaveScreenshot(window, QStringLiteral("team-info-tab%1").arg(tab));
  }
  // Also from the buttons below the tabs, both ways.
  window->applyButton()->setFocus();
  QTest::keyClick(window->applyButton(), Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_EQ(window->teamTabView()->currentIndex(), 1);
  QTest::keyClick(window->applyButton(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(window->teamTabView()->currentIndex(), 0);
  // The memo breaks lines too; Escape closes.
  window->teamTabView()->setCurrentIndex(2);
  window->teamMemTextField()->setFocus();
  window->teamMemTextField()->moveCursor(QTextCursor::End);
  QTest::keyClick(window->teamMemTextField(), Qt::Key_Return);
  EXPECT_EQ(window->teamMemTextField()->toPlainText(), Q("first line\n"));
  QTest::keyClick(window->teamMemTextField(), Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
}

// Save: the own member row always, the team row for managers only, with
// what the fields hold (the bytes they become are the seam's, checked in
// ui/bridge/team_info_core_unittest.cc).
TEST_F(TeamInfoTest, SaveSendsTheMemberRowAlwaysTheTeamRowForManagersOnly) {
  for (uint32_t role : {0u, 1u, 2u}) {
    SCOPED_TRACE(role);
    SetOwnRole(role);
    info_.calls.clear();
    TeamInfoWindowController window(QStringLiteral("T1"), 0);
    window.teamNameTextField()->setText(QStringLiteral("New"));
    window.teamDescriptionTextField()->setPlainText(QStringLiteral("about"));
    window.teamBoardTextField()->setPlainText(QStringLiteral("line 1\nline 2"));
    window.teamAuthMatrix()->button(2)->setChecked(true);
    window.teamUsernameTextField()->setText(QStringLiteral("Ally"));
    window.teamGenderPopUpButton()->setCurrentIndex(2);
    window.teamTelTextField()->setText(QStringLiteral("555"));
    window.teamEmailTextField()->setText(QStringLiteral("a@b.c"));
    window.teamAddressTextField()->setText(QStringLiteral("Main St"));
    window.teamMemTextField()->setPlainText(QStringLiteral("memo"));
    window.teamMessageModeMatrix()->button(3)->setChecked(true);
    window.applyButton()->click();
    std::vector<std::string> expected{
        "updateOwnCard T1 [Ally] 2 [555] [a@b.c] [Main St] [memo] 3"};
    if (role < 2) expected.push_back("updateTeamRow T1 2 [New] [about] [line 1\nline 2]");
    EXPECT_EQ(info_.calls, expected);
  }
}

// What the server answers to Save: a part it took says nothing (its pushes
// bring the new values); a part it refused or left unanswered (408) shows
// the stored values again and says it was not saved, unless the user has
// changed that part since; the owner's alert comes also once the window
// has gone (Save and exit).
TEST_F(TeamInfoTest, APartNotTakenShowsTheStoredValuesAgainAndSaysSo) {
  SetOwnRole(0);
  const QString card_said = LocalizedString("EDIT_NOT_TAKEN_TEAM_CARD");
  const QString row_said = LocalizedString("EDIT_NOT_TAKEN_TEAM_INFO");
  struct Case {
    const char* what;
    int32_t card, row;      // the answers to the member row and the team row
    bool changed_after;     // both parts edited again before the answers
    const char* card_name;  // shown once answered
    int mode;
    const char* team_name;
    int auth;
    QStringList said;
  };
  const Case cases[] = {
      {"both taken", 200, 200, false, "Al", 3, "Makers", 2, {}},
      {"card refused", 403, 200, false, "Ally", 1, "Makers", 2, {card_said}},
      {"team row unanswered", 200, 408, false, "Al", 3, "Builders", 1, {row_said}},
      {"neither taken", 408, 500, false, "Ally", 1, "Builders", 1, {card_said, row_said}},
      {"neither taken, edited again", 408, 408, true, "Alice", 3, "Crafters", 2,
       {card_said, row_said}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prompts_.clearAlerts();
    TeamInfoWindowController window(QStringLiteral("T1"), 0);
    window.teamUsernameTextField()->setText(QStringLiteral("Al"));
    window.teamMessageModeMatrix()->button(3)->setChecked(true);
    window.teamNameTextField()->setText(QStringLiteral("Makers"));
    window.teamAuthMatrix()->button(2)->setChecked(true);
    window.applyButton()->click();
    ASSERT_EQ(2u, info_.waiting.size());
    if (c.changed_after) {
      window.teamUsernameTextField()->setText(QStringLiteral("Alice"));
      window.teamNameTextField()->setText(QStringLiteral("Crafters"));
    }
    info_.answer({c.card, c.row});
    EXPECT_EQ(window.teamUsernameTextField()->text(), QString::fromLatin1(c.card_name));
    EXPECT_EQ(window.teamMessageModeMatrix()->checkedId(), c.mode);
    EXPECT_EQ(window.teamNameTextField()->text(), QString::fromLatin1(c.team_name));
    EXPECT_EQ(window.teamAuthMatrix()->checkedId(), c.auth);
    EXPECT_EQ(prompts_.alerts(), c.said);
  }
  prompts_.clearAlerts();
  auto* window = new TeamInfoWindowController(QStringLiteral("T1"), 2);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->show();
  const QPointer<TeamInfoWindowController> alive(window);
  window->teamUsernameTextField()->setText(QStringLiteral("Al"));
  window->saveAndExitButton()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 5000));
  info_.answer({408});
  EXPECT_EQ(prompts_.alerts(), QStringList{card_said});
}

// The board update names nobody: the one that brings a board the user
// saved here is her own action, so its notice never counts as unread.
// Another manager's board is not hers, each saved board answers one update
// only, and only while she is the one logged in.
TEST_F(TeamInfoTest, TheUsersOwnBoardComesBackAsHerOwnAction) {
  TeamCommandRouter router([] {});
  router.startObserving();
  std::vector<std::string> notices;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_team_notice), nullptr,
      [&](const Notification& n) {
        EXPECT_TRUE(CheckUserInfo(n.name, n.user_info).isEmpty());
        notices.push_back(n.user_info.value(QLatin1String(team_notice_own_action)).toBool()
                              ? "own"
                              : "other");
      },
      &context);
  TeamInfoWindowController window(Q(kSeedTeam), 0);
  const struct {
    const char* saved;    // what she saves first; null: nothing
    const char* updated;  // the board the update brings
    const char* user;     // who is logged in when it comes
    const char* notice;
  } steps[] = {
      {"Lunch at noon.", "Lunch at noon.", kSeedAlice, "own"},
      {nullptr, "Lunch at one.", kSeedAlice, "other"},
      // Another manager's board comes before hers.
      {"Bring cake.", "Lunch at two.", kSeedAlice, "other"},
      {nullptr, "Bring cake.", kSeedAlice, "own"},
      {nullptr, "Lunch at noon.", kSeedAlice, "other"},
      // She logged out before it came; bob, logged in now, did not save it.
      {"Lunch at three.", "Lunch at three.", kSeedBob, "other"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.updated);
    session_.user_id = kSeedAlice;
    if (step.saved) {
      window.teamBoardTextField()->setPlainText(QString::fromUtf8(step.saved));
      window.applyButton()->click();
    }
    session_.user_id = step.user;
    team_.teams[kSeedTeam].board = step.updated;
    notices.clear();
    Command(16, kSeedTeam, "");
    EXPECT_EQ(notices, std::vector<std::string>{step.notice});
  }
  session_.user_id = kSeedAlice;
}

}  // namespace
