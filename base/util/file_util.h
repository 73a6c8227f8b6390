// Path splitting and whole-file helpers. Paths are byte strings (UTF-8);
// every helper also exists for wide paths, which are converted to UTF-8 and
// handed to the byte-string form. No helper logs or throws: failures are the
// bool / -1 results, and output strings change only on success.
#ifndef BASE_UTIL_FILE_UTIL_H_
#define BASE_UTIL_FILE_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <functional>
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

// The working directory with "/" appended.
bool GetCurrentDirectory(std::string* out);
bool GetCurrentDirectory(std::wstring* out);

// Directory: it can be opened as one; file: anything exists at |path|.
bool PathExists(const char* path, bool is_directory);
bool PathExists(const wchar_t* path, bool is_directory);
bool FilePathExists(const std::string& path, bool is_directory);
bool FilePathExists(const std::wstring& path, bool is_directory);

// fopen, retried while interrupted by a signal.
FILE* OpenFile(const std::string& path, const char* mode);
FILE* OpenFile(const std::wstring& path, const char* mode);
// True for null, else whether fclose succeeded.
bool CloseFile(FILE* file);

// One read of at most |length| bytes from the start of the file; the byte
// count, or -1 when the file cannot be opened, read or closed.
int ReadFileData(const std::string& path, char* buffer, size_t length);
int ReadFileData(const std::wstring& path, char* buffer, size_t length);

// Appends the whole file to |out|. False when the file cannot be opened, is
// not a regular file (refused at once, never waited on) or a read fails (what
// was read before the failure stays appended).
bool ReadFileToString(const std::string& path, std::string* out);
bool ReadFileToString(const std::wstring& path, std::string* out);

// What ReadRegularFile found.
enum class FileReadStatus {
  kRead,        // the whole file is in |out|
  kMissing,     // no file at the path
  kNotRegular,  // a folder, FIFO, socket or device: refused unread
  kTooBig,      // more than the cap
  kFailed,      // open or read failed (errno in |error|)
};

// Reads the whole of |path| into |out| (replaced) when it is a regular file
// of at most |max_bytes|. The file is opened without blocking and examined
// before a byte is read, so a FIFO or a device (/dev/zero) is refused at
// once rather than waited on or read forever; a file that grows past the cap
// while being read is refused too. |error|, when given, receives errno for
// kMissing and kFailed (0 otherwise).
FileReadStatus ReadRegularFile(const std::string& path, size_t max_bytes, std::string* out,
                               int* error = nullptr);
// Opens |path| as a stdio stream ("rb") only when it is a regular file; a
// FIFO, device, socket or folder is refused at once (never waited on). Null
// otherwise, with errno set (EINVAL for a file that is not regular).
std::FILE* OpenRegularFileForRead(const std::string& path);

// Why a read failed, for a log line or a message: "no such file", "not a
// regular file", "larger than 65536 bytes", or the errno text.
std::string FileReadStatusText(FileReadStatus status, int error, size_t max_bytes);

// Replaces the file with |data|: written to a private (0600) temporary file
// beside it, flushed to disk, then renamed over |path|, so the old content
// survives any failure. The byte count, or -1 on failure.
int WriteFileData(const std::string& path, const char* data, size_t length);
int WriteFileData(const std::wstring& path, const char* data, size_t length);
int WriteFile(const std::string& path, const std::string& data);
int WriteFile(const std::wstring& path, const std::string& data);
// Writes |text| as UTF-8; true when at least one byte was written.
bool WriteFile(const std::wstring& path, const std::wstring& text);

// Copies |source| to |destination| (private, replaced in the same way as by
// WriteFileData). True when every read, write and close succeeded.
bool CopyFile(const std::string& source, const std::string& destination);
bool CopyFile(const std::wstring& source, const std::wstring& destination);

// Removes a file. A missing path counts as deleted; a directory is left
// alone and reported true.
bool DeleteFile(const std::string& path);
bool DeleteFile(const std::wstring& path);

// The size of a file; -1 when it cannot be examined or is a directory.
int64_t GetFileSize(const std::string& path);
int64_t GetFileSize(const std::wstring& path);

// Flushes a folder's entries to disk, so a file just renamed into it stays
// renamed after a crash. An empty |dir| is the current folder.
bool SyncDirectory(const std::string& dir);

// Writes all |length| bytes to |fd|, riding over short writes and EINTR.
// False on any other error (errno tells which).
bool WriteAll(int fd, const char* data, size_t length);

// The one way our files are replaced: the new content goes to a temporary
// file beside the target (mode 0600), which Commit flushes to disk (fsync),
// renames over the target and follows with a flush of the folder. A crash at
// any point leaves the old file or the new one, never a mix. A writer
// destroyed (or Aborted) before Commit removes its temporary file and leaves
// the target untouched. Used by WriteFile/CopyFile, the document store and
// HTTP downloads; no other code writes a file of ours in place.
//
// Threads: one writer is used by one thread at a time.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter() { Abort(); }
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // Creates the temporary file for |path|. With |fixed_suffix| it is
  // path + suffix (one left behind by a crash is removed first, and a
  // symbolic link there is refused); without, a fresh name path.XXXXXX.
  bool Open(const std::string& path, const char* fixed_suffix = nullptr);
  // The temporary file's descriptor (-1 when not open).
  int fd() const { return fd_; }
  bool Write(const char* data, size_t length);
  bool Write(const std::string& data) { return Write(data.data(), data.size()); }
  // Flushes, closes and renames over the target; false (with the temporary
  // file removed) when any step fails.
  bool Commit();
  void Abort();
  // errno of the last failure; 0 when none.
  int error() const { return error_; }

 private:
  bool Fail();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int error_ = 0;
};

// The file-system steps of an AtomicFileWriter, in the order Commit takes
// them after the writes.
enum class AtomicWriteStep { kWrite, kSyncFile, kClose, kRename, kSyncFolder };

// Tests: |seam| is called before every step of every writer with the step
// and the target path; a non-zero answer makes that step fail with it as
// errno, as the system call would (a failed folder flush is only logged by
// the caller's choice: Commit still succeeds, the file being in place). Null
// restores plain operation. Set it only while no writer runs.
using AtomicWriteSeam = std::function<int(AtomicWriteStep step, const std::string& target)>;
void SetAtomicWriteSeamForTesting(AtomicWriteSeam* seam);

// Replaces |path| with |data| through an AtomicFileWriter (see there for
// |fixed_suffix|). |error|, when given, receives errno on failure.
bool WriteFileAtomically(const std::string& path, const std::string& data,
                         const char* fixed_suffix = nullptr, int* error = nullptr);

// Creates |path| and every missing folder above it, each private (0700).
// Folders that already exist keep their mode. True when |path| is a folder
// afterwards.
bool CreatePrivateDirectories(const std::string& path);

}  // namespace qbase

#endif  // BASE_UTIL_FILE_UTIL_H_
