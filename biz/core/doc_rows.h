// The rows of one document-store dataset, kept in the form the store's files
// hold them: each row is its key and fields encoded as on disk
//   varstr key; uint32 field count; fields x { uint32 tag; varstr value }
// (little-endian, varstr = uint16 length + bytes, tags ascending).
//
// A loaded file stays in memory as one buffer and its rows are slices of it,
// so loading is one read and one pass over the bytes, and saving copies each
// row's bytes as they are. A row written later gets one allocation of its
// own. A row whose key or a value is too long for the file form (64 KiB and
// more) is kept as a Property beside its key, is readable like any other
// and is left out of the file (logged) when saved.
//
// Rows are kept in a vector sorted by key (byte-wise, as std::string
// compares); a new key that does not sort after every other one waits in a
// small ordered map that is merged into the vector once it grows past half
// its size. A removed row stays in the vector, marked, until the next
// merge, so removing and adding a key again costs no shifting.
//
// Not thread-safe: the store guards each instance with its data lock.
#ifndef BIZ_CORE_DOC_ROWS_H_
#define BIZ_CORE_DOC_ROWS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/util/property.h"

class DocRows {
 public:
  DocRows() = default;
  DocRows(DocRows&& other) noexcept;
  DocRows& operator=(DocRows&& other) noexcept;
  DocRows(const DocRows&) = delete;
  DocRows& operator=(const DocRows&) = delete;
  ~DocRows();

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }
  void Clear();

  bool Has(std::string_view key) const;
  // The row's fields into |out| (emptied first); false when absent.
  bool Get(std::string_view key, Property* out) const;
  // The field's text into |value| (emptied first); false when absent.
  bool GetValue(std::string_view key, uint32_t tag, std::string* value) const;
  // Writes every field of |item| into the row (overwriting), creating the row
  // when missing. True when the row was added.
  bool Set(std::string_view key, const Property& item);
  bool SetValue(std::string_view key, uint32_t tag, std::string_view value);
  bool Erase(std::string_view key);
  // The rows of |rows|, replacing every row here.
  void Assign(const MapProperty& rows);
  // Takes the rows of |from|: a row missing here is taken whole, a row
  // present here gets only the fields it does not have.
  void FillFrom(DocRows&& from);

  // Every key, in order.
  void Keys(std::list<std::string>* keys) const;
  // Calls |fn| with every row in key order; |row| is reused between calls.
  void ForEach(const std::function<void(const std::string& key, const Property& row)>& fn) const;

  // Appends every row in its file form, in key order; the number appended.
  // Rows and fields the file form cannot hold are left out and logged with
  // |dataset| as the name.
  uint32_t AppendTo(std::string* out, const std::string& dataset) const;
  // The same, handing |out| to |spill| (which empties it) whenever it holds
  // |spill_at| bytes or more after a row, so that a large dataset goes out
  // through a small buffer.
  uint32_t AppendTo(std::string* out, const std::string& dataset, size_t spill_at,
                    const std::function<void(std::string* out)>& spill) const;
  // The number of rows AppendTo appends (every row whose key the file form
  // can hold).
  uint32_t FileRowCount() const;
  // The bytes AppendTo appends at most.
  size_t FileBytes() const;
  // Reads |count| rows in file form from |buffer| at |*pos| (advanced past
  // them) into this empty instance; the rows stay slices of |buffer|. Rows
  // out of key order are sorted (a repeated key keeps its last row) and
  // fields out of tag order are ordered (a repeated tag keeps its last
  // value), as reading them into maps would. Throws qbase::NException (5005)
  // on bytes that run out or a count that cannot fit what is left.
  void Read(const std::shared_ptr<const std::string>& buffer, size_t* pos, uint32_t count);

 private:
  enum Kind : uint8_t {
    kShared,  // a slice of one of buffers_
    kOwned,   // new char[len], owned
    kWide,    // a WideRow, owned
  };
  struct Slot {
    const void* p = nullptr;
    uint32_t len = 0;  // bytes of the file form (kShared, kOwned)
    Kind kind = kShared;
    bool dead = false;  // removed; still holds its key until the next merge
  };
  struct WideRow {
    std::string key;
    Property fields;
  };
  // A field of a row being written: its tag and a view of its value.
  struct FieldView {
    uint32_t tag;
    std::string_view value;
  };

  static std::string_view KeyOf(const Slot& s);
  static void Free(Slot* s);
  // The fields of |s| in tag order.
  static void FieldsOf(const Slot& s, std::vector<FieldView>* fields);
  // A row of |key| and |fields| (tags ascending, unique).
  static Slot MakeRow(std::string_view key, const std::vector<FieldView>& fields);

  // The slot holding |key| (perhaps dead), or null.
  Slot* Find(std::string_view key);
  const Slot* Find(std::string_view key) const;
  // The live slot of |key|, or null.
  const Slot* FindLive(std::string_view key) const;
  // Puts a new row (its key not live here) in place.
  void Insert(Slot row);
  // Replaces the row of |key| (absent or dead: added) by |fields| merged into
  // it: |fields| win when |overwrite|, else only fill missing tags.
  bool Write(std::string_view key, const std::vector<FieldView>& fields, bool overwrite);
  // Merges extra_ into sorted_ and drops dead slots.
  void Compact();
  template <typename F>
  void Walk(F&& f) const;

  std::vector<Slot> sorted_;
  std::map<std::string, Slot, std::less<>> extra_;
  size_t live_ = 0;
  size_t dead_ = 0;
  std::vector<std::shared_ptr<const std::string>> buffers_;
};

#endif  // BIZ_CORE_DOC_ROWS_H_
