#include "biz/service/link/link_service.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/framework/testing/fake_clock.h"
#include "base/network/testing/loopback.h"
#include "base/network/testing/proxy_servers.h"
#include "biz/core/testing/flood_link_server.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/vela_impl.h"
#include "tools/standin/standin.h"
#include "tools/standin/wire.h"

namespace {

using std::chrono::milliseconds;

const char kUser[] = "alice@test.zem";

// Stands in for the auth service: notes each connect result and whether it
// arrived on the core thread.
class ConnectListener {
 public:
  void set_core(std::thread::id core) { core_ = core; }
  void OnLinkConnected(bool ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::string(ok ? "ok" : "failed") +
                       (std::this_thread::get_id() == core_ ? "" : " off the core thread"));
    cv_.notify_all();
  }
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return results_.size() >= n; });
    return results_;
  }

 private:
  std::thread::id core_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> results_;
};

// Notes the index of each push of service 50, command 9 it is handed, on
// the core thread, and the most its bodies held at once (bytes of the
// bodies handed over and not yet given back).
class PushRecorder : public IService {
 public:
  PushRecorder() : IService(kServiceSession) {}
  void Release() override { delete this; }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) override {
    if (frame.command_id_ != 9) return kPacketUnknownCommand;  // a late answer
    std::lock_guard<std::mutex> lock(mutex_);
    indices_.push_back(body.pop_uint32());
    cv_.notify_all();
    return kPacketHandled;
  }
  std::vector<uint32_t> WaitFor(size_t n, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return indices_.size() >= n; });
    return indices_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint32_t> indices_;
};

// Push |i| of service 50, command 9: its index, then |size| bytes in all.
standin::Frame NumberedPush(size_t i, size_t size = 4) {
  standin::Frame f;
  f.service = kServiceSession;
  f.command = 9;
  standin::Writer(&f.body).U32(static_cast<uint32_t>(i));
  f.body.resize(std::max<size_t>(size, 4), static_cast<char>(i));
  return f;
}

class LinkServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(server_.Start(standin::StandinOptions(), &error)) << error;
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser(kUser);
    RunOnCore([&] { core_ = std::this_thread::get_id(); });
    listener_.set_core(core_);
    vela_->InitLink(kUser);
    link_ = vela_->GetService<LinkService>();
    ASSERT_NE(nullptr, link_);
    link_->SetConnectResultCallback([this](bool ok) { listener_.OnLinkConnected(ok); });
  }
  void TearDown() override { DestroyVela(); }

  void RunOnCore(std::function<void()> fn) {
    zem_test::RunOnCore(vela_, std::move(fn), std::chrono::seconds(30));
  }

  size_t Pings() {
    size_t n = 0;
    for (const auto& f : server_.link().Frames()) n += f.frame.service == 1 && f.frame.command == 2;
    return n;
  }

  // Registers a recorder of the pushes (the core object's from then), logs
  // in and connects the link to the server on loopback |port|.
  void ConnectRecorder(uint16_t port, PushRecorder** recorder) {
    *recorder = new PushRecorder;
    ASSERT_TRUE(vela_->RegisterService(*recorder));
    vela_->SetLoggedIn(true);
    link_->Connect("127.0.0.1", port);
    ASSERT_EQ(std::vector<std::string>{"ok"}, listener_.WaitFor(1));
  }

  void ConnectAndWait() {
    size_t before = listener_.WaitFor(0).size();
    link_->Connect("127.0.0.1", server_.link_port());
    ASSERT_EQ(before + 1, listener_.WaitFor(before + 1).size());
  }

  standin::Standin server_;
  IVela* vela_ = nullptr;
  LinkService* link_ = nullptr;
  ConnectListener listener_;
  std::thread::id core_;
};

TEST_F(LinkServiceTest, ConnectResultReachesTheAuthServiceOnTheCoreThread) {
  link_->Connect("127.0.0.1", server_.link_port());
  EXPECT_EQ(std::vector<std::string>{"ok"}, listener_.WaitFor(1));
  link_->Connect("127.0.0.1", qbase::testing::FreeLoopbackPort());  // refused
  EXPECT_EQ((std::vector<std::string>{"ok", "failed"}), listener_.WaitFor(2));
}

TEST_F(LinkServiceTest, RequestsRoundTripThroughTheCoreObject) {
  ConnectAndWait();
  uint16_t code = 0;
  bool answered = false;
  RunOnCore([&] {
    // The stand-in answers a request it does not serve before login at once.
    LinkFrame frame(kServiceSession, 3);
    answered = vela_->SendFrameAndWait(frame, qbase::Voidmable(), 10) != nullptr;
    code = frame.error_;
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(standin::kResultNotAuthed, code);
}

TEST_F(LinkServiceTest, KeepAlivePingsOnlyWhileLoggedIn) {
  link_->SetKeepAliveIntervalForTesting(qbase::TimeDelta::FromMilliseconds(40));
  ConnectAndWait();
  RunOnCore([&] {
    link_->StartKeepAlive();
    link_->StartKeepAlive();  // keeps the one timer
  });
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(0u, Pings()) << "pinged before login";

  vela_->SetLoggedIn(true);
  EXPECT_TRUE(server_.link().WaitForFrames(
      [](const std::vector<standin::RecordedFrame>& frames) {
        size_t n = 0;
        for (const auto& f : frames) n += f.frame.service == 1 && f.frame.command == 2;
        return n >= 2;
      },
      milliseconds(10000)));
  for (const auto& f : server_.link().Frames()) {
    if (f.frame.service != 1 || f.frame.command != 2) continue;
    EXPECT_EQ(0u, f.frame.body.size());
  }

  // One stop ends it: a second timer would go on pinging.
  RunOnCore([&] { link_->StopKeepAlive(); });
  EXPECT_FALSE(link_->IsKeepAliveRunning());
  std::this_thread::sleep_for(milliseconds(100));
  size_t stopped_at = Pings();
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(stopped_at, Pings());
}

TEST_F(LinkServiceTest, LinkObserverSeesEveryStateChange) {
  std::mutex mutex;
  std::vector<uint32_t> seen;
  RunOnCore([&] {
    vela_->AddDocObserver(
        this,
        [&](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
          std::lock_guard<std::mutex> lock(mutex);
          seen.push_back(link_->LoadLinkState());
        },
        kLinkDataset, kUser, kDocTagAll);
  });
  auto settle = [&] { RunOnCore([] {}); };

  RunOnCore([&] { link_->SetLinkState(2); });
  settle();
  EXPECT_EQ(2u, link_->LoadLinkState());
  EXPECT_EQ(2u, link_->GetState());

  // A drop after connecting is stored as state 1 by the core object.
  ConnectAndWait();
  vela_->SetLoggedIn(true);
  // The server holds the connection once it has the key exchange.
  ASSERT_TRUE(server_.link().WaitForFrame(1, 3, milliseconds(10000)));
  server_.link().CloseConnections("");
  for (int i = 0; i < 500 && link_->LoadLinkState() != 1; ++i)
    std::this_thread::sleep_for(milliseconds(10));
  settle();
  EXPECT_FALSE(vela_->IsLoggedIn());

  RunOnCore([&] { link_->SetLinkState(0); });
  settle();
  RunOnCore([&] { vela_->RemoveDocObservers(this); });
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ((std::vector<uint32_t>{2, 1, 0}), seen);
}

TEST_F(LinkServiceTest, CloseAnswersFalseAndDisconnectTrue) {
  ConnectAndWait();
  EXPECT_FALSE(link_->Close());
  EXPECT_TRUE(link_->Disconnect());
  // SetState only stores.
  link_->SetState(7);
  EXPECT_EQ(7u, link_->GetState());
  EXPECT_EQ(0u, link_->LoadLinkState());
}

// A server that sends faster than the core thread handles is held back by
// TCP: while the core thread is busy, the frames waiting for it stay near
// their bound and the rest waits in the server. A request made meanwhile
// still gets its answer from behind them, and every push arrives, in order.
TEST_F(LinkServiceTest, FramesWaitingForTheCoreThreadHoldTheServerBack) {
  // 72 MiB: more than the bound and the kernel's buffers on loopback hold
  // (Linux's defaults: 32 MiB of receive buffer, 4 MiB of send buffer at
  // most), less than the ceiling while the request waits.
  constexpr size_t kFrames = 1152, kSize = 64 * 1024;
  zem_test::FloodLinkServer flood(
      kFrames,
      [](size_t i) { return NumberedPush(i, kSize); },
      standin::Compression::kNever);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));

  // The core thread is busy until |go| (set at the latest when the test
  // ends); then it asks the server once.
  struct Busy {
    std::promise<void> started, go;
    std::atomic<int> code{0};
    std::atomic<bool> answered{false};
  };
  auto busy = std::make_shared<Busy>();
  std::shared_ptr<void> release(nullptr, [busy](void*) { busy->go.set_value(); });
  vela_->PostTask([busy, vela = vela_] {
    busy->started.set_value();
    busy->go.get_future().wait();
    LinkFrame frame(kServiceSession, 3);
    qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 20);
    busy->answered = reply && reply->pop_varstr() == "pong";
    busy->code = frame.error_;
  });
  busy->started.get_future().wait();
  auto heap_mib = [] {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<long>((m.uordblks + m.hblkhd) >> 20);
  };
  const long heap_before = heap_mib();
  flood.Flood();
  EXPECT_TRUE(flood.WaitHeldBack()) << flood.pushed() << " of " << kFrames << " pushes written";
#if !defined(__SANITIZE_THREAD__)
  // What the client holds: the frames up to their bound (16 MiB) and a
  // read's worth, not all it was sent (the kernel's buffers hold the rest).
  EXPECT_LT(heap_mib() - heap_before, 32) << "MiB in use, " << flood.pushed() << " pushes written";
#endif

  release.reset();
  const std::vector<uint32_t> seen = recorder->WaitFor(kFrames);
  ASSERT_EQ(kFrames, seen.size());
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, seen[i]);
  EXPECT_TRUE(busy->answered);
  EXPECT_EQ(200, busy->code);
}

// Frames read before the link was held wait in the socket's buffer; when
// the core thread has drained, they go out at once, even though the server
// finished writing long before and sends nothing more (no read to wake the
// socket). The link is held after every frame, so each resume has frames
// left behind.
TEST_F(LinkServiceTest, FramesReadBeforeTheHoldGoOutWhenReadingResumes) {
  constexpr size_t kFrames = 200;
  zem_test::FloodLinkServer flood(
      kFrames,
      [](size_t i) { return NumberedPush(i, 64); },
      standin::Compression::kNever);
  static_cast<Vela_Impl*>(vela_)->SetReadingLimitsForTesting(0, 0);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));

  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::shared_ptr<void> release(nullptr, [&go](void*) { go.set_value(); });
  vela_->PostTask([released] { released.wait(); });
  flood.Flood();
  // Everything is written (into the kernel's buffers and the socket's)
  // while the core thread takes nothing.
  ASSERT_FALSE(flood.WaitHeldBack(std::chrono::seconds(20)));
  ASSERT_EQ(kFrames, flood.pushed());
  release.reset();
  // Far sooner than the 30 s keep-alive that would otherwise bring bytes.
  const std::vector<uint32_t> seen = recorder->WaitFor(kFrames, std::chrono::seconds(10));
  ASSERT_EQ(kFrames, seen.size());
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, seen[i]);
}

// A compressed frame that declares a small inflated size holds what it
// carries all the same until its turn, and counts so: a flood of them is
// held back like any other. Every other push below is numbered; the ones
// between declare 0 bytes and carry 1 MiB that does not inflate (each is
// dropped when its turn comes). The core thread is busy meanwhile.
TEST_F(LinkServiceTest, FramesThatDeclareLessThanTheyCarryHoldTheServerBack) {
  constexpr size_t kFrames = 96, kCarried = 1u << 20;  // 48 MiB declared as nothing
  zem_test::FloodLinkServer flood(
      kFrames,
      [](size_t i) {
        if (i % 2 == 0) return NumberedPush(i / 2);
        standin::Frame f = NumberedPush(0);
        f.body.assign(4, '\0');  // declares 0 bytes
        f.body.resize(4 + kCarried, 'j');
        f.flags = standin::kFlagCompressed;
        return f;
      },
      standin::Compression::kNever);
  // The usual bound, lowered: the frames held then are far below what the
  // kernel's buffers take (up to 32 MiB of receive buffer and 4 MiB of send
  // buffer with Linux's defaults), so the flood outgrows them.
  static_cast<Vela_Impl*>(vela_)->SetReadingLimitsForTesting(2u << 20, 1u << 20);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));

  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::shared_ptr<void> release(nullptr, [&go](void*) { go.set_value(); });
  std::promise<void> busy;
  vela_->PostTask([&busy, released] {
    busy.set_value();
    released.wait();
  });
  busy.get_future().wait();
  const struct mallinfo2 before = mallinfo2();
  flood.Flood();
  EXPECT_TRUE(flood.WaitHeldBack()) << flood.pushed() << " of " << kFrames << " frames written";
#if !defined(__SANITIZE_THREAD__)
  // Held: a few of the frames and a read's worth, not the 48 MiB sent.
  const struct mallinfo2 held = mallinfo2();
  EXPECT_LT((held.uordblks + held.hblkhd) - (before.uordblks + before.hblkhd), 12u << 20)
      << flood.pushed() << " frames written";
#endif
  release.reset();
  const std::vector<uint32_t> seen = recorder->WaitFor(kFrames / 2);
  ASSERT_EQ(kFrames / 2, seen.size());
  for (uint32_t i = 0; i < kFrames / 2; ++i) ASSERT_EQ(i, seen[i]);
}

// The ceiling counts the frames waiting, not those handled: once more than
// the ceiling has come over the link, in bursts the core thread took, a
// request that waits while a push arrives still gets its answer.
TEST_F(LinkServiceTest, TheCeilingCountsOnlyTheFramesStillWaiting) {
  constexpr size_t kBurst = 4, kBursts = 3, kSize = 1u << 20;  // 12 MiB in all
  zem_test::FloodLinkServer flood(
      kBurst * kBursts + 1, [](size_t i) { return NumberedPush(i, kSize); },
      standin::Compression::kNever, zem_test::FloodLinkServer::Answer::kAfterFlood);
  // A ceiling of 6 MiB with room for frames and bodies of 1 MiB: 3 MiB read
  // while the request waits.
  static_cast<Vela_Impl*>(vela_)->SetReadingLimitsForTesting(
      Vela_Impl::kHoldReadingAbove, Vela_Impl::kResumeReadingAt, 6u << 20, 1u << 20, 1u << 20);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));
  for (size_t n = kBurst; n <= kBurst * kBursts; n += kBurst) {
    flood.Flood(n);
    ASSERT_EQ(n, recorder->WaitFor(n).size());
  }

  auto result = std::make_shared<std::promise<std::pair<bool, int>>>();
  std::future<std::pair<bool, int>> ended = result->get_future();
  vela_->PostTask([result, vela = vela_] {
    LinkFrame frame(kServiceSession, 3);
    qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 20);
    result->set_value({reply && reply->pop_varstr() == "pong", frame.error_});
  });
  // The last push goes once the request waits; the answer behind it.
  ASSERT_TRUE(flood.WaitForRequests(1));
  flood.Flood();
  ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(30)));
  const auto [answered, code] = ended.get();
  EXPECT_TRUE(answered);
  EXPECT_EQ(200, code);
  EXPECT_EQ(kBurst * kBursts + 1, recorder->WaitFor(kBurst * kBursts + 1).size());
}

// A push that is 1 MiB of one byte, index first: about 1 KB on the wire.
standin::Frame LargeCompressedPush(size_t i) {
  standin::Frame f;
  f.service = kServiceSession;
  f.command = 9;
  standin::Writer(&f.body).U32(static_cast<uint32_t>(i));
  f.body.resize(1u << 20, 'z');
  return f;
}

#if defined(__GLIBC__)
// The heap is handed back a while after each flood of large frames, not
// only after the first flood of the process. The core's delayed work runs
// on the test's clock.
TEST_F(LinkServiceTest, EachFloodOfLargeFramesIsFollowedByATrim) {
  qbase::testing::FakeClock clock(qbase::TimeTicks::Now().ToInternalValue());
  constexpr size_t kFlood = 2;
  zem_test::FloodLinkServer flood(2 * kFlood, LargeCompressedPush, standin::Compression::kAlways);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));
  auto* vela = static_cast<Vela_Impl*>(vela_);
  // Turns of the core thread until |n| trims have run (its delayed work
  // runs once a turn comes after the clock moved).
  auto trimmed = [&](uint64_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (vela->trims() < n && std::chrono::steady_clock::now() < deadline) RunOnCore([] {});
    return vela->trims();
  };
  const uint64_t trims_before = vela->trims();
  for (size_t n = kFlood, round = 1; n <= 2 * kFlood; n += kFlood, ++round) {
    SCOPED_TRACE(round);
    flood.Flood(n);
    ASSERT_EQ(n, recorder->WaitFor(n).size());
    RunOnCore([] {});  // the last frame's handling is over
    EXPECT_EQ(trims_before + round - 1, vela->trims()) << "trimmed before the delay";
    clock.AdvanceMs(Vela_Impl::kTrimDelayMs);
    EXPECT_EQ(trims_before + round, trimmed(trims_before + round));
  }
}
#endif

long HeapMiB() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>((m.uordblks + m.hblkhd) >> 20);
}

// While a request waits, the socket reads on for its reply; pushes read
// meanwhile wait for the core thread as they came, compressed, so a few KB
// that inflate to megabytes cost a few KB until their turn. The request
// gets its answer from behind them and every push arrives, in order.
TEST_F(LinkServiceTest, PushesReadWhileARequestWaitsStayCompressed) {
  constexpr size_t kFrames = 16;  // 16 MiB inflated
  zem_test::FloodLinkServer flood(kFrames, LargeCompressedPush, standin::Compression::kAlways,
                                  zem_test::FloodLinkServer::Answer::kAfterFlood);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));

  const long heap_before = HeapMiB();
  std::atomic<long> heap_at_reply{-1};
  std::promise<std::pair<bool, int>> result;
  vela_->PostTask([&, vela = vela_] {
    LinkFrame frame(kServiceSession, 3);
    qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 20);
    // Everything the server sent came before the answer.
    heap_at_reply = HeapMiB();
    result.set_value({reply && reply->pop_varstr() == "pong", frame.error_});
  });
  flood.Flood();
  const auto [answered, code] = result.get_future().get();
  EXPECT_TRUE(answered);
  EXPECT_EQ(200, code);
#if !defined(__SANITIZE_THREAD__)
  // The server's frame in the making is in the same heap: 2 MiB at most.
  EXPECT_LT(heap_at_reply - heap_before, 6) << "MiB in use when the answer came";
#endif
  const std::vector<uint32_t> seen = recorder->WaitFor(kFrames);
  ASSERT_EQ(kFrames, seen.size());
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, seen[i]);
}

// |f| with its body compressed as a server sends it: the inflated length,
// then the zlib stream.
standin::Frame Deflated(standin::Frame f) {
  uLongf size = compressBound(f.body.size());
  std::string z(size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(f.body.data()),
            f.body.size(), Z_BEST_COMPRESSION);
  z.resize(size);
  const uint32_t raw = static_cast<uint32_t>(f.body.size());
  f.body.clear();
  standin::Writer(&f.body).U32(raw).Raw(z);
  f.flags = standin::kFlagCompressed;
  return f;
}

// A push read before the answer to a request that does not inflate ends
// the request's wait with 5005, whether its check fails at once or only at
// its end, and behind large pushes as well, though the answer is read right
// after it, long before the checks are over: the outcome follows the bytes
// read, not the time their checks take. The pushes that inflate are handed
// on in order, the one that does not dropped. Each case is tried a few
// times, each over a link of its own.
TEST_F(LinkServiceTest, APushThatDoesNotInflateReadBeforeTheAnswerEndsTheWait) {
  // Declares 16 MB: the stream is not zlib from its first bytes.
  standin::Frame at_once = NumberedPush(0);
  at_once.body.clear();
  standin::Writer(&at_once.body).U32(16000000).Raw(std::string(2000, 'j'));
  at_once.flags = standin::kFlagCompressed;
  // 16 MB whose check word, at the stream's end, is spoilt.
  standin::Frame at_end = Deflated(NumberedPush(0, 16000000));
  at_end.body.back() = static_cast<char>(at_end.body.back() ^ 1);
  struct Case {
    const char* name;
    size_t large_before;  // pushes that inflate to 4 MiB each, before it
    const standin::Frame* bad;
  } cases[] = {
      {"a push that fails at once", 0, &at_once},
      {"a push that fails at its end", 0, &at_end},
      {"a push that fails at once, behind 20 large pushes", 20, &at_once},
  };
  constexpr int kTries = 3;
  PushRecorder* recorder = nullptr;
  size_t handled = 0, links = 0;
  for (const Case& c : cases) {
    std::vector<standin::Frame> frames;
    for (size_t i = 0; i < c.large_before; ++i) frames.push_back(Deflated(NumberedPush(i, 4u << 20)));
    frames.push_back(*c.bad);
    for (int t = 0; t < kTries; ++t) {
      SCOPED_TRACE(std::string(c.name) + ", try " + std::to_string(t + 1));
      zem_test::FloodLinkServer flood(
          frames.size(), [&frames](size_t i) { return frames[i]; }, standin::Compression::kNever,
          zem_test::FloodLinkServer::Answer::kAfterFlood);
      if (!recorder) {
        ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));
      } else {
        // The link before is closed first, its close handled before this
        // connect's result.
        link_->Connect("127.0.0.1", flood.port());
        ASSERT_EQ(links + 1, listener_.WaitFor(links + 1).size());
        vela_->SetLoggedIn(true);
      }
      ++links;
      auto result = std::make_shared<std::promise<std::pair<bool, int>>>();
      std::future<std::pair<bool, int>> ended = result->get_future();
      vela_->PostTask([result, vela = vela_] {
        LinkFrame frame(kServiceSession, 3);
        qbase::Unpack* reply = vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 20);
        result->set_value({reply != nullptr, frame.error_});
      });
      // The pushes go once the request waits; the answer behind them.
      ASSERT_TRUE(flood.WaitForRequests(1));
      flood.Flood();
      ASSERT_EQ(std::future_status::ready, ended.wait_for(std::chrono::seconds(60)));
      const auto [replied, code] = ended.get();
      EXPECT_FALSE(replied);
      EXPECT_EQ(kResBadReply, code);
      handled += c.large_before;
      const std::vector<uint32_t> seen = recorder->WaitFor(handled);
      ASSERT_EQ(handled, seen.size());
      for (size_t i = 0; i < c.large_before; ++i)
        EXPECT_EQ(i, seen[handled - c.large_before + i]);
    }
  }
}

// Past a ceiling far above the usual bound, the socket stops reading even
// while a request waits, and the request ends at once as timed out: its
// answer cannot come before the core thread takes frames again. The frames
// read are then handled and the rest follows, nothing lost.
TEST_F(LinkServiceTest, ReadingStopsPastTheCeilingWhileARequestWaits) {
  // More than the ceiling and all the kernel's buffers on loopback can hold
  // (Linux's defaults: 32 MiB of receive buffer, 4 MiB of send buffer at
  // most).
  constexpr size_t kFrames = 48, kSize = 1u << 20;
  zem_test::FloodLinkServer flood(
      kFrames,
      [](size_t i) { return NumberedPush(i, kSize); },
      standin::Compression::kNever, zem_test::FloodLinkServer::Answer::kAfterFlood);
  // The core thread is held while this test looks: a short stall is a hold.
  flood.set_stall(milliseconds(250));
  // A ceiling of 5 MiB with room for frames and bodies of 1 MiB: 2 MiB read
  // while the request waits.
  static_cast<Vela_Impl*>(vela_)->SetReadingLimitsForTesting(
      Vela_Impl::kHoldReadingAbove, Vela_Impl::kResumeReadingAt, 5u << 20, 1u << 20, 1u << 20);
  PushRecorder* recorder = nullptr;
  ASSERT_NO_FATAL_FAILURE(ConnectRecorder(flood.port(), &recorder));

  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  auto code = std::make_shared<std::promise<int>>();
  std::future<int> ended = code->get_future();
  vela_->PostTask([code, go, vela = vela_] {
    LinkFrame frame(kServiceSession, 3);
    // Far longer than the test: the ceiling, not the time-out, ends it.
    vela->SendFrameAndWait(frame, zem_test::TextBody("ping"), 60);
    code->set_value(frame.error_);
    go.wait();  // the core thread takes nothing until the hold is seen
  });
  flood.Flood();
  const bool ended_soon = ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  const bool held = ended_soon && flood.WaitHeldBack(std::chrono::seconds(20));
  release.set_value();
  ASSERT_TRUE(ended_soon) << "the wait went on past the ceiling";
  EXPECT_EQ(408, ended.get());
  EXPECT_TRUE(held) << flood.pushed() << " of " << kFrames << " pushes written";
  const std::vector<uint32_t> seen = recorder->WaitFor(kFrames);
  ASSERT_EQ(kFrames, seen.size());
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_EQ(i, seen[i]);
}

}  // namespace
