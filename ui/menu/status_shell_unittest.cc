// The tray icon, dock menu, launcher and unread list behind the main menu's
// handler: an unread change reaches the icon's count, the launcher badge and
// the attention request; a click opens the pop-up and the next change
// closes it; the dock menu is rebuilt on request; the logout's ignore-all
// empties the list.
#include <gtest/gtest.h>

#include <QMenu>
#include <QTimer>

#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "ui/bridge/preference_store.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/menu/main_menu_general_handler.h"
#include "ui/menu/status_shell.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/shell_fakes.h"
#include "ui/unread/status_popup_view_controller.h"
#include "ui/util/user_preferences.h"
#include "ui/util/windows_manager.h"

namespace {

using namespace zem_notify;

class StatusShellTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    ASSERT_TRUE(vela_->RegisterService(new PresService()));
    ASSERT_TRUE(vela_->RegisterService(new PreferenceService()));
    for (int key : {PreferenceKey::ShowIconInStatusMenu, PreferenceKey::ShowUnreadMsgInDock, PreferenceKey::JumpIconInDock})
      PreferenceStore::current().setNumber(key, 1);
    handler_ = std::make_unique<MainMenuGeneralHandler>();
    handler_->loginStateTimer()->stop();
    shell_ = std::make_unique<StatusShell>(handler_.get());
  }
  void TearDown() override {
    shell_.reset();
    handler_.reset();
    WindowsManager::releaseManager();
    BridgeTest::TearDown();
  }
  void PostUnread(const QString& id, qint64 type) {
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_update_unread_msg, nullptr,
        {{session_view_controller_session_id, id},
         {session_view_controller_session_type, QVariant::fromValue(type)}});
  }

  zem_test::ScriptedUnreadSources unread_core_;
  zem_test::RecordingDock dock_;
  std::unique_ptr<MainMenuGeneralHandler> handler_;
  std::unique_ptr<StatusShell> shell_;
};

TEST_F(StatusShellTest, UnreadChangesReachIconBadgeAndAttention) {
  unread_core_.unread["u1"] = 3;
  PostUnread("u1", 0);
  NotificationCenter::defaultCenter().postNotification(vela_notification_team_status_bar, nullptr,
                                                       {{team_command_type, 5},
                                                        {team_command_team_id, "T1"},
                                                        {team_command_user_id, "u2"},
                                                        {team_command_team_name, "Sales"},
                                                        {team_command_extra_data, ""}});
  EXPECT_EQ((std::vector<int64_t>{3, 4}), dock_.badges);
  EXPECT_EQ(2u, dock_.attention.size());
  EXPECT_EQ(4, shell_->statusItem()->shownCount());

  // The launcher badge off: the badge is cleared ("" becomes 0).
  PreferenceStore::current().setNumber(PreferenceKey::ShowUnreadMsgInDock, 2);
  handler_->updateDockBadgeLabel(4);
  EXPECT_EQ(0, dock_.badges.back());

  // A click opens the pop-up with the rows; the next change closes it.
  emit shell_->statusItem()->clicked();
  ASSERT_NE(nullptr, shell_->statusItem()->popup());
  EXPECT_TRUE(shell_->statusItem()->popup()->isVisible());
  EXPECT_EQ(7, shell_->statusItem()->popup()->numberOfRows());  // open, -, team, -, u1, -, ignore
  unread_core_.unread["u1"] = 0;
  PostUnread("u1", 0);
  EXPECT_EQ(nullptr, shell_->statusItem()->popup());
  EXPECT_EQ(1, shell_->statusItem()->shownCount());

  // The dock menu as the desktop asks for it.
  QMenu* menu = shell_->applicationDockMenu();
  ASSERT_EQ(shell_->dynamicDockMenu(), menu);
  QStringList titles;
  for (QAction* a : menu->actions()) titles << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ((QStringList{"Unread messages", "Team messages(1)", "-", "Status"}), titles);

  // The logout's ignore-all.
  handler_->statusHooks().ignoreAllUnreadMsg();
  EXPECT_EQ(0, handler_->statusHooks().unreadCount());
}

TEST_F(StatusShellTest, TheHooksGoWithTheShell) {
  EXPECT_TRUE(static_cast<bool>(handler_->statusHooks().showStatusPopup));
  shell_.reset();
  EXPECT_FALSE(static_cast<bool>(handler_->statusHooks().showStatusPopup));
  handler_->activeStatusIconClicked();  // nothing left to call: no crash
}

}  // namespace
