/*
 * Converts text among UTF-8, UTF-16 and 32-bit wide strings, and tests byte strings against UTF-8
 * and double-byte encodings. Each public core pairs one decoder, which turns the units at the
 * source cursor into a single code point, with one encoder that writes that code point as one to
 * four target units. Convert steps both cursors and stops at the first error or when the next
 * character would not fit. The string entry points wrap a core in ConvertString, which reruns it
 * over a fixed stack buffer after each kTargetExhausted and appends each filled part. The validity
 * tests stand apart: IsUTF8 checks only sequence structure through a lead-byte table, and the
 * double-byte tests share one pair scanner.
 */
#include "base/util/utf_conv.h"

#include <array>

namespace qbase {

namespace {

// U+FFFD, written in place of an unpaired surrogate or an out-of-range 32-bit value.
constexpr char32_t kReplacement = 0xFFFD;
// Highest Unicode code point; DecodeUTF32 turns any larger 32-bit input into kReplacement.
constexpr char32_t kMaxLegal = 0x10FFFF;
// Surrogate ranges: D800-DBFF is the high unit that opens a pair, DC00-DFFF the low unit that
// closes it.
constexpr char32_t kHighFirst = 0xD800;
constexpr char32_t kHighLast = 0xDBFF;
constexpr char32_t kLowFirst = 0xDC00;
constexpr char32_t kLowLast = 0xDFFF;

// Covers both halves, so DecodeUTF32 treats any 32-bit surrogate value as unpaired.
bool IsSurrogate(char32_t c) { return c >= kHighFirst && c <= kLowLast; }

// Number of bytes that follow a lead byte (5- and 6-byte leads included so
// that a cut-off sequence is told from a malformed one).
int TrailingBytes(uint8_t lead) {
  // Bytes 80-BF land here too, so a stray continuation byte is handed to IsLegalUTF8 as a one-byte
  // sequence and refused there.
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 1;
  if (lead < 0xF0) return 2;
  if (lead < 0xF8) return 3;
  if (lead < 0xFC) return 4;
  return 5;
}

// The Unicode legality test for one whole sequence of |length| bytes.
bool IsLegalUTF8(const uint8_t* s, int length) {
  // Lengths 5 and 6 come only from leads F8-FF and are never legal.
  if (length > 4) return false;
  if (length == 1) return s[0] < 0x80;
  const uint8_t lead = s[0];
  // C0 and C1 could only start overlong two-byte forms, and F5-FF would exceed U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return false;
  const uint8_t second = s[1];
  // The second byte's range depends on the lead: E0 needs A0-BF to rule out overlong three-byte
  // forms, ED needs 80-9F to rule out U+D800-DFFF, F0 needs 90-BF to rule out overlong four-byte
  // forms, and F4 needs 80-8F to stay at or below U+10FFFF.
  switch (lead) {
    case 0xE0:
      if (second < 0xA0 || second > 0xBF) return false;
      break;
    case 0xED:
      if (second < 0x80 || second > 0x9F) return false;
      break;
    case 0xF0:
      if (second < 0x90 || second > 0xBF) return false;
      break;
    case 0xF4:
      if (second < 0x80 || second > 0x8F) return false;
      break;
    default:
      if (second < 0x80 || second > 0xBF) return false;
  }
  for (int i = 2; i < length; ++i) {
    if (s[i] < 0x80 || s[i] > 0xBF) return false;
  }
  return true;
}

// Decodes the sequence at |*source|; on success advances |*next|.
ConversionResult DecodeUTF8(const uint8_t* source, const uint8_t* end, char32_t* out,
                            const uint8_t** next) {
  // Length is checked before legality, so a sequence cut off by the end reports kSourceExhausted
  // even when the bytes present are already bad; e.g. E4 B8 at the end gives trailing 2 with only
  // 2 bytes left.
  const int trailing = TrailingBytes(*source);
  if (trailing >= end - source) return kSourceExhausted;
  if (!IsLegalUTF8(source, trailing + 1)) return kSourceIllegal;
  char32_t c;
  switch (trailing) {
    case 0:
      c = source[0];
      break;
    case 1:
      // Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
      c = ((source[0] & 0x1Fu) << 6) | (source[1] & 0x3Fu);
      break;
    case 2:
      c = ((source[0] & 0x0Fu) << 12) | ((source[1] & 0x3Fu) << 6) | (source[2] & 0x3Fu);
      break;
    // Only three trailing bytes reach here, because IsLegalUTF8 refused any longer sequence.
    default:
      c = ((source[0] & 0x07u) << 18) | ((source[1] & 0x3Fu) << 12) |
          ((source[2] & 0x3Fu) << 6) | (source[3] & 0x3Fu);
  }
  *out = c;
  *next = source + trailing + 1;
  return kConversionOK;
}

// Decodes the unit(s) at |source|: a pair becomes one code point, an
// unpaired surrogate U+FFFD; a high surrogate as the last unit is a cut-off
// sequence.
template <typename Unit16>
ConversionResult DecodeUTF16(const Unit16* source, const Unit16* end, char32_t* out,
                             const Unit16** next) {
  char32_t c = source[0];
  if (c >= kHighFirst && c <= kHighLast) {
    if (end - source < 2) return kSourceExhausted;
    char32_t low = source[1];
    // A high/low pair combines into one code point: D83D DE00 gives (0x3D << 10) + 0x200 + 0x10000
    // = 0x1F600.
    if (low >= kLowFirst && low <= kLowLast) {
      *out = ((c - kHighFirst) << 10) + (low - kLowFirst) + 0x10000;
      *next = source + 2;
      return kConversionOK;
    }
    // A high unit followed by anything other than a low unit becomes U+FFFD and only the high unit
    // is consumed, so the unit after it is decoded on its own.
    c = kReplacement;
  } else if (c >= kLowFirst && c <= kLowLast) {
    c = kReplacement;
  }
  *out = c;
  *next = source + 1;
  return kConversionOK;
}

ConversionResult DecodeUTF32(const char32_t* source, const char32_t*, char32_t* out,
                             const char32_t** next) {
  char32_t c = *source;
  // A negative wchar_t arrives as a large unsigned value and fails the range test, so it is
  // replaced too.
  if (IsSurrogate(c) || c > kMaxLegal) c = kReplacement;
  *out = c;
  *next = source + 1;
  return kConversionOK;
}

// Writes one to four bytes; the decoders yield only values up to U+10FFFF, so the four-byte branch
// never sees a larger code point.
int EncodeUTF8(char32_t c, uint8_t* out) {
  if (c < 0x80) {
    out[0] = static_cast<uint8_t>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<uint8_t>(0xF0 | (c >> 18));
  out[1] = static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<uint8_t>(0x80 | (c & 0x3F));
  return 4;
}

// Splits code points at or above 0x10000 into a pair: 0x1F600 minus 0x10000 is 0xF600, giving D800
// + 0x3D = D83D and DC00 + 0x200 = DE00.
int EncodeUTF16(char32_t c, char16_t* out) {
  if (c < 0x10000) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(kHighFirst + (c >> 10));
  out[1] = static_cast<char16_t>(kLowFirst + (c & 0x3FF));
  return 2;
}

int EncodeUTF32(char32_t c, char32_t* out) {
  out[0] = c;
  return 1;
}

// Drives one decoder and one encoder over the ranges. Decoders only yield
// legal scalar values, so every encoder is total.
template <typename From, typename To, typename Decode, typename Encode>
ConversionResult Convert(const From** source, const From* source_end, To** target,
                         To* target_end, Decode decode, Encode encode) {
  ConversionResult result = kConversionOK;
  const From* s = *source;
  To* t = *target;
  while (s < source_end) {
    char32_t c;
    const From* next;
    // On an error the loop breaks with s still at the failing sequence, which is where the header
    // says *source is left.
    result = decode(s, source_end, &c, &next);
    if (result != kConversionOK) break;
    To units[4];
    int n = encode(c, units);
    // A character is written whole or not at all: with one unit of room and a two-unit pair to
    // write, nothing is written and s stays before that character, so a later call resumes there.
    if (target_end - t < n) {
      result = kTargetExhausted;
      break;
    }
    for (int i = 0; i < n; ++i) *t++ = units[i];
    s = next;
  }
  *source = s;
  *target = t;
  return result;
}

// Runs a core over the whole input with an 8 KiB output buffer, appending
// chunk by chunk; any error empties the output.
template <typename From, typename To, typename OutString, typename Core>
bool ConvertString(const From* input, size_t length, OutString* output, Core core) {
  // 4096 UTF-16 units, 8192 bytes of UTF-8 or 4096 wide characters.
  constexpr size_t kChunk = sizeof(To) == 1 ? 8192 : 4096;
  // Clearing first means the output never keeps its earlier contents, whether the call succeeds or
  // fails.
  output->clear();
  std::array<To, kChunk> buffer;
  const From* source = input;
  const From* end = input + length;
  for (;;) {
    To* target = buffer.data();
    // Each pass resumes from where the last one left source and writes from the start of buffer.
    ConversionResult r = core(&source, end, &target, buffer.data() + kChunk);
    output->append(reinterpret_cast<const typename OutString::value_type*>(buffer.data()),
                   target - buffer.data());
    // kTargetExhausted means the buffer filled; its contents are already appended, so the loop
    // reruns with an empty buffer. A character needs at most four units and the chunk holds
    // thousands, so each pass makes progress.
    if (r == kConversionOK) return true;
    if (r != kTargetExhausted) {
      // Text appended from earlier chunks is discarded along with the failing one.
      output->clear();
      return false;
    }
  }
}

// Bytes below 0x80 stand alone; any other byte must be a lead in [first_lo, first_hi] followed by
// an accepted second byte, and a lead as the final byte fails, e.g. 'a' B0.
bool DoubleByte(const char* text, size_t length, uint8_t first_lo, uint8_t first_hi,
                bool (*second_ok)(uint8_t)) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    if (s[i] < first_lo || s[i] > first_hi) return false;
    if (i + 1 >= length || !second_ok(s[i + 1])) return false;
    i += 2;
  }
  return true;
}

// Lead-byte table of the structure test: sequence length, 0 = cannot lead.
constexpr std::array<uint8_t, 256> MakeUTF8LeadTable() {
  // Filled at compile time; continuation bytes 80-BF and leads F8-FF get 0, so they can never
  // start a sequence.
  std::array<uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    if (b < 0x80)
      table[b] = 1;
    else if (b < 0xC0)
      table[b] = 0;
    else if (b < 0xE0)
      table[b] = 2;
    else if (b < 0xF0)
      table[b] = 3;
    else if (b < 0xF8)
      table[b] = 4;
    else
      table[b] = 0;
  }
  return table;
}

constexpr std::array<uint8_t, 256> kUTF8Lead = MakeUTF8LeadTable();

}  // namespace

// The cores differ only in their decoder and encoder: UTF-16 input uses the pairing decoder, and
// 32-bit input uses the range-checking one.
ConversionResult ConvertUTF8toUTF16(const uint8_t** source, const uint8_t* source_end,
                                    char16_t** target, char16_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF8, EncodeUTF16);
}

ConversionResult ConvertUTF16toUTF8(const char16_t** source, const char16_t* source_end,
                                    uint8_t** target, uint8_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF16<char16_t>, EncodeUTF8);
}

ConversionResult ConvertUTF8toUTF32(const uint8_t** source, const uint8_t* source_end,
                                    char32_t** target, char32_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF8, EncodeUTF32);
}

ConversionResult ConvertUTF32toUTF8(const char32_t** source, const char32_t* source_end,
                                    uint8_t** target, uint8_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF32, EncodeUTF8);
}

ConversionResult ConvertUTF16toUTF32(const char16_t** source, const char16_t* source_end,
                                     char32_t** target, char32_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF16<char16_t>, EncodeUTF32);
}

ConversionResult ConvertUTF32toUTF16(const char32_t** source, const char32_t* source_end,
                                     char16_t** target, char16_t* target_end) {
  return Convert(source, source_end, target, target_end, DecodeUTF32, EncodeUTF16);
}

// ConvertString reinterprets wchar_t data as char32_t and back; this assertion stops the build
// wherever the two widths differ.
static_assert(sizeof(wchar_t) == 4, "wide strings hold 32-bit code points");

bool UTF8ToUTF16(const char* utf8, size_t length, std::u16string* output) {
  // The chars are read as uint8_t so that lead bytes compare as 80-FF rather than as negative
  // values.
  return ConvertString<uint8_t, char16_t>(reinterpret_cast<const uint8_t*>(utf8), length, output, ConvertUTF8toUTF16);
}

bool UTF16ToUTF8(const char16_t* utf16, size_t length, std::string* output) {
  return ConvertString<char16_t, uint8_t>(utf16, length, output, ConvertUTF16toUTF8);
}

bool UTF8ToWide(const char* utf8, size_t length, std::wstring* output) {
  return ConvertString<uint8_t, char32_t>(reinterpret_cast<const uint8_t*>(utf8), length, output, ConvertUTF8toUTF32);
}

bool WideToUTF8(const wchar_t* wide, size_t length, std::string* output) {
  return ConvertString<char32_t, uint8_t>(reinterpret_cast<const char32_t*>(wide), length, output, ConvertUTF32toUTF8);
}

bool UTF16ToWide(const char16_t* utf16, size_t length, std::wstring* output) {
  return ConvertString<char16_t, char32_t>(utf16, length, output, ConvertUTF16toUTF32);
}

bool WideToUTF16(const wchar_t* wide, size_t length, std::u16string* output) {
  return ConvertString<char32_t, char16_t>(reinterpret_cast<const char32_t*>(wide), length,
                                           output, ConvertUTF32toUTF16);
}

// These forms pass data and size on, so an embedded NUL is converted like any other character.
bool UTF8ToUTF16(const std::string& utf8, std::u16string* output) {
  return UTF8ToUTF16(utf8.data(), utf8.size(), output);
}
bool UTF16ToUTF8(const std::u16string& utf16, std::string* output) {
  return UTF16ToUTF8(utf16.data(), utf16.size(), output);
}
bool UTF8ToWide(const std::string& utf8, std::wstring* output) {
  return UTF8ToWide(utf8.data(), utf8.size(), output);
}
bool WideToUTF8(const std::wstring& wide, std::string* output) {
  return WideToUTF8(wide.data(), wide.size(), output);
}
bool UTF16ToWide(const std::u16string& utf16, std::wstring* output) {
  return UTF16ToWide(utf16.data(), utf16.size(), output);
}
bool WideToUTF16(const std::wstring& wide, std::u16string* output) {
  return WideToUTF16(wide.data(), wide.size(), output);
}

bool IsUTF8(const char* text, size_t length) {
  const uint8_t* s = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    // n is the sequence length the lead announces; n > length - i catches a sequence cut off by
    // the end without reading past it.
    const size_t n = kUTF8Lead[s[i]];
    if (n == 0 || n > length - i) return false;
    for (size_t k = 1; k < n; ++k) {
      // Each following byte must be 80-BF; the test is structural only, so C0 80 passes here
      // although the converters reject it.
      if (kUTF8Lead[s[i + k]] != 0 || s[i + k] >= 0xC0) return false;
    }
    i += n;
  }
  return true;
}

bool IsGB2312(const char* text, size_t length) {
  // GB2312 takes leads A1-E7 and second bytes A1-FE; E8 A1 fails here but passes GBK and Big5.
  return DoubleByte(text, length, 0xA1, 0xE7, [](uint8_t b) { return b >= 0xA1 && b <= 0xFE; });
}

bool IsGBK(const char* text, size_t length) {
  return DoubleByte(text, length, 0x81, 0xFE, [](uint8_t b) { return b >= 0x40 && b <= 0xFE; });
}

bool IsBig5(const char* text, size_t length) {
  // Big5 second bytes fall in two ranges with a gap from 7F to A0, so A4 7F fails here.
  return DoubleByte(text, length, 0xA1, 0xF9, [](uint8_t b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
  });
}

}  // namespace qbase
