/*
 * Keeps a table of file transfers by handle. Each Entry holds pending and done file records, plus
 * the open file of the first pending one. Local calls, the peer's commands and engine events
 * (connect, send requests, data sent or received, close) all drive it. lock_ guards transfers_ and
 * broken_files_; mostly the needed values are copied out under the lock, and callbacks, Say and
 * holder_ posts come after it is released. A sender packs pending files into a per-thread buffer
 * and posts it, and OnDataSended advances offsets and refills. A receiver writes partial files and
 * finishes each one at its size, and keeps a resume record for a single file (broken_files_, saved
 * under data_dir) so that a later offer of the same peer, name and size resumes.
 */
#include "biz/service/ppn/file_transfer_manager.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/service/ppn/file_transfer_messages.h"
#include "biz/service/ppn/ppn_engine_holder.h"
#include "ppn/transfer_buffer.h"

using namespace ppn_file;

namespace {

// Result codes passed to the callbacks; kErrRead also goes to the peer in an error command and is
// recognised in one from the peer.
constexpr uint32_t kErrOpen = 5004;
constexpr uint32_t kErrRead = 5026;
constexpr uint32_t kErrWrite = 5030;
constexpr uint32_t kErrUnknownHandle = 5003;

// Decimal text from a peer; strtoull stops at the first non-digit, so "12abc" reads as 12 and text
// without leading digits as 0.
uint64_t ToU64(const std::string& text) { return strtoull(text.c_str(), nullptr, 10); }

// 0 when stat fails, so a file that has gone counts as empty.
uint64_t FileSize(const std::string& path) {
  struct stat st = {};
  return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// The folder walk: regular files depth first in directory order, empty
// folders collected; symbolic links are neither followed nor listed.
void WalkFolder(const std::string& dir, std::vector<std::string>* files, std::vector<std::string>* empty) {
  DIR* d = opendir(dir.c_str());
  // An unreadable directory adds nothing, not even to the empty list.
  if (!d) return;
  bool has_entries = false;
  while (struct dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Set for any entry but . and .., skipped ones included, so a folder holding only a link or an
    // odd name is not listed as empty.
    has_entries = true;
    const std::string path = dir + "/" + name;
    struct stat st = {};
    // lstat, so a link is seen as itself: a link to a directory is not walked, and it fails
    // S_ISREG below.
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      WalkFolder(path, files, empty);
      continue;
    }
    bool control = false;
    // Any byte below 31 in the name marks it as unusable.
    for (unsigned char c : name) control = control || c < 31;
    if (control || !S_ISREG(st.st_mode)) {
      ZLOG(qbase::kLogWarning, "invalid file: %s, type: %d,", name.c_str(), static_cast<int>(entry->d_type));
      continue;
    }
    files->push_back(path);
  }
  closedir(d);
  // A folder counts as empty only when readdir gave nothing but . and ..
  if (!has_entries) empty->push_back(dir);
}

// Trailing slashes go (a lone "/" is kept), then what follows the last slash is returned, e.g.
// "a/b//" gives "b" and "b" gives "b".
std::string LastComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// kMaxTaskBytes to read into. Filled on the engine thread (and by the front
// end's thread only before a transfer is connected): one per thread.
char* SendBuffer() {
  // thread_local: each thread gets its own buffer that lives until the thread ends, so the engine
  // thread and the front end's thread never fill the same one.
  thread_local ppn::TransferBuffer buffer(ppn::kMaxTaskBytes);
  return buffer.data();
}

}  // namespace

FileTransferManager::FileTransferManager(PPNEngineHolder* holder, IPPNCallback* callback, FileTransferEnvironment env)
    : holder_(holder), callback_(callback), env_(std::move(env)) {
  // Without a data dir no records are loaded, and SaveBrokenFilesLocked writes none.
  if (!env_.data_dir.empty()) LoadBrokenFiles(env_.data_dir + "/broken_files", &broken_files_);
}

FileTransferManager::~FileTransferManager() {
  qbase::AutoLock lock(lock_);
  bool changed = false;
  for (auto& [handle, e] : transfers_) {
    // A single-file receive with files still pending that was accepted or already holds data keeps
    // a resume record at its current offset. The records are saved once, after the loop; every
    // open file is closed and each Entry deleted.
    if (!e->is_sender && !e->is_folder && !e->pending.empty() && (e->accepted || e->current_offset != 0)) {
      AddBrokenFileLocked(*e);
      changed = true;
    }
    if (e->current_file) fclose(e->current_file);
    delete e;
  }
  transfers_.clear();
  if (changed) SaveBrokenFilesLocked();
}

FileTransferManager::Entry* FileTransferManager::Find(const std::string& handle) {
  // The pointer is owned by transfers_ and is valid only while lock_ is held and the handle is not
  // removed.
  auto it = transfers_.find(handle);
  return it == transfers_.end() ? nullptr : it->second;
}

FileTransferManager::Entry* FileTransferManager::FindForPeer(const std::string& peer,
                                                             const std::vector<std::string>& fields, size_t index) {
  // fields[index] is the handle in the peer's command; a missing field gives null, as do an
  // unknown handle, a transfer of another peer, and an ended one.
  if (fields.size() <= index) return nullptr;
  Entry* e = Find(fields[index]);
  // Only the transfer's own peer may act on it, and only once.
  return e && e->peer == peer && !e->ended ? e : nullptr;
}

std::string FileTransferManager::IdPairOf(const Entry& e) const {
  // A folder is named by its group id. A single file is named by the id of its first pending
  // record, else of its first done one, else an empty id.
  if (e.is_folder) return IdPair(e.group_id, std::string());
  const std::string file_id = !e.pending.empty() ? e.pending.front().file_id
                              : !e.done.empty()  ? e.done.front().file_id
                                                 : std::string();
  return IdPair(std::string(), file_id);
}

bool FileTransferManager::Say(const std::string& peer, uint32_t command, const std::string& text) {
  if (!env_.say) return false;
  bool ok = true;
  // Say is called first in each step, so every message built for the command goes out even after a
  // failure; the result is true only if all of them succeeded.
  for (const Property& message : BuildCommandMessages(command, text)) ok = env_.say(peer, message) && ok;
  return ok;
}

bool FileTransferManager::SendFileCommand(const std::string& handle, uint32_t command, const std::string& extra) {
  std::string peer, text;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    // Peer and text are taken under the lock and sent after it; an unknown or ended handle sends
    // nothing.
    if (!e || e->ended) return false;
    peer = e->peer;
    // An error command puts extra before the handle ("ids::code::handle"). The others put it
    // after, and leave out the last field when extra is empty ("ids::handle" or
    // "ids::handle::offset").
    text = command == kCmdError ? IdPairOf(*e) + "::" + extra + "::" + handle
                                : IdPairOf(*e) + "::" + handle + (extra.empty() ? "" : "::" + extra);
  }
  return Say(peer, command, text);
}

// ---------------------------------------------------------------------------
// Offering.

bool FileTransferManager::SendFile(const std::string& peer, const std::string& handle, const std::string& local_path,
                                   int kind) {
  if (!env_.presence || !env_.say) return false;
  // Kind 0 is one file and 2 a folder; any other kind is refused, as is a handle already in the
  // table.
  if (kind != 0 && kind != 2) return false;
  {
    qbase::AutoLock lock(lock_);
    if (Find(handle)) return false;
  }
  // The offer's flag is 1 when presence returns nonzero for the peer, else 0.
  const int flag = env_.presence(peer) != 0 ? 1 : 0;
  Entry* e = new Entry;
  e->handle = handle;
  e->peer = peer;
  e->is_sender = true;
  // One reading of the clock for every id of the offer.
  const std::string time_text = IdTimeText(env_.now ? env_.now() : std::chrono::system_clock::now());
  std::string text;
  if (kind == 0) {
    struct stat st = {};
    // stat follows links: a link to a regular file is offered, a path that is not one frees the
    // entry and refuses.
    if (stat(local_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      delete e;
      return false;
    }
    const std::string file_id = NewFileId(time_text);
    const std::string group_id = NewGroupId(time_text);
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Fields in order: kind, handle, flag, group id, file id, sanitized path, size.
    // Notify_OnInvite reads them back as fields 0 to 6.
    text = qbase::StringPrintf("%d::%s::%d::%s::%s::%s::%llu", 0, handle.c_str(), flag, group_id.c_str(),
                               file_id.c_str(), SanitizePath(local_path).c_str(),
                               static_cast<unsigned long long>(size));
    e->path = local_path;
    e->pending.push_back(PPNFileRecord{local_path, file_id, size, 0, {}});
    e->total = size;
    // A failed open leaves null; FillAndSend tries again before the first read.
    e->current_file = fopen(local_path.c_str(), "rb");
  } else {
    std::string folder = local_path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st = {};
    // lstat here: a link to a folder is refused.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      delete e;
      return false;
    }
    std::vector<std::string> files, empty;
    WalkFolder(folder, &files, &empty);
    std::string empties;
    // Empty folders joined by ';'.
    for (const std::string& dir : empty) {
      if (!empties.empty()) empties += ";";
      empties += dir;
    }
    // Each empty folder's leading path becomes the folder's own name, then slashes become
    // backslashes: with folder "/home/u/pics", "/home/u/pics/a/b" turns into "pics\a\b".
    qbase::StringReplaceAll(folder, LastComponent(folder), &empties);
    qbase::StringReplaceAll("/", "\\", &empties);
    e->group_id = NewGroupId(time_text);
    e->is_folder = true;
    e->path = folder;
    e->empty_folders = empties;
    // "2::handle::flag::folder::empties::", then "group::file_id::path::size" for each file joined
    // by "::". A receiver reads the groups of four from field 5.
    text = qbase::StringPrintf("%d::%s::%d::%s::%s::", 2, handle.c_str(), flag, SanitizePath(folder).c_str(),
                               empties.c_str());
    bool first = true;
    for (const std::string& path : files) {
      const std::string file_id = NewFileId(time_text);
      // Size read again with stat; a file that vanished after the walk is offered as 0 bytes.
      const uint64_t size = FileSize(path);
      if (!first) text += "::";
      first = false;
      text += qbase::StringPrintf("%s::%s::%s::%llu", e->group_id.c_str(), file_id.c_str(),
                                  SanitizePath(path).c_str(), static_cast<unsigned long long>(size));
      e->pending.push_back(PPNFileRecord{path, file_id, size, 0, {}});
      e->total += size;
    }
    // Only the first file is opened; the later ones open as sending reaches them.
    if (!e->pending.empty()) e->current_file = fopen(e->pending.front().path.c_str(), "rb");
  }
  {
    qbase::AutoLock lock(lock_);
    // In the table before the offer goes out, so an accept that comes at once finds it; a failed
    // Say is not checked and the transfer stays.
    transfers_[handle] = e;
  }
  Say(peer, kCmdOffer, text);
  callback_->OnSessionCmd(handle, kCmdOfferSent);
  return true;
}

bool FileTransferManager::TakeBrokenFileLocked(const std::string& key, uint64_t size, std::string* local,
                                               uint64_t* offset) {
  // The key is peer + offered name. The record's slots are 0 size, 1 local path and 2 offset, and
  // a size that differs from the offer leaves the record where it is.
  if (!broken_files_.Has(key)) return false;
  const Property record = broken_files_.GetProperty(key);
  if (record.GetUint64(0) != size) return false;
  *local = record.GetString(1);
  *offset = record.GetUint64(2);
  // What the partial file holds bounds the record: a receive that was cut
  // off without closing (the program killed) left a record written when it
  // was accepted, naming the whole size.
  struct stat st = {};
  // Example: a record offset of 1000 over a 600-byte partial file gives 600; a missing partial
  // file gives 0.
  if (local->empty() || stat(local->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    *offset = 0;
  } else {
    *offset = std::min<uint64_t>(*offset, static_cast<uint64_t>(st.st_size));
  }
  // The record leaves the map and the file on disk, so it resumes one offer only.
  broken_files_.Erase(key);
  SaveBrokenFilesLocked();
  return true;
}

void FileTransferManager::AddSingleOffer(const std::string& peer, const std::string& handle,
                                         const std::string& file_id, const std::string& name, uint64_t size,
                                         bool check_registered) {
  {
    qbase::AutoLock lock(lock_);
    // A duplicate handle leaves the first offer as it is and calls nothing back.
    if (Find(handle)) return;
    std::string local;
    uint64_t offset = 0;
    // With check_registered the record is looked up only while holder_ reports registered; without
    // it (batch offers) always.
    if (!check_registered || (holder_ && holder_->IsRegistered())) TakeBrokenFileLocked(peer + name, size, &local, &offset);
    // The partial file's size bounds the taken offset, but it may exceed the offered size; this
    // caps it at the size.
    if (offset > size) offset = size;
    Entry* e = new Entry;
    e->handle = handle;
    e->peer = peer;
    e->path = name;
    e->current_offset = offset;
    // A record names the partial file; the transfer goes on to its own name.
    e->pending.push_back(PPNFileRecord{offset != 0 ? FinalPath(local) : name, file_id, size, offset, {}});
    e->total = size;
    e->transferred = offset;
    transfers_[handle] = e;
  }
  callback_->OnSessionCmd(handle, kCmdOffer);
}

void FileTransferManager::Notify_OnInvite(const std::string& peer, const std::vector<std::string>& fields) {
  // fields is the peer's offer split into fields; fields[0] is the kind and fields[1] the handle
  // or handles.
  if (fields.size() < 2) return;
  const int kind = atoi(fields[0].c_str());
  ZLOG(qbase::kLogNormal, "CSessionFileX::Notify_OnInvite,flag:%d, handle: %s size: %llu", kind, fields[1].c_str(),
       static_cast<unsigned long long>(fields.size() > 6 ? ToU64(fields[6]) : 0));
  if (kind == 0) {
    // Single offer: file id at 4, name at 5, size at 6.
    if (fields.size() < 7) return;
    AddSingleOffer(peer, fields[1], fields[4], fields[5], ToU64(fields[6]), true);
    return;
  }
  if (kind == 1) {
    std::vector<std::string> handles;
    size_t from = 0;
    for (;;) {
      const size_t at = fields[1].find("??", from);
      handles.push_back(fields[1].substr(from, at == std::string::npos ? std::string::npos : at - from));
      if (at == std::string::npos) break;
      from = at + 2;
    }
    // Stops at the shorter of the two: three handles with two whole groups make two offers.
    for (size_t i = 0; 5 + 4 * i + 3 < fields.size() && i < handles.size(); ++i) {
      AddSingleOffer(peer, handles[i], fields[5 + 4 * i + 1], fields[5 + 4 * i + 2], ToU64(fields[5 + 4 * i + 3]),
                     false);
    }
    return;
  }
  if (kind != 2 || fields.size() < 5) return;
  // Every path the peer names must lie below the offered folder and name
  // nothing above it; an offer that does not is dropped whole.
  const std::string& folder = fields[3];
  // cut is where the relative part of a path starts, after the folder and one separator unless the
  // folder already ends in one: "pics" and "pics/" both give 5.
  size_t cut = folder.size();
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') ++cut;
  auto e = std::make_unique<Entry>();
  e->handle = fields[1];
  e->peer = peer;
  e->is_folder = true;
  e->path = folder;
  e->empty_folders = fields[4];
  if (fields.size() > 5) e->group_id = fields[5];
  for (size_t i = 5; i + 3 < fields.size(); i += 4) {
    PPNFileRecord r{fields[i + 2], fields[i + 1], ToU64(fields[i + 3]), 0, {}};
    // The path must be longer than cut and start with the folder. When a separator was counted,
    // one must follow the folder, so "picsX/a" is not below "pics".
    const bool under = r.path.size() > cut && r.path.compare(0, folder.size(), folder) == 0 &&
                       (cut == folder.size() || r.path[folder.size()] == '/' || r.path[folder.size()] == '\\');
    // SplitPeerPath checks the rest and splits it into parts; one refused path drops the whole
    // offer, and the unique_ptr frees the entry on return.
    if (!under || !SplitPeerPath(r.path.substr(cut), &r.parts)) {
      ZLOG(qbase::kLogError, "[FileTransferManager::Notify_OnInvite] refused path in offer %s", e->handle.c_str());
      return;
    }
    // The total must fit what a size can hold; one that does not (or wraps
    // to a small number) refuses the offer.
    if (__builtin_add_overflow(e->total, r.size, &e->total) ||
        e->total > static_cast<uint64_t>(INT64_MAX)) {
      ZLOG(qbase::kLogError, "[FileTransferManager::Notify_OnInvite] refused offer %s: total size too large",
           e->handle.c_str());
      return;
    }
    e->pending.push_back(std::move(r));
  }
  // Back to '/' separators and split at ';', with empty pieces skipped. Each entry's first
  // component is the folder's own name and is dropped: "pics\a\b" keeps "a/b".
  std::string list = e->empty_folders;
  qbase::StringReplaceAll("\\", "/", &list);
  size_t from = 0;
  while (from <= list.size() && !list.empty()) {
    const size_t semi = list.find(';', from);
    const std::string entry = list.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
    // After the last entry from passes list.size(), which ends the loop.
    from = semi == std::string::npos ? list.size() + 1 : semi + 1;
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    if (slash == std::string::npos) continue;  // the folder itself
    std::vector<std::string> parts;
    if (!SplitPeerPath(entry.substr(slash + 1), &parts)) {
      ZLOG(qbase::kLogError, "[FileTransferManager::Notify_OnInvite] refused folder in offer %s", e->handle.c_str());
      return;
    }
    e->empty_parts.push_back(parts);
  }
  const std::string handle = e->handle;
  {
    qbase::AutoLock lock(lock_);
    // The handle is checked only here, under the lock; a duplicate keeps the existing offer, and
    // this one is freed with the unique_ptr.
    if (Find(handle)) return;
    transfers_[handle] = e.release();
  }
  callback_->OnSessionCmd(handle, kCmdOffer);
}

// ---------------------------------------------------------------------------
// Answering.

bool FileTransferManager::RecvFile(const std::string& handle, const std::string& local_path, bool resume) {
  uint64_t offset = 0;
  bool failed = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    // Accepts only a received offer not yet accepted or ended. Any failure below sends a refuse
    // and ends the transfer; success sends an accept carrying the offset and asks holder_ to
    // connect.
    if (!e || e->is_sender || e->accepted || e->ended) return false;
    if (resume) {
      // Only into the partial file a resume record named (never a path the
      // peer chose).
      if (e->is_folder || e->pending.empty() || e->current_offset == 0) return false;
      PPNFileRecord& r = e->pending.front();
      std::string dir;
      qbase::FilePathApartDirectory(r.path, &dir);
      e->current_file = OpenBelow(dir, PartialParts({LastComponent(r.path)}), false);
      if (e->current_file) {
        const uint64_t have = FileSize(PartialPath(r.path));
        // The offset is the least of the record's offset, the partial file's size and the file
        // size. Example: 800, 600 and 1000 give 600. The file is cut to it so writing goes on from
        // its end.
        offset = std::min<uint64_t>(std::min(r.offset, have), r.size);
        // A failed truncate closes the file and the accept fails.
        if (ftruncate(fileno(e->current_file), static_cast<off_t>(offset)) != 0) {
          fclose(e->current_file);
          e->current_file = nullptr;
        }
      }
      r.offset = offset;
      e->current_offset = offset;
      e->transferred = offset;
      failed = e->current_file == nullptr;
    } else if (!e->is_folder) {
      if (e->pending.empty()) return false;
      PPNFileRecord& r = e->pending.front();
      std::string target = local_path;
      if (target.empty()) return false;
      // A target ending in '/' names a folder: "dl/" with an offered "x\y\a.txt" gives "dl/a.txt",
      // provided SplitPeerPath accepts "a.txt".
      if (target.back() == '/') {
        // Into a folder: the offered name's last part, if it is a sound one.
        const size_t cut = r.path.find_last_of("/\\");
        std::vector<std::string> name;
        if (!SplitPeerPath(cut == std::string::npos ? r.path : r.path.substr(cut + 1), &name)) return false;
        target += name.back();
      }
      // Two receives never share one partial file.
      for (const auto& [other_handle, other] : transfers_) {
        // Compared with the targets of other accepted single receives, whose first record's path
        // RecvFile has set to their target.
        if (other != e && other->accepted && !other->is_sender && !other->is_folder && !other->pending.empty() &&
            other->pending.front().path == target)
          return false;
      }
      std::string dir;
      qbase::FilePathApartDirectory(target, &dir);
      if (!dir.empty()) qbase::CreatePrivateDirectories(dir);
      // Into the partial file: a file of the target's name stays as it is
      // until the data is all there.
      e->current_file = OpenBelow(dir, PartialParts({LastComponent(target)}), true);
      // From here the record names the local target; FinishLocked later turns the partial file
      // into it.
      r.path = target;
      r.offset = 0;
      e->current_offset = 0;
      e->transferred = 0;
      failed = e->current_file == nullptr;
    } else {
      std::string target = local_path;
      if (target.empty()) return false;
      // "dl/" with an offered folder "C:\pics\" gives "dl/pics".
      if (target.back() == '/') {
        // Into a folder: a folder of the offered folder's own name.
        std::string offered = e->path;
        while (!offered.empty() && (offered.back() == '/' || offered.back() == '\\')) offered.pop_back();
        const size_t cut = offered.find_last_of("/\\");
        std::vector<std::string> name;
        if (!SplitPeerPath(cut == std::string::npos ? offered : offered.substr(cut + 1), &name)) return false;
        target += name.back();
      }
      while (target.size() > 1 && target.back() == '/') target.pop_back();
      qbase::CreatePrivateDirectories(target);
      e->path = target;
      // Folders that were empty at the sender are made below the target from the parts checked at
      // offer time.
      for (const auto& parts : e->empty_parts) CreateFoldersBelow(target, parts);
      // Empty files are made now and leave the list.
      for (auto it = e->pending.begin(); it != e->pending.end();) {
        it->path = target;
        for (const std::string& part : it->parts) it->path += "/" + part;
        // No data will come for an empty file, so it is made and finished now. A failure marks the
        // accept failed, but the loop goes on.
        if (it->size == 0) {
          FILE* f = OpenBelow(target, PartialParts(it->parts), true);
          if (f) fclose(f);
          failed = failed || !f || !FinishBelow(target, it->parts);
          e->done.push_back(*it);
          it = e->pending.erase(it);
          continue;
        }
        ++it;
      }
      // Only the first pending file is opened; OpenNextToReceiveLocked opens each next one as the
      // one before completes.
      if (!failed && !e->pending.empty()) {
        e->current_file = OpenBelow(target, PartialParts(e->pending.front().parts), true);
        failed = e->current_file == nullptr;
      }
      e->current_offset = 0;
    }
    if (!failed) {
      e->accepted = true;
      // A single file's resume record is on disk from now on, so a receive
      // cut off without a close (the program killed, the machine down)
      // still resumes when the file is offered again. It names the whole
      // size; the partial file's own size bounds it when it is read.
      if (!e->is_folder && !e->pending.empty()) {
        // The record is written at acceptance with the full size as offset; TakeBrokenFileLocked
        // later bounds it by the partial file.
        AddBrokenFileLocked(*e, e->pending.front().size);
        SaveBrokenFilesLocked();
      }
    }
  }
  if (failed) {
    // The caller hears kErrWrite and the peer a refuse; CloseTransfer also closes the link and may
    // leave a resume record.
    callback_->OnRecvFile(handle, kErrWrite);
    SendFileCommand(handle, kCmdRefuse);
    CloseTransfer(handle, true);
    return false;
  }
  // The accept carries the offset the sender starts from, "0" for a new receive.
  if (!SendFileCommand(handle, kCmdAccept, std::to_string(offset))) return false;
  if (holder_) holder_->PostConnect(handle, 0);
  return true;
}

bool FileTransferManager::RefuseRecvFile(const std::string& handle) {
  // Each of these returns false without touching the transfer when the command cannot be sent. A
  // refuse also closes the link and may leave a resume record; ignore and cancel only drop the
  // entry.
  if (!SendFileCommand(handle, kCmdRefuse)) return false;
  CloseTransfer(handle, true);
  return true;
}

bool FileTransferManager::IgnoreRecvFile(const std::string& handle) {
  if (!SendFileCommand(handle, kCmdIgnore)) return false;
  RemoveTransfer(handle);
  return true;
}

bool FileTransferManager::CancelSendFile(const std::string& handle) {
  if (!SendFileCommand(handle, kCmdCancel)) return false;
  RemoveTransfer(handle);
  return true;
}

bool FileTransferManager::AbortTransferFile(const std::string& handle) {
  bool sender = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e || e->ended) return false;
    sender = e->is_sender;
  }
  // Sent whether or not it succeeds. A receiver also asks holder_ to close the link, a sender does
  // not.
  SendFileCommand(handle, kCmdAbort);
  CloseTransfer(handle, !sender);
  return true;
}

bool FileTransferManager::SendError(const std::string& handle, int32_t code) {
  // The code goes into the text before the handle (see SendFileCommand); then the transfer closes
  // with its link.
  if (!SendFileCommand(handle, kCmdError, std::to_string(code))) return false;
  CloseTransfer(handle, true);
  return true;
}

bool FileTransferManager::SendResume(const std::string& old_handle, const std::string& new_handle) {
  std::string peer, text;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(old_handle);
    // Receivers only, to a new handle not yet in use.
    if (!e || e->is_sender || e->ended || !env_.say || old_handle == new_handle || Find(new_handle)) return false;
    text = old_handle + "::" + new_handle + "::";
    if (!e->is_folder) {
      // Single file: "old::new::file_id::offset" of the first pending record, else of the last
      // done one.
      const PPNFileRecord& r = e->pending.empty() ? e->done.back() : e->pending.front();
      text += qbase::StringPrintf("%s::%llu", r.file_id.c_str(), static_cast<unsigned long long>(r.offset));
    } else {
      std::string ids, offsets;
      auto add = [&](const PPNFileRecord& r) {
        if (!ids.empty()) {
          ids += "*";
          offsets += "*";
        }
        ids += r.file_id;
        offsets += std::to_string(r.offset);
      };
      // Folder: ids and offsets joined by '*', done records first and then pending ones, the order
      // onNotifyResume reads them in. Example: done f1 at 10, pending f2 at 0 gives "f1*f2::10*0".
      for (const auto& r : e->done) add(r);
      for (const auto& r : e->pending) add(r);
      text += ids + "::" + offsets;
    }
    peer = e->peer;
    // Rekeyed under the lock, so the old handle is unknown from here on.
    transfers_.erase(old_handle);
    e->handle = new_handle;
    transfers_[new_handle] = e;
  }
  Say(peer, kCmdResume, text);
  if (holder_) holder_->PostConnect(new_handle, 0);
  ZLOG(qbase::kLogNormal, "send resume file transfer from %s to %s", old_handle.c_str(), new_handle.c_str());
  return true;
}

bool FileTransferManager::GetTransferInfo(const std::string& handle, std::string* peer, bool* is_sender,
                                          std::string* path, uint64_t* total, uint64_t* offset, bool* is_folder) {
  qbase::AutoLock lock(lock_);
  Entry* e = Find(handle);
  if (!e) return false;
  *peer = e->peer;
  *is_sender = e->is_sender;
  *total = e->total;
  *is_folder = e->is_folder;
  // *offset is written only for a single file with a pending record; otherwise it keeps what the
  // caller put there.
  if (e->is_folder) {
    *path = e->path;
  } else if (!e->pending.empty()) {
    *path = e->pending.front().path;
    *offset = e->pending.front().offset;
  } else {
    *path = e->path;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The peer's commands.

void FileTransferManager::OnAccept(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  {
    qbase::AutoLock lock(lock_);
    // The peer's accept is "ids::handle::offset": fields 0 and 1 are the ids, 2 the handle and 3
    // the offset.
    Entry* e = FindForPeer(peer, fields, 2);
    if (!e || !e->is_sender) return;
    handle = e->handle;
    // The offset applies to a single file only when fields[0] is "0" or empty and there are
    // exactly four fields. It is capped at the size, so "5000" for a 4000-byte file gives 4000.
    if ((fields[0] == "0" || fields[0].empty()) && fields.size() == 4 && !e->is_folder && !e->pending.empty()) {
      PPNFileRecord& r = e->pending.front();
      const uint64_t offset = std::min<uint64_t>(ToU64(fields[3]), r.size);
      r.offset = offset;
      e->current_offset = offset;
      e->transferred = offset;
    }
  }
  callback_->OnSessionCmd(handle, kCmdAccept);
  if (holder_) holder_->PostConnect(handle, 0);
}

void FileTransferManager::OnCancel(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = FindForPeer(peer, fields, 2);
    // Only a receiver takes a cancel. Marking it ended first makes FindForPeer and SendFileCommand
    // pass it over while the callback runs.
    if (!e || e->is_sender) return;
    handle = e->handle;
    e->ended = true;
  }
  callback_->OnSessionCmd(handle, kCmdCancel);
  RemoveTransfer(handle);
}

void FileTransferManager::OnRefuse(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = FindForPeer(peer, fields, 2);
    // Only the sender takes a refuse.
    if (!e || !e->is_sender) return;
    handle = e->handle;
    e->ended = true;
  }
  callback_->OnSessionCmd(handle, kCmdRefuse);
  RemoveTransfer(handle);
}

void FileTransferManager::OnIgnore(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = FindForPeer(peer, fields, 2);
    if (!e || !e->is_sender) return;
    handle = e->handle;
  }
  // Removed without a callback.
  RemoveTransfer(handle);
}

void FileTransferManager::OnAbort(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = FindForPeer(peer, fields, 2);
    // Either side may be aborted; the link is closed too.
    if (!e) return;
    handle = e->handle;
    e->ended = true;
  }
  callback_->OnSessionCmd(handle, kCmdAbort);
  CloseTransfer(handle, true);
}

void FileTransferManager::OnError(const std::string& peer, const std::vector<std::string>& fields) {
  std::string handle;
  uint32_t code = 0;
  {
    qbase::AutoLock lock(lock_);
    // The peer's error is "ids::code::handle", so the handle is field 3 and the code field 2.
    Entry* e = FindForPeer(peer, fields, 3);
    if (!e) return;
    handle = e->handle;
    e->ended = true;
    // A sender that could not read its file ends the receiving side with
    // the same code.
    if (!e->is_sender && ToU64(fields[2]) == kErrRead) code = kErrRead;
  }
  // The receive callback hears kErrRead before the session command.
  if (code != 0) callback_->OnRecvFile(handle, code);
  callback_->OnSessionCmd(handle, kCmdError);
  CloseTransfer(handle, true);
}

bool FileTransferManager::onNotifyResume(const std::string& peer, const std::vector<std::string>& fields) {
  // Fields are old handle, new handle, ids and offsets, as SendResume writes them; only the sender
  // side moves.
  if (fields.size() < 4) return false;
  const std::string old_handle = fields[0];
  const std::string new_handle = fields[1];
  {
    qbase::AutoLock lock(lock_);
    Entry* e = FindForPeer(peer, fields, 0);
    if (!e || !e->is_sender || new_handle.empty() || new_handle == old_handle || Find(new_handle)) return false;
    std::vector<uint64_t> offsets;
    size_t from = 0;
    for (;;) {
      const size_t star = fields[3].find('*', from);
      // Split at '*': "10*0" gives {10, 0}.
      offsets.push_back(ToU64(fields[3].substr(from, star == std::string::npos ? std::string::npos : star - from)));
      if (star == std::string::npos) break;
      from = star + 1;
    }
    transfers_.erase(old_handle);
    e->handle = new_handle;
    transfers_[new_handle] = e;
    e->transferred = 0;
    // Cleared so FillAndSend may post on the new link even if a post on the old one never came
    // back.
    e->send_in_flight = false;
    size_t i = 0;
    for (auto* list : {&e->done, &e->pending}) {
      for (PPNFileRecord& r : *list) {
        // Offsets go in order to done records and then pending ones, each capped at its size;
        // records beyond the list keep their offset. transferred becomes their sum.
        if (i < offsets.size()) r.offset = std::min(offsets[i++], r.size);
        e->transferred += r.offset;
      }
    }
    bool moved = false;
    // Done records at the back that the receiver reports short go back to the front of pending,
    // order kept. Example: done {a full, b at 10 of 20} leaves b first in pending.
    while (!e->done.empty() && e->done.back().offset < e->done.back().size) {
      e->pending.push_front(e->done.back());
      e->done.pop_back();
      moved = true;
    }
    e->current_offset = e->pending.empty() ? 0 : e->pending.front().offset;
    // The open file changes only when the first pending record changed or none is open.
    if (moved || !e->current_file) {
      if (e->current_file) fclose(e->current_file);
      e->current_file = e->pending.empty() ? nullptr : fopen(e->pending.front().path.c_str(), "rb");
    }
  }
  // The callback hears "old:new" as the handle.
  callback_->OnSessionCmd(old_handle + ":" + new_handle, kCmdResume);
  if (holder_) holder_->PostConnect(new_handle, 0);
  ZLOG(qbase::kLogNormal, "onNotifyResume from %s to %s", old_handle.c_str(), new_handle.c_str());
  return true;
}

// ---------------------------------------------------------------------------
// Engine events.

void FileTransferManager::OnConnect(uint32_t code, const std::string& message, const std::string& handle) {
  bool sender = false;
  bool nothing_to_receive = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e) {
      // An unknown handle is reported with kErrUnknownHandle and goes no further.
      callback_->OnConnect(handle, kErrUnknownHandle, "");
      return;
    }
    sender = e->is_sender;
    // Only when every file was empty and was finished at acceptance.
    nothing_to_receive = !sender && e->accepted && e->pending.empty() && code == 0;
  }
  callback_->OnConnect(handle, code, message.c_str());
  // A sender starts filling as soon as it is connected.
  if (sender) OnNotifySend(handle);
  // A folder of empty files only was complete at acceptance.
  if (nothing_to_receive) CompleteReceive(handle);
}

void FileTransferManager::OnNotifySend(const std::string& handle) { FillAndSend(handle); }

void FileTransferManager::FillAndSend(const std::string& handle) {
  char* const buffer = SendBuffer();
  const size_t room = ppn::kMaxTaskBytes;
  size_t used = 0;
  uint32_t error = 0;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    // At most one post is in flight per transfer; OnDataSended clears send_in_flight.
    if (!e || !e->is_sender || e->send_in_flight || e->pending.empty()) return;
    if (!e->current_file) e->current_file = fopen(e->pending.front().path.c_str(), "rb");
    auto it = e->pending.begin();
    uint64_t pos = it->offset;
    // Reads from the first record's offset, fitting as many files as room allows. Only the first
    // piece may be part of a file; a later file that does not wholly fit waits. Example, room 100:
    // rests of 30 and 50 fit, a third of 40 stops at 80.
    while (it != e->pending.end() && used < room) {
      // Records already at their size, such as empty files, are stepped over.
      if (pos >= it->size) {
        if (++it != e->pending.end()) pos = it->offset;
        continue;
      }
      const uint64_t rest = it->size - pos;
      if (used > 0 && rest > room - used) break;
      const bool first = it == e->pending.begin();
      // The first record uses the held current_file; later ones are opened and closed for each
      // read.
      FILE* file = first ? e->current_file : fopen(it->path.c_str(), "rb");
      if (first && !file) {
        error = kErrOpen;
        break;
      }
      if (!file) {
        error = kErrOpen;
        break;
      }
      const size_t want = static_cast<size_t>(std::min<uint64_t>(rest, room - used));
      size_t n = 0;
      if (fseeko(file, static_cast<off_t>(pos), SEEK_SET) == 0) n = fread(buffer + used, 1, want, file);
      if (!first) fclose(file);
      // Nothing read before the announced size, with or without a read
      // error: the file shrank while it was sent. The receiver counts the
      // offered sizes, so going on with the next file would shift every
      // later file; the transfer ends instead.
      if (n == 0) {
        error = kErrRead;
        break;
      }
      used += n;
      pos += n;
    }
    if (used > 0) {
      e->send_in_flight = true;
      // send_posted keeps the posted count so that OnDataSended can tell whether the link took it
      // all.
      e->send_posted = used;
    }
  }
  if (error == kErrOpen) callback_->OnSendFile(handle, kErrOpen);
  if (error == kErrRead) {
    // The receiver hears the code (1011) and ends with it too; the report
    // comes once the transfer is gone.
    if (!SendError(handle, static_cast<int32_t>(kErrRead))) CloseTransfer(handle, true);
    callback_->OnSendFile(handle, kErrRead);
    return;
  }
  // Posted after the lock is released; the buffer is this thread's own.
  if (used > 0 && holder_) holder_->PostSend(handle, buffer, static_cast<uint32_t>(used));
}

void FileTransferManager::OnDataSended(const std::string& handle, uint64_t bytes) {
  bool more = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e || !e->is_sender) return;
    e->send_in_flight = false;
    if (e->pending.empty()) {
      ZLOG(qbase::kLogDetail, "FileTransferManager::OnDataSended, file list is empty");
      return;
    }
    if (bytes == 0) return;
    // The bytes the link took advance pending records in order; each one that reaches its size is
    // closed and moves to done. Example: pending a (0 of 30) and b (0 of 50) with bytes 80 leaves
    // both done.
    uint64_t left = bytes;
    while (!e->pending.empty()) {
      PPNFileRecord& r = e->pending.front();
      // The inner min keeps step at 0 when an offset is already past its size.
      const uint64_t step = std::min(left, r.size - std::min(r.offset, r.size));
      r.offset += step;
      left -= step;
      if (r.offset < r.size) break;
      if (e->current_file) fclose(e->current_file);
      e->current_file = nullptr;
      e->done.push_back(r);
      e->pending.pop_front();
      // Stops when the bytes are used up, unless the next record is empty; an empty one moves to
      // done too, since nothing will be sent for it.
      if (left == 0 && (e->pending.empty() || e->pending.front().size > 0)) break;
    }
    e->current_offset = e->pending.empty() ? 0 : e->pending.front().offset;
    if (!e->pending.empty() && !e->current_file) {
      e->current_file = fopen(e->pending.front().path.c_str(), "rb");
      if (!e->current_file) callback_->OnSendFile(handle, kErrOpen);
    }
    // All taken: the link will not ask again, so the next piece goes now.
    more = bytes >= e->send_posted && !e->pending.empty();
  }
  if (more) FillAndSend(handle);
}

void FileTransferManager::OnNotifyRecv(const std::string& handle) {
  if (holder_) holder_->PostRecv(handle);
}

// Opens the next file's partial file from zero: below the target folder by its parts for a folder,
// beside the record's path for a single file.
bool FileTransferManager::OpenNextToReceiveLocked(Entry* e) {
  PPNFileRecord& r = e->pending.front();
  if (e->is_folder) {
    e->current_file = OpenBelow(e->path, PartialParts(r.parts), true);
  } else {
    std::string dir;
    qbase::FilePathApartDirectory(r.path, &dir);
    e->current_file = OpenBelow(dir, PartialParts({LastComponent(r.path)}), true);
  }
  e->current_offset = 0;
  r.offset = 0;
  return e->current_file != nullptr;
}

void FileTransferManager::OnDataReceived(const std::string& handle, const char* data, uint64_t length) {
  uint32_t error = 0;
  bool complete = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e || e->is_sender || !e->accepted || e->pending.empty() || !e->current_file) return;
    // A piece may span files. Each one takes up to what it still lacks and the rest goes to the
    // next, e.g. a at 6 of 10 then b of 20, with 24 bytes, finishes both.
    while (length > 0 && !e->pending.empty() && e->current_file) {
      PPNFileRecord& r = e->pending.front();
      const uint64_t take = std::min<uint64_t>(length, r.size - r.offset);
      if (take > 0) {
        size_t n = 0;
        // Written at current_offset, which resume set to the partial file's kept length.
        if (fseeko(e->current_file, static_cast<off_t>(e->current_offset), SEEK_SET) == 0)
          n = fwrite(data, 1, static_cast<size_t>(take), e->current_file);
        if (n != take) {
          error = kErrWrite;
          break;
        }
        data += take;
        length -= take;
        e->current_offset += take;
        r.offset += take;
      }
      if (r.offset < r.size) continue;
      // fclose's result counts, since buffered data may fail to be written only at close.
      const bool flushed = fclose(e->current_file) == 0;
      e->current_file = nullptr;
      // FinishLocked turns the partial file into the final one.
      if (!flushed || !FinishLocked(*e, r)) {
        error = kErrWrite;
        break;
      }
      e->done.push_back(r);
      e->pending.pop_front();
      if (e->pending.empty()) {
        complete = true;
        break;
      }
      if (!OpenNextToReceiveLocked(e)) {
        error = kErrOpen;
        break;
      }
    }
  }
  if (error) {
    // The caller hears the code, and the peer an error command; SendError closes the transfer with
    // its link.
    callback_->OnRecvFile(handle, error);
    SendError(handle, 5);
    return;
  }
  if (complete) CompleteReceive(handle);
}

bool FileTransferManager::FinishLocked(const Entry& e, const PPNFileRecord& r) {
  // Folders finish below e.path by parts, single files in the record's directory by its last
  // component.
  if (e.is_folder) return FinishBelow(e.path, r.parts);
  std::string dir;
  qbase::FilePathApartDirectory(r.path, &dir);
  return FinishBelow(dir, {LastComponent(r.path)});
}

void FileTransferManager::CompleteReceive(const std::string& handle) {
  {
    // The file is whole: its resume record goes.
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    // For a single receive e->path keeps the offered name, the key AddBrokenFileLocked and
    // TakeBrokenFileLocked use; the record goes before the success report.
    if (e && !e->is_sender && !e->is_folder && broken_files_.Has(e->peer + e->path)) {
      broken_files_.Erase(e->peer + e->path);
      SaveBrokenFilesLocked();
    }
  }
  callback_->OnRecvFile(handle, 0);
  RemoveTransfer(handle);
  if (holder_) holder_->Finish(handle);
}

void FileTransferManager::OnProgress(const std::string& handle, uint64_t bytes) {
  // Zero is ignored; otherwise the bytes add to transferred and are reported with the total.
  if (bytes == 0) return;
  uint64_t transferred = 0, total = 0;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e) return;
    e->transferred += bytes;
    transferred = e->transferred;
    total = e->total;
  }
  callback_->OnProgress(handle, transferred, total);
}

void FileTransferManager::OnClose(uint32_t code, const std::string& message, const std::string& handle) {
  bool sent = false;
  {
    qbase::AutoLock lock(lock_);
    Entry* e = Find(handle);
    if (!e) return;
    // Only a clean close removes the entry here. A sender counts as sent only when every pending
    // record is at its size, and every known handle hears OnClose.
    if (code == 0) {
      sent = e->is_sender;
      for (const PPNFileRecord& r : e->pending) sent = sent && r.offset >= r.size;
      RemoveTransferLocked(handle);
    }
  }
  if (sent) callback_->OnSendFile(handle, 0);
  callback_->OnClose(handle, code, message.c_str());
}

// ---------------------------------------------------------------------------
// Records.

void FileTransferManager::RemoveTransferLocked(const std::string& handle) {
  auto it = transfers_.find(handle);
  if (it == transfers_.end()) return;
  // Closes the open file and frees the entry; an unknown handle does nothing.
  if (it->second->current_file) fclose(it->second->current_file);
  delete it->second;
  transfers_.erase(it);
}

void FileTransferManager::RemoveTransfer(const std::string& handle) {
  qbase::AutoLock lock(lock_);
  RemoveTransferLocked(handle);
}

void FileTransferManager::CloseTransfer(const std::string& handle, bool close_link) {
  // The link close is posted before the lock is taken.
  if (close_link && holder_) holder_->PostClose(handle);
  qbase::AutoLock lock(lock_);
  Entry* e = Find(handle);
  if (!e) return;
  if (!e->is_sender && !e->is_folder && !e->pending.empty()) {
    // Flushed first so that the partial file holds every byte the offset counts.
    if (e->current_file) fflush(e->current_file);
    AddBrokenFileLocked(*e);
    SaveBrokenFilesLocked();
  }
  // A folder is not resumed: the file it was writing goes.
  if (!e->is_sender && e->is_folder && e->accepted && !e->pending.empty())
    RemovePartialBelow(e->path, e->pending.front().parts);
  RemoveTransferLocked(handle);
}

// Records the current offset; RecvFile instead passes the full size at acceptance.
void FileTransferManager::AddBrokenFileLocked(const Entry& e) { AddBrokenFileLocked(e, e.current_offset); }

void FileTransferManager::AddBrokenFileLocked(const Entry& e, uint64_t offset) {
  // Keyed by peer + offered path. Every caller here checks that pending is not empty first, since
  // the size and path come from its first record.
  const std::string key = e.peer + e.path;
  Property record = broken_files_.GetProperty(key);
  record.SetUint64(0, e.pending.front().size);
  // Once there is a local file it is the partial one.
  const bool local = e.accepted || e.current_offset != 0;
  record.SetString(1, local ? PartialPath(e.pending.front().path) : e.pending.front().path);
  record.SetUint64(2, offset);
  broken_files_.SetProperty(key, record);
}

void FileTransferManager::SaveBrokenFilesLocked() {
  // Without a data dir nothing is saved.
  if (env_.data_dir.empty()) return;
  const std::string path = env_.data_dir + "/broken_files";
  // No record left: no file, so nothing stale comes back.
  if (broken_files_.empty()) {
    unlink(path.c_str());
    return;
  }
  SaveBrokenFiles(path, broken_files_);
}

// A copy, taken under the lock.
MapProperty FileTransferManager::BrokenFilesForTesting() {
  qbase::AutoLock lock(lock_);
  return broken_files_;
}
