// A shell on the stand-in found through its location service: the service
// registry, the shipped catalogues, a preference kept across two runs and
// the weather of the login address (Chinese text intact through GB18030).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "tools/cli/testing/demo_shells_test.h"

namespace {

using namespace std::chrono_literals;

constexpr char kAlice[] = "alice@demo.zem";

class PrefsShellsTest : public zem_test::DemoShellsTest {
 protected:
  void Start(zem_test::CliShell& shell) {
    std::string error;
    std::vector<std::string> args = {"--account",  kAlice,      "--password-file",
                                     "-",          "--lbs-host", "127.0.0.1",
                                     "--lbs-port", std::to_string(server_.lbs_port(0)),
                                     "--data-dir", dir_.path()};
    ASSERT_TRUE(shell.Start(args, "demo-alice\n", &error)) << error;
    ASSERT_TRUE(shell.WaitFor(std::string("ready ") + kAlice, 30s)) << shell.Output();
  }

  zem_test::TempDir dir_;
};

TEST_F(PrefsShellsTest, CataloguesPreferencesAndWeather) {
  {
    zem_test::CliShell alice;
    ASSERT_NO_FATAL_FAILURE(Start(alice));

    alice.Send("services");
    ASSERT_TRUE(alice.WaitFor("ok services ", 10s)) << alice.Output();
    for (const char* id : {"1", "2", "1007", "1025", "1100", "1101"})
      EXPECT_NE(alice.Output().find(std::string("\nservice ") + id + "\n"), std::string::npos) << id;

    alice.Send("emoticon list");
    ASSERT_TRUE(alice.WaitFor("ok emoticon list _vela_emoticon_sys_default_page_ ", 10s)) << alice.Output();
    EXPECT_NE(alice.Output().find("\nemoticon _vela_emoticon_sys_0001_ /smile Smile\n"), std::string::npos) << alice.Output();
    alice.Send("emoticon markup _vela_emoticon_sys_0001_");
    ASSERT_TRUE(alice.WaitFor("emoticon markup _vela_emoticon_sys_0001_ [emts]_vela_emoticon_sys_0001_\\r\\nSmile\\r\\n/smile[/emts]", 10s)) << alice.Output();
    alice.Send("emoticon markup 99999");
    ASSERT_TRUE(alice.WaitFor("error emoticon: no emoticon 99999", 10s)) << alice.Output();

    alice.Send("face list face_cartoon");
    ASSERT_TRUE(alice.WaitFor("ok face list face_cartoon ", 10s)) << alice.Output();
    EXPECT_NE(alice.Output().find("\nface 1 cartoon/1.png cartoon/1_s.png\n"), std::string::npos);

    alice.Send("pref set 7 宋体 12");
    ASSERT_TRUE(alice.WaitFor("ok pref set 7", 10s)) << alice.Output();
    alice.Send("pref set x y");
    ASSERT_TRUE(alice.WaitFor("error pref: ", 10s)) << alice.Output();

    // The stand-in places 127.0.0.1 in 北京 / 海淀.
    alice.Send("weather");
    ASSERT_TRUE(alice.WaitFor("weather fresh 北京 海淀 多云 晴 30 21 晴 多云 28 20", 30s)) << alice.Output();

    alice.Send("quit");
    ASSERT_TRUE(alice.WaitFor("bye", 10s)) << alice.Output();
  }

  // The next run: the preference is still there; a named city needs no
  // address look-up.
  zem_test::CliShell alice;
  ASSERT_NO_FATAL_FAILURE(Start(alice));
  alice.Send("pref get 7");
  ASSERT_TRUE(alice.WaitFor("pref 7 宋体 12", 10s)) << alice.Output();
  server_.lbs(0).ClearRequests();
  alice.Send("weather 广东 深圳");
  ASSERT_TRUE(alice.WaitFor("weather fresh 广东 深圳 阵雨 多云 32 27 多云 阵雨 30 26", 30s)) << alice.Output();
  for (const auto& request : server_.lbs(0).Requests()) EXPECT_EQ(request.path.find("/ip2area"), std::string::npos);
  alice.Send("quit");
  ASSERT_TRUE(alice.WaitFor("bye", 10s)) << alice.Output();
}

}  // namespace
