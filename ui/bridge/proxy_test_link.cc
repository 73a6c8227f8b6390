#include "ui/bridge/proxy_test_link.h"

#include "biz/core/link_socket.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

namespace {

void NotifyProxyTestResult(const QVariantMap& user_info) {
  NotificationCenter::defaultCenter().postNotification(zem_notify::zem_notification_proxy_result,
                                                       nullptr, user_info);
}

}  // namespace

void PostProxyTestResult(int32_t result, uint64_t generation) {
  PerformOnMainThread(&NotifyProxyTestResult,
                      {{zem_notify::result_key, QVariant::fromValue<qint32>(result)},
                       {zem_notify::proxy_test_generation,
                        QVariant::fromValue<quint64>(generation)}});
}

void TestLinkCallback::OnConnected(int error) {
  PostProxyTestResult(error == 0 ? kProxyTestConnected : kProxyTestFailed, generation_);
}

void TestLinkCallback::OnClosed(int reason) {
  if (reason == kLinkClosedNotConnected) PostProxyTestResult(kProxyTestFailed, generation_);
}

ProxyTestLink::ProxyTestLink(uint64_t generation) : callback_(generation) {}

ProxyTestLink::~ProxyTestLink() {
  if (!socket_) return;
  // Nothing of this link is reported once it is being torn down.
  socket_->ClearCallback();
  socket_.reset();
}

void ProxyTestLink::Start(const ProxyInfo& proxy, const std::string& host, uint16_t port,
                          uint32_t timeout_s) {
  socket_ = std::make_unique<LinkSocket>();
  socket_->SetCallback(&callback_);
  socket_->Init("", &proxy);
  socket_->Connect(host, port, timeout_s);
}
