#include "biz/core/doc_store.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/util/file_util.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"

namespace {

namespace fs = std::filesystem;

using zem_test::HexBytes;
using zem_test::TempDir;

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct NoteDeleter {
  void operator()(DocTask* task) const { task->Discard(); }
};
using Note = std::unique_ptr<DocTask, NoteDeleter>;

// "name:key{tag=value,...} " for every row of an active dataset, in order.
std::string Rows(DocStore& store, const std::string& name) {
  std::string out;
  std::list<std::string> keys;
  store.GetDocKeys(name, keys);
  for (const std::string& key : keys) {
    Property row;
    EXPECT_TRUE(store.GetDocItem(name, key, row));
    out += name + ":" + key + "{";
    for (const auto& [tag, value] : row.props()) out += std::to_string(tag) + "=" + value + ",";
    out += "} ";
  }
  return out;
}

// Registers |names| as persistent and lists their rows.
std::string Dump(DocStore& store, const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    store.RegisterDataset(nullptr, name, true, false, false);
    out += Rows(store, name);
  }
  return out;
}

// ---- Observers ----

TEST(DocStoreTest, ObserversMatchByDatasetKeyAndTag) {
  DocStore store;
  int owner = 0;
  std::string seen;
  struct Obs {
    const char* label;
    const char* dataset;
    const char* key;
    uint32_t tag;
  };
  // key "-" below stands for the empty key (dataset-wide changes only).
  const Obs kObservers[] = {
      {"*/all", "d", "*", kDocTagAll},
      {"*/add", "d", "*", kDocTagRowAdded},
      {"*/7", "d", "*", 7},
      {"u1/all", "d", "u1", kDocTagAll},
      {"u1/add", "d", "u1", kDocTagRowAdded},
      {"u1/7", "d", "u1", 7},
      {"-/all", "d", "", kDocTagAll},
      {"-/add", "d", "", kDocTagRowAdded},
      {"-/7", "d", "", 7},
      {"e/all", "e", "*", kDocTagAll},
  };
  for (const Obs& o : kObservers) {
    std::string label = o.label;
    store.AddDocObserver(
        &owner,
        [&seen, label](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
          seen += label + " ";
        },
        o.dataset, o.key, o.tag);
  }
  // An empty callback never matches.
  store.AddDocObserver(&owner, DocChangeCallback(), "d", "*", kDocTagAll);

  Property item79;
  item79.SetString(7, "x");
  item79.SetString(9, "y");
  MapProperty rows;
  rows.SetProperty("r", item79);

  struct Change {
    const char* what;
    std::function<DocTask*()> make;
    std::string key;
    std::set<uint32_t> tags;
    int32_t kind;
    std::string expected;
  };
  const Change kChanges[] = {
      {"row added",
       [&] { return store.SetDocValue("d", "u1", 7, "a", true); },
       "u1",
       {0, 7},
       kDocRowAdded,
       "*/all */add */7 u1/all u1/add u1/7 "},
      {"same value again",
       [&] { return store.SetDocValue("d", "u1", 7, "a", true); },
       "u1",
       {7},
       kDocFieldsChanged,
       "*/all */7 u1/all u1/7 "},
      {"another tag",
       [&] { return store.SetDocValue("d", "u1", 8, "b", true); },
       "u1",
       {8},
       kDocFieldsChanged,
       "*/all u1/all "},
      {"another row added",
       [&] { return store.SetDocValue("d", "u2", 7, "a", true); },
       "u2",
       {0, 7},
       kDocRowAdded,
       "*/all */add */7 "},
      {"item into a row",
       [&] { return store.SetDocItem("d", "u2", item79, true); },
       "u2",
       {7, 9},
       kDocFieldsChanged,
       "*/all */7 "},
      {"item as a new row",
       [&] { return store.SetDocItem("d", "u1x", item79, true); },
       "u1x",
       {0, 7, 9},
       kDocRowAdded,
       "*/all */add */7 "},
      {"row removed",
       [&] { return store.RemoveDocItem("d", "u1", true); },
       "u1",
       {},
       kDocRemoved,
       "*/all */7 u1/all u1/7 "},
      {"dataset replaced",
       [&] { return store.SetDataset("d", rows); },
       "*",
       {kDocTagAll},
       kDocReplaced,
       "*/all u1/all "},
      {"dataset cleared",
       [&] { return store.ClearDataset("d"); },
       "",
       {},
       kDocRemoved,
       "*/all */7 -/all -/7 "},
      {"dataset deleted",
       [&] { return store.DeleteDataset("d"); },
       "",
       {},
       kDocRemoved,
       "*/all */7 -/all -/7 "},
      {"other dataset",
       [&] { return store.SetDocValue("e", "u1", 7, "a", true); },
       "u1",
       {0, 7},
       kDocRowAdded,
       "e/all "},
  };
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.what);
    Note note(c.make());
    ASSERT_TRUE(note);
    EXPECT_EQ(c.key, note->key());
    EXPECT_EQ(c.tags, note->tags());
    EXPECT_EQ(c.kind, note->kind());
    seen.clear();
    note->Deliver(nullptr);
    EXPECT_EQ(c.expected, seen);
  }
}

TEST(DocStoreTest, ObserversGoByTokenAndOwner) {
  DocStore store;
  int a = 0, b = 0;
  std::string seen;
  auto cb = [&seen](const char* label) {
    return [&seen, label](const std::string&, const std::string&, const std::set<uint32_t>&,
                          int32_t) { seen += label; };
  };
  DocObserverToken t1 = store.AddDocObserver(&a, cb("1"), "d", "*", kDocTagAll);
  DocObserverToken t2 = store.AddDocObserver(&a, cb("2"), "d", "*", kDocTagAll);
  DocObserverToken t3 = store.AddDocObserver(&b, cb("3"), "d", "*", kDocTagAll);
  EXPECT_NE(t1, t2);
  EXPECT_NE(kNoDocObserver, t1);

  // A note made before a removal skips the removed observer.
  Note note(store.SetDocValue("d", "k", 1, "v", true));
  store.RemoveDocObserver(t2);
  EXPECT_FALSE(store.HasDocObserver(t2));
  EXPECT_TRUE(store.HasDocObserver(t1));
  note->Deliver(nullptr);
  EXPECT_EQ("13", seen);

  store.RemoveDocObservers(&a);
  EXPECT_FALSE(store.HasDocObserver(t1));
  EXPECT_TRUE(store.HasDocObserver(t3));
  std::list<std::string> observed;
  store.GetObservedDatasets(observed);
  EXPECT_EQ(std::list<std::string>{"d"}, observed);

  // A stop request ends the delivery before the next call.
  seen.clear();
  Note stopped(store.SetDocValue("d", "k", 1, "v", true));
  stopped->Deliver([] { return true; });
  EXPECT_EQ("", seen);

  // No note without notification; none from clearing every dataset.
  EXPECT_EQ(nullptr, store.SetDocValue("d", "k", 1, "v", false));
  EXPECT_EQ(nullptr, store.SetDocItem("d", "k", Property(), false));
  EXPECT_EQ(nullptr, store.RemoveDocItem("d", "k", false));
  EXPECT_EQ(nullptr, store.ClearDataset("*"));

  store.ClearDocObservers();
  EXPECT_FALSE(store.HasDocObserver(t3));
}

// Each delivery hands its own note's tags, also when notes of equal and of
// different tags follow one another and when a callback delivers a note of
// its own before it reads its tags.
TEST(DocStoreTest, EachNoteDeliversItsOwnTags) {
  DocStore store;
  std::string seen;
  Note inner;
  auto text = [](const std::set<uint32_t>& tags) {
    std::string out = "{";
    for (uint32_t tag : tags) out += std::to_string(tag) + ",";
    return out + "}";
  };
  store.AddDocObserver(
      nullptr,
      [&](const std::string&, const std::string& key, const std::set<uint32_t>& tags, int32_t) {
        if (key == "outer" && inner) inner->Deliver(nullptr);
        seen += key + text(tags) + " ";
      },
      "d", "*", kDocTagAll);
  Property two;
  two.SetString(1, "a");
  two.SetString(2, "b");
  for (const char* key : {"r1", "r2"}) Note(store.SetDocItem("d", key, two, true))->Deliver(nullptr);
  Note(store.SetDocValue("d", "r1", 3, "c", true))->Deliver(nullptr);
  Note(store.SetDocItem("d", "r3", two, true))->Deliver(nullptr);
  EXPECT_EQ("r1{0,1,2,} r2{0,1,2,} r1{3,} r3{0,1,2,} ", seen);

  seen.clear();
  inner.reset(store.SetDocValue("d", "inner", 7, "x", true));
  Note(store.SetDocValue("d", "outer", 5, "y", true))->Deliver(nullptr);
  EXPECT_EQ("inner{0,7,} outer{0,5,} ", seen);
}

TEST(DocStoreTest, NotesOutlivingTheStoreDeliverNothing) {
  std::string seen;
  Note note;
  {
    DocStore store;
    store.AddDocObserver(
        nullptr,
        [&seen](const std::string&, const std::string&, const std::set<uint32_t>&, int32_t) {
          seen += "x";
        },
        "d", "*", kDocTagAll);
    note.reset(store.SetDocValue("d", "k", 1, "v", true));
    ASSERT_EQ(1u, note->targets().size());
  }
  note->Deliver(nullptr);
  EXPECT_EQ("", seen);
}

// ---- Rows and datasets ----

TEST(DocStoreTest, DatasetsRowsAndFlags) {
  DocStore store;
  int owner = 0;
  store.RegisterDataset(&owner, "d", true, true, false);
  bool p = false, s = false, l = true;
  EXPECT_EQ(&owner, store.GetDatasetFlags("d", &p, &s, &l));
  EXPECT_TRUE(p);
  EXPECT_TRUE(s);
  EXPECT_FALSE(l);
  EXPECT_EQ(nullptr, store.GetDatasetFlags("missing", &p, &s, &l));
  EXPECT_FALSE(p || s || l);

  Note(store.SetDocValue("d", "b", 1, "one", true));
  Property item;
  item.SetString(2, "two");
  item.SetString(1, "uno");
  Note(store.SetDocItem("d", "a", item, true));
  Note(store.SetDocValue("d", "a", 3, "three", false));
  EXPECT_EQ("d:a{1=uno,2=two,3=three,} d:b{1=one,} ", Rows(store, "d"));
  std::string value = "stale";
  bool found = true;
  store.GetDocValue("d", "a", 9, value, &found);
  EXPECT_EQ("", value);
  EXPECT_FALSE(found);
  store.GetDocValue("d", "a", 2, value, &found);
  EXPECT_EQ("two", value);
  EXPECT_TRUE(found);
  Property row;
  row.SetString(5, "stale");
  EXPECT_FALSE(store.GetDocItem("d", "zz", row));
  EXPECT_TRUE(row.empty());
  EXPECT_FALSE(store.HasDocItem("nope", "a"));

  Note(store.RemoveDocItem("d", "a", true));
  EXPECT_FALSE(store.HasDocItem("d", "a"));
  EXPECT_TRUE(store.HasDocItem("d", "b"));

  // "*" empties every dataset that is not local.
  store.RegisterDataset(&owner, "l", true, false, true);
  Note(store.SetDocValue("l", "k", 1, "kept", false));
  store.ClearDataset("*");
  EXPECT_FALSE(store.HasDocItem("d", "b"));
  EXPECT_TRUE(store.HasDocItem("l", "k"));
}

// ---- Files ----

// "recent" (persistent, second flag) with rows "a@b" {1: "5", 3: "0"} and
// "t1" {1: "7", 0x041A0003: "hi"}; "x" (persistent) without rows; and in the
// local file "loc" (persistent, local) with row "me" {2: "3000000000"}.
const char kGoldenUser[] =
    "06 00 'recent' 01 01 00 | 02 00 00 00"
    "  03 00 'a@b' 02 00 00 00 | 01 00 00 00 01 00 '5' | 03 00 00 00 01 00 '0'"
    "  02 00 't1'  02 00 00 00 | 01 00 00 00 01 00 '7' | 03 00 1A 04 02 00 'hi'"
    "01 00 'x' 01 00 00 | 00 00 00 00";
const char kGoldenLocal[] =
    "03 00 'loc' 01 00 01 | 01 00 00 00"
    "  02 00 'me' 01 00 00 00 | 02 00 00 00 0A 00 '3000000000'";

TEST(DocStoreFileTest, SavesTheLayoutByteForByte) {
  TempDir dir;
  DocStore store;
  store.RegisterDataset(nullptr, "recent", true, true, false);
  store.RegisterDataset(nullptr, "x", true, false, false);
  store.RegisterDataset(nullptr, "loc", true, false, true);
  store.RegisterDataset(nullptr, "mem", false, false, false);  // not saved
  Note(store.SetDocValue("recent", "t1", 0x041A0003, "hi", false));
  Note(store.SetDocValue("recent", "t1", 1, "7", false));
  Note(store.SetDocValue("recent", "a@b", 3, "0", false));
  Note(store.SetDocValue("recent", "a@b", 1, "5", false));
  Note(store.SetDataset("x", MapProperty()));
  Note(store.SetDocValue("loc", "me", 2, "3000000000", false));
  Note(store.SetDocValue("mem", "k", 1, "v", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_EQ(HexBytes(kGoldenUser), ReadBytes(dir.File("user.dat")));
  EXPECT_EQ(HexBytes(kGoldenLocal), ReadBytes(dir.File("local_user.dat")));
  for (const char* name : {"user.dat", "local_user.dat"}) {
    struct stat st;
    ASSERT_EQ(0, stat(dir.File(name).c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << name;
  }
  EXPECT_FALSE(fs::exists(dir.File("user.dat.tmp")));
}

TEST(DocStoreFileTest, LoadsHandWrittenFiles) {
  TempDir dir;
  WriteBytes(dir.File("user.dat"), HexBytes(kGoldenUser));
  WriteBytes(dir.File("local_user.dat"), HexBytes(kGoldenLocal));
  {
    DocStore store;
    ASSERT_TRUE(store.Load(dir.path(), nullptr));
    EXPECT_EQ("recent:a@b{1=5,3=0,} recent:t1{1=7,68812803=hi,} loc:me{2=3000000000,} ",
              Dump(store, {"recent", "x", "loc"}));
  }
  // Datasets nobody registered are saved again with the flags and rows the
  // file gave: one rewritten value gives the same bytes.
  DocStore store;
  ASSERT_TRUE(store.Load(dir.path(), nullptr));
  store.RegisterDataset(nullptr, "loc", true, false, true);
  Note(store.SetDocValue("loc", "me", 2, "3000000000", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_EQ(HexBytes(kGoldenUser), ReadBytes(dir.File("user.dat")));
  EXPECT_EQ(HexBytes(kGoldenLocal), ReadBytes(dir.File("local_user.dat")));
}

TEST(DocStoreFileTest, RoundTrip) {
  TempDir dir;
  const std::string binary("a\0b\xff", 4);
  const std::string longest(65535, 'z');
  {
    DocStore store;
    store.RegisterDataset(nullptr, "u", true, false, false);
    store.RegisterDataset(nullptr, "l", true, true, true);
    store.RegisterDataset(nullptr, "gone", true, false, false);
    Note(store.SetDocValue("u", "k1", 0xFFFFFFFF, binary, false));
    Note(store.SetDocValue("u", "k1", 0, "", false));
    Note(store.SetDocValue("u", "", 5, longest, false));
    Note(store.SetDocValue("u", "\xe4\xb8\xad", 4294967295u, "4294967295", false));
    Note(store.SetDocValue("l", "me", 2, "2147483648", false));
    Note(store.SetDocValue("gone", "k", 1, "v", false));
    Note(store.DeleteDataset("gone"));
    ASSERT_TRUE(store.SaveDoc(dir.path()));
  }
  DocStore store;
  ASSERT_TRUE(store.Load(dir.path(), nullptr));
  std::string value;
  store.RegisterDataset(nullptr, "u", true, false, false);
  store.RegisterDataset(nullptr, "l", true, true, true);
  store.RegisterDataset(nullptr, "gone", true, false, false);
  std::list<std::string> keys;
  store.GetDocKeys("u", keys);
  EXPECT_EQ((std::list<std::string>{"", "k1", "\xe4\xb8\xad"}), keys);
  store.GetDocValue("u", "k1", 0xFFFFFFFF, value);
  EXPECT_EQ(binary, value);
  store.GetDocValue("u", "", 5, value);
  EXPECT_EQ(longest, value);
  bool found = false;
  store.GetDocValue("u", "k1", 0, value, &found);
  EXPECT_TRUE(found);
  store.GetDocValue("l", "me", 2, value);
  EXPECT_EQ("2147483648", value);
  EXPECT_FALSE(store.HasDocItem("gone", "k"));
}

TEST(DocStoreFileTest, SavesOnlyWhenSomethingPersistentChanged) {
  TempDir dir;
  DocStore store;
  EXPECT_TRUE(store.SaveDoc(""));  // no folder: nothing to do
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.RegisterDataset(nullptr, "b", true, false, false);
  store.RegisterDataset(nullptr, "mem", false, false, false);
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_FALSE(fs::exists(dir.File("user.dat")));

  Note(store.SetDocValue("mem", "k", 1, "v", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_FALSE(fs::exists(dir.File("user.dat")));  // not persistent

  Note(store.SetDocValue("a", "k", 1, "v", false));
  Note(store.SetDocValue("b", "k", 1, "v", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_TRUE(fs::exists(dir.File("user.dat")));
  EXPECT_TRUE(fs::exists(dir.File("local_user.dat")));

  fs::remove(dir.File("user.dat"));
  fs::remove(dir.File("local_user.dat"));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  EXPECT_FALSE(fs::exists(dir.File("user.dat")));  // clean: nothing written

  // One change rewrites both files with every persistent dataset.
  Note(store.SetDocValue("b", "k", 1, "w", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  DocStore again;
  ASSERT_TRUE(again.Load(dir.path(), nullptr));
  EXPECT_EQ("a:k{1=v,} b:k{1=w,} ", Dump(again, {"a", "b", "mem"}));
  EXPECT_TRUE(fs::exists(dir.File("local_user.dat")));
}

TEST(DocStoreFileTest, FailedSaveKeepsChangesPending) {
  TempDir dir;
  DocStore store;
  store.RegisterDataset(nullptr, "a", true, false, false);
  Note(store.SetDocValue("a", "k", 1, "v", false));
  EXPECT_FALSE(store.SaveDoc(dir.File("missing")));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  DocStore again;
  ASSERT_TRUE(again.Load(dir.path(), nullptr));
  EXPECT_EQ("a:k{1=v,} ", Dump(again, {"a"}));
}

// Every file-system step of a save goes through the writer's seam, which
// records it with what the target file holds at that moment, or fails it.
class SaveSteps {
 public:
  using Step = qbase::AtomicWriteStep;
  struct Seen {
    Step step;
    std::string file;    // target's base name
    std::string target;  // its content when the step was about to run
  };
  SaveSteps() {
    seam_ = [this](Step step, const std::string& target) {
      seen_.push_back({step, fs::path(target).filename().string(), ReadBytes(target)});
      return step == fail_step_ && fs::path(target).filename() == fail_file_ ? EIO : 0;
    };
    qbase::SetAtomicWriteSeamForTesting(&seam_);
  }
  ~SaveSteps() { qbase::SetAtomicWriteSeamForTesting(nullptr); }
  void Fail(Step step, const std::string& file) {
    fail_step_ = step;
    fail_file_ = file;
  }
  std::vector<Seen> Take() { return std::exchange(seen_, {}); }

 private:
  qbase::AtomicWriteSeam seam_;
  std::vector<Seen> seen_;
  std::optional<Step> fail_step_;
  std::string fail_file_;
};

// A save writes the temporary file, flushes it, closes it, renames it over
// the file and then flushes the folder; until the rename the file on disk is
// the old one whole, from it the new one whole, so a stop at any step leaves
// one of the two.
TEST(DocStoreFileTest, SaveFlushesBeforeTheRenameAndTheFolderAfter) {
  using Step = qbase::AtomicWriteStep;
  TempDir dir;
  DocStore store;
  store.RegisterDataset(nullptr, "a", true, false, false);
  Note(store.SetDocValue("a", "k", 1, "old", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  const std::string old_bytes = ReadBytes(dir.File("user.dat"));

  SaveSteps steps;
  Note(store.SetDocValue("a", "k", 1, "new", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  const std::string new_bytes = ReadBytes(dir.File("user.dat"));
  ASSERT_NE(old_bytes, new_bytes);
  std::vector<Step> order;
  for (const auto& seen : steps.Take()) {
    if (seen.file != "user.dat") continue;
    order.push_back(seen.step);
    const bool renamed = std::count(order.begin(), order.end(), Step::kRename) > 0 &&
                         seen.step != Step::kRename;
    EXPECT_EQ(renamed ? new_bytes : old_bytes, seen.target) << "before step " << static_cast<int>(seen.step);
  }
  EXPECT_EQ((std::vector<Step>{Step::kWrite, Step::kSyncFile, Step::kClose, Step::kRename, Step::kSyncFolder}),
            order);
}

// A store far larger than the save's buffer goes out in several writes and
// loads back whole; a row whose key the file cannot hold, among them, is
// left out of the count as well as of the rows.
TEST(DocStoreFileTest, LargeSaveGoesOutInPiecesAndLoadsWhole) {
  using Step = qbase::AtomicWriteStep;
  constexpr int kRows = 3000;
  TempDir dir;
  auto value_of = [](int i) { return std::string(40 + i % 90, static_cast<char>('a' + i % 26)); };
  {
    DocStore store;
    store.RegisterDataset(nullptr, "big", true, false, false);
    store.RegisterDataset(nullptr, "small", true, false, false);
    for (int i = 0; i < kRows; ++i) {
      char key[16];
      snprintf(key, sizeof(key), "k%05d", i);
      Note(store.SetDocValue("big", key, 1 + i % 3, value_of(i), false));
    }
    Note(store.SetDocValue("big", "k01500" + std::string(70000, 'x'), 1, "too long a key", false));
    Note(store.SetDocValue("small", "s", 7, "after the big one", false));
    SaveSteps steps;
    ASSERT_TRUE(store.SaveDoc(dir.path()));
    int writes = 0;
    for (const auto& seen : steps.Take()) writes += seen.file == "user.dat" && seen.step == Step::kWrite;
    EXPECT_GT(writes, 2);
  }
  DocStore store;
  ASSERT_TRUE(store.Load(dir.path(), nullptr));
  store.RegisterDataset(nullptr, "big", true, false, false);
  store.RegisterDataset(nullptr, "small", true, false, false);
  std::list<std::string> keys;
  store.GetDocKeys("big", keys);
  ASSERT_EQ(static_cast<size_t>(kRows), keys.size());
  int i = 0;
  for (const std::string& key : keys) {
    std::string value;
    store.GetDocValue("big", key, 1 + i % 3, value);
    ASSERT_EQ(value_of(i), value) << key;
    ++i;
  }
  std::string value;
  store.GetDocValue("small", "s", 7, value);
  EXPECT_EQ("after the big one", value);
}

// A step that fails fails the save, leaves the old file whole and no
// temporary file, and keeps the changes for the next save. Only a folder
// that cannot be flushed after the rename leaves the save standing.
TEST(DocStoreFileTest, FailedSaveStepKeepsTheOldFileAndTheChanges) {
  using Step = qbase::AtomicWriteStep;
  struct Case {
    Step step;
    bool saved;
  } cases[] = {
      {Step::kWrite, false}, {Step::kSyncFile, false}, {Step::kClose, false},
      {Step::kRename, false}, {Step::kSyncFolder, true},
  };
  int generation = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(static_cast<int>(c.step)));
    TempDir dir;
    DocStore store;
    store.RegisterDataset(nullptr, "a", true, false, false);
    Note(store.SetDocValue("a", "k", 1, "v" + std::to_string(++generation), false));
    ASSERT_TRUE(store.SaveDoc(dir.path()));
    const std::string old_bytes = ReadBytes(dir.File("user.dat"));
    const std::string want = "v" + std::to_string(++generation);
    Note(store.SetDocValue("a", "k", 1, want, false));
    {
      SaveSteps steps;
      steps.Fail(c.step, "user.dat");
      EXPECT_EQ(c.saved, store.SaveDoc(dir.path()));
    }
    EXPECT_FALSE(fs::exists(dir.File("user.dat.tmp")));
    if (!c.saved) {
      EXPECT_EQ(old_bytes, ReadBytes(dir.File("user.dat")));
      ASSERT_TRUE(store.SaveDoc(dir.path()));  // the change was still pending
    }
    DocStore again;
    ASSERT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ("a:k{1=" + want + ",} ", Dump(again, {"a"}));
  }
}

TEST(DocStoreFileTest, DatasetsRegisteredBeforeTheLoadAreFilled) {
  TempDir dir;
  WriteBytes(dir.File("user.dat"),
             HexBytes("06 00 'recent' 01 01 00 | 02 00 00 00"
                   "  01 00 'x' 02 00 00 00 | 01 00 00 00 01 00 '1' | 03 00 00 00 01 00 '2'"
                   "  01 00 'y' 01 00 00 00 | 01 00 00 00 01 00 '5'"
                   "03 00 'tmp' 01 00 00 | 01 00 00 00 01 00 'k' 00 00 00 00"));
  DocStore store;
  std::string seen;
  store.AddDocObserver(
      nullptr,
      [&seen](const std::string& d, const std::string& k, const std::set<uint32_t>&, int32_t kind) {
        seen += d + "/" + k + "/" + std::to_string(kind) + " ";
      },
      "recent", "*", kDocTagAll);
  store.RegisterDataset(nullptr, "recent", true, true, false);
  store.RegisterDataset(nullptr, "tmp", false, false, false);
  // Written in this session before the files load: wins over the file.
  Note(store.SetDocValue("recent", "x", 1, "9", false));

  std::vector<DocTask*> changes;
  ASSERT_TRUE(store.Load(dir.path(), &changes));
  ASSERT_EQ(1u, changes.size());
  Note(changes[0])->Deliver(nullptr);
  EXPECT_EQ("recent/*/2 ", seen);
  std::string value;
  store.GetDocValue("recent", "x", 1, value);
  EXPECT_EQ("9", value);
  store.GetDocValue("recent", "x", 3, value);
  EXPECT_EQ("2", value);
  EXPECT_TRUE(store.HasDocItem("recent", "y"));
  EXPECT_FALSE(store.HasDocItem("tmp", "k"));  // not registered as persistent

  // The same folder again changes nothing.
  changes.clear();
  Note(store.SetDocValue("recent", "y", 1, "6", false));
  ASSERT_TRUE(store.Load(dir.path(), &changes));
  EXPECT_TRUE(changes.empty());
  store.GetDocValue("recent", "y", 1, value);
  EXPECT_EQ("6", value);
}

TEST(DocStoreFileTest, ChangesSurviveUnregisteringAndDeleting) {
  TempDir dir;
  DocStore store;
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.RegisterDataset(nullptr, "b", true, false, false);
  Note(store.SetDocValue("a", "k", 1, "v", false));
  Note(store.SetDocValue("b", "k", 1, "v", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));

  // Changed, then unregistered before the save (as at logout).
  Note(store.SetDocValue("a", "k", 1, "changed", false));
  store.UnregisterDataset("a");
  EXPECT_FALSE(store.HasDocItem("a", "k"));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  {
    DocStore again;
    ASSERT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ("a:k{1=changed,} b:k{1=v,} ", Dump(again, {"a", "b"}));
  }
  // Deleted, with no dirty dataset left to show it.
  Note(store.DeleteDataset("b"));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  {
    DocStore again;
    ASSERT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ("a:k{1=changed,} ", Dump(again, {"a", "b"}));
  }

  // Registered again, the dataset comes back from the kept copy.
  store.RegisterDataset(nullptr, "a", true, false, false);
  std::string value;
  store.GetDocValue("a", "k", 1, value);
  EXPECT_EQ("changed", value);

  // Registered a second time with unsaved changes: they stay, and are saved.
  Note(store.SetDocValue("a", "k", 1, "again", false));
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.GetDocValue("a", "k", 1, value);
  EXPECT_EQ("again", value);
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  DocStore again;
  ASSERT_TRUE(again.Load(dir.path(), nullptr));
  EXPECT_EQ("a:k{1=again,} ", Dump(again, {"a", "b"}));
}

// A registered persistent dataset owns its rows while registered: unchanged
// when it goes, they go back and are still saved; registered again (also as
// not persistent and back) they are there again.
TEST(DocStoreFileTest, RegisteredDatasetsHandTheirRowsBack) {
  TempDir dir;
  {
    DocStore first;
    first.RegisterDataset(nullptr, "a", true, false, false);
    Note(first.SetDocValue("a", "k", 1, "v", false));
    ASSERT_TRUE(first.SaveDoc(dir.path()));
  }
  DocStore store;
  ASSERT_TRUE(store.Load(dir.path(), nullptr));
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.RegisterDataset(nullptr, "b", true, false, false);
  std::string value;
  store.GetDocValue("a", "k", 1, value);
  EXPECT_EQ("v", value);

  store.UnregisterDataset("a");
  Note(store.SetDocValue("b", "k", 1, "w", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  {
    DocStore again;
    ASSERT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ("a:k{1=v,} b:k{1=w,} ", Dump(again, {"a", "b"}));
  }

  store.RegisterDataset(nullptr, "a", false, false, false);
  EXPECT_FALSE(store.HasDocItem("a", "k"));
  Note(store.SetDocValue("b", "k", 1, "x", false));
  ASSERT_TRUE(store.SaveDoc(dir.path()));
  store.RegisterDataset(nullptr, "a", true, false, false);
  store.GetDocValue("a", "k", 1, value);
  EXPECT_EQ("v", value);
  DocStore again;
  ASSERT_TRUE(again.Load(dir.path(), nullptr));
  EXPECT_EQ("a:k{1=v,} b:k{1=x,} ", Dump(again, {"a", "b"}));
}

// A good "user.dat" of datasets "a" and "b", and a good "local_user.dat" of
// "l"; each case damages one of them.
const char kRecordA[] =
    "01 00 'a' 01 00 00 | 01 00 00 00 01 00 'k' 01 00 00 00 01 00 00 00 01 00 'v'";
const char kRecordB[] =
    "01 00 'b' 01 00 00 | 01 00 00 00 01 00 'k' 01 00 00 00 01 00 00 00 01 00 'w'";
const char kRecordL[] =
    "01 00 'l' 01 00 01 | 01 00 00 00 01 00 'k' 01 00 00 00 01 00 00 00 01 00 'x'";

TEST(DocStoreFileTest, DamagedFilesLoseOnlyWhatIsDamaged) {
  const std::string a = HexBytes(kRecordA), b = HexBytes(kRecordB), l = HexBytes(kRecordL);
  struct Case {
    const char* what;
    std::string user;
    std::string local;
    const char* damaged;  // the file set aside, or ""
    const char* kept;
  };
  const Case kCases[] = {
      {"intact", a + b, l, "", "a:k{1=v,} b:k{1=w,} l:k{1=x,} "},
      {"empty files", "", "", "", ""},
      {"user truncated in a row", a + b.substr(0, b.size() - 3), l, "user.dat",
       "a:k{1=v,} l:k{1=x,} "},
      {"user cut after a flag", a + b.substr(0, 5), l, "user.dat", "a:k{1=v,} l:k{1=x,} "},
      {"user a single byte", "\x05", l, "user.dat", "l:k{1=x,} "},
      {"user of another format", std::string("SQLite format 3\0", 16) + std::string(84, '\0'), l,
       "user.dat", "l:k{1=x,} "},
      {"huge row count", a + HexBytes("01 00 'b' 01 00 00 | FF FF FF FF 01 00 'k' 00 00 00 00"), l,
       "user.dat", "a:k{1=v,} l:k{1=x,} "},
      {"huge field count", a + HexBytes("01 00 'b' 01 00 00 | 01 00 00 00 01 00 'k' FF FF FF FF"), l,
       "user.dat", "a:k{1=v,} l:k{1=x,} "},
      {"huge name length", a + HexBytes("FF FF 'b'"), l, "user.dat", "a:k{1=v,} l:k{1=x,} "},
      {"flag byte not 0 or 1", a + HexBytes("01 00 'b' 07 00 00 | 00 00 00 00"), l, "user.dat",
       "a:k{1=v,} l:k{1=x,} "},
      {"local truncated", a + b, l.substr(0, l.size() - 1), "local_user.dat",
       "a:k{1=v,} b:k{1=w,} "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBytes(dir.File("user.dat"), c.user);
    WriteBytes(dir.File("local_user.dat"), c.local);
    const bool damaged = *c.damaged != '\0';
    {
      DocStore store;
      EXPECT_EQ(!damaged, store.Load(dir.path(), nullptr));
      EXPECT_EQ(c.kept, Dump(store, {"a", "b", "l"}));
      if (damaged) {
        // Set aside unchanged, never overwritten.
        std::string aside;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
          std::string name = entry.path().filename();
          if (name.rfind(std::string(c.damaged) + ".damaged-", 0) == 0) aside = name;
        }
        ASSERT_NE("", aside);
        EXPECT_EQ(std::string(c.damaged) == "user.dat" ? c.user : c.local,
                  ReadBytes(dir.File(aside)));
        EXPECT_FALSE(fs::exists(dir.File(c.damaged)));
        // What survived is written back at the next save, changed or not.
        ASSERT_TRUE(store.SaveDoc(dir.path()));
      }
    }
    DocStore again;
    EXPECT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ(c.kept, Dump(again, {"a", "b", "l"}));
  }
}

// A "user.dat" that exists but cannot be read (a folder, or a FIFO that
// would block a plain open for ever) is kept aside too, so the next save
// never replaces what could not be read.
TEST(DocStoreFileTest, UnreadableFileIsKeptAside) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a folder",
       [](const std::string& path) {
         ASSERT_TRUE(fs::create_directory(path));
         WriteBytes(path + "/inside", "keep me");
       }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    c.make(dir.File("user.dat"));
    WriteBytes(dir.File("local_user.dat"), HexBytes(kRecordL));
    DocStore store;
    EXPECT_FALSE(store.Load(dir.path(), nullptr));
    EXPECT_EQ("l:k{1=x,} ", Dump(store, {"a", "b", "l"}));
    std::string aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      std::string name = entry.path().filename();
      if (name.rfind("user.dat.damaged-", 0) == 0) aside = name;
    }
    ASSERT_NE("", aside);
    if (fs::is_directory(dir.File(aside))) {
      EXPECT_EQ("keep me", ReadBytes(dir.File(aside) + "/inside"));
    }
    ASSERT_TRUE(store.SaveDoc(dir.path()));
    DocStore again;
    EXPECT_TRUE(again.Load(dir.path(), nullptr));
    EXPECT_EQ("l:k{1=x,} ", Dump(again, {"a", "b", "l"}));
  }
}

constexpr int kCrashRows = 3000;
constexpr int kCrashLocalRows = 800;

void FillCrashStore(DocStore& store) {
  store.RegisterDataset(nullptr, "big", true, false, false);
  store.RegisterDataset(nullptr, "lbig", true, false, true);
  Property row;
  for (uint32_t tag = 1; tag <= 4; ++tag)
    row.SetString(tag, "value of some length " + std::to_string(tag));
  for (int i = 0; i < kCrashRows; ++i)
    Note(store.SetDocItem("big", "row" + std::to_string(i), row, false));
  for (int i = 0; i < kCrashLocalRows; ++i)
    Note(store.SetDocItem("lbig", "row" + std::to_string(i), row, false));
  Note(store.SetDocValue("big", "gen", 1, "0", false));
}

// The child's part: saves a store of its own in a loop until killed, and
// tells |ready| once the first save is done.
[[noreturn]] void SaveLoop(const std::string& dir, int ready) {
  DocStore store;
  FillCrashStore(store);
  for (uint32_t gen = 1;; ++gen) {
    Note(store.SetDocValue("big", "gen", 1, std::to_string(gen), false));
    Note(store.SetDocValue("lbig", "row0", 1, std::to_string(gen), false));
    store.SaveDoc(dir);
    if (gen == 1) {
      if (write(ready, "r", 1) != 1) _exit(1);
      close(ready);
    }
  }
}

// A child process saves a large store over and over and is killed at random
// moments; every time, the files on disk load completely, old or new.
TEST(DocStoreFileTest, SaveKilledAtAnyMomentLeavesLoadableFiles) {
  constexpr int kRounds = 30;
  // A process kill leaves the page cache intact, so a memory file system
  // shows the same orderings without waiting for the disk.
  TempDir dir(fs::is_directory("/dev/shm") ? "/dev/shm/" : ::testing::TempDir());
  {
    DocStore store;
    FillCrashStore(store);
    ASSERT_TRUE(store.SaveDoc(dir.path()));
  }
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  int torn = 0;  // rounds that left a temporary file: killed while writing
  for (int round = 0; round < kRounds; ++round) {
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The child builds its own store in memory the parent handed back, so
    // it does not spend its time copying the parent's pages.
    malloc_trim(0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      SaveLoop(dir.path(), ready[1]);
    }
    close(ready[1]);
    // Killed in the steady loop, at any point of a save.
    char byte;
    ASSERT_EQ(1, read(ready[0], &byte, 1)) << "the child did not start";
    close(ready[0]);
    usleep(rng() % 10000);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (fs::exists(dir.File("user.dat.tmp")) || fs::exists(dir.File("local_user.dat.tmp"))) ++torn;

    DocStore check;
    ASSERT_TRUE(check.Load(dir.path(), nullptr)) << "round " << round;
    check.RegisterDataset(nullptr, "big", true, false, false);
    check.RegisterDataset(nullptr, "lbig", true, false, true);
    std::list<std::string> keys;
    check.GetDocKeys("big", keys);
    ASSERT_EQ(static_cast<size_t>(kCrashRows + 1), keys.size()) << "round " << round;
    keys.clear();
    check.GetDocKeys("lbig", keys);
    ASSERT_EQ(static_cast<size_t>(kCrashLocalRows), keys.size()) << "round " << round;
  }
  RecordProperty("rounds_killed_while_writing", torn);
}

}  // namespace
