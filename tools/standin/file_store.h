// The store behind the stand-in file service: every uploaded file lives in
// one folder under an id the server chose (never a name a client sent),
// with an index in memory. A file is "partial" while its bytes arrive
// ("<fid>.part") and "complete" once the whole file was checked against the
// MD5 it was prepared with ("<fid>"). A folder given by name also keeps the
// index in "index.json" (rewritten whole on every change), so a later run
// serves the same files; a temporary folder keeps nothing.
//
// All methods are thread-safe. The bytes of a partial file are written by
// the one connection that holds its write claim (BeginWrite/EndWrite); the
// index only changes under the store's lock.
#ifndef TOOLS_STANDIN_FILE_STORE_H_
#define TOOLS_STANDIN_FILE_STORE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace standin {

struct StoredFile {
  std::string fid;        // 32 lower-case hex digits, random
  std::string product;    // "vela.personal", "vela.group.fs", ...
  std::string group;      // "" for personal products
  std::string md5;        // lower-case hex, as prepared
  uint64_t size = 0;      // as prepared
  uint64_t held = 0;      // bytes stored so far (== size once complete)
  bool complete = false;
  std::string name;       // the file name the server uses (decoded)
  bool dupname = false;   // |name| differs from the one the client sent
  std::string localpath;  // as the client sent it (decoded)
  std::string owner;      // first user who prepared it
  std::set<std::string> holders;  // users who prepared it and did not delete it
  int64_t created = 0;    // seconds since 1970
  int64_t expires = 0;
};

class FileStore {
 public:
  FileStore();
  ~FileStore();
  FileStore(const FileStore&) = delete;
  FileStore& operator=(const FileStore&) = delete;

  // Uses |folder| (created 0700 when missing) and loads its index, keeping
  // the entries whose bytes are still there; "" makes a fresh folder under
  // $TMPDIR that Close() removes, with an empty index.
  bool Open(const std::string& folder, std::string* error);
  void Close();
  std::string folder() const;

  // Where the bytes of |fid| are (partial or complete).
  std::string PathOf(const StoredFile& f) const;

  bool Find(const std::string& fid, StoredFile* out) const;
  // The complete or partial file with this content in this product and group.
  bool FindByContent(const std::string& product, const std::string& group,
                     const std::string& md5, uint64_t size, StoredFile* out) const;
  // Files of |product| and |group| (personal products: those |user| holds).
  std::vector<StoredFile> List(const std::string& product, const std::string& group,
                               const std::string& user) const;
  // Bytes of every file |user| holds.
  uint64_t SpaceUsed(const std::string& user) const;

  // Adds a new partial file (empty on disk) with a fresh id; |proto|'s fid,
  // held and complete are ignored. A complete empty file when size is 0.
  // "" when the folder cannot take it.
  std::string Create(const StoredFile& proto);
  // |user| holds |fid| too (a de-duplicated upload).
  void AddHolder(const std::string& fid, const std::string& user);
  // A name no complete file of that product and group has: "a.txt",
  // then "a(1).txt", "a(2).txt", ...
  std::string FreeName(const std::string& product, const std::string& group,
                       const std::string& name) const;

  // One writer per partial file: false when another connection writes it
  // or it is not partial.
  bool BeginWrite(const std::string& fid);
  void EndWrite(const std::string& fid);
  void SetHeld(const std::string& fid, uint64_t held);
  // The partial file is whole and checked: renamed to its final name.
  bool Complete(const std::string& fid);
  // Throws away the partial bytes; the file starts again from 0.
  void DropPartial(const std::string& fid);
  // |user| lets go of |fid|; the file goes when nobody holds it.
  // False when |user| does not hold it.
  bool Release(const std::string& fid, const std::string& user);

  // Test control: flips one byte of the stored partial bytes on disk
  // (the index is not told). False when there is no such byte.
  bool CorruptPartial(const std::string& fid, uint64_t offset = 0);

 private:
  std::string PathOfLocked(const StoredFile& f) const;
  void LoadIndexLocked();
  void SaveIndexLocked();

  mutable std::mutex mutex_;
  std::string folder_;
  bool remove_on_close_ = false;
  bool keep_index_ = false;
  std::map<std::string, StoredFile> files_;
  std::set<std::string> writing_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_FILE_STORE_H_
