/*
 * Runs the window against the user-defaults file, which SetUp deletes before each test, together
 * with a prompts fake that records alerts and a fake secret store. Helpers find fields by their
 * accessible names and drive the type pop-up the way a user choice does. The tests cover the fresh
 * entries and per-type saving, the labels and Escape, tests through real local proxies, timeouts
 * and dropped late results, closing during a test, and the memory-only password note.
 */
#include "ui/menu/network_setting_window_controller.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

#include <string>

#include "base/network/testing/proxy_servers.h"
#include "ui/bridge/proxy_test_link.h"
#include "ui/common/localized_strings.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/util/vela_util.h"

namespace {

// Returns -1 when no default type is saved, which no entry type equals.
int64_t DefaultType() {
  auto setting = VELAUtil::getDefaultProxySetting();
  return setting ? setting->type : -1;
}

class NetworkSettingWindowTest : public ::testing::Test {
 protected:
  // Deleting the defaults file means each test starts with no saved proxy settings.
  void SetUp() override { QFile::remove(VELAUtil::userDefaultsPath()); }

  static void SetTestTarget(uint16_t port) {
    auto settings = VELAUtil::userDefaults();
    settings->setValue("proxy_test_host", "127.0.0.1");
    settings->setValue("proxy_test_port", port);
    VELAUtil::syncUserDefaults(*settings);
  }

  // Picks the proxy type at |index| as a user does in the pop-up.
  static void ChooseType(NetworkSettingWindowController& window, int index) {
    auto* popup = window.findChild<QComboBox*>();
    popup->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, so the helper emits it to reach onTypeChosen.
    emit popup->activated(index);
  }

  // Returns null when no field has that accessible name.
  static QLineEdit* Field(NetworkSettingWindowController& window, const char* accessible) {
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
      if (edit->accessibleName() == accessible) return edit;
    }
    return nullptr;
  }

  static void Fill(NetworkSettingWindowController& window, const QString& host, const QString& port,
                   const QString& user = QString(), const QString& password = QString()) {
    Field(window, "Proxy host")->setText(host);
    Field(window, "Proxy port")->setText(port);
    Field(window, "Proxy user name")->setText(user);
    Field(window, "Proxy password")->setText(password);
  }

  // prompts_ keeps every alert, so callers pass the running total, not the number of new alerts.
  bool WaitForAlerts(int count, int timeout_ms = 15000) {
    return QTest::qWaitFor([&] { return prompts_.alerts().size() >= count; }, timeout_ms);
  }

  zem_test::ScriptedPrompts prompts_;
  zem_test::FakeSecretStore secrets_;
};

TEST_F(NetworkSettingWindowTest, FreshWindowAndTypeChoice) {
  {
    NetworkSettingWindowController window;
    ASSERT_EQ(window.proxyEntries().size(), 3u);
    // Expected entry types in pop-up order: none, HTTP, SOCKS5.
    const int64_t types[] = {0, 4, 3};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(window.proxyEntries()[i].type, types[i]);
      EXPECT_TRUE(window.proxyEntries()[i].host.isEmpty());
      EXPECT_EQ(window.proxyEntries()[i].port, 0);
    }
    EXPECT_EQ(window.proxyEntries()[2].typeName, LocalizedString("PROXY_TYPE_SOCKS5"));
    EXPECT_EQ(window.selectedIndex(), 0);
    EXPECT_FALSE(window.testBtnEnable());

    // Choosing row 2 makes SOCKS5 the default type at once, before any field is filled.
    ChooseType(window, 2);
    EXPECT_EQ(DefaultType(), 3);
    Fill(window, "127.0.0.1", "");
    EXPECT_FALSE(window.testBtnEnable());  // empty port is 0
    QLineEdit* port = Field(window, "Proxy port");
    port->clear();
    QTest::keyClicks(port, "70000");  // the validator stops at 7000
    EXPECT_EQ(port->text(), "7000");
    EXPECT_TRUE(window.testBtnEnable());
    Field(window, "Proxy user name")->setText("bob");
    Field(window, "Proxy password")->setText("pw");
    window.show();
    zem_test::SaveScreenshot(&window, "network_settings_socks5");
    window.close();  // saves
  }
  // A second window reloads everything from the defaults file the first one saved.
  NetworkSettingWindowController again;
  EXPECT_EQ(again.selectedIndex(), 2);
  EXPECT_EQ(again.proxyEntries()[2].host, "127.0.0.1");
  EXPECT_EQ(again.proxyEntries()[2].port, 7000);
  EXPECT_EQ(again.proxyEntries()[2].passWord, "pw");
  // The password reaches the fake secret store as well as the entry.
  EXPECT_EQ(secrets_.secrets.at("im_proxy_3"), "pw");
  EXPECT_TRUE(again.testBtnEnable());
  // Each type keeps its own values.
  ChooseType(again, 1);
  EXPECT_TRUE(Field(again, "Proxy host")->text().isEmpty());
  EXPECT_EQ(DefaultType(), 4);
  ChooseType(again, 2);
  EXPECT_EQ(Field(again, "Proxy host")->text(), "127.0.0.1");
}

TEST_F(NetworkSettingWindowTest, LabelsNameTheirFieldsAndEscapeCloses) {
  NetworkSettingWindowController window;
  int buddies = 0;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->buddy()) ++buddies;
  }
  // One buddy per form row; the password note label has none.
  EXPECT_EQ(buddies, 5);
  window.show();
  QWidget* popup = window.findChild<QComboBox*>();
  // Checks that tab order runs from the pop-up to the host field.
  EXPECT_EQ(popup->nextInFocusChain(), Field(window, "Proxy host"));
  QTest::keyClick(Field(window, "Proxy host"), Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(NetworkSettingWindowTest, TestThroughRealProxies) {
  proxy_test::EchoServer target;
  SetTestTarget(target.port());
  struct Case {
    const char* name;
    proxy_test::RealProxy::Kind kind;
    int index;
    const char* user;
  };
  const Case cases[] = {
      {"microsocks", proxy_test::RealProxy::kMicrosocks, 2, ""},
      {"microsocks with a password", proxy_test::RealProxy::kMicrosocks, 2, "alice"},
      {"tinyproxy", proxy_test::RealProxy::kTinyproxy, 1, ""},
  };
  // Running alert count across cases, because prompts_ is shared by all three windows.
  int alerts = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_test::RealProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(c.kind, c.user, "pw", &error)) << error;
    NetworkSettingWindowController window;
    window.show();
    ChooseType(window, c.index);
    Fill(window, "127.0.0.1", QString::number(proxy.port()), c.user, "pw");
    window.onTestBtnClicked();
    EXPECT_TRUE(window.isTesting());
    ASSERT_TRUE(WaitForAlerts(++alerts));
    EXPECT_EQ(prompts_.alerts().last(), LocalizedString("PROXY_TEST_CONFIGURATION_NO_ERROR"));
    EXPECT_FALSE(window.isTesting());
    EXPECT_FALSE(window.hasTestLink());
    EXPECT_FALSE(window.testProxyTimer()->isActive());  // stopped by the result
  }
}

TEST_F(NetworkSettingWindowTest, SilentProxyTimesOutAndLateResultsAreDropped) {
  QTcpServer silent;  // accepts connections (the kernel does) and never answers
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  // The proxy never answers, so the target is never reached; with a 300 ms limit, the window's
  // timer ends the test with the error alert.
  SetTestTarget(9);
  NetworkSettingWindowController window;
  window.setTestTimeoutMs(300);
  window.show();
  ChooseType(window, 2);
  Fill(window, "127.0.0.1", QString::number(silent.serverPort()));
  window.onTestBtnClicked();
  ASSERT_TRUE(WaitForAlerts(1));
  EXPECT_EQ(prompts_.alerts().last(), LocalizedString("PROXY_TEST_CONFIGURATION_ERROR"));
  EXPECT_FALSE(window.hasTestLink());

  // A result after the end, and one of an older test during a new one,
  // show nothing.
  PostProxyTestResult(&NetworkSettingWindowController::postProxyTestResultNotification,
                      kProxyTestConnected, 1);
  // The first test used generation 1 and this one uses 2, so a result stamped 1 is dropped and the
  // test keeps running under the long limit.
  window.setTestTimeoutMs(60000);
  window.onTestBtnClicked();
  PostProxyTestResult(&NetworkSettingWindowController::postProxyTestResultNotification,
                      kProxyTestConnected, 1);
  QTest::qWait(100);
  EXPECT_EQ(prompts_.alerts().size(), 1);
  EXPECT_TRUE(window.isTesting());

  // The window's own timer firing late (after a cancel) is dropped too.
  window.cancelTextProxy();
  EXPECT_FALSE(window.isTesting());
  EXPECT_FALSE(window.testProxyTimer()->isActive());
  // After the cancel, is_testing_ is false, so a direct timeout posts nothing.
  window.onTestProxyTimeout();
  QTest::qWait(50);
  EXPECT_EQ(prompts_.alerts().size(), 1);
}

TEST_F(NetworkSettingWindowTest, ClosingMidTestStopsItAndSaves) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  SetTestTarget(9);
  NetworkSettingWindowController window;
  window.show();
  ChooseType(window, 1);
  Fill(window, "127.0.0.1", QString::number(silent.serverPort()));
  window.onTestBtnClicked();
  ASSERT_TRUE(window.isTesting());
  Field(window, "Proxy host")->setText("localhost");  // edited, not yet saved
  // close() saves the edited host before it cancels the test, so the HTTP entry stored under type
  // 4 holds "localhost".
  window.close();
  EXPECT_FALSE(window.isTesting());
  EXPECT_FALSE(window.hasTestLink());
  EXPECT_FALSE(window.testProxyTimer()->isActive());
  auto saved = VELAUtil::getProxySetting(4);
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->host, "localhost");
  QTest::qWait(50);
  // A cancel from close shows no alert.
  EXPECT_TRUE(prompts_.alerts().isEmpty());
}

TEST_F(NetworkSettingWindowTest, WithoutAKeyringTheWindowSaysSo) {
  // With no secret store available, saving should reveal the memory-only password note.
  secrets_.available = false;
  NetworkSettingWindowController window;
  window.show();
  ChooseType(window, 2);
  Fill(window, "127.0.0.1", "1080", "bob", "pw");
  window.savePorxySettingData();
  bool shown = false;
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text() == LocalizedString("PROXY_PASSWORD_MEMORY_ONLY")) shown = label->isVisible();
  }
  EXPECT_TRUE(shown);
  zem_test::SaveScreenshot(&window, "network_settings_no_keyring");
}

}  // namespace
