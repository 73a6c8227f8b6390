// The dock menu as it is rebuilt from the unread list and the presence:
// without a core, with team events only, and mixed; the log-out rule; and
// what choosing its items does.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QMenu>

#include <functional>
#include <memory>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/menu/dock_menu_controller.h"
#include "ui/testing/shell_fakes.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

// One line per item: "-" for a separator, else the title, " [off]" when
// disabled, " [x]" when checked; a submenu's items follow with "> ".
QStringList Describe(QMenu* menu, const QString& indent = QString()) {
  QStringList out;
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) {
      out << indent + "-";
      continue;
    }
    QString line = indent + action->text();
    if (!action->isEnabled()) line += " [off]";
    if (action->isChecked()) line += " [x]";
    out << line;
    // The recursion adds "> " per level, so an item two submenus deep would read "> > ".
    if (action->menu()) out << Describe(action->menu(), indent + "> ");
  }
  return out;
}

// Depth-first search by exact title through the submenus; the first match wins and nullptr means
// no item has that title, so callers that dereference the result need the title to exist.
QAction* Find(QMenu* menu, const QString& text) {
  for (QAction* action : menu->actions()) {
    if (action->text() == text) return action;
    if (action->menu()) {
      if (QAction* inner = Find(action->menu(), text)) return inner;
    }
  }
  return nullptr;
}

// Posts the unread update that the manager listens for; these tests use type 0 for contacts, 1 for
// teams and 9 for notices, the session types that ChoosingItems later checks.
void PostUnread(const QString& id, qint64 type) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_unread_msg, nullptr,
      {{session_view_controller_session_id, id},
       {session_view_controller_session_type, QVariant::fromValue(type)}});
}

// Every event comes from user "u9" and uses the team id as the team name; ChoosingItems expects
// the window factory to receive exactly that team and user.
void PostTeamEvent(int type, const QString& team) {
  NotificationCenter::defaultCenter().postNotification(vela_notification_team_status_bar, nullptr,
                                                       {{team_command_type, type},
                                                        {team_command_team_id, team},
                                                        {team_command_user_id, "u9"},
                                                        {team_command_team_name, team},
                                                        {team_command_extra_data, ""}});
}

// The scripted core, the unread list, the menu and its controller, and
// every notification heard.
struct Env {
  // The manager starts listening before the controller is given it; the catch-all observer (empty
  // name) is added last and is tied to context.
  Env() {
    manager.initListemEvents();
    dock.initDockMenuController(&menu, &manager);
    NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard.push_back(n); }, &context);
  }
  QStringList HeardNames() const {
    QStringList out;
    for (const Notification& n : heard) out << n.name;
    return out;
  }
  // Scripts the mixed case: a notice, a team event, a contact and a team.
  void Mixed() {
    core.names["u1"] = "Alice";
    core.team_names["t1"] = "Sales";
    core.notices[42] = {"Fire drill", false};
    core.unread["u1"] = 3;
    core.unread["t1"] = 120;
    // The notice id is posted as the text "42", the key set in core.notices.
    PostUnread("u1", 0);
    PostUnread("42", 9);
    PostTeamEvent(5, "T1");
    PostUnread("t1", 1);
    // Cleared so that only notifications caused after the setup, such as those from triggering
    // items, are inspected.
    heard.clear();
  }

  // Members are built in declaration order, so the scripted core exists before the manager and the
  // controller are set up in the constructor.
  zem_test::ScriptedUnreadSources core;
  UnreadMsgManager manager;
  QMenu menu;
  DockMenuController dock;
  QObject context;
  std::vector<Notification> heard;
};

// Each case builds a fresh Env, so no unread entry or presence carries over from one case to the
// next.
TEST(DockMenu, ItemsByState) {
  struct Case {
    const char* name;
    std::function<void(Env&)> setup;
    QStringList expected;
  };
  const std::vector<Case> cases = {
      {"no core: only the presence item, no separator before it",
       [](Env& e) { e.core.core = false; },
       {"Status", "> Online [off]", "> Busy [off]", "> Away [off]", "> Invisible [off]", "> -",
        "> Log In", "> Log Out [off]"}},
      {"core without the presence service",
       [](Env& e) { e.core.own_presence.reset(); },
       {"No unread messages [off]", "-", "Status", "> Online [off]", "> Busy [off]", "> Away [off]",
        "> Invisible [off]", "> -", "> Log In", "> Log Out [off]"}},
      {"nothing unread, online",
       [](Env&) {},
       {"No unread messages [off]", "-", "Status", "> Online [x]", "> Busy", "> Away",
        "> Invisible", "> -", "> Log In [off]", "> Log Out"}},
      {"team events only: header, team item, no separator between",
       [](Env& e) {
         // Two events on different teams count as two in the single "Team messages" item; with
         // only team events, no separator follows the header.
         PostTeamEvent(6, "T1");
         PostTeamEvent(1, "T2");
         // With this presence the expected marks check Busy.
         e.core.own_presence = 257u;
       },
       {"Unread messages [off]", "Team messages(2)", "-", "Status", "> Online", "> Busy [x]",
        "> Away", "> Invisible", "> -", "> Log In [off]", "> Log Out"}},
      {"mixed",
       [](Env& e) {
         e.Mixed();
         // Notices and team events form the first block under the header, contacts and teams the
         // second, in the order they were posted.
         e.core.own_presence = 2u;
       },
       {"Unread messages [off]", "Fire drill", "Team messages(1)", "-", "Alice(3)", "Sales(120)",
        "-", "Status", "> Online", "> Busy", "> Away", "> Invisible [x]", "> -", "> Log In [off]",
        "> Log Out"}},
      {"logged out and offline: log out stays enabled",
       [](Env& e) {
         // Logged out with presence 0: the presence items are disabled, and Log In and Log Out are
         // both enabled.
         e.core.logged_in = false;
         e.core.own_presence = 0u;
       },
       {"No unread messages [off]", "-", "Status", "> Online [off]", "> Busy [off]", "> Away [off]",
        "> Invisible [off]", "> -", "> Log In", "> Log Out"}},
      {"logged out with a cached presence: log out disabled",
       [](Env& e) {
         // Logged out but with a non-zero presence: the Away mark still follows it, and Log In and
         // Log Out are both disabled.
         e.core.logged_in = false;
         e.core.own_presence = 258u;
       },
       {"No unread messages [off]", "-", "Status", "> Online", "> Busy", "> Away [x]",
        "> Invisible", "> -", "> Log In [off]", "> Log Out [off]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    c.setup(env);
    env.dock.initDockMenu();
    EXPECT_EQ(c.expected, Describe(&env.menu));
    // The presence items are one exclusive group: radio marks.
    QAction* online = Find(&env.menu, QStringLiteral("Online"));
    ASSERT_NE(nullptr, online);
    ASSERT_NE(nullptr, online->actionGroup());
    EXPECT_TRUE(online->actionGroup()->isExclusive());
    // Only the four presence items are in the group; the separator and the log in/out items are
    // outside it.
    EXPECT_EQ(4, online->actionGroup()->actions().size());
    // Rebuilt from scratch: a second build gives the same menu.
    env.dock.initDockMenu();
    EXPECT_EQ(c.expected, Describe(&env.menu));
  }
}

// Only the logged-out path is checked; each presence must produce its line exactly once in a
// single build.
TEST(DockMenu, LogOutRuleIsLogged) {
  struct Case {
    uint32_t presence;
    const char* line;
  };
  const Case cases[] = {
      {0, "user is not login press is offline, menu enbale is yes"},
      {1, "user is not login press is not offline, menu enbale is NO"},
  };
  for (const Case& c : cases) {
    // Created before Env, so lines logged while the environment is set up are captured too.
    qbase::testing::LogCapture log;
    Env env;
    env.core.logged_in = false;
    env.core.own_presence = c.presence;
    env.dock.initDockMenu();
    // The presence is printed on failure to tell the two cases apart.
    EXPECT_EQ(1u, log.Count(c.line)) << c.presence;
  }
}

TEST(DockMenu, ChoosingItems) {
  Env env;
  env.Mixed();
  env.dock.initDockMenu();

  // A notice: open, show the notice list (session type 9), its entry gone.
  Find(&env.menu, "Fire drill")->trigger();
  // The order matters: open_zem first, then showing the sessions, then the UI refresh for the
  // shortened unread list.
  ASSERT_EQ((QStringList{open_zem, vela_notification_show_sessions,
                         vela_notification_update_unread_msg_to_ui}),
            env.HeardNames());
  const Notification& show = env.heard[1];
  EXPECT_EQ(&env.dock, show.object);
  // An empty result means the user info passes CheckUserInfo for that notification name.
  EXPECT_TRUE(CheckUserInfo(show.name, show.user_info).isEmpty());
  EXPECT_EQ("42", show.user_info.value(session_view_controller_session_id).toString());
  EXPECT_EQ(9, show.user_info.value(session_view_controller_session_type).toLongLong());
  // Passes whether the key holds an empty string or is absent, since both read back as "".
  EXPECT_EQ(QString(""), show.user_info.value(show_sessions_need_update_left).toString());
  EXPECT_EQ(&env.dock, env.heard[2].object);
  // Choosing the notice removes it from the manager's system list.
  EXPECT_TRUE(env.manager.unreadSystemMsgArray().empty());

  // A contact and a team: session types 0 and 1.
  env.heard.clear();
  Find(&env.menu, "Alice(3)")->trigger();
  Find(&env.menu, "Sales(120)")->trigger();
  // Each session item posts three notifications, so the second item's show-sessions notification
  // is at index 4.
  ASSERT_EQ(6u, env.heard.size());
  EXPECT_EQ(0, env.heard[1].user_info.value(session_view_controller_session_type).toLongLong());
  EXPECT_EQ(1, env.heard[4].user_info.value(session_view_controller_session_type).toLongLong());
  EXPECT_TRUE(env.manager.unreadSessionMsgArray().empty());

  // Team events open their windows and leave the list.
  env.heard.clear();
  QStringList made;
  // Only the middle factory is set; the other two are null, and this one returns nullptr after
  // recording its arguments.
  UnreadMsgManager::setTeamEventWindowFactories({nullptr,
                                                 [&](const QString& team, const QString& user) {
                                                   made << team + " " + user;
                                                   return nullptr;
                                                 },
                                                 nullptr});
  Find(&env.menu, "Team messages(1)")->trigger();
  // Reset right after the trigger, so the factory that captures made does not outlive this block.
  UnreadMsgManager::setTeamEventWindowFactories({});
  EXPECT_EQ(QStringList{"T1 u9"}, made);
  // After the notice, both sessions and the team event have been chosen, nothing is left unread.
  EXPECT_EQ(0, env.manager.getUnreadCount());

  // Presence, log out, log in.
  env.heard.clear();
  for (const char* title : {"Busy", "Away", "Invisible"}) Find(&env.menu, title)->trigger();
  // Each choice reaches the core as its presence value, in the order chosen.
  EXPECT_EQ((std::vector<uint32_t>{257, 258, 2}), env.core.presence_updates);
  Find(&env.menu, "Log Out")->trigger();
  // Log Out only posts the dock logout notification; MainMenuGeneralHandler observes it and runs
  // its logout.
  EXPECT_EQ(QStringList{vela_notification_logout_from_dock}, env.HeardNames());
}

TEST(DockMenu, LogInGoesToTheMainWindowWithACoreElseToTheLoginWindow) {
  // Presence 0 leaves Log In enabled in both runs, so it can be triggered with and without a core.
  for (bool core : {true, false}) {
    Env env;
    env.core.own_presence = 0u;
    env.core.core = core;
    env.dock.initDockMenu();
    Find(&env.menu, "Log In")->trigger();
    EXPECT_EQ(QStringList{core ? vela_notification_login_to_mainwindow
                               : vela_notification_login_to_loginwindow},
              env.HeardNames());
    // The controller is the sender, so observers can tell where the login came from.
    EXPECT_EQ(&env.dock, env.heard[0].object);
  }
}

}  // namespace
