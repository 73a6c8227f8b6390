// The saved logins against the real core: accounts keep the nickname and
// portrait the core knows of them, show them in the login window's list,
// and follow the logged-in user's own changes across a restart.
#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

#include <memory>
#include <string>

#include "biz/service/enterprise/enterprise_records.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/login/login_info_manager.h"
#include "ui/login/login_users_view_controller.h"
#include "ui/login/login_window_controller.h"
#include "ui/login/update_window_controller.h"
#include "ui/mainwindow/main_window_controller.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kAlice[] = "alice@demo.zem";  // the core's own user
constexpr char kBob[] = "bob@demo.zem";

class SavedLoginsCoreTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    RegisterMessagingServices();
    users_ = std::make_unique<LoginInfoManager>(UsersFile());
  }
  void TearDown() override {
    users_.reset();
    BridgeTest::TearDown();
  }
  QString UsersFile() const { return QString::fromStdString(data_dir_.File("users_info")); }

  // What a sync of the directory and the user information stores.
  void Know(const std::string& user, const std::string& name, uint32_t portrait) {
    vela_->SetDocValue(kEmployeesDataset, user, kEntTagName, name, true);
    vela_->SetDocUInt(kUInfoDataset, user, kUInfoPortrait, portrait, true);
  }

  // The login window's road for |account|, the core answering at once.
  void LogInThroughTheWindow(const QString& account) {
    LoginWindowController window(users_.get());
    window.usernameTextField()->setText(account);
    window.passwordTextField()->setText("pw");
    QTest::keyClick(window.passwordTextField(), Qt::Key_Return);
    ASSERT_TRUE(window.isLogining());
    PostUpdateResult(0, false, "", "");
    MainThreadHop::instance().Drain();
    PostLoginResult(9, 200, false);
    MainThreadHop::instance().Drain();
    ASSERT_FALSE(window.isLogining());
  }

  zem_test::FakeLoginCore login_core_;
  zem_test::FakeSecretStore keyring_;
  zem_test::ScriptedPrompts prompts_;
  zem_test::RecordingWorkspace workspace_;
  std::unique_ptr<LoginInfoManager> users_;
};

QImage Portrait(int id) { return VELAUtil::getImageFromPortrait(id).pixmap(28, 28).toImage(); }

TEST_F(SavedLoginsCoreTest, AccountsShowTheNicknameAndPortraitTheCoreKnows) {
  Know(kAlice, "Alice Liddell", 7);
  Know(kBob, "Bob Stone", 12);
  LogInThroughTheWindow("bob@demo.zem");
  LogInThroughTheWindow("alice@demo.zem");
  // A login while the core knows nothing of the account keeps what was
  // saved of it.
  vela_->RemoveDocItem(kEmployeesDataset, kBob, true);
  LogInThroughTheWindow("bob@demo.zem");
  LogInThroughTheWindow("alice@demo.zem");

  LoginInfoManager restarted(UsersFile());
  ASSERT_EQ(2u, restarted.users().size());
  EXPECT_EQ("Alice Liddell", restarted.findUserLoginInfo(kAlice)->nickname);
  EXPECT_EQ(7, restarted.findUserLoginInfo(kAlice)->portrait);
  EXPECT_EQ("Bob Stone", restarted.findUserLoginInfo(kBob)->nickname);
  EXPECT_EQ(12, restarted.findUserLoginInfo(kBob)->portrait);

  LoginWindowController window(&restarted);
  window.show();
  window.onListUsersButtonPressed();
  LoginUsersViewController* list = window.loginUsersView();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(2, list->numberOfRows());
  const struct {
    const char* account;
    const char* nickname;
    int portrait;
  } rows[] = {{kAlice, "Alice Liddell", 7}, {kBob, "Bob Stone", 12}};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    LoginUserCell* cell = list->cellAt(i);
    EXPECT_EQ(rows[i].account, cell->accountField()->text());
    EXPECT_EQ(rows[i].nickname, cell->nicknameField()->text());
    EXPECT_TRUE(cell->nicknameField()->isVisibleTo(cell));
    EXPECT_EQ(Portrait(rows[i].portrait), cell->portraitView()->pixmap().toImage());
    EXPECT_TRUE(cell->accessibleName().contains(rows[i].nickname));
  }
  zem_test::SaveScreenshot(window.memberListPanel(), "login-users-nicknames");
}

TEST_F(SavedLoginsCoreTest, OwnChangesReachTheSavedListAndSurviveARestart) {
  UserLoginInfo bob;
  bob.username = kBob;
  bob.nickname = "Bob Stone";
  bob.portrait = 12;
  users_->saveLoginUser(bob);
  UserLoginInfo alice;
  alice.username = kAlice;
  users_->saveLoginUser(alice);  // the default: the logged-in user

  MainWindowController main_window(nullptr, users_.get());
  EXPECT_TRUE(login_core_.calls.contains("observe-connection"));
  Heard();
  // A sync brings the own row's new name and portrait; another user's
  // change reaches nobody's saved entry.
  Know(kAlice, "Alice L.", 9);
  Know(kBob, "Robert Stone", 3);
  Heard();
  EXPECT_EQ("Alice L.", users_->findUserLoginInfo(kAlice)->nickname);
  EXPECT_EQ(9, users_->findUserLoginInfo(kAlice)->portrait);
  EXPECT_EQ("Bob Stone", users_->findUserLoginInfo(kBob)->nickname);

  LoginInfoManager restarted(UsersFile());
  EXPECT_EQ("Alice L.", restarted.findUserLoginInfo(kAlice)->nickname);
  EXPECT_EQ(9, restarted.findUserLoginInfo(kAlice)->portrait);
  EXPECT_EQ(12, restarted.findUserLoginInfo(kBob)->portrait);

  // No default account: nothing changes, the file is written again.
  restarted.setUserToBeDefaultUser(QString());
  ASSERT_TRUE(QFile::remove(UsersFile()));
  restarted.onCurrentLoginUserDataChanged();
  LoginInfoManager again(UsersFile());
  EXPECT_EQ("Alice L.", again.findUserLoginInfo(kAlice)->nickname);
}

}  // namespace
