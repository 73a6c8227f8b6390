#include "ui/mainwindow/main_window_controller.h"

#include <gtest/gtest.h>

#include <QTest>

#include "biz/core/vela.h"
#include "biz/service/pres/pres_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fakes.h"

namespace {

class MainWindowControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(zem_notify::vela_notificaiton_play_sound), nullptr,
        [this](const Notification& n) {
          sounds_ << n.user_info.value(QString::fromLatin1(zem_notify::play_sound_type)).toString();
        },
        &observer_);
  }
  void TearDown() override { NotificationCenter::defaultCenter().removeObservers(&observer_); }

  zem_test::CoreHarness core_{"alice@demo.zem", [](IVela* vela) {
                                return vela->RegisterService(new PresService());
                              }};
  zem_test::RecordingSoundSink sink_;
  QObject observer_;
  QStringList sounds_;
};

// "online" is asked for another user who is online, never for oneself.
TEST_F(MainWindowControllerTest, ContactOnlineSound) {
  MainWindowController window;
  IPresService* pres = core_.vela()->GetService<IPresService>();
  struct Case {
    const char* user;
    uint32_t presence;
    bool sound;
  };
  const Case cases[] = {{"bob@demo.zem", 1, true},     {"bob@demo.zem", 258, false},
                        {"bob@demo.zem", 257, false},  {"bob@demo.zem", 0, false},
                        {"alice@demo.zem", 1, false},  {"", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.user << " " << c.presence);
    if (*c.user) pres->SetUserPres(c.user, c.presence);
    sounds_.clear();
    window.playContactOnlineByUserID(QString::fromLatin1(c.user));
    EXPECT_EQ(c.sound ? QStringList{"online"} : QStringList{}, sounds_);
  }
  // From the store: carol comes online and the window hears it.
  sounds_.clear();
  pres->SetUserPres("carol@demo.zem", 1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !sounds_.isEmpty(); }, 5000));
  EXPECT_EQ(QStringList{"online"}, sounds_);
}

}  // namespace
