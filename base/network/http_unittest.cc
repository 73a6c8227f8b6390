#include "base/network/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/network/testing/loopback.h"
#include "tools/standin/http_server.h"

// Passed to posix_spawn so the openssl child inherits this process's environment.
extern char** environ;

namespace qbase {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using std::chrono::seconds;

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zem_http_XXXXXX";
    // mkdtemp fills in the XXXXXX part of pattern in place, and the name is copied into path_
    // before pattern goes out of scope.
    path_ = mkdtemp(pattern);
  }
  // Removes the whole tree, including any files the tests left behind.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string File(const char* name) const { return path_ + "/" + name; }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* e = readdir(dir)) {
        // Names starting with a dot are skipped, which drops . and .. as well as any hidden file.
        if (e->d_name[0] != '.') names.push_back(e->d_name);
      }
      closedir(dir);
    }
    return names;
  }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Deterministic bytes, zeros included, so a downloaded body can be compared byte for byte with a
// fresh call of the same size.
std::string BinaryBody(size_t n) {
  std::string body(n, '\0');
  for (size_t i = 0; i < n; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return body;
}

using qbase::testing::FreeLoopbackPort;

class HttpTest : public ::testing::Test {
 protected:
  // Global init and cleanup run once around the whole suite rather than for each test.
  static void SetUpTestSuite() { Http::GlobalInit(CURL_GLOBAL_ALL); }
  static void TearDownTestSuite() { Http::GlobalCleanup(); }

  void SetUp() override {
    server_.Handle("/hello", standin::HttpServer::Fixed(200, "hello"));
    server_.Handle("/echo", standin::HttpServer::Echo());
    server_.Handle("/moved", standin::HttpServer::Redirect("/hello", 302));
    server_.Handle("/loop", standin::HttpServer::Redirect("/loop", 302));
    // Redirects to a file: URL, which the protocol limit on redirects must refuse.
    server_.Handle("/to-file", standin::HttpServer::Redirect("file:///etc/hostname", 302));
    server_.Handle("/broken", standin::HttpServer::Fixed(500, "server says no"));
    // Answers only after 4 s, well past the time-outs TimeoutFires sets.
    server_.Handle("/slow", standin::HttpServer::Delayed(
                                milliseconds(4000), standin::HttpServer::Fixed(200, "late")));
    server_.Handle("/blob", standin::HttpServer::Fixed(200, BinaryBody(200000),
                                                        "application/octet-stream"));
    // Marked endless; the body-limit case calls it chunked and never ending, so only the limit can
    // stop it.
    server_.Handle("/endless", [](const standin::HttpRequest&) {
      standin::HttpResponse r;
      r.body = BinaryBody(65536);
      r.endless = true;
      return r;
    });
    ASSERT_TRUE(server_.Start());
  }

  std::string Url(const char* path) const { return server_.Url(path); }

  standin::HttpServer server_;
};

TEST_F(HttpTest, GetAndPost) {
  Http http;
  std::string response;
  ASSERT_EQ(CURLE_OK, http.Get(Url("/hello"), &response));
  EXPECT_EQ("hello", response);
  EXPECT_EQ(200, http.GetStatusCode());
  EXPECT_EQ(CURLE_OK, http.GetLastResult());

  // The same object makes its next request on a fresh handle.
  const std::string body("name=zem&data=\x01\x00\x02", 17);
  ASSERT_EQ(CURLE_OK, http.Post(Url("/echo"), body, &response));
  // StringWriter appends, so the echoed POST follows the earlier "hello" in response.
  EXPECT_EQ(0u, response.find("hello"));  // appended, not replaced

  auto seen = server_.Requests();
  ASSERT_EQ(2u, seen.size());
  EXPECT_EQ("GET", seen[0].method);
  EXPECT_EQ("/hello", seen[0].uri);
  EXPECT_EQ("POST", seen[1].method);
  EXPECT_EQ(body, seen[1].body);
  // Seventeen bytes with a NUL in the middle arrive whole, so the body was sent by its length.
  EXPECT_EQ("17", seen[1].Header("Content-Length"));
}

TEST_F(HttpTest, EmptyPostAndKeptHandle) {
  Http http;
  std::string response;
  // A kept handle must neither resend the earlier body nor keep posting.
  ASSERT_EQ(CURLE_OK, http.Post(Url("/echo"), "first", &response, false));
  // cleanup = false here and in the next call, so the handle kept from the first POST also serves
  // the empty POST and the GET.
  ASSERT_EQ(CURLE_OK, http.Post(Url("/echo"), "", &response, false));
  ASSERT_EQ(CURLE_OK, http.Get(Url("/echo"), &response, false));
  ASSERT_EQ(CURLE_OK, http.Post(Url("/echo"), std::string(), &response));

  auto seen = server_.Requests();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("first", seen[0].body);
  EXPECT_EQ("POST", seen[1].method);
  EXPECT_EQ("", seen[1].body);
  // A Content-Length of 0 shows that the earlier "first" was not sent again.
  EXPECT_EQ("0", seen[1].Header("Content-Length"));
  EXPECT_EQ("GET", seen[2].method);
  EXPECT_EQ("", seen[2].body);
  EXPECT_EQ("POST", seen[3].method);
  EXPECT_EQ("0", seen[3].Header("Content-Length"));
}

TEST_F(HttpTest, HeadersCookieAndReferer) {
  Http http;
  http.AddHeader("X-Zem-Client", "mac 3.1");
  http.AddHeader("Accept", "text/plain");
  EXPECT_EQ(CURLE_OK, http.SetCookie("sid=abc"));
  EXPECT_EQ(CURLE_OK, http.SetReferer("http://zem.example/"));
  std::string response;
  ASSERT_EQ(CURLE_OK, http.Get(Url("/echo"), &response, false));
  // The echo route reflects the request headers in its body as "Name: value" lines.
  EXPECT_NE(std::string::npos, response.find("X-Zem-Client: mac 3.1\n")) << response;

  auto seen = server_.Requests();
  ASSERT_EQ(1u, seen.size());
  EXPECT_EQ("mac 3.1", seen[0].Header("X-Zem-Client"));
  EXPECT_EQ("text/plain", seen[0].Header("Accept"));
  EXPECT_EQ("sid=abc", seen[0].Header("Cookie"));
  EXPECT_EQ("http://zem.example/", seen[0].Header("Referer"));

  // Headers stay with a kept handle; a cleaned-up request drops them.
  ASSERT_EQ(CURLE_OK, http.Get(Url("/echo"), &response, true));
  ASSERT_EQ(CURLE_OK, http.Get(Url("/echo"), &response, true));
  seen = server_.Requests();
  ASSERT_EQ(3u, seen.size());
  EXPECT_EQ("mac 3.1", seen[1].Header("X-Zem-Client"));
  EXPECT_FALSE(seen[2].HasHeader("X-Zem-Client"));
  EXPECT_FALSE(seen[2].HasHeader("Cookie"));
}

TEST_F(HttpTest, Redirects) {
  Http http;
  std::string response;
  ASSERT_EQ(CURLE_OK, http.Get(Url("/moved"), &response));
  EXPECT_EQ("hello", response);
  EXPECT_EQ(200, http.GetStatusCode());
  EXPECT_EQ(2u, server_.RequestCount());

  server_.ClearRequests();
  EXPECT_EQ(CURLE_TOO_MANY_REDIRECTS, http.Get(Url("/loop"), &response));
  // /loop is requested once and then again for each of the kMaxRedirects redirects followed: 5 + 1
  // = 6 requests.
  EXPECT_EQ(static_cast<size_t>(Http::kMaxRedirects) + 1, server_.RequestCount());

  // Only http and https are spoken, first request or redirect.
  response.clear();
  EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, http.Get(Url("/to-file"), &response));
  EXPECT_EQ("", response);
  // A file: URL is refused as the first request too, and nothing is written.
  EXPECT_EQ(CURLE_UNSUPPORTED_PROTOCOL, http.Get("file:///etc/hostname", &response));
  EXPECT_EQ("", response);
}

TEST_F(HttpTest, ErrorStatusIsFailure) {
  struct Case {
    const char* path;
    long status;
  } cases[] = {{"/missing", 404}, {"/broken", 500}};
  for (const Case& c : cases) {
    Http http;
    std::string response;
    EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR, http.Get(Url(c.path), &response)) << c.path;
    EXPECT_EQ(c.status, http.GetStatusCode()) << c.path;
    EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR, http.GetLastResult());
    // FAILONERROR keeps the error body, such as "server says no", out of response.
    EXPECT_EQ("", response);
    EXPECT_NE(std::string(), http.GetErrorText());
  }
}

TEST_F(HttpTest, TimeoutFires) {
  // 1.5 s counts as one whole second; half a second is rounded up to one
  // second rather than dropped to no limit.
  for (int64_t us : {1500000, 500000}) {
    Http http;
    EXPECT_EQ(0, http.SetTimeout(TimeDelta::FromMicroseconds(us)).InMicroseconds());
    std::string response;
    auto start = steady_clock::now();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, http.Get(Url("/slow"), &response)) << us;
    auto took = steady_clock::now() - start;
    // The answer comes after 4 s; the result code already shows the limit
    // fired first. It must not fire early either.
    EXPECT_GE(took, milliseconds(900)) << us;
    // Clearing the limit hands back the span set earlier, unchanged.
    EXPECT_EQ(us, http.SetTimeout(TimeDelta()).InMicroseconds());
  }
}

TEST_F(HttpTest, FailureDropsTheHandleAndTheNextRequestWorks) {
  // A free loopback port with no listener, so connecting fails.
  const std::string dead = "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/hello";

  Http a, b;
  std::string response;
  // cleanup = false does not keep the handle after a failure; the status stays 0 because no
  // response came.
  EXPECT_EQ(CURLE_COULDNT_CONNECT, a.Get(dead, &response, false));
  EXPECT_EQ(0, a.GetStatusCode());
  const std::string a_error = a.GetErrorText();
  EXPECT_NE("", a_error);
  // Another object's success leaves this object's error text alone.
  ASSERT_EQ(CURLE_OK, b.Get(Url("/hello"), &response));
  EXPECT_EQ(a_error, a.GetErrorText());
  EXPECT_STREQ("", b.GetErrorText());

  response.clear();
  // The failed object makes a new handle and succeeds.
  ASSERT_EQ(CURLE_OK, a.Get(Url("/hello"), &response));
  EXPECT_EQ("hello", response);
}

// Records each chunk's size and accepts all of it, so the chunks add up to the whole body.
size_t CountChunks(char* data, size_t size, size_t count, void* user) {
  auto* total = static_cast<std::vector<size_t>*>(user);
  (void)data;
  total->push_back(size * count);
  return size * count;
}

TEST_F(HttpTest, CallerWriter) {
  Http http;
  std::vector<size_t> chunks;
  ASSERT_EQ(CURLE_OK, http.Get(Url("/blob"), &CountChunks, &chunks));
  size_t total = 0;
  for (size_t n : chunks) total += n;
  EXPECT_EQ(200000u, total);

  // The string writer refuses to write without a string.
  EXPECT_EQ(CURLE_WRITE_ERROR, http.Get(Url("/hello"), &Http::StringWriter, nullptr));
  EXPECT_EQ(CURLE_WRITE_ERROR, http.Post(Url("/echo"), "x", &Http::StringWriter, nullptr));
}

// The body limit ends a request whose declared length is over it before any
// byte is read, and one with an endless body as soon as it passes the limit;
// an answer within the limit is untouched.
TEST_F(HttpTest, BodyLimitEndsTheRequest) {
  struct Case {
    const char* path;
    int want;
  } cases[] = {
      {"/hello", CURLE_OK},
      {"/blob", CURLE_FILESIZE_EXCEEDED},     // 200,000 bytes declared
      {"/endless", CURLE_FILESIZE_EXCEEDED},  // chunked, never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Http http;
    // 100000 lies between the 5-byte /hello and the 200000-byte /blob.
    EXPECT_EQ(0u, http.SetMaxBodySize(100000));
    http.SetTimeout(TimeDelta::FromSeconds(20));
    std::string response;
    auto start = steady_clock::now();
    EXPECT_EQ(c.want, http.Get(Url(c.path), &response));
    // The 20 s time-out is only a backstop; ending under 10 s shows that the limit, not the
    // time-out, stopped the endless case.
    EXPECT_LT(steady_clock::now() - start, seconds(10));
    // CappedWriter refuses the chunk that would cross the limit, so the string never holds more
    // than it.
    EXPECT_LE(response.size(), 100000u);
    if (c.want != CURLE_OK) {
      EXPECT_STREQ("response body over the limit of 100000 bytes", http.GetErrorText());
    }
  }
}

TEST_F(HttpTest, DownloadToFile) {
  TempDir dir;
  const std::string path = dir.File("update.bin");
  ASSERT_EQ(CURLE_OK, Http().GetToFile(Url("/blob"), path));
  EXPECT_EQ(BinaryBody(200000), ReadFile(path));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(0600u, st.st_mode & 0777);

  // A failed download leaves the earlier file as it was, and no leftovers.
  EXPECT_EQ(CURLE_HTTP_RETURNED_ERROR, Http().GetToFile(Url("/missing"), path));
  EXPECT_EQ(BinaryBody(200000), ReadFile(path));
  // Only update.bin is visible, so the failed GET left no other file behind.
  EXPECT_EQ(std::vector<std::string>{"update.bin"}, dir.List());

  ASSERT_EQ(CURLE_OK, Http().PostToFile(Url("/echo"), "payload", path));
  std::string echoed = ReadFile(path);
  // The echo body starts with the request line as "METHOD /path" and ends with the posted body.
  EXPECT_EQ(0u, echoed.find("POST /echo\n")) << echoed;
  EXPECT_EQ("payload", echoed.substr(echoed.size() - 7));

  // A file that cannot be made: the request runs and ends in a write error.
  EXPECT_EQ(CURLE_WRITE_ERROR, Http().GetToFile(Url("/hello"), dir.File("no/such/dir/f")));
  // An empty path is never opened, so it fails the same way.
  EXPECT_EQ(CURLE_WRITE_ERROR, Http().GetToFile(Url("/hello"), ""));
  EXPECT_EQ(std::vector<std::string>{"update.bin"}, dir.List());
}

// An HTTPS server from the openssl command line with a self-signed
// certificate for "localhost".
class TlsServer {
 public:
  // Every early return leaves pid_ at -1, so ok() is false and the test reports the missing tool.
  explicit TlsServer(const TempDir& dir) : ca_dir_(dir.File("ca")) {
    if (access("/usr/bin/openssl", X_OK) != 0) return;
    const std::string key = dir.File("key.pem");
    const std::string cert = ca_dir_ + "/cert.pem";
    // Makes a key and a self-signed localhost certificate in ca_dir_, then runs openssl rehash so
    // the directory can serve as a CA path.
    std::string make = "mkdir -p '" + ca_dir_ +
                       "' && /usr/bin/openssl req -x509 -newkey ec"
                       " -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                       " -subj /CN=localhost -addext subjectAltName=DNS:localhost -keyout '" +
                       key + "' -out '" + cert + "' >/dev/null 2>&1 && /usr/bin/openssl rehash '" +
                       ca_dir_ + "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return;
    port_ = FreeLoopbackPort();
    const std::string accept = std::to_string(port_);
    // With -www, s_server answers each request with a status page whose text contains "s_server".
    const char* argv[] = {"openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(),
                          "-cert", cert.c_str(), "-key", key.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 0, 1 and 2 are opened on /dev/null to keep its output out of the
    // test log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, "/usr/bin/openssl", &actions, nullptr, const_cast<char**>(argv),
                    environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    // Waits for the server's port to accept connections before any test uses it.
    if (pid_ > 0) qbase::testing::WaitForListener(port_, 5000);
  }
  ~TlsServer() {
    // SIGTERM stops the server and waitpid reaps it, so no child outlives the test.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Needs both a spawned child and a port that accepts a connection.
  bool ok() const { return pid_ > 0 && Listening(); }
  const std::string& ca_dir() const { return ca_dir_; }
  std::string Url(const char* host) const {
    return std::string("https://") + host + ":" + std::to_string(port_) + "/";
  }

 private:
  bool Listening() const {
    int fd = qbase::testing::ConnectLoopback(port_, 1);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  std::string ca_dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(HttpsTest, PeerAndHostAreVerifiedByDefault) {
  // Runs outside the fixture, so this test makes its own global init and cleanup.
  Http::GlobalInit(CURL_GLOBAL_ALL);
  TempDir dir;
  TlsServer tls(dir);
  ASSERT_TRUE(tls.ok()) << "needs the openssl command line (Debian package openssl)";

  Http http;
  std::string response;
  // An unknown self-signed certificate is refused by the plain calls.
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, http.Get(tls.Url("localhost"), &response));
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, http.Post(tls.Url("localhost"), "x", &response));
  EXPECT_EQ("", response);
  // Trusted through the CA directory it passes, but only under its own name.
  EXPECT_EQ(CURLE_OK, http.GetSecure(tls.Url("localhost"), &response, true, tls.ca_dir()));
  EXPECT_NE(std::string::npos, response.find("s_server")) << response;
  EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION,
            http.GetSecure(tls.Url("127.0.0.1"), &response, true, tls.ca_dir()));
  // The caller may turn checking off explicitly.
  response.clear();
  // With verify_peer false, both the peer check and the host check are off, so any name passes.
  EXPECT_EQ(CURLE_OK, http.GetSecure(tls.Url("127.0.0.1"), &response, false, ""));
  EXPECT_NE(std::string::npos, response.find("s_server"));
  Http::GlobalCleanup();
}

}  // namespace
}  // namespace qbase
