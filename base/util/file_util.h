// Path splitting and whole-file helpers. Paths are byte strings (UTF-8);
// every helper also exists for wide paths, which are converted to UTF-8 and
// handed to the byte-string form. No helper logs or throws: failures are the
// bool / -1 results, and output strings change only on success.
#ifndef BASE_UTIL_FILE_UTIL_H_
#define BASE_UTIL_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace qbase {

// The path separator and the extension mark.
constexpr char kFilePathSeparator = '/';
constexpr char kFileExtensionMark = '.';

bool IsFilePathSeparator(char c);
bool IsFilePathSeparator(wchar_t c);

bool FilePathIsAbsolute(const std::string& path);
bool FilePathIsAbsolute(const std::wstring& path);

// Everything from the last "." to the end, the dot included. False when the
// path is shorter than 2 characters or has no "." after its first character.
bool FilePathExtension(const std::string& path, std::string* ext);
bool FilePathExtension(const std::wstring& path, std::wstring* ext);

// Everything up to and including the last separator. False for paths of 0 or
// 1 characters or without a separator.
bool FilePathApartDirectory(const std::string& path, std::string* dir);
bool FilePathApartDirectory(const std::wstring& path, std::wstring* dir);

// Everything after the last separator. False for paths of 0 or 1 characters,
// without a separator, or ending with one.
bool FilePathApartFileName(const std::string& path, std::string* name);
bool FilePathApartFileName(const std::wstring& path, std::wstring* name);

// The directory part of |path| followed by |name|.
bool FilePathReplaceFileName(const std::string& path, const std::string& name,
                             std::string* out);
bool FilePathReplaceFileName(const std::wstring& path, const std::wstring& name,
                             std::wstring* out);

}  // namespace qbase

#endif  // BASE_UTIL_FILE_UTIL_H_
