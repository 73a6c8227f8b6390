/*
 * Keeps one MD5 per picture path, stamped with the file's size and modification time at hashing.
 * start() hashes on its own std::thread, whose result reaches finished() through the main-thread
 * hop; finished() joins that thread and keeps the digest only if the stamp still matches. md5()
 * uses a kept digest when ready() holds, else hashes on the spot and keeps it.
 */
#include "ui/session/picture_digests.h"

#include <QFileInfo>

#include "ui/bridge/main_thread_hop.h"
#include "ui/util/vela_util.h"

struct PictureDigests::Shared {
  PictureDigests* owner = nullptr;  // GUI thread only; null once it is gone
};

PictureDigests::PictureDigests() : shared_(std::make_shared<Shared>()) { shared_->owner = this; }

PictureDigests::~PictureDigests() {
  // Clearing the owner first makes every result posted from now on land nowhere; join then waits
  // for each hash still running.
  shared_->owner = nullptr;
  for (auto& [id, thread] : threads_) thread.join();
}

PictureDigests::Stamp PictureDigests::StampOf(const QString& path) {
  const QFileInfo info(path);
  if (!info.isFile()) return Stamp{};
  return Stamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

void PictureDigests::start(const QString& path) {
  const Stamp stamp = StampOf(path);
  // A path that is no regular file gets no entry and no thread.
  if (stamp.size < 0) return;
  auto it = entries_.find(path);
  // After an edit the stamp differs, so a new thread starts here and the older thread's result is
  // dropped in finished().
  if (it != entries_.end() && it->second.stamp == stamp) return;  // known or under way
  entries_[path] = Entry{stamp, std::string(), false};
  const uint64_t id = next_id_++;
  std::shared_ptr<Shared> shared = shared_;
  threads_[id] = std::thread([shared, path, stamp, id] {
    std::string md5;
    if (!VELAUtil::makeFileMD5Value(path, &md5)) md5.clear();
    MainThreadHop::instance().Post([shared, path, stamp, md5, id] {
      if (shared->owner) shared->owner->finished(path, stamp, md5, id);
    });
  });
}

void PictureDigests::finished(const QString& path, const Stamp& stamp, const std::string& md5,
                              uint64_t id) {
  auto thread = threads_.find(id);
  if (thread != threads_.end()) {
    thread->second.join();  // it has posted this and is ending
    threads_.erase(thread);
  }
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.stamp == stamp)) return;  // a newer file took its place
  it->second.md5 = md5;
  it->second.done = true;
}

bool PictureDigests::ready(const QString& path) const {
  auto it = entries_.find(path);
  return it != entries_.end() && it->second.done && !it->second.md5.empty() &&
         it->second.stamp == StampOf(path);
}

std::optional<std::string> PictureDigests::md5(const QString& path) {
  if (ready(path)) return entries_.at(path).md5;
  ++hashed_at_send_;
  std::string md5;
  // An empty digest is treated like an unreadable file, and the counter has already counted the
  // attempt.
  if (!VELAUtil::makeFileMD5Value(path, &md5) || md5.empty()) return std::nullopt;
  entries_[path] = Entry{StampOf(path), md5, true};
  return md5;
}
