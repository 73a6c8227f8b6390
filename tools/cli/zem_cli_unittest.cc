// zem-cli as a user runs it: the built program against the stand-in (in this
// process, demo company), its printed steps and its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/standin.h"

namespace {

struct CliRun {
  int status = -1;
  std::string out;
};

// Runs zem-cli with |args|; standard output and error together.
CliRun RunCli(const std::vector<std::string>& args) {
  std::string command = std::string(ZEM_BINARY_DIR) + "/tools/cli/zem-cli";
  for (const std::string& a : args) command += " '" + a + "'";
  command += " 2>&1";
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// The leading words of each line format in the events part of --help
// ("history list" of "history list PEER: N message(s)"), each word with its
// alternatives ("file" "accepted|refused|..."): the words before the first
// placeholder (a word with a capital letter, "..." or "["). A format line
// starts two spaces in and ends at a run of two spaces (its description);
// " / ", " | " and ", " part formats on one line.
using Head = std::vector<std::vector<std::string>>;
std::vector<Head> EventHeads(const std::string& events) {
  std::vector<Head> heads;
  std::istringstream lines(events);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ') continue;
    std::string text = line.substr(2, line.find("  ", 2) - 2);
    for (const char* separator : {" / ", " | ", ", "}) {
      for (size_t at; (at = text.find(separator)) != std::string::npos;)
        text.replace(at, strlen(separator), "\n");
    }
    std::istringstream formats(text);
    for (std::string format; std::getline(formats, format);) {
      Head head;
      std::istringstream words(format);
      for (std::string word; words >> word;) {
        if (word.find("...") != std::string::npos || word[0] == '[' ||
            std::any_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
          break;
        std::vector<std::string> alternatives;
        std::istringstream parts(word);
        for (std::string part; std::getline(parts, part, '|');) alternatives.push_back(part);
        head.push_back(alternatives);
      }
      if (!head.empty()) heads.push_back(head);
    }
  }
  return heads;
}

// Whether |line| starts with the words of one of |heads|.
bool Documented(const std::string& line, const std::vector<Head>& heads) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  for (const Head& head : heads) {
    if (head.size() > words.size()) continue;
    bool match = true;
    for (size_t i = 0; match && i < head.size(); ++i)
      match = std::find(head[i].begin(), head[i].end(), words[i]) != head[i].end();
    if (match) return true;
  }
  return false;
}

class ZemCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    standin::StandinOptions options;
    options.accounts_file = standin::DemoCompanyFile();
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    char pattern[] = "/tmp/zem_cli_XXXXXX";
    dir_ = mkdtemp(pattern);
    good_ = Secret("good.pw", "demo-alice\n");
    bad_ = Secret("bad.pw", "not-her-password\n");
    empty_ = Secret("empty.pw", "");
  }
  void TearDown() override {
    server_.Stop();
    std::filesystem::remove_all(dir_);
  }
  std::string Secret(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write);
    return path;
  }

  std::string Fifo(const std::string& name) {
    std::string path = dir_ + "/" + name;
    mkfifo(path.c_str(), 0600);
    return path;
  }

  standin::Standin server_;
  std::string dir_, good_, bad_, empty_;
};

TEST_F(ZemCliTest, LoginsAndExitStatus) {
  const std::string lbs = std::to_string(server_.lbs_port(0));
  const std::string link = std::to_string(server_.link_port());
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> lines;  // expected in this order
  } cases[] = {
      {"through the location service",
       {"login", "--account", "alice@demo.zem", "--password-file", good_, "--lbs-host",
        "127.0.0.1", "--lbs-port", lbs},
       0,
       {"step 2 (200)", "step 4 (200)", "step 8 (200)", "step 9 (200): logged in", "logged out"}},
      {"link server given directly",
       {"login", "--account", "alice@demo.zem", "--password-file", good_, "--host", "127.0.0.1",
        "--port", link},
       0,
       {"step 2 (200)", "step 9 (200): logged in"}},
      {"wrong password",
       {"login", "--account", "alice@demo.zem", "--password-file", bad_, "--lbs-host",
        "127.0.0.1", "--lbs-port", lbs},
       1,
       {"step 4 (200)", "step 10 (301)"}},
      {"no '@'", {"login", "--account", "alice", "--password-file", good_}, 2, {"'@'"}},
      {"two server sources",
       {"login", "--account", "a@b", "--password-file", good_, "--lbs-host", "h", "--host", "h",
        "--port", "1"},
       2,
       {"only one of"}},
      {"bad port", {"login", "--account", "a@b", "--password-file", good_, "--host", "h", "--port", "0"},
       2,
       {"bad --port"}},
      {"no password file",
       {"login", "--account", "a@b", "--password-file", dir_ + "/missing.pw"},
       2,
       {"cannot read a line from"}},
      {"password file empty", {"login", "--account", "a@b", "--password-file", empty_}, 2,
       {"cannot read a line from"}},
      {"password file is a folder", {"login", "--account", "a@b", "--password-file", dir_}, 2,
       {"cannot read a line from", "not a regular file"}},
      // Refused at once: neither waits for a writer nor reads for ever.
      {"password file is a FIFO", {"login", "--account", "a@b", "--password-file", Fifo("pw")},
       2, {"cannot read a line from", "not a regular file"}},
      {"password file is /dev/zero",
       {"login", "--account", "a@b", "--password-file", "/dev/zero"}, 2,
       {"cannot read a line from /dev/zero: not a regular file"}},
      {"configuration is a FIFO",
       {"login", "--account", "a@b", "--password-file", good_, "--config", Fifo("fifo.xml")}, 1,
       {"step 10 (10011)", "fifo.xml: not a regular file"}},
      {"configuration not XML",
       {"login", "--account", "a@b", "--password-file", good_, "--config", Secret("c.xml", "{}")},
       1,
       {"step 10 (10011): login failed: the server configuration cannot be used: " + dir_ +
        "/c.xml: not well-formed XML"}},
      {"option without its value", {"login", "--account", "a@b", "--password-file"}, 2,
       {"missing value after --password-file"}},
  };
  for (const auto& c : cases) {
    CliRun run = RunCli(c.args);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      size_t found = run.out.find(line, at);
      EXPECT_NE(found, std::string::npos) << c.name << ": " << line << "\n" << run.out;
      if (found != std::string::npos) at = found + line.size();
    }
    // The password never shows.
    EXPECT_EQ(run.out.find("demo-alice"), std::string::npos) << c.name;
  }
}


using namespace std::chrono_literals;

// Two users on one stand-in: what alice does, bob's shell shows, and back.
TEST_F(ZemCliTest, ShellsSeeEachOthersPresence) {
  const std::string link = std::to_string(server_.link_port());
  auto args = [&](const std::string& account) {
    return std::vector<std::string>{"--account", account, "--password-file", "-",
                                    "--host", "127.0.0.1", "--port", link};
  };
  zem_test::CliShell alice, bob;
  std::string error;
  // The account is taken as the login window takes it: trimmed, lower case.
  ASSERT_TRUE(alice.Start(args(" Alice@Demo.ZEM "), "demo-alice\n", &error)) << error;
  ASSERT_TRUE(alice.WaitFor("ready alice@demo.zem", 30s)) << alice.Output();
  ASSERT_TRUE(bob.Start(args("bob@demo.zem"), "demo-bob\n", &error)) << error;
  ASSERT_TRUE(bob.WaitFor("ready bob@demo.zem", 30s)) << bob.Output();
  ASSERT_TRUE(alice.WaitFor("presence bob@demo.zem 1 online", 10s)) << alice.Output();

  alice.Send("presence away");
  ASSERT_TRUE(alice.WaitFor("ok presence 258 away", 10s)) << alice.Output();
  ASSERT_TRUE(bob.WaitFor("presence alice@demo.zem 258 away", 10s)) << bob.Output();
  alice.Send("presence hidden");  // hidden shows as offline to the others
  ASSERT_TRUE(bob.WaitFor("presence alice@demo.zem 0 offline", 10s)) << bob.Output();
  alice.Send("presence online");
  ASSERT_TRUE(bob.WaitFor("presence alice@demo.zem 1 online", 10s)) << bob.Output();

  bob.Send("frobnicate");
  ASSERT_TRUE(bob.WaitFor("error frobnicate: unknown command", 10s)) << bob.Output();
  bob.Send("quit");
  ASSERT_TRUE(bob.WaitFor("bye", 10s)) << bob.Output();
  EXPECT_EQ(bob.Wait(10s), 0);
  ASSERT_TRUE(alice.WaitFor("presence bob@demo.zem 0 offline", 10s)) << alice.Output();

  alice.CloseInput();  // end of input logs out too
  ASSERT_TRUE(alice.WaitFor("bye", 10s)) << alice.Output();
  EXPECT_EQ(alice.Wait(10s), 0);
  EXPECT_EQ(alice.Output().find("demo-alice"), std::string::npos);
}

// A shell killed before it could log out leaves nothing behind: its own
// files (the server's address, given with --host) are in the temporary
// folder the test has, in a folder of the shell's, removed once it ended.
TEST_F(ZemCliTest, AKilledShellLeavesNothingInTheTemporaryFolder) {
  const std::string tmp = dir_ + "/tmp";
  ASSERT_TRUE(std::filesystem::create_directory(tmp));
  const char* was = std::getenv("TMPDIR");
  const std::string saved = was ? was : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  {
    zem_test::CliShell alice;
    std::string error;
    const bool started = alice.Start({"--account", "alice@demo.zem", "--password-file", good_,
                                      "--host", "127.0.0.1", "--port",
                                      std::to_string(server_.link_port())},
                                     "", &error);
    if (was) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(alice.WaitFor("ready alice@demo.zem", 30s)) << alice.Output();
    bool config_here = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmp))
      config_here |= entry.path().filename() == "Config_vela.xml";
    EXPECT_TRUE(config_here);
  }  // killed, not logged out
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// An empty or relative TMPDIR names no folder to trust: the shell's files
// (the server's address) go to a folder of its own in /tmp, which names
// this test's server, and none to the folder a relative one would name.
TEST_F(ZemCliTest, AnEmptyOrRelativeTmpdirMeansTmp) {
  const std::string named = dir_ + "/rel";
  ASSERT_TRUE(std::filesystem::create_directory(named));
  const std::string port = "Port=\"" + std::to_string(server_.link_port()) + "\"";
  auto config_in_tmp = [&port] {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", ec)) {
      if (entry.path().filename().string().rfind("zem-cli.", 0) != 0) continue;
      std::ifstream in(entry.path() / "Config_vela.xml");
      const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (xml.find(port) != std::string::npos) return true;
    }
    return false;
  };
  for (const std::string& tmpdir : {std::string(), std::filesystem::relative(named).string()}) {
    SCOPED_TRACE("TMPDIR=" + tmpdir);
    ASSERT_FALSE(std::filesystem::path(tmpdir).is_absolute());
    zem_test::CliShell alice;
    alice.SetTmpdir(tmpdir);
    std::string error;
    ASSERT_TRUE(alice.Start({"--account", "alice@demo.zem", "--password-file", good_, "--host",
                             "127.0.0.1", "--port", std::to_string(server_.link_port())},
                            "", &error))
        << error;
    ASSERT_TRUE(alice.WaitFor("ready alice@demo.zem", 30s)) << alice.Output();
    EXPECT_TRUE(config_in_tmp());
    EXPECT_TRUE(std::filesystem::is_empty(named));
    alice.Send("quit");
    ASSERT_TRUE(alice.WaitFor("bye", 10s)) << alice.Output();
    EXPECT_EQ(alice.Wait(10s), 0);
    EXPECT_FALSE(config_in_tmp());
  }
}

// One account logged in twice: the server ends the first login with the
// kick-out of reason 1, which the first shell prints; the second goes on.
TEST_F(ZemCliTest, ASecondLoginOfTheAccountKicksTheFirstShellOut) {
  const std::vector<std::string> args = {"--account", "alice@demo.zem", "--password-file", good_,
                                         "--host", "127.0.0.1", "--port",
                                         std::to_string(server_.link_port())};
  zem_test::CliShell first, second;
  std::string error;
  ASSERT_TRUE(first.Start(args, "", &error)) << error;
  ASSERT_TRUE(first.WaitFor("ready alice@demo.zem", 30s)) << first.Output();
  ASSERT_TRUE(second.Start(args, "", &error)) << error;
  ASSERT_TRUE(second.WaitFor("ready alice@demo.zem", 30s)) << second.Output();
  ASSERT_TRUE(first.WaitFor("kicked", 30s)) << first.Output();
  second.Send("whoami");
  ASSERT_TRUE(second.WaitFor("me alice@demo.zem 1 online", 10s)) << second.Output();
  EXPECT_EQ(std::string::npos, second.Output().find("kicked")) << second.Output();
  EXPECT_EQ(1u, server_.link().UserConnectionCount("alice@demo.zem"));
  for (zem_test::CliShell* shell : {&first, &second}) {
    shell->Send("quit");
    EXPECT_EQ(shell->Wait(30s), 0) << shell->Output();
  }
}

// `zem-cli --help` lists every command the shell takes, each form as the
// shell's own help words it, and every line a shell prints for the
// commands of each service (history, file service, pictures, ...) is one of
// the lines it lists.
TEST_F(ZemCliTest, HelpListsEveryCommandAndEveryLineTheShellPrints) {
  const CliRun help = RunCli({"--help"});
  ASSERT_EQ(help.status, 0) << help.out;
  const size_t commands_at = help.out.find("Shell commands:");
  const size_t events_at = help.out.find("Shell events");
  ASSERT_NE(commands_at, std::string::npos);
  ASSERT_NE(events_at, std::string::npos);
  const std::string commands = help.out.substr(commands_at, events_at - commands_at);
  const std::vector<Head> heads = EventHeads(help.out.substr(events_at));

  zem_test::CliShell alice;
  std::string error;
  ASSERT_TRUE(alice.Start({"--account", "alice@demo.zem", "--password-file", good_, "--host",
                           "127.0.0.1", "--port", std::to_string(server_.link_port()),
                           "--data-dir", dir_ + "/data"},
                          "", &error))
      << error;
  ASSERT_TRUE(alice.WaitFor("ready alice@demo.zem", 30s)) << alice.Output();
  const std::string files = std::to_string(server_.file_port()) + " 127.0.0.1:" +
                            std::to_string(server_.file_http_port());
  const std::pair<std::string, std::string> steps[] = {  // a command, its last line
      {"help", "help quit"},
      {"whoami", "me "},
      {"presence of bob@demo.zem", "presence of bob@demo.zem "},
      {"say bob@demo.zem hello there", "ok say bob@demo.zem"},
      {"history list bob@demo.zem", "history list bob@demo.zem: 1 message(s)"},
      {"history search hello", "history search hello: 1 hit(s)"},
      {"history days bob@demo.zem 2024-01", "history days bob@demo.zem 2024-01:"},
      {"history unread", "history unread: "},
      {"history read all", "history read all"},
      {"history delete bob@demo.zem", "history deleted bob@demo.zem"},
      {"scheduler day 2026-12-24", "scheduler day 2026-12-24: 0 item(s)"},
      {"parse hi [emts]x[/emts]", "parse: 2 segment(s)"},
      {"urls see http://example.com now", "ok urls 1"},
      {"dfs server 127.0.0.1 " + files, "ok dfs server "},
      {"dfs list", "dfs listed "},
      {"misc receive 0123456789abcdef0123456789abcdef " + dir_, "ok misc receive "},
      {"services", "ok services "},
      {"contacts", "contacts "},
      {"teams", "ok teams "},
      {"dir tree", "dir tree: "},
      {"quit", "bye"},
  };
  for (const auto& [command, last] : steps) {
    alice.Send(command);
    ASSERT_TRUE(alice.WaitFor(last, 30s)) << command << "\n" << alice.Output();
  }
  EXPECT_EQ(alice.Wait(30s), 0);

  const std::string out = alice.Output();
  std::istringstream lines(out.substr(out.find("ready ")));
  for (std::string line; std::getline(lines, line);) {
    EXPECT_TRUE(Documented(line, heads)) << line;
    if (line.compare(0, 5, "help ") != 0) continue;
    std::string usage = line.substr(5);
    for (size_t at; (at = usage.find(" | ")) != std::string::npos;) usage.replace(at, 3, "\n");
    std::istringstream each(usage);
    for (std::string form; std::getline(each, form);)
      EXPECT_NE(commands.find(form), std::string::npos) << form;
  }
}

// A login kept with --stay ends at once, with a line saying why and a failed
// status, when the link drops or the server kicks the session out.
TEST_F(ZemCliTest, StayReportsTheLostLogin) {
  const std::string link = std::to_string(server_.link_port());
  struct Case {
    const char* name;
    std::function<void(standin::Standin&)> lose;
    const char* line;
  } cases[] = {
      {"the server closes the link",
       [](standin::Standin& s) { s.link().CloseConnections("alice@demo.zem"); }, "link down: "},
      {"the server kicks the session out",
       [](standin::Standin& s) { s.link().Kickout("alice@demo.zem", 1, 2); }, "kicked: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zem_test::CliShell cli;
    std::string error;
    ASSERT_TRUE(cli.StartCommand("login",
                                 {"--account", "alice@demo.zem", "--password-file", "-", "--host",
                                  "127.0.0.1", "--port", link, "--stay", "600"},
                                 "demo-alice\n", &error))
        << error;
    ASSERT_TRUE(cli.WaitFor("staying logged in", 30s)) << cli.Output();
    c.lose(server_);
    ASSERT_TRUE(cli.WaitFor(c.line, 30s)) << cli.Output();
    EXPECT_EQ(cli.Wait(30s), 1) << cli.Output();
  }
}

// A stay ends when its time is up and at Ctrl-C (however long is left),
// logged out with success.
TEST_F(ZemCliTest, StayEndsOnTimeOrAtCtrlC) {
  const std::string link = std::to_string(server_.link_port());
  for (const char* stay : {"1", "600"}) {
    SCOPED_TRACE(stay);
    zem_test::CliShell cli;
    std::string error;
    ASSERT_TRUE(cli.StartCommand("login",
                                 {"--account", "alice@demo.zem", "--password-file", "-", "--host",
                                  "127.0.0.1", "--port", link, "--stay", stay},
                                 "demo-alice\n", &error))
        << error;
    ASSERT_TRUE(cli.WaitFor("staying logged in", 30s)) << cli.Output();
    if (std::string(stay) != "1") cli.Signal(SIGINT);
    ASSERT_TRUE(cli.WaitFor("logged out", 30s)) << cli.Output();
    EXPECT_EQ(cli.Wait(30s), 0) << cli.Output();
  }
}

// Without --password-file and without a terminal there is nobody to ask:
// a clear message, no login.
TEST_F(ZemCliTest, NoPasswordWithoutATerminal) {
  CliRun run = RunCli({"login", "--account", "alice@demo.zem", "--host", "127.0.0.1", "--port",
                       std::to_string(server_.link_port())});
  if (run.out.find("Password for") != std::string::npos) GTEST_SKIP() << "a terminal is attached";
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_NE(run.out.find("--password-file"), std::string::npos) << run.out;
}

// --data-dir: the account's data folder is made (private) and its document
// store loaded from it after login, as the front end does.
TEST_F(ZemCliTest, DataDirKeepsTheAccountsFiles) {
  const std::string data = dir_ + "/data";
  zem_test::CliShell alice;
  std::string error;
  ASSERT_TRUE(alice.Start({"--account", "alice@demo.zem", "--password-file", good_, "--host",
                           "127.0.0.1", "--port", std::to_string(server_.link_port()),
                           "--data-dir", data},
                          "", &error))
      << error;
  ASSERT_TRUE(alice.WaitFor("ready ", 30s)) << alice.Output();
  alice.Send("quit");
  EXPECT_EQ(alice.Wait(10s), 0) << alice.Output();
  ASSERT_TRUE(std::filesystem::is_directory(data)) << alice.Output();
  EXPECT_EQ(std::filesystem::status(data).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);  // private: 0700
}

// A reminder typed in the shell is kept by the server: with the local folder
// emptied, the next run gets it back from the server's list.
TEST_F(ZemCliTest, SchedulerReminderSurvivesAnEmptiedFolder) {
  const std::string data = dir_ + "/data";
  const std::vector<std::string> args = {"--account", "alice@demo.zem", "--password-file", good_,
                                         "--host", "127.0.0.1", "--port",
                                         std::to_string(server_.link_port()), "--data-dir", data};
  std::string error;
  {
    zem_test::CliShell alice;
    ASSERT_TRUE(alice.Start(args, "", &error)) << error;
    ASSERT_TRUE(alice.WaitFor("ready ", 30s)) << alice.Output();
    ASSERT_TRUE(alice.WaitFor("scheduler answer 4 ok", 20s)) << alice.Output();
    alice.Send("scheduler add 2026-12-24 09:30 Lunch with the team");
    // The request goes out on the core thread: its answer may be printed
    // before the command's own line.
    ASSERT_TRUE(alice.WaitForAll({"scheduler added ", "scheduler answer 1 ok"}, 20s)) << alice.Output();
    alice.Send("scheduler add 2026-13-01 09:30 Never");
    ASSERT_TRUE(alice.WaitFor("error scheduler: not a date", 10s)) << alice.Output();
    alice.Send("quit");
    EXPECT_EQ(alice.Wait(10s), 0) << alice.Output();
  }
  ASSERT_TRUE(std::filesystem::is_directory(data + "/scheduler"));
  std::filesystem::remove_all(data + "/scheduler");

  zem_test::CliShell alice;
  ASSERT_TRUE(alice.Start(args, "", &error)) << error;
  ASSERT_TRUE(alice.WaitFor("ready ", 30s)) << alice.Output();
  ASSERT_TRUE(alice.WaitFor("scheduler answer 4 ok", 20s)) << alice.Output();
  alice.Send("scheduler day 2026-12-24");
  std::string item;
  ASSERT_TRUE(alice.WaitFor("scheduler item ", 10s, &item)) << alice.Output();
  EXPECT_NE(item.find(" 09:30 Lunch with the team"), std::string::npos) << item;
  ASSERT_TRUE(alice.WaitFor("scheduler day 2026-12-24: 1 item(s)", 10s)) << alice.Output();
  alice.Send("scheduler month 2026-12");
  ASSERT_TRUE(alice.WaitFor("scheduler month 2026-12: 24", 10s)) << alice.Output();
  alice.Send("quit");
  EXPECT_EQ(alice.Wait(10s), 0) << alice.Output();
}

}  // namespace
