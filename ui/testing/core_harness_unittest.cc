/*
 * Exercises CoreHarness end to end: the default hook registers the real pre-login services under
 * the given account, while a custom hook registers only what it creates, so services it leaves out
 * are absent. A third test follows a call made on the core thread through PerformOnMainThread to a
 * NotificationCenter observer and checks that it runs on the GUI thread with the packed user info.
 * The last test checks that SaveScreenshot writes a file that loads as an image.
 */
#include "ui/testing/core_harness.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QThread>

#include <atomic>

#include "biz/core/service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/user_info_builder.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/callback/notifiers.h"
#include "ui/testing/screenshot.h"

namespace {

using namespace zem_notify;

// A stand-in service a test registers in place of the real one.
class ScriptedService : public IService {
 public:
  // The id given to IService is the one GetService finds this object under.
  explicit ScriptedService(uint16_t id) : IService(id) {}
  // The object frees itself when released.
  void Release() override { delete this; }
};

TEST(CoreHarnessTest, RegistersThePreLoginServicesByDefault) {
  zem_test::CoreHarness core;
  ASSERT_TRUE(core.ok());
  EXPECT_STREQ("alice@demo.zem", core.vela()->GetUser());
  EXPECT_NE(nullptr, core.vela()->GetService(kServiceAuth));
  EXPECT_NE(nullptr, core.vela()->GetService(kServiceLbs));
}

TEST(CoreHarnessTest, AHookRegistersScriptedServicesInstead) {
  zem_test::CoreHarness core("bob@demo.zem", [](IVela* vela) {
    return vela->RegisterService(new ScriptedService(kServiceUpdate));
  });
  ASSERT_TRUE(core.ok());
  EXPECT_NE(nullptr, dynamic_cast<ScriptedService*>(core.vela()->GetService(kServiceUpdate)));
  // The hook registered only the scripted update service, so the auth service is missing: a hook
  // replaces the default registration rather than adding to it.
  EXPECT_EQ(nullptr, core.vela()->GetService(kServiceAuth));
}

// The whole road: a core-thread callback packs its data, hops, and the
// notification is posted on the GUI thread.
TEST(CoreHarnessTest, CoreThreadEventArrivesAsNotificationOnTheGuiThread) {
  zem_test::CoreHarness core;
  ASSERT_TRUE(core.ok());
  std::atomic<bool> on_core_thread{false};
  QThread* gui = QThread::currentThread();
  QVariantMap heard;
  QThread* heard_on = nullptr;
  const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      vela_notification_login_result, nullptr, [&](const Notification& n) {
        heard = n.user_info;
        heard_on = QThread::currentThread();
      });
  zem_test::RunOnCore(core.vela(), [&] {
    // Becomes true only if the lambda ran on a thread other than the GUI thread; it is atomic
    // because the core thread writes it and the test thread reads it.
    on_core_thread = QThread::currentThread() != gui;
    PerformOnMainThread(&LoginCallback::notifyLoginResult,
                        UserInfoBuilder().Int(login_step, 9).Int(login_result, 200).Take());
  });
  EXPECT_TRUE(on_core_thread);
  QElapsedTimer timer;
  timer.start();
  while (!heard_on && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(gui, heard_on);
  EXPECT_EQ(9, heard.value(login_step).toInt());
  EXPECT_TRUE(CheckUserInfo(vela_notification_login_result, heard).isEmpty());
  // The observer captures locals by reference, so it has to be removed before they go out of
  // scope.
  NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(ScreenshotTest, SavesWhatAWidgetShows) {
  QLabel label(QString::fromUtf8("ZEM \xe4\xbd\xa0\xe5\xa5\xbd"));
  label.resize(200, 40);
  label.show();
  // An empty path counts as a failed save.
  const QString path = zem_test::SaveScreenshot(&label, "screenshot_selftest");
  ASSERT_FALSE(path.isEmpty());
  EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
