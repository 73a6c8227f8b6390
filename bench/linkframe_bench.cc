// Link frames: pack (compressing from 1,024 bytes) and read back, per frame,
// beside a baseline that only does the zlib work (or a copy, for bodies that
// stay plain) on the same bytes.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include "biz/protocol/linkframe.h"

namespace {

std::string Body(size_t size) {
  // Text-like content: repetitive enough to compress the way chat and
  // directory records do.
  std::string s;
  static const char kWords[] = "alice bob carol 0x3C006D team message 1700000000 ";
  while (s.size() < size) s += kWords;
  s.resize(size);
  for (size_t i = 0; i < size; i += 13) s[i] = static_cast<char>('a' + (i * 7) % 26);
  return s;
}

void BM_LinkFramePackUnpack(benchmark::State& state) {
  std::string raw = Body(static_cast<size_t>(state.range(0)));
  qbase::Rawmable body(raw.data(), raw.size());
  LinkFrame frame(50, 3);
  frame.key_ = "alice@example.com";
  std::string packet, back;
  for (auto _ : state) {
    PackLinkPacket(frame, body, &packet);
    LinkFrame read;
    qbase::Unpack up(packet.data(), packet.size());
    if (!UnpackLinkPacket(up, &read, &back)) state.SkipWithError("unpack failed");
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_LinkFramePackUnpack)->Arg(100)->Arg(64 * 1024);

// Baseline: the zlib round trip alone (a plain copy for bodies below the
// compression threshold).
void BM_LinkFrameBaseline(benchmark::State& state) {
  std::string raw = Body(static_cast<size_t>(state.range(0)));
  bool compress_it = raw.size() + 18 >= kLinkCompressThreshold;
  std::string z(compressBound(raw.size()), '\0');
  std::string back(raw.size(), '\0');
  for (auto _ : state) {
    if (compress_it) {
      uLongf zn = z.size();
      compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>(raw.data()),
               raw.size());
      uLongf bn = back.size();
      uncompress(reinterpret_cast<Bytef*>(back.data()), &bn, reinterpret_cast<const Bytef*>(z.data()),
                 zn);
    } else {
      std::string copy = raw;
      back.assign(copy);
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}
BENCHMARK(BM_LinkFrameBaseline)->Arg(100)->Arg(64 * 1024);

// Hostile frames: a few bytes of zlib claiming the 16 MiB cap, read 20,000
// times (620 KB on the wire), beside the same number of plain small frames.
std::string Le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string SmallPacket(uint8_t flags, const std::string& body) {
  std::string header = Le32(static_cast<uint32_t>(18 + body.size()));
  header += std::string("\x32\x00\x03\x00\x00\x00\xC8\x00", 8);
  header += static_cast<char>(flags);
  header += std::string(5, '\0');  // empty key, reserved, empty extra
  return header + body;
}

constexpr int kHostileFrames = 20000;

void BM_LinkFrameFalseClaims(benchmark::State& state) {
  std::string z(compressBound(5), '\0');
  uLongf zn = z.size();
  compress(reinterpret_cast<Bytef*>(z.data()), &zn, reinterpret_cast<const Bytef*>("hello"), 5);
  z.resize(zn);
  std::string packet = SmallPacket(kLinkFlagCompressed, Le32(kLinkMaxInflatedBody) + z);
  std::string body;
  for (auto _ : state) {
    for (int i = 0; i < kHostileFrames; ++i) {
      LinkFrame read;
      qbase::Unpack up(packet.data(), packet.size());
      if (UnpackLinkPacket(up, &read, &body)) state.SkipWithError("a false claim inflated");
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * kHostileFrames);
}
BENCHMARK(BM_LinkFrameFalseClaims)->Unit(benchmark::kMillisecond);

// Baseline: as many plain frames of the same size, read the same way.
void BM_LinkFramePlainLoop(benchmark::State& state) {
  std::string packet = SmallPacket(0, std::string(17, 'p'));
  std::string body;
  for (auto _ : state) {
    for (int i = 0; i < kHostileFrames; ++i) {
      LinkFrame read;
      qbase::Unpack up(packet.data(), packet.size());
      if (!UnpackLinkPacket(up, &read, &body)) state.SkipWithError("unpack failed");
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations() * kHostileFrames);
}
BENCHMARK(BM_LinkFramePlainLoop)->Unit(benchmark::kMillisecond);

}  // namespace
