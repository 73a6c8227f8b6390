// Login end to end against the stand-in servers on loopback: location
// look-ups over HTTP, the link with its key exchange, the password check,
// the login and the user key; the failure table; kick-out and re-login; the
// same login through real proxies.
#include "biz/service/auth/auth_service.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/network/http.h"
#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "base/util/log.h"
#include "base/util/marshall.h"
#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/standin_core_test.h"
#include "biz/core/testing/standin_login.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/lbs/lbs_service.h"
#include "biz/service/link/link_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/uconf/uconf_service.h"
#include "tools/standin/standin.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One report of the login callback.
struct Step {
  int step, code;
  bool relogin;
  bool operator==(const Step& o) const {
    return step == o.step && code == o.code && relogin == o.relogin;
  }
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{" << s.step << ", " << s.code << (s.relogin ? ", relogin}" : "}");
}

std::string ServerConfigXml(const std::string& host, uint16_t port) {
  return "<?xml version=\"1.0\"?><Config><Linker><Server Ip=\"" + host + "\" Port=\"" +
         std::to_string(port) + "\"/></Linker></Config>";
}


const std::vector<Step> kLoggedIn = {{2, 200, false}, {4, 200, false}, {8, 200, false},
                                     {9, 200, false}};
const std::vector<Step> kReLoggedIn = {{2, 200, true}, {4, 200, true}, {8, 200, true},
                                       {9, 200, true}};

// The stand-in with alice (and an account without a user key), a fresh
// core object, and the login steps recorded.
class LoginTest : public zem_test::StandinCoreTest {
 public:
  using zem_test::StandinCoreTest::vela_;  // the table's set-up steps reach it

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(zem_test::StandinCoreTest::SetUp());
    server_.accounts().AddAccount("nokey@test.zem", kPassword, 1000, "");
  }

  // The core object as the login window leaves it before Login: user set,
  // pre-login services registered, the location service pointed at the
  // stand-in, and the link made (so that its test settings are in place
  // before any of its threads run).
  void Prepare(const std::string& user, ProxyInfo* proxy = nullptr) {
    if (proxy) vela_->SetProxy(proxy);
    PrepareCore(user);
    lbs_ = vela_->GetService<LbsService>();
    auth_ = vela_->GetService<AuthService>();
    ASSERT_TRUE(lbs_ && auth_);
    lbs_->SetSettings(zem_test::StandinLocation(server_));
    vela_->InitLink(user.c_str());
    link_ = vela_->GetService<LinkService>();
    ASSERT_TRUE(link_);
    link_->SetKeepAliveIntervalForTesting(qbase::TimeDelta::FromMilliseconds(100));
    link_->SetConnectTimeoutForTesting(2);
    if (link_->socket()) link_->socket()->SetKeyWaitForTesting(qbase::TimeDelta::FromSeconds(1));
    auth_->SetWaitSecondsForTesting(1);
    vela_->GetService<UConfService>()->SetWaitSecondsForTesting(1);
    auth_->SetResolvePauseForTesting(1000);
  }

  // A new core object, and the stand-in's link shaped by |controls| only.
  void FreshCore(const std::vector<standin::LinkControl>& controls) {
    ASSERT_NO_FATAL_FAILURE(zem_test::StandinCoreTest::FreshCore());
    server_.link().ClearControls();
    for (const auto& control : controls) server_.link().AddControl(control);
  }

  void Login(const std::string& user, const std::string& password) {
    auth_->Login(user, MakeLoginCredential(password), false, 0, Recorder());
  }

  // A login callback that records every reported step in steps_.
  LoginCallback Recorder() {
    return ParamCallback<LoginResultParam>([this](const LoginResultParam& p) {
      steps_.Add({p.step_, p.code_, p.relogin_});
    });
  }

  // Waits for step 9 or 10 and returns every step seen; then waits |settle|
  // more so that a second final step would show.
  std::vector<Step> WaitForLoginEnd(milliseconds timeout, milliseconds settle = milliseconds(300)) {
    steps_.WaitFor(timeout, [](const std::vector<Step>& steps) {
      for (const Step& s : steps)
        if (s.step == kLoginStepDone || s.step == kLoginStepFailed) return true;
      return false;
    });
    std::this_thread::sleep_for(settle);
    return steps_.Take();
  }

  std::string WriteConfig(const std::string& name, const std::string& xml) {
    return dir_.Write(name, xml);
  }

  // (service, command) of the recorded frames of connection |conn| (0: all).
  std::vector<std::pair<int, int>> Recorded(uint64_t conn = 0) {
    std::vector<std::pair<int, int>> out;
    for (const auto& f : server_.link().Frames())
      if (conn == 0 || f.connection == conn) out.emplace_back(f.frame.service, f.frame.command);
    return out;
  }

  LbsService* lbs_ = nullptr;
  AuthService* auth_ = nullptr;
  LinkService* link_ = nullptr;
  zem_test::CallbackRecord<Step> steps_;
  zem_test::TempDir dir_;
};

TEST_F(LoginTest, LogsInWithStepsAndFrameSequence) {
  Prepare(kUser);
  Login(kUser, kPassword);
  EXPECT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);
  EXPECT_TRUE(vela_->IsLoggedIn());

  // Key exchange, password check, login, user key, then keep-alive pings.
  ASSERT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        int pings = 0;
        for (const auto& f : frames) pings += f.frame.service == 1 && f.frame.command == 2;
        return pings >= 2;
      },
      seconds(5)));
  auto frames = Recorded();
  ASSERT_GE(frames.size(), 6u);
  EXPECT_EQ((std::vector<std::pair<int, int>>(frames.begin(), frames.begin() + 4)),
            (std::vector<std::pair<int, int>>{{1, 3}, {2, 7}, {2, 2}, {22, 1}}));
  for (size_t i = 4; i < frames.size(); ++i) EXPECT_EQ(frames[i], std::make_pair(1, 2)) << i;

  // The wire bodies: the key of command 7 is the user, its body the MD5
  // credential; the login carries the presence record; the user-key request
  // asks for the own row from time tag 0.
  auto recorded = server_.link().Frames();
  EXPECT_EQ(recorded[1].frame.key, kUser);
  std::string credential = MakeLoginCredential(kPassword);
  std::string want_verify = {static_cast<char>(credential.size()), 0};
  EXPECT_EQ(recorded[1].frame.body, want_verify + credential);
  standin::Reader login_body(recorded[2].frame.body);
  standin::Property pres;
  ASSERT_TRUE(standin::ReadProperty(&login_body, &pres));
  ASSERT_NE(standin::FindTag(pres, 0xA0001), nullptr);
  EXPECT_EQ(*standin::FindTag(pres, 0xA0001), "1");
  EXPECT_EQ(*standin::FindTag(pres, 0xA0013), "4");
  std::string want_uconf = {static_cast<char>(sizeof(kUser) - 1), 0};
  want_uconf += kUser;
  want_uconf += std::string(4, '\0');
  EXPECT_EQ(recorded[3].frame.body, want_uconf);

  auto* uconf = vela_->GetService<IUConfService>();
  ASSERT_NE(uconf, nullptr);
  EXPECT_EQ(uconf->GetUserKey(), kUserKey);
  EXPECT_FALSE(auth_->GetVerifyPasswordResult().empty());
}

// The password, its MD5 credential and the user key never reach the log,
// even at the most detailed level.
TEST_F(LoginTest, SecretsStayOutOfTheLog) {
  std::string log_path = dir_.File("login.log");
  int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  qbase::SetLogFd(fd);
  qbase::SetLogLevel(qbase::kLogDetail);
  Prepare(kUser);
  Login(kUser, kPassword);
  std::vector<Step> steps = WaitForLoginEnd(seconds(20));
  // A failed login logs more: check that path too.
  DestroyVela();
  ASSERT_TRUE(CreateVela());
  vela_ = GetVela();
  qbase::SetLogLevel(qbase::kLogDetail);
  Prepare(kUser);
  Login(kUser, "wrong-password");
  std::vector<Step> failed = WaitForLoginEnd(seconds(20));
  DestroyVela();  // its threads write no more lines
  // Back to no log at all before the descriptor goes (its number is reused).
  qbase::SetLogLevel(0);
  qbase::SetLogDirectory("");
  close(fd);
  EXPECT_EQ(steps, kLoggedIn);
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed.back().step, kLoginStepFailed);

  std::ifstream in(log_path);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Login Step: Login Task Done."), std::string::npos) << log;
  for (const std::string& secret : {std::string(kPassword), MakeLoginCredential(kPassword), std::string(kUserKey),
                                    std::string("wrong-password"), MakeLoginCredential("wrong-password")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// A server named by the configuration file: no location look-up at all, and
// a dotted address is connected to as it is.
TEST_F(LoginTest, ConfigFileNamesTheServer) {
  Prepare(kUser);
  lbs_->SetConfigPath(WriteConfig("Config_vela.xml", ServerConfigXml("127.0.0.1", server_.link_port())));
  LbsSettings settings = lbs_->GetSettings();
  settings.location_host.clear();
  settings.letter_host.clear();
  lbs_->SetSettings(settings);
  Login(kUser, kPassword);
  EXPECT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);
  EXPECT_EQ(server_.lbs(0).RequestCount() + server_.lbs(1).RequestCount(), 0u);
}

// Every failure ends with exactly one step 10 carrying the code of the cause.
TEST_F(LoginTest, FailureTable) {
  using Action = standin::LinkControl::Action;
  struct Case {
    const char* name;
    const char* user;
    const char* password;
    std::vector<standin::LinkControl> controls;
    std::function<void(LoginTest*)> setup;
    std::vector<Step> want;
  } cases[] = {
      {"wrong password", kUser, "wrong", {}, nullptr,
       {{2, 200, false}, {4, 200, false}, {10, 301, false}}},
      {"unknown user", "nobody@test.zem", kPassword, {}, nullptr,
       {{2, 200, false}, {4, 200, false}, {10, 301, false}}},
      {"silent on the password check", kUser, kPassword,
       {{2, 7, Action::kDrop}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {10, 408, false}}},
      {"silent on the login", kUser, kPassword,
       {{2, 2, Action::kDrop}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, 408, false}}},
      {"no key answer", kUser, kPassword,
       {{1, 3, Action::kDrop}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {10, 415, false}}},
      {"bad key answer", kUser, kPassword,
       {{1, 3, Action::kWrongFrame}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {10, 415, false}}},
      {"connection refused", kUser, kPassword, {},
       [](LoginTest* t) {
         t->lbs_->SetConfigPath(t->WriteConfig(
             "refused.xml", ServerConfigXml("127.0.0.1", qbase::testing::FreeLoopbackPort())));
       },
       {{2, 200, false}, {10, 415, false}}},
      {"user key missing", "nokey@test.zem", kPassword, {}, nullptr,
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, 10010, false}}},
      {"user key request refused", kUser, kPassword,
       {{22, 1, Action::kAnswer, milliseconds(0), 500}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, 10010, false}}},
      {"user key request unanswered", kUser, kPassword,
       {{22, 1, Action::kDrop}}, nullptr,
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, 10010, false}}},
      // Only a missing file falls back to the built-in servers.
      {"configuration file unusable", kUser, kPassword, {},
       [](LoginTest* t) {
         t->lbs_->SetConfigPath(t->WriteConfig(
             "bad.xml", "<Config><Linker><Server Ip=\"127.0.0.1\" Port=\"99999\"/></Linker></Config>"));
       },
       {{10, kLoginCodeBadConfig, false}}},
      {"no location service", kUser, kPassword, {},
       [](LoginTest* t) {
         IService* lbs = t->vela_->GetService(kServiceLbs);
         t->vela_->UnregisterService(lbs);
         lbs->Release();
       },
       {{10, 415, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(FreshCore(c.controls));
    Prepare(c.user);
    if (c.setup) c.setup(this);
    Login(c.user, c.password);
    EXPECT_EQ(WaitForLoginEnd(seconds(20)), c.want);
    EXPECT_FALSE(vela_->IsLoggedIn());
  }
  server_.link().ClearControls();
}

// A server that breaks the serial rule: only the frame with the awaited
// serial, service and command answers a request; everything else is a push,
// however many come first.
TEST_F(LoginTest, HostileServerTable) {
  using Action = standin::LinkControl::Action;
  auto pushes_first = [](int count) {
    standin::LinkControl control{2, 7};
    control.pushes_before = count;
    return control;
  };
  struct Case {
    const char* name;
    standin::LinkControl control;
    std::vector<Step> want;
  } cases[] = {
      {"a push under the password check's serial comes first", pushes_first(1), kLoggedIn},
      {"20,000 pushes come before the password check's answer", pushes_first(20000), kLoggedIn},
      {"the password check is answered under another command", {2, 7, Action::kWrongFrame},
       {{2, 200, false}, {4, 200, false}, {10, kResTimeout, false}}},
      // The code says why there was no answer: closed, or unreadable.
      {"the server closes the link on the password check", {2, 7, Action::kClose},
       {{2, 200, false}, {4, 200, false}, {10, kResLinkClosed, false}}},
      {"the server resets the link on the login", {2, 2, Action::kReset},
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, kResLinkClosed, false}}},
      {"the password check's answer has no body", {2, 7, Action::kEmptyBody},
       {{2, 200, false}, {4, 200, false}, {10, kResBadReply, false}}},
      {"the login's answer has no body", {2, 2, Action::kEmptyBody},
       {{2, 200, false}, {4, 200, false}, {8, 200, false}, {10, kResBadReply, false}}},
      {"the password check is answered with a bad length word", {2, 7, Action::kBadLength},
       {{2, 200, false}, {4, 200, false}, {10, kResBadReply, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(FreshCore({c.control}));
    Prepare(kUser);
    auth_->SetWaitSecondsForTesting(5);  // room for the burst on a loaded machine
    Login(kUser, kPassword);
    EXPECT_EQ(WaitForLoginEnd(seconds(30)), c.want);
    EXPECT_EQ(vela_->IsLoggedIn(), c.want == kLoggedIn);
  }
  server_.link().ClearControls();
}

// A name that does not resolve is tried three times, a pause after each.
TEST_F(LoginTest, UnresolvableHost) {
  Prepare(kUser);
  lbs_->SetLinkServer("no-such-host.invalid");
  auto start = std::chrono::steady_clock::now();
  Login(kUser, kPassword);
  EXPECT_EQ(WaitForLoginEnd(seconds(20)), (std::vector<Step>{{10, 415, false}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(3000));
  EXPECT_EQ(server_.link().ConnectionCount(), 0u);
}

TEST_F(LoginTest, KickoutIsStoredAndReLoginAfterADrop) {
  Prepare(kUser);
  zem_test::DocChangeRecord changes;
  changes.Watch(vela_, kAuthDataset);
  Login(kUser, kPassword);
  ASSERT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);

  ASSERT_EQ(server_.link().Kickout(kUser, 1, 4242), 1u);
  uint32_t value = 0;
  for (int i = 0; i < 100 && value == 0; ++i) {
    std::this_thread::sleep_for(milliseconds(20));
    vela_->GetDocUInt(kAuthDataset, kUser, kAuthKickoutTag, value);
  }
  EXPECT_EQ(value, 4242u);
  const std::vector<zem_test::DocChange> seen = changes.Take();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().key, kUser);
  EXPECT_EQ(seen.front().tags.count(kAuthKickoutTag), 1u);

  // The server drops the link: the core notes it; a re-login brings it back
  // and resets the link state.
  server_.link().ClearFrames();
  ASSERT_EQ(server_.link().CloseConnections(kUser), 1u);
  for (int i = 0; i < 100 && vela_->IsLoggedIn(); ++i) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(vela_->IsLoggedIn());
  EXPECT_EQ(link_->LoadLinkState(), 1u);

  auth_->ReLogin(false, Recorder());
  EXPECT_EQ(WaitForLoginEnd(seconds(20)), kReLoggedIn);
  EXPECT_TRUE(vela_->IsLoggedIn());
  EXPECT_EQ(link_->LoadLinkState(), 0u);
  // The user key is already known: the re-login does not ask for it again.
  auto frames = Recorded();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ((std::vector<std::pair<int, int>>(frames.begin(), frames.begin() + 3)),
            (std::vector<std::pair<int, int>>{{1, 3}, {2, 7}, {2, 2}}));
}

// The own row of "present" holds the state this client logged in with and
// every state it chose since, whatever the server's presence map says of it
// (others see a hidden user as offline, and the map may leave us out).
TEST_F(LoginTest, OwnPresenceHoldsFromLoginThroughOwnChanges) {
  for (bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "invisible" : "online");
    if (hidden) {
      ASSERT_NO_FATAL_FAILURE(FreshCore({}));
    }
    Prepare(kUser);
    zem_test::DocChangeRecord changes;
    changes.Watch(vela_, kPresDataset, kUser);
    auth_->Login(kUser, MakeLoginCredential(kPassword), hidden, 0, Recorder());
    ASSERT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);
    auto* pres = vela_->GetService<IPresService>();
    ASSERT_NE(pres, nullptr);
    const uint32_t state = hidden ? 2 : 1;
    EXPECT_EQ(pres->GetUserPres(kUser, false), state);
    EXPECT_FALSE(changes.Take().empty());

    // The server's map, as others see us.
    Property row;
    row.SetUint32(kPresState, server_.presence().Visible(kUser));
    MapProperty rows;
    rows.SetProperty(kUser, row);
    const std::string body = zem_test::Marshal(rows);
    zem_test::RunOnCore(vela_, [&] {
      LinkFrame frame(kServicePres, kPresCmdSync);
      qbase::Unpack up(body.data(), body.size());
      pres->OnPacket(nullptr, frame, up);
    });
    EXPECT_EQ(pres->GetUserPres(kUser, false), state);

    // Busy: the own row at once, with a note, and the server told.
    Property mine;
    mine.SetUint32(kPresState, 257);
    pres->UpdateMyPres(mine);
    EXPECT_EQ(pres->GetUserPres(kUser, false), 257u);
    EXPECT_EQ(pres->GetMyPres(), 257u);
    const std::vector<zem_test::DocChange> seen = changes.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().tags.count(kPresState), 1u);
    for (int i = 0; i < 250 && server_.presence().State(kUser) != 257; ++i)
      std::this_thread::sleep_for(milliseconds(20));
    EXPECT_EQ(server_.presence().State(kUser), 257u);
  }
}

// Frames the server pushes right after the login, before the services that
// take them are registered, reach those services once they are.
class RecordingService : public IService {
 public:
  explicit RecordingService(uint16_t id) : IService(id) {}
  void Release() override { delete this; }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) override {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(std::to_string(frame.command_id_) + ":" + std::string(body.data(), body.size()));
    return kPacketHandled;
  }
  std::vector<std::string> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST_F(LoginTest, FramesBeforeRegistrationAreKept) {
  Prepare(kUser);
  Login(kUser, kPassword);
  ASSERT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);
  for (int i = 0; i < 3; ++i) {
    standin::Frame push;
    push.service = kServiceTeam;
    push.command = static_cast<uint16_t>(200 + i);
    push.body = "push" + std::to_string(i);
    ASSERT_EQ(server_.link().Push(kUser, push), 1u);
  }
  std::this_thread::sleep_for(milliseconds(300));  // dispatched while unregistered
  auto* team = new RecordingService(kServiceTeam);
  ASSERT_TRUE(vela_->RegisterService(team));
  std::vector<std::string> want = {"200:push0", "201:push1", "202:push2"};
  for (int i = 0; i < 100 && team->seen().size() < want.size(); ++i)
    std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(team->seen(), want);
}

// The same login through each kind of real proxy.
TEST_F(LoginTest, ThroughRealProxies) {
  struct Case {
    const char* name;
    proxy_test::RealProxy::Kind kind;
    uint32_t type;
    const char* user;
    const char* password;
  } cases[] = {
      {"microsocks socks5 with user", proxy_test::RealProxy::kMicrosocks, kProxySocks5, "puser",
       "ppass"},
      {"dante socks5", proxy_test::RealProxy::kDante, kProxySocks5, "", ""},
      {"dante socks4", proxy_test::RealProxy::kDante, kProxySocks4, "", ""},
      {"tinyproxy http with user", proxy_test::RealProxy::kTinyproxy, kProxyHttp, "puser",
       "ppass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proxy_test::RealProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(c.kind, c.user, c.password, &error)) << error;
    DestroyVela();
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    ProxyInfo info;
    info.type_ = c.type;
    info.host_ = "127.0.0.1";
    info.port_ = proxy.port();
    info.user_ = c.user;
    info.password_ = c.password;
    server_.link().ClearFrames();
    Prepare(kUser, &info);
    Login(kUser, kPassword);
    EXPECT_EQ(WaitForLoginEnd(seconds(20)), kLoggedIn);
  }
}

}  // namespace
