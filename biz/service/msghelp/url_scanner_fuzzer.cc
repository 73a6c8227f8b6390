// Scans arbitrary UTF-8 (decoded to wide text) for URLs and checks the
// detector's promise: each result is the piece of the text at its offset,
// after the one before, that starts with a scheme and ends where a URL must
// end. (The offset, not a search for the text: "wwww.www.w" holds the
// result "www.w" twice.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>

#include "base/util/utf_conv.h"
#include "biz/service/msghelp/url_scanner.h"

namespace {

const wchar_t* const kSchemes[] = {
    L"file:", L"ftp.",  L"ftp:",  L"ftps:",     L"gopher:", L"http:",   L"https:", L"mailto:",
    L"mms:",  L"mmst:", L"news:", L"nntp:",     L"prospero:", L"rtsp:", L"telnet:", L"wais:",
    L"www.",
};

size_t SchemeLength(const std::wstring& url) {
  for (const wchar_t* scheme : kSchemes) {
    const size_t n = wcslen(scheme);
    if (url.size() < n) continue;
    size_t i = 0;
    while (i < n && static_cast<wchar_t>(std::towlower(url[i])) == scheme[i]) ++i;
    if (i == n) return n;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string wide(size, U'\0');
  const uint8_t* source = data;
  char32_t* target = wide.data();
  qbase::ConvertUTF8toUTF32(&source, data + size, &target, wide.data() + wide.size());
  const std::wstring text(wide.data(), target);

  UrlScanner* scanner = UrlScanner::GetInstance();
  scanner->Scan(text);
  const std::vector<std::wstring>& urls = scanner->GetResults();
  const std::vector<size_t>& offsets = scanner->GetResultOffsets();
  if (urls.size() != offsets.size()) abort();
  size_t from = 0;
  for (size_t n = 0; n < urls.size(); ++n) {
    const std::wstring& url = urls[n];
    const size_t scheme = SchemeLength(url);
    if (scheme == 0 || url.size() <= scheme) abort();
    for (size_t i = scheme; i < url.size(); ++i)
      if (UrlScanner::IsDelimiter(static_cast<uint32_t>(url[i]))) abort();
    const size_t at = offsets[n];
    if (at < from || at > text.size() || text.compare(at, url.size(), url) != 0) abort();
    const size_t end = at + url.size();
    if (end != text.size() && !UrlScanner::IsDelimiter(static_cast<uint32_t>(text[end]))) abort();
    from = end;
  }
  return 0;
}
