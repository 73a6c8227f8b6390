// The network-settings window: pick a proxy (none, HTTP/1.1, SOCKS5), enter
// its host, port, user name and password, and test it. Each type keeps its
// own saved settings (VELAUtil's proxy persistence); the chosen type
// becomes the default the next login uses.
//
// The test connects a core link socket through the proxy to the test host
// (user defaults "proxy_test_host" / "proxy_test_port"; by default the
// location-service host, port 80) and shows an alert with the outcome. A
// test gives up after testTimeoutMs() (5 s); the first result (connected,
// failed or timed out) ends it, and anything later, or from an older test,
// is dropped.
//
// Ownership: the window owns its test link; closing the window saves the
// fields and stops a running test.
//
// Threads: GUI thread only.
#ifndef UI_MENU_NETWORK_SETTING_WINDOW_CONTROLLER_H_
#define UI_MENU_NETWORK_SETTING_WINDOW_CONTROLLER_H_

#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/util/proxy_setting.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class ProxyTestLink;
struct Notification;

class NetworkSettingWindowController : public QWidget {
  Q_OBJECT

 public:
  explicit NetworkSettingWindowController(QWidget* parent = nullptr);
  ~NetworkSettingWindowController() override;

  // Posts "zem_notification_proxy_result" (object null) with |user_info|.
  // GUI thread; the test link hands its results here through the hop.
  static void postProxyTestResultNotification(const QVariantMap& user_info);

  // Where the test connects to (user defaults, with their defaults).
  static QString testHost();
  static uint16_t testPort();

  // The three entries (no proxy, HTTP/1.1, SOCKS5) and the selected one.
  const std::vector<ProxySetting>& proxyEntries() const { return entries_; }
  int selectedIndex() const { return selected_; }
  bool testBtnEnable() const;
  bool isTesting() const { return is_testing_; }
  bool hasTestLink() const { return static_cast<bool>(test_link_); }
  QTimer* testProxyTimer() const { return test_proxy_timer_; }
  // The test's time limit; tests shorten it.
  int testTimeoutMs() const { return test_timeout_ms_; }
  void setTestTimeoutMs(int ms) { test_timeout_ms_ = ms; }

  // Reloads the three entries from the user defaults and selects the
  // default type's.
  void loadProxySettingData();
  // Copies the fields into the selected entry and saves it.
  void savePorxySettingData();
  void checkTestButtonEnable();
  // Stops a running test (no alert).
  void cancelTextProxy();

  void onTestBtnClicked();
  void onTestProxyTimeout();

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Escape closes the window (saving, as any close does).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void onTypeChosen(int index);
  void onProxyTestResult(const Notification& notification);
  void showEntry(int index);
  void endTest();

  std::vector<ProxySetting> entries_;
  int selected_ = 0;
  bool is_testing_ = false;
  uint64_t test_generation_ = 0;
  int test_timeout_ms_ = 5000;
  std::unique_ptr<ProxyTestLink> test_link_;

  QComboBox* proxyTypePopup_;
  QLineEdit* proxyIPField_;
  QLineEdit* proxyPortField_;
  QLineEdit* proxyUserNameField_;
  QLineEdit* proxyPasswordField_;
  QLabel* passwordNote_;
  QPushButton* testButton_;
  QPushButton* cancelButton_;
  QProgressBar* testingIndicator_;
  QTimer* test_proxy_timer_;
};

#endif  // UI_MENU_NETWORK_SETTING_WINDOW_CONTROLLER_H_
