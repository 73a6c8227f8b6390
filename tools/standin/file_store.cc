/*
 * Keeps file bodies in one folder, each named by a random 32-hex-digit id plus a ".part" suffix
 * until complete, with an in-memory map of their records guarded by one mutex. Open either makes a
 * temporary folder that Close deletes and whose index is never written, or uses a given folder and
 * reloads its index.json. Create makes an empty body. A writer brackets its work with BeginWrite
 * and EndWrite, reports progress with SetHeld, and calls Complete to rename the body to its final
 * name. Release drops a holder, and deletes the bytes and record once the last holder is gone and
 * no write is open.
 */
#include "tools/standin/file_store.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/standin/crypto.h"
#include "tools/standin/log.h"

namespace standin {

namespace {

// Seven days, 604800 seconds, added to the creation time by Create.
constexpr int64_t kExpirySeconds = 7 * 24 * 3600;
const char kIndexName[] = "index.json";

// Accepts exactly 32 lowercase hex digits, the form HexOf gives for 16 bytes; index entries with
// any other fid are dropped on load, so a fid never adds a slash or dots to a path.
bool IsFid(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c)) || isupper(static_cast<unsigned char>(c)))
      return false;
  return true;
}

// Two lowercase digits per byte, high nibble first: byte 0xA7 gives "a7", so 16 bytes give 32
// characters.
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

// Records are cleared first so a reopen never mixes two folders. mkdtemp rewrites the XXXXXX in
// place, so the pattern is copied into a writable, null-terminated buffer.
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
    keep_index_ = false;
    return true;
  }
  // An existing path passes mkdir through EEXIST, so it must still be checked to be a folder and
  // to be writable.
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
  keep_index_ = true;
  LoadIndexLocked();
  return true;
}

// A missing index leaves the store empty without a log line. Fields other than fid and size fall
// back to jsoncpp defaults when absent: empty string, false or 0.
void FileStore::LoadIndexLocked() {
  std::string path = folder_ + "/" + kIndexName;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject() ||
      !root["files"].isArray()) {
    SLOG(kStandinError, "files: %s does not parse; starting with an empty index", path.c_str());
    return;
  }
  size_t dropped = 0;
  for (const Json::Value& v : root["files"]) {
    StoredFile f;
    if (!v.isObject() || !v["fid"].isString() || !IsFid(v["fid"].asString()) ||
        !v["size"].isUInt64()) {
      ++dropped;
      continue;
    }
    f.fid = v["fid"].asString();
    f.product = v["product"].asString();
    f.group = v["group"].asString();
    f.md5 = v["md5"].asString();
    f.size = v["size"].asUInt64();
    f.complete = v["complete"].asBool();
    f.name = v["name"].asString();
    f.dupname = v["dupname"].asBool();
    f.localpath = v["localpath"].asString();
    f.owner = v["owner"].asString();
    for (const Json::Value& h : v["holders"])
      if (h.isString()) f.holders.insert(h.asString());
    f.created = v["created"].asInt64();
    f.expires = v["expires"].asInt64();
    // The bytes on disk decide what is held.
    struct stat st;
    // The entry is left out if its body file is gone, or if a complete body's length differs from
    // its size.
    if (stat(PathOfLocked(f).c_str(), &st) != 0 ||
        (f.complete && static_cast<uint64_t>(st.st_size) != f.size)) {
      ++dropped;
      continue;
    }
    // For a partial body the held count is clamped to the size: size 100 with a 150-byte .part
    // gives 100, and a 40-byte one gives 40.
    f.held = f.complete ? f.size : std::min<uint64_t>(static_cast<uint64_t>(st.st_size), f.size);
    files_[f.fid] = f;
  }
  SLOG(kStandinInfo, "files: %zu files in %s%s", files_.size(), folder_.c_str(),
       dropped ? " (entries without their bytes left out)" : "");
}

// Does nothing for a temporary store. Writes compact JSON of every record, held counts excepted,
// since load recomputes them from the bytes.
void FileStore::SaveIndexLocked() {
  if (!keep_index_) return;
  Json::Value files(Json::arrayValue);
  for (const auto& [fid, f] : files_) {
    Json::Value v;
    v["fid"] = f.fid;
    v["product"] = f.product;
    v["group"] = f.group;
    v["md5"] = f.md5;
    v["size"] = Json::UInt64(f.size);
    v["complete"] = f.complete;
    v["name"] = f.name;
    v["dupname"] = f.dupname;
    v["localpath"] = f.localpath;
    v["owner"] = f.owner;
    Json::Value holders(Json::arrayValue);
    for (const std::string& h : f.holders) holders.append(h);
    v["holders"] = holders;
    v["created"] = Json::Int64(f.created);
    v["expires"] = Json::Int64(f.expires);
    files.append(v);
  }
  Json::Value root;
  root["files"] = files;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  std::string text = Json::writeString(builder, root) + "\n";
  // A new index replaces the old one whole, or not at all.
  std::string path = folder_ + "/" + kIndexName;
  // The text goes to a .tmp file, is synced, then renamed over the index. On any failure the .tmp
  // file is removed and the old index stays.
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  for (size_t off = 0; ok && off < text.size();) {
    ssize_t n = write(fd, text.data() + off, text.size() - off);
    // Interrupted writes are retried, and short writes resume from the offset reached.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    off += n > 0 ? static_cast<size_t>(n) : 0;
  }
  ok = ok && fsync(fd) == 0;
  if (fd >= 0) close(fd);
  ok = ok && rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    SLOG(kStandinError, "files: cannot write %s: %s", path.c_str(), strerror(errno));
    unlink(tmp.c_str());
  }
}

// Only a temporary folder is deleted. Clearing folder_ makes any later Create fail until Open is
// called again.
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

// Caller must hold the mutex. The path follows the complete flag, which Complete relies on to get
// both old and new names.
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

// A complete match is returned at once. Otherwise the partial with the most held bytes wins: held
// 10 and 70 gives the 70 one, and ties keep the first in map order.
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

// With an empty group only files the user holds are listed. With a group, every file of that
// product and group is listed.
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

// Counts the full size of each held file, partial or not, so a shared file counts fully for every
// holder.
uint64_t FileStore::SpaceUsed(const std::string& user) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint64_t used = 0;
  for (const auto& [fid, f] : files_)
    if (f.holders.count(user)) used += f.size;
  return used;
}

// The id is drawn before taking the lock. A short random read gives "" as the failure value. A
// size-0 file is complete at once, so its body never has a .part name.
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
  // O_EXCL refuses to reuse a name that already has a file on disk.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SLOG(kStandinError, "files: cannot create %s: %s", path.c_str(), strerror(errno));
    return "";
  }
  close(fd);
  files_[f.fid] = f;
  SaveIndexLocked();
  return f.fid;
}

void FileStore::AddHolder(const std::string& fid, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  // The index is rewritten only when the user was not already a holder.
  if (it != files_.end() && it->second.holders.insert(user).second) SaveIndexLocked();
}

// Only complete files of the same product and group count as taken. A counter goes before the last
// dot: "report.txt" taken gives "report(1).txt". A leading dot or no dot puts it at the end:
// ".bashrc(1)". After 9999 tries the name comes back unchanged.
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

// Allows one writer per fid and refuses unknown or complete files. An open write keeps Release
// from deleting the body.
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

// Kept in memory only, with no index write.
void FileStore::SetHeld(const std::string& fid, uint64_t held) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it != files_.end() && !it->second.complete) it->second.held = held;
}

// The flag is set before computing the new path. If the rename fails it is restored, so the record
// still names the .part file.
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
  SaveIndexLocked();
  return true;
}

// Empties the body and zeroes held but keeps the record, without rewriting the index.
void FileStore::DropPartial(const std::string& fid) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || it->second.complete) return;
  it->second.held = 0;
  std::string path = PathOfLocked(it->second);
  if (truncate(path.c_str(), 0) != 0)
    SLOG(kStandinError, "files: cannot empty %s: %s", path.c_str(), strerror(errno));
}

// Returns false when the user held nothing. If a write is open, the record stays with no holders.
// The index is saved either way.
bool FileStore::Release(const std::string& fid, const std::string& user) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = files_.find(fid);
  if (it == files_.end() || !it->second.holders.erase(user)) return false;
  if (it->second.holders.empty() && !writing_.count(fid)) {
    unlink(PathOfLocked(it->second).c_str());
    files_.erase(it);
  }
  SaveIndexLocked();
  return true;
}

// Flips every bit of one byte of a partial body, turning 0x3C into 0xC3. An offset at or past the
// end reads nothing, so it returns false without writing.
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
