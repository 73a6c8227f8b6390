// The fixture of the file-transfer window's end-to-end tests
// (ui_transfer_xvfb_tests): alice's core and her file-transfer window live
// in this process, a Qt application on the test's own Xvfb; bob is the real
// `zem` beside her (AppXvfbTest's programs). The test's thread is alice's
// GUI thread: waits run her event loop.
//
//   LogInAlice()        her core logged in to the stand-in, the peer-to-peer
//                       engine registered, her window made (titled
//                       "Alice's file transfers", told apart from bob's)
//   AliceSends(path)    sends a file to bob as the conversation view does
//   AliceRow()          her newest row
//   MakeSource(...)     a file of the test's with distinct bytes per block
//   BobHistory(sql)     a query on bob's msg.db through the sqlcipher tool
//
// Skipped without Xvfb, xdotool, ImageMagick, xclip or sqlcipher.
#ifndef UI_E2E_TRANSFER_XVFB_FIXTURE_H_
#define UI_E2E_TRANSFER_XVFB_FIXTURE_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "base/db/testing/sqlcipher_cli.h"
#include "base/network/http.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/vela.h"
#include "biz/service/ppn/ppn_service.h"
#include "biz/service/service_sets.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/e2e/app_xvfb_fixture.h"
#include "ui/filetransfer/file_transfer_window_controller.h"
#include "ui/filetransfer/transfer_manager.h"
#include "ui/platform/accessibility.h"
#include "ui/testing/fakes.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/windows_manager.h"

namespace zem_test {

class TransferXvfbTest : public AppXvfbTest {
 protected:
  static constexpr char kBob[] = "bob@demo.zem";
  static constexpr char kBobPassword[] = "demo-bob";
  // Bob's history key (tools/standin/data/demo_company.json).
  static constexpr char kBobKey[] = "728c2e671c5a034a174a81d02c7e12bd";

  void SetUp() override {
    AppXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (access(qdb::testing::kSqlcipherPath, X_OK) != 0) GTEST_SKIP() << "sqlcipher is not installed";
    // Received files go to $HOME/Downloads: a home of the test's own.
    home_ = root_ + "/home";
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
    // A runtime folder of the test's own too: without one Qt makes
    // "runtime-USER" in the temporary folder and leaves it there.
    const std::string runtime = root_ + "/runtime";
    ASSERT_EQ(0, mkdir(runtime.c_str(), 0700));
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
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
    // As the app does: only the control that has the keyboard reports focus.
    accessibility::installOnlyTheFocusedControlReportsFocus(app_.get());
    qbase::Http::GlobalInit(3);
  }

  void TearDown() override {
    prompts_.reset();
    WindowsManager::releaseManager();  // alice's window goes, as at logout
    FileTransferHelper::setWindowHooks({});
    DestroyVela();
    LoginCore::setServers({});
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
    ASSERT_TRUE(LogInToStandin(server_, kAlice, kAlicePassword));
    alice_dir_ = root_ + "/alice-data/";
    std::filesystem::create_directories(alice_dir_);
    LoginCore::current().finishLogin(alice_dir_);
    auto* ppn = GetService<IPPNService>();
    ASSERT_NE(ppn, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ppn->IsRegistered(); }, 30000));
    FileTransferWindowController::install();
    FileTransferHelper::PopupFileTransWindow(false);
    window_ = qobject_cast<FileTransferWindowController*>(FileTransferHelper::fileTransWindow());
    ASSERT_NE(window_, nullptr);
    // Told apart from bob's window of the same name on this display.
    window_->setWindowTitle(QStringLiteral("Alice's file transfers"));
    window_->move(640, 40);
  }

  // |size| bytes under root_/|name|: every 4,096-byte block starts with a
  // byte of its own, so a block out of place changes the digest.
  std::string MakeSource(const std::string& name, char seed, uint64_t size) {
    const std::string path = root_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t at = 0, mb = 0; at < size; at += block.size(), ++mb) {
      for (size_t i = 0; i < block.size(); i += 4096) block[i] = static_cast<char>(seed + mb + i / 4096);
      out.write(block.data(), static_cast<std::streamsize>(std::min<uint64_t>(block.size(), size - at)));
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

  std::string BobReceived(const std::string& name) { return home_ + "/Downloads/" + name; }

  std::string BobHistory(const std::string& sql) {
    std::string found;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(Profile("bob") + "/data", ec), end;
         it != end; it.increment(ec)) {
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

  double scale_ = 0;  // QT_SCALE_FACTOR of alice's application; 0 = not set
  std::string home_;
  std::string alice_dir_;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<ScriptedPrompts> prompts_ = std::make_unique<ScriptedPrompts>();
  FileTransferWindowController* window_ = nullptr;
};

}  // namespace zem_test

#endif  // UI_E2E_TRANSFER_XVFB_FIXTURE_H_
