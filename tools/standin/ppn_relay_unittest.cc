/*
 * Drives a running PpnRelay through raw TCP clients that build and read frames byte by byte. The
 * tests check the 402 answer, the 304 echo, byte-exact forwarding in both directions at once, data
 * held for a missing partner, the test controls, and faults that close only one connection. SetUp
 * starts a fresh relay on an ephemeral port. The Controls test restarts it for each case, so
 * controls and stats never carry over between cases.
 */
#include "tools/standin/ppn_relay.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "tools/standin/testing/raw_ppn_client.h"

namespace standin {
namespace {

using namespace std::chrono_literals;
using standin_test::ParseRawPpn;
using standin_test::PropsBytes;
using standin_test::PutLe;
using standin_test::RawCursor;
using standin_test::RawPpn;
using standin_test::RawPpnFrame;
using standin_test::RawTcp;
using standin_test::VarStr;

// Builds a 401 in method 0 with an empty key: an empty property map, then the node id and the
// handle as VarStr, in the order ParsePpnHandshake reads them.
std::string Handshake(const std::string& id, const std::string& handle) {
  return RawPpnFrame(401, id, "", 0, "", PropsBytes({}) + VarStr(id) + VarStr(handle));
}

// Builds a 501 whose body is the handle, a 4-byte tsn put little-endian by PutLe, then the data as
// a VarStr. The tests compare these exact bytes with what the far end receives.
std::string FileData(const std::string& src, const std::string& dst, const std::string& handle,
                     uint32_t tsn, const std::string& data) {
  std::string body = VarStr(handle);
  PutLe(&body, tsn, 4);
  body += VarStr(data);
  return RawPpnFrame(501, src, dst, 0, "", body);
}

class PpnRelayTest : public ::testing::Test {
 public:
  void SetUp() override { Restart({}); }
  // Assigning relay_ destroys any previous relay before the new one starts; with default options
  // it listens on an ephemeral port, read back through port().
  void Restart(const PpnRelayOptions& options) {
    relay_ = std::make_unique<PpnRelay>();
    std::string error;
    ASSERT_TRUE(relay_->Start(options, &error)) << error;
  }
  // Connects and handshakes; returns the 402's "ppnhandle" ("" when none came).
  std::string Join(RawTcp* tcp, const std::string& id, const std::string& handle) {
    // Any failure returns an empty string: a failed send, no frame within 5 s, a frame other than
    // 402, or a body that does not open with method 0 and an empty key. Callers compare the result
    // with the handle they sent.
    if (!tcp->Send(Handshake(id, handle))) return "";
    std::string got;
    RawPpn f;
    if (!tcp->ReadFrame(&got, 5s) || !ParseRawPpn(got, &f) || f.command != 402 || !f.Open(0, ""))
      return "";
    RawCursor c(f.plain);
    return c.Props()["ppnhandle"];
  }
  std::unique_ptr<PpnRelay> relay_;
};

TEST_F(PpnRelayTest, ForwardsMixedPacketsByteExactBothWaysAndAnswersKeepAlives) {
  RawTcp a(relay_->port()), b(relay_->port());
  EXPECT_EQ(Join(&a, "alice", "h-1"), "h-1");
  EXPECT_EQ(Join(&b, "bob", "h-1"), "h-1");

  // 303 -> 304 {"ppnhandle"}, 0, the echoed time.
  std::string body = PropsBytes({});
  // The time word carries no meaning here; the relay must return it unchanged as the third field
  // of the 304.
  PutLe(&body, 0x01020304, 4);
  ASSERT_TRUE(a.Send(RawPpnFrame(303, "alice", "", 0, "", body)));
  std::string got;
  RawPpn f;
  ASSERT_TRUE(a.ReadFrame(&got, 5s));
  ASSERT_TRUE(ParseRawPpn(got, &f));
  ASSERT_EQ(f.command, 304);
  ASSERT_TRUE(f.Open(0, ""));
  RawCursor c(f.plain);
  EXPECT_EQ(c.Props()["ppnhandle"], "h-1");
  // Skips the 0 word that sits between the 304's props and the echoed time.
  c.U(4);
  EXPECT_EQ(c.U(4), 0x01020304u);

  // 1,000 packets of 501, 502, 404 and 403, each way at once.
  auto make = [](const std::string& src, const std::string& dst, unsigned seed) {
    // A fixed seed makes every run build the same 500 frames. rng() % 4 picks a 502 for 0, a 404
    // for 1, and for 2 or 3 a 501 of 1 to 16384 random bytes. The loop index i becomes the tsn or
    // counter.
    std::mt19937 rng(seed);
    std::vector<std::string> frames;
    for (uint32_t i = 1; i <= 500; ++i) {
      switch (rng() % 4) {
        case 0: {
          std::string body = VarStr("h-1");
          PutLe(&body, i, 4);
          PutLe(&body, i * 1000, 4);
          PutLe(&body, 0, 4);
          frames.push_back(RawPpnFrame(502, src, dst, 0, "", body));
          break;
        }
        case 1:
          frames.push_back(RawPpnFrame(404, src, dst, 0, "",
                                       VarStr("h-1") + PropsBytes({{"n", std::to_string(i)}})));
          break;
        default: {
          std::string data(1 + rng() % 16384, '\0');
          for (char& ch : data) ch = static_cast<char>(rng());
          frames.push_back(FileData(src, dst, "h-1", i, data));
        }
      }
    }
    std::string finish = VarStr("h-1") + PropsBytes({});
    PutLe(&finish, 0, 4);
    // The last frame is swapped for a 403, so each direction ends with a finish and still holds
    // 500 frames.
    frames.back() = RawPpnFrame(403, src, dst, 0, "", finish);
    return frames;
  };
  std::vector<std::string> ab = make("alice", "bob", 1), ba = make("bob", "alice", 2);
  auto send_all = [](RawTcp* t, const std::vector<std::string>* frames) {
    for (const auto& fr : *frames) t->Send(fr);
  };
  std::vector<std::string> at_b, at_a;
  auto read_all = [](RawTcp* t, size_t n, std::vector<std::string>* out) {
    std::string fr;
    while (out->size() < n && t->ReadFrame(&fr, 10s)) out->push_back(fr);
  };
  // Four threads send and read both directions together, so neither side drains only after the
  // other has finished. Each reader stops at its expected count, or after 10 s with no frame.
  std::thread s1(send_all, &a, &ab), s2(send_all, &b, &ba);
  std::thread r1(read_all, &b, ab.size(), &at_b), r2(read_all, &a, ba.size(), &at_a);
  s1.join();
  s2.join();
  r1.join();
  r2.join();
  ASSERT_EQ(at_b.size(), ab.size());
  ASSERT_EQ(at_a.size(), ba.size());
  EXPECT_TRUE(at_b == ab);
  EXPECT_TRUE(at_a == ba);
  // 1000 is 500 per direction. The 303 was answered by the relay, not forwarded, so it adds
  // nothing.
  EXPECT_EQ(relay_->stats().forwarded_frames, 1000u);

  // One end going away closes the other.
  ::close(a.fd());
  // Closing a's socket directly must lead the relay to close b within 5 s.
  EXPECT_TRUE(b.WaitClosed(5s));
}

TEST_F(PpnRelayTest, DataFromALoneEndWaitsForThePartner) {
  PpnRelayOptions o;
  o.wait_buffer_cap = 64 * 1024;  // reading stops above this, nothing is lost
  Restart(o);
  RawTcp a(relay_->port());
  ASSERT_EQ(Join(&a, "alice", "h-w"), "h-w");
  // 40 frames of 16000 bytes each make about 640,000 bytes, far past the 64 KiB cap, so the relay
  // has to stop reading alice before bob arrives. Each frame's data is filled with its own index,
  // so any reordering shows up.
  std::vector<std::string> sent;
  for (uint32_t i = 1; i <= 40; ++i)
    sent.push_back(FileData("alice", "bob", "h-w", i, std::string(16000, static_cast<char>(i))));
  // Sent from a thread, because once the relay stops reading alice her socket buffers fill, and
  // the remaining sends can only finish after bob joins.
  std::thread sender([&] {
    for (const auto& fr : sent) a.Send(fr);
  });
  // Waiting for the first recorded incoming 501 means data is already being held before bob
  // connects.
  ASSERT_TRUE(relay_->recorder().WaitForCommand(501, true, 5s));
  RawTcp b(relay_->port());
  ASSERT_EQ(Join(&b, "bob", "h-w"), "h-w");
  std::vector<std::string> got;
  std::string fr;
  while (got.size() < sent.size() && b.ReadFrame(&fr, 10s)) got.push_back(fr);
  // Joined only after bob has read everything, since the last sends complete only as the held data
  // drains.
  sender.join();
  EXPECT_TRUE(got == sent);
}

TEST_F(PpnRelayTest, Controls) {
  struct Case {
    const char* name;
    PpnRelayControls controls;
    std::function<void(PpnRelayTest*)> check;
  };
  // Each brace list fills refuse, silent and cut_after_bytes in order; bytes_per_second keeps its
  // default 0.
  Case cases[] = {
      {"refuse", {true, false, 0},
       [](PpnRelayTest* t) {
         RawTcp a(t->relay_->port());
         ASSERT_TRUE(a.Send(Handshake("alice", "h")));
         EXPECT_TRUE(a.WaitClosed(5s));
       }},
      {"silent", {false, true, 0},
       [](PpnRelayTest* t) {
         // Raw handshakes instead of Join: a silent relay sends no 402, so Join would give an
         // empty string only after waiting 5 s.
         RawTcp a(t->relay_->port()), b(t->relay_->port());
         ASSERT_TRUE(a.Send(Handshake("alice", "h")));
         ASSERT_TRUE(b.Send(Handshake("bob", "h")));
         ASSERT_TRUE(a.Send(FileData("alice", "bob", "h", 1, "data")));
         ASSERT_TRUE(t->relay_->recorder().WaitForCommand(501, true, 5s));
         std::string got;
         // Nothing reaches b, and a gets neither a 402 nor any other reply.
         EXPECT_FALSE(b.ReadFrame(&got, 300ms));
         EXPECT_FALSE(a.ReadFrame(&got, 10ms));
       }},
      {"cut after N bytes", {false, false, 3000},
       [](PpnRelayTest* t) {
         RawTcp a(t->relay_->port()), b(t->relay_->port());
         ASSERT_EQ(t->Join(&a, "alice", "h"), "h");
         ASSERT_EQ(t->Join(&b, "bob", "h"), "h");
         std::string one = FileData("alice", "bob", "h", 1, std::string(1000, 'x'));
         for (int i = 0; i < 5; ++i) ASSERT_TRUE(a.Send(one));
         std::string got;
         int frames = 0;
         while (b.ReadFrame(&got, 5s)) ++frames;
         // Expects as many frames as fit whole under 3000 bytes. The next frame would pass the
         // cap, so the relay closes both ends instead, and b's read loop ends at that close.
         EXPECT_EQ(frames, static_cast<int>(3000 / one.size()));
         EXPECT_TRUE(a.WaitClosed(5s));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new relay, so a control or a closed pair from one case cannot affect the
    // next.
    Restart({});
    relay_->SetControls(c.controls);
    c.check(this);
  }
}

TEST_F(PpnRelayTest, FaultsCloseOnlyThatConnection) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"data before the handshake", FileData("alice", "bob", "h", 1, "x")},
      {"unknown command", RawPpnFrame(305, "alice", "", 0, "", PropsBytes({}) + "\0\0\0\0")},
      {"short handshake", RawPpnFrame(401, "alice", "", 0, "", PropsBytes({}))},
      {"length over 4 MiB", std::string("\x01\x00\x40\x00", 4) + std::string(20, '\0')},
      {"enciphered handshake", RawPpnFrame(401, "alice", "", 10, "k", PropsBytes({}))},
  };
  // good joins first and stays open through every faulty connection below; its later forwarding
  // shows each fault closed only its own connection.
  RawTcp good(relay_->port());
  ASSERT_EQ(Join(&good, "carol", "h-good"), "h-good");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new connection per fault; it must be closed within 5 s after its bytes arrive.
    RawTcp bad(relay_->port());
    ASSERT_TRUE(bad.Send(c.bytes));
    EXPECT_TRUE(bad.WaitClosed(5s));
  }
  // A third end for one handle is refused; the first two stay.
  RawTcp d(relay_->port()), e(relay_->port());
  // dave becomes the second end of h-good, which makes erin a third end that must be refused.
  ASSERT_EQ(Join(&d, "dave", "h-good"), "h-good");
  ASSERT_TRUE(e.Send(Handshake("erin", "h-good")));
  EXPECT_TRUE(e.WaitClosed(5s));
  // carol to dave still forwards byte for byte after erin was refused, so the pair survived.
  ASSERT_TRUE(good.Send(FileData("carol", "dave", "h-good", 1, "still here")));
  std::string got;
  ASSERT_TRUE(d.ReadFrame(&got, 5s));
  EXPECT_EQ(got, FileData("carol", "dave", "h-good", 1, "still here"));
}

}  // namespace
}  // namespace standin
