// The global hot key on a real X server: a private Xvfb, this process as a
// Qt application on the xcb platform, key presses sent with xdotool, and a
// second X client of the test's own that holds or probes grabs.
//
// A press of the held combination posts "open_zem" within a second, also
// with NumLock or Caps Lock on; an ungrabbed key posts nothing; a new key
// lets the old one go; a combination another client holds is refused with
// "RegisterEventHotKey error, code is 10" and leaves nothing grabbed; a
// window activated for "open_zem" gets the focus back from another client
// (the activation carries the press's time). The main menu's handler holds
// the stored key from the login to the logout. The Caps Lock state the
// hot-key field reads comes from the keyboard extension as it changes.
//
// Skipped when Xvfb or xdotool is not installed (scripts/setup).
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <stdlib.h>
#include <sys/stat.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/util/testing/log_capture.h"
#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/menu/main_menu_general_handler.h"
#include "ui/platform/global_hot_key.h"
#include "ui/platform/keyboard_state.h"
#include "ui/platform/user_idle.h"
#include "ui/testing/child_process.h"
#include "ui/testing/fakes.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using zem_test::ChildProcess;
using zem_test::WaitUntil;
namespace fs = std::filesystem;

// How soon a press must have posted "open_zem", counted from xdotool's exit.
constexpr milliseconds kPressDeadline{1000};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One Xvfb and one QGuiApplication on it for the whole run.
class XvfbEnvironment : public ::testing::Environment {
 public:
  XvfbEnvironment(int argc, char** argv) : argc_(argc), argv_(argv) {}

  static std::string& SkipReason() {
    static std::string reason = "the X server did not start";
    return reason;
  }
  static bool Ready() { return ready_; }

  void SetUp() override {
    for (const char* tool : {"/usr/bin/Xvfb", "/usr/bin/xdotool"}) {
      if (access(tool, X_OK) != 0) {
        SkipReason() = std::string(tool) + " is not installed (scripts/setup)";
        return;
      }
    }
    std::string tmpl = fs::temp_directory_path().string() + "/zem-hotkey.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl.data()));
    folder_ = tmpl;
    xvfb_ = std::make_unique<ChildProcess>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp",
                                 "-noreset"},
        std::map<std::string, std::string>{}, folder_ + "/xvfb.out");
    ASSERT_TRUE(xvfb_->Start());
    std::string display;
    ASSERT_TRUE(WaitUntil(
        [&] {
          std::istringstream lines(ReadFile(folder_ + "/xvfb.out"));
          for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
              display = ":" + line;
              return true;
            }
          }
          return !xvfb_->Running();
        },
        seconds(30)));
    ASSERT_FALSE(display.empty()) << ReadFile(folder_ + "/xvfb.out");
    setenv("DISPLAY", display.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // A runtime folder of the run's own: without one Qt makes
    // "runtime-USER" in the temporary folder and leaves it there.
    const std::string runtime = folder_ + "/runtime";
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("XAUTHORITY");
    unsetenv("WAYLAND_DISPLAY");
    // Widgets too: the main menu's handler has menus.
    app_ = std::make_unique<QApplication>(argc_, argv_);
    ASSERT_EQ(QStringLiteral("xcb"), QGuiApplication::platformName());
    ready_ = true;
  }

  void TearDown() override {
    ready_ = false;
    app_.reset();
    xvfb_.reset();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

 private:
  int argc_;
  char** argv_;
  std::string folder_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<QApplication> app_;
  static inline bool ready_ = false;
};

// A second X client: holds grabs of its own and reads the lock state.
class OtherClient {
 public:
  OtherClient() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    symbols_ = xcb_key_symbols_alloc(connection_);
  }
  ~OtherClient() {
    if (symbols_) xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
  }
  bool ok() const { return symbols_ != nullptr; }

  // The X error of grabbing |keysym| with |modifiers|, 0 when granted.
  int Grab(uint32_t keysym, uint16_t modifiers) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    const xcb_keycode_t keycode = codes ? codes[0] : 0;
    free(codes);
    xcb_generic_error_t* error = xcb_request_check(
        connection_, xcb_grab_key_checked(connection_, 1, root_, modifiers, keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    const int code = error ? error->error_code : 0;
    free(error);
    return code;
  }
  void UngrabAll() {
    xcb_request_check(connection_,
                      xcb_ungrab_key_checked(connection_, XCB_GRAB_ANY, root_, XCB_MOD_MASK_ANY));
  }
  // The keyboard's modifier and lock state.
  uint16_t Modifiers() {
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
    const uint16_t mask = reply ? reply->mask : 0;
    free(reply);
    return mask;
  }
  // Maps a window of its own and gives it the input focus now.
  bool TakeFocus() {
    const xcb_window_t window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 50, 50, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(connection_, window);
    xcb_generic_error_t* error = xcb_request_check(
        connection_,
        xcb_set_input_focus_checked(connection_, XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
    free(error);
    return error == nullptr;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_key_symbols_t* symbols_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
};

constexpr uint16_t kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
constexpr uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr uint16_t kLockVariants[] = {0, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK,
                                      XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK};

class GlobalHotKeyXvfbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!XvfbEnvironment::Ready()) GTEST_SKIP() << XvfbEnvironment::SkipReason();
    NotificationCenter::defaultCenter().addObserver(
        QLatin1String(zem_notify::open_zem), nullptr,
        [this](const Notification& n) {
          ++open_zem_posts_;
          if (n.object || n.has_user_info) ++open_zem_with_extras_;
        },
        &context_);
  }

  static HotKeyCombo Combo(const char* stored) {
    HotKeyCombo combo = MacKeyBoardWrapper::parseHotKeyString(QString::fromUtf8(stored));
    EXPECT_TRUE(combo.ok()) << stored;
    return combo;
  }

  // Runs `xdotool key KEYS...` to its end.
  static void Key(std::vector<std::string> keys) {
    keys.insert(keys.begin(), "key");
    ChildProcess xdotool("/usr/bin/xdotool", keys);
    ASSERT_TRUE(xdotool.Start());
    ASSERT_EQ(std::optional<int>(0), xdotool.Wait(seconds(30)));
  }

  // Presses |keys| and waits for the |posts|-th "open_zem".
  bool PressAndWait(const std::string& keys, int posts) {
    Key({keys});
    return WaitUntil([&] { return open_zem_posts_ >= posts; }, kPressDeadline);
  }

  QObject context_;
  int open_zem_posts_ = 0;
  int open_zem_with_extras_ = 0;
};

TEST_F(GlobalHotKeyXvfbTest, PressPostsOpenZemWhateverTheLocks) {
  struct Case {
    const char* stored;
    const char* keys;
  };
  // "⇧⌘E" is Ctrl+Shift+E; the Control and Option glyphs are Super and Alt.
  for (const Case& c : {Case{"⇧⌘E", "ctrl+shift+e"}, Case{"⌥^F5", "super+alt+F5"}}) {
    GlobalHotKey key;
    QSignalSpy pressed(&key, &GlobalHotKey::pressed);
    ASSERT_TRUE(key.registerHotKey(Combo(c.stored))) << c.stored;
    EXPECT_TRUE(key.isRegistered());
    OtherClient other;
    ASSERT_TRUE(other.ok());
    for (const std::vector<std::string>& locks :
         {std::vector<std::string>{}, {"Num_Lock"}, {"Caps_Lock"}, {"Num_Lock", "Caps_Lock"}}) {
      std::string trace = std::string(c.stored) + " with locks:";
      for (const std::string& lock : locks) trace += " " + lock;
      SCOPED_TRACE(trace);
      if (!locks.empty()) Key(locks);  // on
      const uint16_t lock_state = other.Modifiers() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK);
      EXPECT_EQ(locks.size(), static_cast<size_t>(__builtin_popcount(lock_state)));
      const int before = open_zem_posts_;
      EXPECT_TRUE(PressAndWait(c.keys, before + 1));
      EXPECT_EQ(before + 1, pressed.count());
      if (!locks.empty()) Key(locks);  // off again
    }
    EXPECT_EQ(0u, other.Modifiers() & (XCB_MOD_MASK_2 | XCB_MOD_MASK_LOCK));
    pressed.clear();
    open_zem_posts_ = 0;
  }
  EXPECT_EQ(0, open_zem_with_extras_);
}

TEST_F(GlobalHotKeyXvfbTest, CapsLockStateFromTheKeyboardExtension) {
  keyboard_state::setCapsLockForTesting(std::nullopt);
  EXPECT_FALSE(keyboard_state::capsLockOn());
  Key({"Caps_Lock"});
  EXPECT_TRUE(WaitUntil([] { return keyboard_state::capsLockOn(); }, seconds(30)));
  Key({"Caps_Lock"});
  EXPECT_TRUE(WaitUntil([] { return !keyboard_state::capsLockOn(); }, seconds(30)));
  // A test's answer wins over the server's.
  keyboard_state::setCapsLockForTesting(true);
  EXPECT_TRUE(keyboard_state::capsLockOn());
  keyboard_state::setCapsLockForTesting(std::nullopt);
}

// Counts the key presses a window gets.
class KeyPresses : public QObject {
 public:
  int count = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) ++count;
    return false;
  }
};

// Another client took the focus after the last event this app saw: an
// activation stamped with the app's last known time would be ignored by the
// server. The press's own time wins it back.
TEST_F(GlobalHotKeyXvfbTest, ActivationCarriesThePressTime) {
  QWindow window;
  KeyPresses typed;
  window.installEventFilter(&typed);
  window.resize(120, 80);
  window.show();
  window.requestActivate();
  ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::focusWindow() == &window; }, seconds(30)));
  // A key typed into the window gives the app a time of the server's.
  Key({"a"});
  ASSERT_TRUE(WaitUntil([&] { return typed.count == 1; }, seconds(30)));
  OtherClient other;
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other.TakeFocus());
  ASSERT_TRUE(WaitUntil([&] { return QGuiApplication::focusWindow() == nullptr; }, seconds(30)));

  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::open_zem), nullptr,
      [&](const Notification&) { window.requestActivate(); }, &context_);
  GlobalHotKey key;
  ASSERT_TRUE(key.registerHotKey(Combo("⇧⌘E")));
  ASSERT_TRUE(PressAndWait("ctrl+shift+e", 1));
  EXPECT_TRUE(WaitUntil([&] { return QGuiApplication::focusWindow() == &window; }, seconds(30)));
}

TEST_F(GlobalHotKeyXvfbTest, UngrabbedKeyPostsNothing) {
  GlobalHotKey e_key;
  GlobalHotKey r_key;
  QSignalSpy e_pressed(&e_key, &GlobalHotKey::pressed);
  QSignalSpy r_pressed(&r_key, &GlobalHotKey::pressed);
  ASSERT_TRUE(e_key.registerHotKey(Combo("⇧⌘E")));
  ASSERT_TRUE(r_key.registerHotKey(Combo("⇧⌘R")));
  ASSERT_TRUE(PressAndWait("ctrl+shift+e", 1));
  EXPECT_EQ(1, e_pressed.count());

  e_key.unregisterHotKey();
  EXPECT_FALSE(e_key.isRegistered());
  e_key.unregisterHotKey();  // twice is harmless
  // The R press comes after the E press: once it is seen, the E press has
  // been handled too.
  Key({"ctrl+shift+e"});
  ASSERT_TRUE(PressAndWait("ctrl+shift+r", 2));
  EXPECT_EQ(1, e_pressed.count());
  EXPECT_EQ(1, r_pressed.count());
  EXPECT_EQ(2, open_zem_posts_);

  // Destroying the object lets its key go too.
  OtherClient other;
  ASSERT_TRUE(other.ok());
  auto t_key = std::make_unique<GlobalHotKey>();
  ASSERT_TRUE(t_key->registerHotKey(Combo("⇧⌘T")));
  EXPECT_EQ(XCB_ACCESS, other.Grab('t', kCtrlShift));
  t_key.reset();
  EXPECT_EQ(0, other.Grab('t', kCtrlShift));
}

TEST_F(GlobalHotKeyXvfbTest, NewKeyLetsTheOldOneGo) {
  GlobalHotKey key;
  QSignalSpy pressed(&key, &GlobalHotKey::pressed);
  ASSERT_TRUE(key.registerHotKey(Combo("⇧⌘E")));
  ASSERT_TRUE(key.registerHotKey(Combo("⇧⌘R")));
  OtherClient other;
  ASSERT_TRUE(other.ok());
  for (uint16_t lock : kLockVariants) {
    EXPECT_EQ(0, other.Grab('e', kCtrlShift | lock)) << lock;
    EXPECT_EQ(XCB_ACCESS, other.Grab('r', kCtrlShift | lock)) << lock;
  }
  other.UngrabAll();
  ASSERT_TRUE(PressAndWait("ctrl+shift+r", 1));
  EXPECT_EQ(1, pressed.count());
}

TEST_F(GlobalHotKeyXvfbTest, CombinationHeldByAnotherClientIsRefused) {
  // Whether the other client holds the plain combination or only its
  // NumLock form, the register fails and keeps none of the four forms.
  for (uint16_t held : {uint16_t{0}, uint16_t{XCB_MOD_MASK_2}}) {
    SCOPED_TRACE(held ? "the NumLock form held" : "the plain form held");
    OtherClient holder;
    ASSERT_TRUE(holder.ok());
    ASSERT_EQ(0, holder.Grab('k', kCtrlAlt | held));
    qbase::testing::LogCapture log;
    GlobalHotKey key;
    EXPECT_FALSE(key.registerHotKey(Combo("^⌘K")));
    EXPECT_FALSE(key.isRegistered());
    EXPECT_EQ(1u, log.Count("RegisterEventHotKey error, code is 10"));

    OtherClient probe;
    ASSERT_TRUE(probe.ok());
    for (uint16_t lock : kLockVariants) {
      if (lock != held) {
        EXPECT_EQ(0, probe.Grab('k', kCtrlAlt | lock)) << lock;
      }
    }
  }
  EXPECT_EQ(0, open_zem_posts_);
}

// The main menu's handler grabs the stored key (none stored: Ctrl+Shift+E)
// when the main window comes, and lets it go at the logout.
TEST_F(GlobalHotKeyXvfbTest, MainMenuHandlerHoldsTheKeyFromLoginToLogout) {
  ASSERT_TRUE(CreateVela());
  GetVela()->SetUser("alice@demo.zem");
  ASSERT_TRUE(GetVela()->RegisterService(new PreferenceService()));
  zem_test::FakeLoginCore login_core;  // the logout's core release is recorded
  {
    MainMenuGeneralHandler handler;
    EXPECT_FALSE(handler.globalHotKey()->isRegistered());
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::switch_to_main_window));
    ASSERT_TRUE(handler.globalHotKey()->isRegistered());
    EXPECT_TRUE(PressAndWait("ctrl+shift+e", 1));

    handler.logoutProcess();
    EXPECT_EQ(QStringList{"destroy"}, login_core.calls);
    EXPECT_FALSE(handler.globalHotKey()->isRegistered());
    // Nothing after the logout: pressed before a key of the test's own, it
    // has posted nothing once that one has.
    GlobalHotKey r_key;
    ASSERT_TRUE(r_key.registerHotKey(Combo("⇧⌘R")));
    Key({"ctrl+shift+e"});
    ASSERT_TRUE(PressAndWait("ctrl+shift+r", 2));
    EXPECT_EQ(2, open_zem_posts_);
    OtherClient other;
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(0, other.Grab('e', kCtrlShift));
  }
  DestroyVela();
}

// On X11 the desktop's idle time comes from the X server: a pointer move
// anywhere on the screen starts it again.
TEST_F(GlobalHotKeyXvfbTest, DesktopIdleTimeRestartsOnPointerMoves) {
  UserIdleSource& desktop = UserIdleSource::current();
  ChildProcess move("/usr/bin/xdotool", {"mousemove", "10", "10"});
  ASSERT_TRUE(move.Start());
  ASSERT_EQ(std::optional<int>(0), move.Wait(seconds(30)));
  ASSERT_TRUE(desktop.idleMs().has_value());
  // Left alone, the time grows.
  ASSERT_TRUE(WaitUntil([&] { return desktop.idleMs().value_or(0) >= 500; },
                                  seconds(30)));
  ChildProcess move_again("/usr/bin/xdotool", {"mousemove", "200", "150"});
  ASSERT_TRUE(move_again.Start());
  ASSERT_EQ(std::optional<int>(0), move_again.Wait(seconds(30)));
  EXPECT_TRUE(WaitUntil([&] { return desktop.idleMs().value_or(1000) < 500; },
                                  seconds(30)));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new XvfbEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
