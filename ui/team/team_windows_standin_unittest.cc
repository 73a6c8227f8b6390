// The team windows on the real core against the stand-in's demo company, as
// a new user would go: alice (owner of T1) opens the members tab, makes
// carol an administrator, mutes and frees her and saves the team, and a
// save the server refuses shows the stored description again with an
// alert; then bob, on a fresh core, finds T1 in the search sheet and asks
// to join it.
// Screenshots: team-info-standin-*.png, team-search-standin-*.png.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <set>
#include <string>

#include "biz/core/testing/standin_core_test.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/team/team_helper.h"
#include "ui/team/team_info_window_controller.h"
#include "ui/team/team_search_window_controller.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace zem_notify;
using namespace std::chrono_literals;

constexpr char kTeam[] = "T1";
constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";

std::string U32(uint32_t v) {
  return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}
// One field of a bag as the wire carries it: u32 tag, u16 length, bytes.
std::string BagField(uint32_t tag, const std::string& value) {
  return U32(tag) + std::string{char(value.size() & 0xff), char(value.size() >> 8)} + value;
}

class TeamWindowsStandinTest : public zem_test::StandinCoreTest {
 protected:
  standin::StandinOptions ServerOptions() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    return options;
  }
  void SetUp() override {
    StandinCoreTest::SetUp();
    token_ = NotificationCenter::defaultCenter().addObserver(
        QLatin1String(vela_notification_team_command), nullptr, [this](const Notification& n) {
          if (n.user_info.value(QLatin1String(team_command_team_id)).toString() == kTeam) {
            commands_.insert(n.user_info.value(QLatin1String(team_command_type)).toInt());
          }
        });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token_);
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }

  // Logs |user| in as the login window does, with the team callbacks the
  // team list installs, and waits for T1's members.
  void LogInAs(const char* user, const char* password, bool member_of_t1) {
    ASSERT_TRUE(LogIn(user, password));
    LoginCore::current().finishLogin(data_dir_.path() + "/" + user + "/");
    TeamHelper::addTeamSyncCallback();
    if (member_of_t1) {
      ASSERT_TRUE(QTest::qWaitFor(
          [] { return TeamHelper::getTeamMembers(QLatin1String(kTeam)).contains(QLatin1String(kCarol)); },
          30000));
    }
  }

  std::string LastBody(uint16_t service, uint16_t command) {
    std::string body;
    for (const auto& f : server_.link().Frames()) {
      if (f.frame.service == service && f.frame.command == command) body = f.frame.body;
    }
    return body;
  }

  zem_test::TempDir data_dir_;
  ObserverToken token_ = 0;
  std::set<int> commands_;
};

TEST_F(TeamWindowsStandinTest, OwnerManagesT1ThenBobAsksToJoin) {
  ASSERT_NO_FATAL_FAILURE(LogInAs(kAlice, "demo-alice", true));
  {
    TeamInfoWindowController window(QLatin1String(kTeam), kTeamInfoTabMembers);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_TRUE(window.isTeamOwner());
    TeamMemberListModel* members = window.teamMembers();
    auto carol_row = [&] { return members->memberAt(members->rowOf(QLatin1String(kCarol))); };
    ASSERT_NE(carol_row(), nullptr);
    EXPECT_EQ(carol_row()->userType, 2);
    zem_test::SaveScreenshot(&window, QStringLiteral("team-info-standin-members"));

    // Carol made administrator: 60/20 with role 1; commands 11 and 4 come
    // back and her row shows the mark.
    window.selectMember(QLatin1String(kCarol));
    EXPECT_EQ(window.teamSetAdminButton()->text(), LocalizedString("TEAM_ADD_ADMIN"));
    server_.link().ClearFrames();
    window.teamSetAdminButton()->click();
    ASSERT_TRUE(server_.link().WaitForFrame(60, 20, 10s));
    EXPECT_NE(LastBody(60, 20).find(BagField(0x3C006C, "1")), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor([&] { return commands_.count(11) && commands_.count(4); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return carol_row()->userType == 1; }, 10000));
    EXPECT_EQ(members->index(members->rowOf(QLatin1String(kCarol)), 0)
                  .data(kTeamMemberRoleMarkRole)
                  .toString(),
              QStringLiteral("TeamAdmin.png"));
    EXPECT_EQ(window.teamSetAdminButton()->text(), LocalizedString("TEAM_DEL_ADMIN"));
    zem_test::SaveScreenshot(&window, QStringLiteral("team-info-standin-admin"));

    // Muted and freed: the ban button's title follows.
    window.teamBlockInTeamButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return carol_row()->isBlockedInTeam; }, 10000));
    EXPECT_EQ(window.teamBlockInTeamButton()->text(), LocalizedString("TEAM_DISABLE_BAN_USER"));
    zem_test::SaveScreenshot(&window, QStringLiteral("team-info-standin-muted"));
    window.teamBlockInTeamButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !carol_row()->isBlockedInTeam; }, 10000));
    EXPECT_EQ(window.teamBlockInTeamButton()->text(), LocalizedString("TEAM_ENABLE_BAN_USER"));

    // Save: the own member row (60/20) and the team row (60/3).
    window.teamTabView()->setCurrentIndex(kTeamInfoTabCard);
    window.teamUsernameTextField()->setText(QStringLiteral("Alice (PM)"));
    window.teamTabView()->setCurrentIndex(kTeamInfoTabInfo);
    window.teamDescriptionTextField()->setPlainText(QStringLiteral("The launch, on time."));
    server_.link().ClearFrames();
    window.applyButton()->click();
    ASSERT_TRUE(server_.link().WaitForFrame(60, 3, 10s));
    ASSERT_TRUE(server_.link().WaitForFrame(60, 20, 10s));
    EXPECT_NE(LastBody(60, 20).find(BagField(0x3C0066, "Alice (PM)")), std::string::npos);
    EXPECT_NE(LastBody(60, 3).find(BagField(0x3C0011, "The launch, on time.")), std::string::npos);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          auto info = TeamHelper::getTeamInfoByIDFromDocument(QLatin1String(kTeam));
          return info && info->teamDescription == QStringLiteral("The launch, on time.");
        },
        10000));
    zem_test::SaveScreenshot(&window, QStringLiteral("team-info-standin-saved"));

    // A save the server refuses (the team row, 60/3; it keeps nothing of
    // it): the description shows the stored one again and an alert says so.
    zem_test::ScriptedPrompts prompts;
    standin::LinkControl refuse;
    refuse.service = 60;
    refuse.command = 3;
    refuse.action = standin::LinkControl::Action::kRefuse;
    refuse.result = 403;
    refuse.times = 1;
    server_.link().AddControl(refuse);
    window.teamDescriptionTextField()->setPlainText(QStringLiteral("Launch postponed."));
    window.applyButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !prompts.alerts().isEmpty(); }, 15000));
    EXPECT_EQ(prompts.alerts(), QStringList{LocalizedString("EDIT_NOT_TAKEN_TEAM_INFO")});
    EXPECT_EQ(window.teamDescriptionTextField()->toPlainText(),
              QStringLiteral("The launch, on time."));
    zem_test::SaveScreenshot(&window, QStringLiteral("team-info-standin-not-taken"));
  }

  // Bob, who is in no team, on a fresh core.
  FreshCore();
  ASSERT_NO_FATAL_FAILURE(LogInAs(kBob, "demo-bob", false));
  TeamSearchWindowController sheet;
  sheet.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  QTest::keyClicks(sheet.teamIDInputTextField(), QLatin1String(kTeam));
  QTest::keyClick(sheet.teamIDInputTextField(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.currentPage() == kTeamSearchPageTeam; }, 10000));
  EXPECT_EQ(sheet.teamNameTextField()->text(), QStringLiteral("Launch (T1)"));
  EXPECT_EQ(sheet.joinTeamVerifyMethod(), 1);
  EXPECT_FALSE(sheet.teamAuthContentTextField()->isHidden());
  QTest::keyClicks(sheet.teamAuthContentTextField(), QStringLiteral("Bob from sales"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.height() == sheet.targetHeight(); }, 5000));
  zem_test::SaveScreenshot(&sheet, QStringLiteral("team-search-standin-team"));
  server_.link().ClearFrames();
  QTest::keyClick(sheet.teamAuthContentTextField(), Qt::Key_Return);
  ASSERT_TRUE(server_.link().WaitForFrame(60, 15, 10s));
  EXPECT_NE(LastBody(60, 15).find(BagField(0x3C0071, "Bob from sales")), std::string::npos);
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.currentPage() == kTeamSearchPageDone; }, 10000));
  EXPECT_EQ(sheet.teamFinalTipTextField()->text(), LocalizedString("TEAM_JOIN_FIRE_REQUEST"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.height() == sheet.targetHeight(); }, 5000));
  zem_test::SaveScreenshot(&sheet, QStringLiteral("team-search-standin-done"));
}

}  // namespace
