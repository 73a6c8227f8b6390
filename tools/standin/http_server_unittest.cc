/*
 * Tests HttpServer end to end over real loopback sockets. Each test builds a server, registers
 * handlers, starts it on an ephemeral port and talks to it through the raw HTTP helpers. It then
 * checks what the client got (status, body, headers) and, through Requests and WaitForRequests,
 * what the server recorded. The cases cover route precedence, the URI kept exactly as sent, size
 * limits, delays that must not hold other requests, stopping and restarting, file ranges, Sequence
 * and a failed bind.
 */
#include "tools/standin/http_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tools/standin/testing/raw_http.h"

namespace standin {
namespace {

using standin_test::RawHttpExchange;
using standin_test::RawHttpGet;
using namespace std::chrono_literals;

// The table pins routing order: an exact entry beats a prefix ("/files/exact" gets 201, not
// "prefix"), and the longer prefix "/files/deep/" beats "/files/". The query is ignored when
// matching, and an absolute-form target is reduced to its path before lookup.
TEST(HttpServerTest, RoutesRequestsToHandlers) {
  HttpServer server;
  server.Handle("/fixed", HttpServer::Fixed(200, "hello", "text/x-test", {{"X-A", "1"}}));
  server.Handle("/files/exact", HttpServer::Fixed(201, "exact"));
  server.HandlePrefix("/files/", HttpServer::Fixed(200, "prefix"));
  server.HandlePrefix("/files/deep/", HttpServer::Fixed(200, "deeper"));
  // Nothing connects to port 1; the test only checks that Location is passed on verbatim and that
  // Redirect's body is "moved".
  server.Handle("/moved", HttpServer::Redirect("http://127.0.0.1:1/elsewhere?x=1", 301));
  server.Handle("/fail", HttpServer::Fixed(503, "busy"));
  ASSERT_TRUE(server.Start());
  ASSERT_NE(server.port(), 0);

  // A null body or header in a case skips that check, so "/nothing/here" asserts only the 404
  // status.
  struct Case {
    const char* target;
    int status;
    const char* body;
    const char* header;
    const char* header_value;
  } cases[] = {
      {"/fixed", 200, "hello", "Content-Type", "text/x-test"},
      {"/fixed?ignored=query", 200, "hello", "X-A", "1"},
      {"/files/exact", 201, "exact", nullptr, nullptr},
      {"/files/some/thing", 200, "prefix", nullptr, nullptr},
      {"/files/deep/er", 200, "deeper", nullptr, nullptr},
      {"/moved", 301, "moved", "Location", "http://127.0.0.1:1/elsewhere?x=1"},
      {"/fail", 503, "busy", nullptr, nullptr},
      {"/nothing/here", 404, nullptr, nullptr, nullptr},
      {"http://127.0.0.1/fixed?absolute=form", 200, "hello", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = RawHttpGet(server.port(), c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    }
    if (c.header) {
      EXPECT_EQ(r.Header(c.header), c.header_value);
    }
  }

  // With the exact "/fixed" entry gone and no prefix covering it, the replaced default handler
  // answers, so the 418 shows routes are changeable while running.
  server.SetDefaultHandler(HttpServer::Fixed(418, "teapot"));
  server.RemoveHandler("/fixed");
  EXPECT_EQ(RawHttpGet(server.port(), "/fixed").status, 418);
}

TEST(HttpServerTest, RecordsRequestsAsSent) {
  HttpServer server;
  server.SetDefaultHandler(HttpServer::Fixed(200, "ok"));
  ASSERT_TRUE(server.Start());

  // A query that itself holds a second '?', as some services build them.
  RawHttpGet(server.port(), "/lbs/link_em.jsp?ver=1&a=b?c=d%20e&plus=x+y",
             "X-Custom: Value One\r\n");
  // Content-Length 11 is exactly the 9-byte JSON plus two newlines, so the trailing newlines must
  // appear in the recorded body.
  RawHttpExchange(server.port(),
                  "POST /upload?id=7 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
                  "Content-Length: 11\r\nConnection: close\r\n\r\n{\"k\":\"v\"}\n\n");
  // Recording happens on the server thread, so the count is awaited rather than assumed before
  // reading the record.
  ASSERT_TRUE(server.WaitForRequests(2, 5s));
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);

  EXPECT_EQ(seen[0].method, "GET");
  // The recorded uri keeps %20 and '+' undecoded; only QueryParams decodes.
  EXPECT_EQ(seen[0].uri, "/lbs/link_em.jsp?ver=1&a=b?c=d%20e&plus=x+y");
  EXPECT_EQ(seen[0].path, "/lbs/link_em.jsp");
  // The split is at the first '?', so the second '?' stays inside the query.
  EXPECT_EQ(seen[0].query, "ver=1&a=b?c=d%20e&plus=x+y");
  EXPECT_EQ(seen[0].Header("x-custom"), "Value One");
  EXPECT_EQ(seen[0].peer_host, "127.0.0.1");
  // "a=b?c=d%20e" splits at its first '=', so the value of a is "b?c=d e" and no separate c entry
  // is made.
  auto params = seen[0].QueryParams();
  EXPECT_EQ(params["ver"], "1");
  EXPECT_EQ(params["a"], "b?c=d e");
  EXPECT_EQ(params["plus"], "x y");

  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].path, "/upload");
  EXPECT_EQ(seen[1].Header("Content-Type"), "application/json");
  EXPECT_EQ(seen[1].body, "{\"k\":\"v\"}\n\n");

  server.ClearRequests();
  EXPECT_EQ(server.RequestCount(), 0u);
}

// Echo's body is "PUT /echo?q=1?2" LF, one header per line, an empty line, then the body. Its last
// six bytes are therefore the last header's LF, the empty line's LF and "body".
TEST(HttpServerTest, EchoReturnsMethodUriHeadersAndBody) {
  HttpServer server;
  server.Handle("/echo", HttpServer::Echo());
  ASSERT_TRUE(server.Start());
  auto r = RawHttpExchange(server.port(),
                           "PUT /echo?q=1?2 HTTP/1.1\r\nHost: h\r\nX-B: two\r\n"
                           "Content-Length: 4\r\nConnection: close\r\n\r\nbody");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Echo-Method"), "PUT");
  EXPECT_EQ(r.Header("X-Echo-Uri"), "/echo?q=1?2");
  EXPECT_EQ(r.body.rfind("PUT /echo?q=1?2\n", 0), 0u) << r.body;
  EXPECT_NE(r.body.find("\nX-B: two\n"), std::string::npos) << r.body;
  EXPECT_EQ(r.body.substr(r.body.size() - 6), "\n\nbody");
}

TEST(HttpServerTest, RefusesOversizedRequestsAndKeepsServing) {
  HttpServer server;
  server.Handle("/echo", HttpServer::Echo());
  ASSERT_TRUE(server.Start());
  // A body over the limit: refused as soon as its length is known.
  auto big_body = RawHttpExchange(
      server.port(), "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                         std::to_string(HttpServer::kMaxBodySize + 1) +
                         "\r\nConnection: close\r\n\r\n" +
                         std::string(HttpServer::kMaxBodySize + 1, 'x'));
  // Only "not 200" is asserted, because a refusal may be a 400, a 413 or a dropped connection.
  EXPECT_NE(big_body.status, 200);
  // A header block over the limit.
  auto big_head = RawHttpExchange(
      server.port(), "GET /echo HTTP/1.1\r\nHost: h\r\nX-Big: " +
                         std::string(HttpServer::kMaxHeadersSize, 'a') +
                         "\r\nConnection: close\r\n\r\n");
  EXPECT_NE(big_head.status, 200);
  // Neither refused request reached the record, and the next GET shows the server still serves.
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(RawHttpGet(server.port(), "/echo").status, 200);
}

TEST(HttpServerTest, DelayedAnswerDoesNotHoldOthers) {
  HttpServer server;
  server.Handle("/slow", HttpServer::Delayed(1500ms, HttpServer::Fixed(200, "late")));
  server.Handle("/fast", HttpServer::Fixed(200, "now"));
  ASSERT_TRUE(server.Start());

  std::atomic<bool> slow_done{false};
  standin_test::RawHttpResponse slow;
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] {
    slow = RawHttpGet(server.port(), "/slow");
    slow_done = true;
  });
  // Waiting until /slow is recorded ensures /fast is sent while /slow is still held by its 1500 ms
  // delay.
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  EXPECT_EQ(RawHttpGet(server.port(), "/fast").body, "now");
  // /fast answered while /slow is still outstanding shows the delay runs on a timer, not by
  // blocking the loop.
  EXPECT_FALSE(slow_done.load());
  t.join();
  EXPECT_EQ(slow.body, "late");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
}

TEST(HttpServerTest, StopsWithRepliesStillPending) {
  HttpServer server;
  server.Handle("/never", HttpServer::Delayed(60s, HttpServer::Fixed(200, "x")));
  ASSERT_TRUE(server.Start());
  // Status 0 is what the helper gives when the connection ends with no answer, which is what Stop
  // causes here.
  std::thread t([&] { EXPECT_EQ(RawHttpGet(server.port(), "/never").status, 0); });
  ASSERT_TRUE(server.WaitForRequests(1, 5s));
  server.Stop();  // closes the connection: the client sees no answer
  t.join();
  EXPECT_FALSE(server.running());
  // It can start again.
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawHttpGet(server.port(), "/nothing").status, 404);
}

TEST(HttpServerTest, ServesFileWithRanges) {
  char path[] = "/tmp/standin_http_fileXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content = "0123456789";
  ASSERT_EQ(write(fd, content.data(), content.size()), 10);
  close(fd);

  HttpServer server;
  server.Handle("/dl", HttpServer::ServeFile(path, "application/x-test"));
  server.Handle("/gone", HttpServer::ServeFile(std::string(path) + ".missing"));
  ASSERT_TRUE(server.Start());

  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {nullptr, 200, "0123456789", ""},
      {"bytes=2-5", 206, "2345", "bytes 2-5/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=5-2", 416, "", "bytes */10"},
      {"lines=1-2", 200, "0123456789", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range ? c.range : "(none)");
    std::string extra = c.range ? std::string("Range: ") + c.range + "\r\n" : "";
    auto r = RawHttpGet(server.port(), "/dl", extra);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("Content-Range"), c.content_range);
    // Only non-416 answers carry the handler's Content-Type.
    if (c.status != 416) {
      EXPECT_EQ(r.Header("Content-Type"), "application/x-test");
    }
  }
  // The file is opened on each request, so a missing one gives 404 rather than a failure at
  // registration.
  EXPECT_EQ(RawHttpGet(server.port(), "/gone").status, 404);
  unlink(path);
}

// Response b keeps the default status 200. After a's 500, b is served for every later request.
TEST(HttpServerTest, SequenceRepeatsItsLastAnswer) {
  HttpResponse a, b;
  a.status = 500;
  b.body = "second";
  HttpServer server;
  server.Handle("/seq", HttpServer::Sequence({a, b}));
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(RawHttpGet(server.port(), "/seq").status, 500);
  EXPECT_EQ(RawHttpGet(server.port(), "/seq").body, "second");
  EXPECT_EQ(RawHttpGet(server.port(), "/seq").body, "second");
}

// The second bind to an occupied port fails, leaves no thread running and reports an error
// starting with "cannot listen".
TEST(HttpServerTest, FailsToBindATakenPort) {
  HttpServer first;
  ASSERT_TRUE(first.Start());
  HttpServer second;
  std::string error;
  EXPECT_FALSE(second.Start("127.0.0.1", first.port(), &error));
  EXPECT_NE(error.find("cannot listen"), std::string::npos);
  EXPECT_FALSE(second.running());
}

}  // namespace
}  // namespace standin
