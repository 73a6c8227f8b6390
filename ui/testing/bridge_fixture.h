// A fixture for bridge tests: the core object on a fake link with a logged-in
// user, the services a test names registered, the message history open on a
// private file, and every notification the GUI thread hears kept in order.
//
// Threads: the test's (GUI) thread. Heard() first runs everything the core
// thread was given, then drains the main-thread hop.
#ifndef UI_TESTING_BRIDGE_FIXTURE_H_
#define UI_TESTING_BRIDGE_FIXTURE_H_

#include <QString>
#include <QVariantMap>

#include <vector>

#include "biz/core/testing/fake_link_vela_test.h"
#include "ui/callback/notification_center.h"

namespace zem_test {

class BridgeTest : public FakeLinkVelaTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Registers the history (opened on a file in data_dir_), session, user
  // information and enterprise services.
  void RegisterMessagingServices();
  // Every notification posted since the last call, in order (the core
  // thread's work and the hop drained first).
  std::vector<Notification> Heard();

  TempDir data_dir_;
  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
};

}  // namespace zem_test

#endif  // UI_TESTING_BRIDGE_FIXTURE_H_
