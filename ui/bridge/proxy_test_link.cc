/*
 * Runs the proxy test. The link owns a LinkSocket and a TestLinkCallback; Start creates the
 * socket, attaches the callback, sets the proxy and connects. The callback runs on the socket's
 * thread and hands each result, tagged with the link's generation, to the GUI thread through
 * PerformOnMainThread. The destructor detaches the callback before dropping the socket, so the
 * callback is never called during teardown.
 */
#include "ui/bridge/proxy_test_link.h"

#include "biz/core/link_socket.h"
#include "biz/core/link_socket_callback.h"
#include "ui/callback/notification_names.h"

// Carries the generation with the result, so the window can drop a result from a test it has
// already replaced.
void PostProxyTestResult(NotifierMethod deliver, int32_t result, uint64_t generation) {
  PerformOnMainThread(deliver,
                      {{zem_notify::result_key, QVariant::fromValue<qint32>(result)},
                       {zem_notify::proxy_test_generation,
                        QVariant::fromValue<quint64>(generation)}});
}

class TestLinkCallback : public ILinkSocketCallback {
 public:
  TestLinkCallback(NotifierMethod deliver, uint64_t generation)
      : deliver_(deliver), generation_(generation) {}
  ~TestLinkCallback() override = default;

  // Error 0 reports connected; any other error reports failed.
  void OnConnected(int error) override {
    PostProxyTestResult(deliver_, error == 0 ? kProxyTestConnected : kProxyTestFailed,
                        generation_);
  }
  // Only a close before connecting reports, so a close after a successful connect adds no second
  // result.
  void OnClosed(int reason) override {
    if (reason == kLinkClosedNotConnected)
      PostProxyTestResult(deliver_, kProxyTestFailed, generation_);
  }
  // The test only connects, so packets and packet errors are ignored.
  void OnPacket(const qbase::Unpack&) override {}
  void OnPacketError() override {}

 private:
  const NotifierMethod deliver_;
  const uint64_t generation_;
};

ProxyTestLink::ProxyTestLink(NotifierMethod deliver, uint64_t generation)
    : callback_(std::make_unique<TestLinkCallback>(deliver, generation)) {}

ProxyTestLink::~ProxyTestLink() {
  // When Start was never called there is no socket and nothing to detach.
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
