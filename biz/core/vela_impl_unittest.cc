#include "biz/core/vela_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/util/cpu.h"
#include "base/util/testing/processors.h"
#include "base/util/log.h"
#include "biz/core/service.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using Events = std::vector<std::string>;

class RecordingService : public IService {
 public:
  RecordingService(uint16_t id, EventLog* log, std::string name = "")
      : IService(id), log_(log), name_(name.empty() ? std::to_string(id) : name) {}
  void Release() override {
    log_->Add("Release:" + name_);
    delete this;
  }
  bool OnInit() override {
    log_->Add("OnInit:" + name_);
    return true;
  }
  void OnUninit() override {
    IVela* vela = GetVela();
    log_->Add("OnUninit:" + name_ + (vela && vela->IsStopped() ? "" : ":core running"));
  }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame& frame, const qbase::Unpack& body) override {
    log_->Add("packet:" + name_ + ":" + std::to_string(frame.command_id_) + ":" +
              std::to_string(frame.serial_) + ":" + body.pop_varstr());
    return kPacketHandled;
  }

 private:
  EventLog* log_;
  std::string name_;
};

using zem_test::TextBody;

class VelaTest : public FakeLinkVelaTest {
 protected:
  void StartLink() {
    vela_->InitLink("alice@example.com");
    ASSERT_EQ(link_, vela_->GetService(kServiceLink));
    log_.Take();
  }

  // Lets every queued link delivery and the tasks they posted run.
  void Settle() {
    link_->Flush();
    RunOnCore([] {});
  }

  struct Result {
    std::optional<std::string> body;
    uint16_t error = 0;
    uint16_t serial = 0;
    double seconds = 0;
  };
  // |read_delay_ms|: pause before the reply body is read.
  Result Request(uint32_t timeout_s, int read_delay_ms = 0) {
    Result r;
    RunOnCore([&] {
      LinkFrame frame(kServiceSession, 3);
      auto start = Clock::now();
      qbase::Unpack* reply = vela_->SendFrameAndWait(frame, TextBody("ping"), timeout_s);
      r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      r.error = frame.error_;
      r.serial = frame.serial_;
      std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms));
      if (reply) r.body = reply->pop_varstr();
    });
    return r;
  }
};

std::string Pong(uint16_t serial) {
  return "pong-" + std::to_string(serial);
}

// The server side of each case, given the request's serial.
enum class Server {
  kEcho, kEchoThenError, kError403, kWrongSerial, kOtherCommand, kPushFirst, kLate, kDrop,
  kCorrupt, kCorruptPush, kCorruptPushThenEcho, kUnderstatedPushThenEcho, kSlowCheckThenEcho,
  kNoLink
};

// A compressed packet of 2,000 bytes of text whose declared raw length is
// spoilt: its body does not inflate (it declares far more than the few
// bytes it carries).
std::string UninflatablePacket(uint16_t command, uint16_t serial) {
  std::string p = ReplyPacket(kServiceSession, command, serial, 200, std::string(2000, 'z'));
  p[18] = static_cast<char>(p[18] ^ 1);  // compressed (2,002 raw bytes)
  return p;
}

// A compressed packet that declares 0 bytes and carries 2,000 that do not
// inflate: it declares no more than it carries.
std::string UnderstatedPacket(uint16_t command, uint16_t serial) {
  LinkFrame frame(kServiceSession, command);
  frame.serial_ = serial;
  frame.flags_ = kLinkFlagCompressed;
  std::string body(4, '\0');
  body.append(2000, 'j');
  std::string out;
  PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &out);
  return out;
}

// A compressed push whose body, the text "large" and zeros, inflates to
// |size| bytes: it declares far more than it carries.
std::string LargePushPacket(uint16_t command, size_t size) {
  std::string raw = zem_test::Marshal(TextBody("large"));
  raw.resize(size, '\0');
  uLongf z_size = compressBound(raw.size());
  std::string z(z_size, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &z_size, reinterpret_cast<const Bytef*>(raw.data()),
            raw.size(), Z_DEFAULT_COMPRESSION);
  z.resize(z_size);
  std::string body(4, '\0');
  for (int b = 0; b < 4; ++b) body[b] = static_cast<char>(raw.size() >> (8 * b));
  body += z;
  LinkFrame frame(kServiceSession, command);
  frame.flags_ = kLinkFlagCompressed;
  std::string out;
  PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &out);
  return out;
}

TEST_F(VelaTest, SendAndWait) {
  struct Case {
    const char* name;
    Server server;
    uint32_t timeout_s;
    int read_delay_ms;
    bool replied;
    uint16_t error;
    int dispatched;  // frames that reached the session service's handler
  } cases[] = {
      {"no link", Server::kNoLink, 30, 0, false, 408, 0},
      {"matching reply", Server::kEcho, 30, 0, true, 200, 0},
      {"reply read while a bad frame follows", Server::kEchoThenError, 30, 50, true, 200, 0},
      {"reply with a failure code", Server::kError403, 30, 0, true, 403, 0},
      {"wrong serial: dispatched, then time-out", Server::kWrongSerial, 1, 0, false, 408, 1},
      {"same serial, other command: dispatched, then time-out", Server::kOtherCommand, 1, 0,
       false, 408, 1},
      {"compressed push under the same serial, then the reply", Server::kPushFirst, 30, 0, true,
       200, 1},
      {"late reply: time-out, then dispatched", Server::kLate, 1, 0, false, 408, 1},
      {"link drops while waiting", Server::kDrop, 30, 0, false, kResLinkClosed, 0},
      {"reply body does not inflate", Server::kCorrupt, 30, 0, false, kResBadReply, 0},
      {"push that does not inflate: dropped, the wait ends", Server::kCorruptPush, 30, 0, false,
       kResBadReply, 0},
      {"push that does not inflate, then the reply, both read before the wait: the wait ends "
       "as the push comes, the reply dispatched",
       Server::kCorruptPushThenEcho, 30, 0, false, kResBadReply, 1},
      {"push that declares less than it carries and does not inflate, then the reply: the wait "
       "ends as the push comes, the reply dispatched",
       Server::kUnderstatedPushThenEcho, 30, 0, false, kResBadReply, 1},
      {"two pushes, then the reply, all read in time; the first push's check outlasts the "
       "deadline: answered once both are checked, the pushes dispatched",
       Server::kSlowCheckThenEcho, 1, 0, true, 200, 2},
  };
  RecordingService* session = new RecordingService(kServiceSession, &log_);
  ASSERT_TRUE(vela_->RegisterService(session));
  vela_->SetLoggedIn(true);
  bool started = false;
  // kSlowCheckThenEcho: the first check lasts until past the deadline.
  Clock::time_point slow_check_until;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server == Server::kSlowCheckThenEcho) {
      vela_->SetCheckHookForTesting([&] { std::this_thread::sleep_until(slow_check_until); });
    }
    if (c.server != Server::kNoLink && !started) {
      StartLink();
      started = true;
    }
    if (started) {
      link_->set_responder([server = c.server, timeout_s = c.timeout_s, &slow_check_until](
                               FakeLinkService* link, const LinkFrame& f) {
        uint16_t s = f.serial_;
        switch (server) {
          case Server::kEcho:
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)));
            break;
          case Server::kEchoThenError:
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)));
            link->Deliver("short");  // unreadable: a packet error
            break;
          case Server::kError403:
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 403, Pong(s)));
            break;
          case Server::kWrongSerial:
            link->Deliver(ReplyPacket(kServiceSession, 3, static_cast<uint16_t>(s + 1), 200, Pong(s)));
            break;
          case Server::kOtherCommand:
            link->Deliver(ReplyPacket(kServiceSession, 4, s, 200, Pong(s)));
            break;
          case Server::kPushFirst:
            link->Deliver(ReplyPacket(kServiceSession, 100, s, 200, std::string(2000, 'p')));
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)));
            break;
          case Server::kLate:
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)), 1500);
            break;
          case Server::kDrop:
            link->Drop(kLinkClosedBroken, 100);
            break;
          case Server::kCorrupt:
            link->Deliver(UninflatablePacket(3, s));
            break;
          case Server::kCorruptPush:
            link->Deliver(UninflatablePacket(100, 0));
            break;
          case Server::kCorruptPushThenEcho:
          case Server::kUnderstatedPushThenEcho:
            // Read by the link while the request's thread is still sending.
            link->Deliver(server == Server::kCorruptPushThenEcho ? UninflatablePacket(100, 0)
                                                                 : UnderstatedPacket(100, 0));
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)));
            link->Flush();
            break;
          case Server::kSlowCheckThenEcho:
            // Pushes that inflate, checked by the waiting thread (they
            // declare more than they carry), read with the reply while the
            // request's thread is still sending. The deadline comes a
            // moment after this; the first check ends well past it.
            link->Deliver(ReplyPacket(kServiceSession, 100, 0, 200, std::string(2000, 'p')));
            link->Deliver(ReplyPacket(kServiceSession, 101, 0, 200, std::string(2000, 'q')));
            link->Deliver(ReplyPacket(kServiceSession, 3, s, 200, Pong(s)));
            link->Flush();
            slow_check_until = Clock::now() + std::chrono::seconds(timeout_s) +
                               std::chrono::milliseconds(300);
            break;
          case Server::kNoLink:
            break;
        }
      });
    }
    Result r = Request(c.timeout_s, c.read_delay_ms);
    vela_->SetCheckHookForTesting({});
    EXPECT_EQ(c.error, r.error);
    EXPECT_EQ(c.replied, r.body.has_value());
    if (r.body) {
      EXPECT_EQ(Pong(r.serial), *r.body);
    }
    EXPECT_LT(r.seconds, 10.0);  // never the full 30 s
    if (started) Settle();
    int dispatched = 0;
    for (const std::string& e : log_.Take())
      if (e.rfind("packet:50:", 0) == 0) ++dispatched;
    EXPECT_EQ(c.dispatched, dispatched);

    // The next request gets its own reply, never a stale one.
    if (!started) StartLink(), started = true;
    link_->set_responder([](FakeLinkService* link, const LinkFrame& f) {
      link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
    });
    Result next = Request(30);
    ASSERT_TRUE(next.body.has_value());
    EXPECT_EQ(Pong(next.serial), *next.body);
    EXPECT_EQ(200, next.error);
    Settle();
    log_.Take();
    vela_->SetLoggedIn(true);  // a drop logged us out
  }
}

// While a request waits, the frames read for its reply are held past the
// usual bound until they reach the ceiling less its room: for the frame read
// last, of the link's largest size, and for the first frame the core thread
// takes once the wait is over, its body inflated and what its handler reads
// out of it. With the app's own limits, and at a small scale (the link's
// limits as the test's): frames of 1 MiB, none answering the request, read
// one at a time.
TEST_F(VelaTest, TheCeilingWhileARequestWaitsKeepsRoomForTheFramesAroundIt) {
  constexpr size_t kFrame = 1u << 20;
  struct Case {
    const char* name;
    size_t ceiling;     // the test's (the frame the largest); 0: the app's own
    size_t frames;      // sent, more than are read while the request waits
    size_t stops_past;  // what the frames waiting hold when the reading stops
  } cases[] = {
      // First, before any limit is set. 128 MiB less a frame of 16 MiB
      // 256 KiB and its 256 bytes, less twice a body of 16 MiB: about 80 MiB.
      {"the app's own limits", 0, 144, (80u << 20) - (256u << 10) - 256},
      // 8 MiB less a frame of 1 MiB and its 256 bytes, less twice 1 MiB.
      {"a ceiling of 8 MiB, frames and bodies of 1 MiB at most", 8u << 20, 10, (5u << 20) - 256},
  };
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceSession, &log_)));
  vela_->SetLoggedIn(true);
  StartLink();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The usual bound is one frame, and reading resumes once all are handled.
    if (c.ceiling) vela_->SetReadingLimitsForTesting(kFrame, 0, c.ceiling, kFrame, kFrame);
    std::promise<void> sent;
    link_->set_responder([&sent](FakeLinkService*, const LinkFrame&) { sent.set_value(); });
    vela_->PostTask([this] {
      LinkFrame frame(kServiceSession, 3);
      vela_->SendFrameAndWait(frame, TextBody("ping"), 30);
      log_.Add("ended:" + std::to_string(frame.error_));
      // Runs after the frames read meanwhile, before those read once resumed.
      vela_->PostTask([this] { log_.Add("turn"); });
    });
    ASSERT_EQ(std::future_status::ready, sent.get_future().wait_for(std::chrono::seconds(30)));
    link_->set_responder({});
    for (size_t i = 0; i < c.frames; ++i) {
      std::string p = ReplyPacket(kServiceSession, 9, static_cast<uint16_t>(i), 200, "f");
      p.resize(kFrame, 'x');  // its length word set to match
      for (int b = 0; b < 4; ++b) p[b] = static_cast<char>(kFrame >> (8 * b));
      link_->Deliver(std::move(p));
      ASSERT_TRUE(link_->Flush());
    }
    RunOnCore();
    Events events = log_.Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ("ended:408", events.front());
    const auto turn = std::find(events.begin(), events.end(), "turn");
    ASSERT_NE(events.end(), turn);
    const size_t read = static_cast<size_t>(turn - events.begin()) - 1;
    ASSERT_GT(read, 0u);
    // What each frame holds while it waits: its body (the frame less its
    // header of 18 bytes) and its task.
    const size_t held = kFrame - 18 + Vela_Impl::kQueuedFrameOverhead;
    EXPECT_LE((read - 1) * held, c.stops_past) << read << " frames read while the request waited";
    EXPECT_GT(read * held, c.stops_past) << "the reading stopped with room to spare";
    events.erase(turn);
    Events want{"ended:408"};
    for (size_t i = 0; i < c.frames; ++i) want.push_back("packet:50:9:" + std::to_string(i) + ":f");
    EXPECT_EQ(want, events);
  }
}

// While a request waits, its thread checks that each compressed frame read
// meanwhile inflates, and the link reads on for the reply; past the usual
// bound of frames not checked yet, the link waits for the checks (so what
// it reads ahead of them stays in proportion), then reads on.
TEST_F(VelaTest, WhileARequestWaitsTheLinkWaitsForTheChecksPastTheUsualBound) {
  // A usual bound below any frame's count.
  vela_->SetReadingLimitsForTesting(16, 0);
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceSession, &log_)));
  vela_->SetLoggedIn(true);
  StartLink();
  bool held = false;
  link_->set_responder([this, &held](FakeLinkService* link, const LinkFrame& f) {
    link->Deliver(ReplyPacket(kServiceSession, 100, 0, 200, std::string(2000, 'p')));
    // Read while the request's thread is still sending: not checked yet.
    link->Flush();
    held = vela_->IsBacklogged();
    link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
  });
  Result r = Request(10);
  EXPECT_TRUE(held) << "the link read on past a frame not checked";
  EXPECT_EQ(200, r.error);
  ASSERT_TRUE(r.body.has_value());
  EXPECT_EQ(Pong(r.serial), *r.body);
  Settle();
  EXPECT_EQ(Events{"packet:50:100:0:" + std::string(2000, 'p')}, log_.Take());
}

// The threads of the process (its entries in /proc/self/task).
size_t ThreadsRunning() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The threads that check beside a waiting request's own are as many as the
// processors that thread may run on leave room for (its affinity mask, which
// they inherit; not the machine's processors): none on one processor, one
// on two, seven on eight. Ten pushes that declare 2 MiB each, read with the
// reply before the wait; the process's threads counted as the request goes
// and as the waiting thread's first check begins (the threads beside it
// start before). A case the machine's processors (or a quota on them) fall
// short of counts a mask of as many, with no control group.
TEST_F(VelaTest, TheThreadsThatCheckBesideAWaitFollowItsProcessors) {
  std::vector<int> allowed;
  RunOnCore([&] { allowed = qbase::testing::ProcessorsOfThisThread(); });
  ASSERT_FALSE(allowed.empty());
  struct Case {
    const char* name;
    size_t processors;
    size_t beside;
  } cases[] = {
      {"one processor: none beside", 1, 0},
      {"two: one beside", 2, 1},
      {"eight: seven beside", 8, 7},
  };
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceSession, &log_)));
  vela_->SetLoggedIn(true);
  StartLink();
  const std::string push = LargePushPacket(100, 2u << 20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned usable = 0;
    RunOnCore([&] {
      ASSERT_TRUE(qbase::testing::HoldThisThreadTo(allowed, c.processors));
      usable = qbase::UsableProcessors();
    });
    const zem_test::TempDir no_group;
    std::optional<qbase::testing::ScopedProcessorSources> counted_mask;
    if (usable < c.processors) {
      ASSERT_FALSE(no_group.path().empty());
      counted_mask.emplace(
          qbase::ProcessorSources{no_group.path(), static_cast<unsigned>(c.processors)});
    }
    std::thread::id waiting;
    size_t at_send = 0;
    std::optional<size_t> at_first_check;
    link_->set_responder([&](FakeLinkService* link, const LinkFrame& f) {
      for (int i = 0; i < 10; ++i) link->Deliver(push);
      link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
      link->Flush();
      waiting = std::this_thread::get_id();
      at_send = ThreadsRunning();
    });
    // A thread beside the waiting one keeps its frame until the threads are
    // counted, so that frames are left for the waiting thread to check.
    std::mutex counting;
    std::condition_variable counted;
    vela_->SetCheckHookForTesting([&] {
      std::unique_lock<std::mutex> lock(counting);
      if (std::this_thread::get_id() != waiting) {
        counted.wait_for(lock, std::chrono::seconds(30),
                         [&] { return at_first_check.has_value(); });
      } else if (!at_first_check) {
        at_first_check = ThreadsRunning();
        counted.notify_all();
      }
    });
    Result r = Request(30);
    vela_->SetCheckHookForTesting({});
    EXPECT_EQ(200, r.error);
    ASSERT_TRUE(at_first_check.has_value());
    EXPECT_EQ(c.beside, *at_first_check - at_send);
    Settle();
    EXPECT_EQ(10u, log_.Take().size());
  }
  RunOnCore([&] { qbase::testing::HoldThisThreadTo(allowed, allowed.size()); });
}

// A wait that ends while a push read for it is not checked yet gives back
// what the push counted among the frames to check: with the usual bound
// lowered below any frame's count, a request behind a push still gets its
// answer afterwards (the link reads on once the checks are down to none),
// however the wait before ended.
TEST_F(VelaTest, AWaitEndedBeforeAPushWasCheckedLeavesNothingCounted) {
  struct Case {
    const char* name;
    bool bad_first;  // a push that does not inflate comes first
    uint16_t error;
  } cases[] = {
      {"the answer right behind the push", false, 200},
      {"a push that does not inflate, then the push and the answer", true, kResBadReply},
  };
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceSession, &log_)));
  vela_->SetLoggedIn(true);
  StartLink();
  const std::string push = ReplyPacket(kServiceSession, 100, 0, 200, std::string(2000, 'p'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vela_->SetReadingLimitsForTesting(Vela_Impl::kHoldReadingAbove, Vela_Impl::kResumeReadingAt);
    link_->set_responder([&](FakeLinkService* link, const LinkFrame& f) {
      if (c.bad_first) link->Deliver(UninflatablePacket(100, 0));
      link->Deliver(push);
      link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
      // Read while the request's thread is still sending: none checked yet.
      link->Flush();
    });
    EXPECT_EQ(c.error, Request(10).error);
    Settle();
    log_.Take();

    vela_->SetReadingLimitsForTesting(16, 0);
    link_->set_responder([&](FakeLinkService* link, const LinkFrame& f) {
      link->Deliver(push);
      link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
    });
    Result r = Request(2);
    EXPECT_EQ(200, r.error);
    EXPECT_EQ(Pong(r.serial), r.body.value_or("none"));
    Settle();
    log_.Take();
  }
}

// A push that does not inflate, read while no request waits, is dropped in
// its turn; the next request is not its concern and gets its answer.
TEST_F(VelaTest, APushThatDoesNotInflateReadWhileNothingWaitsLeavesTheNextRequestAlone) {
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceSession, &log_)));
  vela_->SetLoggedIn(true);
  StartLink();
  link_->Deliver(UninflatablePacket(100, 0));
  Settle();
  EXPECT_EQ(Events{}, log_.Take());
  link_->set_responder([](FakeLinkService* link, const LinkFrame& f) {
    link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
  });
  Result r = Request(10);
  EXPECT_EQ(200, r.error);
  EXPECT_EQ(Pong(r.serial), r.body.value_or("none"));
}

// A flood of bad frames is logged once per kind, with a count at each power
// of ten, and the rest summed up when the link closes.

// A reply that arrives just as its wait expires ends in exactly one outcome:
// handed to the waiter (200), or the waiter gets 408 and the reply reaches
// its service as a late frame; never both, never neither. The deliveries
// straddle the 1 s deadline so some land in the moment it passes.
TEST_F(VelaTest, ReplyRacingTheExpiryHasExactlyOneOutcome) {
  RecordingService* session = new RecordingService(kServiceSession, &log_);
  ASSERT_TRUE(vela_->RegisterService(session));
  vela_->SetLoggedIn(true);
  StartLink();
  for (int delay_ms = 980; delay_ms <= 1020; delay_ms += 4) {
    SCOPED_TRACE(delay_ms);
    link_->set_responder([delay_ms](FakeLinkService* link, const LinkFrame& f) {
      link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)), delay_ms);
    });
    Result r = Request(1);
    Settle();
    int dispatched = 0;
    for (const std::string& e : log_.Take())
      if (e == "packet:50:3:" + std::to_string(r.serial) + ":" + Pong(r.serial)) ++dispatched;
    EXPECT_EQ(1, (r.body ? 1 : 0) + dispatched);
    EXPECT_EQ(r.body ? 200 : kResTimeout, r.error);
  }
}

TEST_F(VelaTest, FloodOfBadFramesCostsAFewLogLines) {
  char path[] = "/tmp/zem_vela_log_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  qbase::SetLogFd(fd);
  qbase::SetLogLevel(qbase::kLogDetail);
  RecordingService* session = new RecordingService(kServiceSession, &log_);
  ASSERT_TRUE(vela_->RegisterService(session));
  vela_->SetLoggedIn(true);
  StartLink();
  const std::string corrupt = UninflatablePacket(7, 0);
  for (int i = 0; i < 1200; ++i) {
    link_->Deliver("short");  // unreadable
    link_->Deliver(corrupt);  // does not inflate
  }
  Settle();
  link_->Drop(kLinkClosedBroken);
  Settle();
  qbase::SetLogLevel(0);
  qbase::SetLogDirectory("");
  close(fd);
  std::ifstream in(path);
  std::vector<std::string> unreadable, unread, totals;
  for (std::string line; std::getline(in, line);) {
    if (line.find("unreadable frame dropped") != std::string::npos) unreadable.push_back(line);
    if (line.find("frame 50:7: compressed body does not inflate") != std::string::npos)
      unread.push_back(line);
    if (line.find("1200 in all") != std::string::npos) totals.push_back(line);
  }
  unlink(path);
  EXPECT_EQ(4u, unreadable.size());  // the 1st, 10th, 100th and 1000th
  EXPECT_EQ(4u, unread.size());
  ASSERT_FALSE(unreadable.empty());
  EXPECT_NE(unreadable.back().find("(1000 times)"), std::string::npos) << unreadable.back();
  EXPECT_EQ(2u, totals.size());
}

TEST_F(VelaTest, SerialsStartAtZeroAndWrap) {
  StartLink();
  RunOnCore([&] {
    qbase::Voidmable nothing;
    for (int i = 0; i < 0xFFFF; ++i) {
      LinkFrame frame(kServiceStat, 1);
      vela_->SendFrame(frame, nothing);
      if (i == 0) {
        EXPECT_EQ(0, frame.serial_);
      }
    }
  });
  EXPECT_EQ(0xFFFE, link_->last_serial());
  // The request that carries serial 0xFFFF still gets its reply.
  link_->set_responder([](FakeLinkService* link, const LinkFrame& f) {
    link->Deliver(ReplyPacket(kServiceSession, 3, f.serial_, 200, Pong(f.serial_)));
  });
  Result r = Request(30);
  EXPECT_EQ(0xFFFF, r.serial);
  ASSERT_TRUE(r.body.has_value());
  EXPECT_EQ(Pong(0xFFFF), *r.body);
  r = Request(30);
  EXPECT_EQ(0, r.serial);
  EXPECT_EQ(Pong(0), r.body.value_or("none"));
}

TEST_F(VelaTest, DispatchesOnlyWhenLoggedInToRegisteredServices) {
  StartLink();
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceTeam, &log_)));
  log_.Take();
  struct Case {
    bool logged_in;
    uint16_t service;
    Events want;
  } cases[] = {
      {false, kServiceTeam, {}},
      {true, kServiceTeam, {"packet:60:9:0:push"}},
      {true, kServiceEnterprise, {}},  // not registered
  };
  for (const Case& c : cases) {
    vela_->SetLoggedIn(c.logged_in);
    link_->Deliver(ReplyPacket(c.service, 9, 0, 200, "push"));
    Settle();
    EXPECT_EQ(c.want, log_.Take());
  }
}

// Frames for a service that is not registered yet (pushes right after the
// login, before the post-login services exist) are kept while logged in and
// reach the service, in order and before newer frames, once it registers.
TEST_F(VelaTest, KeepsFramesUntilTheirServiceRegisters) {
  StartLink();
  vela_->SetLoggedIn(false);
  link_->Deliver(ReplyPacket(kServiceTeam, 1, 0, 200, "logged-out"));
  Settle();
  vela_->SetLoggedIn(true);
  link_->Deliver(ReplyPacket(kServiceTeam, 2, 0, 200, "a"));
  link_->Deliver(ReplyPacket(kServiceEnterprise, 3, 0, 200, "other"));
  link_->Deliver(ReplyPacket(kServiceTeam, 4, 0, 200, "b"));
  Settle();
  EXPECT_EQ(Events{}, log_.Take());

  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceTeam, &log_)));
  link_->Deliver(ReplyPacket(kServiceTeam, 5, 0, 200, "c"));
  Settle();
  EXPECT_EQ((Events{"OnInit:60", "packet:60:2:0:a", "packet:60:4:0:b", "packet:60:5:0:c"}),
            log_.Take());

  // The other service's frame is still kept; it goes once, on registration.
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceEnterprise, &log_)));
  Settle();
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceFcList, &log_)));
  Settle();
  EXPECT_EQ((Events{"OnInit:400", "packet:400:3:0:other", "OnInit:401"}), log_.Take());
}

// Frames kept for a service that registers while logged out (a relogin
// after a drop) reach it once logged in again, in order, ahead of newer ones.
TEST_F(VelaTest, FramesKeptForAServiceRegisteredWhileLoggedOutArriveAfterLogin) {
  StartLink();
  vela_->SetLoggedIn(true);
  link_->Deliver(ReplyPacket(kServiceTeam, 1, 0, 200, "a"));
  link_->Deliver(ReplyPacket(kServiceTeam, 2, 0, 200, "b"));
  Settle();
  vela_->SetLoggedIn(false);
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceTeam, &log_)));
  Settle();
  EXPECT_EQ(Events{"OnInit:60"}, log_.Take());

  // The login alone hands them on; no newer frame is needed to carry them.
  vela_->SetLoggedIn(true);
  Settle();
  EXPECT_EQ((Events{"packet:60:1:0:a", "packet:60:2:0:b"}), log_.Take());
  link_->Deliver(ReplyPacket(kServiceTeam, 3, 0, 200, "c"));
  vela_->SetLoggedIn(true);  // logged in already
  Settle();
  EXPECT_EQ(Events{"packet:60:3:0:c"}, log_.Take());
}

// One frame too big to keep is dropped by itself; the frames kept before it
// still reach their service.
TEST_F(VelaTest, OversizedFrameForAnUnregisteredServiceKeepsTheOthers) {
  StartLink();
  vela_->SetLoggedIn(true);
  link_->Deliver(ReplyPacket(kServiceTeam, 2, 0, 200, "a"));
  // A short frame grown past the keeping limit, its length word set to match.
  std::string big = ReplyPacket(kServiceEnterprise, 3, 0, 200, "");
  big.append(16u * 1024 * 1024 + 1, 'x');
  const uint32_t length = static_cast<uint32_t>(big.size());
  for (int i = 0; i < 4; ++i) big[i] = static_cast<char>(length >> (8 * i));
  link_->Deliver(std::move(big));
  Settle();
  EXPECT_EQ(Events{}, log_.Take());

  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceTeam, &log_)));
  Settle();
  ASSERT_TRUE(vela_->RegisterService(new RecordingService(kServiceEnterprise, &log_)));
  Settle();
  EXPECT_EQ((Events{"OnInit:60", "packet:60:2:0:a", "OnInit:400"}), log_.Take());
}

TEST_F(VelaTest, LinkReportsReachTheLinkService) {
  StartLink();
  struct Case {
    const char* name;
    std::function<void()> report;
    Events want;
    bool logged_in_after;
  } cases[] = {
      {"connected", [&] { link_->Connected(0); }, {"OnConnectResult:1"}, true},
      {"closed by us", [&] { vela_->CloseLink(); }, {"Close"}, true},
      {"connect error", [&] { link_->Connected(5); }, {}, true},
      {"broken link", [&] { link_->Drop(kLinkClosedBroken); }, {"StopKeepAlive", "SetLinkState:1"}, false},
      {"never connected", [&] { link_->Drop(kLinkClosedNotConnected); },
       {"StopKeepAlive", "SetLinkState:1", "OnConnectResult:0"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vela_->SetLoggedIn(true);
    c.report();
    Settle();
    EXPECT_EQ(c.want, log_.Take());
    EXPECT_EQ(c.logged_in_after, vela_->IsLoggedIn());
  }
  vela_->InitLink("bob@example.com");  // later calls only rename
  EXPECT_EQ(Events{"SetSocketName:bob@example.com"}, log_.Take());
}

TEST_F(VelaTest, RegistryAndReleaseOrder) {
  ProxyInfo proxy;
  proxy.type_ = kProxySocks5;
  vela_->SetProxy(&proxy);
  vela_->InitLink("alice@example.com");
  EXPECT_EQ(Events{"CreateSocket:alice@example.com:proxy"}, log_.Take());

  EXPECT_TRUE(vela_->RegisterService(new RecordingService(kServiceLocal, &log_)));
  EXPECT_TRUE(vela_->RegisterService(new RecordingService(kServiceAuth, &log_)));
  EXPECT_TRUE(vela_->RegisterService(new RecordingService(kServiceEnterprise, &log_)));
  // A second service under a taken id leaves the first in place; its OnInit
  // still runs, then it is uninitialised and released (not leaked).
  EXPECT_FALSE(vela_->RegisterService(new RecordingService(kServiceAuth, &log_, "2b")));
  EXPECT_EQ((Events{"OnInit:1050", "OnInit:2", "OnInit:400", "OnInit:2b", "OnUninit:2b:core running",
                    "Release:2b"}),
            log_.Take());
  EXPECT_NE(nullptr, vela_->GetService(kServiceAuth));
  EXPECT_EQ(nullptr, vela_->GetService(kServiceTeam));

  RecordingService* team = new RecordingService(kServiceTeam, &log_);
  EXPECT_TRUE(vela_->RegisterService(team));
  vela_->UnregisterService(team);
  EXPECT_EQ(nullptr, vela_->GetService(kServiceTeam));
  team->Release();
  log_.Take();

  vela_->SetUser("alice@example.com");
  vela_->SetPassword("secret");
  DestroyVela();
  EXPECT_EQ(nullptr, GetVela());
  EXPECT_EQ((Events{"Abort", "ClearCallback", "Disconnect", "OnUninit:1", "OnUninit:2",
                    "OnUninit:400", "OnUninit:1050", "Release:1", "Release:2", "Release:400",
                    "Release:1050"}),
            log_.Take());
}

// A service that runs |on_uninit| when the core releases it.
class UninitProbe : public IService {
 public:
  UninitProbe(uint16_t id, std::function<void()> on_uninit)
      : IService(id), on_uninit_(std::move(on_uninit)) {}
  void Release() override { delete this; }
  bool OnInit() override { return true; }
  void OnUninit() override { on_uninit_(); }
  int32_t OnPacket(ZemTaskBase*, const LinkFrame&, const qbase::Unpack&) override {
    return kPacketUnknownCommand;
  }

 private:
  std::function<void()> on_uninit_;
};

// Once a release begins no other thread obtains the core object, while the
// releasing thread (the services' OnUninit) and a task still running on the
// core thread keep reaching it; a new core waits for the old one to go.
TEST_F(VelaTest, ReleasingCoreIsReachedOnlyByItsOwnThreads) {
  Vela_Impl* const vela = vela_;
  EventLog seen;
  std::future<bool> created;
  vela_->RegisterService(new UninitProbe(kServiceLocal, [&] {
    seen.Add(GetVela() == vela ? "uninit: own core" : "uninit: lost");
    auto other = std::async(std::launch::async, [] { return GetVela(); });
    seen.Add(other.get() == nullptr ? "other thread: null" : "other thread: core");
    // A login started now must wait until this core is gone.
    created = std::async(std::launch::async, [] { return CreateVela(); });
    if (created.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready)
      seen.Add("created during release");
  }));

  std::promise<void> release_seen;
  std::promise<void> task_started;
  vela_->PostTask([&] {
    task_started.set_value();
    release_seen.get_future().wait();
    seen.Add(GetVela() == vela && vela->GetService(kServiceLocal) ? "task: own core"
                                                                      : "task: lost");
  });
  task_started.get_future().wait();
  std::thread releaser([] { DestroyVela(); });
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (GetVela() != nullptr && Clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(nullptr, GetVela());
  release_seen.set_value();
  releaser.join();

  EXPECT_EQ((Events{"task: own core", "uninit: own core", "other thread: null"}), seen.Take());
  ASSERT_TRUE(created.valid());
  EXPECT_TRUE(created.get());
  EXPECT_NE(nullptr, GetVela());  // the new core; TearDown releases it
}

TEST_F(VelaTest, PostedTasksRunInOrderAndDelayed) {
  EventLog order;
  std::promise<void> done;
  vela_->PostDelayedTask(new FunctionTask([&] {
    order.Add("delayed");
    done.set_value();
  }), 30);
  vela_->PostTask([&] { order.Add("first"); });
  vela_->PostTask([&] { order.Add("second"); });
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(std::chrono::seconds(60)));
  EXPECT_EQ((Events{"first", "second", "delayed"}), order.Take());
}

TEST_F(VelaTest, UserPasswordAndDataDir) {
  vela_->SetUser("alice@example.com");
  vela_->SetPassword("pw");
  EXPECT_STREQ("alice@example.com", vela_->GetUser());
  EXPECT_STREQ("pw", vela_->GetPassword());
  vela_->SetUser(nullptr);
  vela_->SetPassword(nullptr);
  EXPECT_STREQ("", vela_->GetUser());
  EXPECT_STREQ("", vela_->GetPassword());

  char tmpl[] = "/tmp/vela_test_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  std::string dir = std::string(tmpl) + "/data";
  vela_->SetDataDir(dir.c_str());
  EXPECT_EQ(dir, vela_->GetDataDir());
  struct stat st;
  ASSERT_EQ(0, stat(dir.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  vela_->SetDataDir(nullptr);
  EXPECT_STREQ("", vela_->GetDataDir());
  rmdir(dir.c_str());
  rmdir(tmpl);
}

}  // namespace
