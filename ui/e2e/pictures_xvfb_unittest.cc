// Pictures and emoticons between two `zem`s on the display, alice's and
// bob's, each in a profile of its own and both pointed at the stand-in's
// file service:
//   - bob has his conversation with alice open; alice opens hers with bob,
//     pastes a picture put on the clipboard by xclip, reaches the emoticon
//     button with Shift+Tab, picks a Lumo emoticon with the keyboard and
//     sends with Return;
//   - the stand-in holds the picture's download back a few seconds: bob's
//     view shows the loading picture, then the picture and the emoticon;
//   - bob's history row (read with the sqlcipher command line and his key)
//     holds the picture's status "<md5>,1,0";
//   - a picture the stand-in withholds (its download sends nothing) shows
//     as failed once bob's picture time-out (shortened to 3 s with
//     --picture-timeout) has passed, long before the file service gives
//     the download up, and his row says "<md5>,2,0".
// Screenshots go to <build>/test-artifacts/pictures-*.png.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "tools/standin/file_download.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kBobPassword[] = "demo-bob";
// Bob's history key (tools/standin/data/demo_company.json).
constexpr char kBobKey[] = "728c2e671c5a034a174a81d02c7e12bd";

class PicturesXvfbTest : public zem_test::AppXvfbTest {
 protected:
  zem_test::ZemStart WithFiles(const std::string& profile,
                               const std::vector<std::string>& more = {}) {
    zem_test::ZemStart start{profile};
    start.args = {"--dfs-host", "127.0.0.1", "--dfs-port", std::to_string(server_.file_port()),
                  "--dfs-download-host", "127.0.0.1:" + std::to_string(server_.file_http_port())};
    start.args.insert(start.args.end(), more.begin(), more.end());
    return start;
  }

  // A picture of the user's own: |fill| with a blue bar; its path.
  std::string MakePicture(const std::string& name, const std::string& fill) {
    const std::string picture = root_ + "/" + name;
    Run("/usr/bin/convert", {"-size", "160x120", "xc:" + fill, "-fill", "#3050d0", "-draw",
                             "rectangle 20,50 140,70", picture});
    return picture;
  }

  // Bob (|bob_args| added to his command line) logs in and opens his
  // conversation with alice, then alice hers with bob. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void BothInConversation(const std::vector<std::string>& bob_args) {
    bob_ = StartAndLogIn(kBob, kBobPassword, WithFiles("bob", bob_args));
    ASSERT_FALSE(bob_.empty());
    ASSERT_NO_FATAL_FAILURE(OpenConversation(bob_, "alice", kAlice, "bob"));
    alice_ = StartAndLogIn(kAlice, kAlicePassword, WithFiles(""));
    ASSERT_FALSE(alice_.empty());
    ASSERT_NO_FATAL_FAILURE(OpenConversation(alice_, "bob", kBob, ""));
  }

  // Alice pastes |picture|, put on the clipboard by xclip, into her input.
  void PastePicture(const std::string& picture) {
    Run("/usr/bin/xclip", {"-selection", "clipboard", "-t", "image/png", "-i", picture});
    Keys({"ctrl+v"});
    ASSERT_TRUE(WaitForLog("conversation: a picture of", seconds(30))) << Logs();
  }

  // The MD5 of the picture bob's view asked for, from his log line
  // "picture <md5> of message <serial> asked for (to fetch)".
  std::string AskedMd5() {
    const std::string logs = Logs("bob");
    const size_t asked = logs.rfind("picture ", logs.find("(to fetch)"));
    return asked == std::string::npos ? "" : logs.substr(asked + 8, 32);
  }

  // Opens the conversation with |peer| from the title pane's search field
  // of |window|, as the user does: a click into the field, the name, Down
  // into the results and Return.
  void OpenConversation(const std::string& window, const std::string& name,
                        const std::string& peer, const std::string& profile) {
    Focus(window);
    const int width = FrameOf(window).width;
    ASSERT_GT(width, 300);
    Xdo({"mousemove", "--window", window, std::to_string(width - 100), "76"});
    Xdo({"click", "1"});
    Type(name);
    ASSERT_TRUE(WaitForLog("quick search: found", seconds(30), profile)) << Logs(profile);
    Keys({"Down", "Return"});
    ASSERT_TRUE(WaitForLog("quick search: open the conversation of " + peer, seconds(30), profile))
        << Logs(profile);
  }

  std::string BobHistory(const std::string& sql) {
    std::string found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(Profile("bob") + "/data", ec), end; it != end;
         it.increment(ec)) {
      if (it->path().filename() == "msg.db") found = it->path().string();
    }
    if (found.empty()) return "";
    return qdb::testing::RunSqlcipher(found, std::string("PRAGMA key = '") + kBobKey + "';\n" + sql);
  }

  std::string bob_, alice_;
};

TEST_F(PicturesXvfbTest, APastedPictureAndAnEmoticonReachBob) {
  // A picture of the user's own: a red square with a blue bar.
  const std::string picture = MakePicture("holiday.png", "#d03030");
  ASSERT_TRUE(fs::exists(picture));

  // Bob's download of it waits a few seconds, so his view shows it loading.
  standin::DownloadControl hold;
  hold.times = 1;
  hold.delay = std::chrono::milliseconds(6000);
  server_.downloads().AddControl(hold);

  ASSERT_NO_FATAL_FAILURE(BothInConversation({}));
  const std::string bob = bob_;

  // The picture from the clipboard, then an emoticon by keyboard: Shift+Tab
  // from the input passes the send-file, colour, font and picture buttons
  // to the emoticon button; in the picker Tab is the Lumo section, Down its
  // second emoticon, Return picks it.
  ASSERT_NO_FATAL_FAILURE(PastePicture(picture));
  Keys({"shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "shift+Tab", "space"});
  Screenshot("pictures-1-picker");
  Keys({"Tab", "Down", "Return"});
  ASSERT_TRUE(WaitForLog("conversation: emoticon _vela_emoticon_lumo_0002_ put in", seconds(30)))
      << Logs();
  Screenshot("pictures-2-composed");
  Keys({"Return"});

  // Bob: loading while the download waits, then the picture.
  ASSERT_TRUE(WaitForLog("(to fetch)", seconds(30), "bob")) << Logs() << Logs("bob");
  Xdo({"windowraise", bob});
  Focus(bob);
  Screenshot("pictures-3-loading");
  // The pasted picture's MD5 (of the JPEG alice's zem wrote).
  const std::string md5 = AskedMd5();
  ASSERT_EQ(32u, md5.size()) << Logs("bob");
  auto received = [&] {
    std::istringstream lines(Logs("bob"));
    for (std::string line; std::getline(lines, line);) {
      if (line.find("picture " + md5 + " of message") != std::string::npos &&
          line.find(" received") != std::string::npos)
        return true;
    }
    return false;
  };
  ASSERT_TRUE(zem_test::WaitUntil(received, seconds(60)))
      << Logs("bob") << BobHistory("SELECT msg_body, msg_param FROM msglog;");
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("pictures-4-shown");

  // His row: the picture present and received.
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        return BobHistory("SELECT msg_param FROM msglog WHERE msg_from_uid = 'alice@demo.zem';") ==
               md5 + ",1,0\n";
      },
      seconds(30)))
      << BobHistory("SELECT msg_body, msg_param FROM msglog;");
  EXPECT_NE(BobHistory("SELECT msg_body FROM msglog WHERE msg_from_uid = 'alice@demo.zem';")
                .find("[emts]_vela_emoticon_lumo_0002_"),
            std::string::npos);
}

// The stand-in answers bob's download of the picture and then sends
// nothing: his view shows it loading, and once his shortened time-out has
// passed, as failed (the file service alone would give up after its
// 30-second stall bound).
TEST_F(PicturesXvfbTest, AWithheldPictureFailsAtTheTimeOut) {
  const std::string picture = MakePicture("withheld.png", "#30a040");
  ASSERT_TRUE(fs::exists(picture));
  standin::DownloadControl withhold;
  withhold.stall_after = 0;
  server_.downloads().AddControl(withhold);

  ASSERT_NO_FATAL_FAILURE(BothInConversation({"--picture-timeout", "3"}));
  ASSERT_NO_FATAL_FAILURE(PastePicture(picture));
  Keys({"Return"});

  ASSERT_TRUE(WaitForLog("(to fetch)", seconds(30), "bob")) << Logs() << Logs("bob");
  const auto asked = std::chrono::steady_clock::now();
  const std::string md5 = AskedMd5();
  ASSERT_EQ(32u, md5.size()) << Logs("bob");
  Xdo({"windowraise", bob_});
  Focus(bob_);
  Screenshot("pictures-5-withheld-loading");

  // Given up by the view's time-out (checked every 5 s), not by the file
  // service.
  ASSERT_TRUE(WaitForLog("picture " + md5 + " of message", seconds(5), "bob"));
  ASSERT_TRUE(WaitForLog(" given up after ", seconds(20), "bob")) << Logs("bob");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, seconds(20));
  EXPECT_EQ(std::string::npos, Logs("bob").find("picture download")) << Logs("bob");
  zem_test::WaitUntil([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("pictures-6-withheld-failed");
  EXPECT_TRUE(zem_test::WaitUntil(
      [&] {
        return BobHistory("SELECT msg_param FROM msglog WHERE msg_from_uid = 'alice@demo.zem';") ==
               md5 + ",2,0\n";
      },
      seconds(30)))
      << BobHistory("SELECT msg_body, msg_param FROM msglog;");
}

}  // namespace
