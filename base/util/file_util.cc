/*
 * Provides path string helpers for narrow and wide strings, followed by file I/O on POSIX
 * descriptors. Wide overloads convert the path to UTF-8 and forward to the narrow ones. The narrow
 * overloads refuse empty paths and embedded zeros before any system call. Reads of whole files go
 * through OpenRegularForRead, so FIFOs and devices are refused without blocking. Writes go through
 * AtomicFileWriter: it fills a temporary file beside the target, flushes and closes it, renames it
 * over the target, then flushes the folder. A process-wide test seam can make any of those writer
 * steps fail with a chosen errno.
 */
#include "base/util/file_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/util/utf_conv.h"

namespace qbase {

namespace {

template <typename Char>
bool IsSeparator(Char c) {
  // A 0 character never counts, whatever the table holds.
  return c != 0 && c == static_cast<Char>(kFilePathSeparator);
}

// Scans back from the end for the last separator and keeps it, so "/a/b.txt" gives "/a/". A path
// shorter than 2 characters or with no separator gives false and leaves *dir untouched.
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

// "/a/b.txt" gives "b.txt"; a path ending in a separator, such as "/a/", has no file name and
// gives false.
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

// The scan stops before index 0, so a leading mark as in ".bashrc" is no extension. The result
// keeps the mark: "a.b.c" gives ".c".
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

// The folder keeps its trailing separator, so "/a/b.txt" with "c" gives "/a/c"; this fails
// wherever ApartDirectory fails.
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

// Absolute means the first character is a separator; an empty path is relative.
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


namespace qbase {

namespace {

// kReadChunk is ReadFileToString's buffer and kCopyChunk is CopyFile's; both live on the heap, not
// the stack.
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kCopyChunk = 32 * 1024;

// A path with an embedded 0 would silently name another file.
bool UsablePath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

// A failed conversion makes every wide overload return its failure value without touching the file
// system.
bool Narrow(const std::wstring& path, std::string* out) { return WideToUTF8(path, out); }

// O_CLOEXEC is added to every open, so descriptors are not inherited across exec.
int OpenRetry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens |path| for reading without blocking on a FIFO, and keeps it only
// when it is a regular file. -1 with errno set otherwise (EISDIR/ENODEV
// standing for "not regular" are told apart by |not_regular|).
int OpenRegularForRead(const std::string& path, bool* not_regular) {
  *not_regular = false;
  if (!UsablePath(path)) {
    errno = ENOENT;
    return -1;
  }
  // O_NONBLOCK makes opening a FIFO with no writer return at once; O_NOCTTY keeps a terminal from
  // becoming the controlling one.
  int fd = OpenRetry(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    // close may overwrite errno, so fstat's error is saved and restored for the caller.
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    *not_regular = true;
    errno = EINVAL;
    return -1;
  }
  // Regular files never block; reads go on in the ordinary way.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// On every failure *out is left empty. Size is checked twice: first against fstat's size, then as
// bytes arrive, in case the file grew after fstat. With max_bytes 10, a 12-byte file returns
// kTooBig before any read. *error is set only for kMissing and kFailed.
FileReadStatus ReadRegularFile(const std::string& path, size_t max_bytes, std::string* out,
                               int* error) {
  if (error) *error = 0;
  out->clear();
  bool not_regular = false;
  int fd = OpenRegularForRead(path, &not_regular);
  if (fd < 0) {
    if (not_regular) return FileReadStatus::kNotRegular;
    if (error) *error = errno;
    return errno == ENOENT ? FileReadStatus::kMissing : FileReadStatus::kFailed;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    close(fd);
    return FileReadStatus::kTooBig;
  }
  if (st.st_size > 0) out->reserve(static_cast<size_t>(st.st_size));
  char chunk[16384];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = errno;
      close(fd);
      out->clear();
      return FileReadStatus::kFailed;
    }
    if (n == 0) break;
    if (out->size() + static_cast<size_t>(n) > max_bytes) {
      close(fd);
      out->clear();
      return FileReadStatus::kTooBig;
    }
    out->append(chunk, static_cast<size_t>(n));
  }
  close(fd);
  return FileReadStatus::kRead;
}

std::FILE* OpenRegularFileForRead(const std::string& path) {
  bool not_regular = false;
  int fd = OpenRegularForRead(path, &not_regular);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "rb");
  if (!file) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return file;
}

// |error| is consulted only for kFailed, through strerror_r; |max_bytes| only for kTooBig.
std::string FileReadStatusText(FileReadStatus status, int error, size_t max_bytes) {
  switch (status) {
    case FileReadStatus::kRead:
      return "read";
    case FileReadStatus::kMissing:
      return "no such file";
    case FileReadStatus::kNotRegular:
      return "not a regular file";
    case FileReadStatus::kTooBig:
      return "larger than " + std::to_string(max_bytes) + " bytes";
    case FileReadStatus::kFailed:
      break;
  }
  char text[128];
  return strerror_r(error, text, sizeof(text));
}

// Appends a separator so a file name can be joined directly; fails whenever getcwd fails,
// including when the path does not fit the buffer.
bool GetCurrentDirectory(std::string* out) {
  char buffer[512];
  if (!getcwd(buffer, sizeof(buffer))) return false;
  *out = buffer;
  *out += kFilePathSeparator;
  return true;
}

// Building into a local and swapping leaves *out untouched on failure.
bool GetCurrentDirectory(std::wstring* out) {
  std::string narrow;
  std::wstring wide;
  if (!GetCurrentDirectory(&narrow) || !UTF8ToWide(narrow, &wide)) return false;
  out->swap(wide);
  return true;
}

// A directory is tested by opening it, so one that cannot be opened counts as missing. A file is
// tested with access(F_OK), which a directory also passes.
bool PathExists(const char* path, bool is_directory) {
  if (!path) return false;
  if (is_directory) {
    DIR* dir = opendir(path);
    if (!dir) return false;
    closedir(dir);
    return true;
  }
  return access(path, F_OK) == 0;
}

bool PathExists(const wchar_t* path, bool is_directory) {
  return path && FilePathExists(std::wstring(path), is_directory);
}

bool FilePathExists(const std::string& path, bool is_directory) {
  return UsablePath(path) && PathExists(path.c_str(), is_directory);
}

bool FilePathExists(const std::wstring& path, bool is_directory) {
  std::string narrow;
  return Narrow(path, &narrow) && FilePathExists(narrow, is_directory);
}

// fopen is retried while it fails with EINTR; a null mode gives nullptr.
FILE* OpenFile(const std::string& path, const char* mode) {
  if (!UsablePath(path) || !mode) return nullptr;
  FILE* file;
  do {
    file = fopen(path.c_str(), mode);
  } while (!file && errno == EINTR);
  return file;
}

FILE* OpenFile(const std::wstring& path, const char* mode) {
  std::string narrow;
  return Narrow(path, &narrow) ? OpenFile(narrow, mode) : nullptr;
}

// A null FILE counts as closed successfully.
bool CloseFile(FILE* file) { return !file || fclose(file) == 0; }

// Does a single read, so it may return fewer than |length| bytes. The result is the byte count, or
// -1 when the open, the read or the close fails.
int ReadFileData(const std::string& path, char* buffer, size_t length) {
  if (!UsablePath(path)) return -1;
  int fd = OpenRetry(path.c_str(), O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = read(fd, buffer, length);
  } while (n < 0 && errno == EINTR);
  if (close(fd) != 0 || n < 0) return -1;
  return static_cast<int>(n);
}

int ReadFileData(const std::wstring& path, char* buffer, size_t length) {
  std::string narrow;
  return Narrow(path, &narrow) ? ReadFileData(narrow, buffer, length) : -1;
}

// Appends to *out without clearing it, so bytes read before an error stay appended. ferror tells a
// read error apart from end of file.
bool ReadFileToString(const std::string& path, std::string* out) {
  bool not_regular = false;
  int fd = OpenRegularForRead(path, &not_regular);
  if (fd < 0) return false;
  FILE* file = fdopen(fd, "rb");
  if (!file) {
    close(fd);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kReadChunk]);
  size_t n;
  while ((n = fread(chunk.get(), 1, kReadChunk, file)) > 0) out->append(chunk.get(), n);
  const bool failed = ferror(file) != 0;
  fclose(file);
  return !failed;
}

bool ReadFileToString(const std::wstring& path, std::string* out) {
  std::string narrow;
  return Narrow(path, &narrow) && ReadFileToString(narrow, out);
}

// Lengths above INT32_MAX are refused so the returned count fits an int; null data is allowed only
// with length 0.
int WriteFileData(const std::string& path, const char* data, size_t length) {
  if (!UsablePath(path) || (length > 0 && !data) || length > INT32_MAX) return -1;
  AtomicFileWriter writer;
  if (!writer.Open(path)) return -1;
  if (!writer.Write(data, length) || !writer.Commit()) return -1;
  return static_cast<int>(length);
}

int WriteFileData(const std::wstring& path, const char* data, size_t length) {
  std::string narrow;
  return Narrow(path, &narrow) ? WriteFileData(narrow, data, length) : -1;
}

int WriteFile(const std::string& path, const std::string& data) {
  return WriteFileData(path, data.data(), data.size());
}

int WriteFile(const std::wstring& path, const std::string& data) {
  return WriteFileData(path, data.data(), data.size());
}

bool WriteFile(const std::wstring& path, const std::wstring& text) {
  std::string utf8;
  if (!WideToUTF8(text, &utf8)) return false;
  return WriteFile(path, utf8) > 0;
}

// The destination changes only through Commit, which runs only after every read succeeded, so a
// failed copy leaves any existing destination as it was.
bool CopyFile(const std::string& source, const std::string& destination) {
  if (!UsablePath(source) || !UsablePath(destination)) return false;
  int in = OpenRetry(source.c_str(), O_RDONLY);
  if (in < 0) return false;
  AtomicFileWriter writer;
  if (!writer.Open(destination)) {
    close(in);
    return false;
  }
  std::unique_ptr<char[]> chunk(new char[kCopyChunk]);
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, chunk.get(), kCopyChunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error marks failure and ends the loop; 0 is end of file.
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!writer.Write(chunk.get(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  // A failed close of the source also fails the copy, before anything is committed.
  ok = (close(in) == 0) && ok;
  return ok && writer.Commit();
}

bool CopyFile(const std::wstring& source, const std::wstring& destination) {
  std::string from, to;
  return Narrow(source, &from) && Narrow(destination, &to) && CopyFile(from, to);
}

// A missing path (ENOENT, or ENOTDIR from a component that is a file) counts as deleted. A
// directory is left in place and returns true. unlink removes a symbolic link itself, not its
// target.
bool DeleteFile(const std::string& path) {
  if (!UsablePath(path)) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
  if (S_ISDIR(st.st_mode)) return true;
  return unlink(path.c_str()) == 0;
}

bool DeleteFile(const std::wstring& path) {
  std::string narrow;
  return Narrow(path, &narrow) && DeleteFile(narrow);
}

// Returns -1 for directories and for paths that cannot be stat'ed.
int64_t GetFileSize(const std::string& path) {
  if (!UsablePath(path)) return -1;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t GetFileSize(const std::wstring& path) {
  std::string narrow;
  return Narrow(path, &narrow) ? GetFileSize(narrow) : -1;
}

// Loops over partial writes, advancing through |data| until all |length| bytes are written; EINTR
// is retried.
bool WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

namespace {

// Atomic so a seam set on one thread is seen by writers on any other.
std::atomic<AtomicWriteSeam*> g_write_seam{nullptr};

// 0, or the errno the test seam makes |step| fail with.
int SeamError(AtomicWriteStep step, const std::string& target) {
  AtomicWriteSeam* seam = g_write_seam.load();
  return seam && *seam ? (*seam)(step, target) : 0;
}

}  // namespace

void SetAtomicWriteSeamForTesting(AtomicWriteSeam* seam) { g_write_seam.store(seam); }

// Abort first discards any earlier temporary file. With |fixed_suffix|, a stale file of that name
// is unlinked, and O_EXCL|O_NOFOLLOW make the open fail rather than reuse an existing file or
// link. Without it, mkostemp picks a unique "path.XXXXXX".
bool AtomicFileWriter::Open(const std::string& path, const char* fixed_suffix) {
  Abort();
  error_ = 0;
  path_ = path;
  if (fixed_suffix) {
    temp_ = path + fixed_suffix;
    if (unlink(temp_.c_str()) != 0 && errno != ENOENT) {
      temp_.clear();
      return Fail();
    }
    fd_ = OpenRetry(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  } else {
    temp_ = path + ".XXXXXX";
    fd_ = mkostemp(&temp_[0], O_CLOEXEC);  // mode 0600
  }
  if (fd_ < 0) {
    temp_.clear();
    return Fail();
  }
  return true;
}

// Writing before a successful Open fails; the seam is consulted before each write.
bool AtomicFileWriter::Write(const char* data, size_t length) {
  if (fd_ < 0) return false;
  if (int e = SeamError(AtomicWriteStep::kWrite, path_)) {
    errno = e;
    return Fail();
  }
  if (!WriteAll(fd_, data, length)) return Fail();
  return true;
}

// The order matters: data is fsynced before the rename, so the new name never points at unflushed
// contents.
bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  // Each step as a call that may fail, through the test seam first.
  auto step = [this](AtomicWriteStep which, const std::function<int()>& call) {
    if (int e = SeamError(which, path_)) {
      errno = e;
      return false;
    }
    return call() == 0;
  };
  if (!step(AtomicWriteStep::kSyncFile, [this] { return fsync(fd_); })) return Fail();
  // fd_ is cleared before closing so that a later Fail, through Abort, does not close the
  // descriptor a second time.
  int fd = fd_;
  fd_ = -1;
  bool closed = false;  // close() frees the descriptor even when it fails
  if (!step(AtomicWriteStep::kClose, [&] {
        closed = true;
        return close(fd);
      })) {
    const int e = errno;
    // closed stays false only when the seam failed the step before close ran, so the descriptor is
    // closed here.
    if (!closed) close(fd);
    errno = e;
    return Fail();
  }
  if (!step(AtomicWriteStep::kRename, [this] { return rename(temp_.c_str(), path_.c_str()); }))
    return Fail();
  // After the rename the temporary name no longer exists, so a later Abort has nothing to unlink.
  temp_.clear();
  // The file is in place; a folder that cannot be flushed (some file systems
  // refuse it) does not undo that.
  std::string dir;
  // The result is ignored; a path with no folder part syncs ".".
  step(AtomicWriteStep::kSyncFolder,
       [&] { return SyncDirectory(FilePathApartDirectory(path_, &dir) ? dir : std::string()) ? 0 : -1; });
  return true;
}

// Closes and unlinks whatever is open; a second call finds nothing left and does nothing.
void AtomicFileWriter::Abort() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
}

// close and unlink in Abort may change errno, so the first error is recorded in error_ and
// restored.
bool AtomicFileWriter::Fail() {
  error_ = errno;
  Abort();
  errno = error_;
  return false;
}

// *error is written only on failure and holds the errno of the step that failed.
bool WriteFileAtomically(const std::string& path, const std::string& data,
                         const char* fixed_suffix, int* error) {
  AtomicFileWriter writer;
  bool ok = writer.Open(path, fixed_suffix) && writer.Write(data) && writer.Commit();
  if (!ok && error) *error = writer.error();
  return ok;
}

// An empty folder name means the current folder.
bool SyncDirectory(const std::string& dir) {
  int fd = OpenRetry(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Each prefix up to the next separator is made in turn. For "/a/b" the search starts at index 1,
// giving "/a" and then "/a/b" at npos. Only new folders get mode 0700; existing ones keep their
// mode.
bool CreatePrivateDirectories(const std::string& path) {
  if (path.empty()) return false;
  // Walk down from the root, creating what is missing.
  for (size_t end = path.find(kFilePathSeparator, 1);; end = path.find(kFilePathSeparator, end + 1)) {
    const std::string prefix = path.substr(0, end);
    // An existing entry (EEXIST) is accepted even if it is a file; the final PathExists check then
    // fails unless the path is a directory.
    if (!prefix.empty() && mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  return PathExists(path.c_str(), true);
}

}  // namespace qbase
