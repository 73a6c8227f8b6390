#include "ui/mainwindow/left_session_data_manager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "ui/models/model_sources.h"
#include "ui/testing/default_model_sources.h"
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

// A long list (20,000 sessions, over 2 MB of archive, past where the
// reader's earlier 1 MiB cap refused it) is read back whole after a restart
// and its file is not moved aside.
TEST_F(LeftSessionDataManagerTest, TwentyThousandSessionsSurviveARestart) {
  constexpr int kSessions = 20000;
  {
    LeftSessionDataManager m;
    m.readInfoFromFile(Path());
    for (int i = 0; i < kSessions; ++i) {
      m.historyMutableArray().push_back(Row(QStringLiteral("user%1@demo.zem").arg(i),
                                            i % 3 == 0 ? kLeftSessionTeam : kLeftSessionPerson,
                                            false));
    }
    ASSERT_TRUE(m.saveToFile());
  }
  EXPECT_GT(QFile(Path()).size(), 2 << 20);
  LeftSessionDataManager back;
  back.readInfoFromFile(Path());
  ASSERT_EQ(static_cast<size_t>(kSessions), back.historyMutableArray().size());
  EXPECT_FALSE(QFile::exists(Path() + ".damaged"));
  for (int i : {0, 1, 9500, kSessions - 1}) {
    const LeftSessionCellModel& row = *back.historyMutableArray()[static_cast<size_t>(i)];
    EXPECT_EQ(QStringLiteral("user%1@demo.zem").arg(i), row.sessionID);
    EXPECT_EQ(QStringLiteral("title user%1@demo.zem").arg(i), row.title);
    EXPECT_EQ(i % 3 == 0 ? kLeftSessionTeam : kLeftSessionPerson, row.sessionTag);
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

namespace {

// The core's answers, scripted; the history's read marks recorded.
class ScriptedSessionSources : public zem_test::DefaultModelSources {
 public:

  QString currentUserId() override { return QStringLiteral("me@demo.zem"); }

  bool hasRecentServices() override { return core; }
  bool hasTeamService() override { return core; }
  QString showName(const QString& id) override { return QStringLiteral("Name of ") + id; }
  uint32_t presence(const QString&) override { return 1; }
  int64_t portrait(const QString&) override { return 1; }
  QString teamName(const QString& id) override { return QStringLiteral("Team ") + id; }
  uint32_t unreadCount(const QString& id, uint32_t msg_type) override {
    return unread.value(id + "/" + QString::number(msg_type));
  }
  std::optional<BroadcastNotice> broadcastNotice(int64_t serial) override {
    if (!notices.contains(serial)) return std::nullopt;
    return BroadcastNotice{QStringLiteral("Notice %1").arg(serial), notices[serial]};
  }
  void markRecordRead(int64_t serial) override {
    marks << QStringLiteral("serial %1").arg(serial);
  }
  void markAllRead(const QString& id, uint32_t msg_type) override {
    marks << id + "/" + QString::number(msg_type);
  }

  bool core = true;
  QMap<QString, uint32_t> unread;  // "id/msg type"
  QMap<int64_t, bool> notices;     // serial -> read
  QStringList marks;
};

QStringList Rows(const LeftSessionDataManager::Rows& rows) {
  QStringList out;
  for (const auto& row : rows) {
    out << QStringLiteral("%1:%2").arg(row->sessionID).arg(row->sessionTag) +
               (row->unreadMessageCount ? QStringLiteral("(%1)").arg(row->unreadMessageCount)
                                        : QString());
  }
  return out;
}

}  // namespace

// A message (remove = true, with a number) or an opened conversation
// (remove = false, -1) against current rows "cur" and history "hist" and
// "t9" (a team).
TEST(LeftSessionDataManagerRulesTest, MessagesAndOpenedSessionsChangeTheRows) {
  struct Case {
    const char* what;
    const char* id;
    int64_t type;
    bool remove;
    int64_t number;
    bool changed;
    QStringList current, history;
  };
  const Case cases[] = {
      {"message for a current row: count, keeps its place", "cur", 0, true, 5, false,
       {"cur:1(2)"}, {"hist:1", "t9:2"}},
      {"message for a history row: to the top", "hist", 0, true, 6, true,
       {"hist:1(4)", "cur:1"}, {"t9:2"}},
      {"message for a history team", "t9", 1, true, 6, true,
       {"t9:2(9)", "cur:1"}, {"hist:1"}},
      {"opening a row only in the history", "hist", 0, false, -1, false,
       {"cur:1"}, {"hist:1", "t9:2"}},
      {"opening a new session", "new", 0, false, -1, true,
       {"new:1", "cur:1"}, {"hist:1", "t9:2"}},
      {"message for a new session", "new", 0, true, 3, true,
       {"new:1", "cur:1"}, {"hist:1", "t9:2"}},
      {"opening a multi-user session", "multi", 2, false, -1, false,
       {"cur:1"}, {"hist:1", "t9:2"}},
      {"message in a multi-user session", "multi", 2, true, 4, false,
       {"cur:1"}, {"hist:1", "t9:2"}},
      {"a broadcast counts 1", "1001", 9, true, 8, true,
       {"1001:4(1)", "cur:1"}, {"hist:1", "t9:2"}},
      {"a broadcast without its notice", "1002", 9, true, 8, false,
       {"cur:1"}, {"hist:1", "t9:2"}},
      {"history removal goes by id whatever the tag", "t9", 0, true, 2, true,
       {"t9:1", "cur:1"}, {"hist:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedSessionSources sources;
    sources.unread = {{"cur/0", 2}, {"hist/0", 4}, {"t9/3", 9}};
    sources.notices = {{1001, false}};
    LeftSessionDataManager m;
    m.currentMutableArray().push_back(Row("cur", kLeftSessionPerson, true));
    m.historyMutableArray().push_back(Row("hist", kLeftSessionPerson, false));
    m.historyMutableArray().push_back(Row("t9", kLeftSessionTeam, false));
    EXPECT_EQ(c.changed, m.updateSessionDataByReceiveMsg(c.id, c.type, c.remove, c.number));
    auto text = [](const QStringList& rows) { return rows.join(' ').toStdString(); };
    EXPECT_EQ(text(c.current), text(Rows(m.currentMutableArray())));
    EXPECT_EQ(text(c.history), text(Rows(m.historyMutableArray())));
  }
}

// Through the rules and a restart: only sessions with a message this run
// are remembered, newest first; opened, broadcast and multi-user sessions
// are not. Without the core nothing is added.
TEST_F(LeftSessionDataManagerTest, OnlySessionsWithAMessageAreRemembered) {
  ScriptedSessionSources sources;
  sources.notices = {{77, false}};
  {
    LeftSessionDataManager m;
    m.readInfoFromFile(Path());
    m.updateSessionDataByReceiveMsg("a", 0, true, 7);
    m.updateSessionDataByReceiveMsg("b", 1, true, 12);
    m.updateSessionDataByReceiveMsg("opened", 0, false, -1);
    m.updateSessionDataByReceiveMsg("77", 9, true, 13);
    m.updateSessionDataByReceiveMsg("multi", 2, true, 14);
    m.updateSessionDataByReceiveMsg("a", 0, true, 3);  // a's newest is now older
    EXPECT_EQ((QStringList{"77:4(1)", "opened:1", "b:2", "a:1"}), Rows(m.currentMutableArray()));
    const LeftSessionCellModel& b = *m.currentMutableArray()[2];
    EXPECT_EQ("Team b", b.title);
    EXPECT_EQ("TeamIconSmall.png", b.classifyImageName);
    EXPECT_EQ("Name of a", m.currentMutableArray()[3]->title);
    sources.core = false;
    m.updateSessionDataByReceiveMsg("late", 0, true, 15);
    EXPECT_EQ(4u, m.currentMutableArray().size());
  }
  LeftSessionDataManager back;
  back.readInfoFromFile(Path());
  EXPECT_EQ((QStringList{"b:2", "a:1"}), Rows(back.historyMutableArray()));
}

// Removing a session marks it read in the history; ignoring all marks every
// current session and zeroes the counts; a broadcast counts 1 until read.
TEST(LeftSessionDataManagerRulesTest, ReadMarksAndTheUnreadTotal) {
  ScriptedSessionSources sources;
  sources.unread = {{"p/0", 2}, {"t/3", 5}};
  sources.notices = {{55, false}};
  LeftSessionDataManager m;
  for (auto [id, type] : {std::pair{"p", 0}, {"t", 1}, {"55", 9}, {"gone", 0}})
    m.updateSessionDataByReceiveMsg(id, type, true, 1);
  m.currentMutableArray().push_back(Row("m", kLeftSessionMultiUser, true));
  EXPECT_EQ(8, m.getUnreadMessageCount());
  sources.notices[55] = true;
  EXPECT_EQ(7, m.getUnreadMessageCount());

  m.removeSessionDataByID("gone", kLeftSessionPerson, true);
  m.removeSessionDataByID("p", kLeftSessionTeam, true);  // no such row: nothing
  EXPECT_EQ(QStringList{"gone/1"}, sources.marks);
  sources.marks.clear();
  m.ignoreAllUnreadMsg();
  EXPECT_EQ((QStringList{"serial 55", "t/3", "p/1"}), sources.marks);
  EXPECT_EQ((QStringList{"55:4", "t:2", "p:1", "m:3"}), Rows(m.currentMutableArray()));
}
