/*
 * Builds and reads the file-command messages of peer transfers, and handles the disk side of
 * receiving a file. Ids join a local time text with process-wide atomic counters, and command
 * texts are joined and split at "::". An offer longer than kPartSize is cut into numbered parts
 * that share one file id. A received path is first checked by SplitPeerPath; OpenBelow,
 * FinishBelow and RemovePartialBelow then walk its folders one descriptor at a time with openat,
 * so that no part below the base follows a link. Resume records are loaded and saved as one
 * marshalled MapProperty.
 */
#include "biz/service/ppn/file_transfer_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/marshall.h"
#include "base/util/string_util.h"

namespace ppn_file {

namespace {

// The two counters are separate, so a file id and a group id made together can carry different
// numbers; the pre-increment means the first id ends in "@1".
std::atomic<int> g_file_counter{0};
std::atomic<int> g_group_counter{0};

}  // namespace

std::string IdTimeText(std::chrono::system_clock::time_point when) {
  const time_t t = std::chrono::system_clock::to_time_t(when);
  // Milliseconds since the epoch modulo 1000; for example, 1700000000123 ms gives 123.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000);
  struct tm tm_value = {};
  // localtime_r fills the caller's own tm, so concurrent callers do not share the static buffer
  // that localtime uses.
  localtime_r(&t, &tm_value);
  return qbase::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", tm_value.tm_year + 1900, tm_value.tm_mon + 1,
                             tm_value.tm_mday, tm_value.tm_hour, tm_value.tm_min, tm_value.tm_sec, ms);
}

std::string NewFileId(const std::string& time_text) {
  return qbase::StringPrintf("%s@%d", time_text.c_str(), ++g_file_counter);
}

std::string NewFileId() { return NewFileId(IdTimeText(std::chrono::system_clock::now())); }

std::string NewGroupId(const std::string& time_text) {
  return qbase::StringPrintf("G%s@%d", time_text.c_str(), ++g_group_counter);
}

std::string SanitizePath(const std::string& path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // A byte of 0x80 or more is taken as the lead of a two-byte character and copied with the next
    // byte unchecked, so a trail byte such as 0x7C stays. A lead byte at the very end is copied
    // alone.
    if (c >= 0x80) {
      out += path[i];
      if (i + 1 < path.size()) out += path[++i];
      continue;
    }
    switch (c) {
      case '\\':
      case '"':
      case '<':
      case '>':
      case ':':
      case '|':
      case '*':
      case '?':
        out += '$';
        break;
      default:
        // Values 0 through 30 become '$'; 31 and every other ASCII byte pass through.
        out += c < 31 ? '$' : path[i];
    }
  }
  return out;
}

std::string IdPair(const std::string& group_id, const std::string& file_id) {
  return (group_id.empty() ? "0" : group_id) + "::" + (file_id.empty() ? "0" : file_id);
}

std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t from = 0;
  for (;;) {
    // Every "::" splits, so empty fields are kept: "a::::b" gives "a", "" and "b". Empty text
    // gives one empty field.
    const size_t at = text.find("::", from);
    if (at == std::string::npos) {
      fields.push_back(text.substr(from));
      return fields;
    }
    fields.push_back(text.substr(from, at - from));
    from = at + 2;
  }
}

std::vector<Property> BuildCommandMessages(uint32_t command, const std::string& text) {
  std::vector<Property> out;
  Property base;
  base.SetUint32(kTagType, kFileCommandType);
  base.SetUint32(kTagCommand, command);
  // An offer is cut only when it is longer than kPartSize: one of exactly 20480 bytes goes whole
  // with part flag 0. Other commands get no part flag at all.
  if (command != kCmdOffer || text.size() <= kPartSize) {
    Property whole = base;
    if (command == kCmdOffer) whole.SetUint32(kTagPartFlag, 0);
    whole.SetString(kTagText, text);
    out.push_back(whole);
    return out;
  }
  const std::string id = NewFileId();
  // Ceiling division: 45000 bytes gives (45000 + 20479) / 20480 = 3 parts, of 20480, 20480 and
  // 4040 bytes.
  const uint32_t count = static_cast<uint32_t>((text.size() + kPartSize - 1) / kPartSize);
  for (uint32_t index = 0; index < count; ++index) {
    Property part = base;
    // Flag 1 marks the first part, 3 the last and 2 any between. Since the text exceeds kPartSize,
    // count is at least 2 and both 1 and 3 appear.
    const uint32_t flag = index == 0 ? 1 : (index + 1 == count ? 3 : 2);
    part.SetUint32(kTagPartFlag, flag);
    part.SetString(kTagMessageId, id);
    part.SetUint32(kTagPartCount, count);
    part.SetUint32(kTagPartIndex, index);
    part.SetString(kTagText, text.substr(index * kPartSize, kPartSize));
    out.push_back(part);
  }
  return out;
}

bool SplitPeerPath(const std::string& path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  std::string part;
  // The loop runs one past the end so that the last part is closed like the others; a trailing
  // separator therefore leaves an empty part and the path is refused.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (part.empty() || part == "." || part == "..") return false;
      parts->push_back(part);
      part.clear();
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(path[i]);
    if (c < 0x20 || c == 0x7F) return false;
    part += path[i];
  }
  return !parts->empty();
}

namespace {

// Opens folder |name| below |dir_fd| without following a link, making it
// when missing. -1 on failure.
int OpenFolderAt(int dir_fd, const std::string& name) {
  int fd = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // Any failure other than a missing entry is returned as is, including a link or a non-folder;
  // only ENOENT leads to creating the folder.
  if (fd >= 0 || errno != ENOENT) return fd;
  // EEXIST is accepted because the folder may appear between the two calls; the reopen still
  // refuses a link.
  if (mkdirat(dir_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return -1;
  return openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The folder above the last |depth| parts, opened part by part; -1 on failure.
int OpenFolders(const std::string& base, const std::vector<std::string>& parts, size_t count) {
  // The base itself is opened with links followed, and an empty base means the current folder;
  // only the parts below it are checked.
  int fd = open(base.empty() ? "." : base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; fd >= 0 && i < count; ++i) {
    const int next = OpenFolderAt(fd, parts[i]);
    // Each parent is closed once the child is open, so at most two descriptors are held; a failure
    // sets fd to -1, which ends the loop.
    close(fd);
    fd = next;
  }
  return fd;
}

}  // namespace

bool CreateFoldersBelow(const std::string& base, const std::vector<std::string>& parts) {
  const int fd = OpenFolders(base, parts, parts.size());
  if (fd < 0) return false;
  close(fd);
  return true;
}

FILE* OpenBelow(const std::string& base, const std::vector<std::string>& parts, bool truncate) {
  if (parts.empty()) return nullptr;
  // Every part but the last is a folder; the last is opened relative to the folder above it.
  const int dir = OpenFolders(base, parts, parts.size() - 1);
  if (dir < 0) return nullptr;
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = openat(dir, parts.back().c_str(), flags, 0666);
  close(dir);
  if (fd < 0) return nullptr;
  struct stat st = {};
  // Besides the link that O_NOFOLLOW refuses, anything that is not a regular file, such as a FIFO
  // or device, is refused.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "r+b");
  // On success the FILE owns the descriptor, and the caller releases both with fclose.
  if (!file) close(fd);
  return file;
}

std::vector<std::string> PartialParts(std::vector<std::string> parts) {
  if (!parts.empty()) parts.back() += kPartialSuffix;
  return parts;
}

std::string PartialPath(const std::string& path) { return path + kPartialSuffix; }

std::string FinalPath(const std::string& partial) {
  // sizeof counts the terminating NUL, hence the minus one. The size test keeps a name that is
  // only the suffix unchanged.
  const size_t n = sizeof(kPartialSuffix) - 1;
  if (partial.size() > n && partial.compare(partial.size() - n, n, kPartialSuffix) == 0)
    return partial.substr(0, partial.size() - n);
  return partial;
}

bool FinishBelow(const std::string& base, const std::vector<std::string>& parts) {
  if (parts.empty()) return false;
  const int dir = OpenFolders(base, parts, parts.size() - 1);
  if (dir < 0) return false;
  const std::string partial = parts.back() + kPartialSuffix;
  const bool ok = renameat(dir, partial.c_str(), dir, parts.back().c_str()) == 0;
  close(dir);
  return ok;
}

void RemovePartialBelow(const std::string& base, const std::vector<std::string>& parts) {
  if (parts.empty()) return;
  const int dir = OpenFolders(base, parts, parts.size() - 1);
  if (dir < 0) return;
  unlinkat(dir, (parts.back() + kPartialSuffix).c_str(), 0);
  close(dir);
}

bool LoadBrokenFiles(const std::string& path, MapProperty* records) {
  records->Clear();
  std::string data;
  int err = 0;
  const qbase::FileReadStatus status = qbase::ReadRegularFile(path, kMaxBrokenFilesBytes, &data, &err);
  // A missing file is no error: there are simply no records.
  if (status == qbase::FileReadStatus::kMissing) return true;
  if (status != qbase::FileReadStatus::kRead) {
    ZLOG(qbase::kLogNormal, "resume records not read (%s): %s",
         qbase::FileReadStatusText(status, err, kMaxBrokenFilesBytes).c_str(), path.c_str());
    return false;
  }
  if (data.empty()) return true;
  try {
    // A throwing unmarshal clears the map, so a half-read set of records is never returned.
    records->unmarshal(qbase::Unpack(data.data(), data.size()));
    return true;
  } catch (const std::exception&) {
    records->Clear();
    return false;
  }
}

bool SaveBrokenFiles(const std::string& path, const MapProperty& records) {
  try {
    qbase::PackBuffer buffer;
    qbase::Pack pk(buffer);
    records.marshal(pk);
    // Any exception from marshalling or writing becomes false rather than leaving this function.
    return qbase::WriteFileAtomically(path, std::string(pk.data(), pk.size()));
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace ppn_file
