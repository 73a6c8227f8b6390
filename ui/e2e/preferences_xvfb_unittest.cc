// The preferences window as a new user meets it: alice in `zem` on the
// display, bob in a `zem-cli shell`, both on the stand-in. By keyboard
// alice opens the preferences from the menu and sets Ctrl+Alt+Z as the key
// that shows ZEM; pressed anywhere, it brings her main window to the front.
// She edits her nickname, birthday, signature and phone: the server keeps
// them and bob's shell hears of each. She turns all sounds off and closes
// the window; the account's store keeps every value across a restart, and
// the restarted program (at twice the scale) registers her key again.
// Screenshots go to <build>/test-artifacts/prefs-*.png.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/company_data.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";

class PreferencesXvfbTest : public zem_test::AppXvfbTest {
 protected:
  // The window that has the keyboard now.
  std::string FocusedWindow() {
    std::string id = Xdo({"getwindowfocus", "-f"});
    return id.substr(0, id.find('\n'));
  }
  // Asks |window| to close, as a window manager's close button does.
  bool CloseWindow(const std::string& window) {
    xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
    if (!c || xcb_connection_has_error(c)) return false;
    auto atom = [c](const char* name) {
      xcb_intern_atom_reply_t* r =
          xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
      const xcb_atom_t a = r ? r->atom : XCB_NONE;
      free(r);
      return a;
    };
    xcb_client_message_event_t event = {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(std::stoul(window));
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Waits for the server's answer before hanging up: an X server that
    // sees the hang-up before it has read the request drops the request
    // with the connection (on a loaded machine the message never came).
    xcb_generic_error_t* error = xcb_request_check(
        c, xcb_send_event_checked(c, 0, event.window, XCB_EVENT_MASK_NO_EVENT,
                                  reinterpret_cast<const char*>(&event)));
    const bool sent = error == nullptr;
    free(error);
    xcb_disconnect(c);
    return sent;
  }
  std::string ServerField(const char* category, uint32_t tag) {
    standin::DataRow row;
    if (!server_.data().FindRow(category, "", kAlice, &row)) return "";
    for (const auto& [field, value] : row.fields)
      if (field == tag) return value;
    return "";
  }
  std::string OpenPreferences(const std::string& main, const std::string& title) {
    Focus(main);
    Keys({"alt+z", "p"});
    return WaitForWindow("^" + title + "$");
  }
};

TEST_F(PreferencesXvfbTest, AliceSetsHerKeyProfileAndSoundsByKeyboard) {
  std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));

  // The menu opens the General pane; Alt+S reaches the key field, where
  // Ctrl+Alt+Z is taken as the new key (not typed, not a shortcut).
  std::string prefs = OpenPreferences(main, "General");
  ASSERT_FALSE(prefs.empty());
  Focus(prefs);
  Keys({"alt+s", "ctrl+alt+z"});
  Screenshot("prefs-e2e-1-hot-key");
  // Pressed again it is the global key: the main window comes to the front.
  ASSERT_NE(main, FocusedWindow());
  Keys({"ctrl+alt+z"});
  EXPECT_TRUE(zem_test::WaitUntil([&] { return FocusedWindow() == main; }, seconds(30)))
      << FocusedWindow() << " main " << main;

  // My Information: nickname, birthday, signature, phone. (Tab leaves the
  // key field, which takes every other press as a key.)
  Xdo({"windowraise", prefs});
  Focus(prefs);
  Keys({"Tab", "alt+i"});
  ASSERT_FALSE(WaitForWindow("^My Information$").empty());
  Keys({"alt+n", "ctrl+a"});
  Type("Ally");
  Keys({"Return"});
  // The year menu finds 1985 as it is typed when the four digits arrive
  // within its search interval; on a loaded machine they are typed again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Keys({"alt+b"});
    Xdo({"type", "--delay", "1", "1985"});
    if (zem_test::WaitUntil(
            [&] { return ServerField(standin::kCatUserInfo, 0x150005).rfind("1985-", 0) == 0; },
            seconds(10)))
      break;
  }
  Keys({"Tab"});
  Type("3");
  Keys({"Tab"});
  Type("7");
  Keys({"alt+s", "ctrl+a"});
  Type("Out on Friday");
  Keys({"Return", "alt+p", "ctrl+a"});
  Type("555-0123");
  Keys({"Tab"});
  Screenshot("prefs-e2e-2-my-information");
  EXPECT_TRUE(bob.WaitFor("info changed alice@demo.zem", seconds(30))) << bob.Output();
  EXPECT_TRUE(bob.WaitFor("sign changed alice@demo.zem Out on Friday", seconds(30))) << bob.Output();
  EXPECT_TRUE(bob.WaitFor("card changed alice@demo.zem", seconds(30))) << bob.Output();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ServerField(standin::kCatUserInfo, 0x150005) == "1985-03-07"; },
                                  seconds(30)))
      << ServerField(standin::kCatUserInfo, 0x150005);
  EXPECT_EQ("Ally", ServerField(standin::kCatUserInfo, 0x150001));
  EXPECT_EQ("555-0123", ServerField(standin::kCatCards, 0x200002));
  ASSERT_TRUE(bob.Send("card alice@demo.zem"));
  EXPECT_TRUE(bob.WaitFor("card alice@demo.zem phone=555-0123", seconds(30))) << bob.Output();

  // Notifications: all sounds off.
  Keys({"alt+o"});
  ASSERT_FALSE(WaitForWindow("^Notifications$").empty());
  Keys({"alt+p"});
  Screenshot("prefs-e2e-3-sounds-off");
  ASSERT_TRUE(CloseWindow(prefs));
  // The preferences window goes (a count of windows would also see a
  // tool tip or menu of the main window coming or going meanwhile).
  std::vector<std::string> shown;
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        shown = ZemWindows();
        return std::find(shown.begin(), shown.end(), prefs) == shown.end();
      },
      seconds(30)))
      << "still shown: " << prefs << " among " << shown.size() << " windows";
  Focus(main);
  Keys({"ctrl+q"});
  ASSERT_TRUE(zem_test::WaitUntil([&] { return !Zem()->Running(); }, seconds(30))) << ZemOutput();

  // The account's store holds what she set.
  const std::string data = Profile() + "/data/Brimsol/ZEM/" + kAlice;
  {
    zem_test::CliShell alice;
    ASSERT_NO_FATAL_FAILURE(StartShell(&alice, kAlice, {"--data-dir", data}));
    ASSERT_TRUE(alice.Send("pref get 1"));
    EXPECT_TRUE(alice.WaitFor("pref 1 ^\u2318Z", seconds(30))) << alice.Output();
    ASSERT_TRUE(alice.Send("pref get 15"));
    EXPECT_TRUE(alice.WaitFor("pref 15 2", seconds(30))) << alice.Output();
    ASSERT_TRUE(alice.Send("pref get 16"));
    EXPECT_TRUE(alice.WaitFor("pref 16 1", seconds(30))) << alice.Output();
    // It writes the store back as it leaves.
    ASSERT_TRUE(alice.Send("quit"));
    EXPECT_EQ(0, alice.Wait(seconds(30)));
  }

  // Started again (at twice the scale): her key is registered at login
  // and the panes show what she set.
  zem_test::ZemStart twice;
  twice.scale_factor = 2;
  main = StartAndLogIn(kAlice, kAlicePassword, twice);
  ASSERT_FALSE(main.empty());
  prefs = OpenPreferences(main, "General");
  ASSERT_FALSE(prefs.empty());
  Screenshot("prefs-e2e-4-restarted-general");
  Focus(prefs);
  Keys({"alt+o"});
  ASSERT_FALSE(WaitForWindow("^Notifications$").empty());
  Screenshot("prefs-e2e-5-restarted-sounds");
  Keys({"alt+i"});
  ASSERT_FALSE(WaitForWindow("^My Information$").empty());
  Screenshot("prefs-e2e-6-restarted-my-information");
  Keys({"ctrl+alt+z"});
  EXPECT_TRUE(zem_test::WaitUntil([&] { return FocusedWindow() == main; }, seconds(30)))
      << FocusedWindow() << " main " << main;
}

}  // namespace
