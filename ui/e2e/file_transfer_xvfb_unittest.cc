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
//     line and his key);
//   - the relay cuts a second transfer in the middle: bob's side resumes
//     once under a new handle and the file still arrives identical.
//
// Its own binary (own main, xcb): alice's window needs a display. Skipped
// without Xvfb, xdotool, ImageMagick, xclip or sqlcipher.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/db/testing/sqlcipher_cli.h"
#include "base/network/http.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/vela.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/service_sets.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/e2e/app_xvfb_fixture.h"
#include "ui/filetransfer/file_transfer_window_controller.h"
#include "ui/filetransfer/transfer_manager.h"
#include "ui/testing/fakes.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/windows_manager.h"

namespace fs = std::filesystem;
using std::chrono::seconds;

namespace {

constexpr char kBob[] = "bob@demo.zem";
constexpr char kBobPassword[] = "demo-bob";
// Bob's history key (tools/standin/data/demo_company.json).
constexpr char kBobKey[] = "728c2e671c5a034a174a81d02c7e12bd";
constexpr uint64_t kFileSize = 64ull << 20;
// The relay's pace: the 64 MiB take about eight seconds.
constexpr uint64_t kRelayRate = 8ull << 20;

class FileTransferXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void SetUp() override {
    AppXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(qdb::testing::kSqlcipherPath, X_OK) != 0) GTEST_SKIP() << "sqlcipher is not installed";
    // Received files go to $HOME/Downloads: a home of the test's own.
    home_ = root_ + "/home";
    fs::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    if (scale_ > 0) {
      setenv("QT_SCALE_FACTOR", std::to_string(scale_).c_str(), 1);
    } else {
      unsetenv("QT_SCALE_FACTOR");
    }
    static int argc = 1;
    static char name[] = "ui_transfer_xvfb_tests";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QApplication>(argc, argv);
    qbase::Http::GlobalInit(3);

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

  void TearDown() override {
    prompts_.reset();
    WindowsManager::releaseManager();  // alice's window goes, as at logout
    DestroyVela();
    // The hop's queued turn runs before the application goes, so the next
    // test's application gets its wake-ups.
    MainThreadHop::instance().Drain();
    if (app_) QTest::qWait(200);
    app_.reset();
    AppXvfbTest::TearDown();
  }

  // Alice in this process: logged in to the stand-in, the peer-to-peer
  // engine started and registered, her file-transfer window made.
  void LogInAlice() {
    ASSERT_TRUE(CreateVela());
    GetVela()->SetUser(kAlice);
    ASSERT_TRUE(RegisterPreLoginServices());
    ASSERT_TRUE(zem_test::LogInToStandin(server_, kAlice, kAlicePassword));
    alice_dir_ = root_ + "/alice-data/";
    fs::create_directories(alice_dir_);
    LoginCore::current().finishLogin(alice_dir_);
    auto* ppn = GetService<IPPNService>();
    ASSERT_NE(ppn, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ppn->IsRegistered(); }, 30000));
    FileTransferHelper::PopupFileTransWindow(false);
    window_ = FileTransferHelper::fileTransWindow();
    ASSERT_NE(window_, nullptr);
    // Told apart from bob's window of the same name on this display.
    window_->setWindowTitle(QStringLiteral("Alice's file transfers"));
    window_->move(640, 40);
  }

  std::string MakeSource(const std::string& name, char seed) {
    const std::string path = root_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t mb = 0; mb < kFileSize >> 20; ++mb) {
      for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(seed + mb + i / 4096);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    return path;
  }

  static QByteArray Digest(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
  }

  // Alice's row of the newest transfer.
  const FileTransferItemData* AliceRow() {
    TransferManager* m = window_->manager();
    return m->rowCount() ? &m->itemAt(0) : nullptr;
  }

  // Waits with the event loop running (alice's core reports through it).
  bool Wait(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return QTest::qWaitFor(done, static_cast<int>(timeout.count()));
  }

  // Bob's window, his offer's accept button under the keyboard, pressed.
  void BobAcceptsByKeyboard() {
    // Alice's window here is named otherwise: only bob's matches.
    const std::string id = WaitForWindow("^File transfers$");
    ASSERT_FALSE(id.empty());
    Focus(id);
    Keys({"Tab", "space"});
  }

  std::string BobReceived(const std::string& name) { return home_ + "/Downloads/" + name; }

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

  // Sends |source| to bob as the conversation view does.
  void AliceSends(const std::string& source) {
    prompts_->PickFiles({QString::fromStdString(source)});
    ASSERT_TRUE(FileTransferHelper::SendFileToUser(kBob));
    ASSERT_NE(AliceRow(), nullptr);
  }

  void SendSixtyFourMebibytes(double scale, const std::string& suffix);

  double scale_ = 0;  // QT_SCALE_FACTOR of alice's application; 0 = not set
  std::string home_;
  std::string alice_dir_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<zem_test::ScriptedPrompts> prompts_ = std::make_unique<zem_test::ScriptedPrompts>();
  FileTransferWindowController* window_ = nullptr;
};

void FileTransferXvfbTest::SendSixtyFourMebibytes(double scale, const std::string& suffix) {
  zem_test::ZemStart start{"bob"};
  start.scale_factor = scale;
  ASSERT_FALSE(StartAndLogIn(kBob, kBobPassword, start).empty());
  ASSERT_NO_FATAL_FAILURE(LogInAlice());
  const std::string source = MakeSource("holiday.mkv", 'a');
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
  const std::string source = MakeSource("backup.tar", 'k');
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
