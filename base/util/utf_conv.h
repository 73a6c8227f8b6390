// Conversions between UTF-8, UTF-16 and wide (32-bit) strings, and validity
// tests for UTF-8 and the Chinese double-byte encodings.
//
// The conversions are lenient about surrogates: an unpaired surrogate or a
// code point above U+10FFFF becomes U+FFFD. Malformed UTF-8 (anything the
// Unicode legality test refuses: overlong forms, encoded surrogates, stray
// continuation bytes, values above U+10FFFF) and input that ends inside a
// sequence are errors. A conversion yields either the whole text or, on
// error, an empty string (and false).
#ifndef BASE_UTIL_UTF_CONV_H_
#define BASE_UTIL_UTF_CONV_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace qbase {

enum ConversionResult {
  kConversionOK = 0,
  kSourceExhausted = 1,  // the input ends inside a sequence
  kTargetExhausted = 2,  // no room for the next character; call again
  kSourceIllegal = 3,    // malformed input
};

// Conversion cores: convert from [*source, source_end) into
// [*target, target_end), advancing both pointers past what was converted.
// On anything but kConversionOK, *source points at the sequence that stopped
// the conversion.
ConversionResult ConvertUTF8toUTF16(const uint8_t** source, const uint8_t* source_end,
                                    char16_t** target, char16_t* target_end);
ConversionResult ConvertUTF16toUTF8(const char16_t** source, const char16_t* source_end,
                                    uint8_t** target, uint8_t* target_end);
ConversionResult ConvertUTF8toUTF32(const uint8_t** source, const uint8_t* source_end,
                                    char32_t** target, char32_t* target_end);
ConversionResult ConvertUTF32toUTF8(const char32_t** source, const char32_t* source_end,
                                    uint8_t** target, uint8_t* target_end);
ConversionResult ConvertUTF16toUTF32(const char16_t** source, const char16_t* source_end,
                                     char32_t** target, char32_t* target_end);
ConversionResult ConvertUTF32toUTF16(const char32_t** source, const char32_t* source_end,
                                     char16_t** target, char16_t* target_end);

// Each replaces |output|; false (and an empty output) on error.
bool UTF8ToUTF16(const char* utf8, size_t length, std::u16string* output);
bool UTF8ToUTF16(const std::string& utf8, std::u16string* output);
bool UTF16ToUTF8(const char16_t* utf16, size_t length, std::string* output);
bool UTF16ToUTF8(const std::u16string& utf16, std::string* output);
bool UTF8ToWide(const char* utf8, size_t length, std::wstring* output);
bool UTF8ToWide(const std::string& utf8, std::wstring* output);
bool WideToUTF8(const wchar_t* wide, size_t length, std::string* output);
bool WideToUTF8(const std::wstring& wide, std::string* output);
bool UTF16ToWide(const char16_t* utf16, size_t length, std::wstring* output);
bool UTF16ToWide(const std::u16string& utf16, std::wstring* output);
bool WideToUTF16(const wchar_t* wide, size_t length, std::u16string* output);
bool WideToUTF16(const std::wstring& wide, std::u16string* output);

// Structure test by lead byte (1 byte 00-7F, 2 C0-DF, 3 E0-EF, 4 F0-F7; every
// following byte 80-BF; the sequences must end exactly at the end). Overlong
// forms and encoded surrogates pass this test.
bool IsUTF8(const char* text, size_t length);
// Double-byte tests: bytes below 0x80 stand alone; any other byte must start
// a pair whose bytes lie in the encoding's ranges.
bool IsGB2312(const char* text, size_t length);  // A1-E7, A1-FE
bool IsGBK(const char* text, size_t length);     // 81-FE, 40-FE
bool IsBig5(const char* text, size_t length);    // A1-F9, 40-7E or A1-FE

}  // namespace qbase

#endif  // BASE_UTIL_UTF_CONV_H_
