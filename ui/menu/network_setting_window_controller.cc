/*
 * Builds the proxy settings window and keeps one ProxySetting per proxy type in entries_, in the
 * same order as the type pop-up; selected_ indexes both. Index 0 is the no-proxy row, and its
 * fields are disabled. Field edits are copied into the selected entry and saved on each
 * editingFinished, on a type change and on close. A test builds a ProxyTestLink from the selected
 * entry and arms a single-shot timer. Results arrive as proxy-result notifications stamped with
 * test_generation_, and the first one that matches the current generation ends the test and shows
 * an alert.
 */
#include "ui/menu/network_setting_window_controller.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/bridge/core_session.h"
#include "ui/bridge/proxy_test_link.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/vela_util.h"

namespace {

// User-default keys read by testHost() and testPort(); an empty host or a missing or out-of-range
// port falls back to the location host or kDefaultTestPort.
constexpr char kTestHostKey[] = "proxy_test_host";
constexpr char kTestPortKey[] = "proxy_test_port";
constexpr uint16_t kDefaultTestPort = 80;
// The link socket's own limit for connecting through the proxy.
constexpr uint32_t kTestConnectTimeoutS = 10;

struct TypeRow {
  int64_t type;
  const char* name_key;
};
// loadProxySettingData fills entries_ and the pop-up in this order, so a pop-up index, an entries_
// index and selected_ all name the same type.
constexpr TypeRow kTypes[] = {
    {kProxySettingNone, "PROXY_TYPE_NOPROXY"},
    {kProxySettingHttp, "PROXY_TYPE_HTTP11"},
    {kProxySettingSocks5, "PROXY_TYPE_SOCKS5"},
};

// 0-65535, nothing beyond: QIntValidator alone lets "70000" stand as
// "intermediate" input.
class PortValidator : public QIntValidator {
 public:
  explicit PortValidator(QObject* parent) : QIntValidator(0, 65535, parent) {}
  // Example: typing "70000" makes QIntValidator answer Intermediate; turning that into Invalid
  // rejects the last keystroke, so the field keeps "7000". Empty input stays Intermediate so the
  // field can be cleared.
  State validate(QString& input, int& pos) const override {
    const State state = QIntValidator::validate(input, pos);
    if (state == Intermediate && !input.isEmpty()) return Invalid;
    return state;
  }
};

// Port text to number: empty is 0; the validator keeps the rest in range.
int64_t PortOf(const QString& text) { return text.trimmed().toInt(); }

}  // namespace

// Every widget must exist before loadProxySettingData, which writes into the pop-up and the
// fields; the final checkTestButtonEnable sets the button for the loaded selection.
NetworkSettingWindowController::NetworkSettingWindowController(QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setWindowTitle(LocalizedString("NETWORK_SETTING_TITLE"));
  setObjectName(QStringLiteral("NetworkSettingWindow"));

  proxyTypePopup_ = new QComboBox(this);
  proxyIPField_ = new QLineEdit(this);
  proxyPortField_ = new QLineEdit(this);
  proxyPortField_->setValidator(new PortValidator(proxyPortField_));
  proxyUserNameField_ = new QLineEdit(this);
  proxyPasswordField_ = new QLineEdit(this);
  proxyPasswordField_->setEchoMode(QLineEdit::Password);
  passwordNote_ = new QLabel(LocalizedString("PROXY_PASSWORD_MEMORY_ONLY"), this);
  passwordNote_->setWordWrap(true);
  passwordNote_->setVisible(false);
  testButton_ = new QPushButton(LocalizedString("PROXY_TEST_BUTTON"), this);
  cancelButton_ = new QPushButton(LocalizedString("CANCEL"), this);
  testingIndicator_ = new QProgressBar(this);
  testingIndicator_->setRange(0, 0);  // busy
  testingIndicator_->setTextVisible(false);
  testingIndicator_->setMaximumWidth(80);
  testingIndicator_->setVisible(false);
  test_proxy_timer_ = new QTimer(this);
  test_proxy_timer_->setSingleShot(true);

  // The accessible names double as lookup keys: the unit test finds each field by its name.
  const struct {
    QWidget* field;
    const char* label_key;
    const char* name;
  } rows[] = {
      {proxyTypePopup_, "PROXY_TYPE_LABEL", "Proxy type"},
      {proxyIPField_, "PROXY_HOST_LABEL", "Proxy host"},
      {proxyPortField_, "PROXY_PORT_LABEL", "Proxy port"},
      {proxyUserNameField_, "PROXY_USER_LABEL", "Proxy user name"},
      {proxyPasswordField_, "PROXY_PASSWORD_LABEL", "Proxy password"},
  };
  auto* form = new QFormLayout();
  for (const auto& row : rows) {
    auto* label = new QLabel(LocalizedString(row.label_key), this);
    label->setBuddy(row.field);
    row.field->setAccessibleName(QString::fromLatin1(row.name));
    form->addRow(label, row.field);
  }
  testButton_->setAccessibleName(QStringLiteral("Test proxy"));
  cancelButton_->setAccessibleName(QStringLiteral("Cancel proxy test"));
  testingIndicator_->setAccessibleName(QStringLiteral("Testing proxy"));
  auto* buttons = new QHBoxLayout();
  buttons->addWidget(testingIndicator_);
  buttons->addStretch(1);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(testButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(passwordNote_);
  layout->addLayout(buttons);

  setTabOrder(proxyTypePopup_, proxyIPField_);
  setTabOrder(proxyIPField_, proxyPortField_);
  setTabOrder(proxyPortField_, proxyUserNameField_);
  setTabOrder(proxyUserNameField_, proxyPasswordField_);
  setTabOrder(proxyPasswordField_, cancelButton_);
  setTabOrder(cancelButton_, testButton_);

  // activated fires only on a user choice, not on setCurrentIndex in loadProxySettingData, so
  // loading does not re-save the entries.
  connect(proxyTypePopup_, qOverload<int>(&QComboBox::activated), this,
          &NetworkSettingWindowController::onTypeChosen);
  for (QLineEdit* field : {proxyIPField_, proxyPortField_}) {
    connect(field, &QLineEdit::textChanged, this,
            &NetworkSettingWindowController::checkTestButtonEnable);
  }
  // Each finished edit is saved at once, to the entry of the selected type.
  for (QLineEdit* field :
       {proxyIPField_, proxyPortField_, proxyUserNameField_, proxyPasswordField_}) {
    connect(field, &QLineEdit::editingFinished, this,
            &NetworkSettingWindowController::savePorxySettingData);
  }
  connect(testButton_, &QPushButton::clicked, this,
          &NetworkSettingWindowController::onTestBtnClicked);
  connect(cancelButton_, &QPushButton::clicked, this,
          &NetworkSettingWindowController::cancelTextProxy);
  connect(test_proxy_timer_, &QTimer::timeout, this,
          &NetworkSettingWindowController::onTestProxyTimeout);
  // Results from any test link arrive through this notification. The observer is keyed on this
  // window so the destructor can remove it.
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::zem_notification_proxy_result, nullptr,
      [this](const Notification& n) { onProxyTestResult(n); }, this);

  loadProxySettingData();
  checkTestButtonEnable();
}

NetworkSettingWindowController::~NetworkSettingWindowController() {
  // Removing the observer here stops a late result from calling into a destroyed window.
  NotificationCenter::defaultCenter().removeObservers(this);
}

// Static, so the test link and the timeout path can post without holding a window.
void NetworkSettingWindowController::postProxyTestResultNotification(
    const QVariantMap& user_info) {
  NotificationCenter::defaultCenter().postNotification(zem_notify::zem_notification_proxy_result,
                                                       nullptr, user_info);
}

QString NetworkSettingWindowController::testHost() {
  const QString host = VELAUtil::userDefaults()->value(kTestHostKey).toString();
  return host.isEmpty() ? QString::fromStdString(CoreSession::current().defaultLocationHost())
                        : host;
}

// toInt sets ok to false for a missing or non-numeric value. Zero and values above 65535 also fall
// back: 70000 gives 80.
uint16_t NetworkSettingWindowController::testPort() {
  bool ok = false;
  const int port = VELAUtil::userDefaults()->value(kTestPortKey).toInt(&ok);
  return ok && port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultTestPort;
}

// Each kTypes row gets its saved setting, or a fresh ProxySetting of that type; typeName is always
// re-localized. Only HTTP and SOCKS5 map to rows 1 and 2; any other saved default selects row 0.
void NetworkSettingWindowController::loadProxySettingData() {
  entries_.clear();
  proxyTypePopup_->clear();
  for (const TypeRow& row : kTypes) {
    auto saved = VELAUtil::getProxySetting(row.type);
    ProxySetting entry = saved ? *saved : ProxySetting(row.type);
    entry.typeName = LocalizedString(row.name_key);
    entries_.push_back(entry);
    proxyTypePopup_->addItem(entry.typeName);
  }
  auto current = VELAUtil::getDefaultProxySetting();
  const int64_t type = current ? current->type : kProxySettingNone;
  selected_ = type == kProxySettingHttp ? 1 : type == kProxySettingSocks5 ? 2 : 0;
  proxyTypePopup_->setCurrentIndex(selected_);
  showEntry(selected_);
}

// Signals are blocked while the fields are filled, so textChanged does not run
// checkTestButtonEnable once per field; it runs once at the end instead.
void NetworkSettingWindowController::showEntry(int index) {
  const ProxySetting& entry = entries_[index];
  const QSignalBlocker b1(proxyIPField_), b2(proxyPortField_), b3(proxyUserNameField_),
      b4(proxyPasswordField_);
  proxyIPField_->setText(entry.host);
  // A port of 0 or less shows as empty, which PortOf reads back as 0.
  proxyPortField_->setText(entry.port > 0 ? QString::number(entry.port) : QString());
  proxyUserNameField_->setText(entry.userName);
  proxyPasswordField_->setText(entry.passWord);
  const bool editable = index != 0;
  for (QLineEdit* field :
       {proxyIPField_, proxyPortField_, proxyUserNameField_, proxyPasswordField_}) {
    field->setEnabled(editable);
  }
  checkTestButtonEnable();
}

// Writes to entries_[selected_], so it must run before selected_ changes. The host is trimmed; the
// user name and password are kept as typed.
void NetworkSettingWindowController::savePorxySettingData() {
  ProxySetting& entry = entries_[selected_];
  entry.host = proxyIPField_->text().trimmed();
  entry.port = PortOf(proxyPortField_->text());
  entry.userName = proxyUserNameField_->text();
  entry.passWord = proxyPasswordField_->text();
  VELAUtil::saveProxySetting(entry);
  passwordNote_->setVisible(VELAUtil::proxyPasswordKeptInMemoryOnly());
}

// Saving before changing selected_ keeps the edits under the previous type.
void NetworkSettingWindowController::onTypeChosen(int index) {
  if (index < 0 || index >= static_cast<int>(entries_.size())) return;
  savePorxySettingData();  // the fields still belong to the previous type
  selected_ = index;
  showEntry(index);
  savePorxySettingData();  // the chosen type's entry exists for the next login
  VELAUtil::setDefaultProxyType(entries_[index].type);
}

bool NetworkSettingWindowController::testBtnEnable() const { return testButton_->isEnabled(); }

void NetworkSettingWindowController::checkTestButtonEnable() {
  testButton_->setEnabled(selected_ != 0 && PortOf(proxyPortField_->text()) > 0 &&
                          !proxyIPField_->text().trimmed().isEmpty());
}

// Saves first, so the test uses what the fields show. A click while a link exists, or on row 0,
// stops after that save. Each test takes a new generation, which its results carry.
void NetworkSettingWindowController::onTestBtnClicked() {
  savePorxySettingData();
  if (test_link_ || selected_ == 0) return;
  const ProxySetting& entry = entries_[selected_];
  ProxyInfo proxy;
  proxy.type_ = static_cast<uint32_t>(entry.type);
  proxy.host_ = entry.host.toStdString();
  proxy.port_ = static_cast<uint16_t>(entry.port);
  proxy.user_ = entry.userName.toStdString();
  proxy.password_ = entry.passWord.toStdString();
  is_testing_ = true;
  test_link_ = std::make_unique<ProxyTestLink>(
      &NetworkSettingWindowController::postProxyTestResultNotification, ++test_generation_);
  test_link_->Start(proxy, testHost().toStdString(), testPort(), kTestConnectTimeoutS);
  test_proxy_timer_->start(test_timeout_ms_);
  testingIndicator_->setVisible(true);
}

// Posts a failure stamped with the current generation instead of ending the test here, so a
// timeout passes through onProxyTestResult and shows the error alert like any other result.
void NetworkSettingWindowController::onTestProxyTimeout() {
  if (is_testing_)
    PostProxyTestResult(&postProxyTestResultNotification, kProxyTestFailed, test_generation_);
}

// Drops a result when no test runs or when its generation differs; for example, a result stamped 1
// is dropped while test 2 runs. A matching result without a result key, or one that arrives while
// the window is hidden, still ends the test but shows no alert.
void NetworkSettingWindowController::onProxyTestResult(const Notification& notification) {
  if (!is_testing_) return;
  const QVariantMap& info = notification.user_info;
  if (info.value(zem_notify::proxy_test_generation).toULongLong() != test_generation_) return;
  endTest();
  if (!info.contains(zem_notify::result_key) || !isVisible()) return;
  const bool ok = info.value(zem_notify::result_key).toInt() == kProxyTestConnected;
  UiPrompts::current().showAlert(this, LocalizedString(ok ? "PROXY_TEST_CONFIGURATION_NO_ERROR"
                                                          : "PROXY_TEST_CONFIGURATION_ERROR"));
}

// Clearing is_testing_ turns any later result or timeout into a no-op.
void NetworkSettingWindowController::endTest() {
  is_testing_ = false;
  test_proxy_timer_->stop();
  testingIndicator_->setVisible(false);
  test_link_.reset();
}

void NetworkSettingWindowController::cancelTextProxy() {
  if (is_testing_ || test_link_) endTest();
}

// Only a bare Escape closes the window; close() runs closeEvent, which saves the fields and
// cancels any test.
void NetworkSettingWindowController::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// Saving comes before the cancel, so edits made during a test are kept.
void NetworkSettingWindowController::closeEvent(QCloseEvent* event) {
  savePorxySettingData();
  cancelTextProxy();
  event->accept();
}
