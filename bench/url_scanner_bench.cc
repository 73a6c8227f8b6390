// URL detection over a 64k-character chat text, beside a plain loop that
// reads every character of it once (the floor of any scan).
#include <benchmark/benchmark.h>

#include <string>

#include "biz/service/msghelp/url_scanner.h"

namespace {

// 65,536 characters of mixed chat text with links, near-links ("http" with
// no colon, "ww."), Chinese text and punctuation.
std::wstring ChatText64k() {
  const std::wstring filler[] = {
      L"Lunch at noon? 中午一起吃饭吧，老地方见。 ",
      L"see http://intranet.example.com/wiki/Page?id=42&lang=en, ",
      L"the http server at ww.not-a-link and htt-something ",
      L"mail mailto:bob@example.com or WWW.EXAMPLE.ORG/path. ",
      L"(ftp://files.example.net/pub) \"https://a.b/c\" [news:comp.lang] ",
  };
  std::wstring text;
  for (size_t i = 0; text.size() < 65536; ++i) text += filler[i % 5];
  text.resize(65536);
  return text;
}

}  // namespace

static void BM_UrlScannerScan64k(benchmark::State& state) {
  const std::wstring text = ChatText64k();
  UrlScanner scanner;
  for (auto _ : state) {
    scanner.Scan(text);
    benchmark::DoNotOptimize(scanner.GetResults().data());
  }
  state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_UrlScannerScan64k);

static void BM_UrlScannerByteLoopBaseline64k(benchmark::State& state) {
  const std::wstring text = ChatText64k();
  for (auto _ : state) {
    uint32_t spaces = 0;
    for (wchar_t c : text) spaces += c == L' ';
    benchmark::DoNotOptimize(spaces);
  }
  state.SetItemsProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_UrlScannerByteLoopBaseline64k);
