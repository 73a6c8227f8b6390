/*
 * Checks the transfer manager's rules one at a time: status groups and pending codes, engine error
 * texts, cleaning of offered names, numbering of clashing targets, and then how rows react to
 * commands, engine events, the five-slot running queue, resumes, cancels, logout and clear-all.
 * TransferManagerTest builds on TransferCoreTest, whose helpers (Offer, Cmd, Event, Progress,
 * SetPresence, MakeFile) create rows and push commands and events into manager_. ppn_ records
 * engine calls, and Take() returns the calls made since the last take. prompts_ records alerts and
 * questions and can be given answers, and clock_ fires timers only when a test advances it.
 */
#include "ui/filetransfer/transfer_manager.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTest>
#include <QUrl>
#include <QWidget>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/filetransfer/transfer_test_support.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_times_loader.h"
#include "ui/session/session_view_controller.h"
#include "ui/testing/session_fakes.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"

using namespace file_transfer;

namespace zem_test {
namespace {

using Calls = std::vector<std::string>;

// Fixture that owns the TransferManager under test and replaces its free-space probe, so tests can
// set the disk space seen by an accept and read back which paths were asked about.
class TransferManagerTest : public TransferCoreTest {
 protected:
  // The base SetUp runs first so its fakes exist before the probe is installed. The probe logs
  // every path it is asked about in probed_ and answers with free_, which stays empty unless a
  // test sets it.
  void SetUp() override {
    TransferCoreTest::SetUp();
    manager_.setFreeSpaceProbe([this](const QString& path) {
      probed_.push_back(path);
      return free_;
    });
  }

  // Returns null for an id with no row, for example the old handle of a receive that was resumed
  // under a new one.
  const FileTransferItemData* Row(const QString& id) { return manager_.getTransferItemData(id); }
  // Returns -1 when there is no row, so a check on a removed id fails as a plain mismatch instead
  // of dereferencing null.
  int64_t StatusOf(const QString& id) {
    const FileTransferItemData* item = Row(id);
    return item ? item->status : -1;
  }
  // An offer from bob, accepted: running under |id|.
  void Running(const QString& id, uint64_t size = 100) {
    // The offered name is the id plus ".bin", so the accepted target is download_/<id>.bin, which
    // the partial-file test relies on.
    Offer(id, id.toStdString() + ".bin", size);
    manager_.acceptRow(manager_.getTransferItemDataIndex(id));
    ASSERT_EQ(StatusOf(id), kStatusRunning);
  }
  // Alice sends a file to bob; its handle.
  QString Sent(const QString& name, qint64 size = 10) {
    // Reads the handle the fake engine gave the last send. Queued sends make no engine call, so
    // tests that queue a send take the id from itemAt(0) instead.
    manager_.sendFile(MakeFile(name, size), false, QStringLiteral("bob@demo.zem"));
    return QString::fromStdString(ppn_->last_send_handle);
  }

  TransferManager manager_;
  std::optional<uint64_t> free_;  // nullopt: cannot be read
  // Every path passed to the probe, in call order. The free-space test compares it with the
  // download folder and with a broken file's own path.
  QStringList probed_;
};

// Each status must belong to exactly one of the three groups. kStatusQueued is the only
// not-started status that is not pending, which is why queued rows stay out of getFileTransCount.
TEST(TransferStatusTest, GroupsAndPendingFollowTheCodes) {
  struct Case {
    int64_t status;
    int64_t group;
    bool pending;
  } cases[] = {
      {kStatusWaiting, kStatusNotStarted, true},       {kStatusBroken, kStatusNotStarted, true},
      {kStatusPeerOffline, kStatusNotStarted, true},   {kStatusQueued, kStatusNotStarted, false},
      {kStatusRunning, kStatusRunningGroup, true},     {kStatusSenderCanceled, kStatusEnded, false},
      {kStatusReceiverCanceled, kStatusEnded, false},  {kStatusCompleted, kStatusEnded, false},
      {kStatusFailed, kStatusEnded, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Every status is tested against every group, so a status that fell into two groups, or into
    // none, fails here.
    for (int64_t group : {kStatusNotStarted, kStatusRunningGroup, kStatusEnded})
      EXPECT_EQ(InGroup(c.status, group), group == c.group);
    EXPECT_EQ(IsPending(c.status), c.pending);
  }
}

// percent() caps at 100 and treats a zero size as complete. Example: 50 of 200 gives 25, while 300
// of 200 gives 100 rather than 150.
TEST(TransferStatusTest, PercentOfAZeroByteFileIsWhole) {
  FileTransferItemData item;
  item.status = kStatusRunning;
  // fileSize is left at its default here, and the result is 100 rather than 0.
  EXPECT_EQ(item.percent(), 100);
  item.fileSize = 200;
  item.transferedSize = 50;
  EXPECT_EQ(item.percent(), 25);
  item.transferedSize = 300;  // the engine ran past the size it named
  EXPECT_EQ(item.percent(), 100);
}

// Maps engine result codes to localized texts, with separate texts for the sender and the
// receiver. 5030 has a receiver text but gives an empty string for the sender. 5026 and 5004 share
// texts, and 5006 and the unlisted code 1 both fall to the network-error texts.
TEST(TransferStatusTest, EngineCodesGiveTheTextsOfTheirSide) {
  struct Case {
    uint32_t code;
    const char* sender;
    const char* receiver;
  } cases[] = {
      {5030, nullptr, "FILETRANSFER_DISK_SPACE_IS_FULL"},
      {5026, "FILETRANSFER_FILE_OPEN_ERROR", "FILETRANSFER_CREATE_FILE_ERROR"},
      {5004, "FILETRANSFER_FILE_OPEN_ERROR", "FILETRANSFER_CREATE_FILE_ERROR"},
      {5006, "FILETRANSFER_SEND_NETWORK_ERROR", "FILETRANSFER_RECEIVE_NETWORK_ERROR"},
      {1, "FILETRANSFER_SEND_NETWORK_ERROR", "FILETRANSFER_RECEIVE_NETWORK_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A null sender entry in the table means the expected text is an empty QString.
    EXPECT_EQ(PPNErrorDescription(c.code, true), c.sender ? LocalizedString(c.sender) : QString());
    EXPECT_EQ(PPNErrorDescription(c.code, false), LocalizedString(c.receiver));
  }
}

// SafeReceiveName keeps only the last component after either kind of slash. It drops control
// characters and the listed direction and zero-width marks. It returns nullopt when nothing usable
// is left, when the last component is ".", ".." or empty, or when the name is longer than 255
// bytes of UTF-8.
TEST(TransferStatusTest, OfferedNamesBecomePlainNamesOrNothing) {
  // 256 one-byte characters, one over the limit. The 255-character case beside it is kept whole.
  // The 128-character é case is also 256 bytes, which shows the limit counts bytes, not
  // characters.
  const QString long_name = QString(256, QLatin1Char('a'));
  struct Case {
    QString offered;
    std::optional<QString> saved;
  } cases[] = {
      {"report.pdf", QStringLiteral("report.pdf")},
      {"../../.bashrc", QStringLiteral(".bashrc")},
      {"/etc/passwd", QStringLiteral("passwd")},
      {"..\\..\\AppData\\evil.exe", QStringLiteral("evil.exe")},
      {"dir/sub\\mixed.txt", QStringLiteral("mixed.txt")},
      {QStringLiteral("a\nb\tc\x7f.txt"), QStringLiteral("abc.txt")},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"docs/", std::nullopt},
      {"x/..", std::nullopt},
      {QStringLiteral("\x01\x02"), std::nullopt},
      {long_name, std::nullopt},
      {QString(255, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
      {QString(128, QChar(0x00e9)), std::nullopt},  // 256 bytes of UTF-8
      // Characters that reorder or hide the name are left out.
      {QStringLiteral("invoice_\u202Efdp.exe"), QStringLiteral("invoice_fdp.exe")},
      {QStringLiteral("re\u200Bport.pdf"), QStringLiteral("report.pdf")},
      {QStringLiteral("pay\u061Cslip\u2060.pdf"), QStringLiteral("payslip.pdf")},
      {QStringLiteral("\uFEFFa\u200C\u200D\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069.txt"),
       QStringLiteral("a.txt")},
      {QStringLiteral("\u202E\u2066"), std::nullopt},
  };
  // The offered name goes into the trace, so a failing case shows which name it was.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered.toStdString());
    EXPECT_EQ(SafeReceiveName(c.offered), c.saved);
  }
}

// NumberedPath puts "(n)" before the last dot and takes the lowest n that the exists callback
// reports free, so no disk is touched. a.txt and a(1).txt are taken, so the result is a(2).txt. b
// has no dot and gets a plain suffix. c.tar.gz splits at its last dot. .hidden splits at its
// leading dot, giving (1).hidden.
TEST(TransferStatusTest, NumberedNamesTakeTheFirstFreeNumber) {
  QSet<QString> taken = {"/d/a.txt", "/d/a(1).txt", "/d/b", "/d/c.tar.gz"};
  auto exists = [&](const QString& p) { return taken.contains(p); };
  EXPECT_EQ(NumberedPath("/d", "a.txt", exists), "/d/a(2).txt");
  EXPECT_EQ(NumberedPath("/d", "b", exists), "/d/b(1)");
  EXPECT_EQ(NumberedPath("/d", "c.tar.gz", exists), "/d/c.tar(1).gz");
  EXPECT_EQ(NumberedPath("/d", ".hidden", exists), "/d/(1).hidden");
}

// checkAndConvertFileName turns each of : ? " < > | * and backslash into $ but leaves forward
// slashes. In the second case the six characters after "/x/" become six dollars.
TEST(TransferStatusTest, HelperFileNameRuleKeepsSlashes) {
  EXPECT_EQ(FileTransferHelper::checkAndConvertFileName("a:b?.txt"), "a$b$.txt");
  EXPECT_EQ(FileTransferHelper::checkAndConvertFileName("/x/\\\"<>|*.c"), "/x/$$$$$$.c");
}

// ------------------------------------------------------------------ commands and results

TEST_F(TransferManagerTest, SessionCommandsMoveARunningRow) {
  // Each case starts a row running on one side, applies one engine command, and checks the
  // resulting status and the statusChanged highlight. For example, 1003 ends both sides as
  // sender-canceled but highlights only the receiver's row. 1006 on a sender and 1009 on a
  // receiver leave the row running.
  struct Case {
    bool sender;
    int command;
    int64_t status;
    bool highlighted;
  } cases[] = {
      {true, 1003, kStatusSenderCanceled, false},   {false, 1003, kStatusSenderCanceled, true},
      {true, 1004, kStatusReceiverCanceled, true},  {false, 1004, kStatusSenderCanceled, true},
      {true, 1005, kStatusReceiverCanceled, true},  {false, 1005, kStatusReceiverCanceled, false},
      {true, 1011, kStatusFailed, true},            {false, 1011, kStatusFailed, true},
      {true, 1006, kStatusRunning, false},          {false, 1009, kStatusRunning, false},
  };
  // n gives every case its own file name or id, so ten separate rows are made. Eight of them end,
  // and the two that keep running are all the running count should hold at the end.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sender << " " << c.command);
    QString id;
    if (c.sender) {
      id = Sent(QStringLiteral("s%1.txt").arg(n++));
      // A sent row is waiting until this command. The assertion below confirms it is then running,
      // like the receiver rows.
      Cmd(id, 1002);
    } else {
      id = QStringLiteral("r%1").arg(n++);
      Running(id);
    }
    ASSERT_EQ(StatusOf(id), kStatusRunning);
    Cmd(id, c.command);
    EXPECT_EQ(StatusOf(id), c.status);
    EXPECT_EQ(Row(id)->statusChanged, c.highlighted);
    // None of these command-driven endings sets an error text, not even the failed status the
    // table gives for 1011.
    EXPECT_TRUE(Row(id)->errorMsg.isEmpty());
  }
  // Every ended row left the running count.
  EXPECT_EQ(manager_.transferingCount(), 2);
}

// Only an offer of ours that the peer takes starts running on the engine's
// word (a connect, or the peer's accept); an offer this user has not
// accepted and an ended row hold no running slot, whatever the peer's
// engine says.
TEST_F(TransferManagerTest, OnlyAcceptedOffersHoldARunningSlot) {
  // Ways a row can start before the engine's word arrives: an offer received, a broken (resumable)
  // offer, an offer this user refused, a send to a present peer, and a send made while the peer's
  // presence was 0.
  enum Start { kOffered, kBrokenOffer, kRefused, kSent, kSentToOffline };
  struct Case {
    Start start;
    bool by_connect;  // else the peer's accept (1002)
    int64_t status;   // after the engine's word
  } cases[] = {
      {kOffered, true, kStatusWaiting},        {kOffered, false, kStatusWaiting},
      {kBrokenOffer, true, kStatusBroken},     {kRefused, true, kStatusReceiverCanceled},
      {kRefused, false, kStatusReceiverCanceled},
      {kSent, true, kStatusRunning},           {kSent, false, kStatusRunning},
      {kSentToOffline, false, kStatusRunning},
  };
  int n = 0;
  // The expected running count, raised only for cases the table says end up running, and checked
  // after every case.
  int64_t running = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << " " << c.by_connect);
    QString id = QStringLiteral("o%1").arg(n++);
    switch (c.start) {
      case kOffered: Offer(id, "o.bin", 10); break;
      // The fourth argument gives the offer bytes already received, which makes it a broken offer.
      case kBrokenOffer: Offer(id, "o.bin", 10, 4); break;
      case kRefused:
        Offer(id, "o.bin", 10);
        // Refused before the engine speaks, so the connect or accept that follows finds an ended
        // row.
        manager_.cancelRow(manager_.getTransferItemDataIndex(id));
        break;
      case kSent: id = Sent(id + ".txt"); break;
      case kSentToOffline:
        // Presence is 0 only while the send is made, so the row starts from the peer-offline
        // state. It is restored at once so later cases see bob as before.
        SetPresence("bob@demo.zem", 0);
        id = Sent(id + ".txt");
        SetPresence("bob@demo.zem", 1);
        break;
    }
    if (c.by_connect) {
      Event(zem_notify::ppn_connect, id, 0);
    } else {
      Cmd(id, 1002);
    }
    EXPECT_EQ(StatusOf(id), c.status);
    if (c.status == kStatusRunning) ++running;
    EXPECT_EQ(manager_.transferingCount(), running);
  }
  // Five offers the peer's engine connected leave every slot free.
  for (int i = 0; i < 5; ++i) {
    Offer(QStringLiteral("h%1").arg(i), "h.bin", 10);
    Event(zem_notify::ppn_connect, QStringLiteral("h%1").arg(i), 0);
  }
  // "mine" can only run if there is a free slot. This shows that the five connected offers above
  // took none of them.
  Offer("mine", "mine.bin", 10);
  manager_.acceptRow(manager_.getTransferItemDataIndex("mine"));
  EXPECT_EQ(StatusOf("mine"), kStatusRunning);
}

// Ends a running row of either side with an engine result and checks its status, error text,
// highlight and sound. The sender gets no text for 5030, matching the description table.
TEST_F(TransferManagerTest, EngineResultsEndRowsWithTheirTexts) {
  struct Case {
    bool sender;
    int result;
    int64_t status;
    QString text;
  } cases[] = {
      {true, 0, kStatusCompleted, {}},
      {false, 0, kStatusCompleted, {}},
      {true, 5026, kStatusFailed, LocalizedString("FILETRANSFER_FILE_OPEN_ERROR")},
      {true, 5004, kStatusFailed, LocalizedString("FILETRANSFER_FILE_OPEN_ERROR")},
      {true, 5030, kStatusFailed, {}},
      {false, 5030, kStatusFailed, LocalizedString("FILETRANSFER_DISK_SPACE_IS_FULL")},
      {false, 5004, kStatusFailed, LocalizedString("FILETRANSFER_CREATE_FILE_ERROR")},
      {false, 5006, kStatusFailed, LocalizedString("FILETRANSFER_RECEIVE_NETWORK_ERROR")},
  };
  int n = 0;
  std::vector<QString> sounds;
  // Records the sound type of every play-sound notification. The list is cleared at the start of
  // each case, so each case sees only its own sounds.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notificaiton_play_sound), nullptr,
      [&](const Notification& note) {
        sounds.push_back(note.user_info.value(zem_notify::play_sound_type).toString());
      },
      &manager_);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sender << " " << c.result);
    sounds.clear();
    QString id;
    if (c.sender) {
      id = Sent(QStringLiteral("e%1.txt").arg(n++));
      // Sender rows are put in the running state by a connect event here, rather than by command
      // 1002.
      Event(zem_notify::ppn_connect, id, 0);
    } else {
      id = QStringLiteral("e%1").arg(n++);
      Running(id);
    }
    // The result reaches the row through the event of its side: the send-file event for senders
    // and the receive-file event for receivers.
    Event(c.sender ? zem_notify::ppn_send_file : zem_notify::ppn_recv_file, id, c.result);
    EXPECT_EQ(StatusOf(id), c.status);
    EXPECT_EQ(Row(id)->errorMsg, c.text);
    EXPECT_TRUE(Row(id)->statusChanged);
    EXPECT_EQ(sounds, c.result == 0 ? std::vector<QString>{"filedone"} : std::vector<QString>{});
    if (c.result == 0) {
      // A late failure never overwrites an ended row; a second success is
      // not recorded twice.
      Event(c.sender ? zem_notify::ppn_send_file : zem_notify::ppn_recv_file, id, 5006);
      // The repeated success must leave no trace. The history check at the end counts exactly one
      // record per successful case.
      Event(c.sender ? zem_notify::ppn_send_file : zem_notify::ppn_recv_file, id, 0);
      EXPECT_EQ(StatusOf(id), c.status);
    }
  }
  // Every case ended its row, so nothing is left in the running count.
  EXPECT_EQ(manager_.transferingCount(), 0);
  ASSERT_TRUE(DrainCore());
  // Two chat records for bob: one for each result-0 case, none for the failures and none for the
  // repeated successes.
  EXPECT_EQ(history_->GetMsgCount("bob@demo.zem", kMsgTypeChat), 2u);
}

// A close event finishes a running row only when its progress has reached the full size. A short
// row stays running until its result event. A waiting row or an unknown id is left alone, and the
// unknown id adds no row, which leaves three.
TEST_F(TransferManagerTest, CloseEndsRunningRowsOnly) {
  Running("whole", 100);
  // Progress gives the bytes done and the total. Here the row is whole before it closes.
  Progress("whole", 100, 100);
  Event(zem_notify::ppn_close, "whole", 0);
  EXPECT_EQ(StatusOf("whole"), kStatusCompleted);

  Running("short", 100);
  Progress("short", 40, 100);
  Event(zem_notify::ppn_close, "short", 0);
  EXPECT_EQ(StatusOf("short"), kStatusRunning);  // the result event decides

  Offer("waiting", "w.bin", 10);
  Event(zem_notify::ppn_close, "waiting", 5006);
  EXPECT_EQ(StatusOf("waiting"), kStatusWaiting);
  Event(zem_notify::ppn_close, "unknown", 5006);
  EXPECT_EQ(manager_.rowCount(), 3);
}

// Checks the history record written for one completed receive and one own send. msg_param holds
// the size followed by ",0". msg_format holds the target path. The record is marked read.
TEST_F(TransferManagerTest, HistoryRecordOfACompletedTransfer) {
  Running("h1", 4096);
  Progress("h1", 4096, 4096);
  // savePPNMsg returns the new record's serial, which must be positive. For an unknown id it
  // returns 0, as the last check shows.
  const int64_t serial = manager_.savePPNMsg("h1");
  ASSERT_GT(serial, 0);
  MsgLog log;
  ASSERT_TRUE(history_->GetMsgBySerial(serial, log));
  EXPECT_EQ(log.id, "bob@demo.zem");
  EXPECT_EQ(log.msg_type, 1u);
  EXPECT_EQ(log.msg_subtype, 2u);
  EXPECT_EQ(log.msg_from_uid, "bob@demo.zem");
  EXPECT_EQ(log.msg_from, "Bob");
  EXPECT_EQ(log.msg_body, "h1.bin");
  EXPECT_EQ(log.msg_font, "Times_Roman");
  EXPECT_EQ(log.msg_param, "4096,0");
  EXPECT_EQ(log.msg_format, (download_ + "/h1.bin").toStdString());
  EXPECT_EQ(log.readed, 1);
  EXPECT_EQ(log.msg_time, VELAUtil::getCurrentTime().ToInternalValue());

  const QString sent = Sent(QStringLiteral("mine.txt"), 7);
  const int64_t own = manager_.savePPNMsg(sent);
  ASSERT_TRUE(history_->GetMsgBySerial(own, log));
  EXPECT_EQ(log.msg_from_uid, "alice@demo.zem");
  // Even for alice's own send, msg_from holds the peer's name while msg_from_uid is alice.
  EXPECT_EQ(log.msg_from, "Bob");  // the peer's name, as the history lists it
  EXPECT_EQ(log.msg_param, "7,0");
  EXPECT_EQ(manager_.savePPNMsg("nobody"), 0);
}

// A transfer finishing while its peer's conversation is open: its history
// row is written and the history window draws it, with the folder link
// (the alert names the folder when nothing on the desktop shows it); the
// conversation draws nothing of it, then or when it loads again.
TEST_F(TransferManagerTest, AFinishedTransferShowsInTheHistoryWindowNotTheConversation) {
  // A plain chat line is stored first so the conversation has content. Its block list is the
  // baseline that must not change when the transfer ends.
  HistoryRecord said;
  said.id = "bob@demo.zem";
  said.msg_from_uid = said.msg_from = "bob@demo.zem";
  said.msg_body = "sending it now";
  said.msg_time = VELAUtil::getCurrentTime().ToInternalValue();
  ASSERT_GT(ChatHistory::current().insert(said), 0);
  SessionViewController conversation;
  conversation.setSessionID(QStringLiteral("bob@demo.zem"));
  conversation.setSessionType(SessionViewController::kSessionPerson);
  conversation.updateSessionView();
  const QStringList before = DescribeBlocks(conversation.messageEditor()->document());
  ASSERT_EQ(before.size(), 2) << before.join(QLatin1Char('\n')).toStdString();

  Running("h1", 4096);
  Progress("h1", 4096, 4096);
  Event(zem_notify::ppn_close, "h1", 0);
  ASSERT_EQ(StatusOf("h1"), kStatusCompleted);
  // Pending core work and queued Qt events are run first, so any update the finished transfer
  // caused to the conversation has happened before the comparison.
  ASSERT_TRUE(DrainCore());
  QCoreApplication::processEvents();
  EXPECT_EQ(before, DescribeBlocks(conversation.messageEditor()->document()));
  // Reloading from history must not pull the transfer record into the conversation either.
  conversation.reloadMessages();
  EXPECT_EQ(before, DescribeBlocks(conversation.messageEditor()->document()));

  MsgLogContentViewController content;
  content.showFileTransLogOfUser(QStringLiteral("bob@demo.zem"));
  // The history window loads in the background. Both the loader and the main-thread hop are
  // drained before its blocks are read.
  ASSERT_TRUE(MsgLogTimesLoader::WaitForIdle(5000));
  MainThreadHop::instance().Drain();
  const QString path = download_ + QStringLiteral("/h1.bin");
  // The day's line, then the entry.
  const QStringList drawn = DescribeBlocks(content.messageView()->document()).mid(2);
  // The size 4096 is shown as 4.1KB, so it is divided by 1000, not 1024, and rounded to one
  // decimal. The entry carries the file's path, its name and a locate link with index 0.
  EXPECT_EQ(drawn, (QStringList{"[10]" + LocalizedString("MSGLOG_RECEIVE_SUCEESS") + "  10:00:00",
                                "[25]{" + path + "}h1.bin" +
                                    FormatText(LocalizedString("MSGLOG_FILESIZE"), {"4.1KB"}) +
                                    "  {MsgLogExplore.png<zem-locate:0>}"}));
  // The file must exist so that clicking the link tries to reveal it rather than taking another
  // path.
  ASSERT_TRUE(QFile(path).open(QIODevice::WriteOnly));
  workspace_.calls.clear();
  // The fake workspace reports that the reveal failed. The alert that follows names the download
  // folder.
  workspace_.reveal_result = false;
  const int alerts = prompts_.alerts().size();
  content.messageView()->clickedOnLink(QUrl(QStringLiteral("zem-locate:0")));
  EXPECT_EQ(workspace_.calls, QStringList("reveal " + path));
  ASSERT_EQ(prompts_.alerts().size(), alerts + 1);
  EXPECT_EQ(prompts_.alerts().last(), FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"), {download_}));
}

// ------------------------------------------------------------------ queue of five

TEST_F(TransferManagerTest, SixthAcceptedWaitsAndTheNewestQueuedStartsFirst) {
  // Seven offers for the same name, so every accepted target needs its own number.
  for (int i = 0; i < 7; ++i) {
    Offer(QStringLiteral("q%1").arg(i), "q.bin", 10);
  }
  // Accepted oldest first: q0..q4 run, q5 and q6 wait.
  for (int i = 0; i < 7; ++i) manager_.acceptRow(manager_.getTransferItemDataIndex(QStringLiteral("q%1").arg(i)));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(StatusOf(QStringLiteral("q%1").arg(i)), kStatusRunning) << i;
  EXPECT_EQ(StatusOf("q5"), kStatusQueued);
  EXPECT_EQ(StatusOf("q6"), kStatusQueued);
  EXPECT_EQ(manager_.transferingCount(), 5);
  EXPECT_EQ(manager_.getFileTransCount(), 5);  // queued rows are not pending

  // Clears earlier calls, so the only call checked below is the start of the queued row.
  ppn_->Take();
  // q0 finishing frees a slot. Of the two queued rows, the newer one, q6, starts first.
  Event(zem_notify::ppn_recv_file, "q0", 0);
  EXPECT_EQ(StatusOf("q6"), kStatusRunning);  // the newer one
  EXPECT_EQ(StatusOf("q5"), kStatusQueued);
  // Each accepted row got a target of its own.
  EXPECT_EQ(ppn_->Take(), Calls({"RecvFile q6 " + (download_ + "/q(6).bin").toStdString()}));
  // An end by command also frees a slot, and the remaining queued row, q5, takes it. The count is
  // back at five.
  Cmd("q1", 1003);
  EXPECT_EQ(StatusOf("q5"), kStatusRunning);
  EXPECT_EQ(manager_.transferingCount(), 5);
}

// A send made while five rows run is queued without any engine call. When a slot frees, the send
// goes out with the presence the peer has at that moment, so a peer that went offline while the
// send was queued gives a peer-offline row.
TEST_F(TransferManagerTest, SendsBeyondFiveWaitAndStartWithThePeersPresence) {
  for (int i = 0; i < 5; ++i) Running(QStringLiteral("r%1").arg(i));
  ppn_->Take();
  const QString path = MakeFile("late.txt", 3);
  manager_.sendFile(path, false, "bob@demo.zem");
  ASSERT_EQ(manager_.rowCount(), 6);
  // The new row is at index 0 and the five running rows follow it, so the newest row is listed
  // first.
  const QString id = manager_.itemAt(0).transferId;
  EXPECT_EQ(StatusOf(id), kStatusQueued);
  EXPECT_TRUE(ppn_->Take().empty());  // the offer waits too

  SetPresence("bob@demo.zem", 0);
  Cmd("r0", 1005);
  EXPECT_EQ(ppn_->Take(), Calls({"SendFile bob@demo.zem " + path.toStdString() + " 0"}));
  EXPECT_EQ(StatusOf(id), kStatusPeerOffline);
}

// A queued send whose turn comes while the engine is not registered is not
// offered: the engine hears nothing and the row waits.
TEST_F(TransferManagerTest, AQueuedSendIsNotOfferedWhileTheEngineIsUnregistered) {
  // When a slot frees while the engine reports itself unregistered, the queued send drops back to
  // waiting and no engine call is made.
  for (int i = 0; i < 5; ++i) Running(QStringLiteral("r%1").arg(i));
  const QString path = MakeFile("late.txt", 3);
  manager_.sendFile(path, false, "bob@demo.zem");
  const QString id = manager_.itemAt(0).transferId;
  ASSERT_EQ(StatusOf(id), kStatusQueued);
  ppn_->Take();
  ppn_->registered = false;
  Cmd("r0", 1005);
  EXPECT_TRUE(ppn_->Take().empty());
  EXPECT_EQ(StatusOf(id), kStatusWaiting);
}

// ------------------------------------------------------------------ sending

TEST_F(TransferManagerTest, RefusedSendsLeaveNoRowAndAlertLater) {
  // Each refused send leaves no row. Its alert appears only after clock_ has moved on by 500 ms.
  // The cases are: a folder, a missing file, an empty file, an unregistered engine, and a
  // directory passed as a file.
  const QString file = MakeFile("ok.txt", 5);
  const QString empty = MakeFile("empty.txt", 0);
  struct Case {
    QString path;
    bool folder;
    bool registered;
    const char* alert;
  } cases[] = {
      {file, true, true, "SEND_FOLDER_IS_NOT_SUPPORT_NOW"},
      {file + ".missing", false, true, "FILE_IS_NOT_READABLE_OR_NOT_EXIST"},
      {empty, false, true, "CAN_NOT_SEND_EMPTY_FILE"},
      {file, false, false, "PPN_ERROR_NOT_REGISTERED"},
      {QString::fromStdString(core_dir()), false, true, "FILE_IS_NOT_READABLE_OR_NOT_EXIST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alert);
    ppn_->registered = c.registered;
    // Alerts pile up across cases, so the count is taken before each send.
    const int alerts = static_cast<int>(prompts_.alerts().size());
    manager_.sendFile(c.path, c.folder, "bob@demo.zem");
    EXPECT_EQ(manager_.rowCount(), 0);
    EXPECT_EQ(prompts_.alerts().size(), alerts);  // half a second later
    // Advancing 500 ms fires the delayed alert. Exactly one arrives, carrying the case's text.
    clock_.Advance(500);
    ASSERT_EQ(prompts_.alerts().size(), alerts + 1);
    EXPECT_EQ(prompts_.alerts().back(), LocalizedString(c.alert));
  }
}

// While a send of a path to a peer is pending, a second send of it to the same peer is refused
// with a delayed alert. Another peer may receive it. A failed row is replaced by the new send, and
// a completed one stays beside it.
TEST_F(TransferManagerTest, SameFileToSamePeerOnlyOnceWhilePending) {
  const QString path = MakeFile("twice.txt", 5);
  manager_.sendFile(path, false, "bob@demo.zem");
  const QString first = QString::fromStdString(ppn_->last_send_handle);
  manager_.sendFile(path, false, "bob@demo.zem");
  clock_.Advance(500);
  EXPECT_EQ(prompts_.alerts(), QStringList{LocalizedString("CAN_NOT_TRANSFER_SAME_FILE_TO_SAME_PERSON")});
  EXPECT_EQ(manager_.rowCount(), 1);
  manager_.sendFile(path, false, "carol@demo.zem");  // another peer may have it
  EXPECT_EQ(manager_.rowCount(), 2);

  // Failed: a new send replaces the failed row.
  Event(zem_notify::ppn_send_file, first, 5026);
  // The failed row is removed and the new send takes index 0 as a waiting row, so the row count
  // stays at two.
  manager_.sendFile(path, false, "bob@demo.zem");
  EXPECT_EQ(manager_.rowCount(), 2);
  EXPECT_EQ(manager_.getTransferItemDataIndex(first), -1);
  EXPECT_EQ(manager_.itemAt(0).status, kStatusWaiting);
  // Completed: sent again beside it.
  const QString second = QString::fromStdString(ppn_->last_send_handle);
  Event(zem_notify::ppn_send_file, second, 0);
  manager_.sendFile(path, false, "bob@demo.zem");
  // The completed row stays and the new send is added beside it. Only the first duplicate ever
  // raised an alert.
  EXPECT_EQ(manager_.rowCount(), 3);
  clock_.Advance(500);
  EXPECT_EQ(prompts_.alerts().size(), 1);
}

// The engine call made by cancelRow depends on the row's side and status. A sender's waiting or
// peer-offline row is cancelled, a running row of either side is aborted, and a receiver's waiting
// or broken offer is refused. The canceller's side sets the status, and no highlight is set.
TEST_F(TransferManagerTest, CancelByStatusAndSide) {
  struct Case {
    const char* name;
    std::function<QString()> make;
    const char* call;  // engine call with the handle, or "" for none
    int64_t status;
  };
  // Each case builds its row only when its make function runs, so setups happen in table order,
  // each after the previous case has ended.
  std::vector<Case> cases = {
      {"sender waiting", [&] { return Sent("c1.txt"); }, "CancelSendFile", kStatusSenderCanceled},
      {"sender peer offline",
       [&] {
         SetPresence("bob@demo.zem", 0);
         const QString id = Sent("c2.txt");
         SetPresence("bob@demo.zem", 1);
         return id;
       },
       "CancelSendFile", kStatusSenderCanceled},
      {"sender running", [&] { const QString id = Sent("c3.txt"); Cmd(id, 1002); return id; },
       "AbortTransferFile", kStatusSenderCanceled},
      {"receiver waiting", [&] { Offer("c4", "c4.bin", 9); return QString("c4"); }, "RefuseRecvFile",
       kStatusReceiverCanceled},
      {"receiver broken", [&] { Offer("c5", "c5.bin", 9, 4); return QString("c5"); }, "RefuseRecvFile",
       kStatusReceiverCanceled},
      {"receiver running", [&] { Running("c6"); return QString("c6"); }, "AbortTransferFile",
       kStatusReceiverCanceled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = c.make();
    // Clears the calls made while setting up, so exactly the cancel's call is compared.
    ppn_->Take();
    manager_.cancelRow(manager_.getTransferItemDataIndex(id));
    EXPECT_EQ(ppn_->Take(), Calls({std::string(c.call) + " " + id.toStdString()}));
    EXPECT_EQ(StatusOf(id), c.status);
    EXPECT_FALSE(Row(id)->statusChanged);  // this side's own action
  }
}

// A receive cancelled by either side, or refused, leaves no partial file; a
// broken one, or one cut off by quitting, keeps it for a resume.
TEST_F(TransferManagerTest, CancelledReceivesLeaveNoPartialFile) {
  // A partial file named target plus ".zem-part" is written for each row before it ends. The case
  // table shows which endings delete the partial file and which keep it.
  auto cancel = [&](const QString& id) { manager_.cancelRow(manager_.getTransferItemDataIndex(id)); };
  struct Case {
    const char* name;
    bool broken_offer;  // a resumable offer, else accepted and running
    std::function<void(const QString& id)> end;
    bool kept;
  } cases[] = {
      {"this user cancels", false, cancel, false},
      {"this user refuses a resume", true, cancel, false},
      {"the sender cancels", false, [](const QString& id) { Cmd(id, 1003); }, false},
      {"the sender aborts", false, [](const QString& id) { Cmd(id, 1004); }, false},
      {"the sender cancels a resume", true, [](const QString& id) { Cmd(id, 1003); }, false},
      {"an error", false, [](const QString& id) { Cmd(id, 1011); }, true},
      {"the link breaks", false,
       [&](const QString& id) {
         // The close is delivered while the link state is 1 and is set back to 0 straight away, so
         // later cases start with the link as before.
         link_->SetLinkState(1);
         Event(zem_notify::ppn_close, id, 5006);
         link_->SetLinkState(0);
       },
       true},
      {"quitting", false, [&](const QString&) { manager_.cancelAllTransferTasks(); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QStringLiteral("p%1").arg(n++);
    const QString target = download_ + "/" + id + ".bin";
    if (c.broken_offer) {
      // The whole target path is offered as the name. The assertion that follows shows a broken
      // offer keeps the path it was offered.
      Offer(id, target.toStdString(), 10, 4);
    } else {
      Running(id, 10);
    }
    ASSERT_EQ(Row(id)->filePath, target);
    QFile partial(target + ".zem-part");
    ASSERT_TRUE(partial.open(QIODevice::WriteOnly));
    partial.write("part");
    partial.close();
    c.end(id);
    EXPECT_EQ(QFileInfo::exists(target + ".zem-part"), c.kept);
  }
  // An offer never accepted names no local file: nothing is touched.
  const QString cwd = QDir::currentPath();
  QDir::setCurrent(download_);
  QFile("w.bin.zem-part").open(QIODevice::WriteOnly);
  Offer("w", "w.bin", 10);
  Cmd("w", 1003);
  EXPECT_TRUE(QFileInfo::exists(download_ + "/w.bin.zem-part"));
  QDir::setCurrent(cwd);
}

// Five running rows force the send into the queue. Cancelling it sets the status without any
// engine call. It sits at index 0 because the newest row comes first.
TEST_F(TransferManagerTest, QueuedSendIsCancelledWithoutTheEngine) {
  for (int i = 0; i < 5; ++i) Running(QStringLiteral("r%1").arg(i));
  manager_.sendFile(MakeFile("q.txt", 4), false, "bob@demo.zem");
  ppn_->Take();
  manager_.cancelRow(0);
  EXPECT_TRUE(ppn_->Take().empty());
  EXPECT_EQ(manager_.itemAt(0).status, kStatusSenderCanceled);
}

// ------------------------------------------------------------------ receiving

TEST_F(TransferManagerTest, OffersBecomeRowsByWhatTheEngineKnows) {
  // The row an offer makes depends on what the engine reports. Bytes already received make a
  // broken row with that size. The 1001 command reads ppn_->infos, so an id missing from that map
  // makes no row, and a second announce of a known id adds nothing.
  Offer("plain", "plain.bin", 10);
  EXPECT_EQ(StatusOf("plain"), kStatusWaiting);
  // Six bytes already received, so the row starts broken and its transferred size is taken from
  // the offer.
  Offer("broken", "broken.bin", 10, 6);
  EXPECT_EQ(StatusOf("broken"), kStatusBroken);
  EXPECT_EQ(Row("broken")->transferedSize, 6u);
  ppn_->infos["folder"] = PPNTransferInfo{"bob@demo.zem", false, "dir", 10, 6, true};
  Cmd("folder", 1001);
  EXPECT_EQ(StatusOf("folder"), kStatusWaiting);
  // Carol's presence is set to 0 before her entry is announced, and the row starts as
  // peer-offline.
  SetPresence("carol@demo.zem", 0);
  ppn_->infos["out"] = PPNTransferInfo{"carol@demo.zem", true, "/tmp/x", 10, 0, false};
  Cmd("out", 1001);
  EXPECT_EQ(StatusOf("out"), kStatusPeerOffline);
  Cmd("unknown", 1001);  // the engine does not know it: no row
  Cmd("plain", 1001);    // announced twice: one row
  EXPECT_EQ(manager_.rowCount(), 4);
  EXPECT_EQ(manager_.getFileTransCount(), 4);
}

// While the engine is unregistered, an offer is refused and its row fails with a text. After
// alice's presence is set to 2, the next offer is ignored instead and gets a second text.
TEST_F(TransferManagerTest, OffersWhileNotRegisteredAreRefusedOrIgnoredWhenHidden) {
  ppn_->registered = false;
  Offer("o1", "a.bin", 3);
  EXPECT_EQ(ppn_->Take(), Calls({"RefuseRecvFile o1"}));
  EXPECT_EQ(StatusOf("o1"), kStatusFailed);
  EXPECT_EQ(Row("o1")->errorMsg, LocalizedString("FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED"));
  SetPresence("alice@demo.zem", 2);
  Offer("o2", "b.bin", 3);
  EXPECT_EQ(ppn_->Take(), Calls({"IgnoreRecvFile o2"}));
  EXPECT_EQ(Row("o2")->errorMsg, LocalizedString("FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED_IGONRE"));
}

TEST_F(TransferManagerTest, SameNameInTheFolderIsNumberedOrReplacedAsAnswered) {
  // Existing files make the accepted names clash, which raises the replace question.
  QFile(download_ + "/a.txt").open(QIODevice::WriteOnly);
  QFile(download_ + "/notes").open(QIODevice::WriteOnly);
  struct Case {
    std::string offered;
    std::optional<int> answer;  // askChoice index; nullopt: no question
    QString target;
  } cases[] = {
      {"a.txt", 1, "/a(1).txt"},     // the default button keeps both
      {"a.txt", 1, "/a(2).txt"},     // a(1).txt is being written: taken too
      {"a.txt", 0, "/a.txt"},        // YES replaces
      {"notes", 1, "/notes(1)"},
      {"fresh.txt", std::nullopt, "/fresh.txt"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    const QString id = QStringLiteral("n%1").arg(n++);
    Offer(id, c.offered, 5);
    // The answer is queued before accepting. The question count then shows whether a question was
    // asked at all.
    const int questions = static_cast<int>(prompts_.questions().size());
    if (c.answer) prompts_.Choose(*c.answer);
    ppn_->Take();
    // The first a.txt gets a(1).txt. The second gets a(2).txt even though a(1).txt is not on disk
    // yet, because a running row already holds that name. Answer 0 replaces a.txt. fresh.txt
    // clashes with nothing and is asked nothing.
    manager_.acceptRow(manager_.getTransferItemDataIndex(id));
    EXPECT_EQ(prompts_.questions().size(), questions + (c.answer ? 1 : 0));
    EXPECT_EQ(ppn_->Take(), Calls({"RecvFile " + id.toStdString() + " " + (download_ + c.target).toStdString()}));
    EXPECT_EQ(Row(id)->filePath, download_ + c.target);
  }
  EXPECT_EQ(prompts_.questions().front(), LocalizedString("FILE_WITH_SAME_NAME_EXIST_DID_REPLACE_IT"));
}

// The real "Replace it?" question closes when the sender cancels the offer
// (or the row goes) while it is open, and receives nothing.
TEST_F(TransferManagerTest, TheNameQuestionClosesWhenTheOfferEnds) {
  // Uses the real dialogs under a parent window. acceptRow returns with the question still open,
  // so the test can end the offer while the question is showing.
  QFile(download_ + "/a.txt").open(QIODevice::WriteOnly);
  QWidget window;
  manager_.setPromptParent(&window);
  UiPrompts::setCurrent(nullptr);  // the real dialogs
  auto open_questions = [&] {
    int n = 0;
    // Counts the visible dialogs that are children of the window. This is how the test sees the
    // open question.
    for (QDialog* dialog : window.findChildren<QDialog*>()) n += dialog->isVisible() ? 1 : 0;
    return n;
  };
  for (const bool cleared : {false, true}) {
    SCOPED_TRACE(cleared ? "clear all" : "sender cancels");
    const QString id = cleared ? "q2" : "q1";
    Offer(id, "a.txt", 5);
    ppn_->Take();
    manager_.acceptRow(manager_.getTransferItemDataIndex(id));
    ASSERT_EQ(open_questions(), 1);
    if (cleared) {
      manager_.removeAllData();
    } else {
      Cmd(id, 1003);
      EXPECT_EQ(StatusOf(id), kStatusSenderCanceled);
    }
    EXPECT_EQ(open_questions(), 0);
    // Runs pending events after the question closed, so any late answer would have reached the
    // engine before the check for no calls.
    QCoreApplication::processEvents();
    EXPECT_TRUE(ppn_->Take().empty());
  }
  UiPrompts::setCurrent(&prompts_);
}

// Return on the real question keeps both files: the new one is numbered.
TEST_F(TransferManagerTest, ReturnOnTheRealSameNameQuestionKeepsBothFiles) {
  // The existing file holds known bytes. It is read back at the end to show it was not
  // overwritten.
  QFile existing(download_ + "/a.txt");
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.write("mine");
  existing.close();
  QWidget window;
  // The window is shown so the message box can become visible. The test waits up to 5000 ms for
  // it.
  window.show();
  manager_.setPromptParent(&window);
  UiPrompts::setCurrent(nullptr);  // the real dialogs
  Offer("r1", "a.txt", 5);
  ppn_->Take();
  manager_.acceptRow(manager_.getTransferItemDataIndex("r1"));
  QMessageBox* box = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (box = window.findChild<QMessageBox*>()) != nullptr; }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return box->isVisible(); }, 5000));
  // Return presses the box's default button. The new file then goes to a(1).txt.
  QTest::keyClick(box, Qt::Key_Return);
  // The fake prompts are restored before the checks, so a failed assertion does not leave real
  // dialogs for later tests.
  UiPrompts::setCurrent(&prompts_);
  EXPECT_EQ(ppn_->Take(), Calls({"RecvFile r1 " + (download_ + "/a(1).txt").toStdString()}));
  EXPECT_EQ(Row("r1")->filePath, download_ + "/a(1).txt");
  ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
  EXPECT_EQ(existing.readAll(), "mine");
}

TEST_F(TransferManagerTest, ARunningRowsTargetIsNumberedWithoutAsking) {
  // A running row holds its target even before the file exists on disk. The second offer of the
  // same name is numbered without a question, because questions are only asked about files that
  // exist.
  Running("first", 5);  // writes Downloads/first.bin, not there until whole
  ppn_->infos["second"] = PPNTransferInfo{"bob@demo.zem", false, "first.bin", 5, 0, false};
  Cmd("second", 1001);
  manager_.acceptRow(manager_.getTransferItemDataIndex("second"));
  EXPECT_TRUE(prompts_.questions().isEmpty());
  EXPECT_EQ(Row("second")->filePath, download_ + "/first(1).bin");
}

// Every offered name either starts a receive whose target lies directly inside the download
// folder, or is refused and failed with the create-file error text.
TEST_F(TransferManagerTest, HostileNamesWriteNothingOutsideTheFolder) {
  const std::string names[] = {"../../outside.txt", "/etc/cron.d/job", "..\\..\\win.ini",
                               "sub/../../x", "..", ".", "", std::string(300, 'n'), "a/\x01/"};
  // A listing of core_dir, hidden entries included, taken before any offer. The listing taken at
  // the end must be the same.
  const QDir top(QString::fromStdString(core_dir()));
  const QStringList before = top.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden);
  int n = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const QString id = QStringLiteral("h%1").arg(n++);
    Offer(id, name, 5);
    ppn_->Take();
    manager_.acceptRow(manager_.getTransferItemDataIndex(id));
    const Calls calls = ppn_->Take();
    ASSERT_EQ(calls.size(), 1u);
    if (calls[0].rfind("RecvFile ", 0) == 0) {
      // "RecvFile " is 9 characters, so the first space found from index 9 is the one after the
      // id. The target path starts just past it.
      const QString path = QString::fromStdString(calls[0].substr(calls[0].find(' ', 9) + 1));
      EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(download_).absoluteFilePath());
      EXPECT_EQ(StatusOf(id), kStatusRunning);
      Cmd(id, 1003);  // make room in the queue
    } else {
      EXPECT_EQ(calls[0], "RefuseRecvFile " + id.toStdString());
      EXPECT_EQ(StatusOf(id), kStatusFailed);
      EXPECT_EQ(Row(id)->errorMsg, LocalizedString("FILETRANSFER_CREATE_FILE_ERROR"));
    }
  }
  // Nothing was created beside the download folder.
  EXPECT_EQ(top.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), before);
}

// An accept checks free space against the bytes still to come. Example: with 100 free, a 100-byte
// file needs more than that, so it stays waiting and raises an alert, and only the download folder
// was probed.
TEST_F(TransferManagerTest, FreeSpaceIsCheckedForWhatIsStillToCome) {
  free_ = 100;
  Offer("big", "big.bin", 100);  // needs more than 100 free
  manager_.acceptRow(manager_.getTransferItemDataIndex("big"));
  EXPECT_EQ(StatusOf("big"), kStatusWaiting);
  EXPECT_EQ(prompts_.alerts(), QStringList{LocalizedString("FILETRANSFER_FILE_DISK_SPACE_NOT_ENOUGH")});
  EXPECT_EQ(probed_, QStringList{download_});

  // A broken file needs only its rest, at its own place.
  ppn_->infos["rest"] = PPNTransferInfo{"bob@demo.zem", false, "/keep/rest.bin.part", 150, 60, false};
  // A broken file is probed at its own path and needs only 150 - 60 = 90 bytes, which fits in 100.
  // It resumes through ResumeBrokenFile instead of RecvFile.
  Cmd("rest", 1001);
  ppn_->Take();
  manager_.acceptRow(manager_.getTransferItemDataIndex("rest"));
  EXPECT_EQ(probed_.back(), "/keep/rest.bin.part");
  EXPECT_EQ(ppn_->Take(), Calls({"ResumeBrokenFile rest"}));
  EXPECT_EQ(StatusOf("rest"), kStatusRunning);

  // An offset past the size fails the row instead of wrapping around.
  ppn_->infos["past"] = PPNTransferInfo{"bob@demo.zem", false, "/keep/past.bin", 10, 11, false};
  // An offset of 11 on a 10-byte file has no rest to fetch, so the offer is refused and the row
  // fails.
  Cmd("past", 1001);
  ppn_->Take();
  manager_.acceptRow(manager_.getTransferItemDataIndex("past"));
  EXPECT_EQ(ppn_->Take(), Calls({"RefuseRecvFile past"}));
  EXPECT_EQ(StatusOf("past"), kStatusFailed);

  free_ = std::nullopt;  // unknown: go on
  // With the probe giving no value, the earlier refused accept of "big" now runs.
  manager_.acceptRow(manager_.getTransferItemDataIndex("big"));
  EXPECT_EQ(StatusOf("big"), kStatusRunning);
}

// ------------------------------------------------------------------ resume

TEST_F(TransferManagerTest, BrokenReceiveResumesOnceUnderANewHandle) {
  // A running receive that breaks with the link up is resumed. The old row goes away and a new row
  // runs under the handle named in the call. If it breaks again before connecting, an error is
  // sent to the peer and the row fails.
  Running("r", 100);
  Progress("r", 30, 100);
  ppn_->Take();
  Event(zem_notify::ppn_close, "r", 5006);
  const Calls calls = ppn_->Take();
  ASSERT_EQ(calls.size(), 1u);
  ASSERT_EQ(calls[0].rfind("SendResume r ", 0), 0u);
  // "SendResume r " is 13 characters, so the new handle begins at index 13.
  const QString fresh = QString::fromStdString(calls[0].substr(13));
  EXPECT_EQ(manager_.getTransferItemDataIndex("r"), -1);
  EXPECT_EQ(StatusOf(fresh), kStatusRunning);

  // Broken again before the new link connected: the row fails.
  Event(zem_notify::ppn_close, fresh, 5006);
  EXPECT_EQ(ppn_->Take(), Calls({"SendError " + fresh.toStdString() + " 20"}));
  EXPECT_EQ(StatusOf(fresh), kStatusFailed);
  EXPECT_EQ(Row(fresh)->errorMsg, LocalizedString("FILETRANSFER_RECEIVE_NETWORK_ERROR"));
  EXPECT_EQ(manager_.transferingCount(), 0);
}

// Once the resumed row has connected, a later break resumes again rather than failing.
TEST_F(TransferManagerTest, AResumeThatConnectedMayResumeAgain) {
  Running("r", 100);
  Event(zem_notify::ppn_close, "r", 5006);
  const QString fresh = manager_.itemAt(0).transferId;
  Event(zem_notify::ppn_connect, fresh, 0);
  ppn_->Take();
  Event(zem_notify::ppn_close, fresh, 5006);
  // ppn_->calls is read directly here. It holds only the calls made since the Take before the
  // second break.
  ASSERT_EQ(ppn_->calls.size(), 1u);
  EXPECT_EQ(ppn_->calls[0].rfind("SendResume " + fresh.toStdString(), 0), 0u);
}

// A break while the link state is 1 gets no resume: an error is sent and the row fails at once.
TEST_F(TransferManagerTest, BrokenReceiveWithTheLinkDownFailsAtOnce) {
  Running("r", 100);
  link_->SetLinkState(1);
  ppn_->Take();
  Event(zem_notify::ppn_close, "r", 5006);
  EXPECT_EQ(ppn_->Take(), Calls({"SendError r 20"}));
  EXPECT_EQ(StatusOf("r"), kStatusFailed);
}

// A broken send keeps its row running and waits 15000 ms for the receiver. At 14999 ms nothing has
// happened. At 15000 ms the transfer is aborted, the row fails with the send network text, and no
// timer is left.
TEST_F(TransferManagerTest, BrokenSendWaitsFifteenSecondsForTheReceiver) {
  const QString id = Sent("s.txt", 100);
  Cmd(id, 1002);
  Progress(id, 40, 100);
  ppn_->Take();
  Event(zem_notify::ppn_close, id, 5006);
  clock_.Advance(14999);
  EXPECT_EQ(StatusOf(id), kStatusRunning);
  EXPECT_TRUE(ppn_->Take().empty());
  clock_.Advance(1);
  EXPECT_EQ(ppn_->Take(), Calls({"AbortTransferFile " + id.toStdString()}));
  EXPECT_EQ(StatusOf(id), kStatusFailed);
  EXPECT_EQ(Row(id)->errorMsg, LocalizedString("FILETRANSFER_SEND_NETWORK_ERROR"));
  EXPECT_EQ(clock_.activeTimers(), 0);
}

// The receiver's resume arrives as command 1008 on "old:new". The row continues under the part
// after the colon. Advancing 20000 ms, past the 15000 ms wait, leaves it running, which shows the
// wait timer was stopped. The result under the new handle completes the row.
TEST_F(TransferManagerTest, TheReceiversResumeStopsTheWait) {
  const QString id = Sent("s.txt", 100);
  Cmd(id, 1002);
  Progress(id, 40, 100);
  Event(zem_notify::ppn_close, id, 5006);
  Cmd(id + ":NEW-HANDLE", 1008);
  EXPECT_EQ(StatusOf("NEW-HANDLE"), kStatusRunning);
  clock_.Advance(20000);
  EXPECT_EQ(StatusOf("NEW-HANDLE"), kStatusRunning);
  Event(zem_notify::ppn_send_file, "NEW-HANDLE", 0);
  EXPECT_EQ(StatusOf("NEW-HANDLE"), kStatusCompleted);
}

// No wait happens when no byte has moved yet, as with the 5015 close, or when the link state is 1.
// Both rows fail straight away and no timer is left running.
TEST_F(TransferManagerTest, BrokenSendFailsAtOnceBeforeAnyByteOrWithTheLinkDown) {
  const QString early = Sent("early.txt", 100);
  Cmd(early, 1002);
  Event(zem_notify::ppn_close, early, 5015);  // timed out before any byte
  EXPECT_EQ(StatusOf(early), kStatusFailed);

  const QString down = Sent("down.txt", 100);
  Cmd(down, 1002);
  Progress(down, 10, 100);
  link_->SetLinkState(1);
  Event(zem_notify::ppn_close, down, 5006);
  EXPECT_EQ(StatusOf(down), kStatusFailed);
  EXPECT_EQ(clock_.activeTimers(), 0);
}

// ------------------------------------------------------------------ logout and clear

TEST_F(TransferManagerTest, LogoutAsksOnlyWhilePending) {
  // need and message start with values the call must overwrite. With no rows, need must come back
  // false.
  bool need = true;
  QString message = "x";
  manager_.zemNeedPromptWhenLogout(&need, &message);
  EXPECT_FALSE(need);
  for (int i = 0; i < 5; ++i) Running(QStringLiteral("r%1").arg(i));
  Offer("queued", "q.bin", 3);
  // The newest row, "queued", sits at index 0, so this accepts it. The five running rows put it in
  // the queue.
  manager_.acceptRow(0);
  // Finishing r0 frees a slot, and "queued" starts running. By the end only r4 and "queued" are
  // left running.
  for (int i = 0; i < 4; ++i) Event(zem_notify::ppn_recv_file, QStringLiteral("r%1").arg(i), 0);
  // "queued" now runs; end it and the last one: only ended rows remain.
  Event(zem_notify::ppn_recv_file, "queued", 0);
  manager_.zemNeedPromptWhenLogout(&need, &message);
  EXPECT_TRUE(need);  // r4 still runs
  EXPECT_EQ(message, LocalizedString("FILE_TRANSFER_PROMPT_BEFORE_LOGOUT"));
  Event(zem_notify::ppn_recv_file, "r4", 5006);
  manager_.zemNeedPromptWhenLogout(&need, &message);
  EXPECT_FALSE(need);
}

// clearAll asks a question only while something is pending. Answering no keeps every row.
// Answering yes aborts the five transfers, removes all rows, and resets both counts, so the next
// accept runs at once. When only ended rows remain, they are cleared without a question.
TEST_F(TransferManagerTest, ClearAllAsksWhilePendingAndStartsAfresh) {
  for (int i = 0; i < 5; ++i) Running(QStringLiteral("r%1").arg(i));
  prompts_.Answer(false);
  manager_.clearAll();
  EXPECT_EQ(manager_.rowCount(), 5);
  ppn_->Take();
  prompts_.Answer(true);
  manager_.clearAll();
  EXPECT_EQ(prompts_.questions(), QStringList(2, LocalizedString("FILETRANSWINDOW_CLEARALL_TIP")));
  EXPECT_EQ(ppn_->Take().size(), 5u);  // every transfer aborted
  EXPECT_EQ(manager_.rowCount(), 0);
  EXPECT_EQ(manager_.getFileTransCount(), 0);
  // Nothing counts as running any more: the next accept starts at once.
  Offer("next", "next.bin", 3);
  manager_.acceptRow(0);
  EXPECT_EQ(StatusOf("next"), kStatusRunning);
  // Ended rows only: cleared without a question.
  Event(zem_notify::ppn_recv_file, "next", 0);
  manager_.clearAll();
  EXPECT_EQ(prompts_.questions().size(), 2);
  EXPECT_EQ(manager_.rowCount(), 0);
}

// The show-window notification fires when an offer arrives and again when a row completes, but not
// when a row is accepted.
TEST_F(TransferManagerTest, ShowsTheWindowForRowsThatWaitForTheUser) {
  int shown = 0;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_show_file_trans_window), nullptr,
      [&](const Notification&) { ++shown; }, &manager_);
  Offer("o", "o.bin", 3);
  EXPECT_EQ(shown, 1);
  manager_.acceptRow(0);
  EXPECT_EQ(shown, 1);
  Event(zem_notify::ppn_recv_file, "o", 0);
  EXPECT_EQ(shown, 2);
}

}  // namespace
}  // namespace zem_test
