#include "base/network/nio_base_tcp_libevent.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/framework/io_message_loop.h"
#include "base/framework/testing/function_task.h"

namespace qbase {
namespace {

// Runs the loop on the test thread until a handler quits it; fails instead
// of hanging when nothing does within a generous bound.
void RunLoop(IOMessageLoop& loop) {
  bool timed_out = false;
  loop.PostDelayedTask(testing::NewTask([&] {
    timed_out = true;
    MessageLoop::current()->Quit();
  }), 10000);
  loop.Run();
  ASSERT_FALSE(timed_out) << "loop did not finish";
}

// A client that records what it hears and lets each test react.
class RecordingClient : public TcpClient {
 public:
  using TcpClient::TcpClient;
  std::vector<std::string> events;
  std::function<void()> on_connect, on_input, on_output, on_close;
  bool delete_on_close = false;

  void OnConnect() override { Note("connect", on_connect); }
  void OnInput() override { Note("input", on_input); }
  void OnOutput() override { Note("output", on_output); }
  void OnClose() override {
    Note("close", on_close);
    if (delete_on_close) delete this;  // allowed from inside the callback
  }

 private:
  void Note(const char* what, const std::function<void()>& then) {
    events.push_back(what);
    if (then) then();
  }
};

// Server side: accepts connections and echoes or collects what arrives.
class Acceptor : public NIOServerAbleInterface, public NIOConnectionInterface {
 public:
  explicit Acceptor(event_base* base) : base_(base) {}
  std::unique_ptr<TcpConnection> connection;
  std::string received;
  bool echo = false;
  bool peer_closed = false;
  std::function<void()> on_data;

  void OnAccept(int sock) override {
    connection = std::make_unique<TcpConnection>(sock, base_);
    connection->SetHandler(this);
  }
  void OnInput() override {
    char buffer[65536];
    const int n = connection->Read(buffer, sizeof(buffer));
    if (n > 0) {
      received.append(buffer, n);
      if (echo) connection->Write(buffer, n);
    }
    if (on_data) on_data();
  }
  void OnOutput() override {}
  void OnClose() override { peer_closed = true; }

 private:
  event_base* base_;
};

TEST(TcpSocketTest, ConnectOnceThenWritableAndEcho) {
  IOMessageLoop loop;
  TcpServer server(loop.GetEventBase(), 0, "127.0.0.1");
  ASSERT_EQ(0, server.Listen(16));
  ASSERT_NE(0, server.GetLocalPort());
  Acceptor acceptor(loop.GetEventBase());
  acceptor.echo = true;
  server.SetHandler(&acceptor);

  RecordingClient client(loop.GetEventBase());
  std::string answer;
  client.on_connect = [&] {
    EXPECT_TRUE(client.IsConnected());
    EXPECT_EQ(5, client.Write("hello", 5));
  };
  client.on_input = [&] {
    char buffer[64];
    const int n = client.Read(buffer, sizeof(buffer));
    answer.append(buffer, n);
    if (answer == "hello") client.ModifyEvents(NIO_EVENT_WRITE, 0);  // ask for writable
  };
  client.on_output = [&] {
    if (answer == "hello") MessageLoop::current()->Quit();
  };
  const int rc = client.Connect("127.0.0.1", server.GetLocalPort());
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << rc << " errno " << errno;
  RunLoop(loop);

  EXPECT_EQ("hello", acceptor.received);
  EXPECT_EQ("127.0.0.1", acceptor.connection->GetPeerAddress());
  ASSERT_FALSE(client.events.empty());
  EXPECT_EQ("connect", client.events.front());
  EXPECT_EQ(1, std::count(client.events.begin(), client.events.end(), "connect"));
  EXPECT_EQ("output", client.events.back());
  EXPECT_EQ(0, std::count(client.events.begin(), client.events.end(), "close"));
}

// A refused connect is a failure: OnClose with the error, never OnConnect.
TEST(TcpSocketTest, RefusedConnectIsReportedAsFailure) {
  IOMessageLoop loop;
  TcpServer bound_only(loop.GetEventBase(), 0, "127.0.0.1");  // bound, not listening
  const uint16_t port = bound_only.GetLocalPort();
  ASSERT_NE(0, port);

  RecordingClient client(loop.GetEventBase());
  client.on_close = [] { MessageLoop::current()->Quit(); };
  client.Connect("127.0.0.1", port);
  RunLoop(loop);
  EXPECT_EQ((std::vector<std::string>{"close"}), client.events);
  EXPECT_FALSE(client.IsConnected());
  EXPECT_EQ(ECONNREFUSED, client.GetConnectError());

  // Text that is not an address fails at once with no callback.
  RecordingClient bad(loop.GetEventBase());
  EXPECT_EQ(-1, bad.Connect("no.such.host", port));
  EXPECT_EQ(EINVAL, errno);
}

// The peer closes: the client hears OnClose exactly once, may delete itself
// there, and writing to the dead connection does not raise SIGPIPE.
TEST(TcpSocketTest, PeerCloseReportedOnceWithoutSigpipe) {
  IOMessageLoop loop;
  TcpServer server(loop.GetEventBase(), 0, "127.0.0.1");
  ASSERT_EQ(0, server.Listen(16));
  Acceptor acceptor(loop.GetEventBase());
  server.SetHandler(&acceptor);
  acceptor.on_data = [&] {
    if (acceptor.received == "bye") acceptor.connection.reset();  // close from the server
  };

  auto* client = new RecordingClient(loop.GetEventBase());
  int closes = 0;
  client->delete_on_close = true;
  client->on_connect = [&] { client->Write("bye", 3); };
  client->on_close = [&] {
    ++closes;
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 3; ++i) client->Write(big.data(), big.size());  // EPIPE, not a signal
    char c;
    EXPECT_EQ(0, client->Read(&c, 1));
    loop.PostDelayedTask(testing::NewTask([] { MessageLoop::current()->Quit(); }), 30);
  };
  client->Connect("127.0.0.1", server.GetLocalPort());
  RunLoop(loop);
  EXPECT_EQ(1, closes);
}

// A send larger than the socket buffers goes out in pieces: each short write
// re-arms the write event, and everything arrives intact.
TEST(TcpSocketTest, LargeSendCompletesThroughWritableEvents) {
  IOMessageLoop loop;
  TcpServer server(loop.GetEventBase(), 0, "127.0.0.1");
  ASSERT_EQ(0, server.Listen(16));
  Acceptor acceptor(loop.GetEventBase());
  server.SetHandler(&acceptor);

  std::string payload(16 << 20, '\0');
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 + (i >> 12));
  acceptor.on_data = [&] {
    if (acceptor.received.size() == payload.size()) MessageLoop::current()->Quit();
  };

  RecordingClient client(loop.GetEventBase());
  size_t sent = 0;
  int short_writes = 0;
  auto send_more = [&] {
    while (sent < payload.size()) {
      const int n = client.Write(payload.data() + sent, payload.size() - sent);
      sent += n;
      if (sent < payload.size()) {
        ++short_writes;
        return;  // wait for OnOutput
      }
    }
  };
  client.on_connect = send_more;
  client.on_output = send_more;
  client.Connect("127.0.0.1", server.GetLocalPort());
  RunLoop(loop);

  EXPECT_GT(short_writes, 0) << "payload never filled the socket buffer";
  // Every short write re-arms once; the final complete write arms nothing.
  EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "output"), short_writes);
  EXPECT_EQ(payload.size(), sent);
  EXPECT_TRUE(acceptor.received == payload) << "received bytes differ";
}

}  // namespace
}  // namespace qbase
