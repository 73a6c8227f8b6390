// The file-transfer window end to end, as two users meet it: alice's core
// and her file-transfer window live in this process (a Qt application on
// the test's own Xvfb), bob is the real `zem` beside her. The stand-in's
// gate sends every transfer through its relay, which is slowed down so the
// progress can be watched.
//
//   - alice sends 64 MiB to bob the way the conversation view will
//     (FileTransferHelper::SendFileToUser, her chooser scripted); bob's
//     window comes up with the offer and he accepts it from the keyboard
//     (xdotool: Tab to the accept button, Space); screenshots show his bar
//     rising (transfer-*.png); the file arrives identical, and both
//     histories hold the row (his msg.db read with the sqlcipher command
//     line and his key); then a file with a long name waits in both
//     windows (transfer-7-long-names*.png);
//   - the relay cuts a second transfer in the middle: bob's side resumes
//     once under a new handle and the file still arrives identical.
//
// Its own binary (own main, xcb; the fixture in transfer_xvfb_fixture.h):
// alice's window needs a display. Skipped without Xvfb, xdotool,
// ImageMagick, xclip or sqlcipher.
#include <gtest/gtest.h>

#include <filesystem>

#include "biz/service/msglog/msglog_service.h"
#include "ui/e2e/transfer_xvfb_fixture.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr uint64_t kFileSize = 64ull << 20;
// The relay's pace: the 64 MiB take about eight seconds.
constexpr uint64_t kRelayRate = 8ull << 20;

class FileTransferXvfbTest : public zem_test::TransferXvfbTest {
 protected:
  void SetUp() override {
    TransferXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin::PpnGateControls gate;
    gate.force_strategy = true;  // both ends through the relay
    gate.first_strategy = 0;
    gate.second_strategy = 0;
    server_.ppn().gate().SetControls(gate);
    standin::PpnRelayControls relay;
    relay.bytes_per_second = kRelayRate;
    server_.ppn().relay().SetControls(relay);
    server_.ppn().SetRecording(false);
  }

  // Bob's window, his offer's accept button under the keyboard, pressed.
  void BobAcceptsByKeyboard() {
    // Alice's window here is named otherwise: only bob's matches.
    const std::string id = WaitForWindow("^File transfers$");
    ASSERT_FALSE(id.empty());
    Focus(id);
    Keys({"Tab", "space"});
  }

  void SendSixtyFourMebibytes(double scale, const std::string& suffix);
};

void FileTransferXvfbTest::SendSixtyFourMebibytes(double scale, const std::string& suffix) {
  zem_test::ZemStart start{"bob"};
  start.scale_factor = scale;
  ASSERT_FALSE(StartAndLogIn(kBob, kBobPassword, start).empty());
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  const std::string source = MakeSource("holiday.mkv", 'a', kFileSize);
  ASSERT_NO_FATAL_FAILURE(AliceSends(source));
  window_->show();
  ASSERT_NO_FATAL_FAILURE(BobAcceptsByKeyboard());
  Screenshot("transfer-1-accepted" + suffix);

  // His bar rises: shots at a quarter and at two thirds of the way.
  ASSERT_TRUE(Wait([&] { return AliceRow()->transferedSize > kFileSize / 4; }, seconds(60)));
  Screenshot("transfer-2-quarter" + suffix);
  ASSERT_TRUE(Wait([&] { return AliceRow()->transferedSize > kFileSize * 2 / 3; }, seconds(60)));
  Screenshot("transfer-3-two-thirds" + suffix);
  ASSERT_TRUE(Wait([&] { return AliceRow()->status == file_transfer::kStatusCompleted; }, seconds(60)))
      << std::hex << AliceRow()->status;
  const std::string received = BobReceived("holiday.mkv");
  ASSERT_TRUE(Wait([&] { return fs::exists(received); }, seconds(30)));
  Wait([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("transfer-4-done" + suffix);
  EXPECT_EQ(Digest(received), Digest(source));

  // Both histories hold the row.
  auto* history = GetService<IMsgLogService>();
  ASSERT_NE(history, nullptr);
  std::vector<MsgLog> rows;
  EXPECT_EQ(history->GetFileMsgsDesc(kBob, 10, 0, rows), 1u);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].msg_body, "holiday.mkv");
  EXPECT_EQ(rows[0].msg_param, "67108864,0");
  EXPECT_EQ(rows[0].msg_from_uid, kAlice);
  EXPECT_TRUE(Wait(
      [&] {
        return BobHistory("SELECT id, msg_type, msg_subtype, msg_from_uid, msg_body, msg_param FROM msglog "
                          "WHERE msg_subtype = 2;") ==
               "alice@demo.zem|1|2|alice@demo.zem|holiday.mkv|67108864,0\n";
      },
      seconds(30)))
      << BobHistory("SELECT * FROM msglog;");

  // A file with a long name waits under the finished one in both windows:
  // the name is cut in the middle, the status line is whole.
  const std::string long_name =
      "Quarterly report of the northern sales region with every appendix and the minutes, final.pdf";
  ASSERT_NO_FATAL_FAILURE(AliceSends(MakeSource(long_name, 'l', 12345)));
  ASSERT_TRUE(WaitForLog("size: 12345", seconds(30), "bob"));
  Wait([] { return false; }, std::chrono::milliseconds(500));
  Screenshot("transfer-7-long-names" + suffix);
}

TEST_F(FileTransferXvfbTest, SixtyFourMebibytesThroughTheRelayAcceptedByKeyboard) {
  SendSixtyFourMebibytes(0, "");
}

// Both windows at twice the scale, on a screen with the room for them.
class FileTransferXvfb2xTest : public FileTransferXvfbTest {
 protected:
  FileTransferXvfb2xTest() {
    screen_ = "2560x1600x24";
    scale_ = 2;
  }
};

TEST_F(FileTransferXvfb2xTest, SixtyFourMebibytesAtTwiceTheScale) { SendSixtyFourMebibytes(2, "-2x"); }

TEST_F(FileTransferXvfbTest, ACutRelayResumesOnceAndTheFileStaysWhole) {
  ASSERT_FALSE(StartAndLogIn(kBob, kBobPassword, zem_test::ZemStart{"bob"}).empty());
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  standin::PpnRelayControls relay;
  relay.bytes_per_second = kRelayRate;
  relay.cut_after_bytes = 20ull << 20;
  server_.ppn().relay().SetControls(relay);
  const std::string source = MakeSource("backup.tar", 'k', kFileSize);
  ASSERT_NO_FATAL_FAILURE(AliceSends(source));
  window_->show();
  const QString first_handle = AliceRow()->transferId;
  ASSERT_NO_FATAL_FAILURE(BobAcceptsByKeyboard());

  // Cut once: the resumed pair goes through whole.
  ASSERT_TRUE(WaitForLog("resume a broken receive under a new handle", seconds(60), "bob"));
  relay.cut_after_bytes = 0;
  server_.ppn().relay().SetControls(relay);
  Screenshot("transfer-5-resumed");
  ASSERT_TRUE(Wait([&] { return AliceRow()->status == file_transfer::kStatusCompleted; }, seconds(90)))
      << std::hex << AliceRow()->status;
  EXPECT_NE(AliceRow()->transferId, first_handle);  // re-keyed by bob's resume
  const std::string received = BobReceived("backup.tar");
  ASSERT_TRUE(Wait([&] { return fs::exists(received); }, seconds(30)));
  EXPECT_EQ(Digest(received), Digest(source));
  Screenshot("transfer-6-resumed-done");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
