// Markup scanning of a 4 KiB message holding 20 tags (10 pairs), beside a
// plain memchr pass over the same text as the floor.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "biz/service/msghelp/msg_scanner.h"

namespace {

// 4096 characters: ten chunks of chat text, each ending in one tag pair.
std::wstring MessageOf4KiB() {
  const wchar_t* pairs[][2] = {{L"[emts]", L"[/emts]"}, {L"[pic]", L"[/pic]"},
                               {L"[link]", L"[/link]"}, {L"[emtc]", L"[/emtc]"},
                               {L"[img]", L"[/img]"}};
  const std::wstring filler = L"Lunch at noon? 中午一起吃饭吧，老地方见。 ";
  std::wstring text;
  for (int i = 0; i < 10; ++i) {
    std::wstring tagged = std::wstring(pairs[i % 5][0]) + L"0123456789abcdef" + pairs[i % 5][1];
    size_t chunk_end = (i + 1) * 4096u / 10;
    while (text.size() + tagged.size() < chunk_end) {
      text += filler.substr(0, chunk_end - tagged.size() - text.size());
    }
    text += tagged;
  }
  text.resize(4096, L'.');
  return text;
}

}  // namespace

static void BM_MsgScannerScan4KiB(benchmark::State& state) {
  const std::wstring text = MessageOf4KiB();
  auto scanner = MsgScanner::GetInstance();
  std::vector<MsgSegment> out;
  for (auto _ : state) {
    out.clear();
    scanner->Scan(text, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * text.size() * sizeof(wchar_t));
}
BENCHMARK(BM_MsgScannerScan4KiB);

static void BM_MsgScannerMemchrBaseline4KiB(benchmark::State& state) {
  const std::wstring text = MessageOf4KiB();
  const char* bytes = reinterpret_cast<const char*>(text.data());
  const size_t size = text.size() * sizeof(wchar_t);
  for (auto _ : state) {
    size_t brackets = 0;
    const char* p = bytes;
    const char* end = bytes + size;
    while ((p = static_cast<const char*>(memchr(p, '[', end - p))) != nullptr) {
      ++brackets;
      ++p;
    }
    benchmark::DoNotOptimize(brackets);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_MsgScannerMemchrBaseline4KiB);
