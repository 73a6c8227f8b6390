// The global hot key off X11 (these tests run offscreen): registering fails
// with its log line and holds nothing. The key itself is tested on a real X
// server in ui/e2e/global_hot_key_xvfb_unittest.cc.
#include "ui/platform/global_hot_key.h"

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "base/util/testing/log_capture.h"

namespace {

TEST(GlobalHotKeyTest, OffX11NothingIsGrabbed) {
  if (QGuiApplication::platformName() != QLatin1String("offscreen"))
    GTEST_SKIP() << "runs on the offscreen platform";
  qbase::testing::LogCapture log;
  GlobalHotKey key;
  EXPECT_FALSE(key.registerHotKey(MacKeyBoardWrapper::parseHotKeyString(QStringLiteral("⇧⌘E"))));
  EXPECT_FALSE(key.isRegistered());
  EXPECT_EQ(1u, log.Count("RegisterEventHotKey error, code is -1"));
  key.unregisterHotKey();  // nothing held: nothing to log
  EXPECT_EQ(0u, log.Count("UnRegisterEventHotKey"));
}

TEST(GlobalHotKeyTest, UnusableStringLogsItsLine) {
  struct Case {
    const char* stored;
    const char* line;
  };
  for (const Case& c : {Case{"⇧⌘", "keyCodeString is empty"},
                        Case{"⌘F25", "keyboardCode == VKEY_UNKNOWN"},
                        Case{"⌘F24", "keyCode == -1, return"}}) {
    SCOPED_TRACE(c.stored);
    qbase::testing::LogCapture log;
    GlobalHotKey key;
    EXPECT_FALSE(key.registerHotKey(MacKeyBoardWrapper::parseHotKeyString(QString::fromUtf8(c.stored))));
    EXPECT_FALSE(key.isRegistered());
    EXPECT_EQ(1u, log.Count(c.line));
    EXPECT_EQ(0u, log.Count("RegisterEventHotKey error"));
  }
}

}  // namespace
