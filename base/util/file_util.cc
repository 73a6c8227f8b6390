#include "base/util/file_util.h"

namespace qbase {

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  // A 0 character never counts, whatever the table holds.
  return c != 0 && c == static_cast<Char>(kFilePathSeparator);
}

template <typename String>
bool ApartDirectory(const String& path, String* dir) {
  if (path.size() < 2) return false;
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) {
      *dir = path.substr(0, i + 1);
      return true;
    }
  }
  return false;
}

template <typename String>
bool ApartFileName(const String& path, String* name) {
  if (path.size() < 2) return false;
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) {
      if (i + 1 == path.size()) return false;
      *name = path.substr(i + 1);
      return true;
    }
  }
  return false;
}

template <typename String>
bool Extension(const String& path, String* ext) {
  if (path.size() < 2) return false;
  for (size_t i = path.size(); i-- > 1;) {
    if (path[i] == static_cast<typename String::value_type>(kFileExtensionMark)) {
      *ext = path.substr(i);
      return true;
    }
  }
  return false;
}

template <typename String>
bool ReplaceFileName(const String& path, const String& name, String* out) {
  String dir;
  if (!ApartDirectory(path, &dir)) return false;
  *out = dir + name;
  return true;
}

}  // namespace

bool IsFilePathSeparator(char c) { return IsSeparator(c); }
bool IsFilePathSeparator(wchar_t c) { return IsSeparator(c); }

bool FilePathIsAbsolute(const std::string& path) {
  return !path.empty() && IsSeparator(path[0]);
}
bool FilePathIsAbsolute(const std::wstring& path) {
  return !path.empty() && IsSeparator(path[0]);
}

bool FilePathExtension(const std::string& path, std::string* ext) {
  return Extension(path, ext);
}
bool FilePathExtension(const std::wstring& path, std::wstring* ext) {
  return Extension(path, ext);
}

bool FilePathApartDirectory(const std::string& path, std::string* dir) {
  return ApartDirectory(path, dir);
}
bool FilePathApartDirectory(const std::wstring& path, std::wstring* dir) {
  return ApartDirectory(path, dir);
}

bool FilePathApartFileName(const std::string& path, std::string* name) {
  return ApartFileName(path, name);
}
bool FilePathApartFileName(const std::wstring& path, std::wstring* name) {
  return ApartFileName(path, name);
}

bool FilePathReplaceFileName(const std::string& path, const std::string& name,
                             std::string* out) {
  return ReplaceFileName(path, name, out);
}
bool FilePathReplaceFileName(const std::wstring& path, const std::wstring& name,
                             std::wstring* out) {
  return ReplaceFileName(path, name, out);
}

}  // namespace qbase
