// Batched datagram reads and held writes over loopback: every datagram
// arrives once, whole (or cut at the buffer's size), in order, and a batch
// that runs dry or a datagram the kernel refuses stops nothing else.
#include "base/network/udp_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/framework/io_message_loop.h"
#include "base/framework/testing/function_task.h"

namespace qbase {
namespace {

constexpr uint32_t kLoopback = 0x7F000001u;

// Room for a few hundred queued datagrams, whatever the system default.
void WidenReceiveBuffer(const UdpSock& sock) {
  const int size = 1 << 20;
  setsockopt(sock.GetSocket(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
}

// The bytes of datagram |i|: its number in front, then a pattern, |size| long.
std::string Datagram(int i, size_t size) {
  std::string d(size, '\0');
  for (size_t k = 0; k < size; ++k) d[k] = static_cast<char>('a' + (i + k) % 26);
  if (size >= 4) d.replace(0, 4, std::to_string(1000 + i % 9000));
  return d;
}

class Recorder {
 public:
  void OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length) {
    from_ip = ip;
    from_port = port;
    got.emplace_back(data, length);
    if (echo) io->Write(ip, port, data, length);
  }
  std::vector<std::string> got;
  uint32_t from_ip = 0;
  uint16_t from_port = 0;
  bool echo = false;
  UdpIO<Recorder>* io = nullptr;
};

// Runs the loop until |done| or ten seconds pass.
bool RunUntil(IOMessageLoop& loop, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::function<void()> check = [&] {
    if (done() || std::chrono::steady_clock::now() > deadline) {
      MessageLoop::current()->Quit();
      return;
    }
    loop.PostDelayedTask(testing::NewTask([&] { check(); }), 1);
  };
  loop.PostTask(testing::NewTask([&] { check(); }));
  loop.Run();
  return done();
}

TEST(UdpBatchTest, ReadBatchTakesWhatWaitsAndReportsRunningDry) {
  IOMessageLoop loop;
  UdpSock a(nullptr, 0, "127.0.0.1"), b(nullptr, 0, "127.0.0.1");
  ASSERT_TRUE(a.IsBound() && b.IsBound());
  WidenReceiveBuffer(b);
  for (int i = 0; i < 40; ++i) {
    const std::string d = Datagram(i, 100 + i);
    ASSERT_EQ(static_cast<int>(d.size()), a.Write(kLoopback, b.GetLocalPort(), d.data(), d.size()));
  }
  std::vector<std::vector<char>> buffers(32, std::vector<char>(2048));
  UdpSock::Slot slots[32];
  for (int i = 0; i < 32; ++i) {
    slots[i].data = buffers[i].data();
    slots[i].capacity = buffers[i].size();
  }
  // A full batch, then the eight left (fewer than asked: ran dry), then none.
  ASSERT_EQ(32, b.ReadBatch(slots, 32));
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(Datagram(i, 100 + i), std::string(slots[i].data, slots[i].length));
    EXPECT_EQ(kLoopback, slots[i].ip);
    EXPECT_EQ(a.GetLocalPort(), slots[i].port);
  }
  ASSERT_EQ(8, b.ReadBatch(slots, 32));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Datagram(32 + i, 132 + i), std::string(slots[i].data, slots[i].length));
  EXPECT_EQ(0, b.ReadBatch(slots, 32));

  // A datagram longer than its slot is cut to the slot.
  const std::string big = Datagram(7, 3000);
  a.Write(kLoopback, b.GetLocalPort(), big.data(), big.size());
  ASSERT_EQ(1, b.ReadBatch(slots, 32));
  EXPECT_EQ(big.substr(0, 2048), std::string(slots[0].data, slots[0].length));
}

TEST(UdpBatchTest, HeldWritesLeaveInOrderAndARefusedOneIsDropped) {
  IOMessageLoop loop;
  UdpSock a(nullptr, 0, "127.0.0.1"), b(nullptr, 0, "127.0.0.1");
  ASSERT_TRUE(a.IsBound() && b.IsBound());
  WidenReceiveBuffer(b);
  std::vector<char> buffer(2048);
  UdpSock::Slot slot;
  slot.data = buffer.data();
  slot.capacity = buffer.size();

  a.HoldWrites();
  std::vector<std::string> sent;
  for (int i = 0; i < 70; ++i) {
    if (i == 10) {
      // Longer than any UDP datagram: the kernel refuses it alone.
      const std::string oversize(70000, 'x');
      EXPECT_EQ(70000, a.Write(kLoopback, b.GetLocalPort(), oversize.data(), oversize.size()));
    }
    sent.push_back(Datagram(i, 1 + i * 13));
    EXPECT_EQ(static_cast<int>(sent.back().size()),
              a.Write(kLoopback, b.GetLocalPort(), sent.back().data(), sent.back().size()));
  }
  // Held: 64 went when the 65th was held (the oversize one among them, so
  // 63 arrived); the rest wait for the flush.
  std::vector<std::string> got;
  while (b.ReadBatch(&slot, 1) == 1) got.emplace_back(slot.data, slot.length);
  EXPECT_EQ(63u, got.size());
  a.FlushWrites();
  while (b.ReadBatch(&slot, 1) == 1) got.emplace_back(slot.data, slot.length);
  EXPECT_EQ(sent, got);

  // Not held any more: a write goes at once.
  EXPECT_EQ(3, a.Write(kLoopback, b.GetLocalPort(), "now", 3));
  ASSERT_EQ(1, b.ReadBatch(&slot, 1));
  EXPECT_EQ("now", std::string(slot.data, slot.length));
}

// Many datagrams of mixed sizes (a short one, one filling the buffer, one
// longer, an empty one) through the readable events of a UdpIO, each
// answered from OnPacket: all arrive in order, and so do the answers.
TEST(UdpBatchTest, UdpIOHandsOnEveryDatagramAndItsAnswers) {
  IOMessageLoop loop;
  Recorder sender, echoer;
  scoped_refptr<UdpIO<Recorder>> a(new UdpIO<Recorder>(&sender, loop.GetEventBase(), 0, "127.0.0.1"));
  scoped_refptr<UdpIO<Recorder>> b(new UdpIO<Recorder>(&echoer, loop.GetEventBase(), 0, "127.0.0.1"));
  ASSERT_TRUE(a->IsBound() && b->IsBound());
  WidenReceiveBuffer(*a);
  WidenReceiveBuffer(*b);
  echoer.echo = true;
  echoer.io = b.get();

  std::vector<std::string> sent;
  for (int i = 0; i < 250; ++i) {
    size_t size = 200 + (i * 37) % 1500;
    if (i == 5) size = 1;
    if (i == 77) size = UdpIO<Recorder>::kBufferSize;
    sent.push_back(Datagram(i, size));
  }
  const std::string empty, longer = Datagram(1, UdpIO<Recorder>::kBufferSize + 100);
  for (size_t i = 0; i < sent.size(); ++i) {
    ASSERT_EQ(static_cast<int>(sent[i].size()), a->Write(kLoopback, b->GetLocalPort(), sent[i].data(), sent[i].size()));
    if (i == 120) a->Write(kLoopback, b->GetLocalPort(), empty.data(), 0);
  }
  a->Write(kLoopback, b->GetLocalPort(), longer.data(), longer.size());
  std::vector<std::string> expected = sent;
  expected.push_back(longer.substr(0, UdpIO<Recorder>::kBufferSize));  // cut, as a single read cuts it

  ASSERT_TRUE(RunUntil(loop, [&] { return sender.got.size() >= expected.size(); }));
  EXPECT_EQ(expected, echoer.got);
  EXPECT_EQ(expected, sender.got);
  EXPECT_EQ(a->GetLocalPort(), echoer.from_port);
  EXPECT_EQ(kLoopback, echoer.from_ip);
  a->Detach();
  b->Detach();
}

}  // namespace
}  // namespace qbase
