// The proxy handshakes of the file-service socket, against real proxies
// (microsocks, dante, tinyproxy) and a scripted one for what real proxies do
// not do (SOCKS4a refusals, odd replies, replies in pieces). Every tunnel is
// checked by a message echoed through it.
#include "dfs/net/base_tcp_socket.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "dfs/net/sync_tcp_socket.h"

namespace dfs {
namespace {

using proxy_test::EchoServer;
using qbase::testing::ReadExactly;
using proxy_test::RealProxy;
using proxy_test::ScriptedProxy;
using qbase::testing::SendAll;

// Turns each int into one raw byte (values 0-255), so protocol messages with zero bytes can be
// written out literally.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// The port in network order, high byte first, as SOCKS requests carry it: 0x1F90 gives {0x1F,
// 0x90}.
std::string Port(uint16_t port) {
  return Bytes({port >> 8, port & 0xFF});
}

// An HTTP head up to and including its blank line.
std::string ReadHead(int fd) {
  // Reads one byte at a time so that nothing past the blank line is taken. The tunnelled echo
  // bytes that follow stay in the socket. Stops after 16384 bytes or at a failed read, returning
  // what it has so far.
  std::string head, c;
  while (head.size() < 16384 && ReadExactly(fd, 1, &c)) {
    head += c;
    if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return head;
}

// What a proxy script saw, kept for the test thread.
class Seen {
 public:
  // The proxy script appends here while the test reads with Get; the mutex orders the two.
  void Add(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_ += bytes;
  }
  std::string Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
};

class ProxyTest : public ::testing::Test {
 protected:
  // An empty check host turns the network check off, so failures report kinds 3 and 15, never 6
  // and 16, whatever this machine's DNS does. The destructor restores the default for later tests.
  ProxyTest() { SetNetworkCheckHost(""); }
  ~ProxyTest() override { SetNetworkCheckHost(kDefaultNetworkCheckHost); }

  // Connects through |proxy| to |host|:echo port; on success checks the
  // tunnel with one echoed message. Returns the error kind (-1: success).
  int32_t ConnectThrough(const ProxyInfo& proxy, const std::string& host = "127.0.0.1") {
    // A fresh socket per call, so cases never share a connection or an error.
    SyncTcpSocket socket(kSyncSocketPlain, &proxy);
    EXPECT_TRUE(socket.Create());
    socket.SetTimeout(5000);
    if (!socket.Connect(host, echo_.port())) {
      int32_t kind = 0;
      socket.GetError(&kind, nullptr);
      return kind;
    }
    socket.SetRecvTimeout(5000);
    EXPECT_EQ(kSocketStateConnected, socket.GetState());
    // 8 is the 4-byte length head plus the 4 bytes of "ping". The echo returns the same frame,
    // which RecvData unpacks back to 4 bytes.
    EXPECT_EQ(8, socket.SendData("ping", true));
    std::string echoed;
    EXPECT_EQ(4, socket.RecvData(&echoed, 1024, nullptr));
    EXPECT_EQ("ping", echoed);
    return kSocketNoError;
  }

  static ProxyInfo Proxy(int32_t type, uint16_t port, const std::string& user = "",
                         const std::string& password = "") {
    ProxyInfo p;
    p.type_ = type;
    p.host_ = "127.0.0.1";
    p.port_ = port;
    p.user_ = user;
    p.password_ = password;
    return p;
  }

  EchoServer echo_;
};

// Each case starts its own real proxy, requiring user c.user with password "s3cret" when c.user is
// non-empty. A wrong password, or no credentials for tinyproxy, must give kind 17.
TEST_F(ProxyTest, RealProxies) {
  struct Case {
    const char* name;
    RealProxy::Kind kind;
    const char* user;  // the proxy requires it when non-empty
    int32_t type;
    const char* our_user;
    const char* our_password;
    int32_t expect;
  } const kCases[] = {
      {"microsocks SOCKS5 with a user", RealProxy::kMicrosocks, "zem", kDfsProxySocks5, "zem",
       "s3cret", kSocketNoError},
      {"microsocks, wrong password", RealProxy::kMicrosocks, "zem", kDfsProxySocks5, "zem",
       "wrong", kSocketProxyRefused},
      {"dante SOCKS4", RealProxy::kDante, "", kDfsProxySocks4, "", "", kSocketNoError},
      {"dante SOCKS5", RealProxy::kDante, "", kDfsProxySocks5, "", "", kSocketNoError},
      {"tinyproxy CONNECT with Basic", RealProxy::kTinyproxy, "zem", kDfsProxyHttp, "zem",
       "s3cret", kSocketNoError},
      {"tinyproxy without credentials", RealProxy::kTinyproxy, "zem", kDfsProxyHttp, "", "",
       kSocketProxyRefused},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RealProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(c.kind, c.user, "s3cret", &error)) << error;
    EXPECT_EQ(c.expect, ConnectThrough(Proxy(c.type, proxy.port(), c.our_user, c.our_password)));
  }
}

TEST_F(ProxyTest, Socks4aGranted) {
  Seen seen;
  const std::string expected = Bytes({4, 1}) + Port(echo_.port()) + Bytes({0, 0, 0, 1, 0}) +
                               "files.example" + Bytes({0});
  ScriptedProxy proxy(
      [&](int fd) {
        std::string request;
        ReadExactly(fd, expected.size(), &request);
        seen.Add(request);
        return SendAll(fd, Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0}));
      },
      echo_.port());
  // "files.example" resolves nowhere, so success shows that the name goes to the proxy unresolved.
  EXPECT_EQ(kSocketNoError, ConnectThrough(Proxy(kDfsProxySocks4, proxy.port()), "files.example"));
  EXPECT_EQ(expected, seen.Get());
}

// After the SOCKS4a refusal (0x5B) the client must send a plain SOCKS4 request with the dotted
// host's own address, on the same connection (connections() == 1). The grant is sent byte by byte
// so that the client must collect all 8 reply bytes.
TEST_F(ProxyTest, Socks4aRefusedThenSocks4OnTheSameConnection) {
  Seen seen;
  const std::string socks4a = Bytes({4, 1}) + Port(echo_.port()) + Bytes({0, 0, 0, 1, 0}) +
                              "127.0.0.1" + Bytes({0});
  const std::string socks4 = Bytes({4, 1}) + Port(echo_.port()) + Bytes({127, 0, 0, 1, 0});
  ScriptedProxy proxy(
      [&](int fd) {
        std::string request;
        ReadExactly(fd, socks4a.size(), &request);
        seen.Add(request);
        SendAll(fd, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
        ReadExactly(fd, socks4.size(), &request);
        seen.Add(request);
        // The grant in pieces.
        for (char b : Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})) SendAll(fd, std::string(1, b));
        return true;
      },
      echo_.port());
  EXPECT_EQ(kSocketNoError, ConnectThrough(Proxy(kDfsProxySocks4, proxy.port())));
  EXPECT_EQ(socks4a + socks4, seen.Get());
  EXPECT_EQ(1, proxy.connections());
}

TEST_F(ProxyTest, Socks4RefusedTwice) {
  ScriptedProxy proxy(
      [&](int fd) {
        std::string request;
        ReadExactly(fd, 19, &request);
        SendAll(fd, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
        ReadExactly(fd, 9, &request);
        SendAll(fd, Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}));
        return false;
      },
      echo_.port());
  EXPECT_EQ(kSocketProxyRefused, ConnectThrough(Proxy(kDfsProxySocks4, proxy.port())));
}

TEST_F(ProxyTest, HttpConnect) {
  struct Case {
    const char* name;
    const char* user;
    std::string expected_request;
    std::string reply;
    bool in_pieces;
    int32_t expect;
  };
  // The exact head expected, header order included. A Proxy-Authorization line appears only in the
  // cases that set a user, whose password is "pass".
  auto request = [&](const std::string& auth) {
    std::string target = "127.0.0.1:" + std::to_string(echo_.port());
    return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n" + auth +
           "Proxy-Connection: Keep-Alive\r\n\r\n";
  };
  // Only the "Connection established" replies count as success; "200 OK" and 407 give kind 17. A
  // reply head of over 11000 bytes exceeds kHttpProxyBufferSize (10240) and gives kind 14.
  const Case kCases[] = {
      {"HTTP/1.0 established, with Basic", "user",
       request("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"),
       "HTTP/1.0 200 Connection established\r\nProxy-agent: test\r\n\r\n", true,
       kSocketNoError},
      {"no user, no authorization", "", request(""),
       "HTTP/1.1 200 Connection established\r\n\r\n", false, kSocketNoError},
      {"200 OK is not established", "user",
       request("Proxy-Authorization: Basic dXNlcjpwYXNz\r\n"), "HTTP/1.1 200 OK\r\n\r\n", false,
       kSocketProxyRefused},
      {"407", "", request(""), "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", false,
       kSocketProxyRefused},
      {"a reply head past the buffer", "", request(""),
       "HTTP/1.1 200 Connection established\r\nX: " + std::string(11000, 'a') + "\r\n\r\n",
       false, kSocketProxyHandshakeFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ScriptedProxy proxy(
        [&](int fd) {
          seen.Add(ReadHead(fd));
          if (c.in_pieces) {
            for (char b : c.reply) SendAll(fd, std::string(1, b));
          } else {
            SendAll(fd, c.reply);
          }
          // True only for the cases that expect a working tunnel.
          return c.expect == kSocketNoError;
        },
        echo_.port());
    EXPECT_EQ(c.expect, ConnectThrough(Proxy(kDfsProxyHttp, proxy.port(), c.user, "pass")));
    EXPECT_EQ(c.expected_request, seen.Get());
  }
}

TEST_F(ProxyTest, Socks5) {
  // SOCKS5 greeting offering two methods, 0 (none) and 2 (user and password). The authentication
  // is version 1 with length-prefixed user and password. The connect request always uses address
  // type 3, so even a dotted host goes as a 9-byte name.
  const std::string greeting = Bytes({5, 2, 0, 2});
  const std::string auth = Bytes({1, 4}) + "user" + Bytes({4}) + "pass";
  const std::string connect = Bytes({5, 1, 0, 3, 9}) + "127.0.0.1" + Port(echo_.port());
  // Grants with a 4-byte address (type 1) and with a length-prefixed name (type 3). The client
  // must read each to its end, the 2 port bytes included, before the tunnel starts.
  const std::string granted_v4 = Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x12, 0x34});
  const std::string granted_name = Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0x12, 0x34});
  struct Case {
    const char* name;
    std::string method_reply;
    std::string auth_reply;     // empty: no authentication expected
    std::string connect_reply;  // empty: no connect request expected
    bool in_pieces;
    int32_t expect;
  } const kCases[] = {
      {"user and password", Bytes({5, 2}), Bytes({1, 0}), granted_v4, false, kSocketNoError},
      {"method 0 sends no authentication", Bytes({5, 0}), "", granted_name, true,
       kSocketNoError},
      {"authentication refused", Bytes({5, 2}), Bytes({1, 1}), "", false, kSocketProxyRefused},
      {"another version", Bytes({4, 0}), "", "", false, kSocketProxyBadVersion},
      {"connect refused", Bytes({5, 0}), "", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false,
       kSocketProxyHandshakeFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    ScriptedProxy proxy(
        [&](int fd) {
          auto send = [&](const std::string& bytes) {
            if (!c.in_pieces) return SendAll(fd, bytes);
            for (char b : bytes) SendAll(fd, std::string(1, b));
            return true;
          };
          std::string got;
          ReadExactly(fd, greeting.size(), &got);
          seen.Add(got);
          send(c.method_reply);
          if (!c.auth_reply.empty()) {
            ReadExactly(fd, auth.size(), &got);
            seen.Add(got);
            send(c.auth_reply);
          }
          if (c.connect_reply.empty()) return false;
          ReadExactly(fd, connect.size(), &got);
          seen.Add(got);
          send(c.connect_reply);
          return c.expect == kSocketNoError;
        },
        echo_.port());
    EXPECT_EQ(c.expect, ConnectThrough(Proxy(kDfsProxySocks5, proxy.port(), "user", "pass")));
    // The bytes the proxy should have seen, greeting first, plus each stage the case reaches.
    std::string expected = greeting;
    if (!c.auth_reply.empty()) expected += auth;
    if (!c.connect_reply.empty()) expected += connect;
    EXPECT_EQ(expected, seen.Get());
  }
}

// Each input is one past a limit. A 256-byte user, password or SOCKS5 host exceeds the 255 a
// length byte holds, 519 bytes exceeds kSocks4aHostMax (518), and a 10240-byte user overflows the
// CONNECT buffer. An empty Seen shows the checks run before even the greeting goes out.
TEST_F(ProxyTest, OverlongNamesAreRefusedBeforeTheyAreSent) {
  Seen seen;
  ScriptedProxy proxy(
      [&](int fd) {
        std::string got;
        ReadExactly(fd, 1, &got, 500);
        seen.Add(got);
        return false;
      },
      echo_.port());
  const std::string long_name(256, 'u');
  EXPECT_EQ(kSocketProxyHandshakeFailed,
            ConnectThrough(Proxy(kDfsProxySocks5, proxy.port(), long_name, "pass")));
  EXPECT_EQ(kSocketProxyHandshakeFailed,
            ConnectThrough(Proxy(kDfsProxySocks5, proxy.port(), "user", long_name)));
  EXPECT_EQ(kSocketProxyHandshakeFailed,
            ConnectThrough(Proxy(kDfsProxySocks5, proxy.port()), long_name + ".example"));
  EXPECT_EQ(kSocketProxyHandshakeFailed,
            ConnectThrough(Proxy(kDfsProxySocks4, proxy.port()), std::string(519, 'h')));
  EXPECT_EQ(kSocketProxyHandshakeFailed,
            ConnectThrough(Proxy(kDfsProxyHttp, proxy.port(), std::string(10240, 'u'), "p")));
  EXPECT_EQ("", seen.Get());
}

TEST_F(ProxyTest, UnreachableProxies) {
  // A free loopback port with nothing listening, so connecting to it fails.
  const uint16_t closed = qbase::testing::FreeLoopbackPort();
  ProxyInfo unresolvable = Proxy(kDfsProxySocks5, closed);
  unresolvable.host_ = "no-such-proxy.invalid";
  // With the check off, an unresolvable proxy host gives kind 14 and a refused connection gives
  // kind 15.
  EXPECT_EQ(kSocketProxyHandshakeFailed, ConnectThrough(unresolvable));
  EXPECT_EQ(kSocketProxyConnectFailed, ConnectThrough(Proxy(kDfsProxyHttp, closed)));
  // A name under .invalid never resolves, so the network counts as unreachable. The same two
  // failures then give kinds 15 and 16.
  SetNetworkCheckHost("network-check.invalid");
  EXPECT_EQ(kSocketProxyConnectFailed, ConnectThrough(unresolvable));
  EXPECT_EQ(kSocketProxyUnreachable, ConnectThrough(Proxy(kDfsProxyHttp, closed)));
}

}  // namespace
}  // namespace dfs
