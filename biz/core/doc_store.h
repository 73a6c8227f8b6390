// The per-user document store: named datasets of rows (Property bags keyed by
// a string), observers of their changes, and the two files the persistent
// datasets are kept in.
//
// File layout of "user.dat" and "local_user.dat" (little-endian, varstr =
// uint16 length + bytes, no header), a sequence of dataset records until the
// end of the file:
//   varstr name; uint8 persistent; uint8 second flag; uint8 local;
//   uint32 row count; rows x { varstr key; uint32 field count;
//                              fields x { uint32 tag; varstr value } }
// Datasets by ascending name, rows by ascending key, fields by ascending tag.
// Local datasets go to "local_user.dat", the others to "user.dat".
//
// Two maps: the active datasets (what the operations read and write) and the
// kept ones (what the files gave and what was last handed over for saving).
// A persistent dataset registered by a service takes the rows of its kept
// version over (the kept entry stays, "lent", with its flags, and a save
// writes the active rows in its place: no table is held twice);
// unregistering it hands the rows back with its dirty flag. Rows are kept
// in their file form (DocRows): a loaded file's rows stay slices of its
// bytes, and a save copies each row's bytes as they are.
//
// Threads: every operation is safe on any thread (the data, the observers
// and saving each have their own lock). The core object owns the store and
// reaches it through IVela; change notes (DocTask) are posted to the core
// thread and call the observers' callbacks there. A note returned by a
// writing operation belongs to the caller until posted or discarded.
#ifndef BIZ_CORE_DOC_STORE_H_
#define BIZ_CORE_DOC_STORE_H_

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/core/doc_observer.h"
#include "biz/core/doc_rows.h"
#include "biz/core/zem_task.h"

inline constexpr char kUserDocFile[] = "user.dat";
inline constexpr char kLocalUserDocFile[] = "local_user.dat";

// A dataset: its rows (in their file form, biz/core/doc_rows.h) and flags.
class DocDataset {
 public:
  DocRows rows_;
  bool dirty_ = false;       // changed since the last save; never written
  bool persistent_ = false;  // saved to disk
  bool second_ = false;      // kept, saved and loaded; no meaning to the store
  bool local_ = false;       // saved to "local_user.dat" instead of "user.dat"
  void* owner_ = nullptr;    // the registering service
  bool lent_ = false;        // kept map only: the rows are in the active dataset
};

// The tags of a change, ascending and unique. A note keeps them in this form
// (a few bytes a tag); the set the callbacks take is made when delivered.
using DocTagList = std::vector<uint32_t>;

// The observer list, shared by a store and the change notes it made, so that
// a note delivered after an observer went (or the store went) skips it.
class DocObserverList {
 public:
  DocObserverToken Add(void* owner, DocChangeCallback callback, const std::string& dataset,
                       const std::string& key, uint32_t tag);
  void Remove(DocObserverToken token);
  void RemoveOwner(void* owner);
  void Clear();
  bool Has(DocObserverToken token);
  void GetDatasets(std::list<std::string>& names);

  struct Target {
    DocObserverToken token;
    DocChangeCallback callback;
  };
  // The observers that match a change, in registration order.
  std::vector<Target> Match(const std::string& dataset, const std::string& key,
                            const DocTagList& tags);

 private:
  qbase::Lock lock_;
  std::vector<DocObserver> observers_;
};

// True when |observer| wants the change (dataset, key, tags).
bool DocObserverMatches(const DocObserver& observer, const std::string& dataset,
                        const std::string& key, const DocTagList& tags);

// A change and the callbacks that wanted it when it happened. Posted to the
// core thread; its Run calls each callback that is still registered. A push
// of many rows queues one note a row behind the push's later frames, so a
// note is kept small: its tags as a sorted list, not a set.
class DocTask : public ZemTaskBase {
 public:
  DocTask(std::shared_ptr<DocObserverList> observers, std::string dataset, std::string key,
          DocTagList tags, int32_t kind);

  // Stops when the core object is gone or stopped.
  void Run() override;
  // Calls the targets still registered, in order; stops early when |stop|
  // (if set) returns true before a call.
  void Deliver(const std::function<bool()>& stop);

  const std::string& dataset() const { return dataset_; }
  const std::string& key() const { return key_; }
  // The tags as the callbacks get them.
  std::set<uint32_t> tags() const { return std::set<uint32_t>(tags_.begin(), tags_.end()); }
  int32_t kind() const { return kind_; }
  const std::vector<DocObserverList::Target>& targets() const { return targets_; }

 private:
  friend class DocStore;
  std::shared_ptr<DocObserverList> observers_;
  std::string dataset_;
  std::string key_;
  DocTagList tags_;
  int32_t kind_;
  std::vector<DocObserverList::Target> targets_;
};

class DocStore {
 public:
  DocStore();
  // Observers are dropped, so notes still queued deliver nothing.
  ~DocStore();
  DocStore(const DocStore&) = delete;
  DocStore& operator=(const DocStore&) = delete;

  // Observers. An empty callback is registered but never called.
  DocObserverToken AddDocObserver(void* owner, DocChangeCallback callback,
                                  const std::string& dataset, const std::string& key, uint32_t tag);
  void RemoveDocObserver(DocObserverToken token);
  void RemoveDocObservers(void* owner);
  void ClearDocObservers();
  bool HasDocObserver(DocObserverToken token);
  // Appends each observer's dataset name.
  void GetObservedDatasets(std::list<std::string>& names);

  // Writes both files into |dir| when a persistent dataset changed since the
  // last save (each through a temporary file, fsync and rename). True when
  // written or when there was nothing to write; on failure the changes stay
  // pending for the next save. The rows go to the temporary files through a
  // small buffer while the data lock is held (no copy of the whole store is
  // made); the flushes to disk and the renames come after the lock.
  bool SaveDoc(const std::string& dir);

  // Reads "user.dat" then "local_user.dat" from |dir| into the kept map.
  // Datasets already registered as persistent are filled from what was read
  // (rows written since they registered win field by field); a note of kind
  // kDocReplaced for each is appended to |changes| (may be null; the caller
  // posts or discards them). A damaged file gives what it held before the
  // damage, is renamed aside and logged; false then, or when a file could
  // not be read. Loading the folder last loaded again does nothing.
  bool Load(const std::string& dir, std::vector<DocTask*>* changes);

  // Datasets.
  void RegisterDataset(void* owner, const std::string& name, bool persistent, bool second,
                       bool local);
  // The owner (null when the dataset does not exist); flags through the
  // non-null pointers.
  void* GetDatasetFlags(const std::string& name, bool* persistent, bool* second, bool* local);
  void UnregisterDataset(const std::string& name);

  // The writing operations return the change note (owned by the caller: post
  // it or Discard() it), or null when |notify| is false or nothing is
  // reported.
  DocTask* DeleteDataset(const std::string& name);
  // "*" empties every dataset that is not local and reports nothing.
  DocTask* ClearDataset(const std::string& name);
  DocTask* SetDataset(const std::string& name, const MapProperty& rows);

  // Rows and fields. Reads of a missing dataset or row give empty results.
  void GetDocKeys(const std::string& name, std::list<std::string>& keys);
  bool HasDocItem(const std::string& name, const std::string& key);
  // A copy of the row (emptied first); false when absent.
  bool GetDocItem(const std::string& name, const std::string& key, Property& item);
  // Calls |fn| with every row in key order, under the data lock (|fn| must
  // not call into the store; |row| is one bag refilled for each row).
  void ForEachDocItem(const std::string& name,
                      const std::function<void(const std::string& key, const Property& row)>& fn);
  // Writes every field of |item| into the row.
  DocTask* SetDocItem(const std::string& name, const std::string& key, const Property& item,
                      bool notify);
  // The same (rows are kept in their file form, so the fields are copied
  // into it either way; |item| is left as it was).
  DocTask* SetDocItem(const std::string& name, const std::string& key, Property&& item,
                      bool notify);
  DocTask* RemoveDocItem(const std::string& name, const std::string& key, bool notify);
  // The field's text ("" when absent).
  void GetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                   std::string& value, bool* found = nullptr);
  DocTask* SetDocValue(const std::string& name, const std::string& key, uint32_t tag,
                       const std::string& value, bool notify);

 private:
  DocDataset& Active(const std::string& name);  // created empty when missing
  // Gives the rows of the active dataset |active| back to its kept entry
  // (with its flags when it has unsaved changes). Under data_lock_.
  void ReturnRowsLocked(const std::string& name, DocDataset& active);
  DocTask* MakeNote(const std::string& name, const std::string& key, DocTagList tags,
                    int32_t kind);
  // Reads one file into |out| (records in file order; their rows stay slices
  // of the file's bytes). False when damaged or unreadable; the records
  // before the damage are still given.
  static bool ReadFile(const std::string& path,
                       std::vector<std::pair<std::string, DocDataset>>* out);

  std::shared_ptr<DocObserverList> observers_;

  // Held across a whole save, so that two saves write in the order they took
  // their snapshots.
  qbase::Lock save_lock_;

  qbase::Lock data_lock_;
  std::map<std::string, DocDataset> active_;
  std::map<std::string, DocDataset> kept_;
  // A change that no dirty flag shows is waiting for the next save (a
  // deleted dataset, a failed write, a damaged file read).
  bool must_write_ = false;
  std::string loaded_dir_;
};

#endif  // BIZ_CORE_DOC_STORE_H_
