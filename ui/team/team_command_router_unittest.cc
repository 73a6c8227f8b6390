// The team command router on the real team service over the fake link: the
// team bridge posts each command as the core would, and the test hears what
// the router posts and sees what it did to the list and the store.
#include "ui/team/team_command_router.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <list>
#include <string>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/team_bridge.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"

namespace {

using namespace zem_notify;

// kMe is the logged-in user; the router treats commands naming it as own.
constexpr char kMe[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";

class TeamCommandRouterTest : public zem_test::BridgeTest {
 protected:
  // Services are registered before SeedTeam writes the team documents they read.
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    vela_->RegisterService(new TeamService());
    vela_->RegisterService(new PresService());
    team_ = vela_->GetService<ITeamService>();
    SeedTeam();
    // The reload callback only counts calls, so each case can check how many reads one turn
    // produced.
    router_ = std::make_unique<TeamCommandRouter>([this] { ++reads_; });
    router_->startObserving();
    // The result is dropped so later checks start from notifications posted after setup.
    Heard();
  }
  void TearDown() override {
    // The router goes first, so its destructor stops observing before the base fixture tears down.
    router_.reset();
    BridgeTest::TearDown();
  }

  // T1 "Team One": alice (the own user) a member, bob an administrator
  // whose card name is "Bob B", carol a member whose card name holds a
  // placeholder.
  void SeedTeam() {
    Property info;
    info.SetString(kTeamInfoName, "Team One");
    info.SetString(kTeamInfoOwner, kBob);
    info.SetString(kTeamInfoValid, "1");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    Member(kMe, kTeamRoleMember, "");
    Member(kBob, kTeamRoleAdmin, "Bob B");
    Member(kCarol, kTeamRoleMember, "Carol %@");
  }
  void Member(const std::string& user, uint32_t role, const std::string& card_name) {
    Property row;
    row.SetUint32(kTeamUserRole, role);
    row.SetString(kTeamUserValid, "1");
    // An empty card name leaves the field unset, so the router falls back to the user id for
    // alice.
    if (!card_name.empty()) row.SetString(kTeamUserCardName, card_name);
    vela_->SetDocItem(kTeamListDataset, "T1:" + user, row, false);
  }
  bool HasT1() {
    std::list<std::string> ids;
    team_->GetAllValidTeamIds(ids);
    // True only while T1 is the first valid team; with one seeded team that means T1 is still in
    // the store.
    return !ids.empty() && ids.front() == "T1";
  }

  // The bridge's post of one command, then what followed it.
  std::vector<Notification> Command(int type, const std::string& user,
                                    const std::string& extra = "") {
    TeamCommandParam param;
    param.type_ = type;
    param.team_id_ = "T1";
    param.user_id_ = user;
    param.extra_ = extra;
    // The first notification heard is the command itself; the rest are what the router posted in
    // response.
    OnTeamCommand(param);
    std::vector<Notification> heard = Heard();
    EXPECT_FALSE(heard.empty());
    if (heard.empty()) return heard;
    EXPECT_EQ(QLatin1String(vela_notification_team_command), heard.front().name);
    // Kept so a status-bar forward can be compared with the exact userInfo the bridge posted.
    command_info_ = heard.front().user_info;
    heard.erase(heard.begin());
    return heard;
  }

  ITeamService* team_ = nullptr;
  std::unique_ptr<TeamCommandRouter> router_;
  int reads_ = 0;
  QVariantMap command_info_;
};

TEST_F(TeamCommandRouterTest, EveryTypeForOwnAndOtherUser) {
  enum Goes { kNowhere, kStatusBar, kNotice };
  struct Case {
    int type;
    bool own;
    bool reads;     // the list is read again
    bool clears;    // the team leaves the store
    Goes goes;
    const char* notice;  // the notice's text
  };
  // Types 17 and -1 lie outside the table and must do nothing either way.
  const Case cases[] = {
      {0, true, true, false, kNowhere, nullptr},
      {0, false, true, false, kNowhere, nullptr},
      {1, true, true, true, kStatusBar, nullptr},
      {1, false, false, false, kNotice, "Bob B was removed from the team."},
      {2, true, true, true, kNowhere, nullptr},
      {2, false, true, false, kNotice, "Bob B (bob@demo.zem) left the team."},
      {3, true, true, false, kStatusBar, nullptr},
      {3, false, true, false, kStatusBar, nullptr},
      {4, true, false, false, kNowhere, nullptr},
      {4, false, false, false, kNowhere, nullptr},
      {5, true, false, false, kStatusBar, nullptr},
      {5, false, false, false, kStatusBar, nullptr},
      {6, true, false, false, kStatusBar, nullptr},
      {6, false, false, false, kStatusBar, nullptr},
      {7, true, true, false, kStatusBar, nullptr},
      {7, false, false, false, kNotice, "Bob B (bob@demo.zem) joined the team."},
      {8, true, true, false, kStatusBar, nullptr},
      {8, false, false, false, kNotice, "Bob B (bob@demo.zem) joined the team."},
      {9, true, false, false, kNowhere, nullptr},
      {9, false, false, false, kStatusBar, nullptr},
      {10, true, false, false, kStatusBar, nullptr},
      {10, false, false, false, kNowhere, nullptr},
      {11, true, false, false, kNotice, "You are now an administrator of Team One."},
      {11, false, false, false, kNotice, "Bob B is now an administrator."},
      {12, true, false, false, kNotice, "You are no longer an administrator of this team."},
      {12, false, false, false, kNotice, "Bob B is no longer an administrator."},
      {13, true, false, false, kNotice, "You are now the owner of Team One."},
      {13, false, false, false, kNotice, "Bob B is now the owner of the team."},
      {14, true, false, false, kNotice, "You may no longer speak in this team."},
      {14, false, false, false, kNotice, "Bob B may no longer speak in this team."},
      {15, true, false, false, kNotice, "You may speak in this team again."},
      {15, false, false, false, kNotice, "Bob B may speak in this team again."},
      {16, true, false, false, kNotice, "The team's bulletin board was updated."},
      {16, false, false, false, kNotice, "The team's bulletin board was updated."},
      {17, true, false, false, kNowhere, nullptr},
      {17, false, false, false, kNowhere, nullptr},
      {-1, false, false, false, kNowhere, nullptr},
  };
  // Collects alerts across all cases; only the own leave (type 2) should add one.
  zem_test::ScriptedPrompts prompts;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << (c.own ? " own" : " other"));
    // Seeded again each case because own kick and own leave cleared T1 in the case before.
    SeedTeam();
    reads_ = 0;
    // Own cases name kMe, other cases kBob, whose card name "Bob B" fills the notices.
    const std::vector<Notification> posted = Command(c.type, c.own ? kMe : kBob, "x");
    // Runs the deferred read so reads_ shows whether the case asked for one.
    QCoreApplication::processEvents();
    EXPECT_EQ(c.reads ? 1 : 0, reads_);
    EXPECT_EQ(!c.clears, HasT1());
    ASSERT_EQ(c.goes == kNowhere ? 0u : 1u, posted.size());
    if (c.goes == kStatusBar) {
      EXPECT_EQ(QLatin1String(vela_notification_team_status_bar), posted[0].name);
      EXPECT_EQ(command_info_, posted[0].user_info);  // the whole userInfo
      EXPECT_EQ(QStringLiteral("Team One"), posted[0].user_info[team_command_team_name]);
    } else if (c.goes == kNotice) {
      EXPECT_EQ(QLatin1String(vela_notification_team_notice), posted[0].name);
      // The notice's userInfo must carry exactly the keys its notification name expects.
      EXPECT_TRUE(CheckUserInfo(posted[0].name, posted[0].user_info).isEmpty());
      EXPECT_EQ(QStringLiteral("T1"), posted[0].user_info[team_notice_team_id].toString());
      EXPECT_EQ(QString::fromUtf8(c.notice), posted[0].user_info[team_notice_content].toString());
    }
  }
  // Only the own leave told the user, with the team's name.
  EXPECT_EQ(QStringList{QStringLiteral("You have left the team Team One.")}, prompts.alerts());
}

TEST_F(TeamCommandRouterTest, NoticeArgumentsAreFilledInOnePass) {
  // A name holding a placeholder stays as it is, and the user id still
  // lands in the second place.
  const std::vector<Notification> posted = Command(2, kCarol);
  ASSERT_EQ(1u, posted.size());
  EXPECT_EQ(QStringLiteral("Carol %@ (carol@demo.zem) left the team."),
            posted[0].user_info[team_notice_content].toString());
}

TEST_F(TeamCommandRouterTest, BurstOfCommandsReadsTheListOncePerTurnButForwardsEach) {
  // Types 0 and 3 always re-read, own 7 and 8 re-read: six asks in one turn; type 0 posts nothing,
  // so four status-bar entries.
  const int types[] = {0, 7, 8, 0, 3, 7};
  for (int type : types) {
    TeamCommandParam param;
    param.type_ = type;
    param.team_id_ = "T1";
    param.user_id_ = kMe;
    OnTeamCommand(param);
  }
  const std::vector<Notification> heard = Heard();
  int status_bar = 0;
  for (const Notification& n : heard)
    status_bar += n.name == QLatin1String(vela_notification_team_status_bar);
  EXPECT_EQ(4, status_bar);  // 7, 8, 3, 7
  EXPECT_TRUE(router_->reloadPending());
  // Nothing is read until the event loop turns.
  EXPECT_EQ(0, reads_);
  QCoreApplication::processEvents();
  EXPECT_EQ(1, reads_);
  EXPECT_FALSE(router_->reloadPending());
  // The next turn's command reads again.
  router_->requestReload();
  QCoreApplication::processEvents();
  EXPECT_EQ(2, reads_);
}

TEST_F(TeamCommandRouterTest, OwnKickClearsTheTeamBeforeTheListIsRead) {
  bool had_team_at_read = true;
  // Replacing the router destroys the old one and its observers, so only this one routes the kick.
  router_ = std::make_unique<TeamCommandRouter>([&] { had_team_at_read = HasT1(); });
  router_->startObserving();
  // Type 1 naming the own user is kClearIfOwn: clear, then read.
  Command(1, kMe, kBob);
  QCoreApplication::processEvents();
  // The callback saw the store after the clear, so T1 was already gone.
  EXPECT_FALSE(had_team_at_read);
}

}  // namespace
