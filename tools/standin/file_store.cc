#include "tools/standin/file_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "tools/standin/crypto.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

constexpr int64_t kExpirySeconds = 7 * 24 * 3600;

std::string HexOf(const std::string& bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

}  // namespace

FileStore::FileStore() = default;

FileStore::~FileStore() { Close(); }

bool FileStore::Open(const std::string& folder, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  files_.clear();
  writing_.clear();
  if (folder.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zem-standin-files-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
      if (error) *error = std::string("cannot make a store folder: ") + strerror(errno);
      return false;
    }
    folder_ = buf.data();
    remove_on_close_ = true;
    return true;
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "cannot make the store folder " + folder + ": " + strerror(errno);
    return false;
  }
  struct stat st;
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || access(folder.c_str(), W_OK) != 0) {
    if (error) *error = "the store folder is not a writable folder: " + folder;
    return false;
  }
  folder_ = folder;
  remove_on_close_ = false;
  return true;
}

void FileStore::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (remove_on_close_ && !folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  remove_on_close_ = false;
  folder_.clear();
  files_.clear();
  writing_.clear();
}

std::string FileStore::folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

std::string FileStore::PathOfLocked(const StoredFile& f) const {
  return folder_ + "/" + f.fid + (f.complete ? "" : ".part");
}

std::string FileStore::PathOf(const StoredFile& f) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return PathOfLocked(f);
}

bool FileStore::Find(const std::string& fid, StoredFile* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end()) return false;
  *out = it->second;
  return true;
}

bool FileStore::FindByContent(const std::string& product, const std::string& group,
                              const std::string& md5, uint64_t size, StoredFile* out) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const StoredFile* partial = nullptr;
  for (const auto& [fid, f] : files_) {
    if (f.product != product || f.group != group || f.md5 != md5 || f.size != size) continue;
    if (f.complete) {
      *out = f;
      return true;
    }
    if (!partial || f.held > partial->held) partial = &f;
  }
  if (!partial) return false;
  *out = *partial;
  return true;
}

std::vector<StoredFile> FileStore::List(const std::string& product, const std::string& group,
                                        const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<StoredFile> out;
  for (const auto& [fid, f] : files_) {
    if (f.product != product || f.group != group) continue;
    if (group.empty() && !f.holders.count(user)) continue;
    out.push_back(f);
  }
  return out;
}

uint64_t FileStore::SpaceUsed(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t used = 0;
  for (const auto& [fid, f] : files_)
    if (f.holders.count(user)) used += f.size;
  return used;
}

std::string FileStore::Create(const StoredFile& proto) {
  std::string id = RandomBytes(16);
  if (id.size() != 16) return "";
  StoredFile f = proto;
  f.fid = HexOf(id);
  f.held = 0;
  f.complete = proto.size == 0;
  f.created = time(nullptr);
  f.expires = f.created + kExpirySeconds;
  if (!f.owner.empty()) f.holders.insert(f.owner);
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty()) return "";
  std::string path = PathOfLocked(f);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SLOG(kStandinError, "files: cannot create %s: %s", path.c_str(), strerror(errno));
    return "";
  }
  close(fd);
  files_[f.fid] = f;
  return f.fid;
}

void FileStore::AddHolder(const std::string& fid, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it != files_.end()) it->second.holders.insert(user);
}

std::string FileStore::FreeName(const std::string& product, const std::string& group,
                                const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto taken = [&](const std::string& candidate) {
    for (const auto& [fid, f] : files_)
      if (f.complete && f.product == product && f.group == group && f.name == candidate)
        return true;
    return false;
  };
  if (!taken(name)) return name;
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  for (int i = 1; i < 10000; ++i) {
    std::string candidate = name.substr(0, dot) + "(" + std::to_string(i) + ")" + name.substr(dot);
    if (!taken(candidate)) return candidate;
  }
  return name;
}

bool FileStore::BeginWrite(const std::string& fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || it->second.complete || writing_.count(fid)) return false;
  writing_.insert(fid);
  return true;
}

void FileStore::EndWrite(const std::string& fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  writing_.erase(fid);
}

void FileStore::SetHeld(const std::string& fid, uint64_t held) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it != files_.end() && !it->second.complete) it->second.held = held;
}

bool FileStore::Complete(const std::string& fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || it->second.complete) return false;
  StoredFile& f = it->second;
  std::string from = PathOfLocked(f);
  f.complete = true;
  std::string to = PathOfLocked(f);
  if (rename(from.c_str(), to.c_str()) != 0) {
    SLOG(kStandinError, "files: cannot rename %s: %s", from.c_str(), strerror(errno));
    f.complete = false;
    return false;
  }
  f.held = f.size;
  return true;
}

void FileStore::DropPartial(const std::string& fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || it->second.complete) return;
  it->second.held = 0;
  std::string path = PathOfLocked(it->second);
  if (truncate(path.c_str(), 0) != 0)
    SLOG(kStandinError, "files: cannot empty %s: %s", path.c_str(), strerror(errno));
}

bool FileStore::Release(const std::string& fid, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || !it->second.holders.erase(user)) return false;
  if (it->second.holders.empty() && !writing_.count(fid)) {
    unlink(PathOfLocked(it->second).c_str());
    files_.erase(it);
  }
  return true;
}

bool FileStore::CorruptPartial(const std::string& fid, uint64_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || it->second.complete) return false;
  int fd = open(PathOfLocked(it->second).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char byte = 0;
  bool ok = pread(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  byte ^= 0xFF;
  ok = ok && pwrite(fd, &byte, 1, static_cast<off_t>(offset)) == 1;
  close(fd);
  return ok;
}

}  // namespace standin
