#include "ui/mainwindow/left_session_data_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/testing/run_program.h"

namespace {

using zem_test::OpensslAes256Cbc;
using zem_test::RunProgram;
using zem_test::TempDir;

constexpr char kPhrase[] = "room_cache_lock_words";

std::unique_ptr<LeftSessionCellModel> Row(const QString& id, int64_t session_tag,
                                          bool current, int64_t number = 0) {
  auto row = std::make_unique<LeftSessionCellModel>(
      QStringLiteral("title ") + id, QStringLiteral("img-") + id + QStringLiteral(".png"), id,
      session_tag, current, 0, kLeftCellSession);
  if (number > 0) {
    row->lastMessageNumber = number;
    row->needSaveAsHistory = true;
  }
  return row;
}

QStringList Ids(const LeftSessionDataManager::Rows& rows) {
  QStringList out;
  for (const auto& row : rows) out << row->sessionID;
  return out;
}

// The archive inside an encrypted file, as python's plistlib lists it: per
// record its class chain, its keys with the type of each value, then the
// values.
const char kListRecords[] = R"(
import plistlib, sys
a = plistlib.loads(sys.stdin.buffer.read())
o = a['$objects']
get = lambda uid: o[uid.data]
root = get(a['$top']['root'])
print(get(root['$class'])['$classname'])
for uid in root['NS.objects']:
    r = get(uid)
    print(get(r['$class'])['$classes'])
    print([(k, type(v).__name__) for k, v in r.items() if k != '$class'])
    print(r['left_session_cell_model_tag'], get(r['left_session_cell_model_title']),
          get(r['left_session_cell_model_image_name']),
          get(r['left_session_cell_model_session_id']), r['left_session_cell_model_session_tag'])
)";

// A "session_data" archive made by hand: the records given as
// (tag, title, image, id, session tag), with the class name of argv[1].
const char kMakeArchive[] = R"(
import plistlib, sys
from plistlib import UID
cls_name = sys.argv[1]
records = [(6, 'Bob B\u00e4r', 'p3.png', 'bob@demo.zem', 1),
           (6, 'Team 42', 'TeamIconSmall.png', '42', 2)]
objs = ['$null', None]
def add(x):
    objs.append(x)
    return UID(len(objs) - 1)
cls = add({'$classname': cls_name,
           '$classes': [cls_name, 'LeftCellBaseModel', 'NSObject']})
uids = []
for tag, title, image, sid, stag in records:
    uids.append(add({'$class': cls,
                     'left_session_cell_model_tag': tag,
                     'left_session_cell_model_title': add(title),
                     'left_session_cell_model_image_name': add(image),
                     'left_session_cell_model_session_id': add(sid),
                     'left_session_cell_model_session_tag': stag}))
arr = add({'$classname': 'NSArray', '$classes': ['NSArray', 'NSObject']})
objs[1] = {'NS.objects': uids, '$class': arr}
sys.stdout.buffer.write(plistlib.dumps(
    {'$version': 100000, '$archiver': 'NSKeyedArchiver', '$top': {'root': UID(1)},
     '$objects': objs}, fmt=plistlib.FMT_BINARY))
)";

QByteArray MakeArchive(const char* class_name) {
  auto made = RunProgram("python3", {"-c", kMakeArchive, class_name});
  EXPECT_EQ(0, made.exit_code) << made.err.toStdString();
  return made.out;
}

class LeftSessionDataManagerTest : public ::testing::Test {
 protected:
  QString Path() const { return QString::fromStdString(dir_.File("session_data")); }
  QByteArray FileBytes() const {
    QFile file(Path());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  TempDir dir_;
};

}  // namespace

// What a save writes, read by outside tools: openssl decrypts with the key
// it derives itself, plistlib walks the archive. Rows that received a
// message go first, newest message first (equal numbers keep their order),
// then the history; a row only opened and broadcast rows are left out.
TEST_F(LeftSessionDataManagerTest, SaveWritesMessagedRowsNewestFirstThenTheHistory) {
  {
    LeftSessionDataManager m;
    m.readInfoFromFile(Path());
    auto& current = m.currentMutableArray();
    current.push_back(Row("seven", kLeftSessionPerson, true, 7));
    current.push_back(Row("opened", kLeftSessionPerson, true));
    current.push_back(Row("twelve", kLeftSessionTeam, true, 12));
    current.push_back(Row("9001", kLeftSessionBroadcast, true, 20));
    current.push_back(Row("twelve-too", kLeftSessionPerson, true, 12));
    m.historyMutableArray().push_back(Row("old", kLeftSessionPerson, false));
    m.historyMutableArray().push_back(Row("old-team", kLeftSessionTeam, false));
    ASSERT_TRUE(m.saveToFile());
    // The destructor saves again: the same content.
  }
  struct stat st {};
  ASSERT_EQ(0, stat(Path().toLocal8Bit().constData(), &st));
  EXPECT_EQ(0600u, st.st_mode & 0777);
  EXPECT_EQ(QStringList{"session_data"},
            QDir(QString::fromStdString(dir_.path())).entryList(QDir::Files));

  const QByteArray cipher = FileBytes();
  EXPECT_FALSE(cipher.contains("seven"));
  auto plain = OpensslAes256Cbc(cipher, kPhrase, /*decrypt=*/true);
  ASSERT_EQ(0, plain.exit_code) << plain.err.toStdString();
  auto py = RunProgram("python3", {"-c", kListRecords}, plain.out);
  ASSERT_EQ(0, py.exit_code) << py.err.toStdString();
  const QString chain = "['LeftSessionCellModel', 'LeftCellBaseModel', 'NSObject']\n"
                        "[('left_session_cell_model_tag', 'int'), "
                        "('left_session_cell_model_title', 'UID'), "
                        "('left_session_cell_model_image_name', 'UID'), "
                        "('left_session_cell_model_session_id', 'UID'), "
                        "('left_session_cell_model_session_tag', 'int')]\n";
  EXPECT_EQ("NSArray\n" +
                chain + "6 title twelve img-twelve.png twelve 2\n" +
                chain + "6 title twelve-too img-twelve-too.png twelve-too 1\n" +
                chain + "6 title seven img-seven.png seven 1\n" +
                chain + "6 title old img-old.png old 1\n" +
                chain + "6 title old-team img-old-team.png old-team 2\n",
            QString::fromUtf8(py.out));

  // Read back, every record is a history row with nothing of this run.
  LeftSessionDataManager back;
  back.readInfoFromFile(Path());
  EXPECT_TRUE(back.currentMutableArray().empty());
  EXPECT_EQ((QStringList{"twelve", "twelve-too", "seven", "old", "old-team"}),
            Ids(back.historyMutableArray()));
  for (const auto& row : back.historyMutableArray()) {
    EXPECT_FALSE(row->isCurrent);
    EXPECT_FALSE(row->needSaveAsHistory);
    EXPECT_EQ(0, row->lastMessageNumber);
    EXPECT_EQ(0, row->unreadMessageCount);
  }
  EXPECT_NE(nullptr, back.findInHistoryArrayBySessionID("twelve", kLeftSessionTeam));
  EXPECT_EQ(nullptr, back.findInHistoryArrayBySessionID("twelve", kLeftSessionPerson));
}

// A file made entirely outside our code (python's plistlib, openssl) reads.
TEST_F(LeftSessionDataManagerTest, ReadsAFileMadeByOutsideTools) {
  auto cipher = OpensslAes256Cbc(MakeArchive("LeftSessionCellModel"), kPhrase, false);
  ASSERT_EQ(0, cipher.exit_code) << cipher.err.toStdString();
  dir_.Write("session_data", cipher.out.toStdString());
  LeftSessionDataManager m;
  m.readInfoFromFile(Path());
  ASSERT_EQ((QStringList{"bob@demo.zem", "42"}), Ids(m.historyMutableArray()));
  const LeftSessionCellModel& bob = *m.historyMutableArray()[0];
  EXPECT_EQ(kLeftCellSession, bob.tag);
  EXPECT_EQ(QString::fromUtf8("Bob B\xc3\xa4r"), bob.title);
  EXPECT_EQ("p3.png", bob.classifyImageName);
  EXPECT_EQ(kLeftSessionPerson, bob.sessionTag);
  EXPECT_EQ(kLeftSessionTeam, m.historyMutableArray()[1]->sessionTag);
  EXPECT_EQ("TeamIconSmall.png", m.historyMutableArray()[1]->classifyImageName);
}

// A file that does not decrypt or does not unarchive leaves the history
// empty and is kept aside as it was; the next save starts a sound file.
TEST_F(LeftSessionDataManagerTest, DamagedFileIsKeptAsideAndTheHistoryStartsEmpty) {
  auto not_archive = OpensslAes256Cbc("not a property list", kPhrase, false);
  auto wrong_class = OpensslAes256Cbc(MakeArchive("UserLoginInfo"), kPhrase, false);
  auto other_phrase = OpensslAes256Cbc(MakeArchive("LeftSessionCellModel"), "kvl_acct_store_pwq",
                                       false);
  const std::vector<QByteArray> damaged = {
      "not a cipher text",              // not whole blocks
      QByteArray(32, 'x'),              // whole blocks, bad padding
      not_archive.out,                  // decrypts, not an archive
      wrong_class.out,                  // an archive of other records
      other_phrase.out,                 // another file's phrase
  };
  for (const QByteArray& bytes : damaged) {
    SCOPED_TRACE(bytes.toHex().left(32).toStdString());
    ASSERT_FALSE(bytes.isEmpty());
    dir_.Write("session_data", bytes.toStdString());
    {
      LeftSessionDataManager m;
      m.readInfoFromFile(Path());
      EXPECT_TRUE(m.historyMutableArray().empty());
      QFile aside(Path() + ".damaged");
      ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
      EXPECT_EQ(bytes, aside.readAll());
      EXPECT_FALSE(QFile::exists(Path()));
      m.currentMutableArray().push_back(Row("a@x", kLeftSessionPerson, true, 1));
    }
    LeftSessionDataManager back;
    back.readInfoFromFile(Path());
    EXPECT_EQ(QStringList{"a@x"}, Ids(back.historyMutableArray()));
  }
}

// Without a core object there is no user folder: nothing is read or written.
TEST_F(LeftSessionDataManagerTest, WithoutACoreNothingIsReadOrWritten) {
  LeftSessionDataManager m;
  m.readInfo();
  EXPECT_TRUE(m.filePath().isEmpty());
  m.currentMutableArray().push_back(Row("a@x", kLeftSessionPerson, true, 1));
  EXPECT_FALSE(m.saveToFile());
}
