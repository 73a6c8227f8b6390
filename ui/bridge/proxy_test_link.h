// The network settings' proxy test: one core link socket that connects
// through the proxy to a test host, and the callback that turns its answer
// into a call of the window's on the GUI thread, which posts
// "zem_notification_proxy_result".
//
//   ProxyTestLink link(&Window::postResult, generation);  // GUI thread
//   link.Start(proxy, "lbs.example.net", 80, 10);
//   ... "zem_notification_proxy_result" {"result_key": 0 connected, 1 not,
//                                         "proxy_test_generation": generation}
//
// Ownership: the link owns its socket and callback; destroying it closes
// the socket and waits for the socket's thread, so no result of this link
// is posted afterwards (one already on its way still arrives; the window
// tells it apart by its generation).
//
// Threads: construct, Start and destroy on the GUI thread. TestLinkCallback
// runs on the socket's own thread and only posts to the GUI thread: a
// connect gives kProxyTestConnected, a connect error or a close before
// connecting (reason 3) kProxyTestFailed, anything else nothing.
#ifndef UI_BRIDGE_PROXY_TEST_LINK_H_
#define UI_BRIDGE_PROXY_TEST_LINK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/network/proxy_info.h"
#include "ui/bridge/main_thread_hop.h"

class LinkSocket;

// Results of a proxy test.
enum ProxyTestResult : int32_t {
  kProxyTestConnected = 0,
  kProxyTestFailed = 1,
};

// Hands |result| of test |generation| to |deliver| on the GUI thread, as
// {"result_key": result, "proxy_test_generation": generation}. Any thread.
void PostProxyTestResult(NotifierMethod deliver, int32_t result, uint64_t generation);

// Receives the socket's answer on its thread and posts the result; defined
// with the link (it is the core's callback interface).
class TestLinkCallback;

class ProxyTestLink {
 public:
  // |deliver| gets each result on the GUI thread.
  ProxyTestLink(NotifierMethod deliver, uint64_t generation);
  ~ProxyTestLink();
  ProxyTestLink(const ProxyTestLink&) = delete;
  ProxyTestLink& operator=(const ProxyTestLink&) = delete;

  // Connects to (host, port) through |proxy|, giving up after |timeout_s|.
  void Start(const ProxyInfo& proxy, const std::string& host, uint16_t port, uint32_t timeout_s);

 private:
  // Declared before the socket: it outlives the socket's thread.
  std::unique_ptr<TestLinkCallback> callback_;
  std::unique_ptr<LinkSocket> socket_;
};

#endif  // UI_BRIDGE_PROXY_TEST_LINK_H_
