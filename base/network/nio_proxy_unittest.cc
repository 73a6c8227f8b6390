/*
 * Drives ProxySocketLayer end to end through a ProbeClient that lives on a dedicated I/O thread:
 * the client asks the layer to reach a proxy, feeds it connect and read events, and once the
 * tunnel is open sends one message that an echo server must return. Negotiate posts the client's
 * creation and deletion to that thread and waits on a promise for the outcome. The cases run
 * against real proxy servers, scripted proxies that check each request byte for byte and answer in
 * chosen pieces, and a log capture that must show no credential.
 */
#include "base/network/nio_proxy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <future>
#include <memory>
#include <string>

#include "base/framework/framework_thread.h"
#include "base/framework/io_message_loop.h"
#include "base/framework/testing/function_task.h"
#include "base/network/nio_base.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "base/util/log.h"
#include "base/util/string_util.h"

namespace {

using proxy_test::EchoServer;
using qbase::testing::ReadExactly;
using proxy_test::RealProxy;
using proxy_test::ScriptedProxy;
using qbase::testing::SendAll;

const char kMessage[] = "through the tunnel";

struct Outcome {
  std::string result;    // "echo", "refused", "closed", "connect failed"
  // Everything that came through the tunnel: bytes behind the proxy's reply,
  // then the echo.
  std::string received;
};

// A client that negotiates a tunnel and then checks it with one echo.
class ProbeClient : public qbase::TcpClient {
 public:
  ProbeClient(event_base* base, const ProxyInfo& proxy, std::promise<Outcome>* done)
      : qbase::TcpClient(base), layer_(this, proxy), done_(done) {}

  void Start(const std::string& host, uint16_t port) {
    // With -1 the layer arms no timer of its own, so the 20 s wait in Negotiate is the only bound
    // on a proxy that never answers.
    int rc = layer_.Connect(host, port, -1);
    // Only an immediate failure ends the probe here, for example EHOSTUNREACH when the proxy host
    // does not resolve, which UnresolvableOrClosedProxyFails expects as "connect failed"; an
    // in-progress connect continues in OnConnect.
    if (rc != 0 && !qbase::WouldBlock(errno)) Finish("connect failed");
  }

  void OnConnect() override {
    // OnConnected fails when the first request cannot be built or sent; the case with a 256-byte
    // SOCKS5 user relies on this to report "refused" with nothing written.
    if (!layer_.OnConnected()) Finish("refused");
  }
  void OnInput() override {
    // Once Done() holds, every later read is tunnel data and bypasses the layer.
    if (!layer_.Done()) {
      switch (layer_.OnRead()) {
        case qbase::ProxySocketLayer::kPending:
          return;
        case qbase::ProxySocketLayer::kRefused:
          Finish("refused");
          return;
        case qbase::ProxySocketLayer::kOpen:
          // Taken once, right at kOpen, so bytes that arrived behind the proxy's reply start
          // received_ ahead of the echo; the "early" cases check this order.
          received_ = layer_.TakeLeftover();
          Write(kMessage, sizeof(kMessage) - 1);
          return;
      }
    }
    char buffer[256];
    int n = Read(buffer, sizeof(buffer));
    if (n > 0) received_.append(buffer, static_cast<size_t>(n));
    // The tail is compared because received_ may begin with leftover bytes: with "early" in front,
    // 23 bytes are held and the comparison starts at offset 5.
    if (received_.size() >= strlen(kMessage) &&
        received_.compare(received_.size() - strlen(kMessage), std::string::npos, kMessage) == 0)
      Finish("echo");
  }
  // A close after a refusal changes nothing, because Finish keeps only the first result.
  void OnClose() override { Finish("closed"); }

 private:
  void Finish(const std::string& result) {
    // The guard matters because a std::promise throws std::future_error when its value is set
    // twice, and refusal, close and echo can all arrive for one client.
    if (finished_) return;
    finished_ = true;
    done_->set_value(Outcome{result, received_});
  }

  qbase::ProxySocketLayer layer_;
  std::promise<Outcome>* done_;
  std::string received_;
  bool finished_ = false;
};

class ProxyLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(io_.StartWithLoop(qbase::MessageLoop::TYPE_IO)); }

  // Captures by reference are valid because this method waits for both posted tasks before
  // returning; the client is created, started and deleted only on the I/O thread, where its layer
  // must run.
  Outcome Negotiate(const ProxyInfo& proxy, const std::string& host, uint16_t port) {
    std::promise<Outcome> done;
    ProbeClient* client = nullptr;
    io_.message_loop()->PostTask(qbase::testing::NewTask([&] {
      client = new ProbeClient(qbase::IOMessageLoop::current()->GetEventBase(), proxy, &done);
      client->Start(host, port);
    }));
    auto future = done.get_future();
    Outcome outcome;
    // An outcome that never arrives becomes "hung" instead of blocking the test forever.
    if (future.wait_for(std::chrono::seconds(20)) == std::future_status::ready)
      outcome = future.get();
    else
      outcome.result = "hung";
    std::promise<void> deleted;
    // Deletion is waited for so that the client cannot touch |done|, a local of this frame, after
    // the method returns.
    io_.message_loop()->PostTask(qbase::testing::NewTask([&] {
      delete client;
      deleted.set_value();
    }));
    deleted.get_future().wait();
    return outcome;
  }

  qbase::FrameworkThread io_{"proxy_test_io"};
  EchoServer echo_;
};

ProxyInfo Proxy(uint32_t type, const std::string& host, uint16_t port, const std::string& user = "",
                const std::string& password = "") {
  ProxyInfo p;
  p.type_ = type;
  p.host_ = host;
  p.port_ = port;
  p.user_ = user;
  p.password_ = password;
  return p;
}

// High byte first, as ports go on the wire: port 8000 (0x1F40) gives 0x1F then 0x40.
std::string PortBytes(uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xFF)};
}

// Expects exactly |want| from the client; on a mismatch records it and
// stops the script.
bool Expect(ScriptedProxy* proxy, int fd, const std::string& want) {
  std::string got;
  if (!ReadExactly(fd, want.size(), &got) || got != want) {
    // Only the number of bytes read is recorded, not the bytes themselves.
    proxy->Fail("unexpected request bytes (" + std::to_string(got.size()) + " read)");
    return false;
  }
  return true;
}

// Writes |bytes| one at a time with a pause, so the client sees many reads.
bool Trickle(int fd, const std::string& bytes) {
  for (char c : bytes) {
    if (!SendAll(fd, std::string(1, c))) return false;
    // The pause lets the client see a reply spread over several reads, so the layer must answer
    // kPending until the reply is complete.
    usleep(2000);
  }
  return true;
}

TEST_F(ProxyLayerTest, RealProxies) {
  struct Case {
    const char* name;
    RealProxy::Kind kind;
    const char* server_user;  // credentials the proxy requires
    uint32_t type;
    const char* proxy_host;
    const char* user;
    const char* password;
    const char* target;
    const char* want;
  } cases[] = {
      {"microsocks socks5 user/password", RealProxy::kMicrosocks, "alice", kProxySocks5,
       "127.0.0.1", "alice", "s3cret", "127.0.0.1", "echo"},
      {"microsocks, proxy given by name", RealProxy::kMicrosocks, "alice", kProxySocks5,
       "localhost", "alice", "s3cret", "127.0.0.1", "echo"},
      {"microsocks wrong password", RealProxy::kMicrosocks, "alice", kProxySocks5, "127.0.0.1",
       "alice", "wrong", "127.0.0.1", "refused"},
      {"dante socks4", RealProxy::kDante, "", kProxySocks4, "127.0.0.1", "", "", "127.0.0.1",
       "echo"},
      {"dante socks4, target by name", RealProxy::kDante, "", kProxySocks4, "127.0.0.1", "", "",
       "localhost", "echo"},
      {"dante socks5 without authentication", RealProxy::kDante, "", kProxySocks5, "127.0.0.1",
       "", "", "localhost", "echo"},
      {"tinyproxy http basic", RealProxy::kTinyproxy, "alice", kProxyHttp, "127.0.0.1", "alice",
       "s3cret", "127.0.0.1", "echo"},
      {"tinyproxy without credentials", RealProxy::kTinyproxy, "alice", kProxyHttp, "127.0.0.1",
       "", "", "127.0.0.1", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RealProxy server;
    std::string error;
    // Each case starts a fresh server that demands c.server_user with the fixed password "s3cret";
    // the cases with a wrong or missing password must therefore end "refused".
    ASSERT_TRUE(server.Start(c.kind, c.server_user, "s3cret", &error)) << error;
    Outcome out = Negotiate(Proxy(c.type, c.proxy_host, server.port(), c.user, c.password),
                            c.target, echo_.port());
    EXPECT_EQ(c.want, out.result);
  }
}

TEST_F(ProxyLayerTest, ScriptedProxies) {
  const uint16_t target = echo_.port();
  const std::string reply4_ok("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
  const std::string reply4_refused("\x00\x5B\x00\x00\x00\x00\x00\x00", 8);
  const std::string socks4a_request =
      std::string("\x04\x01", 2) + PortBytes(target) + std::string("\x00\x00\x00\x01\x00", 5) +
      "localhost" + std::string(1, '\0');
  const std::string socks4_request = std::string("\x04\x01", 2) + PortBytes(target) +
                                     std::string("\x7F\x00\x00\x01\x00", 5);
  // Version 5 offering two methods, no authentication and user/password, even when the user is
  // empty.
  const std::string offer("\x05\x02\x00\x02", 4);
  // Address type 3 is a domain name whose length byte 9 is the size of "localhost".
  const std::string socks5_connect =
      std::string("\x05\x01\x00\x03\x09", 5) + "localhost" + PortBytes(target);
  // Bound address as a domain name, sent in pieces.
  const std::string socks5_ok = std::string("\x05\x00\x00\x03\x04", 5) + "host" + PortBytes(1);
  const std::string http_request =
      "CONNECT localhost:" + std::to_string(target) + " HTTP/1.1\r\nHost: localhost:" +
      std::to_string(target) +
      "\r\nProxy-Authorization: Basic Ym9iOnB3\r\nProxy-Connection: Keep-Alive\r\n\r\n";

  struct Case {
    const char* name;
    uint32_t type;
    std::string user;
    std::string password;
    ScriptedProxy::Script script;
    std::string want;
    std::string early;  // what the proxy sends into the tunnel before the echo
  };
  // Set to the running case's proxy before each negotiation, so scripts built ahead of their
  // proxies can record failures.
  ScriptedProxy* self = nullptr;  // the proxy of the running case
  auto expect = [&](int fd, const std::string& want) { return Expect(self, fd, want); };
  Case cases[] = {
      {"socks4a sends the name, reply in single bytes", kProxySocks4a, "", "",
       [&](int fd) { return expect(fd, socks4a_request) && Trickle(fd, reply4_ok); }, "echo", ""},
      {"socks4 sends the address", kProxySocks4, "", "",
       [&](int fd) { return expect(fd, socks4_request) && SendAll(fd, reply4_ok); }, "echo", ""},
      {"socks4 refusal", kProxySocks4a, "", "",
       [&](int fd) { return expect(fd, socks4a_request) && SendAll(fd, reply4_refused) && false; },
       "refused", ""},
      {"socks5 user/password with empty user, split replies", kProxySocks5, "", "",
       [&](int fd) {
         return expect(fd, offer) && Trickle(fd, std::string("\x05\x02", 2)) &&
                expect(fd, std::string("\x01\x00\x00", 3)) &&
                SendAll(fd, std::string("\x01\x00", 2)) && expect(fd, socks5_connect) &&
                Trickle(fd, socks5_ok);
       },
       "echo", ""},
      {"socks5 no authentication", kProxySocks5, "bob", "pw",
       [&](int fd) {
         return expect(fd, offer) && SendAll(fd, std::string("\x05\x00", 2)) &&
                expect(fd, socks5_connect) &&
                SendAll(fd, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x01", 10));
       },
       "echo", ""},
      {"socks5 user/password on the wire", kProxySocks5, "bob", "pw",
       [&](int fd) {
         return expect(fd, offer) && SendAll(fd, std::string("\x05\x02", 2)) &&
                expect(fd, std::string("\x01\x03" "bob" "\x02" "pw", 8)) &&
                SendAll(fd, std::string("\x01\x01", 2)) && false;
       },
       "refused", ""},
      {"socks5 no acceptable method", kProxySocks5, "", "",
       [&](int fd) { return expect(fd, offer) && SendAll(fd, "\x05\xFF") && false; }, "refused",
       ""},
      {"socks5 connect refused, connection kept open", kProxySocks5, "", "",
       [&](int fd) {
         std::string rest;
         return expect(fd, offer) && SendAll(fd, std::string("\x05\x00", 2)) &&
                expect(fd, socks5_connect) && SendAll(fd, std::string("\x05\x05", 2)) &&
                !ReadExactly(fd, 1, &rest) && false;
       },
       "refused", ""},
      {"socks5 user name over 255 bytes is not sent", kProxySocks5, std::string(256, 'u'), "pw",
       [&](int fd) {
         std::string got;
         // Even the method offer must not go out: the over-long user has to be rejected before
         // anything is sent.
         if (ReadExactly(fd, 1, &got)) self->Fail("the client sent something");
         return false;
       },
       "refused", ""},
      {"http: any 2xx opens, head read to the blank line, early bytes kept", kProxyHttp, "bob",
       "pw",
       [&](int fd) {
         return expect(fd, http_request) &&
                Trickle(fd, "HTTP/1.1 200 OK\r\nVia: test\r\n\r\n") && SendAll(fd, "early");
       },
       "echo", "early"},
      {"http: bytes in the same write as the reply head belong to the tunnel", kProxyHttp,
       "bob", "pw",
       [&](int fd) {
         return expect(fd, http_request) &&
                SendAll(fd, "HTTP/1.0 200 Connection established\r\n\r\nearly");
       },
       "echo", "early"},
      {"http without a user sends no authorization", kProxyHttp, "", "",
       [&](int fd) {
         return expect(fd, "CONNECT localhost:" + std::to_string(target) +
                               " HTTP/1.1\r\nHost: localhost:" + std::to_string(target) +
                               "\r\nProxy-Connection: Keep-Alive\r\n\r\n") &&
                SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
       },
       "echo", ""},
      {"http 403", kProxyHttp, "bob", "pw",
       [&](int fd) {
         return expect(fd, http_request) &&
                SendAll(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n") && false;
       },
       "refused", ""},
      {"http reply that is not HTTP", kProxyHttp, "bob", "pw",
       [&](int fd) {
         std::string rest;
         return expect(fd, http_request) && SendAll(fd, "SSH-2.0-x\r\n") &&
                !ReadExactly(fd, 1, &rest) && false;
       },
       "refused", ""},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProxy proxy(c.script, target);
    self = &proxy;
    Outcome out = Negotiate(Proxy(c.type, "127.0.0.1", proxy.port(), c.user, c.password),
                            "localhost", target);
    EXPECT_EQ(c.want, out.result);
    if (c.want == "echo") {
      // Leftover bytes come first, then the echo.
      EXPECT_EQ(c.early + kMessage, out.received);
    }
    // An empty failure means every request matched what the script expected.
    EXPECT_EQ("", proxy.failure());
  }
}

TEST_F(ProxyLayerTest, CredentialsStayOutOfTheLog) {
  // Distinctive enough that finding it anywhere in the log would show a leak.
  const std::string password = "pw-Secret-4711";
  std::string credential;  // what goes on the wire for HTTP
  qbase::Base64Encode("bob:" + password, &credential);
  char path[] = "/tmp/zem_proxy_log_XXXXXX";
  int log_fd = mkstemp(path);
  ASSERT_GE(log_fd, 0);
  qbase::SetLogFd(log_fd);
  qbase::SetLogLevel(qbase::kLogDetail);

  const uint16_t target = echo_.port();
  ScriptedProxy http(
      [&](int fd) {
        std::string head;
        // Read one byte at a time so nothing past the head is consumed; the check below proves the
        // credential does go on the wire and only the log hides it.
        while (head.find("\r\n\r\n") == std::string::npos) {
          std::string byte;
          if (!ReadExactly(fd, 1, &byte)) return false;
          head += byte;
        }
        return head.find(credential) != std::string::npos &&
               SendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
      },
      target);
  ScriptedProxy socks5(
      [&](int fd) {
        std::string got;
        return ReadExactly(fd, 4, &got) && SendAll(fd, std::string("\x05\x02", 2)) &&
               ReadExactly(fd, 3 + 3 + password.size(), &got) &&
               SendAll(fd, std::string("\x01\x00", 2)) && ReadExactly(fd, 7 + 9, &got) &&
               SendAll(fd, std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x01", 10));
      },
      target);
  EXPECT_EQ("echo",
            Negotiate(Proxy(kProxyHttp, "127.0.0.1", http.port(), "bob", password), "localhost",
                      target)
                .result);
  EXPECT_EQ("echo",
            Negotiate(Proxy(kProxySocks5, "127.0.0.1", socks5.port(), "bob", password),
                      "localhost", target)
                .result);

  // Logging is turned down before the file is read, so the two negotiations are all the log holds.
  qbase::SetLogLevel(0);
  qbase::SetLogDirectory("");
  std::ifstream in(path);
  std::stringstream log;
  log << in.rdbuf();
  close(log_fd);
  unlink(path);
  EXPECT_NE(std::string::npos, log.str().find("Http11SendAuthRequest"));
  EXPECT_NE(std::string::npos, log.str().find("Proxy-Authorization: Basic <redacted>"));
  EXPECT_NE(std::string::npos, log.str().find("Socks5SendAuthRequst"));
  // Neither the plain password nor its Base64 form may appear, whichever protocol wrote the entry.
  EXPECT_EQ(std::string::npos, log.str().find(password));
  EXPECT_EQ(std::string::npos, log.str().find(credential));
}

TEST_F(ProxyLayerTest, UnresolvableOrClosedProxyFails) {
  EXPECT_EQ("connect failed",
            Negotiate(Proxy(kProxySocks5, "no-such-host.invalid", 1080), "localhost", 1).result);
  // A port that was bound and then released, so nothing listens there; the outcome may be a close
  // or a failed connect, and only a successful echo is ruled out.
  uint16_t closed = qbase::testing::FreeLoopbackPort();
  EXPECT_NE("echo", Negotiate(Proxy(kProxyHttp, "127.0.0.1", closed), "localhost", 1).result);
}

}  // namespace
