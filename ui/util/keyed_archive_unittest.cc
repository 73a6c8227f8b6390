/*
 * Tests the keyed-archive writer and reader against fixed byte digests, Python's standard plistlib
 * as reader and writer, and hand-built hostile archives. Two record types drive the tests: Account
 * mirrors a saved login with three texts, an int and four booleans, and Node is a tree that puts
 * an object and an array under keys. Archives are made through Archive or
 * archivedDataWithRootObject and read back through unarchiveRootArray or unarchiveRootObject. The
 * Python tests run python3 with scripts that read archive bytes from stdin or write them to
 * stdout.
 */
#include "ui/util/keyed_archive.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>

#include <memory>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/testing/run_program.h"
#include "ui/util/binary_plist.h"

namespace {

using zem_test::ProgramResult;
using zem_test::RunProgram;
using zem_test::TempDir;

// A saved login as the "users_info" file keeps it.
struct Account : Archivable {
  QString username, password, nickname;
  // These defaults matter only when writing. initWithCoder assigns every field, so a record
  // without "portrait" reads back as 0, not 1.
  int32_t portrait = 1;
  bool auto_login = false, remember = false, hidden = false, is_default = false;

  // The same class name the saved-logins records carry. Unarchiving checks it against each
  // record's class record, so the Python-built archives must name it too.
  static QString archiveClassName() { return QStringLiteral("UserLoginInfo"); }
  QStringList archiveClassChain() const override { return {archiveClassName(), "NSObject"}; }
  // These key strings must match initWithCoder and the Python scripts exactly; a key spelled
  // differently on one side reads back as the missing-key default.
  void encodeWithCoder(KeyedArchiver& c) const override {
    c.encodeString(username, "username");
    c.encodeString(password, "password");
    c.encodeString(nickname, "nickname");
    c.encodeInt(portrait, "portrait");
    c.encodeBool(auto_login, "is_auto_login");
    c.encodeBool(remember, "is_remember_password");
    c.encodeBool(hidden, "is_hidden");
    c.encodeBool(is_default, "is_default_user");
  }
  // Always accepts. A refusal can only come from the coder itself, e.g. a value of the wrong type
  // or a portrait beyond 32 bits.
  bool initWithCoder(KeyedUnarchiver& c) {
    username = c.decodeString("username");
    password = c.decodeString("password");
    nickname = c.decodeString("nickname");
    portrait = c.decodeInt("portrait");
    auto_login = c.decodeBool("is_auto_login");
    remember = c.decodeBool("is_remember_password");
    hidden = c.decodeBool("is_hidden");
    is_default = c.decodeBool("is_default_user");
    return true;
  }
};

// A tree, for nested objects and arrays under keys.
struct Node : Archivable {
  QString name;
  std::unique_ptr<Node> child;
  std::vector<std::unique_ptr<Node>> kids;

  static QString archiveClassName() { return QStringLiteral("Node"); }
  QStringList archiveClassChain() const override { return {archiveClassName(), "NSObject"}; }
  // An absent child is written as nil (UID 0), and kids is always written as an NSArray, even when
  // empty.
  void encodeWithCoder(KeyedArchiver& c) const override {
    c.encodeString(name, "name");
    c.encodeObject(child.get(), "child");
    // encodeArray takes borrowed pointers; the unique_ptrs in kids keep ownership while the
    // archive is written.
    std::vector<const Archivable*> items;
    for (const auto& k : kids) items.push_back(k.get());
    c.encodeArray(items, "kids");
  }
  // Recurses through decodeObject and decodeArray. A failure anywhere deeper in the tree sets the
  // coder's failed flag, so the whole root comes back null.
  bool initWithCoder(KeyedUnarchiver& c) {
    name = c.decodeString("name");
    child = c.decodeObject<Node>("child");
    kids = c.decodeArray<Node>("kids");
    return true;
  }
};

// Covers a negative int and the int32 maximum, nil texts beside set ones, and each boolean true in
// at least one record. The Python test's expected output spells out these same values.
std::vector<Account> TwoAccounts() {
  Account a;
  a.username = "alice@demo.zem";
  // Non-ASCII texts written as UTF-8 escapes, so the round trip and the Python output both check
  // how text beyond ASCII is encoded.
  a.password = QString::fromUtf8("p\xc3\xa4ss");
  a.nickname = QString::fromUtf8("\xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d");
  a.portrait = -5;
  a.remember = true;
  a.is_default = true;
  Account b;
  b.username = "bob@demo.zem";  // password and nickname nil
  // The largest int32. AnIntBeyond32BitsIsRefused uses one more, 2**31.
  b.portrait = 2147483647;
  b.hidden = true;
  return {a, b};
}

// Borrows pointers into |accounts|, which outlives the call, and writes them as the root NSArray.
QByteArray Archive(const std::vector<Account>& accounts) {
  std::vector<const Archivable*> items;
  for (const Account& a : accounts) items.push_back(&a);
  return KeyedArchiver::archivedDataWithRootArray(items);
}

// plistlib is part of Python's standard library, so python3 on the path is all these tests need
// besides the program runner.
ProgramResult Python(const QString& script, const QByteArray& input = QByteArray()) {
  return RunProgram("python3", {"-c", script}, input);
}

// Many records of every kind of value: ASCII, non-ASCII, shared and nil
// strings; small, large and negative integers; booleans. 20,000 of them
// make an archive of over 1 MiB with 4-byte references.
std::vector<Account> ManyAccounts(int count) {
  std::vector<Account> accounts(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    Account& a = accounts[static_cast<size_t>(i)];
    a.username = QStringLiteral("user%1@demo.zem").arg(i);
    // Passwords repeat every 13 records (pw0 to pw12), so string objects get shared. Every seventh
    // record (i % 7 == 0) has none, so nil references are mixed in.
    if (i % 7 != 0) a.password = QStringLiteral("pw%1").arg(i % 13);  // shared
    // Nicknames follow a cycle of five: i=0 gets the UTF-8 prefix plus "0", i=1 gets "Nick 0", and
    // i=2 to 4 have none.
    if (i % 5 == 0) a.nickname = QString::fromUtf8("\xe7\x88\xb1 %1").arg(i);
    else if (i % 5 == 1) a.nickname = QStringLiteral("Nick %1").arg(i / 2);
    // Every eleventh record stores -i (i=11 gives -11), and the rest store i*977. At i=19999 that
    // is 19,539,023, still inside int32.
    a.portrait = i % 11 == 0 ? -i : i * 977;
    a.auto_login = i % 2 == 0;
    a.remember = i % 3 == 0;
    a.hidden = i % 4 == 0;
  }
  return accounts;
}

// The archiver's bytes stay exactly those it wrote before it was made
// faster (digests of archives written then), and the largest reads back.
TEST(KeyedArchiveTest, BytesAreThoseWrittenBefore) {
  // Digests of the exact archive bytes. Any change to what is written, or to its order, changes
  // them; the failure message gives the record count and size to show which case moved.
  const struct {
    int count;
    const char* sha256;
  } cases[] = {
      {1, "2e7e982aef8a6862a1174d3529ef549254d53b2de2a2e81c6f28ae176cded847"},
      {300, "fb0d71f610cc928b497c12861009d5728360a40b0e5c52f6d7e24f6bdf57e5f1"},
      {20000, "133eceb93f9868a2df30ba075087a2bd6d9032a9ca4d9201c638d4a6ef946f65"},
  };
  auto sha256 = [](const QByteArray& data) {
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().toStdString();
  };
  for (const auto& c : cases) {
    const QByteArray data = Archive(ManyAccounts(c.count));
    EXPECT_EQ(c.sha256, sha256(data)) << c.count << " records, " << data.size() << " bytes";
    // Only the largest case is also read back. It checks the last record and record 19995's
    // nickname: 19995 % 5 == 0 picks the UTF-8-prefixed branch.
    if (c.count == 20000) {
      EXPECT_GT(data.size(), 1 << 20);
      auto back = KeyedUnarchiver::unarchiveRootArray<Account>(data);
      ASSERT_TRUE(back);
      ASSERT_EQ(20000u, back->size());
      EXPECT_EQ(QStringLiteral("user19999@demo.zem"), back->back()->username);
      EXPECT_EQ(QString::fromUtf8("\xe7\x88\xb1 19995"), (*back)[19995]->nickname);
    }
  }
  // A root with a child under a key and 40 kids whose names repeat every nine. The digest
  // therefore covers a nested object, an array under a key and shared strings.
  Node tree;
  tree.name = QStringLiteral("root");
  tree.child = std::make_unique<Node>();
  tree.child->name = QString::fromUtf8("\xc3\xa4");
  for (int i = 0; i < 40; ++i) {
    tree.kids.push_back(std::make_unique<Node>());
    tree.kids.back()->name = QStringLiteral("kid %1").arg(i % 9);
  }
  EXPECT_EQ("4304ffeb53fea5afa320b94438ab2976aafcf72254a3aec76fa88323921afc04",
            sha256(KeyedArchiver::archivedDataWithRootObject(tree)));
}

// How many objects one unarchive may enter follows the archive's size: a
// list of 120,000 records (past a fixed budget of 100,000) reads whole.
TEST(KeyedArchiveTest, AListOfAnySizeTheCapHoldsReadsWhole) {
  // Only usernames are set, so every other string is nil and each record stays small. The reader
  // still has 120,001 objects to enter, the array included.
  std::vector<Account> accounts(120000);
  for (size_t i = 0; i < accounts.size(); ++i) accounts[i].username = QString::number(i);
  auto back = KeyedUnarchiver::unarchiveRootArray<Account>(Archive(accounts));
  ASSERT_TRUE(back);
  ASSERT_EQ(accounts.size(), back->size());
  EXPECT_EQ(QStringLiteral("119999"), back->back()->username);
}

TEST(KeyedArchiveTest, PythonPlistlibReadsOurArchive) {
  // bplist00 is the binary property-list magic, so these bytes are not an XML plist.
  const QByteArray data = Archive(TwoAccounts());
  ASSERT_TRUE(data.startsWith("bplist00"));
  // Walks the archive as a reader of NSKeyedArchiver files would: through
  // $top, UIDs and class records.
  const char* script = R"(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
assert a['$archiver'] == 'NSKeyedArchiver' and a['$version'] == 100000, a
o = a['$objects']
assert o[0] == '$null'
def get(uid): return o[uid.data]
root = get(a['$top']['root'])
print('root', get(root['$class'])['$classname'], get(root['$class'])['$classes'])
for uid in root['NS.objects']:
    u = get(uid)
    c = get(u['$class'])
    s = lambda k: get(u[k]) if u[k].data else None
    print(c['$classname'], c['$classes'], s('username'), s('password'), s('nickname'),
          u['portrait'], u['is_auto_login'], u['is_remember_password'], u['is_hidden'],
          u['is_default_user'])
)";
  // The expected text checks each class chain and every field. None shows where a nil string was
  // written as UID 0.
  auto r = Python(script, data);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  EXPECT_EQ(
      "root NSArray ['NSArray', 'NSObject']\n"
      "UserLoginInfo ['UserLoginInfo', 'NSObject'] alice@demo.zem p\xc3\xa4ss "
      "\xe7\x88\xb1\xe4\xb8\xbd\xe4\xb8\x9d -5 False True False True\n"
      "UserLoginInfo ['UserLoginInfo', 'NSObject'] bob@demo.zem None None 2147483647 False "
      "False True False\n",
      r.out.toStdString());
}

// The root's class record names NSMutableArray with NSArray in its chain, and carol's nickname is
// an NS.string object of class NSMutableString. The reader must accept both, as an array and as a
// string.
TEST(KeyedArchiveTest, ReadsAnArchiveWrittenByPython) {
  // Built by hand the way NSKeyedArchiver lays it out, with a mutable array
  // and a mutable string for good measure.
  const char* script = R"(
import plistlib, sys
U = plistlib.UID
objs = ['$null',
  {'NS.objects': [U(3), U(6)], '$class': U(2)},
  {'$classname': 'NSMutableArray', '$classes': ['NSMutableArray', 'NSArray', 'NSObject']},
  {'username': U(4), 'password': U(0), 'nickname': U(9), 'portrait': 77,
   'is_auto_login': False, 'is_remember_password': True, 'is_hidden': False,
   'is_default_user': True, '$class': U(5)},
  'carol@demo.zem',
  {'$classname': 'UserLoginInfo', '$classes': ['UserLoginInfo', 'NSObject']},
  {'username': U(7), 'portrait': -1, '$class': U(5)},
  'dave@demo.zem',
  {'$classname': 'NSMutableString', '$classes': ['NSMutableString', 'NSString', 'NSObject']},
  {'NS.string': 'Carol', '$class': U(8)},
]
sys.stdout.buffer.write(plistlib.dumps({'$version': 100000, '$archiver': 'NSKeyedArchiver',
  '$top': {'root': U(1)}, '$objects': objs}, fmt=plistlib.FMT_BINARY))
)";
  auto r = Python(script);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  auto accounts = KeyedUnarchiver::unarchiveRootArray<Account>(r.out);
  ASSERT_TRUE(accounts);
  ASSERT_EQ(2u, accounts->size());
  const Account& c = *(*accounts)[0];
  EXPECT_EQ("carol@demo.zem", c.username);
  // U(0) in the password slot reads back as a null string, not an empty one.
  EXPECT_TRUE(c.password.isNull());
  EXPECT_EQ("Carol", c.nickname);
  EXPECT_EQ(77, c.portrait);
  EXPECT_TRUE(c.remember);
  EXPECT_TRUE(c.is_default);
  const Account& d = *(*accounts)[1];
  EXPECT_EQ("dave@demo.zem", d.username);
  EXPECT_EQ(-1, d.portrait);
  EXPECT_FALSE(d.remember);  // a missing key reads as its default
}

TEST(KeyedArchiveTest, RoundTripKeepsNestedObjectsArraysAndNil) {
  const std::vector<Account> accounts = TwoAccounts();
  auto back = KeyedUnarchiver::unarchiveRootArray<Account>(Archive(accounts));
  ASSERT_TRUE(back);
  ASSERT_EQ(2u, back->size());
  EXPECT_EQ(accounts[0].nickname, (*back)[0]->nickname);
  EXPECT_EQ(-5, (*back)[0]->portrait);
  // A nil text written by our own archiver also comes back null.
  EXPECT_TRUE((*back)[1]->password.isNull());
  EXPECT_TRUE((*back)[1]->hidden);

  Node root;
  root.name = "root";
  root.child = std::make_unique<Node>();
  root.child->name = "only child";
  for (const char* n : {"a", "b"}) {
    root.kids.push_back(std::make_unique<Node>());
    root.kids.back()->name = n;
  }
  auto tree = KeyedUnarchiver::unarchiveRootObject<Node>(
      KeyedArchiver::archivedDataWithRootObject(root));
  ASSERT_TRUE(tree);
  EXPECT_EQ("root", tree->name);
  ASSERT_TRUE(tree->child);
  EXPECT_EQ("only child", tree->child->name);
  // A child written as nil reads back as no child, not as an empty Node.
  EXPECT_FALSE(tree->child->child);
  ASSERT_EQ(2u, tree->kids.size());
  EXPECT_EQ("b", tree->kids[1]->name);

  // An empty root array must read back as an engaged optional with no items. value() throws on
  // nullopt, which would fail the test.
  EXPECT_TRUE(KeyedUnarchiver::unarchiveRootArray<Account>(Archive({})).value().empty());
}

// Equal texts share one string object however many texts the archive
// holds, in archives made one after another on one thread.
TEST(KeyedArchiveTest, EqualTextsShareOneObject) {
  // 400 kids with 150 distinct names (i % 150), so 250 of the names repeat an earlier one.
  Node root;
  root.name = QStringLiteral("root");
  for (int i = 0; i < 400; ++i) {
    root.kids.push_back(std::make_unique<Node>());
    root.kids.back()->name = QStringLiteral("kid %1").arg(i % 150);
  }
  const QByteArray data = KeyedArchiver::archivedDataWithRootObject(root);
  // The second archive on this thread reuses the buffers the first one left behind, and must still
  // write the same bytes.
  EXPECT_EQ(data, KeyedArchiver::archivedDataWithRootObject(root));
  bplist::Reader reader;
  ASSERT_TRUE(reader.Open(data.constData(), static_cast<size_t>(data.size())));
  int kid_texts = 0;
  // Walks every object in the property list, so each stored string is counted once, however many
  // records refer to it.
  for (uint64_t i = 0; i < reader.object_count(); ++i) {
    kid_texts += bplist::Reader::Text(reader.Get(i)).startsWith(QStringLiteral("kid "));
  }
  // 150, not 400: each distinct name is stored only once.
  EXPECT_EQ(150, kid_texts);
  auto tree = KeyedUnarchiver::unarchiveRootObject<Node>(data);
  ASSERT_TRUE(tree);
  ASSERT_EQ(400u, tree->kids.size());
  // kids[399] was given 399 % 150 = 99.
  EXPECT_EQ(QStringLiteral("kid 99"), tree->kids[399]->name);
}

// Thousands of records (objects far into "$objects", shared strings) come
// back in order with their own fields.
TEST(KeyedArchiveTest, ManyRecordsRoundTrip) {
  // Nicknames alternate between two shared strings: "even" for even i, "odd" for odd i.
  std::vector<Account> accounts(3000);
  for (size_t i = 0; i < accounts.size(); ++i) {
    accounts[i].username = QStringLiteral("user%1@demo.zem").arg(i);
    accounts[i].nickname = i % 2 ? QStringLiteral("odd") : QStringLiteral("even");
    accounts[i].portrait = static_cast<int32_t>(i);
  }
  auto back = KeyedUnarchiver::unarchiveRootArray<Account>(Archive(accounts));
  ASSERT_TRUE(back);
  ASSERT_EQ(accounts.size(), back->size());
  // The first, second, middle and last records, so order and references far into $objects are both
  // checked.
  for (size_t i : {size_t{0}, size_t{1}, size_t{1499}, size_t{2999}}) {
    EXPECT_EQ(accounts[i].username, (*back)[i]->username);
    EXPECT_EQ(accounts[i].nickname, (*back)[i]->nickname);
    EXPECT_EQ(accounts[i].portrait, (*back)[i]->portrait);
  }
}

// Archives built by Python that a reader must refuse without crashing.
TEST(KeyedArchiveTest, HostileArchivesGiveNull) {
  // Each case is printed as name|base64 on its own line, so binary bytes and NULs cross stdout as
  // text. The cuts keep only the 8-byte magic, 20 bytes, half of the good archive, and all of it
  // but the last byte.
  const char* script = R"(
import plistlib, sys, base64
U = plistlib.UID
CLS = {'$classname': 'Node', '$classes': ['Node', 'NSObject']}
def arc(objs, root=U(1), archiver='NSKeyedArchiver'):
    return plistlib.dumps({'$version': 100000, '$archiver': archiver, '$top': {'root': root},
                           '$objects': objs}, fmt=plistlib.FMT_BINARY)
cases = {
  'good': arc(['$null', {'name': U(3), '$class': U(2)}, CLS, 'n']),
  'root out of range': arc(['$null', {'$class': U(2)}, CLS], root=U(9)),
  'field uid out of range': arc(['$null', {'name': U(40), '$class': U(2)}, CLS]),
  'class uid out of range': arc(['$null', {'$class': U(99)}, CLS]),
  'self cycle': arc(['$null', {'child': U(1), '$class': U(2)}, CLS]),
  'two-step cycle': arc(['$null', {'child': U(3), '$class': U(2)}, CLS,
                         {'child': U(1), '$class': U(2)}]),
  'cycle through array': arc(['$null', {'kids': U(3), '$class': U(2)}, CLS,
                         {'NS.objects': [U(1)], '$class': U(4)},
                         {'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']}]),
  'wrong class': arc(['$null', {'$class': U(2)},
                      {'$classname': 'Other', '$classes': ['Other', 'NSObject']}]),
  'name is a number': arc(['$null', {'name': 5, '$class': U(2)}, CLS]),
  'name is not text': arc(['$null', {'name': U(3), '$class': U(2)}, CLS, 5]),
  'class is not a dict': arc(['$null', {'$class': U(2)}, 'Node']),
  'not keyed archiver': arc(['$null', {'$class': U(2)}, CLS], archiver='X'),
  'objects missing': plistlib.dumps({'$archiver': 'NSKeyedArchiver', '$top': {'root': U(1)}},
                                    fmt=plistlib.FMT_BINARY),
  'xml plist': plistlib.dumps({'$archiver': 'NSKeyedArchiver'}),
  'archiver name holds a NUL': arc(['$null', {'$class': U(2)}, CLS], archiver='NSKeyed\0Archiver'),
  'nul inside the name': arc(['$null', {'name': U(3), '$class': U(2)}, CLS, 'n\0x']),
}
good = cases['good']
for cut in (8, 20, len(good) // 2, len(good) - 1):
    cases['truncated at %d' % cut] = good[:cut]
for name, data in cases.items():
    print(name + '|' + base64.b64encode(data).decode())
)";
  auto r = Python(script);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  int checked = 0;
  for (const QByteArray& line : r.out.split('\n')) {
    if (line.isEmpty()) continue;
    // Base64 never contains '|' and no case name does, so the first bar splits the name from the
    // data.
    const qsizetype bar = line.indexOf('|');
    const std::string name = line.left(bar).toStdString();
    const QByteArray data = QByteArray::fromBase64(line.mid(bar + 1));
    auto node = KeyedUnarchiver::unarchiveRootObject<Node>(data);
    if (name == "good") {
      ASSERT_TRUE(node);
      EXPECT_EQ("n", node->name);
    } else if (name == "nul inside the name") {
      // Odd but well-formed: read whole, NUL included, not refused.
      ASSERT_TRUE(node);
      // The explicit length 3 keeps the embedded NUL, which a NUL-terminated conversion would stop
      // at.
      EXPECT_EQ(QString::fromUtf8("n\0x", 3), node->name);
    } else {
      EXPECT_FALSE(node) << name;
    }
    ++checked;
  }
  // 16 named cases plus four cuts. A lost line shows here, and so does a cut length equal to
  // another one, whose entry would be overwritten.
  EXPECT_EQ(20, checked);

  // A valid archive followed by kMaxArchiveBytes (64 << 20, i.e. 64 MiB) zero bytes, so the input
  // exceeds the cap by the archive's own length.
  QByteArray huge = KeyedArchiver::archivedDataWithRootObject(Node());
  huge.append(QByteArray(KeyedUnarchiver::kMaxArchiveBytes, '\0'));
  EXPECT_FALSE(KeyedUnarchiver::unarchiveRootObject<Node>(huge));
  // Empty input is refused too.
  EXPECT_FALSE(KeyedUnarchiver::unarchiveRootObject<Node>(QByteArray()));
}

// 2**31 is 2,147,483,648, one above the largest int32. decodeInt must fail the whole unarchive
// instead of narrowing the value.
TEST(KeyedArchiveTest, AnIntBeyond32BitsIsRefused) {
  const char* script = R"(
import plistlib, sys
U = plistlib.UID
sys.stdout.buffer.write(plistlib.dumps({'$version': 100000, '$archiver': 'NSKeyedArchiver',
  '$top': {'root': U(1)}, '$objects': ['$null', {'portrait': 2**31, '$class': U(2)},
  {'$classname': 'UserLoginInfo', '$classes': ['UserLoginInfo', 'NSObject']}]},
  fmt=plistlib.FMT_BINARY))
)";
  auto r = Python(script);
  ASSERT_EQ(0, r.exit_code) << r.err.toStdString();
  EXPECT_FALSE(KeyedUnarchiver::unarchiveRootObject<Account>(r.out));
}

}  // namespace
