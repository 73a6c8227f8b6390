// Stand-in link server on loopback: one request/answer round trip through
// the RC4 link, and a whole connection set-up (TCP + RSA key exchange),
// beside a plain TCP echo round trip of the same size as the baseline.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "base/network/testing/loopback.h"
#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/link_server.h"
#include "tools/standin/testing/raw_link_client.h"

namespace {

using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kUser[] = "bench@bench.zem";

struct Server {
  standin::Accounts accounts;
  standin::LinkServer link{&accounts};
  Server() {
    accounts.AddAccount(kUser, "pw", 1000, "bench-key");
    link.Start();
    link.SetRecording(false);
  }
};

Server& SharedServer() {
  static Server server;
  return server;
}

void BM_StandinRequestRoundTrip(benchmark::State& state) {
  Server& s = SharedServer();
  RawLinkClient c;
  RawFrame r;
  if (!c.Connect(s.link.port()) || !c.KeyExchange(kUser) ||
      !c.Request(2, 7, 1, kUser, VarStr(standin::Md5Hex("pw")), &r) || r.error != 200) {
    state.SkipWithError("login to the stand-in failed");
    return;
  }
  std::string conf = VarStr(kUser) + std::string(4, '\0');
  uint16_t serial = 2;
  for (auto _ : state) {
    if (!c.Request(22, 1, serial++, "", conf, &r)) {
      state.SkipWithError("request failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandinRequestRoundTrip)->UseRealTime();

void BM_StandinConnectAndKeyExchange(benchmark::State& state) {
  Server& s = SharedServer();
  for (auto _ : state) {
    RawLinkClient c;
    if (!c.Connect(s.link.port()) || !c.KeyExchange(kUser)) {
      state.SkipWithError("key exchange failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StandinConnectAndKeyExchange)->UseRealTime();

// Baseline: a blocking echo thread answering the same number of bytes.
void BM_PlainTcpEchoRoundTrip(benchmark::State& state) {
  uint16_t port = 0;
  int lfd = qbase::testing::ListenLoopback(&port, 1);
  std::thread echo([lfd] {
    int fd = accept(lfd, nullptr, nullptr);
    char buf[4096];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      send(fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
    }
    close(fd);
  });
  int fd = qbase::testing::ConnectLoopback(port);
  // Same sizes as the stand-in round trip: request and answer packets.
  std::string request(18 + 2 + sizeof(kUser) - 1 + 4, 'r');
  char buf[4096];
  for (auto _ : state) {
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    size_t got = 0;
    while (got < request.size()) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  state.SetItemsProcessed(state.iterations());
  close(fd);
  echo.join();
  close(lfd);
}
BENCHMARK(BM_PlainTcpEchoRoundTrip)->UseRealTime();

}  // namespace
