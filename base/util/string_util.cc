/*
 * Implements the text helpers declared in string_util.h as templates over the character type, with
 * thin narrow and wide overloads that forward to them. Formatting goes through AppendV, which
 * tries a stack buffer and then larger heap buffers; FormatV hides the different ways vsnprintf
 * and vswprintf report failure. Tokenizing, replacing, case changes and trimming work either in
 * place or on a copy. The hex and Base64 routines build their result in a local string and swap it
 * into the output at the end, and Base64Decode returns before that swap on bad input.
 */
#include "base/util/string_util.h"

#include <errno.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <type_traits>

namespace qbase {

namespace {

// 1023 characters plus the terminator fit here; longer text goes to the heap.
constexpr size_t kStackBufferSize = 1024;
// Counted in characters of the template's type, not bytes, so the wide form's largest buffer takes
// more memory.
constexpr size_t kMaxBufferSize = 32 * 1024 * 1024;

// Returns the length the full text needs, without the terminator, even when |size| is too small,
// or a negative value on error; AppendV uses that length to size its next buffer.
int FormatV(char* buffer, size_t size, const char* format, va_list ap) {
  return vsnprintf(buffer, size, format, ap);
}

// vswprintf gives -1 both for "too small" and for real errors; only the
// latter set errno.
int FormatV(wchar_t* buffer, size_t size, const wchar_t* format, va_list ap) {
  // Cleared so that an errno left by earlier code can't be taken for a real error.
  errno = 0;
  int n = vswprintf(buffer, size, format, ap);
  // Reporting |size| makes AppendV see a length that does not fit, so it doubles once more; any
  // other errno leaves n negative and stops the retries.
  if (n < 0 && (errno == 0 || errno == EOVERFLOW)) return static_cast<int>(size);
  return n;
}

// Each attempt formats from a fresh va_copy, because a va_list can be walked only once. On an
// error, or when the text would need more than kMaxBufferSize characters, nothing is appended.
// errno is saved and restored, so callers see the value they had before.
template <typename Char>
void AppendV(std::basic_string<Char>* dst, const Char* format, va_list ap) {
  const int saved_errno = errno;
  Char stack_buffer[kStackBufferSize];
  va_list copy;
  va_copy(copy, ap);
  int n = FormatV(stack_buffer, kStackBufferSize, format, copy);
  va_end(copy);
  // n == 1023 still fits, leaving the last slot for the terminator; n == 1024 does not.
  if (n >= 0 && static_cast<size_t>(n) < kStackBufferSize) {
    dst->append(stack_buffer, n);
    errno = saved_errno;
    return;
  }
  size_t size = kStackBufferSize;
  // Narrow example: n = 5000 first doubles 1024 to 2048, then the inner loop goes to 4096 and
  // 8192, and one 8192-character buffer is enough. In the wide form n is always the last size
  // tried, so each round doubles exactly once.
  while (n >= 0) {
    size *= 2;
    // The narrow formatter reports the length it needs: skip the doublings
    // that could not hold it.
    while (size <= static_cast<size_t>(n) && size <= kMaxBufferSize) size *= 2;
    // Text of 33554432 characters or more pushes size past the cap (it would need 33554433 slots),
    // so the loop gives up with nothing appended.
    if (size > kMaxBufferSize) break;
    std::unique_ptr<Char[]> heap(new Char[size]);
    va_copy(copy, ap);
    n = FormatV(heap.get(), size, format, copy);
    va_end(copy);
    // A negative n (an error) fails this test and also ends the outer loop.
    if (n >= 0 && static_cast<size_t>(n) < size) {
      dst->append(heap.get(), n);
      break;
    }
  }
  errno = saved_errno;
}

template <typename Char>
bool IsDelimiter(Char c, const std::basic_string<Char>& delimiters) {
  return delimiters.find(c) != std::basic_string<Char>::npos;
}

// Skips a run of delimiters, then takes the following run of other characters as one token. A
// trailing delimiter run leaves begin == i and adds nothing. Example: ",a,,b," yields "a" and "b"
// and returns 2. An empty |delimiters| makes the whole input a single token.
template <typename Char>
int Tokenize(const std::basic_string<Char>& input, const std::basic_string<Char>& delimiters,
             std::list<std::basic_string<Char>>* output) {
  int count = 0;
  size_t i = 0;
  const size_t n = input.size();
  while (i < n) {
    while (i < n && IsDelimiter(input[i], delimiters)) ++i;
    size_t begin = i;
    while (i < n && !IsDelimiter(input[i], delimiters)) ++i;
    if (i > begin) {
      output->push_back(input.substr(begin, i - begin));
      ++count;
    }
  }
  return count;
}

// The search resumes just past each inserted |replace|. For example, "a" -> "aa" on "aba" gives
// "aabaa" with 2 replacements instead of matching its own output again.
template <typename Char>
int ReplaceAll(const std::basic_string<Char>& find, const std::basic_string<Char>& replace,
               std::basic_string<Char>* output) {
  // An empty |find| matches at every position, so the loop below would never end.
  if (find.empty()) return 0;
  int count = 0;
  size_t pos = 0;
  while ((pos = output->find(find, pos)) != std::basic_string<Char>::npos) {
    output->replace(pos, find.size(), replace);
    pos += replace.size();
    ++count;
  }
  return count;
}

// Only 'A'-'Z' shift. A negative char (byte 0x80 and up) fails both bounds and is kept.
template <typename Char>
Char ToLower(Char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
Char ToUpper(Char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

// Compared unsigned, so bytes of multi-byte characters are never blanks.
template <typename Char>
bool IsBlank(Char c) {
  using U = std::make_unsigned_t<Char>;
  // For example, the byte 0xE4 is -28 as a signed char but 228 here, so it is kept; tab (9), CR
  // (13) and NUL (0) are blanks.
  return c == ' ' || static_cast<U>(c) < 30;
}

template <typename Char>
void TrimLeft(std::basic_string<Char>* text) {
  size_t i = 0;
  while (i < text->size() && IsBlank((*text)[i])) ++i;
  text->erase(0, i);
}

template <typename Char>
void TrimRight(std::basic_string<Char>* text) {
  size_t n = text->size();
  while (n > 0 && IsBlank((*text)[n - 1])) --n;
  text->erase(n);
}

// Compacts in place. |out| never passes |i|, so each kept character is copied over one that has
// already been read.
template <typename Char>
void RemoveBlanks(std::basic_string<Char>* text) {
  size_t out = 0;
  for (size_t i = 0; i < text->size(); ++i) {
    if (!IsBlank((*text)[i])) (*text)[out++] = (*text)[i];
  }
  text->erase(out);
}

const char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kBase64Alphabet. A result of -1, which '=' also gets, makes Base64Decode fail.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string StringPrintf(const char* format, ...) {
  std::string result;
  va_list ap;
  va_start(ap, format);
  AppendV(&result, format, ap);
  va_end(ap);
  return result;
}

// Clears |dst| first, so it ends up holding only the new text, or nothing on a formatting failure.
const std::string& SStringPrintf(std::string* dst, const char* format, ...) {
  dst->clear();
  va_list ap;
  va_start(ap, format);
  AppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

void StringAppendF(std::string* dst, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  AppendV(dst, format, ap);
  va_end(ap);
}

// AppendV reads |ap| only through va_copy.
void StringAppendV(std::string* dst, const char* format, va_list ap) {
  AppendV(dst, format, ap);
}

std::wstring StringPrintf(const wchar_t* format, ...) {
  std::wstring result;
  va_list ap;
  va_start(ap, format);
  AppendV(&result, format, ap);
  va_end(ap);
  return result;
}

const std::wstring& SStringPrintf(std::wstring* dst, const wchar_t* format, ...) {
  dst->clear();
  va_list ap;
  va_start(ap, format);
  AppendV(dst, format, ap);
  va_end(ap);
  return *dst;
}

void StringAppendF(std::wstring* dst, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  AppendV(dst, format, ap);
  va_end(ap);
}

void StringAppendV(std::wstring* dst, const wchar_t* format, va_list ap) {
  AppendV(dst, format, ap);
}

std::list<std::string> SplitString(const std::string& input, const std::string& delimiters) {
  std::list<std::string> result;
  Tokenize(input, delimiters, &result);
  return result;
}

std::list<std::wstring> SplitString(const std::wstring& input, const std::wstring& delimiters) {
  std::list<std::wstring> result;
  Tokenize(input, delimiters, &result);
  return result;
}

int StringTokenize(const std::string& input, const std::string& delimiters,
                   std::list<std::string>* output) {
  output->clear();
  return Tokenize(input, delimiters, output);
}

int StringTokenize(const std::wstring& input, const std::wstring& delimiters,
                   std::list<std::wstring>* output) {
  output->clear();
  return Tokenize(input, delimiters, output);
}

int StringReplaceAll(const std::string& find, const std::string& replace, std::string* output) {
  return ReplaceAll(find, replace, output);
}

int StringReplaceAll(const std::wstring& find, const std::wstring& replace,
                     std::wstring* output) {
  return ReplaceAll(find, replace, output);
}

void LowerString(std::string* text) {
  for (char& c : *text) c = ToLower(c);
}
void LowerString(std::wstring* text) {
  for (wchar_t& c : *text) c = ToLower(c);
}
void UpperString(std::string* text) {
  for (char& c : *text) c = ToUpper(c);
}
void UpperString(std::wstring* text) {
  for (wchar_t& c : *text) c = ToUpper(c);
}
std::string MakeLowerString(const std::string& text) {
  std::string copy(text);
  LowerString(&copy);
  return copy;
}
std::wstring MakeLowerString(const std::wstring& text) {
  std::wstring copy(text);
  LowerString(&copy);
  return copy;
}
std::string MakeUpperString(const std::string& text) {
  std::string copy(text);
  UpperString(&copy);
  return copy;
}
std::wstring MakeUpperString(const std::wstring& text) {
  std::wstring copy(text);
  UpperString(&copy);
  return copy;
}

void StringTrimLeft(std::string* text) { TrimLeft(text); }
void StringTrimLeft(std::wstring* text) { TrimLeft(text); }
void StringTrimRight(std::string* text) { TrimRight(text); }
void StringTrimRight(std::wstring* text) { TrimRight(text); }

// A null pointer is treated as an empty string, here and in the three overloads below.
std::string StringTrimLeft(const char* text) {
  std::string copy(text ? text : "");
  TrimLeft(&copy);
  return copy;
}
std::wstring StringTrimLeft(const wchar_t* text) {
  std::wstring copy(text ? text : L"");
  TrimLeft(&copy);
  return copy;
}
std::string StringTrimRight(const char* text) {
  std::string copy(text ? text : "");
  TrimRight(&copy);
  return copy;
}
std::wstring StringTrimRight(const wchar_t* text) {
  std::wstring copy(text ? text : L"");
  TrimRight(&copy);
  return copy;
}

void StringRemoveBlanks(std::string* text) { RemoveBlanks(text); }
void StringRemoveBlanks(std::wstring* text) { RemoveBlanks(text); }

// Overwrites |output|: resize sets its length to 2 * |length|, and every slot is rewritten.
// Example: the byte 0xAB gives kDigits[10] = 'a', then kDigits[11] = 'b'.
void BinaryToHexString(const void* binary, size_t length, std::string* output) {
  static const char kDigits[] = "0123456789abcdef";
  const unsigned char* bytes = static_cast<const unsigned char*>(binary);
  output->resize(length * 2);
  for (size_t i = 0; i < length; ++i) {
    (*output)[2 * i] = kDigits[bytes[i] >> 4];
    (*output)[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
}

std::string BinaryToHexString(const void* binary, size_t length) {
  std::string result;
  BinaryToHexString(binary, length, &result);
  return result;
}

std::string BinaryToHexString(const std::string& binary) {
  return BinaryToHexString(binary.data(), binary.size());
}

int HexCharToInt(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int HexStringToBinary(const char* input, size_t length, std::string* output) {
  std::string result;
  result.reserve(length / 2);
  // The check i + 1 < length keeps a whole pair in range, so a final odd digit is dropped: "ff0"
  // yields one byte, 0xFF.
  for (size_t i = 0; i + 1 < length; i += 2) {
    int high = HexCharToInt(input[i]);
    int low = HexCharToInt(input[i + 1]);
    // Stops at the first bad pair and reads no pairs after it, so "0g12" yields nothing.
    if (high < 0 || low < 0) break;
    result.push_back(static_cast<char>((high << 4) | low));
  }
  // Replaces whatever |output| held, even when no byte was decoded.
  output->swap(result);
  return static_cast<int>(output->size());
}

int HexStringToBinary(const std::string& input, std::string* output) {
  return HexStringToBinary(input.data(), input.size(), output);
}

// Packs each 3 input bytes into 24 bits and emits four 6-bit alphabet indices. Example: "foo" =
// 0x66 0x6F 0x6F gives v = 0x666F6F and indices 25, 38, 61, 47, which is "Zm9v". Always returns
// true.
bool Base64Encode(const std::string& input, std::string* output) {
  std::string result;
  result.reserve((input.size() + 2) / 3 * 4);
  const unsigned char* in = reinterpret_cast<const unsigned char*>(input.data());
  size_t i = 0;
  for (; i + 3 <= input.size(); i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    result.push_back(kBase64Alphabet[(v >> 18) & 63]);
    result.push_back(kBase64Alphabet[(v >> 12) & 63]);
    result.push_back(kBase64Alphabet[(v >> 6) & 63]);
    result.push_back(kBase64Alphabet[v & 63]);
  }
  // One leftover byte gives two characters plus "=="; two leftover bytes give three characters
  // plus "=". Example: "f" gives indices 25 and 32, so "Zg==".
  size_t rest = input.size() - i;
  if (rest > 0) {
    uint32_t v = in[i] << 16;
    if (rest == 2) v |= in[i + 1] << 8;
    result.push_back(kBase64Alphabet[(v >> 18) & 63]);
    result.push_back(kBase64Alphabet[(v >> 12) & 63]);
    result.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    result.push_back('=');
  }
  output->swap(result);
  return true;
}

bool Base64Decode(const std::string& input, std::string* output) {
  const size_t n = input.size();
  if (n == 0) {
    output->clear();
    return true;
  }
  // From here n is at least 4, so input[n - 2] is in range.
  if (n % 4 != 0) return false;
  size_t padding = 0;
  if (input[n - 1] == '=') padding = (input[n - 2] == '=') ? 2 : 1;
  std::string result;
  result.reserve(n / 4 * 3);
  for (size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) {
      // The padded positions of the last group shift in zero bits instead of being decoded. An '='
      // anywhere else reaches Base64Value and fails the call.
      if (last && j >= 4 - padding) {
        v <<= 6;
        continue;
      }
      int d = Base64Value(static_cast<unsigned char>(input[i + j]));
      // Returning here, before the swap, leaves |output| as it was.
      if (d < 0) return false;
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    // v holds 24 bits. Padding 2 keeps only the first byte and padding 1 the first two. Example:
    // "Zg==" gives v = 0x660000 and the single byte 0x66.
    result.push_back(static_cast<char>(v >> 16));
    if (!last || padding < 2) result.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (!last || padding < 1) result.push_back(static_cast<char>(v & 0xFF));
  }
  output->swap(result);
  return true;
}

}  // namespace qbase
