// The login core against the stand-in: a kick-out notice and a dropped link
// reach the GUI thread as notifications, a relogin (hidden) logs in again
// with the presence hidden, and the file-service options of the command
// line carry one user's upload to another's download.
#include <gtest/gtest.h>

#include <QTest>

#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/util/file_util.h"
#include "base/util/testing/log_capture.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/service/dfs/dfs_service.h"
#include "dfs/testing/callback_recorder.h"
#include "tools/standin/presence.h"
#include "ui/app/command_line.h"
#include "ui/bridge/login_core.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

namespace {

using namespace zem_notify;

class LoginCoreStandinTest : public zem_test::StandinCoreTest {
 protected:
  void SetUp() override {
    StandinCoreTest::SetUp();
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
  }
  void TearDown() override {
    NotificationCenter::defaultCenter().removeObserver(token_);
    LoginCore::setServers({});
    StandinCoreTest::TearDown();
    MainThreadHop::instance().Drain();
  }

  // The first notification named |name| for which |match| holds, waiting
  // up to 30 s; the ones before it are dropped.
  std::optional<Notification> WaitFor(const char* name,
                                      const std::function<bool(const Notification&)>& match =
                                          [](const Notification&) { return true; }) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      MainThreadHop::instance().Drain();
      while (!heard_.empty()) {
        Notification n = heard_.front();
        heard_.erase(heard_.begin());
        names_ << n.name;
        if (n.name == QLatin1String(name) && match(n)) return n;
      }
      QTest::qWait(10);
    }
    return std::nullopt;
  }

  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
  QStringList names_;  // every one taken by WaitFor
  int owner_ = 0;
};

TEST_F(LoginCoreStandinTest, KickoutLinkLossAndHiddenRelogin) {
  qbase::testing::LogCapture log;
  // Logged in hidden, as the login window does it.
  LoginCore& core = LoginCore::current();
  vela_->SetUser(kUser);
  ASSERT_TRUE(RegisterPreLoginServices());
  GetService<LbsService>()->SetSettings(zem_test::StandinLocation(server_));
  ASSERT_TRUE(core.login(kUser, LoginCore::HashPassword(kPassword), true));
  auto logged_in = WaitFor(vela_notification_login_result, [](const Notification& n) {
    const int step = n.user_info.value(login_step).toInt();
    return step == 9 || step == 10;
  });
  ASSERT_TRUE(logged_in.has_value());
  ASSERT_EQ(9, logged_in->user_info.value(login_step).toInt());
  EXPECT_EQ(2u, standin::FoldPresence(server_.presence().State(kUser)));
  names_.clear();

  ASSERT_TRUE(core.addConnectionObservers(&owner_));
  EXPECT_EQ(0u, core.linkState());

  // The server's kick-out notice: its second value is the reason.
  ASSERT_EQ(1u, server_.link().Kickout(kUser, 1, 5));
  auto kicked = WaitFor(vela_notification_kickout);
  ASSERT_TRUE(kicked.has_value());
  EXPECT_EQ(5, kicked->user_info.value(kickout_reason).toInt());
  EXPECT_EQ(1u, log.Count("kicked by others in callback"));

  // The server drops the link: the link state is posted, not 0.
  ASSERT_EQ(1u, server_.link().CloseConnections(kUser));
  EXPECT_TRUE(QTest::qWaitFor([&] { return server_.presence().State(kUser) == 0; }, 30000));
  auto lost = WaitFor(vela_notification_net_changed, [](const Notification& n) {
    return n.user_info.value(net_changed).toInt() != 0;
  });
  ASSERT_TRUE(lost.has_value());
  EXPECT_EQ(static_cast<uint32_t>(lost->user_info.value(net_changed).toInt()), core.linkState());

  // What the main window does on a lost link, then the relogin, hidden as
  // the user was.
  core.setLoggedIn(false);
  EXPECT_FALSE(vela_->IsLoggedIn());
  EXPECT_TRUE(core.setAllPresOffline());
  ASSERT_TRUE(core.relogin(true));
  auto done = WaitFor(vela_notification_relogin_result, [](const Notification& n) {
    const int step = n.user_info.value(login_step).toInt();
    return step == 9 || step == 10;
  });
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(9, done->user_info.value(login_step).toInt());
  EXPECT_EQ(200, done->user_info.value(login_result).toInt());
  // A relogin never answers under the login window's name.
  EXPECT_FALSE(names_.contains(QLatin1String(vela_notification_login_result)));
  auto back = WaitFor(vela_notification_net_changed, [](const Notification& n) {
    return n.user_info.value(net_changed).toInt() == 0;
  });
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(0u, core.linkState());
  EXPECT_TRUE(vela_->IsLoggedIn());
  EXPECT_EQ(1u, server_.link().UserConnectionCount(kUser));
  EXPECT_EQ(2u, standin::FoldPresence(server_.presence().State(kUser)));
}

TEST_F(LoginCoreStandinTest, WithoutTheServicesNothingIsAskedOrObserved) {
  LoginCore& core = LoginCore::current();
  // A core object with no services: nothing to relogin or set offline, the
  // link reads 0.
  EXPECT_FALSE(core.relogin(false));
  EXPECT_FALSE(core.setAllPresOffline());
  EXPECT_EQ(0u, core.linkState());
  // A change in "link" with no link service posts 0.
  vela_->SetUser(kUser);
  ASSERT_TRUE(core.addConnectionObservers(&owner_));
  vela_->SetDocUInt("link", kUser, 1, 3, true);
  auto changed = WaitFor(vela_notification_net_changed);
  ASSERT_TRUE(changed.has_value());
  EXPECT_EQ(0, changed->user_info.value(net_changed).toInt());

  DestroyVela();
  vela_ = nullptr;
  EXPECT_FALSE(core.addConnectionObservers(&owner_));
  core.setLoggedIn(true);  // no core object: nothing happens
  ASSERT_TRUE(CreateVela());
  vela_ = GetVela();
}

TEST_F(LoginCoreStandinTest, FileServiceOptionsCarryAnUploadToAnotherUser) {
  static constexpr char kBob[] = "bob@test.zem";
  server_.accounts().AddAccount(kBob, "pw", 1001, "key-of-bob");
  LoginServers servers;
  QString message;
  ASSERT_EQ(ParseResult::kOk,
            ParseZemOptions({"zem", "--dfs-host", "127.0.0.1", "--dfs-port",
                             QString::number(server_.file_port()), "--dfs-download-host",
                             QStringLiteral("127.0.0.1:%1").arg(server_.file_http_port())},
                            &servers, &message))
      << message.toStdString();
  LoginCore::setServers(servers);

  zem_test::TempDir alice_dir;
  ASSERT_TRUE(LogIn());
  LoginCore::current().finishLogin(alice_dir.path() + "/");
  auto* files = vela_->GetService<IDfsService>();
  ASSERT_NE(nullptr, files);
  const DfsServerSettings settings = files->GetServerSettings();
  EXPECT_EQ("127.0.0.1", settings.upload_host);
  EXPECT_EQ(server_.file_port(), settings.port);
  EXPECT_EQ("127.0.0.1:" + std::to_string(server_.file_http_port()), settings.download_host);

  std::string content;
  for (int i = 0; i < 2000; ++i) content += "line " + std::to_string(i) + " of the report\n";
  const std::string source = alice_dir.Write("report.txt", content);
  dfs_test::Recorder upload;
  std::string task;
  ASSERT_EQ(0, files->SendFile(&task, 7, source, "", &upload));
  ASSERT_TRUE(upload.WaitFinals(1, std::chrono::seconds(30)));
  ASSERT_EQ(0u, upload.finals[0].error);
  const std::string fid = upload.uri;
  ASSERT_FALSE(fid.empty());

  // Bob, in a core of his own, fetches it by its id.
  FreshCore();
  zem_test::TempDir bob_dir;
  ASSERT_TRUE(LogIn(kBob, "pw"));
  LoginCore::current().finishLogin(bob_dir.path() + "/");
  files = vela_->GetService<IDfsService>();
  ASSERT_NE(nullptr, files);
  dfs_test::Recorder download;
  const std::string copy = bob_dir.path() + "/copy.txt";
  ASSERT_EQ(0, files->ReceiveFile("", &task, 7, fid, copy, "", &download));
  ASSERT_TRUE(download.WaitFinals(1, std::chrono::seconds(30)));
  EXPECT_EQ(0u, download.finals[0].error);
  std::string copied;
  ASSERT_TRUE(qbase::ReadFileToString(copy, &copied));
  EXPECT_EQ(content, copied);
}

}  // namespace
