#include "biz/core/doc_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "base/util/marshall.h"
#include "biz/core/vela.h"

namespace {

std::atomic<DocObserverToken> g_next_token{1};

std::string ErrnoText(int err) {
  char buf[128];
  buf[0] = '\0';
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  return text ? text : buf;
}

std::string JoinPath(const std::string& dir, const char* name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

// ---- Writing ----

constexpr size_t kMaxVarstr = 0xFFFF;

void AppendU32(std::string* out, uint32_t v) {
  char b[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
               static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  out->append(b, 4);
}

// A file being saved: its rows go through |chunk| to the temporary file
// |writer| has open, a chunk at a time, so a large store needs no buffer of
// its whole size (fresh memory is what a large save would spend most on).
struct SaveFile {
  static constexpr size_t kChunkBytes = 64 * 1024;

  std::string path;
  qbase::AtomicFileWriter writer;
  std::string chunk;
  bool ok = false;

  bool Open(const std::string& dir, const char* name) {
    path = JoinPath(dir, name);
    chunk.reserve(kChunkBytes * 2);
    ok = writer.Open(path, ".tmp");
    if (!ok) LogFailure();
    return ok;
  }
  // Writes what |chunk| holds and empties it; after a failure it only
  // empties it.
  void Spill() {
    if (ok && !writer.Write(chunk)) {
      ok = false;
      LogFailure();
    }
    chunk.clear();
  }
  bool Commit() {
    Spill();  // the last chunk, empty or not: every file gets one write
    if (ok && !writer.Commit()) {
      ok = false;
      LogFailure();
    }
    return ok;
  }
  void LogFailure() {
    ZLOG(qbase::kLogError, "doc save: writing %s failed: %s", path.c_str(),
         ErrnoText(writer.error()).c_str());
  }
};

// One dataset record: the flags of |ds|, the rows of |rows_of| (each copied
// in its file form). A name, key or value that the layout cannot hold (64
// KiB and more) is left out and logged.
void AppendDataset(SaveFile* file, const std::string& name, const DocDataset& ds,
                   const DocDataset& rows_of) {
  if (name.size() > kMaxVarstr) {
    ZLOG(qbase::kLogError, "doc save: dataset name of %zu bytes left out", name.size());
    return;
  }
  std::string* out = &file->chunk;
  out->push_back(static_cast<char>(name.size() & 0xFF));
  out->push_back(static_cast<char>(name.size() >> 8));
  out->append(name);
  out->push_back(ds.persistent_ ? 1 : 0);
  out->push_back(ds.second_ ? 1 : 0);
  out->push_back(ds.local_ ? 1 : 0);
  AppendU32(out, rows_of.rows_.FileRowCount());
  rows_of.rows_.AppendTo(out, name, SaveFile::kChunkBytes, [file](std::string*) { file->Spill(); });
}

// ---- Reading ----

// The largest document file read back (the company directory is the bulk).
constexpr size_t kMaxDocFileBytes = 256u * 1024 * 1024;

bool ReadWholeFile(const std::string& path, std::string* out, bool* missing) {
  int err = 0;
  qbase::FileReadStatus status = qbase::ReadRegularFile(path, kMaxDocFileBytes, out, &err);
  *missing = status == qbase::FileReadStatus::kMissing;
  if (status == qbase::FileReadStatus::kRead) return true;
  if (*missing) return false;
  // A folder, FIFO or device in its place is refused unread, never waited on.
  ZLOG(qbase::kLogError, "doc load: cannot read %s: %s", path.c_str(),
       qbase::FileReadStatusText(status, err, kMaxDocFileBytes).c_str());
  return false;
}

// Reads the dataset record at |*pos| of |bytes| into |name| and |ds|; its
// rows stay slices of |bytes|. Throws qbase::NException on damage.
void ReadDataset(const std::shared_ptr<const std::string>& bytes, size_t* pos, std::string* name,
                 DocDataset* ds) {
  const std::string& in = *bytes;
  size_t q = *pos;
  auto damaged = [](const char* what) {
    throw qbase::NException(what, qbase::kMarshallErrorCode);
  };
  if (in.size() - q < 2) damaged("dataset name length");
  size_t len = static_cast<unsigned char>(in[q]) | (static_cast<unsigned char>(in[q + 1]) << 8);
  q += 2;
  if (in.size() - q < len + 3 + 4) damaged("dataset name and flags");
  name->assign(in, q, len);
  q += len;
  bool* flags[] = {&ds->persistent_, &ds->second_, &ds->local_};
  for (bool* flag : flags) {
    unsigned char v = static_cast<unsigned char>(in[q++]);
    if (v > 1) damaged("flag byte is neither 0 nor 1");
    *flag = v == 1;
  }
  uint32_t rows = 0;
  for (int i = 0; i < 4; ++i)
    rows |= static_cast<uint32_t>(static_cast<unsigned char>(in[q + i])) << (8 * i);
  q += 4;
  ds->rows_.Read(bytes, &q, rows);
  *pos = q;
}

// Moves a damaged file out of the way, keeping it for inspection.
void SetAside(const std::string& path) {
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  char stamp[32];
  strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &tm_now);
  std::string aside = path + ".damaged-" + stamp;
  if (rename(path.c_str(), aside.c_str()) != 0) {
    ZLOG(qbase::kLogError, "doc load: cannot set %s aside: %s", path.c_str(),
         ErrnoText(errno).c_str());
    return;
  }
  ZLOG(qbase::kLogWarning, "doc load: damaged file kept as %s", aside.c_str());
}

// Rows from |from| go into |to|: whole when |to| has no unsaved changes,
// else only the fields |to| does not have.
void FillDataset(DocDataset* to, DocDataset&& from) {
  if (!to->dirty_) {
    to->rows_ = std::move(from.rows_);
    return;
  }
  to->rows_.FillFrom(std::move(from.rows_));
}

}  // namespace

// ---- Observers ----

bool DocObserverMatches(const DocObserver& observer, const std::string& dataset,
                        const std::string& key, const DocTagList& tags) {
  if (!observer.callback) return false;
  if (observer.dataset != dataset) return false;
  if (observer.key.empty()) {
    if (!key.empty()) return false;
  } else if (observer.key != kDocKeyAll && key != kDocKeyAll && observer.key != key) {
    return false;
  }
  if (observer.tag == kDocTagAll) return true;
  auto has = [&tags](uint32_t tag) { return std::binary_search(tags.begin(), tags.end(), tag); };
  if (observer.tag == kDocTagRowAdded) return has(kDocTagRowAdded);
  return tags.empty() || has(observer.tag);
}

DocObserverToken DocObserverList::Add(void* owner, DocChangeCallback callback,
                                      const std::string& dataset, const std::string& key,
                                      uint32_t tag) {
  DocObserver observer;
  observer.token = g_next_token.fetch_add(1);
  observer.owner = owner;
  observer.dataset = dataset;
  observer.key = key;
  observer.tag = tag;
  observer.callback = std::move(callback);
  qbase::AutoLock lock(lock_);
  observers_.push_back(std::move(observer));
  return observers_.back().token;
}

void DocObserverList::Remove(DocObserverToken token) {
  qbase::AutoLock lock(lock_);
  std::erase_if(observers_, [token](const DocObserver& o) { return o.token == token; });
}

void DocObserverList::RemoveOwner(void* owner) {
  qbase::AutoLock lock(lock_);
  std::erase_if(observers_, [owner](const DocObserver& o) { return o.owner == owner; });
}

void DocObserverList::Clear() {
  qbase::AutoLock lock(lock_);
  observers_.clear();
}

bool DocObserverList::Has(DocObserverToken token) {
  qbase::AutoLock lock(lock_);
  for (const DocObserver& o : observers_) {
    if (o.token == token) return true;
  }
  return false;
}

void DocObserverList::GetDatasets(std::list<std::string>& names) {
  qbase::AutoLock lock(lock_);
  for (const DocObserver& o : observers_) names.push_back(o.dataset);
}

std::vector<DocObserverList::Target> DocObserverList::Match(const std::string& dataset,
                                                            const std::string& key,
                                                            const DocTagList& tags) {
  std::vector<Target> targets;
  qbase::AutoLock lock(lock_);
  for (const DocObserver& o : observers_) {
    if (DocObserverMatches(o, dataset, key, tags)) targets.push_back({o.token, o.callback});
  }
  return targets;
}

// ---- DocTask ----

DocTask::DocTask(std::shared_ptr<DocObserverList> observers, std::string dataset, std::string key,
                 DocTagList tags, int32_t kind)
    : observers_(std::move(observers)),
      dataset_(std::move(dataset)),
      key_(std::move(key)),
      tags_(std::move(tags)),
      kind_(kind) {}

void DocTask::Run() {
  Deliver([] {
    IVela* vela = GetVela();
    return !vela || vela->IsStopped();
  });
}

namespace {

// The tag set last handed to callbacks on this thread, with the list it was
// made from. The notes of a push carry the same tags row after row, so the
// set is made again only when they differ. A note delivered from inside a
// callback (while the set is lent out) makes its own.
struct DeliveredTags {
  DocTagList list;
  std::set<uint32_t> set;
  bool lent = false;
};

}  // namespace

void DocTask::Deliver(const std::function<bool()>& stop) {
  thread_local DeliveredTags last;
  std::set<uint32_t> own;
  const std::set<uint32_t>* tags = nullptr;
  struct Lend {
    DeliveredTags* last = nullptr;
    ~Lend() {
      if (last) last->lent = false;
    }
  } lend;
  for (const auto& target : targets_) {
    if (stop && stop()) return;
    if (!observers_->Has(target.token)) continue;
    if (!tags) {
      if (!last.lent) {
        last.lent = true;
        lend.last = &last;
        if (last.list != tags_) {
          last.set = std::set<uint32_t>(tags_.begin(), tags_.end());
          last.list = tags_;
        }
        tags = &last.set;
      } else {
        own.insert(tags_.begin(), tags_.end());
        tags = &own;
      }
    }
    target.callback(dataset_, key_, *tags, kind_);
  }
}

// ---- DocStore ----

DocStore::DocStore() : observers_(std::make_shared<DocObserverList>()) {}

DocStore::~DocStore() { observers_->Clear(); }

DocObserverToken DocStore::AddDocObserver(void* owner, DocChangeCallback callback,
                                          const std::string& dataset, const std::string& key,
                                          uint32_t tag) {
  return observers_->Add(owner, std::move(callback), dataset, key, tag);
}

void DocStore::RemoveDocObserver(DocObserverToken token) { observers_->Remove(token); }

void DocStore::RemoveDocObservers(void* owner) { observers_->RemoveOwner(owner); }

void DocStore::ClearDocObservers() { observers_->Clear(); }

bool DocStore::HasDocObserver(DocObserverToken token) { return observers_->Has(token); }

void DocStore::GetObservedDatasets(std::list<std::string>& names) {
  observers_->GetDatasets(names);
}

DocDataset& DocStore::Active(const std::string& name) { return active_[name]; }

DocTask* DocStore::MakeNote(const std::string& name, const std::string& key, DocTagList tags,
                            int32_t kind) {
  auto* task = new DocTask(observers_, name, key, std::move(tags), kind);
  task->targets_ = observers_->Match(task->dataset_, task->key_, task->tags_);
  return task;
}

bool DocStore::SaveDoc(const std::string& dir) {
  if (dir.empty()) return true;
  qbase::AutoLock save(save_lock_);
  SaveFile user_file;
  SaveFile local_file;
  {
    qbase::AutoLock lock(data_lock_);
    bool write = must_write_;
    for (auto& [name, ds] : active_) {
      if (!ds.dirty_ || !ds.persistent_) continue;
      // The kept entry stands for the active rows (no copy is made).
      DocDataset& kept = kept_[name];
      if (!kept.lent_) kept.rows_.Clear();
      kept.lent_ = true;
      kept.dirty_ = true;
      kept.persistent_ = ds.persistent_;
      kept.second_ = ds.second_;
      kept.local_ = ds.local_;
      kept.owner_ = ds.owner_;
      ds.dirty_ = false;
    }
    for (const auto& [name, ds] : kept_) {
      if (ds.persistent_ && ds.dirty_) write = true;
    }
    if (!write) return true;
    // The rows of each kept dataset: its own, or the active ones it lent.
    auto rows_of = [this](const std::string& name, const DocDataset& ds) -> const DocDataset& {
      if (ds.lent_) {
        auto active = active_.find(name);
        if (active != active_.end()) return active->second;
      }
      return ds;
    };
    // The rows are written to the temporary files under the data lock (they
    // are not copied aside first); the flushes to disk and the renames come
    // after it.
    user_file.Open(dir, kUserDocFile);
    local_file.Open(dir, kLocalUserDocFile);
    for (bool local : {false, true}) {
      SaveFile* file = local ? &local_file : &user_file;
      for (const auto& [name, ds] : kept_) {
        if (ds.persistent_ && ds.local_ == local && file->ok)
          AppendDataset(file, name, ds, rows_of(name, ds));
      }
    }
    for (auto& [name, ds] : kept_) ds.dirty_ = false;
    must_write_ = false;
  }
  bool ok = user_file.Commit();
  ok = local_file.Commit() && ok;
  if (!ok) {
    qbase::AutoLock lock(data_lock_);
    must_write_ = true;
  }
  return ok;
}

bool DocStore::ReadFile(const std::string& path,
                        std::vector<std::pair<std::string, DocDataset>>* out) {
  auto bytes = std::make_shared<std::string>();
  bool missing = false;
  if (!ReadWholeFile(path, bytes.get(), &missing)) {
    // A file that is there but cannot be read would be replaced by the next
    // save; keep it aside like a damaged one.
    if (!missing) SetAside(path);
    return missing;
  }
  std::shared_ptr<const std::string> shared = std::move(bytes);
  size_t pos = 0;
  size_t records = 0;
  try {
    while (pos < shared->size()) {
      std::string name;
      DocDataset ds;
      ReadDataset(shared, &pos, &name, &ds);
      out->emplace_back(std::move(name), std::move(ds));
      ++records;
    }
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogError,
         "doc load: %s is damaged at byte %zu (%s); %zu dataset(s) before it kept", path.c_str(),
         pos, e.what(), records);
    SetAside(path);
    return false;
  }
  return true;
}

bool DocStore::Load(const std::string& dir, std::vector<DocTask*>* changes) {
  if (dir.empty()) return true;
  {
    qbase::AutoLock lock(data_lock_);
    if (dir == loaded_dir_) return true;
  }
  std::vector<std::pair<std::string, DocDataset>> loaded;
  bool user_ok = ReadFile(JoinPath(dir, kUserDocFile), &loaded);
  bool local_ok = ReadFile(JoinPath(dir, kLocalUserDocFile), &loaded);
  std::vector<std::string> filled;
  {
    qbase::AutoLock lock(data_lock_);
    for (auto& [name, ds] : loaded) {
      auto active = active_.find(name);
      auto kept = kept_.find(name);
      if (active != active_.end() && active->second.persistent_) {
        // The registered dataset takes the rows; its kept entry, lent, keeps
        // the file's flags unless it holds unsaved ones.
        DocDataset& lent = kept == kept_.end() ? kept_[name] : kept->second;
        if (!lent.dirty_) {
          lent.persistent_ = ds.persistent_;
          lent.second_ = ds.second_;
          lent.local_ = ds.local_;
          lent.owner_ = nullptr;
        }
        lent.rows_.Clear();
        lent.lent_ = true;
        FillDataset(&active->second, std::move(ds));
        if (filled.empty() || filled.back() != name) filled.push_back(name);
        continue;
      }
      if (kept != kept_.end() && kept->second.dirty_) {
        FillDataset(&kept->second, std::move(ds));
      } else {
        ds.dirty_ = false;
        ds.owner_ = nullptr;
        kept_[name] = std::move(ds);
      }
    }
    if (!user_ok || !local_ok) {
      // What survived goes back to disk at the next save.
      must_write_ = true;
    } else {
      loaded_dir_ = dir;
    }
  }
  for (const std::string& name : filled) {
    DocTask* note = MakeNote(name, kDocKeyAll, {kDocTagAll}, kDocReplaced);
    if (changes)
      changes->push_back(note);
    else
      note->Discard();
  }
  return user_ok && local_ok;
}

void DocStore::RegisterDataset(void* owner, const std::string& name, bool persistent, bool second,
                               bool local) {
  qbase::AutoLock lock(data_lock_);
  DocDataset& ds = Active(name);
  // A dataset registered again first hands its rows (and unsaved changes)
  // back.
  ReturnRowsLocked(name, ds);
  ds = DocDataset();
  auto kept = kept_.find(name);
  if (persistent && kept != kept_.end()) {
    ds.rows_ = std::move(kept->second.rows_);
    kept->second.lent_ = true;
  }
  ds.dirty_ = false;
  ds.persistent_ = persistent;
  ds.second_ = second;
  ds.local_ = local;
  ds.owner_ = owner;
}

void* DocStore::GetDatasetFlags(const std::string& name, bool* persistent, bool* second,
                                bool* local) {
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  const DocDataset empty;
  const DocDataset& ds = it == active_.end() ? empty : it->second;
  if (persistent) *persistent = ds.persistent_;
  if (second) *second = ds.second_;
  if (local) *local = ds.local_;
  return ds.owner_;
}

void DocStore::UnregisterDataset(const std::string& name) {
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  if (it == active_.end()) return;
  // The dirty flag goes along, so the next save writes the changes.
  ReturnRowsLocked(name, it->second);
  active_.erase(it);
}

void DocStore::ReturnRowsLocked(const std::string& name, DocDataset& active) {
  auto kept = kept_.find(name);
  if (active.dirty_ && active.persistent_) {
    DocDataset& to = kept == kept_.end() ? kept_[name] : kept->second;
    to = std::move(active);
    to.lent_ = false;
  } else if (kept != kept_.end() && kept->second.lent_) {
    kept->second.rows_ = std::move(active.rows_);
    kept->second.lent_ = false;
  }
}

DocTask* DocStore::DeleteDataset(const std::string& name) {
  {
    qbase::AutoLock lock(data_lock_);
    auto kept = kept_.find(name);
    auto active = active_.find(name);
    if ((kept != kept_.end() && kept->second.persistent_) ||
        (active != active_.end() && active->second.persistent_)) {
      must_write_ = true;
    }
    if (kept != kept_.end()) kept_.erase(kept);
    if (active != active_.end()) active_.erase(active);
  }
  return MakeNote(name, "", {}, kDocRemoved);
}

DocTask* DocStore::ClearDataset(const std::string& name) {
  {
    qbase::AutoLock lock(data_lock_);
    if (name == kDocKeyAll) {
      for (auto& [n, ds] : active_) {
        if (ds.local_) continue;
        ds.rows_.Clear();
        ds.dirty_ = true;
      }
      for (auto& [n, ds] : kept_) {
        if (ds.local_) continue;
        ds.rows_.Clear();
        ds.dirty_ = true;
      }
      return nullptr;
    }
    DocDataset& ds = Active(name);
    ds.rows_.Clear();
    ds.dirty_ = true;
    auto kept = kept_.find(name);
    if (kept != kept_.end()) {
      kept->second.rows_.Clear();
      kept->second.dirty_ = true;
    }
  }
  return MakeNote(name, "", {}, kDocRemoved);
}

DocTask* DocStore::SetDataset(const std::string& name, const MapProperty& rows) {
  {
    qbase::AutoLock lock(data_lock_);
    DocDataset& ds = Active(name);
    ds.rows_.Assign(rows);
    ds.dirty_ = true;
  }
  return MakeNote(name, kDocKeyAll, {kDocTagAll}, kDocReplaced);
}

void DocStore::GetDocKeys(const std::string& name, std::list<std::string>& keys) {
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  if (it == active_.end()) return;
  it->second.rows_.Keys(&keys);
}

bool DocStore::HasDocItem(const std::string& name, const std::string& key) {
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  return it != active_.end() && it->second.rows_.Has(key);
}

bool DocStore::GetDocItem(const std::string& name, const std::string& key, Property& item) {
  item.Clear();
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  if (it == active_.end()) return false;
  return it->second.rows_.Get(key, &item);
}

void DocStore::ForEachDocItem(
    const std::string& name,
    const std::function<void(const std::string& key, const Property& row)>& fn) {
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  if (it == active_.end()) return;
  it->second.rows_.ForEach(fn);
}

namespace {

// The tags of a change to the fields of |item| (ascending, as the bag keeps
// them), with kDocTagRowAdded (0, the smallest) first when |added|.
DocTagList FieldTags(const Property& item, bool added) {
  DocTagList tags;
  tags.reserve(item.size() + (added ? 1 : 0));
  if (added) tags.push_back(kDocTagRowAdded);
  for (const auto& field : item.props()) {
    if (!added || field.first != kDocTagRowAdded) tags.push_back(field.first);
  }
  return tags;
}

}  // namespace

DocTask* DocStore::SetDocItem(const std::string& name, const std::string& key, const Property& item,
                              bool notify) {
  bool added;
  {
    qbase::AutoLock lock(data_lock_);
    DocDataset& ds = Active(name);
    ds.dirty_ = true;
    added = ds.rows_.Set(key, item);
  }
  if (!notify) return nullptr;
  return MakeNote(name, key, FieldTags(item, added), added ? kDocRowAdded : kDocFieldsChanged);
}

DocTask* DocStore::SetDocItem(const std::string& name, const std::string& key, Property&& item,
                              bool notify) {
  // Rows are kept in their file form, so the fields are copied either way.
  return SetDocItem(name, key, static_cast<const Property&>(item), notify);
}

DocTask* DocStore::RemoveDocItem(const std::string& name, const std::string& key, bool notify) {
  {
    qbase::AutoLock lock(data_lock_);
    DocDataset& ds = Active(name);
    ds.dirty_ = true;
    ds.rows_.Erase(key);
  }
  if (!notify) return nullptr;
  return MakeNote(name, key, {}, kDocRemoved);
}

void DocStore::GetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                           std::string& value, bool* found) {
  value.clear();
  if (found) *found = false;
  qbase::AutoLock lock(data_lock_);
  auto it = active_.find(name);
  if (it == active_.end()) return;
  bool got = it->second.rows_.GetValue(key, tag, &value);
  if (found) *found = got;
}

DocTask* DocStore::SetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                               const std::string& value, bool notify) {
  bool added;
  {
    qbase::AutoLock lock(data_lock_);
    DocDataset& ds = Active(name);
    ds.dirty_ = true;
    added = ds.rows_.SetValue(key, tag, value);
  }
  if (!notify) return nullptr;
  if (added) {
    DocTagList tags = {kDocTagRowAdded};
    if (tag != kDocTagRowAdded) tags.push_back(tag);
    return MakeNote(name, key, std::move(tags), kDocRowAdded);
  }
  return MakeNote(name, key, {tag}, kDocFieldsChanged);
}
