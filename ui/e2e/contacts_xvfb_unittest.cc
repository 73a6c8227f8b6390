// The contact list and the contact card as a user meets them: alice in
// `zem` on the display, bob (one of her contacts) in a `zem-cli shell`.
// From the keyboard she opens her contacts, adds a group, names it
// "Friends" and copies bob into it (the stand-in records 25/2, 25/3 and
// 401/4); bob goes away and comes back marked; when he quits he drops below
// the online contacts; on bob's card she types the memo "Bobby" and Return
// sends it (401/4). The desktop has a panel along the top of the screen:
// the main window and the card open inside the area left to windows.
// Screenshots go to <build>/test-artifacts/contacts-*.png and card-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/company_data.h"
#include "tools/standin/wire.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
constexpr uint16_t kServiceGroups = 25;
constexpr uint16_t kServiceContacts = 401;
constexpr uint32_t kFcGroupIds = 0x1910003;
// The away mark's and the portraits' fills.
constexpr char kAwayMark[] = "#F2B632";
constexpr char kOnlinePortrait[] = "#6F9AC5";
constexpr char kOfflinePortrait[] = "#A5ABB1";

class ContactsXvfbTest : public zem_test::AppXvfbTest {
 protected:
  // A panel of 40 pixels along the top of the screen.
  ContactsXvfbTest() { work_area_ = "0, 40, 1280, 760"; }

  // Bob and carol are alice's contacts in the default group.
  void AddContact(const std::string& user) {
    standin::DataRow row;
    row.key = user;
    row.fields.emplace_back(kFcGroupIds, "0");
    server_.data().SetRow(standin::kCatContacts, kAlice, row);
  }

  // Whether the |w| x |h| pixels at (x, y) of |window| hold |color|
  // ("#RRGGBB"), as the screen shows them.
  bool ScreenHas(const std::string& window, int x, int y, int w, int h, const std::string& color) {
    const WindowFrame frame = FrameOf(window);
    const std::string shot = profile_ + "/probe.png";
    Run("/usr/bin/import", {"-window", "root", shot});
    const std::string crop = std::to_string(w) + "x" + std::to_string(h) + "+" +
                             std::to_string(frame.x + x) + "+" + std::to_string(frame.y + y);
    return Run("/usr/bin/convert", {shot, "-crop", crop, "txt:-"}).find(color) != std::string::npos;
  }

  // Whether a frame of |service|/|command| whose body holds |text| was
  // recorded.
  bool WaitForFrameWith(uint16_t service, uint16_t command, const std::string& text) {
    return server_.link().WaitForFrames(
        [&](const std::vector<standin::RecordedFrame>& frames) {
          for (const auto& f : frames) {
            if (f.frame.service == service && f.frame.command == command &&
                f.frame.body.find(text) != std::string::npos)
              return true;
          }
          return false;
        },
        seconds(30));
  }
};

TEST_F(ContactsXvfbTest, GroupsCopiesPresenceAndTheCardMemo) {
  AddContact(kBob);
  AddContact(kCarol);
  zem_test::CliShell bob, carol;
  ASSERT_NO_FATAL_FAILURE(StartShell(&bob, kBob));
  ASSERT_NO_FATAL_FAILURE(StartShell(&carol, kCarol));
  const std::string main = StartAndLogIn();
  ASSERT_FALSE(main.empty());
  EXPECT_TRUE(InsideWorkArea(main));

  // Her contacts: the left list's "Contacts" row, then the default group
  // in the group list, which keeps the keyboard from now on.
  Focus(main);
  Xdo({"mousemove", "--window", main, "74", "162", "click", "1"});
  Xdo({"mousemove", "--window", main, "280", "111", "click", "1"});
  Screenshot("contacts-1-list");

  // A new group from the group menu, named as it arrives.
  server_.link().ClearFrames();
  Keys({"Menu", "Down", "Return"});
  ASSERT_TRUE(server_.link().WaitForFrame(kServiceGroups, 2, seconds(30)));
  Screenshot("contacts-2-new-group");
  Type("Friends");
  Keys({"Return"});
  EXPECT_TRUE(WaitForFrameWith(kServiceGroups, 3, "Friends"));

  // Bob into it: his row's menu, "Copy to Group", the new group.
  Keys({"Tab", "Menu", "Down", "Down", "Down", "Down", "Right"});
  Screenshot("contacts-3-copy-menu");
  Keys({"Return"});
  EXPECT_TRUE(WaitForFrameWith(kServiceContacts, 4, kBob));

  // Bob goes away: the away mark at the end of his row (the first).
  ASSERT_TRUE(bob.Send("presence away"));
  ASSERT_TRUE(bob.WaitFor("ok presence ", seconds(30))) << bob.Output();
  EXPECT_TRUE(zem_test::WaitUntil([&] { return ScreenHas(main, 900, 108, 16, 16, kAwayMark); },
                                  seconds(30)));
  Screenshot("contacts-4-bob-away");
  // He quits: carol, online, comes first; his grey portrait drops below.
  ASSERT_TRUE(bob.Send("quit"));
  bob.Wait(seconds(30));
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        return ScreenHas(main, 513, 108, 16, 16, kOnlinePortrait) &&
               ScreenHas(main, 513, 140, 16, 16, kOfflinePortrait);
      },
      seconds(30)));
  Screenshot("contacts-5-bob-offline");

  // His card, from his row's menu (he stays the current row); the memo
  // "Bobby" sent with Return.
  server_.link().ClearFrames();
  Keys({"Menu", "Down", "Down", "Down"});
  Screenshot("contacts-6-contact-menu");
  Keys({"Return"});
  const std::string card = WaitForWindow("^Contact Card - bob@demo.zem$");
  ASSERT_FALSE(card.empty());
  EXPECT_TRUE(InsideWorkArea(card));
  Focus(card);
  Keys({"Tab", "ctrl+a"});
  Type("Bobby");
  Keys({"Return"});
  EXPECT_TRUE(WaitForFrameWith(kServiceContacts, 4, "Bobby"));
  Screenshot("card-1-memo-sent");
}

}  // namespace
