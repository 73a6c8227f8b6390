// Offline files end to end, as two users meet them: alice (her core and
// file-transfer window in this process) sends bob a file while he is logged
// out; he logs in later in the real `zem` and takes it from the file server.
// Both sides use the stand-in's file service: alice's core through
// LoginCore::setServers, bob's program through --dfs-host, --dfs-port and
// --dfs-download-host. The upload and the download are slowed down so the
// bars can be watched.
//
//   - alice's row offers "Send Offline" (bob is offline); she reaches it with
//     Tab and presses Space (xdotool on her window); her upload bar rises
//     and the row ends with the upload's notice;
//   - bob logs in: his window comes up with the offer, he accepts it with
//     Tab and Space, his bar rises, the file arrives identical, both
//     histories hold the row, alice gets the acknowledgement's notice row,
//     and the file server saw one release and no delete;
//   - a download the server refuses fails the row; "Accept Again" by the
//     keyboard then fetches it whole.
//
// Screenshots: offline-*.png, at scale 1 and 2 (-2x).
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>

#include <filesystem>

#include "biz/service/msglog/msglog_service.h"
#include "ui/common/localized_strings.h"
#include "ui/e2e/transfer_xvfb_fixture.h"
#include "ui/bridge/session_bridge.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

namespace ft = file_transfer;

constexpr uint64_t kFileSize = 20000000;
// The upload answers each 64 KiB chunk this much later (about five
// seconds for the whole file); the download comes in pieces with pauses.
constexpr std::chrono::milliseconds kChunkDelay{15};
constexpr size_t kDripBytes = 256 << 10;
constexpr std::chrono::milliseconds kDripPause{60};

class OfflineFilesXvfbTest : public zem_test::TransferXvfbTest {
 protected:
  void SetUp() override {
    TransferXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    LoginServers servers;
    servers.dfs_host = "127.0.0.1";
    servers.dfs_port = server_.file_port();
    servers.dfs_download_host = "127.0.0.1:" + std::to_string(server_.file_http_port());
    LoginCore::setServers(servers);
  }

  zem_test::ZemStart BobStart() {
    zem_test::ZemStart start;
    start.profile = "bob";
    start.scale_factor = scale_;
    start.args = {"--dfs-host", "127.0.0.1", "--dfs-port", std::to_string(server_.file_port()),
                  "--dfs-download-host", "127.0.0.1:" + std::to_string(server_.file_http_port())};
    return start;
  }

  static QString Text(const char* key) { return LocalizedString(key); }

  // Alice's window in front, row 0 current; |keys| pressed in it.
  void AliceKeys(const std::vector<std::string>& keys) {
    const std::string id = WaitForWindow("^Alice's file transfers$");
    ASSERT_FALSE(id.empty());
    Focus(id);
    Keys(keys);
  }

  QWidget* AliceFocus(const char* object_name) {
    QWidget* focus = nullptr;
    Wait(
        [&] {
          focus = QApplication::focusWidget();
          return focus && focus->objectName() == QLatin1String(object_name);
        },
        seconds(10));
    return focus;
  }

  // Alice sends |source| to bob, who is offline, and sends it offline from
  // her row by the keyboard: Tab past the cancel button to "Send Offline",
  // Space. Returns once the upload is done. |watch|: screenshots
  // offline-1 and -2 (name + |suffix|) before and while it rises.
  void AliceSendsOffline(const std::string& source, bool watch, const std::string& suffix = "") {
    ASSERT_NO_FATAL_FAILURE(AliceSends(source));
    window_->show();
    // The row's buttons come with the first layout of the shown window.
    ASSERT_TRUE(Wait(
        [&] {
          auto* offline = window_->findChild<QPushButton*>(QStringLiteral("offlineButton"));
          return offline && offline->isVisibleTo(window_);
        },
        seconds(10)))
        << "no offline button; status " << std::hex << AliceRow()->status;
    if (watch) Screenshot("offline-1-peer-offline" + suffix);

    ASSERT_NO_FATAL_FAILURE(AliceKeys({"Tab", "Tab"}));
    QWidget* focus = AliceFocus("offlineButton");
    ASSERT_NE(focus, nullptr) << "the keyboard is on "
                              << (QApplication::focusWidget()
                                      ? QApplication::focusWidget()->objectName().toStdString()
                                      : "nothing");
    EXPECT_EQ(focus->accessibleName(), Text("FILE_TRANSFER_TIPS_SEND_OFFLINE"));
    ASSERT_NO_FATAL_FAILURE(AliceKeys({"space"}));

    ASSERT_TRUE(Wait([&] { return AliceRow()->type == ft::kTypeOffline; }, seconds(10)));
    if (watch) {
      ASSERT_TRUE(Wait([&] { return AliceRow()->transferedSize > kFileSize / 3; }, seconds(60)));
      Screenshot("offline-2-uploading" + suffix);
    }
    ASSERT_TRUE(Wait([&] { return AliceRow()->status != ft::kStatusRunning; }, seconds(90)));
    ASSERT_EQ(AliceRow()->status, ft::kStatusCompleted) << AliceRow()->errorMsg.toStdString();
    EXPECT_EQ(AliceRow()->errorMsg, Text("OFFLINEFILE_SEND_SUCCESS"));
  }

  // Bob's window, the newest row's first button by the keyboard. The offer
  // may come with alice's withdrawn peer-to-peer offer of the same file
  // (the server kept it for him as well): Home makes the newest row, the
  // offer, current; Tab goes to its first button, Space presses it.
  void BobAccepts() {
    ASSERT_TRUE(WaitForLog("offline file offered", seconds(30), "bob")) << Logs("bob");
    const std::string id = WaitForWindow("^File transfers$");
    ASSERT_FALSE(id.empty());
    Focus(id);
    Keys({"Home", "Tab", "space"});
  }

  // Alice's newest row becomes bob's acknowledgement notice.
  bool AliceGetsTheNotice() {
    return Wait([&] { return AliceRow()->type == ft::kTypeOfflineNotice; }, seconds(60));
  }

  // The file server's requests of |what| ("release", "delete") in |events|.
  static int Stanzas(const std::vector<standin::FileEvent>& events, const std::string& what) {
    int n = 0;
    for (const standin::FileEvent& e : events) {
      if (e.kind == standin::FileEvent::Kind::kStanza &&
          e.text.find("status='" + what + "'") != std::string::npos)
        ++n;
    }
    return n;
  }
  bool WaitForOneRelease() {
    return server_.files().WaitForEvents(
        [](const std::vector<standin::FileEvent>& events) { return Stanzas(events, "release") == 1; },
        seconds(30));
  }

  // Alice logged in with her window, and her messages reaching it as the
  // app's message router has them.
  void AliceComes() {
    ASSERT_NO_FATAL_FAILURE(LogInAlice());
    ASSERT_TRUE(RegisterSessionMsgCallback());
  }

  void SendWhileBobIsAway(const std::string& shots);
};

void OfflineFilesXvfbTest::SendWhileBobIsAway(const std::string& shots) {
  ASSERT_NO_FATAL_FAILURE(AliceComes());
  standin::FileControl slow;
  slow.stanza = "transfer";
  slow.delay = kChunkDelay;
  server_.files().AddControl(slow);
  standin::DownloadControl drip;
  drip.drip_bytes = kDripBytes;
  drip.drip_pause = kDripPause;
  server_.downloads().AddControl(drip);

  const std::string source = MakeSource("minutes.pdf", 'm', kFileSize);
  ASSERT_NO_FATAL_FAILURE(AliceSendsOffline(source, true, shots));
  Screenshot("offline-3-uploaded" + shots);
  const QString file_id = AliceRow()->fileId;
  EXPECT_FALSE(file_id.isEmpty());

  // Bob comes: the offer waits for him in his window.
  ASSERT_FALSE(StartAndLogIn(kBob, kBobPassword, BobStart()).empty());
  ASSERT_TRUE(WaitForLog("offline file offered", seconds(30), "bob")) << Logs("bob");
  ASSERT_FALSE(WaitForWindow("^File transfers$").empty());
  Wait([] { return false; }, std::chrono::milliseconds(500));  // drawn
  Screenshot("offline-4-offer" + shots);
  ASSERT_NO_FATAL_FAILURE(BobAccepts());

  // His bar rises as the bytes come (into a partial file beside the
  // target until the end).
  const std::string received = BobReceived("minutes.pdf");
  ASSERT_TRUE(Wait(
      [&] {
        std::error_code ec;
        const auto size = fs::file_size(received + ".zem-part", ec);
        return !ec && size > kFileSize / 3;
      },
      seconds(60)))
      << Logs("bob");
  Screenshot("offline-5-downloading" + shots);

  ASSERT_TRUE(AliceGetsTheNotice()) << Logs("bob");
  EXPECT_EQ(Digest(received), Digest(source));
  EXPECT_EQ(AliceRow()->errorMsg, FormatText(Text("YOU_RECEIVED_FILE_SUCCESS"), {QStringLiteral("minutes.pdf")}));
  EXPECT_EQ(AliceRow()->peerUid, QString::fromLatin1(kBob));
  window_->raise();  // her notice row in front of bob's windows
  Wait([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("offline-6-acknowledged" + shots);

  // Her copy on the server is released once, and nothing is deleted.
  EXPECT_TRUE(WaitForOneRelease());
  EXPECT_EQ(Stanzas(server_.files().Events(), "release"), 1);
  EXPECT_EQ(Stanzas(server_.files().Events(), "delete"), 0);

  // Both histories hold the row.
  auto* history = GetService<IMsgLogService>();
  ASSERT_NE(history, nullptr);
  std::vector<MsgLog> rows;
  EXPECT_EQ(history->GetFileMsgsDesc(kBob, 10, 0, rows), 1u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg_body, "minutes.pdf");
  EXPECT_EQ(rows[0].msg_param, "20000000,0");
  EXPECT_EQ(rows[0].msg_from_uid, kAlice);
  EXPECT_TRUE(Wait(
      [&] {
        return BobHistory("SELECT id, msg_type, msg_subtype, msg_from_uid, msg_body, msg_param FROM msglog "
                          "WHERE msg_subtype = 2;") ==
               "alice@demo.zem|1|2|alice@demo.zem|minutes.pdf|20000000,0\n";
      },
      seconds(30)))
      << BobHistory("SELECT * FROM msglog;");
}

TEST_F(OfflineFilesXvfbTest, SentWhileBobIsAwayAndTakenWhenHeLogsIn) { SendWhileBobIsAway(""); }

class OfflineFilesXvfb2xTest : public OfflineFilesXvfbTest {
 protected:
  OfflineFilesXvfb2xTest() {
    screen_ = "2560x1600x24";
    scale_ = 2;
  }
};

TEST_F(OfflineFilesXvfb2xTest, SentWhileBobIsAwayAtTwiceTheScale) { SendWhileBobIsAway("-2x"); }

TEST_F(OfflineFilesXvfbTest, ARefusedDownloadFailsAndAcceptAgainFetchesIt) {
  ASSERT_NO_FATAL_FAILURE(AliceComes());
  const std::string source = MakeSource("plans.odt", 'p', 3000000);
  ASSERT_NO_FATAL_FAILURE(AliceSendsOffline(source, false));

  // Refused after a while: the row runs first, so the keyboard, handed to
  // the list when the accept button went, is still there when the row
  // fails; Tab then reaches "Accept Again".
  standin::DownloadControl refuse;
  refuse.status = 500;
  refuse.delay = std::chrono::milliseconds(1500);
  server_.downloads().AddControl(refuse);
  ASSERT_FALSE(StartAndLogIn(kBob, kBobPassword, BobStart()).empty());
  ASSERT_NO_FATAL_FAILURE(BobAccepts());
  ASSERT_TRUE(WaitForLog("offline download failed", seconds(60), "bob")) << Logs("bob");
  server_.downloads().ClearControls();
  Screenshot("offline-7-download-failed");
  EXPECT_EQ(AliceRow()->type, ft::kTypeOffline);  // no acknowledgement for a failure

  Focus(WaitForWindow("^File transfers$"));
  Keys({"Tab", "space"});
  ASSERT_TRUE(AliceGetsTheNotice()) << Logs("bob");
  EXPECT_EQ(AliceRow()->errorMsg, FormatText(Text("YOU_RECEIVED_FILE_SUCCESS"), {QStringLiteral("plans.odt")}));
  EXPECT_EQ(Digest(BobReceived("plans.odt")), Digest(source));
  Wait([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("offline-8-accepted-again");
  EXPECT_TRUE(WaitForOneRelease());
  EXPECT_EQ(Stanzas(server_.files().Events(), "delete"), 0);
}

}  // namespace
