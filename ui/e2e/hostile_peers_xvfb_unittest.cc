// Hostile colleagues against alice's `zem` on the display. Bob, in a
// `zem-cli shell` on the stand-in, and the stand-in itself send her, one
// item after another, while her conversation with him is open:
//   - a row of 1 MiB of words and one unbroken line of 1,000,000
//     characters, written into her history beside his first message (a
//     message value on the wire holds at most 65,535 bytes), shown as her
//     conversation with him opens;
//   - his nickname and signature in rich text with <img> tags naming a bait
//     file and a local listener;
//   - a 60,000-character line over the wire;
//   - an SVG picture whose <image> elements name the bait and the listener,
//     then two different pictures both announced as "photo.png";
//   - a company notice in rich text naming the bait, pushed by the stand-in;
//   - a file offer named "invoice_<U+202E>fdp.exe";
//   - a burst of 300 messages from him, then one from carol;
//   - SIGTERM with the offer pending.
// Each item is measured and printed: the longest time the app's GUI thread
// took to answer (see GuiPing below) and the growth of its peak resident
// memory (VmHWM). The checks hold generous bounds, so a frozen window or a
// runaway allocation fails while a loaded machine does not: an answer within
// 2 s during every item, less than 200 MB more peak memory per item; the
// bait file is never opened (inotify), the listener never connected to,
// the file service asked for his pictures alone, both pictures kept,
// carol's message arrives after the burst, the earlier history stays
// whole, and SIGTERM ends the program within 10 s.
// Speed figures belong to bench/ui (long_rows_bench, message_flood_bench,
// pictures_bench). Screenshots go to <build>/test-artifacts/hostile-*.png.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/db/testing/sqlcipher_cli.h"
#include "tools/cli/testing/cli_shell.h"
#include "tools/standin/enterprise_handler.h"
#include "tools/standin/http_server.h"
#include "ui/e2e/app_xvfb_fixture.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using zem_test::ReadFile;
using zem_test::WaitUntil;

constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
// Alice's history key (tools/standin/data/demo_company.json).
constexpr char kAliceKey[] = "39321c29f6529148c7ce9f3a4a6d3def";
constexpr int kBurst = 300;
constexpr milliseconds kStallBound{2000};
constexpr long kGrowthBoundKb = 200 * 1024;

// Measures how long the app's GUI thread takes to answer, from outside:
// every 50 ms it sends the window a _NET_WM_PING client message, which Qt
// answers from its GUI thread (the event loop that handles the window's X
// events) by sending it back to the root window, where this connection
// listens. The round trip is the time the GUI thread needed to get round
// to it; a ping still unanswered counts with its age so far. Runs on a
// thread of its own with its own display connection; Longest() and
// Answered() may be called from the test's thread.
class GuiPing {
 public:
  GuiPing(const std::string& display, const std::string& window) {
    int screen_number = 0;
    c_ = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(c_)) return;
    window_ = static_cast<xcb_window_t>(std::stoul(window));
    protocols_ = Atom("WM_PROTOCOLS");
    ping_ = Atom("_NET_WM_PING");
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    // Qt sends the answer to the root with the structure and substructure
    // masks (which of the two differs between versions): both are listened to.
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c_);
    ok_ = protocols_ != XCB_NONE && ping_ != XCB_NONE;
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~GuiPing() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    xcb_disconnect(c_);
  }
  bool ok() const { return ok_; }

  // The longest answer time since the last call (an open ping counts with
  // its age), and starts a new period.
  milliseconds TakeLongest() {
    std::lock_guard<std::mutex> lock(mutex_);
    milliseconds longest = longest_;
    if (open_) longest = std::max(longest, Since(sent_));
    longest_ = milliseconds(0);
    return longest;
  }
  // Pings answered so far.
  uint64_t Answered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }
  // Waits until |n| more pings are answered (the GUI thread has come round
  // |n| times after now), at most |timeout|.
  bool WaitAnswers(uint64_t n, milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t until = answered_ + n;
    return cv_.wait_for(lock, timeout, [&] { return answered_ >= until; });
  }

 private:
  static milliseconds Since(steady_clock::time_point t) {
    return std::chrono::duration_cast<milliseconds>(steady_clock::now() - t);
  }

  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }

  void Run() {
    const int fd = xcb_get_file_descriptor(c_);
    for (uint32_t serial = 1;; ++serial) {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = window_;
      ev.type = protocols_;
      ev.data.data32[0] = ping_;
      ev.data.data32[1] = XCB_CURRENT_TIME;
      ev.data.data32[2] = window_;
      ev.data.data32[3] = serial;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) return;
        sent_ = steady_clock::now();
        open_ = true;
      }
      xcb_send_event(c_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
      xcb_flush(c_);
      // The answer, however long it takes; the stop flag is looked at
      // every 100 ms.
      for (bool answered = false; !answered;) {
        while (xcb_generic_event_t* in = xcb_poll_for_event(c_)) {
          if ((in->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
            const auto* m = reinterpret_cast<xcb_client_message_event_t*>(in);
            answered = answered || (m->type == protocols_ && m->data.data32[0] == ping_ &&
                                    m->data.data32[3] == serial);
          }
          free(in);
        }
        if (answered) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (stop_ || xcb_connection_has_error(c_)) return;
        }
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 100);
      }
      {
        std::unique_lock<std::mutex> lock(mutex_);
        longest_ = std::max(longest_, Since(sent_));
        open_ = false;
        ++answered_;
        cv_.notify_all();
        if (cv_.wait_for(lock, milliseconds(50), [&] { return stop_; })) return;
      }
    }
  }

  xcb_connection_t* c_ = nullptr;
  bool ok_ = false;
  xcb_window_t window_ = 0;
  xcb_atom_t protocols_ = XCB_NONE, ping_ = XCB_NONE;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool open_ = false;
  steady_clock::time_point sent_;
  milliseconds longest_{0};
  uint64_t answered_ = 0;
};

// The peak resident memory of |pid| in kB (VmHWM), 0 when it is gone.
long PeakKb(pid_t pid) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// True once |pid| has ended (gone, or a zombie its parent has not reaped).
bool Ended(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  return paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0;
}

class HostilePeersXvfbTest : public zem_test::AppXvfbTest {
 protected:
  void TearDown() override {
    ping_.reset();
    if (inotify_ >= 0) close(inotify_);
    if (listener_ >= 0) close(listener_);
    AppXvfbTest::TearDown();
  }

  std::string History(const std::string& sql) {
    return AppXvfbTest::History(kAlice, kAliceKey, sql);
  }
  bool WaitForHistory(const std::string& sql, const std::string& answer) {
    return AppXvfbTest::WaitForHistory(kAlice, kAliceKey, sql, answer, seconds(60));
  }

  // Opens the conversation with |name| from the title pane's search field.
  void OpenConversation(const std::string& window, const std::string& name,
                        const std::string& peer) {
    Focus(window);
    const int width = FrameOf(window).width;
    ASSERT_GT(width, 300);
    Xdo({"mousemove", "--window", window, std::to_string(width - 100), "76"});
    Xdo({"click", "1"});
    Type(name);
    ASSERT_TRUE(WaitForLog("quick search: found", seconds(30))) << Logs();
    Keys({"Down", "Return"});
    ASSERT_TRUE(WaitForLog("quick search: open the conversation of " + peer, seconds(30)))
        << Logs();
  }

  // One item is over once the GUI thread has answered a few more pings
  // (the views' deferred layout and paints run in those turns): checks and
  // prints its longest stall and peak memory growth, and checks that the
  // bait stayed unopened and the listener unconnected.
  void EndItem(const std::string& item) {
    EXPECT_TRUE(ping_->WaitAnswers(10, seconds(30))) << item << ": the window stopped answering";
    const milliseconds stall = ping_->TakeLongest();
    const long peak = PeakKb(pid_);
    ASSERT_GT(peak, 0) << item << ": the program is gone\n" << ZemOutput();
    std::printf("[ hostile ] %-28s longest GUI stall %5lld ms, VmHWM %+6.1f MB (%.1f MB)\n",
                item.c_str(), static_cast<long long>(stall.count()), (peak - peak_kb_) / 1024.0,
                peak / 1024.0);
    std::fflush(stdout);
    EXPECT_LT(stall, kStallBound) << item;
    EXPECT_LT(peak - peak_kb_, kGrowthBoundKb) << item;
    peak_kb_ = peak;
    // Nothing read the bait, nothing connected to the listener.
    char events[4096];
    const ssize_t n = read(inotify_, events, sizeof(events));
    const int read_error = errno;
    EXPECT_LT(n, 0) << item << ": the bait file was opened";
    EXPECT_EQ(EAGAIN, read_error) << item;
    const int connection = accept(listener_, nullptr, nullptr);
    EXPECT_LT(connection, 0) << item << ": something connected to the listener";
    if (connection >= 0) close(connection);
  }

  // Uploads |path| from bob's shell; its "FID MD5".
  std::pair<std::string, std::string> Upload(zem_test::CliShell* bob, const std::string& path) {
    std::string line;
    bob->Send("dfs upload " + path);
    EXPECT_TRUE(bob->WaitFor("dfs uploaded ", seconds(30), &line)) << bob->Output();
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string s; words >> s;) w.push_back(s);
    return w.size() > 5 ? std::make_pair(w[3], w[5]) : std::make_pair(std::string(), std::string());
  }

  // The file alice's program saved for picture |md5| ("" while none).
  std::string SavedPicture(const std::string& md5) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(profile_ + "/data", ec), end; it != end;
         it.increment(ec)) {
      if (it->path().stem() == md5 && it->is_regular_file(ec)) return it->path().string();
    }
    return "";
  }

  std::unique_ptr<GuiPing> ping_;
  pid_t pid_ = -1;
  long peak_kb_ = 0;
  int inotify_ = -1;
  int listener_ = -1;
};

TEST_F(HostilePeersXvfbTest, HostileItemsLeaveTheAppAnsweringAndTheBaitUnread) {
  if (access(qdb::testing::kSqlcipherPath, X_OK) != 0)
    GTEST_SKIP() << qdb::testing::kSqlcipherPath << " is not installed (scripts/setup)";

  // The bait: a real picture nobody has reason to open, watched.
  const std::string bait = root_ + "/bait.png";
  Run("/usr/bin/convert", {"-size", "40x40", "xc:#e02020", bait});
  ASSERT_TRUE(fs::exists(bait));
  inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(inotify_, 0);
  ASSERT_GE(inotify_add_watch(inotify_, bait.c_str(), IN_OPEN | IN_ACCESS), 0);
  // A local listener nobody has reason to connect to.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener_, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
  ASSERT_EQ(0, listen(listener_, 8));
  socklen_t len = sizeof(addr);
  ASSERT_EQ(0, getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string fetch = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x.png";
  const std::string img =
      "<img src=\"" + bait + "\"><img src=\"file://" + bait + "\"><img src=\"" + fetch + "\">";

  zem_test::ZemStart start;
  start.args = {"--dfs-host",          "127.0.0.1",
                "--dfs-port",          std::to_string(server_.file_port()),
                "--dfs-download-host", "127.0.0.1:" + std::to_string(server_.file_http_port())};
  const std::string main = StartAndLogIn(kAlice, kAlicePassword, start);
  ASSERT_FALSE(main.empty());
  zem_test::CliShell bob, carol;
  // Bob logs in through the location service, which names the transfer
  // gate his file offer needs.
  std::string error;
  ASSERT_TRUE(bob.Start({"--account", kBob, "--password-file", "-", "--lbs-host", "127.0.0.1",
                         "--lbs-port", std::to_string(server_.lbs_port(0))},
                        "demo-bob\n", &error))
      << error;
  ASSERT_TRUE(bob.WaitFor(std::string("ready ") + kBob, seconds(30))) << bob.Output();
  ASSERT_NO_FATAL_FAILURE(StartShell(&carol, kCarol));
  bob.Send("dfs server 127.0.0.1 " + std::to_string(server_.file_port()) +
           " 127.0.0.1:" + std::to_string(server_.file_http_port()));
  ASSERT_TRUE(bob.WaitFor("ok dfs server", seconds(10))) << bob.Output();
  bob.Send("p2p start");
  ASSERT_TRUE(bob.WaitFor("p2p registered 0", seconds(30))) << bob.Output();

  // The history before: one ordinary message.
  ASSERT_TRUE(bob.Send(std::string("say ") + kAlice + " hi alice"));
  ASSERT_TRUE(
      WaitForHistory("SELECT msg_body FROM msglog WHERE id = 'bob@demo.zem';", "hi alice\n"))
      << History("SELECT * FROM msglog;");
  // A message value on the wire holds at most 65,535 bytes, so the 1 MiB
  // row and the 1,000,000-character line are written into her history
  // beside his message (as a peer on another client could leave them); her
  // conversation with him shows them when it opens.
  const std::string copy_of_hi =
      "INSERT INTO msglog (id, msg_type, msg_from_uid, msg_from, msg_body, msg_font, msg_time, "
      "multi_count, multi_uids, msg_param, msg_subtype, msg_format, readed, deleted) SELECT id, "
      "msg_type, msg_from_uid, msg_from, %s, msg_font, msg_time, multi_count, multi_uids, "
      "msg_param, msg_subtype, msg_format, 1, deleted FROM msglog WHERE msg_body = 'hi alice';";
  char sql[2048];
  std::snprintf(sql, sizeof(sql), copy_of_hi.c_str(),
                "replace(hex(zeroblob(74900)), '00', 'hostile words ')");
  std::string both = sql;
  std::snprintf(sql, sizeof(sql), copy_of_hi.c_str(), "replace(hex(zeroblob(500000)), '0', 'w')");
  both += sql;
  History(both);
  ASSERT_EQ("1048600\n1000000\n",
            History("SELECT length(msg_body) FROM msglog WHERE length(msg_body) > 100000 "
                    "ORDER BY serial;"));

  const std::string pid_text = Xdo({"getwindowpid", main});
  pid_ = static_cast<pid_t>(std::atoi(pid_text.c_str()));
  ASSERT_GT(pid_, 0) << pid_text;
  ping_ = std::make_unique<GuiPing>(display_, main);
  ASSERT_TRUE(ping_->ok());
  ASSERT_TRUE(ping_->WaitAnswers(3, seconds(30))) << "the window does not answer pings";
  ping_->TakeLongest();
  peak_kb_ = PeakKb(pid_);
  std::printf("[ hostile ] %-28s VmHWM %.1f MB\n", "before", peak_kb_ / 1024.0);

  // Her conversation with him opens on the long rows.
  ASSERT_NO_FATAL_FAILURE(OpenConversation(main, "bob", kBob));
  ASSERT_NO_FATAL_FAILURE(EndItem("1 MiB row, 1M-character line"));
  Screenshot("hostile-1-long-rows");

  // A nickname and a signature in rich text.
  bob.Send("info nick <b>Bob</b>" + img);
  bob.Send("sign set <h1>boss</h1>" + img);
  ASSERT_TRUE(bob.WaitFor("ok info nick", seconds(30))) << bob.Output();
  ASSERT_TRUE(bob.WaitFor("ok sign set", seconds(30))) << bob.Output();
  ASSERT_TRUE(ping_->WaitAnswers(20, seconds(30)));  // her program shows them meanwhile
  ASSERT_NO_FATAL_FAILURE(EndItem("rich-text nickname/signature"));

  // The longest line a message carries over the wire.
  bob.Send(std::string("say ") + kAlice + " " + std::string(60000, 'x'));
  ASSERT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE length(msg_body) = 60000;", "1\n"));
  ASSERT_NO_FATAL_FAILURE(EndItem("60,000-character line"));

  // An SVG picture naming the bait and the listener.
  const std::string svg = root_ + "/evil.svg";
  std::ofstream(svg) << "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                        "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"200\">"
                        "<image x=\"0\" y=\"0\" width=\"100\" height=\"100\" xlink:href=\""
                     << bait
                     << "\"/><image x=\"100\" y=\"0\" width=\"100\" height=\"100\" "
                        "xlink:href=\"file://"
                     << bait << "\"/><image y=\"100\" width=\"100\" height=\"100\" xlink:href=\""
                     << fetch << "\"/></svg>\n";
  auto received = [&](const std::string& md5) {
    return WaitUntil(
        [&] {
          std::istringstream lines(Logs());
          for (std::string line; std::getline(lines, line);)
            if (line.find("picture " + md5 + " of message") != std::string::npos &&
                (line.find(" received") != std::string::npos ||
                 line.find(" failed") != std::string::npos))
              return true;
          return false;
        },
        seconds(60));
  };
  std::vector<std::string> uploaded;  // the file ids of bob's pictures
  auto send_picture = [&](const std::string& path, const std::string& name) {
    const auto [fid, md5] = Upload(&bob, path);
    uploaded.push_back(fid);
    if (md5.size() != 32) return std::string();
    bob.Send("misc send " + std::string(kAlice) + " " + md5 + " " + name + " " + fid);
    EXPECT_TRUE(bob.WaitFor("ok misc send " + std::string(kAlice) + " " + md5, seconds(30)))
        << bob.Output();
    bob.Send("say " + std::string(kAlice) + " [pic]" + md5 + "[/pic]");
    return md5;
  };
  const std::string svg_md5 = send_picture(svg, "evil.png");
  ASSERT_EQ(32u, svg_md5.size()) << bob.Output();
  ASSERT_TRUE(received(svg_md5)) << Logs();
  ASSERT_NO_FATAL_FAILURE(EndItem("SVG picture naming bait"));

  // Two different pictures, both announced as "photo.png": both kept.
  std::vector<std::pair<std::string, std::string>> photos;  // md5, source
  for (const char* fill : {"#2040c0", "#20a040"}) {
    const std::string source = root_ + "/photo-" + std::string(fill + 1) + ".png";
    Run("/usr/bin/convert", {"-size", "120x80", std::string("xc:") + fill, source});
    photos.emplace_back(send_picture(source, "photo.png"), source);
    ASSERT_EQ(32u, photos.back().first.size()) << bob.Output();
    ASSERT_TRUE(received(photos.back().first)) << Logs();
  }
  for (const auto& [md5, source] : photos) {
    const std::string saved = SavedPicture(md5);
    ASSERT_FALSE(saved.empty()) << md5;
    EXPECT_EQ(ReadFile(source), ReadFile(saved)) << saved;
  }
  ASSERT_NO_FATAL_FAILURE(EndItem("picture under an earlier name"));
  Screenshot("hostile-2-pictures");

  // A company notice in rich text, pushed by the server.
  const std::string notice_title = "<b>Notice</b>" + img;
  ASSERT_EQ(1u, standin::PushBroadcast(&server_.link(), notice_title, "<h1>Read</h1>" + img,
                                       "2026-12-13 09:00:00", kAlice));
  ASSERT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE msg_type = 4;", "1\n"));
  EXPECT_EQ(notice_title + "\n", History("SELECT msg_param FROM msglog WHERE msg_type = 4;"));
  ASSERT_NO_FATAL_FAILURE(EndItem("rich-text company notice"));

  // A file offer whose name turns round ("invoice_<RLO>fdp.exe" shows as
  // "invoice_exe.pdf" where the mark is honoured).
  const std::string offered = root_ +
                              "/invoice_\u202E"
                              "fdp.exe";
  std::ofstream(offered) << "MZ not really a program\n";
  bob.Send("send-file " + std::string(kAlice) + " " + offered);
  ASSERT_TRUE(bob.WaitFor("ok send-file " + std::string(kAlice), seconds(30))) << bob.Output();
  EXPECT_FALSE(WaitForWindow("^File transfers$").empty());
  ASSERT_NO_FATAL_FAILURE(EndItem("file offer with U+202E"));
  Screenshot("hostile-3-offer");
  Xdo({"windowraise", main});
  Focus(main);

  // A burst from bob, then carol.
  std::string burst;
  for (int i = 1; i <= kBurst; ++i)
    burst += "say " + std::string(kAlice) + " burst " + std::to_string(i) + "\n";
  bob.Send(burst.substr(0, burst.size() - 1));
  ASSERT_TRUE(WaitForHistory("SELECT count(*) FROM msglog WHERE msg_body LIKE 'burst %';",
                             std::to_string(kBurst) + "\n"))
      << History("SELECT count(*) FROM msglog;");
  ASSERT_NO_FATAL_FAILURE(EndItem("burst of 300 messages"));
  carol.Send("say " + std::string(kAlice) + " after the burst");
  EXPECT_TRUE(WaitForHistory("SELECT msg_body FROM msglog WHERE id = 'carol@demo.zem';",
                             "after the burst\n"));
  ASSERT_NO_FATAL_FAILURE(EndItem("carol after the burst"));

  // The history before the items is whole, and every item is in it.
  EXPECT_EQ("hi alice\n", History("SELECT msg_body FROM msglog WHERE id = 'bob@demo.zem' "
                                  "ORDER BY serial LIMIT 1;"));
  EXPECT_EQ(std::to_string(1 + 2 + 1 + 3 + kBurst) + "\n",
            History("SELECT count(*) FROM msglog WHERE id = 'bob@demo.zem';"));

  // The file service was asked for bob's pictures and nothing else.
  const std::vector<standin::HttpRequest> fetched = server_.files_http().Requests();
  for (const standin::HttpRequest& request : fetched) {
    EXPECT_TRUE(std::any_of(uploaded.begin(), uploaded.end(), [&](const std::string& fid) {
      return !fid.empty() && request.uri.find("file=" + fid) != std::string::npos;
    })) << request.uri;
  }
  EXPECT_GE(fetched.size(), uploaded.size());

  // SIGTERM with the offer pending: gone within 10 s.
  ping_.reset();
  ASSERT_EQ(0, kill(pid_, SIGTERM));
  const auto term = steady_clock::now();
  const bool ended = WaitUntil(
      [&] { return zem_->pid() == pid_ ? zem_->Wait(milliseconds(0)).has_value() : Ended(pid_); },
      seconds(10));
  std::printf("[ hostile ] %-28s %lld ms\n", "SIGTERM to exit",
              static_cast<long long>(
                  std::chrono::duration_cast<milliseconds>(steady_clock::now() - term).count()));
  EXPECT_TRUE(ended) << ZemOutput();
}

}  // namespace
