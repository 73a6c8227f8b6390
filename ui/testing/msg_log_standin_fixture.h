// The history window's tests on the stand-in: bob's real core (in this
// process) logged in to the demo company over the generated 100,000-message
// history under his demo user key, with alice in a `zem-cli shell`. The
// window and its workers are closed and waited for after each test. GUI
// thread.
#ifndef UI_TESTING_MSG_LOG_STANDIN_FIXTURE_H_
#define UI_TESTING_MSG_LOG_STANDIN_FIXTURE_H_

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/msglog/msglog_service.h"
#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/company_data.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/session_bridge.h"
#include "ui/bridge/worker_reads.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/testing/history_data.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

#if ZEM_HAVE_HISTORY_GENERATOR
#include "bench/kit/message_history.h"
#endif

namespace zem_test {

class MsgLogStandinFixture : public StandinCoreTest {
 protected:
  static constexpr char kAlice[] = "alice@demo.zem";
  static constexpr char kBob[] = "bob@demo.zem";
  static constexpr char kBobKey[] = "728c2e671c5a034a174a81d02c7e12bd";  // his demo user key

  standin::StandinOptions ServerOptions() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    return options;
  }
  void TearDown() override {
    if (QWidget* window = WindowsManager::sharedManager()->findWindowWithWindowID(
            QString::fromLatin1(kWindowIdMessageManager))) {
      window->close();
    }
    WorkerReads::waitForWorkers();
    MsgLogTimesLoader::WaitForIdle(30000);
    MainThreadHop::instance().Drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    VELAUtil::setMsgLogWindowMaker(nullptr);
    MsgLogWindowController::setSearchPageMaker(nullptr);
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }

#if ZEM_HAVE_HISTORY_GENERATOR
  // Bob's data folder starts from the generated history as a settled user
  // has it (after its first open); he logs in, his message callbacks are
  // registered and his history opens. Use with ASSERT_NO_FATAL_FAILURE.
  void LogInBobOnGeneratedHistory() {
    const std::string cached = zem_bench::CachedIndexedMessageHistory(
        kBob, kBobKey, zem_bench::kWindowTestHistoryMessages);
    ASSERT_FALSE(cached.empty());
    std::filesystem::copy_file(cached, data_dir_.path() + "/msg.db");
    ASSERT_TRUE(LogIn(kBob, "demo-bob"));
    LoginCore::current().finishLogin(data_dir_.path() + "/");
    ASSERT_TRUE(RegisterSessionMsgCallback());
    history_ = dynamic_cast<MsgLogService*>(vela_->GetService<IMsgLogService>());
    ASSERT_NE(history_, nullptr);
    ASSERT_TRUE(Until([&] { return history_->IsOpen(); }));
  }
#endif

  // Alice logs in with `zem-cli shell` on the stand-in. Use with
  // ASSERT_NO_FATAL_FAILURE.
  void StartAlice(CliShell* alice) {
    std::string error;
    ASSERT_TRUE(alice->Start({"--account", kAlice, "--password-file", "-", "--host", "127.0.0.1",
                              "--port", std::to_string(server_.link_port())},
                             "demo-alice\n", &error))
        << error;
    ASSERT_TRUE(alice->WaitFor(std::string("ready ") + kAlice, std::chrono::seconds(30)))
        << alice->Output();
  }

  // Runs the GUI thread (and the hop) until |done|, for at most |timeout|.
  static bool Until(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      MainThreadHop::instance().Drain();
      QTest::qWait(10);
    }
    return true;
  }
  // A key pressed in the focused widget.
  static void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, mods);
  }

  TempDir data_dir_;
  MsgLogService* history_ = nullptr;  // bob's, once logged in
};

}  // namespace zem_test

#endif  // UI_TESTING_MSG_LOG_STANDIN_FIXTURE_H_
