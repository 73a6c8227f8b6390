#include "ui/login/login_window_controller.h"
#include "ui/login/encrypted_archive_file.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/bridge/login_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/common/localized_strings.h"
#include "ui/login/update_window_controller.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/ui_prompts.h"
#include "ui/testing/fakes.h"
#include "ui/testing/run_program.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

using zem_test::FakeLoginCore;
using zem_test::FakeSecretStore;
using zem_test::RecordingWorkspace;
using zem_test::RunProgram;
using zem_test::ScriptedPrompts;
using zem_test::TempDir;

// Posts what the core would and lets the hop run it.
void Deliver(const std::function<void()>& post, const char* name) {
  bool heard = false;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(name), nullptr, [&heard](const Notification&) { heard = true; }, &context);
  post();
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard; }, 5000)) << name;
}
void Step(int step, int code = 0) {
  Deliver([=] { PostLoginResult(step, code, false); },
          zem_notify::vela_notification_login_result);
}
void Update(bool need, const std::string& url = "", const std::string& version = "") {
  Deliver([=] { PostUpdateResult(0, need, url, version); },
          zem_notify::vela_notification_get_update);
}

class LoginWindowTest : public ::testing::Test {
 protected:
  LoginWindowTest() : users_(QString::fromStdString(dir_.File("users_info"))) {}

  std::unique_ptr<LoginWindowController> Window() {
    auto w = std::make_unique<LoginWindowController>(&users_);
    w->show();
    // The keyring is asked once the window has painted.
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->keyringStateKnown(); }, 5000));
    return w;
  }
  void Fill(LoginWindowController& w, const QString& account, const QString& password) {
    w.usernameTextField()->setText(account);
    w.passwordTextField()->setText(password);
  }
  TempDir dir_;
  FakeSecretStore keyring_;
  FakeLoginCore core_;
  ScriptedPrompts prompts_;
  RecordingWorkspace workspace_;
  LoginInfoManager users_;
};

TEST_F(LoginWindowTest, AccountValidationTable) {
  struct Case {
    QString account;
    const char* key;  // null: passes
  };
  const std::vector<Case> cases = {
      {"alice@demo.zem", nullptr},
      {"alice", "ACCOUNT_NO_SUFFIX"},
      {"a@b@demo.zem", "ACCOUNT_NOT_EXIST"},
      {" alice@demo.zem", "ACCOUNT_NOT_EXIST"},
      {"alice@demo.zem ", "ACCOUNT_NOT_EXIST"},  // raw text, not trimmed
      {QString(61, 'a'), "ACCOUNT_MAX_LENGTH_LIMIT"},  // before the "@" checks
      {QString(52, 'a') + "@demo.zem", "ACCOUNT_MAX_LENGTH_LIMIT"},
      {QString(53, 'a') + "@demo.z", nullptr},  // exactly 60
  };
  for (const Case& c : cases) {
    auto w = Window();
    core_.calls.clear();
    Fill(*w, c.account, "pw");
    QTest::keyClick(w->passwordTextField(), Qt::Key_Return);
    if (c.key) {
      EXPECT_EQ(LocalizedString(c.key), w->errorLabel()->text()) << c.account.toStdString();
      EXPECT_TRUE(w->errorLabel()->isVisible());
      EXPECT_TRUE(core_.calls.isEmpty());
      EXPECT_EQ(c.account, w->usernameTextField()->text());
    } else {
      EXPECT_TRUE(w->isLogining()) << c.account.toStdString();
      ASSERT_EQ(1, core_.calls.size());
    }
  }
}

TEST_F(LoginWindowTest, LoginRoadToTheMainWindow) {
  auto w = Window();
  const QString password = QString::fromUtf8("p\xc3\xa4ss\xe5\xaf\x86\xe7\xa0\x81");
  Fill(*w, "Alice@Demo.ZEM", password);
  w->hiddenLoginButton()->setChecked(true);
  QTest::keyClick(w->passwordTextField(), Qt::Key_Return);
  ASSERT_TRUE(w->isLogining());
  EXPECT_TRUE(w->loginProgressView()->isVisible());
  EXPECT_TRUE(w->loginProgressLabel()->text().contains("alice@demo.zem"));
  ASSERT_EQ(1, core_.calls.size());
  EXPECT_TRUE(core_.calls[0].startsWith("begin alice@demo.zem proxy=0 "));
  EXPECT_TRUE(core_.calls[0].endsWith("/Config_vela.xml"));

  Update(false);
  auto md5 = RunProgram("python3", {"-c",
                                    "import hashlib,sys;"
                                    "print(hashlib.md5(sys.stdin.buffer.read()).hexdigest(),end='')"},
                        password.toUtf8());
  ASSERT_EQ(0, md5.exit_code);
  ASSERT_EQ(2, core_.calls.size());
  EXPECT_EQ("login alice@demo.zem " + QString::fromLatin1(md5.out) + " 1", core_.calls[1]);

  const QObject* switched_by = nullptr;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::switch_to_main_window), nullptr,
      [&](const Notification& n) { switched_by = n.object; }, w.get());
  for (int step : {2, 4, 8}) {
    Step(step);
    EXPECT_TRUE(w->isLogining());
    EXPECT_TRUE(w->loginProgressView()->isVisible());
  }
  EXPECT_EQ(2, core_.calls.size());
  EXPECT_EQ(nullptr, switched_by);

  Step(9);
  EXPECT_EQ(w.get(), switched_by);
  ASSERT_EQ(3, core_.calls.size());
  EXPECT_EQ("finish " + VELAUtil::getUserDirectory("alice@demo.zem"), core_.calls[2]);
  ASSERT_NE(nullptr, users_.getLoginUser());
  EXPECT_EQ("alice@demo.zem", users_.getLoginUser()->username);
  EXPECT_TRUE(users_.getLoginUser()->isHidden);
  EXPECT_FALSE(users_.getLoginUser()->isRememberPassword);
  EXPECT_TRUE(keyring_.secrets.empty());
}

TEST_F(LoginWindowTest, ErrorsAndCancelReturnToTheInputPage) {
  auto w = Window();
  Fill(*w, "alice@demo.zem", "pw");
  w->tryToLogin();
  Update(false);
  Step(10, 415);
  EXPECT_FALSE(w->isLogining());
  EXPECT_TRUE(w->loginInputView()->isVisible());
  EXPECT_EQ(LocalizedString("LOGIN_ERROR_0081") + "(415)", w->errorLabel()->text());
  EXPECT_EQ("destroy", core_.calls.last());
  EXPECT_TRUE(users_.users().empty());

  // Cancel (Escape) during the update check: the late answer logs no one in.
  core_.calls.clear();
  w->tryToLogin();
  ASSERT_TRUE(w->isLogining());
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_FALSE(w->isLogining());
  Update(false);
  Step(9);
  EXPECT_EQ(QStringList({core_.calls[0], "destroy"}), core_.calls);
  EXPECT_TRUE(users_.users().empty());

  // Without the services nothing starts and nothing is shown.
  core_.services = false;
  core_.calls.clear();
  w->errorLabel()->clear();
  w->tryToLogin();
  EXPECT_FALSE(w->isLogining());
  EXPECT_EQ(1, core_.calls.size());
}

// A failure is read out (the label's accessible name is the message, with an
// alert), leaves the password selected for typing again, and goes at the
// next edit of either field; a typed password survives account edits.
TEST_F(LoginWindowTest, ErrorIsReadOutAndGoesWithTheNextEdit) {
  std::vector<QWidget*> alerts;
  accessibility::AlertObserver observer = [&alerts](QWidget* w) { alerts.push_back(w); };
  accessibility::setAlertObserverForTesting(&observer);
  auto w = Window();
  Fill(*w, "alice@demo.zem", "wrong");
  w->tryToLogin();
  Update(false);
  Step(10, 301);
  const QString shown = LoginCallback::convertCallbackErrorCodeToText(301);
  EXPECT_EQ(shown, w->errorLabel()->text());
  EXPECT_EQ(shown, w->errorLabel()->accessibleName());
  EXPECT_EQ(std::vector<QWidget*>{w->errorLabel()}, alerts);
  // Drawn in red.
  const QImage drawn = w->errorLabel()->grab().toImage();
  bool red = false;
  for (int y = 0; y < drawn.height() && !red; ++y) {
    for (int x = 0; x < drawn.width() && !red; ++x) {
      const QColor c = drawn.pixelColor(x, y);
      red = c.red() > 150 && c.green() < 90 && c.blue() < 80;
    }
  }
  EXPECT_TRUE(red);
  EXPECT_EQ(w->passwordTextField(), w->focusWidget());
  EXPECT_EQ(5, w->passwordTextField()->selectionLength());

  QTest::keyClicks(w->passwordTextField(), "right");
  EXPECT_EQ("right", w->passwordTextField()->text());
  EXPECT_TRUE(w->errorLabel()->isHidden());

  w->tryToLogin();
  Update(false);
  Step(10, 415);
  ASSERT_FALSE(w->errorLabel()->isHidden());
  w->usernameTextField()->end(false);
  QTest::keyClicks(w->usernameTextField(), "x");
  EXPECT_TRUE(w->errorLabel()->isHidden());
  EXPECT_EQ("right", w->passwordTextField()->text());
  accessibility::setAlertObserverForTesting(nullptr);
}

TEST_F(LoginWindowTest, ReloginResultsNeverReachTheLoginWindow) {
  auto w = Window();
  Fill(*w, "alice@demo.zem", "pw");
  w->tryToLogin();
  Deliver([] { PostLoginResult(10, 415, true); }, zem_notify::vela_notification_relogin_result);
  Deliver([] { PostLoginResult(9, 0, true); }, zem_notify::vela_notification_relogin_result);
  EXPECT_TRUE(w->isLogining());
  EXPECT_TRUE(w->errorLabel()->text().isEmpty());
}

TEST(LoginCallbackTest, ErrorCodeTexts) {
  const std::vector<std::pair<int, QString>> cases = {
      {300, LocalizedString("LOGIN_ERROR_0062")},
      {301, LocalizedString("LOGIN_ERROR_0064")},
      {302, LocalizedString("LOGIN_ERROR_0059")},
      {310, LocalizedString("LOGIN_ERROR_0050")},
      {321, LocalizedString("LOGIN_ERROR_0078")},
      {431, LocalizedString("LOGIN_ERROR_0078")},
      {508, LocalizedString("LOGIN_ERROR_0078")},
      {404, LocalizedString("LOGIN_ERROR_0058")},
      {415, LocalizedString("LOGIN_ERROR_0081") + "(415)"},
      {416, LocalizedString("LOGIN_ERROR_0065")},
      {30412, LocalizedString("LOGIN_ERROR_0065")},
      {423, LocalizedString("LOGIN_ERROR_0074")},
      {430, LocalizedString("LOGIN_ERROR_0074")},
      {30401, LocalizedString("LOGIN_ERROR_0069")},
      {30422, LocalizedString("LOGIN_ERROR_0066")},
      {30500, LocalizedString("LOGIN_ERROR_0067")},
      {30503, LocalizedString("LOGIN_ERROR_0067")},
      {408, LocalizedString("LOGIN_ERROR_0061") + "(408)"},
      {-1, LocalizedString("LOGIN_ERROR_0061") + "(-1)"},
  };
  for (const auto& [code, text] : cases) {
    EXPECT_FALSE(text.startsWith("(")) << code;  // every key has a text
    EXPECT_EQ(text, LoginCallback::convertCallbackErrorCodeToText(code)) << code;
  }
  // What the user reads for what our servers answer: 301 for an unknown
  // account or a wrong password, 415 for a server that cannot be reached.
  const std::vector<std::pair<int, QString>> shown = {
      {301, "The account or the password is wrong."},
      {415, "Cannot connect to the server. Check the network(415)"},
  };
  for (const auto& [code, text] : shown)
    EXPECT_EQ(text, LoginCallback::convertCallbackErrorCodeToText(code)) << code;
}

TEST_F(LoginWindowTest, UpdateSheetOpensOnlyWebAddressesAndQuits) {
  struct Case {
    std::string url;
    bool offered;   // Download enabled
    bool download;  // press Download (else the other button)
    QStringList opened;
  };
  const std::vector<Case> cases = {
      {"https://dl.demo.zem/zem.deb", true, true, {"url https://dl.demo.zem/zem.deb"}},
      {"http://dl.demo.zem/x", true, false, {}},
      {"file:///etc/passwd", false, true, {}},
      {"javascript:alert(1)", false, true, {}},
      {"https:///nohost", false, true, {}},
  };
  for (const Case& c : cases) {
    auto w = Window();
    workspace_.calls.clear();
    Fill(*w, "alice@demo.zem", "pw");
    w->tryToLogin();
    Update(true, c.url, "2.0");
    EXPECT_FALSE(w->isLogining());
    UpdateWindowController* sheet = w->updateWindowController();
    ASSERT_NE(nullptr, sheet);
    EXPECT_TRUE(sheet->tipLabel()->text().contains("2.0"));
    EXPECT_EQ(c.offered, sheet->downloadButton()->isEnabled()) << c.url;
    QSignalSpy quit(w.get(), &LoginWindowController::terminateRequested);
    if (c.download)
      sheet->onDownloadButtonPressed();
    else
      sheet->closeProgramButton()->click();
    EXPECT_EQ(1, quit.count()) << c.url;
    EXPECT_EQ(c.opened, workspace_.calls) << c.url;
    Step(9);  // a late result logs no one in
    EXPECT_TRUE(users_.users().empty());
  }
}

TEST_F(LoginWindowTest, RememberedPasswordIsTheKeyringCredential) {
  {
    auto w = Window();
    EXPECT_TRUE(w->rememberPasswordButton()->isEnabled());
    EXPECT_FALSE(w->keyringLabel()->isVisible());
    Fill(*w, "alice@demo.zem", "demo-alice");
    w->rememberPasswordButton()->setChecked(true);
    w->tryToLogin();
    Update(false);
    Step(9);
  }
  const QString md5 = QString::fromStdString(LoginCore::HashPassword("demo-alice"));
  // The keyring answers later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return keyring_.held.empty(); }, 5000));
  EXPECT_EQ(md5, keyring_.secrets["login_credential/alice@demo.zem"]);
  encrypted_archive::WaitForWrites(users_.filepath());  // saved off the GUI thread
  QFile file(users_.filepath());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));

  // A new window fills the account and a placeholder, and sends the
  // credential as it is.
  core_.calls.clear();
  auto w = Window();
  EXPECT_EQ("alice@demo.zem", w->usernameTextField()->text());
  EXPECT_TRUE(w->rememberPasswordButton()->isChecked());
  EXPECT_FALSE(w->passwordTextField()->text().isEmpty());
  EXPECT_NE("demo-alice", w->passwordTextField()->text());
  EXPECT_EQ(QLineEdit::Password, w->passwordTextField()->echoMode());
  w->tryToLogin();
  Update(false);
  EXPECT_EQ("login alice@demo.zem " + md5 + " 0", core_.calls.last());
  w->cancelLogin();

  // Typing another account clears the password; typing it back fills it.
  w->usernameTextField()->setText("bob@demo.zem");
  EXPECT_TRUE(w->passwordTextField()->text().isEmpty());
  EXPECT_FALSE(w->loginButton()->isEnabled());
  w->usernameTextField()->setText("ALICE@demo.zem");
  EXPECT_FALSE(w->passwordTextField()->text().isEmpty());

  // Without "remember" the credential leaves the keyring at the next login.
  w->rememberPasswordButton()->setChecked(false);
  w->tryToLogin();
  Update(false);
  Step(9);
  EXPECT_TRUE(keyring_.secrets.empty());
}

// The keyring answers over D-Bus: the window is made and painted before
// it is asked, and a login before then asks at once.
TEST_F(LoginWindowTest, KeyringIsAskedAfterTheFirstPaint) {
  UserLoginInfo alice;
  alice.username = "alice@demo.zem";
  alice.isRememberPassword = true;
  users_.saveLoginUser(alice);
  const QString md5 = QString::fromStdString(LoginCore::HashPassword("demo-alice"));
  keyring_.secrets["login_credential/alice@demo.zem"] = md5;

  auto w = std::make_unique<LoginWindowController>(&users_);
  EXPECT_EQ(0, keyring_.asked);
  EXPECT_EQ("alice@demo.zem", w->usernameTextField()->text());
  EXPECT_TRUE(w->passwordTextField()->text().isEmpty());
  EXPECT_FALSE(w->loginButton()->isEnabled());
  w->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w->keyringStateKnown(); }, 5000));
  EXPECT_FALSE(w->passwordTextField()->text().isEmpty());
  EXPECT_TRUE(w->rememberPasswordButton()->isChecked());
  EXPECT_TRUE(w->loginButton()->isEnabled());

  // A password typed before the keyring answered is the user's.
  auto typed = std::make_unique<LoginWindowController>(&users_);
  typed->passwordTextField()->setText("typed");
  typed->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return typed->keyringStateKnown(); }, 5000));
  EXPECT_EQ("typed", typed->passwordTextField()->text());

  // Return before any paint: the keyring is asked then, and the remembered
  // credential goes out.
  typed.reset();
  w.reset();
  core_.calls.clear();
  auto hidden = std::make_unique<LoginWindowController>(&users_);
  hidden->tryToLogin();
  EXPECT_TRUE(hidden->keyringStateKnown());
  Update(false);
  ASSERT_FALSE(core_.calls.isEmpty());
  EXPECT_EQ("login alice@demo.zem " + md5 + " 0", core_.calls.last());
  hidden->cancelLogin();
}

// A keyring with no keyring made yet asks the user for one first, in a
// window of its own, for as long as she takes: the main window opens
// meanwhile and the password is kept once she has answered. When the
// keyring does not keep it (she cancelled), the saved login no longer says
// "remember" and she is told; a keyring that keeps it after she logged in
// again without "remember" gives it back up.
TEST_F(LoginWindowTest, TheKeyringMayAskTheUserFirst) {
  keyring_.hold_writes = true;
  const QString key = QStringLiteral("login_credential/alice@demo.zem");
  const QString md5 = QString::fromStdString(LoginCore::HashPassword("demo-alice"));
  struct Case {
    const char* what;
    bool keep;                 // how the keyring ends the write
    bool remember_meanwhile;  // "remember" on a second login before it ends
    bool kept;                 // the credential in the keyring then
    bool remembered;           // the saved login's "remember"
    bool alert;
  };
  const Case cases[] = {
      {"kept", true, true, true, true, false},
      {"not kept", false, true, false, false, true},
      {"kept, but no longer wanted", true, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    keyring_.secrets.clear();
    const int alerts = prompts_.alerts().size();
    auto w = Window();
    Fill(*w, "alice@demo.zem", "demo-alice");
    w->rememberPasswordButton()->setChecked(true);
    bool switched = false;
    NotificationCenter::defaultCenter().addObserver(
        QLatin1String(zem_notify::switch_to_main_window), nullptr,
        [&](const Notification&) { switched = true; }, w.get());
    w->tryToLogin();
    Update(false);
    Step(9);
    EXPECT_TRUE(switched);  // not held up by the keyring's question
    ASSERT_EQ(1u, keyring_.held.size());
    ASSERT_NE(nullptr, users_.getLoginUser());
    EXPECT_TRUE(users_.getLoginUser()->isRememberPassword);
    if (!c.remember_meanwhile) {
      w = Window();
      Fill(*w, "alice@demo.zem", "demo-alice");
      w->rememberPasswordButton()->setChecked(false);
      w->tryToLogin();
      Update(false);
      Step(9);
    }
    keyring_.answerWrites(c.keep);
    EXPECT_EQ(c.kept, keyring_.secrets.count(key) == 1);
    if (c.kept) {
      EXPECT_EQ(md5, keyring_.secrets[key]);
    }
    EXPECT_EQ(c.remembered, users_.getLoginUser()->isRememberPassword);
    ASSERT_EQ(alerts + (c.alert ? 1 : 0), prompts_.alerts().size());
    if (c.alert) {
      EXPECT_EQ(LocalizedString("LOGIN_REMEMBER_FAILED"), prompts_.alerts().last());
    }
  }
}

TEST_F(LoginWindowTest, NoKeyringDisablesRemember) {
  keyring_.available = false;
  auto w = Window();
  EXPECT_FALSE(w->rememberPasswordButton()->isEnabled());
  EXPECT_TRUE(w->keyringLabel()->isVisible());
  EXPECT_EQ(LocalizedString("LOGIN_REMEMBER_NO_KEYRING"), w->keyringLabel()->text());
  zem_test::SaveScreenshot(w.get(), "login-window-no-keyring");
}

TEST_F(LoginWindowTest, SavedAccountsList) {
  for (const char* name : {"c@demo.zem", "b@demo.zem", "a@demo.zem"}) {
    UserLoginInfo info;
    info.username = name;
    users_.saveLoginUser(info);
  }
  auto w = Window();
  EXPECT_EQ("a@demo.zem", w->usernameTextField()->text());
  EXPECT_TRUE(w->listUserButton()->isEnabled());
  QTest::keyClick(w->usernameTextField(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(nullptr, w->memberListPanel());
  LoginUsersViewController* list = w->loginUsersView();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(108, list->height());
  zem_test::SaveScreenshot(w->memberListPanel(), "login-users-list");

  // The delete button shows only while the mouse is over its row.
  LoginUserCell* row = list->cellAt(1);
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(row, &enter);
  EXPECT_TRUE(row->deleteButton()->isVisibleTo(row));
  EXPECT_FALSE(list->cellAt(0)->deleteButton()->isVisibleTo(list->cellAt(0)));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(row, &leave);
  EXPECT_FALSE(row->deleteButton()->isVisibleTo(row));

  // Down, Return: the second account is shown and the list closes.
  QTest::keyClick(list, Qt::Key_Down);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(nullptr, w->memberListPanel());
  EXPECT_EQ("b@demo.zem", w->usernameTextField()->text());

  // Delete asks; "remove account only" (0), then cancel (2).
  w->onListUsersButtonPressed();
  list = w->loginUsersView();
  prompts_.Choose(0);
  QTest::keyClick(list, Qt::Key_Delete);  // the first row: a@demo.zem
  EXPECT_EQ(1, prompts_.questions().size());
  EXPECT_TRUE(prompts_.questions()[0].contains("a@demo.zem"));
  EXPECT_EQ(nullptr, users_.findUserLoginInfo("a@demo.zem"));
  EXPECT_EQ(2, list->numberOfRows());
  prompts_.Choose(2);
  list->onDeleteButtonPressed(0);
  EXPECT_EQ(2u, users_.users().size());

  // Removing every account closes the list and empties the form.
  prompts_.Choose(0);
  list->onDeleteButtonPressed(0);
  prompts_.Choose(0);
  list->onDeleteButtonPressed(0);
  EXPECT_TRUE(users_.users().empty());
  EXPECT_EQ(nullptr, w->memberListPanel());
  EXPECT_TRUE(w->usernameTextField()->text().isEmpty());
  EXPECT_FALSE(w->listUserButton()->isEnabled());
}

// Return on the real "delete this account?" question (Delete on the saved
// account's row) keeps the saved login and its data: Cancel is the
// question's default button.
TEST_F(LoginWindowTest, ReturnOnTheDeleteQuestionKeepsTheSavedLogin) {
  UserLoginInfo bob;
  bob.username = "bob@demo.zem";
  users_.saveLoginUser(bob);
  const QString data = VELAUtil::getUserDirectory("bob@demo.zem");
  ASSERT_TRUE(QDir().mkpath(data));
  QFile kept(data + "msg.db");
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.close();
  UiPrompts::setCurrent(nullptr);  // the real question box, not the scripted one

  auto w = Window();
  QTest::keyClick(w->usernameTextField(), Qt::Key_Down, Qt::AltModifier);
  ASSERT_NE(nullptr, w->loginUsersView());
  QTest::keyClick(w->loginUsersView(), Qt::Key_Delete);
  QPointer<QMessageBox> box;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (box = w->findChild<QMessageBox*>()) != nullptr && box->isVisible(); }, 5000));
  EXPECT_TRUE(box->text().contains("bob@demo.zem"));
  QTest::keyClick(box, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, 5000));

  EXPECT_NE(nullptr, users_.findUserLoginInfo("bob@demo.zem"));
  EXPECT_EQ("bob@demo.zem", w->usernameTextField()->text().toStdString());
  encrypted_archive::WaitForWrites(users_.filepath());
  LoginInfoManager reread(users_.filepath());
  EXPECT_NE(nullptr, reread.findUserLoginInfo("bob@demo.zem"));
  EXPECT_TRUE(QFile::exists(data + "msg.db"));
}

// What the user types into a fresh window goes where it belongs: with the
// account filled (a saved account, also the window a kick-out brings back)
// the focus is in Password, so a typed password never shows in Account;
// it replaces a remembered one. With no account, the focus is in Account.
TEST_F(LoginWindowTest, TypingGoesToThePasswordWhenTheAccountIsFilled) {
  struct Case {
    const char* name;
    const char* saved;     // the default saved account, or null
    bool remembered;       // its password is in the keyring
    bool kicked;           // the window came back after a kick-out
    QString account;       // the account field after typing
    QString password;      // the password field after typing
  };
  const std::vector<Case> cases = {  // in this order: the first saves nothing
      {"nothing saved", nullptr, false, false, "bob@demo.zem", ""},
      {"saved account", "bob@demo.zem", false, false, "bob@demo.zem", "demo-bob"},
      {"after a kick-out", "bob@demo.zem", false, true, "bob@demo.zem", "demo-bob"},
      {"remembered password", "bob@demo.zem", true, false, "bob@demo.zem", "demo-bob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    keyring_.secrets.clear();
    if (c.saved) {
      UserLoginInfo info;
      info.username = c.saved;
      info.isRememberPassword = c.remembered;
      users_.saveLoginUser(info);
      if (c.remembered) {
        keyring_.secrets[QStringLiteral("login_credential/") + c.saved] =
            QString::fromStdString(LoginCore::HashPassword("demo-alice"));
      }
    }
    auto w = Window();
    if (c.kicked) {
      NotificationCenter::defaultCenter().postNotification(
          QLatin1String(zem_notify::vela_notification_show_alert_for_kicked), nullptr, {});
      EXPECT_EQ(LocalizedString("ANOTHER_LOGIN"), w->errorLabel()->text());
    }
    // As a user types: into whatever has the focus.
    QWidget* focus = w->focusWidget();
    ASSERT_NE(nullptr, focus);
    QTest::keyClicks(focus, c.saved ? "demo-bob" : "bob@demo.zem");
    EXPECT_EQ(c.account.toStdString(), w->usernameTextField()->text().toStdString());
    EXPECT_EQ(c.password.toStdString(), w->passwordTextField()->text().toStdString());
  }
}

TEST_F(LoginWindowTest, KeyboardOrderAndNames) {
  auto w = Window();
  const std::vector<QWidget*> order = {w->usernameTextField(), w->passwordTextField(),
                                       w->rememberPasswordButton(), w->hiddenLoginButton(),
                                       w->loginButton()};
  for (size_t i = 0; i + 1 < order.size(); ++i)
    EXPECT_EQ(order[i + 1], order[i]->nextInFocusChain()) << i;
  for (QWidget* widget : {static_cast<QWidget*>(w->usernameTextField()),
                          static_cast<QWidget*>(w->passwordTextField()),
                          static_cast<QWidget*>(w->listUserButton())})
    EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
  Fill(*w, "alice@demo.zem", "pw");
  zem_test::SaveScreenshot(w.get(), "login-window");
}

}  // namespace
