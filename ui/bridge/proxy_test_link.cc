#include "ui/bridge/proxy_test_link.h"

#include "biz/core/link_socket.h"
#include "biz/core/link_socket_callback.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_names.h"
#include "ui/menu/network_setting_window_controller.h"

void PostProxyTestResult(int32_t result, uint64_t generation) {
  PerformOnMainThread(&NetworkSettingWindowController::postProxyTestResultNotification,
                      {{zem_notify::result_key, QVariant::fromValue<qint32>(result)},
                       {zem_notify::proxy_test_generation,
                        QVariant::fromValue<quint64>(generation)}});
}

class TestLinkCallback : public ILinkSocketCallback {
 public:
  explicit TestLinkCallback(uint64_t generation) : generation_(generation) {}
  ~TestLinkCallback() override = default;

  void OnConnected(int error) override {
    PostProxyTestResult(error == 0 ? kProxyTestConnected : kProxyTestFailed, generation_);
  }
  void OnClosed(int reason) override {
    if (reason == kLinkClosedNotConnected) PostProxyTestResult(kProxyTestFailed, generation_);
  }
  void OnPacket(const qbase::Unpack&) override {}
  void OnPacketError() override {}

 private:
  const uint64_t generation_;
};

ProxyTestLink::ProxyTestLink(uint64_t generation)
    : callback_(std::make_unique<TestLinkCallback>(generation)) {}

ProxyTestLink::~ProxyTestLink() {
  if (!socket_) return;
  // Nothing of this link is reported once it is being torn down.
  socket_->ClearCallback();
  socket_.reset();
}

void ProxyTestLink::Start(const ProxyInfo& proxy, const std::string& host, uint16_t port,
                          uint32_t timeout_s) {
  socket_ = std::make_unique<LinkSocket>();
  socket_->SetCallback(callback_.get());
  socket_->Init("", &proxy);
  socket_->Connect(host, port, timeout_s);
}
