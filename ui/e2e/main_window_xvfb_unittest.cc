// The main window as alice meets it in `zem`, with bob in a `zem-cli
// shell` on the same stand-in: she goes away and writes a signature from
// the keyboard and bob's shell hears both; bob logs in again and her
// program plays "online" once (her log; with pulseaudio and parec, a null
// sink of her own records it); the server drops her link and she is back
// within ten seconds; a kick-out for another reason keeps her offline with
// the alert, and a second login of her account (a `zem-cli shell`) returns
// her to the login window, where the password she types logs her back in.
// Each at scale 1 (screenshots main-*.png; main-*-2x.png at scale 2, see
// below, in <build>/test-artifacts/). Under a work area a stale panel
// setting left in the screen's corner, the windows, menus (one longer than
// the screen), pop-ups and tips open whole on the screen
// (BrokenWorkAreaXvfbTest), and under a panel a tip taller than the screen
// stays below it, also moved to another row (PanelTipXvfbTest), both at
// scale 1 and 2 (broken-work-area-*.png).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/company_data.h"
#include "tools/standin/team_handler.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
// A contact's groups, in his row of the contact list.
constexpr uint32_t kFcGroupIds = 0x1910003;
constexpr char kOnlinePlayed[] = "play sound online";
// The team service asks for its stored leave notices a while after the
// login and waits for the answer on the core's thread.
constexpr uint16_t kTeamAllLeaveNotify = 24;
// More contact groups than a screen at either scale holds items of a menu.
constexpr int kManyGroups = 80;

class MainWindowXvfbTest : public zem_test::AppXvfbTest,
                           public ::testing::WithParamInterface<double> {
 protected:
  MainWindowXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
  }
  zem_test::ZemStart Start() const {
    zem_test::ZemStart start;
    start.scale_factor = GetParam();
    return start;
  }
  std::unique_ptr<zem_test::ChildProcess> pulse_;
  std::unique_ptr<zem_test::ChildProcess> parec_;

  void Shot(const std::string& name) {
    Screenshot("main-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // A PulseAudio server of the profile's own with one null sink, which the
  // program plays to, and parec recording the sink (16-bit samples); false
  // where they are not installed (scripts/setup installs them).
  bool StartSoundCapture() {
    if (access("/usr/bin/pulseaudio", X_OK) != 0 || access("/usr/bin/parec", X_OK) != 0) return false;
    pulse_ = std::make_unique<zem_test::ChildProcess>(
        "/usr/bin/pulseaudio",
        std::vector<std::string>{"--daemonize=no", "--exit-idle-time=-1", "-n",
                                 "--load=module-native-protocol-unix",
                                 "--load=module-null-sink sink_name=zem_null", "--log-target=stderr"},
        Env(), Profile() + "/pulse.out");
    const std::string socket = Profile() + "/runtime/pulse/native";
    if (!pulse_->Start() ||
        !zem_test::WaitUntil([&] { return access(socket.c_str(), F_OK) == 0; }, seconds(10)))
      return false;
    parec_ = std::make_unique<zem_test::ChildProcess>(
        "/usr/bin/parec", std::vector<std::string>{"-d", "zem_null.monitor", "--raw"}, Env(),
        Profile() + "/heard.raw");
    return parec_->Start();
  }
  // The bytes recorded so far, and whether a loud sample came after |from|.
  size_t Recorded() { return zem_test::ReadFile(Profile() + "/heard.raw").size(); }
  bool HeardAfter(size_t from) {
    const std::string raw = zem_test::ReadFile(Profile() + "/heard.raw");
    for (size_t at = from & ~size_t{1}; at + 1 < raw.size(); at += 2) {
      const int16_t sample = static_cast<int16_t>(static_cast<uint8_t>(raw[at]) |
                                                  static_cast<uint8_t>(raw[at + 1]) << 8);
      if (sample > 500 || sample < -500) return true;
    }
    return false;
  }
  bool AliceConnected(size_t connections) {
    return zem_test::WaitUntil(
        [&] { return server_.link().UserConnectionCount(kAlice) == connections; }, seconds(30));
  }
};

TEST_P(MainWindowXvfbTest, PresenceSignatureSoundAndLink) {
  const bool capture = StartSoundCapture();
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_TRUE(AliceConnected(1));
  Shot("title");

  // From the keyboard: the portrait has the focus; three Tabs reach the
  // presence button, Space opens its menu, the third state is away.
  Focus(main);
  Keys({"Tab", "Tab", "Tab", "space", "Down", "Down", "Down", "Return"});
  ASSERT_TRUE(bob.WaitFor(std::string("presence ") + kAlice + " 258 away", seconds(30)))
      << bob.Output();
  // Back one stop to the signature field.
  Keys({"shift+Tab"});
  Type("In a meeting");
  Keys({"Return"});
  ASSERT_TRUE(bob.WaitFor(std::string("sign changed ") + kAlice + " In a meeting", seconds(30)))
      << bob.Output();
  Shot("away");

  // Bob logs in again: alice's program asks for "online" once and plays it.
  ASSERT_TRUE(WaitForLog(kOnlinePlayed)) << Logs();
  const size_t played = zem_test::Count(Logs(), kOnlinePlayed);
  const size_t recorded = capture ? Recorded() : 0;
  bob.Send("quit");
  EXPECT_EQ(0, bob.Wait(seconds(30)));
  zem_test::CliShell bob_again;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob_again, kBob));
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] { return zem_test::Count(Logs(), kOnlinePlayed) > played; }, seconds(30)))
      << Logs();
  // And the null sink hears it.
  if (capture) {
    EXPECT_TRUE(zem_test::WaitUntil([&] { return HeardAfter(recorded); }, seconds(10)))
        << zem_test::ReadFile(Profile() + "/pulse.out") << ZemOutput();
  } else {
    std::cout << "no pulseaudio/parec: the online sound is checked in the log only\n";
  }

  // The server drops her link: offline at once, back by the first
  // automatic attempt (5 to 9 s). (Dropped once the team service's
  // request after login is answered: a request on a dead link holds the
  // core's thread for its whole wait.)
  ASSERT_TRUE(server_.link().WaitForFrame(standin::kServiceTeam, kTeamAllLeaveNotify, seconds(30)));
  ASSERT_EQ(1u, server_.link().CloseConnections(kAlice));
  const auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForLog("Set all to offline because of net changed")) << Logs();
  // Up to the drop, bob's coming online was heard once.
  const std::string logs = Logs();
  EXPECT_EQ(played + 1, zem_test::Count(logs.substr(0, logs.find("Set all to offline")), kOnlinePlayed))
      << logs;
  EXPECT_TRUE(WaitForLog("relogin successed...", seconds(15))) << Logs();
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, seconds(10));
  EXPECT_TRUE(AliceConnected(1));
  ASSERT_TRUE(bob_again.WaitFor(std::string("presence ") + kAlice + " 258 away", seconds(30)))
      << bob_again.Output();
  Shot("back-online");
}

TEST_P(MainWindowXvfbTest, KickedOut) {
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(AliceConnected(1));

  // Reason 5: the window stays, offline, with the alert; when the link
  // then goes, the automatic relogin does not bring her back.
  const size_t windows = ZemWindows().size();
  ASSERT_EQ(1u, server_.link().Kickout(kAlice, 0, 5));
  EXPECT_TRUE(WaitForLog("client kickedout by others")) << Logs();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ZemWindows().size() > windows; }, seconds(30)));
  Shot("kicked-out");
  ASSERT_EQ(1u, server_.link().CloseConnections(kAlice));
  EXPECT_TRUE(WaitForLog("relogin not executed because of kicked off", seconds(20))) << Logs();
  EXPECT_EQ(0u, server_.link().UserConnectionCount(kAlice));
  EXPECT_FALSE(WaitForWindow("^ZEM - alice@demo.zem$").empty());
}

TEST_P(MainWindowXvfbTest, SecondLoginReturnsToTheLoginWindow) {
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, Start());
  ASSERT_FALSE(main.empty());
  ASSERT_TRUE(AliceConnected(1));
  // Her account logs in again elsewhere (a zem-cli shell): the server ends
  // her program's login with reason 1, and it returns to the login window
  // with her account filled and the focus in Password. What she types goes
  // there, and Return logs her in again, which ends the shell's login.
  zem_test::CliShell elsewhere;
  ASSERT_NO_FATAL_FAILURE(StartShell(&elsewhere, kAlice));
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput();
  Shot("second-login");
  Focus(login);
  Type(kAlicePassword);
  Keys({"Return"});
  EXPECT_FALSE(WaitForWindow(std::string("^ZEM - ") + kAlice + "$").empty()) << ZemOutput();
  EXPECT_TRUE(elsewhere.WaitFor("kicked", seconds(30))) << elsewhere.Output();
  Shot("second-login-again");
}

// The desktop announces a work area a stale panel setting left: 10 x 10
// pixels in the screen's corner. The login window and the main window open
// whole in the middle of the screen all the same, the main window at its
// usual size; the presence menu and the menu bar's Status menu open whole
// by their button and title, a tool tip shows its text, the team
// conversation's members pop-up and emoticon picker open whole by their
// buttons, and a submenu longer than the screen ends within it. At scale 1
// and 2 (screenshots broken-work-area-*.png).
class BrokenWorkAreaXvfbTest : public zem_test::AppXvfbTest,
                               public ::testing::WithParamInterface<double> {
 protected:
  BrokenWorkAreaXvfbTest() {
    if (GetParam() > 1) screen_ = "2560x1600x24";
    work_area_ = std::to_string(Width() - 10) + ", " + std::to_string(Height() - 10) + ", 10, 10";
  }
  int Width() const { return GetParam() > 1 ? 2560 : 1280; }
  int Height() const { return GetParam() > 1 ? 1600 : 800; }
  std::string Px(int points) const { return std::to_string(static_cast<int>(points * GetParam())); }
  void Shot(const std::string& name) {
    Screenshot("broken-work-area-" + name + (GetParam() > 1 ? "-2x" : ""));
  }
  // Where a window is, for the messages.
  static std::string Where(const WindowFrame& f) {
    return std::to_string(f.x) + "," + std::to_string(f.y) + " " + std::to_string(f.width) + "x" +
           std::to_string(f.height);
  }
  std::string Where(const std::string& window) { return Where(FrameOf(window)); }
  // Whether a window at |f| lies whole on the screen, at least |least|
  // points each way.
  bool OnTheScreen(const WindowFrame& f, int least = 100) const {
    return f.width >= least * GetParam() && f.height >= least * GetParam() && f.x >= 0 &&
           f.y >= 0 && f.x + f.width <= Width() && f.y + f.height <= Height();
  }
  bool OnTheScreen(const std::string& window) { return OnTheScreen(FrameOf(window)); }
  // Whether |window| is in the middle of the screen.
  bool Centred(const std::string& window) {
    const WindowFrame f = FrameOf(window);
    return std::abs(f.x - (Width() - f.width) / 2) <= 1 &&
           std::abs(f.y - (Height() - f.height) / 2) <= 1;
  }
  // Whether a window at |f| lies inside |outer|.
  bool Inside(const WindowFrame& f, const std::string& outer) {
    const WindowFrame o = FrameOf(outer);
    return f.x >= o.x && f.y >= o.y && f.x + f.width <= o.x + o.width &&
           f.y + f.height <= o.y + o.height;
  }
  // Where the visible window |id| is; false when it is gone (a window
  // that shows for a moment is no failure).
  bool Shown(const std::string& id, WindowFrame* f) {
    const std::string out = Profile() + "/geometry.out";
    std::remove(out.c_str());
    zem_test::ChildProcess child("/usr/bin/xdotool", {"getwindowgeometry", "--shell", id}, Env(),
                                 out);
    if (!child.Start() || child.Wait(seconds(30)) != 0) return false;
    std::istringstream geometry(zem_test::ReadFile(out));
    for (std::string line; std::getline(geometry, line);) {
      const int value = std::atoi(line.c_str() + line.find('=') + 1);
      if (line.rfind("X=", 0) == 0) f->x = value;
      if (line.rfind("Y=", 0) == 0) f->y = value;
      if (line.rfind("WIDTH=", 0) == 0) f->width = value;
      if (line.rfind("HEIGHT=", 0) == 0) f->height = value;
    }
    return f->width > 0;
  }
  // The window of the program that |open| shows (a menu, a pop-up, a
  // tip) and where it is; "" when none shows.
  std::string Opened(const std::function<void()>& open, WindowFrame* f) {
    const std::vector<std::string> before = ZemWindows();
    open();
    std::string shown;
    zem_test::WaitUntil(
        [&] {
          for (const std::string& id : ZemWindows()) {
            if (std::find(before.begin(), before.end(), id) == before.end() && Shown(id, f))
              shown = id;
          }
          return !shown.empty();
        },
        seconds(30));
    return shown;
  }
  // Closes what Escape closes and waits until |window| is gone.
  void Close(const std::string& window) {
    Keys({"Escape"});
    zem_test::WaitUntil(
        [&] {
          const std::vector<std::string> shown = ZemWindows();
          return std::find(shown.begin(), shown.end(), window) == shown.end();
        },
        seconds(30));
  }
};

TEST_P(BrokenWorkAreaXvfbTest, WindowsMenusPopupsAndTipsOpenWholeOnTheScreen) {
  // Alice has more contact groups than the screen holds items of a menu.
  for (int id = 1; id <= kManyGroups; ++id) {
    standin::DataRow group;
    group.key = std::to_string(id);
    group.text = "Group " + std::to_string(id);
    server_.data().SetRow(standin::kCatGroups, kAlice, group);
  }
  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  StartZem(start);
  const std::string login = WaitForWindow("^ZEM$");
  ASSERT_FALSE(login.empty()) << ZemOutput() << XvfbState();
  EXPECT_TRUE(OnTheScreen(login)) << Where(login);
  EXPECT_TRUE(Centred(login)) << Where(login);
  Focus(login);
  Keys({"alt+a", "ctrl+a"});
  Type(kAlice);
  Keys({"alt+p", "ctrl+a"});
  Type(kAlicePassword);
  Keys({"Return"});
  const std::string main = WaitForWindow(std::string("^ZEM - ") + kAlice + "$");
  ASSERT_FALSE(main.empty()) << ZemOutput();
  EXPECT_TRUE(OnTheScreen(main)) << Where(main);
  EXPECT_TRUE(Centred(main)) << Where(main);
  EXPECT_EQ(640 * GetParam(), FrameOf(main).height) << Where(main);
  Shot("main");

  // The presence menu (three Tabs from the portrait, Space), below its
  // button: inside the main window.
  Focus(main);
  WindowFrame f;
  const std::string presence = Opened([&] { Keys({"Tab", "Tab", "Tab", "space"}); }, &f);
  ASSERT_FALSE(presence.empty());
  EXPECT_TRUE(OnTheScreen(f, 60)) << Where(f);
  EXPECT_TRUE(Inside(f, main)) << Where(f) << " in " << Where(main);
  Shot("presence-menu");
  Close(presence);

  // The menu bar's Status menu (Alt+S), below its title.
  const std::string status = Opened([&] { Keys({"alt+s"}); }, &f);
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(OnTheScreen(f, 60)) << Where(f);
  EXPECT_TRUE(Inside(f, main)) << Where(f) << " in " << Where(main);
  Shot("status-menu");
  Close(status);

  // The nickname's tip (the pointer on the title pane's nickname): her
  // name, not a lone "…".
  const std::string tip = Opened([&] { Xdo({"mousemove", "--window", main, Px(75), Px(66)}); }, &f);
  ASSERT_FALSE(tip.empty());
  EXPECT_TRUE(OnTheScreen(f, 10)) << Where(f);
  EXPECT_GT(f.width, 40 * GetParam()) << Where(f);
  Shot("tip");
  Xdo({"mousemove", "--window", main, Px(300), Px(400)});

  // Her team's conversation, from the quick search.
  Focus(main);
  Xdo({"mousemove", "--window", main, std::to_string(FrameOf(main).width - 100 * GetParam()),
       Px(76), "click", "1"});
  Keys({"ctrl+a", "BackSpace"});
  Type("Launch");
  ASSERT_TRUE(WaitForLog("quick search: found 0 contacts, 1 teams", seconds(30))) << Logs();
  Keys({"Down", "Return"});
  ASSERT_TRUE(WaitForLog("conversation view opens T1", seconds(30))) << Logs();

  // Its members (one Shift+Tab back from the input, Space).
  const std::string members = Opened([&] { Keys({"shift+Tab", "space"}); }, &f);
  ASSERT_FALSE(members.empty());
  EXPECT_TRUE(OnTheScreen(f)) << Where(f);
  Shot("team-members");
  Close(members);

  // The emoticon picker (from the members button back over the colour,
  // font and picture buttons, Space).
  const std::string emoticons =
      Opened([&] { Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"}); }, &f);
  ASSERT_FALSE(emoticons.empty());
  EXPECT_TRUE(OnTheScreen(f)) << Where(f);
  Shot("emoticons");
  Close(emoticons);

  // A colleague found by the quick search: his menu (the Menu key), and
  // in it the "add to contacts" submenu of her groups, longer than the
  // screen: laid out again, it ends within the screen.
  Xdo({"mousemove", "--window", main, std::to_string(FrameOf(main).width - 100 * GetParam()),
       Px(76), "click", "1"});
  Keys({"ctrl+a", "BackSpace"});
  Type("Bob");
  ASSERT_TRUE(WaitForLog("quick search: found 0 contacts, 0 teams, 1 employees", seconds(30)))
      << Logs();
  Keys({"Down"});
  const std::string menu = Opened([&] { Keys({"Menu"}); }, &f);
  ASSERT_FALSE(menu.empty());
  const std::string groups = Opened([&] { Keys({"Up", "Right"}); }, &f);
  ASSERT_FALSE(groups.empty());
  EXPECT_TRUE(OnTheScreen(f)) << Where(f);
  Shot("long-menu");
  Close(groups);
  Close(menu);
}

INSTANTIATE_TEST_SUITE_P(Scale, BrokenWorkAreaXvfbTest, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

// A panel of 40 pixels along the top of the screen, and contacts whose
// signatures are taller than the screen: the tip over a row shows as much
// as the area left to windows holds, inside that area (not over the panel,
// not off the screen's top), also once Qt has moved it to the next row.
class PanelTipXvfbTest : public BrokenWorkAreaXvfbTest {
 protected:
  PanelTipXvfbTest() {
    work_area_ = GetParam() > 1 ? "0, 80, 2560, 1520" : "0, 40, 1280, 760";
  }
  int Panel() const { return static_cast<int>(40 * GetParam()); }
};

TEST_P(PanelTipXvfbTest, LongTipsStayBelowThePanel) {
  // Bob and carol are alice's contacts in the default group, their
  // signatures 6,000 characters of words.
  std::string words;
  while (words.size() < 6000) words += "Department " + std::to_string(words.size()) + " / ";
  zem_test::CliShell bob, carol;
  for (auto [user, shell] : {std::pair{kBob, &bob}, std::pair{kCarol, &carol}}) {
    standin::DataRow row;
    row.key = user;
    row.fields.emplace_back(kFcGroupIds, "0");
    server_.data().SetRow(standin::kCatContacts, kAlice, row);
    ASSERT_NO_FATAL_FAILURE(StartShell(shell, user));
    ASSERT_TRUE(shell->Send("sign set " + words.substr(0, 6000)));
    ASSERT_TRUE(shell->WaitFor("ok sign set", seconds(30))) << shell->Output();
  }
  zem_test::ZemStart start;
  start.scale_factor = GetParam();
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());

  // Her contacts (the left list's "Contacts" row, the default group); the
  // pointer on bob's row.
  Focus(main);
  Xdo({"mousemove", "--window", main, Px(74), Px(162), "click", "1"});
  Xdo({"mousemove", "--window", main, Px(280), Px(111), "click", "1"});
  WindowFrame f;
  const std::string tip =
      Opened([&] { Xdo({"mousemove", "--window", main, Px(700), Px(115)}); }, &f);
  ASSERT_FALSE(tip.empty());
  EXPECT_GE(f.y, Panel()) << Where(f);
  EXPECT_LE(f.y + f.height, Height()) << Where(f);
  EXPECT_GT(f.height, (Height() - Panel()) * 3 / 4) << Where(f);
  Shot("long-tip");

  // On to carol's row below, further right (away from the tip, which
  // shows on the pointer's left): Qt moves the tip that shows (its text
  // now hers) by the pointer, and it stays below the panel. Qt moves it
  // only when the next row's tip comes within two seconds of the last
  // one shown; later (a slow machine, the screenshot) the tip goes and a
  // new one shows in its place. Then on to the other row at once, from
  // the new tip, until one is moved; each turn further right, so that
  // the pointer never lands on the tip (which would only hide it).
  const std::string rows[2] = {Px(147), Px(115)};
  std::string shown = tip;
  WindowFrame moved = f;
  bool was_moved = false;
  for (int turn = 0; turn < 6 && !was_moved; ++turn) {
    const std::vector<std::string> before = ZemWindows();
    Xdo({"mousemove", "--window", main, Px(760 + 25 * turn), rows[turn % 2]});
    std::string next;
    ASSERT_TRUE(zem_test::WaitUntil(
        [&] {
          if (Shown(shown, &moved)) return was_moved = moved.x != f.x || moved.y != f.y;
          for (const std::string& id : ZemWindows()) {
            if (std::find(before.begin(), before.end(), id) == before.end() && Shown(id, &moved))
              next = id;
          }
          return !next.empty();
        },
        seconds(30)))
        << Where(f);
    if (!was_moved) {
      // A new tip where the pointer is, also within the area.
      EXPECT_GE(moved.y, Panel()) << Where(moved);
      EXPECT_LE(moved.y + moved.height, Height()) << Where(moved);
      shown = next;
      f = moved;
    }
  }
  ASSERT_TRUE(was_moved) << "no tip was moved in six turns";
  // Qt's move and the move back below the panel come one after the
  // other; a look may fall between them.
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        return Shown(shown, &moved) && moved.y >= Panel() && moved.y + moved.height <= Height();
      },
      seconds(5)))
      << Where(moved);
  Shot("long-tip-moved");
}

INSTANTIATE_TEST_SUITE_P(Scale, PanelTipXvfbTest, ::testing::Values(1.0, 2.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

// Scale 2 is opened once for every window by scale_two_xvfb_unittest.cc;
// add 2.0 here to run this whole flow at it.
INSTANTIATE_TEST_SUITE_P(Scale, MainWindowXvfbTest, ::testing::Values(1.0),
                         [](const ::testing::TestParamInfo<double>& info) {
                           return info.param > 1 ? std::string("Double") : std::string("Single");
                         });

}  // namespace
