// Offline files of the file-transfer window: the upload for an offline
// peer, the offer and acknowledgement messages, the download, the release
// or delete of the server copy, the error table and the cancel rules.
#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

#include <memory>

#include "ui/filetransfer/transfer_manager.h"
#include "ui/filetransfer/transfer_test_support.h"
#include "ui/util/vela_util.h"

using namespace file_transfer;

namespace zem_test {
namespace {

using Calls = std::vector<std::string>;
using Tags = std::map<uint32_t, std::string>;

// The peer of every helper; TakeSaid expects each message the manager says to go to this id.
constexpr char kBob[] = "bob@demo.zem";

// Fixture over TransferCoreTest, whose fakes (ppn_, dfs_, session_, history_, prompts_) record the
// calls the manager makes; each test builds a fresh manager.
class OfflineTransferTest : public TransferCoreTest {
 protected:
  void SetUp() override {
    TransferCoreTest::SetUp();
    // Pins the display zone to UTC+8, so the clock's 10:00 UTC is written as 18:00 in every
    // message time the tests expect.
    VELAUtil::setTimeZone(QTimeZone(8 * 3600));
    manager_ = std::make_unique<TransferManager>();
    // A probe that knows no free space makes every disk check pass, so no accept depends on the
    // machine's disk.
    manager_->setFreeSpaceProbe([](const QString&) { return std::nullopt; });
  }
  void TearDown() override {
    // The manager is destroyed first, dropping its observers, before the zone is put back.
    manager_.reset();
    VELAUtil::setTimeZone(QTimeZone());
  }

  // Looks a row up by its current id; after sendOfflineRow the old handle finds null because the
  // row was rekeyed to the task id.
  const FileTransferItemData* Row(const QString& id) { return manager_->getTransferItemData(id); }
  int RowOf(const QString& id) { return manager_->getTransferItemDataIndex(id); }

  // A file for bob, who is offline: its row's handle.
  QString WaitingSend(const QString& name, qint64 size = 10) {
    // Presence 0 is the value PeerOffline treats as offline, so the row starts out as an offer to
    // an offline peer.
    SetPresence(kBob, 0);
    manager_->sendFile(MakeFile(name, size), false, QString::fromLatin1(kBob));
    // The handle is the one sendFile passed in its last engine send.
    return QString::fromStdString(ppn_->last_send_handle);
  }
  // The row goes offline; the file service's task id.
  QString Upload(const QString& name, qint64 size = 10) {
    const QString handle = WaitingSend(name, size);
    // Turns the waiting row into an upload: the engine send is cancelled and the file service
    // receives the file.
    manager_->sendOfflineRow(RowOf(handle));
    EXPECT_EQ(Row(handle), nullptr);  // moved to the task id
    // The fake service's last task id is the row's new key.
    return QString::fromStdString(dfs_->last_task);
  }
  // Posts a file-service event with a task id and an error code; the handlers treat 0 as success.
  static void Dfs(const char* name, const QString& task, int error) {
    Post(name, {{zem_notify::dfs_task_id, task}, {zem_notify::dfs_error, error}});
  }
  // Posts the event in which the file service reports where an upload lives; onDfsGenerateUri
  // stores the url, id and expiry on the row.
  static void Uri(const QString& task, const QString& url, const QString& id, qlonglong expiry) {
    Post(zem_notify::vela_notification_dfs_file_generate_uri,
         {{zem_notify::dfs_task_id, task}, {zem_notify::dfs_file_url, url},
          {zem_notify::dfs_file_id, id}, {zem_notify::dfs_expire_time, expiry}});
  }
  // Posts a session message as the peer's client sends it; command 1 is an acknowledgement and 0
  // an offer. A negative size is passed through unchanged, and the handler treats it as malformed.
  static void SessionMsg(int command, const QString& from, const QString& url, const QString& id,
                         qlonglong size = 10, const QString& name = "report.pdf") {
    Post(zem_notify::vela_notification_offline_file,
         {{zem_notify::session_msg_from_key, from},
          {zem_notify::session_msg_time_key, QStringLiteral("2026-05-04 18:00:00")},
          {zem_notify::offline_file_url, url},
          {zem_notify::session_cmd_type_key, command},
          {zem_notify::offline_file_size, size},
          {zem_notify::offline_file_expire_time, qlonglong(1893456000)},
          {zem_notify::offline_file_name, name},
          {zem_notify::offline_file_id, id}});
  }
  // An offer from bob; the row's handle.
  QString Offered(const QString& url = "u-1", const QString& id = "fid-1", qlonglong size = 10) {
    // The newest row is at index 0, so the offer's row is found there.
    SessionMsg(0, QString::fromLatin1(kBob), url, id, size);
    // An empty handle means the offer was dropped and made no row.
    return manager_->rowCount() ? manager_->itemAt(0).transferId : QString();
  }
  // The offer accepted: the download's task id.
  QString Download() {
    const QString handle = Offered();
    // The target must not exist for chooseTarget to answer without asking; then the download
    // starts inside acceptRow and the row is rekeyed to the task id.
    manager_->acceptRow(RowOf(handle));
    return QString::fromStdString(dfs_->last_task);
  }
  // Returns what the manager said to peers, checking that each message went to bob outside any
  // session.
  std::vector<Tags> TakeSaid() {
    std::vector<Tags> out;
    for (const auto& s : session_->said) {
      EXPECT_EQ(s.peer, kBob);
      EXPECT_EQ(s.session, "");
      out.push_back(s.message.props());
    }
    // Emptied, so the next call sees only new messages.
    session_->said.clear();
    return out;
  }

  // 10:00 UTC, shown in the pinned zone (UTC+8).
  FakeClock utc_clock_{QDateTime(QDate(2026, 5, 4), QTime(10, 0), QTimeZone::utc())};
  // Built in SetUp and destroyed in TearDown, or earlier by a test that checks teardown.
  std::unique_ptr<TransferManager> manager_;
};

// Checks the boundary: exactly 100000000 bytes goes offline, while one byte more is refused with
// an alert and leaves the row waiting.
TEST_F(OfflineTransferTest, SizeLimitIsOneHundredMillionBytes) {
  struct Case {
    qint64 size;
    bool sent;
  } cases[] = {{100000000, true}, {100000001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SetPresence(kBob, 0);
    const QString path = MakeFile(QStringLiteral("big%1.bin").arg(c.size), 0);
    QFile file(path);
    // resize gives the file its length without writing data.
    ASSERT_TRUE(file.resize(c.size));  // sparse
    manager_->sendFile(path, false, QString::fromLatin1(kBob));
    const QString handle = QString::fromStdString(ppn_->last_send_handle);
    ASSERT_EQ(Row(handle)->status, kStatusWaiting);  // its peer offline: offered offline
    // Drops sendFile's engine calls, so only sendOfflineRow's remain to compare.
    ppn_->Take();
    manager_->sendOfflineRow(RowOf(handle));
    if (c.sent) {
      EXPECT_EQ(ppn_->Take(), Calls({"CancelSendFile " + handle.toStdString()}));
      EXPECT_EQ(dfs_->Take(), Calls({"SendFile 7 " + path.toStdString() + " ||"}));
      // The upload's row is found under the service's task id.
      const FileTransferItemData* row = Row(QString::fromStdString(dfs_->last_task));
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->type, kTypeOffline);
      EXPECT_EQ(row->status, kStatusRunning);
      EXPECT_TRUE(prompts_.alerts().isEmpty());
    } else {
      // A refused size neither cancels the engine send nor starts an upload.
      EXPECT_TRUE(ppn_->Take().empty());
      EXPECT_TRUE(dfs_->Take().empty());
      EXPECT_EQ(Row(handle)->status, kStatusWaiting);
      EXPECT_EQ(prompts_.alerts(), QStringList(LocalizedString("SEND_OFFLINE_FILE_TOO_LARGE")));
    }
  }
}

// The name "a:b?.txt" is offered with ':' and '?' each written as '$'; progress of 600 out of 1234
// bytes is recorded while the upload runs.
TEST_F(OfflineTransferTest, UploadOffersTheFileWithItsLastPathPartAndExpiry) {
  const QString task = Upload(QStringLiteral("a:b?.txt"), 1234);
  // The url, id and expiry given here reappear in the offer message below.
  Uri(task, "http://dfsdl.demo.zem/f?file=fid-9", "fid-9", 1893456000);
  Post(zem_notify::vela_notification_dfs_file_progress,
       {{zem_notify::dfs_task_id, task}, {zem_notify::dfs_file_progress, qulonglong(600)},
        {zem_notify::dfs_file_length, qulonglong(1234)}});
  EXPECT_EQ(Row(task)->transferedSize, 600u);
  Dfs(zem_notify::vela_notification_dfs_file_send_file, task, 0);

  const FileTransferItemData* row = Row(task);
  EXPECT_EQ(row->status, kStatusCompleted);
  EXPECT_EQ(row->errorMsg, LocalizedString("OFFLINEFILE_SEND_SUCCESS"));
  // Written out from the message's tag table; the clock says 10:00 UTC.
  const std::vector<Tags> expected = {{
      {0x320002, "9"},
      {0x320003, "0"},
      {0x320004, "http://dfsdl.demo.zem/f?file=fid-9"},
      {0x320020, "1234"},
      {0x320021, "1893456000"},
      {0x320022, "a$b$.txt"},
      {0x32001E, "fid-9"},
      {0x320008, "2026-05-04 18:00:00"},
  }};
  // The offer message goes out once, and only after the upload succeeded.
  EXPECT_EQ(TakeSaid(), expected);
  ASSERT_TRUE(DrainCore());
  // The deferred record of the upload reaches history once the core has been drained.
  EXPECT_EQ(history_->GetMsgCount(kBob, 0), 1u);
  // The last service call is still the upload, so success neither deletes nor releases the server
  // copy.
  EXPECT_TRUE(dfs_->Take().back().rfind("SendFile 7 ", 0) == 0);  // nothing deleted
}

TEST_F(OfflineTransferTest, FailedUploadDeletesOnlyWhatGotAFileId) {
  const QString with_id = Upload(QStringLiteral("f1.txt"));
  Uri(with_id, "u", "fid-1", 0);
  const QString without_id = Upload(QStringLiteral("f2.txt"));
  dfs_->Take();
  // Both uploads fail with error 3; only the one whose uri event gave it a file id gets a
  // DeleteFile.
  Dfs(zem_notify::vela_notification_dfs_file_send_file, with_id, 3);
  Dfs(zem_notify::vela_notification_dfs_file_send_file, without_id, 3);
  EXPECT_EQ(dfs_->Take(), Calls({"DeleteFile 7 fid-1 ||"}));
  for (const QString& task : {with_id, without_id}) {
    EXPECT_EQ(Row(task)->status, kStatusFailed);
    EXPECT_EQ(Row(task)->errorMsg, LocalizedString("OFFLINEFILE_CONNECT_SERVER_ERROR"));
  }
  // A failed upload offers nothing to the peer.
  EXPECT_TRUE(session_->said.empty());
  // A service that refuses the upload at once fails the row there.
  dfs_->send_answer = 1;
  const QString handle = WaitingSend(QStringLiteral("f3.txt"));
  manager_->sendOfflineRow(RowOf(handle));
  EXPECT_EQ(Row(handle)->status, kStatusFailed);
}

// Each case fails an upload and a download with one code; nullptr (codes 6 and 8) means an empty
// text, and codes 11, 1 and 7 give each side a different text.
TEST_F(OfflineTransferTest, CodesGiveTheTextsOfTheirSide) {
  struct Case {
    int code;
    const char* sender;  // nullptr: no text
    const char* receiver;
  } cases[] = {
      {2, "OFFLINEFILE_VERIFY_ERROR", "OFFLINEFILE_VERIFY_ERROR"},
      {3, "OFFLINEFILE_CONNECT_SERVER_ERROR", "OFFLINEFILE_CONNECT_SERVER_ERROR"},
      {4, "OFFLINEFILE_FILE_NOT_EXIST", "OFFLINEFILE_FILE_NOT_EXIST"},
      {5, "OFFLINEFILE_FAIL_INSUFFICIENT_SPACE", "OFFLINEFILE_FAIL_INSUFFICIENT_SPACE"},
      {6, nullptr, nullptr},
      {8, nullptr, nullptr},
      {11, "OFFLINEFILE_FILE_OP_ERROR", "FILETRANSFER_DISK_SPACE_IS_FULL"},
      {12, "FILETRANSFER_DISK_SPACE_IS_FULL", "FILETRANSFER_DISK_SPACE_IS_FULL"},
      {1, "OFFLINEFILE_SEND_NETWORK_ERROR", "OFFLINEFILE_RECEIVE_NETWORK_ERROR"},
      {7, "OFFLINEFILE_SEND_NETWORK_ERROR", "OFFLINEFILE_RECEIVE_NETWORK_ERROR"},
  };
  auto text = [](const char* key) { return key ? LocalizedString(key) : QString(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QString up = Upload(QStringLiteral("e%1.txt").arg(c.code));
    Dfs(zem_notify::vela_notification_dfs_file_send_file, up, c.code);
    EXPECT_EQ(Row(up)->status, kStatusFailed);
    EXPECT_EQ(Row(up)->errorMsg, text(c.sender));
    const QString down = Download();
    Dfs(zem_notify::vela_notification_dfs_file_recv_file, down, c.code);
    EXPECT_EQ(Row(down)->status, kStatusFailed);
    EXPECT_EQ(Row(down)->errorMsg, text(c.receiver));
    // Each case starts from an empty table.
    manager_->removeAllData();
  }
  // A missing text would compare equal to the empty text of codes 6 and 8; this checks that the
  // table uses a real key.
  EXPECT_FALSE(LocalizedString("OFFLINEFILE_VERIFY_ERROR").isEmpty());
}

// Offers without a url, a file id or a size make no row; a zero-byte offer is kept.
TEST_F(OfflineTransferTest, OffersBecomeRowsOnlyWhenWellFormed) {
  struct Case {
    const char* name;
    QString url, id;
    qlonglong size;
    bool row;
  } cases[] = {
      {"no url", "", "fid-1", 10, false},
      {"no file id", "u-1", "", 10, false},
      {"size no number", "u-1", "fid-1", -1, false},
      {"zero bytes", "u-1", "fid-1", 0, true},
      {"valid", "u-1", "fid-1", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_->removeAllData();
    // The offered name carries a folder part, which must not reach the download path.
    SessionMsg(0, QString::fromLatin1(kBob), c.url, c.id, c.size, "../docs/report.pdf");
    ASSERT_EQ(manager_->rowCount(), c.row ? 1 : 0);
    if (!c.row) continue;
    const FileTransferItemData& row = manager_->itemAt(0);
    EXPECT_EQ(row.type, kTypeOffline);
    EXPECT_FALSE(row.isSender);
    EXPECT_EQ(row.status, kStatusWaiting);
    EXPECT_EQ(row.peerUid, kBob);
    EXPECT_EQ(row.fileUrl, c.url);
    EXPECT_EQ(row.fileId, c.id);
    EXPECT_EQ(row.fileSize, static_cast<uint64_t>(c.size));
    EXPECT_EQ(row.expireTime, 1893456000u);
  }
  // Accepted, the offered path is cut to its name inside the download folder.
  manager_->acceptRow(0);
  EXPECT_EQ(dfs_->Take(),
            Calls({"ReceiveFile 7 u-1 " + (download_ + "/report.pdf").toStdString() + " ||"}));
}

TEST_F(OfflineTransferTest, DownloadEndsWithTheReceivedNotice) {
  const QString task = Download();
  EXPECT_EQ(Row(task)->status, kStatusRunning);
  // Success completes the row, saves a record and acknowledges the sender with the received text.
  Dfs(zem_notify::vela_notification_dfs_file_recv_file, task, 0);
  EXPECT_EQ(Row(task)->status, kStatusCompleted);
  ASSERT_TRUE(DrainCore());
  EXPECT_EQ(history_->GetMsgCount(kBob, 0), 1u);
  const std::vector<Tags> expected = {{
      {0x320002, "9"},
      {0x320003, "1"},
      {0x320004, FormatText(LocalizedString("YOU_RECEIVED_FILE_SUCCESS"), {"report.pdf"}).toStdString()},
      {0x32001E, "fid-1"},
      {0x320008, "2026-05-04 18:00:00"},
  }};
  EXPECT_EQ(TakeSaid(), expected);
}

// Only an acknowledgement from bob for our own upload's id releases it, and only the first time;
// every acknowledgement still adds a notice row.
TEST_F(OfflineTransferTest, AcknowledgementReleasesOnlyOurOwnUploadToThatSenderOnce) {
  const QString task = Upload(QStringLiteral("r.txt"));
  Uri(task, "u-9", "fid-9", 0);
  Dfs(zem_notify::vela_notification_dfs_file_send_file, task, 0);
  // Bob's upload is a receive on our side, so its id never counts as ours.
  Offered("u-7", "fid-7");  // bob's own upload to us
  dfs_->Take();
  struct Case {
    const char* name;
    const char* from;
    const char* id;
    Calls calls;
  } cases[] = {
      {"another user", "carol@demo.zem", "fid-9", {}},
      {"unknown id", kBob, "fid-404", {}},
      {"bob's own file", kBob, "fid-7", {}},
      {"our upload", kBob, "fid-9", {"ReleaseFile 7 fid-9 ||"}},
      {"our upload again", kBob, "fid-9", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int rows = manager_->rowCount();
    // The acknowledgement's text travels in the url field and becomes the notice's message.
    SessionMsg(1, QString::fromLatin1(c.from), "<b>Got</b> r.txt", QString::fromLatin1(c.id));
    // Only the fourth case releases; the fifth finds the id already released.
    EXPECT_EQ(dfs_->Take(), c.calls);
    // Every acknowledgement adds one row, whatever it released.
    ASSERT_EQ(manager_->rowCount(), rows + 1);
    const FileTransferItemData& notice = manager_->itemAt(0);
    EXPECT_EQ(notice.type, kTypeOfflineNotice);
    EXPECT_EQ(notice.status, kStatusCompleted);
    EXPECT_TRUE(notice.statusChanged);
    EXPECT_EQ(notice.peerUid, c.from);
    EXPECT_EQ(notice.errorMsg, "<b>Got</b> r.txt");
  }
}

// A waiting offer ends at once; running tasks end on the service's cancel event; a failed download
// can be accepted again or refused.
TEST_F(OfflineTransferTest, CancelRules) {
  const QString refuse_text = FormatText(LocalizedString("YOU_REFUSE_OFFLINE_FILE"), {"report.pdf"});
  // A waiting offer is refused at once and the sender told.
  const QString waiting = Offered();
  manager_->cancelRow(RowOf(waiting));
  EXPECT_EQ(Row(waiting)->status, kStatusReceiverCanceled);
  auto said = TakeSaid();
  ASSERT_EQ(said.size(), 1u);
  // The refusal goes to bob as an acknowledgement carrying the refusal text.
  EXPECT_EQ(said[0][0x320003], "1");
  EXPECT_EQ(QString::fromStdString(said[0][0x320004]), refuse_text);
  EXPECT_TRUE(dfs_->Take().empty());

  // A running download waits for the file service's cancel event.
  const QString running = Download();
  dfs_->Take();
  manager_->cancelRow(RowOf(running));
  EXPECT_EQ(dfs_->Take(), Calls({"CancelTask " + running.toStdString()}));
  // The row keeps running until the file service confirms the cancel.
  EXPECT_EQ(Row(running)->status, kStatusRunning);
  // The refusal is sent to bob at cancel time, before the row ends.
  EXPECT_EQ(TakeSaid().size(), 1u);
  Dfs(zem_notify::vela_notification_dfs_file_task_canceled, running, 0);
  EXPECT_EQ(Row(running)->status, kStatusReceiverCanceled);

  // A running upload likewise; its end is the sender's own cancel.
  const QString upload = Upload(QStringLiteral("c.txt"));
  dfs_->Take();
  manager_->cancelRow(RowOf(upload));
  EXPECT_EQ(dfs_->Take(), Calls({"CancelTask " + upload.toStdString()}));
  EXPECT_EQ(Row(upload)->status, kStatusRunning);
  Dfs(zem_notify::vela_notification_dfs_file_task_canceled, upload, 0);
  // An upload cancelled by this user ends as the sender's cancel, and nothing is said to the peer.
  EXPECT_EQ(Row(upload)->status, kStatusSenderCanceled);
  EXPECT_TRUE(TakeSaid().empty());

  // A failed download may be received again, or refused.
  const QString failed = Download();
  Dfs(zem_notify::vela_notification_dfs_file_recv_file, failed, 1);
  dfs_->Take();
  // Accepting the failed row starts a new task, so the row is rekeyed again.
  manager_->acceptRow(RowOf(failed));
  ASSERT_EQ(dfs_->calls.size(), 1u);
  EXPECT_EQ(dfs_->Take()[0].rfind("ReceiveFile 7 u-1 ", 0), 0u);
  const QString again = QString::fromStdString(dfs_->last_task);
  EXPECT_EQ(Row(again)->status, kStatusRunning);
  Dfs(zem_notify::vela_notification_dfs_file_recv_file, again, 1);
  TakeSaid();
  // Cancelling the failed row ends it as refused, clears the old error text and tells bob.
  manager_->cancelRow(RowOf(again));
  EXPECT_EQ(Row(again)->status, kStatusReceiverCanceled);
  EXPECT_EQ(Row(again)->errorMsg, QString());
  EXPECT_EQ(TakeSaid().size(), 1u);
}

TEST_F(OfflineTransferTest, ClearAllAndTeardownOnMixedRows) {
  Offer("p2p", "p2p.bin", 9);  // a peer-to-peer offer, waiting
  const QString upload = Upload(QStringLiteral("m.txt"));
  const QString offer = Offered();
  SessionMsg(1, QString::fromLatin1(kBob), "noted", "fid-x");
  // Four rows: the peer-to-peer offer, the upload, bob's offline offer and the notice.
  ASSERT_EQ(manager_->rowCount(), 4);
  ppn_->Take();
  dfs_->Take();
  // The answer is given before clearAll asks, so its question is confirmed.
  prompts_.Answer(true);
  manager_->clearAll();
  EXPECT_EQ(manager_->rowCount(), 0);
  EXPECT_EQ(manager_->getFileTransCount(), 0);
  // The peer-to-peer offer is refused, the running upload's task cancelled, bob's waiting offer
  // refused by message, and the notice needs nothing.
  EXPECT_EQ(ppn_->Take(), Calls({"RefuseRecvFile p2p"}));
  EXPECT_EQ(dfs_->Take(), Calls({"CancelTask " + upload.toStdString()}));
  EXPECT_EQ(TakeSaid().size(), 1u);  // the waiting offer refused
  // Late events of the cleared rows find nothing.
  Dfs(zem_notify::vela_notification_dfs_file_task_canceled, upload, 0);
  EXPECT_EQ(manager_->rowCount(), 0);

  // Going away with rows asks nothing of the core (at logout and quit it
  // may be going already); a task's late event reaches nobody.
  Upload(QStringLiteral("n.txt"));
  Offered();
  dfs_->Take();
  // The destructor makes no core or service calls.
  manager_.reset();
  EXPECT_EQ(dfs_->Take(), Calls{});
  Dfs(zem_notify::vela_notification_dfs_file_send_file, "t1", 0);  // nobody listens
}

// Uploads, deletes, releases and downloads all pass one callback pointer, the process-wide one.
TEST_F(OfflineTransferTest, EveryFileServiceCallUsesTheOneCallback) {
  const QString up = Upload(QStringLiteral("x.txt"));
  Uri(up, "u", "fid-x", 0);
  Dfs(zem_notify::vela_notification_dfs_file_send_file, up, 2);  // deleted
  const QString ok = Upload(QStringLiteral("y.txt"));
  Uri(ok, "u", "fid-y", 0);
  Dfs(zem_notify::vela_notification_dfs_file_send_file, ok, 0);
  SessionMsg(1, QString::fromLatin1(kBob), "got", "fid-y");  // released
  Download();
  ASSERT_EQ(dfs_->callbacks.size(), 1u);
  EXPECT_NE(*dfs_->callbacks.begin(), nullptr);
}

}  // namespace
}  // namespace zem_test
