// Text helpers: printf-style formatting into strings, splitting, replacing,
// ASCII case changes, trimming, lower-case hex and Base64. Most exist in a
// narrow (byte string, UTF-8 by convention) and a wide (32-bit) form that
// behave alike. All are safe to call from any thread.
#ifndef BASE_UTIL_STRING_UTIL_H_
#define BASE_UTIL_STRING_UTIL_H_

#include <cstdarg>
#include <cstddef>
#include <list>
#include <string>

namespace qbase {

// Formatting. Text of up to 1023 characters is formatted on the stack; longer
// text through a heap buffer that doubles from 1024 up to 32 MiB (characters);
// text that needs more, or a formatting error, appends nothing.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
const std::string& SStringPrintf(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void StringAppendF(std::string* dst, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void StringAppendV(std::string* dst, const char* format, va_list ap)
    __attribute__((format(printf, 2, 0)));

std::wstring StringPrintf(const wchar_t* format, ...);
const std::wstring& SStringPrintf(std::wstring* dst, const wchar_t* format, ...);
void StringAppendF(std::wstring* dst, const wchar_t* format, ...);
void StringAppendV(std::wstring* dst, const wchar_t* format, va_list ap);

// The non-empty runs of characters not in |delimiters|, in order (runs of
// delimiters count as one).
std::list<std::string> SplitString(const std::string& input, const std::string& delimiters);
std::list<std::wstring> SplitString(const std::wstring& input, const std::wstring& delimiters);

// Empties |output|, then appends the same tokens as SplitString; returns
// their number.
int StringTokenize(const std::string& input, const std::string& delimiters,
                   std::list<std::string>* output);
int StringTokenize(const std::wstring& input, const std::wstring& delimiters,
                   std::list<std::wstring>* output);

// Replaces every non-overlapping occurrence of |find|, scanning from the
// left (replaced text is not scanned again); returns the number replaced.
// An empty |find| replaces nothing.
int StringReplaceAll(const std::string& find, const std::string& replace, std::string* output);
int StringReplaceAll(const std::wstring& find, const std::wstring& replace,
                     std::wstring* output);

// ASCII case changes; other characters are left alone.
void LowerString(std::string* text);
void LowerString(std::wstring* text);
void UpperString(std::string* text);
void UpperString(std::wstring* text);
std::string MakeLowerString(const std::string& text);
std::wstring MakeLowerString(const std::wstring& text);
std::string MakeUpperString(const std::string& text);
std::wstring MakeUpperString(const std::wstring& text);

// Trimming. A blank is a space or a character below 30 (30 and 31 count as
// text; bytes of multi-byte UTF-8 characters are text).
void StringTrimLeft(std::string* text);
void StringTrimLeft(std::wstring* text);
void StringTrimRight(std::string* text);
void StringTrimRight(std::wstring* text);
std::string StringTrimLeft(const char* text);
std::wstring StringTrimLeft(const wchar_t* text);
std::string StringTrimRight(const char* text);
std::wstring StringTrimRight(const wchar_t* text);
// Drops every blank anywhere in |text|.
void StringRemoveBlanks(std::string* text);
void StringRemoveBlanks(std::wstring* text);

// Two lower-case hex digits per byte, high nibble first.
std::string BinaryToHexString(const void* binary, size_t length);
void BinaryToHexString(const void* binary, size_t length, std::string* output);
std::string BinaryToHexString(const std::string& binary);

// 0-15 for a hex digit (either case), else -1.
int HexCharToInt(char c);

// Decodes pairs of hex digits from the start, stopping at the first pair that
// holds a non-hex character; a final odd digit is ignored. |output| holds
// exactly the decoded bytes; returns their number.
int HexStringToBinary(const char* input, size_t length, std::string* output);
int HexStringToBinary(const std::string& input, std::string* output);

// RFC 4648 Base64 with "=" padding and no line breaks. Decoding accepts an
// empty input; otherwise the length must be a multiple of 4 and only one or
// two trailing "=" may appear. On failure |output| is left unchanged.
bool Base64Encode(const std::string& input, std::string* output);
bool Base64Decode(const std::string& input, std::string* output);

}  // namespace qbase

#endif  // BASE_UTIL_STRING_UTIL_H_
