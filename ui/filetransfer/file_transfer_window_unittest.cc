/*
 * Tests the file-transfer window in three layers. The first is DescribeTransferCell, which turns
 * one transfer record into a row's texts, colours, buttons and tips. The second is the window
 * controller, driven by the TransferCoreTest fixture's posted notifications and manager calls, and
 * checked for keyboard focus, accessible names, tooltips, repaint coalescing and opening files.
 * The third is FileTransferHelper with WindowsManager, which decide whether a file may be sent and
 * keep the single window. Window tests make a change, call ShowAndSettle so model changes are
 * flushed and events run, and then assert. The fixture's ppn_, dfs_, workspace_ and prompts_
 * objects record calls, which tests drain with Take() or read directly.
 */
#include "ui/filetransfer/file_transfer_window_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolTip>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include "ui/filetransfer/file_transfer_cell.h"
#include "ui/filetransfer/file_transfer_model.h"
#include "ui/filetransfer/transfer_manager.h"
#include "ui/filetransfer/transfer_test_support.h"
#include "ui/platform/accessibility.h"
#include "ui/testing/screenshot.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

using namespace file_transfer;
using namespace Qt::StringLiterals;

namespace zem_test {
namespace {

// ------------------------------------------------------------------ cells

FileTransferItemData Record(bool sender, int64_t type, int64_t status, uint64_t size = 200,
                            uint64_t done = 0) {
  // Fixes the id, peer and path so that only direction, type, status and sizes vary between cases.
  // The path's file name and the default 200 bytes give the name "report.pdf (200 B)" that every
  // table case expects.
  FileTransferItemData item;
  item.transferId = "t";
  item.peerUid = "bob@demo.zem";
  item.filePath = "/home/alice/report.pdf";
  item.isSender = sender;
  item.type = type;
  item.status = status;
  item.fileSize = size;
  item.transferedSize = done;
  return item;
}

// A null key gives an empty QString, so a table row can expect no status text by writing nullptr.
QString T(const char* key) { return key ? LocalizedString(key) : QString(); }

// r accept, c cancel/refuse, l locate, o send offline.
std::string Buttons(const TransferCellContent& c) {
  // Letters are appended in the fixed order recv, cancel, locate, offline. "co" therefore means
  // only cancel and offline are shown. The tips loop in the table test walks the buttons in this
  // same order.
  std::string out;
  if (c.recv.shown) out += 'r';
  if (c.cancel.shown) out += 'c';
  if (c.locate.shown) out += 'l';
  if (c.offline.shown) out += 'o';
  return out;
}

// Each table row fixes direction, type and status and states the whole visible result. For
// example, a waiting receive shows "rc" with the accept and refuse tips and no icon tip, while a
// waiting send shows only cancel and has the open-file icon tip.
TEST(TransferCellTest, StateDirectionAndTypeGiveTextsColoursButtonsAndTips) {
  // status_key null means an empty status, failed_colour picks kFailedColor over kStatusColor, and
  // tips follow the shown buttons in Buttons' letter order.
  struct Case {
    bool sender;
    int64_t type;
    int64_t status;
    const char* status_key;  // null: empty
    bool failed_colour;
    std::string buttons;
    std::vector<const char*> tips;  // of the shown buttons, in order
    bool icon_tip;
  } cases[] = {
      {false, 0, kStatusWaiting, "FILETRANSFER_WAIT_TO_RECV_ONLINE", false, "rc",
       {"FILE_TRANSFER_TIPS_RECV", "FILE_TRANSFER_TIPS_REFUSE"}, false},
      {false, 0, kStatusBroken, "FILETRANSFER_WAIT_TO_RECV_ONLINE", false, "rc",
       {"FILE_TRANSFER_TIPS_RECV_CONTINUE", "FILE_TRANSFER_TIPS_REFUSE"}, false},
      {true, 0, kStatusWaiting, "FILETRANSFER_WAIT_TO_SEND", false, "c", {"FILE_TRANSFER_TIPS_CANCEL"}, true},
      {true, 0, kStatusPeerOffline, "FILETRANSFER_WAIT_TO_SEND", false, "co",
       {"FILE_TRANSFER_TIPS_CANCEL", "FILE_TRANSFER_TIPS_SEND_OFFLINE"}, true},
      {false, 0, kStatusQueued, "FILETRANSFER_WAIT_BUSY", false, "c", {"FILE_TRANSFER_TIPS_REFUSE"}, false},
      {true, 0, kStatusQueued, "FILETRANSFER_WAIT_BUSY", false, "c", {"FILE_TRANSFER_TIPS_CANCEL"}, true},
      {true, 1, kStatusQueued, nullptr, false, "c", {"FILE_TRANSFER_TIPS_CANCEL"}, true},
      {false, 0, kStatusRunning, nullptr, false, "c", {"FILE_TRANSFER_TIPS_REFUSE"}, false},
      {true, 0, kStatusRunning, nullptr, false, "c", {"FILE_TRANSFER_TIPS_CANCEL"}, true},
      {true, 0, kStatusSenderCanceled, "FILETRANSFER_SEND_CANCELED", false, "l",
       {"FILE_TRANSFER_TIPS_OPEN_IN_FINDER"}, true},
      {false, 0, kStatusSenderCanceled, "FILETRANSFER_RECV_CANCELED", false, "", {}, false},
      {true, 0, kStatusReceiverCanceled, "FILETRANSFER_SEND_DECLINED", false, "l",
       {"FILE_TRANSFER_TIPS_OPEN_IN_FINDER"}, true},
      {false, 0, kStatusReceiverCanceled, "FILETRANSFER_RECV_DECLINED", false, "", {}, false},
      {true, 0, kStatusCompleted, "FILETRANSFER_SEND_SUCCESSED", false, "l",
       {"FILE_TRANSFER_TIPS_OPEN_IN_FINDER"}, true},
      {false, 0, kStatusCompleted, "FILETRANSFER_RECV_SUCCESSED", false, "l",
       {"FILE_TRANSFER_TIPS_OPEN_IN_FINDER"}, true},
      {true, 0, kStatusFailed, "FILETRANSFER_SEND_FAILED", true, "l", {"FILE_TRANSFER_TIPS_OPEN_IN_FINDER"}, true},
      {false, 0, kStatusFailed, "FILETRANSFER_RECV_FAILED", true, "", {}, false},
      {false, 1, kStatusFailed, "FILETRANSFER_RECV_FAILED", true, "rc",
       {"FILE_TRANSFER_TIPS_RECV_AGAIN", "FILE_TRANSFER_TIPS_REFUSE"}, false},
      {false, 1, kStatusWaiting, "FILETRANSFER_WAIT_TO_RECV_ONLINE", false, "rc",
       {"FILE_TRANSFER_TIPS_RECV", "FILE_TRANSFER_TIPS_REFUSE"}, false},
  };
  // Every case passes false as the third argument; true is exercised in
  // SizesProgressErrorsAndOfflinePeers.
  for (const Case& c : cases) {
    // The status goes into the trace in hex so that a failing row can be told apart among similar
    // ones.
    SCOPED_TRACE(testing::Message() << c.sender << " type " << c.type << " " << std::hex << c.status);
    const TransferCellContent cell =
        DescribeTransferCell(Record(c.sender, c.type, c.status), "Bob", false);
    EXPECT_EQ(cell.status, T(c.status_key));
    EXPECT_EQ(cell.statusColor, c.failed_colour ? kFailedColor : kStatusColor);
    EXPECT_EQ(Buttons(cell), c.buttons);
    std::vector<QString> tips;
    // Collects tips from the shown buttons only, in the same recv, cancel, locate, offline order
    // as Buttons, so they line up with each case's tips list.
    for (const TransferCellButton* b : {&cell.recv, &cell.cancel, &cell.locate, &cell.offline})
      if (b->shown) tips.push_back(b->tip);
    std::vector<QString> want;
    for (const char* key : c.tips) want.push_back(T(key));
    EXPECT_EQ(tips, want);
    EXPECT_EQ(cell.iconTip, c.icon_tip ? T("FILE_TRANSFER_TIPS_OPEN_FILE") : QString());
    // In every case the progress bar is expected only for kStatusRunning, whatever the direction
    // or type.
    EXPECT_EQ(cell.showProgress, c.status == kStatusRunning);
    // The description key depends on direction and on whether type is 0. Type 1 picks the offline
    // variants, so a sender with type 1 expects FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER filled with
    // "Bob".
    const char* description = c.sender ? (c.type == 0 ? "FILETRANSFER_FILE_SEND_TO_PEER"
                                                       : "FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER")
                                       : (c.type == 0 ? "FILETRANSFER_FILE_FROM_PEER"
                                                      : "FILETRANSFER_OFFLINE_FILE_FROM_PEER");
    EXPECT_EQ(cell.description, FormatText(T(description), {QStringLiteral("Bob")}));
    // The name is the path's last component followed by the formatted size in parentheses.
    EXPECT_EQ(cell.name, QStringLiteral("report.pdf (200 B)"));
  }
}

// A row shows the characters that reorder or hide a name, in the offered
// file's name and the peer's: an .exe cannot pass for a PDF, nor two names
// for one.
TEST(TransferCellTest, NamesShowTheirHiddenCharacters) {
  // path is the offered file, peer the display name, name the expected name cell and
  // description_peer the peer as it must appear in the description.
  const struct {
    QString path, peer, name, description_peer;
  } cases[] = {
      {u"invoice_\u202Efdp.exe"_s, u"Bob"_s, u"invoice_\uFFFDfdp.exe (5 B)"_s, u"Bob"_s},
      {u"re\u200Bport.pdf"_s, u"B\u2067ob"_s, u"re\uFFFDport.pdf (5 B)"_s, u"B\uFFFDob"_s},
      {u"\uFEFFa\u200E\u2066b"_s, u"Bob"_s, u"\uFFFDa\uFFFD\uFFFDb (5 B)"_s, u"Bob"_s},
      {u"caf\u00e9 \u0634.txt"_s, u"Bob"_s, u"caf\u00e9 \u0634.txt (5 B)"_s, u"Bob"_s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // A 5-byte waiting receive, so each expected name ends in " (5 B)" and the description uses
    // FILETRANSFER_FILE_FROM_PEER.
    FileTransferItemData item = Record(false, 0, kStatusWaiting, 5);
    item.filePath = c.path;
    const TransferCellContent cell = DescribeTransferCell(item, c.peer, false);
    EXPECT_EQ(cell.name, c.name);
    EXPECT_EQ(cell.description, FormatText(T("FILETRANSFER_FILE_FROM_PEER"), {c.description_peer}));
  }
}

// Covers size text, progress tips, the offline button outside the table, error text and notice
// rows.
TEST(TransferCellTest, SizesProgressErrorsAndOfflinePeers) {
  struct Size {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},          {999, "999 B"},          {1000, "1.0 KB"},
               {1500000, "1.5 MB"}, {999999999, "1000.0 MB"}, {1000000000, "1.0 GB"}};
  // Units step by 1000 with one decimal place. 999999999 bytes gives "1000.0 MB" rather than
  // rounding up to GB, and GB starts at exactly 1000000000.
  for (const Size& s : sizes) EXPECT_EQ(FormattedFileSize(s.bytes), s.text) << s.bytes;

  // 50 of 200 bytes gives 25 percent. A running row has no status text, and its accessible text
  // joins name, description and percent with ", ".
  TransferCellContent running = DescribeTransferCell(Record(false, 0, kStatusRunning, 200, 50), "Bob", false);
  EXPECT_EQ(running.progressTip, "50 B/200 B(25%)");
  EXPECT_TRUE(running.status.isEmpty());
  EXPECT_EQ(running.accessibleText, "report.pdf, " + FormatText(T("FILETRANSFER_FILE_FROM_PEER"), {"Bob"}) + ", 25%");
  // A zero-byte file that runs is whole.
  EXPECT_EQ(DescribeTransferCell(Record(false, 0, kStatusRunning, 0, 0), "Bob", false).progressTip,
            "0 B/0 B(100%)");

  // A waiting send whose peer went offline offers the offline button.
  EXPECT_EQ(Buttons(DescribeTransferCell(Record(true, 0, kStatusWaiting), "Bob", true)), "co");
  // Once the send is running, an offline peer no longer adds the offline button.
  EXPECT_EQ(Buttons(DescribeTransferCell(Record(true, 0, kStatusRunning), "Bob", true)), "c");
  // A folder in kStatusPeerOffline shows only cancel, where a file in the same status shows "co"
  // in the table.
  FileTransferItemData folder = Record(true, 0, kStatusPeerOffline);
  folder.isFolder = true;
  EXPECT_EQ(Buttons(DescribeTransferCell(folder, "Bob", false)), "c");

  // The record's errorMsg replaces the localized failure text as the status, and statusChanged
  // makes the cell highlighted.
  FileTransferItemData failed = Record(false, 0, kStatusFailed);
  failed.errorMsg = "The disk is full.";
  failed.statusChanged = true;
  const TransferCellContent cell = DescribeTransferCell(failed, "Bob", false);
  EXPECT_EQ(cell.status, "The disk is full.");
  EXPECT_TRUE(cell.highlighted);

  // Type 2 with a completed status makes a notice row. errorMsg becomes its status, it shows no
  // buttons, and as a send it takes the offline send description.
  FileTransferItemData notice = Record(true, 2, kStatusCompleted, 0);
  notice.errorMsg = "Bob received report.pdf";
  const TransferCellContent n = DescribeTransferCell(notice, "Bob", false);
  EXPECT_TRUE(n.notice);
  EXPECT_EQ(n.description, FormatText(T("FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER"), {"Bob"}));
  EXPECT_EQ(n.status, "Bob received report.pdf");
  EXPECT_EQ(Buttons(n), "");
}

// ------------------------------------------------------------------ the window

class FileTransferWindowTest : public TransferCoreTest {
 protected:
  // Each test gets a fresh controller. The manager's free-space probe is replaced by one that
  // answers std::nullopt for every path, before any transfer is made.
  void SetUp() override {
    TransferCoreTest::SetUp();
    window_ = new FileTransferWindowController();
    window_->manager()->setFreeSpaceProbe([](const QString&) { return std::nullopt; });
  }
  void TearDown() override { delete window_; }

  TransferManager* manager() { return window_->manager(); }
  // flushChanges emits the model's pending changes now rather than on its timer. The two event
  // passes let work posted during the first pass also run before the test asserts.
  void ShowAndSettle() {
    window_->show();
    window_->model()->flushChanges();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  // Reads the text a screen reader gets for the row. It serves as a compact check of name,
  // description and progress or status.
  QString RowText(int row) {
    return window_->model()->index(row).data(Qt::AccessibleTextRole).toString();
  }
  // Bob's offline offer of "memo.txt" (10 bytes, address "u-1").
  void OfferMemoOffline() {
    // The offline file notification with command type 0. Its url "u-1" is what the ReceiveFile
    // call is later checked for, and its size gives 10 bytes.
    Post(zem_notify::vela_notification_offline_file,
         {{zem_notify::session_msg_from_key, "bob@demo.zem"},
          {zem_notify::session_msg_time_key, "2026-05-04 10:00:00"},
          {zem_notify::offline_file_url, "u-1"},
          {zem_notify::session_cmd_type_key, 0},
          {zem_notify::offline_file_size, qlonglong(10)},
          {zem_notify::offline_file_expire_time, qlonglong(0)},
          {zem_notify::offline_file_name, "memo.txt"},
          {zem_notify::offline_file_id, "fid-1"}});
  }

  FileTransferWindowController* window_ = nullptr;
};

// Each case starts from an empty manager, builds one state, settles and saves a named screenshot.
// A final shot shows all the states together.
TEST_F(FileTransferWindowTest, AScreenshotPerState) {
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  // Made once and used by both the "sent" and "peer-offline" cases.
  const QString sent = MakeFile("slides.odp", 2500000);
  std::vector<Case> cases = {
      {"waiting", [&] { Offer("a", "holiday.jpg", 3400000); }},
      {"broken", [&] { Offer("b", "backup.tar", 900000000, 300000000); }},
      {"running", [&] {
         Offer("c", "movie.mkv", 64000000);
         manager()->acceptRow(0);
         Progress("c", 16000000, 64000000);
       }},
      {"sent", [&] {
         manager()->sendFile(sent, false, "bob@demo.zem");
         // The send is matched by the handle the ppn_ recorder kept from sendFile, and the event
         // reports code 0.
         Event(zem_notify::ppn_send_file, QString::fromStdString(ppn_->last_send_handle), 0);
       }},
      {"failed", [&] {
         Offer("e", "notes.txt", 1200);
         manager()->acceptRow(0);
         Event(zem_notify::ppn_recv_file, "e", 5030);
       }},
      {"peer-offline", [&] {
         // The send is made while the peer's presence is 0, and presence is set back to 1
         // afterwards.
         SetPresence("bob@demo.zem", 0);
         manager()->sendFile(sent, false, "bob@demo.zem");
         SetPresence("bob@demo.zem", 1);
       }},
  };
  ShowAndSettle();
  for (const Case& c : cases) {
    // Clearing first means each screenshot holds only the rows of its own case.
    manager()->removeAllData();
    c.make();
    ShowAndSettle();
    const QString path = SaveScreenshot(window_, QStringLiteral("filetransfer-%1").arg(c.name));
    EXPECT_FALSE(path.isEmpty()) << c.name;
  }
  // All of them at once.
  manager()->removeAllData();
  // Run in sequence, each offer still lands at row 0 before its acceptRow(0), so every accept hits
  // the offer just made.
  for (const Case& c : cases) c.make();
  ShowAndSettle();
  EXPECT_FALSE(SaveScreenshot(window_, "filetransfer-all").isEmpty());
}

TEST_F(FileTransferWindowTest, KeyboardReachesEveryRowAndItsButtons) {
  // After setup the rows are 0 = new (waiting), 1 = mid (running at 50 of 200) and 2 = old
  // (received), because newer rows go on top.
  Offer("old", "old.bin", 10);
  manager()->acceptRow(0);
  Event(zem_notify::ppn_recv_file, "old", 0);
  Offer("mid", "mid.bin", 200);
  manager()->acceptRow(0);
  Progress("mid", 50, 200);
  Offer("new", "new.bin", 10);
  ShowAndSettle();
  QListView* list = window_->fileTableView();
  // After showing, the list has focus and its current row is the newest one.
  ASSERT_TRUE(list->hasFocus() || QApplication::focusWidget() == list);
  EXPECT_EQ(list->currentIndex().row(), 0);

  // The newest row: accept and decline.
  QTest::keyClick(list, Qt::Key_Tab);
  // Tab from the list enters the current row's buttons: accept, then decline, then the window's
  // Clear button.
  TransferRowButtons* buttons = window_->rowButtons(0);
  ASSERT_NE(buttons, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), buttons->button(TransferRowButtons::kRecv));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), buttons->button(TransferRowButtons::kCancel));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->clearButton());
  // Back from Clear to the row's last button, once the list has let screen
  // readers know its row is not focused.
  QCoreApplication::processEvents();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), buttons->button(TransferRowButtons::kCancel));
  // From the row's cancel button, two Tabs pass Clear and reach the view-log button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->viewLogButton());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // Tab from the last bottom button wraps to the list. Shift+Tab from the list goes straight to
  // view-log, not to the row buttons that follow it going forward.
  EXPECT_EQ(QApplication::focusWidget(), list);
  QTest::keyClick(list, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), window_->viewLogButton());

  // Down to the running row, whose one button is cancel.
  list->setFocus();
  // Down moves the current row to the running one, whose accessible text ends in the 25 percent
  // from 50 of 200 bytes.
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->currentIndex().row(), 1);
  EXPECT_EQ(RowText(1), "mid.bin, " + FormatText(T("FILETRANSFER_FILE_FROM_PEER"), {"Bob"}) + ", 25%");
  QTest::keyClick(list, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), window_->rowButtons(1)->button(TransferRowButtons::kCancel));
  // Closed with the keyboard on Clear and opened again: back on that row.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCoreApplication::processEvents();
  // Focus was on Clear when the window closed. After it opens again, focus is back on the list and
  // the accessible current row is still row 1.
  window_->close();
  ShowAndSettle();
  EXPECT_EQ(window_->focusWidget(), list);
  EXPECT_EQ(accessibility::currentRow(list).row(), 1);
  // A finished row's accessible text ends with its status text, where a running row ends with a
  // percentage.
  EXPECT_EQ(RowText(2), "old.bin, " + FormatText(T("FILETRANSFER_FILE_FROM_PEER"), {"Bob"}) + ", " +
                            T("FILETRANSFER_RECV_SUCCESSED"));

  // Space presses: back on the newest row, accept it.
  list->setFocus();
  // Up returns to row 0, the waiting offer, and Tab lands on its accept button.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Tab);
  // Drains earlier recorded calls, so the check below sees only what the Space press sent:
  // RecvFile with the id and a path in the download folder.
  ppn_->Take();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(ppn_->Take(), std::vector<std::string>({"RecvFile new " + (download_ + "/new.bin").toStdString()}));
  // After the flush the row is no longer waiting, so its accept button is hidden.
  window_->model()->flushChanges();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window_->rowButtons(0)->button(TransferRowButtons::kRecv)->isVisible());
  SaveScreenshot(window_, "filetransfer-keyboard");
}

// When a new row is inserted above the focused row, focus follows the button, not the row index.
TEST_F(FileTransferWindowTest, ANewRowLeavesTheKeyboardOnItsButton) {
  Offer("first", "first.bin", 10);
  ShowAndSettle();
  QTest::keyClick(window_->fileTableView(), Qt::Key_Tab);
  // The second Tab moves from the first row's accept button to its cancel button.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), window_->rowButtons(0)->button(TransferRowButtons::kCancel));
  Offer("second", "second.bin", 10);  // arrives above it
  ShowAndSettle();
  ASSERT_NE(window_->rowButtons(1), nullptr);
  // The old row is now row 1, and focus must still be on its cancel button. Space then refuses
  // "first", not the newly arrived "second".
  EXPECT_EQ(QApplication::focusWidget(), window_->rowButtons(1)->button(TransferRowButtons::kCancel));
  ppn_->Take();
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_EQ(ppn_->Take(), std::vector<std::string>({"RefuseRecvFile first"}));
}

// Every visible, focusable widget must expose a non-empty accessible name, not only a tooltip.
TEST_F(FileTransferWindowTest, EveryControlHasANameAndButtonsAreNamedNotOnlyTipped) {
  Offer("w", "w.bin", 10);
  const QString sent = MakeFile("s.txt", 5);
  manager()->sendFile(sent, false, "bob@demo.zem");
  Event(zem_notify::ppn_send_file, QString::fromStdString(ppn_->last_send_handle), 0);
  ShowAndSettle();
  int checked = 0;
  for (QWidget* widget : window_->findChildren<QWidget*>()) {
    // Invisible widgets and widgets with Qt::NoFocus cannot be reached by keyboard, so they are
    // not counted.
    if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
        << widget->objectName().toStdString() << " " << widget->metaObject()->className();
    ++checked;
  }
  EXPECT_GE(checked, 6);  // list, two bottom buttons, accept, decline, locate
  QAccessibleInterface* list = QAccessible::queryAccessibleInterface(window_->fileTableView());
  ASSERT_NE(list, nullptr);
  bool found_row = false;
  // The list's accessible children must include the waiting row, named by file name first and then
  // ", ".
  for (int i = 0; i < list->childCount(); ++i) {
    QAccessibleInterface* child = list->child(i);
    if (child && child->text(QAccessible::Name).startsWith("w.bin, ")) found_row = true;
  }
  EXPECT_TRUE(found_row);
  // Two rows exist, a waiting offer and a completed send, and the count text is expected to be
  // filled with 1.
  EXPECT_EQ(window_->transFileCountTextField()->text(),
            FormatText(T("FILETRANSWINDOW_FILETRANSCOUNT"), {1}));
}

TEST_F(FileTransferWindowTest, OfflineAndReceiveAgainButtonsByKeyboardAndTheNoticeRow) {
  // Tab from the row through |order|, its buttons in turn; the last one.
  auto tab_to = [&](int row, std::vector<TransferRowButtons::Which> order) {
    // Sets focus and the current row, then presses Tab once per entry of order, checking that each
    // press lands on that row's named button. The last button reached is returned.
    QListView* list = window_->fileTableView();
    list->setFocus();
    list->setCurrentIndex(window_->model()->index(row));
    QWidget* button = nullptr;
    for (TransferRowButtons::Which which : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      button = window_->rowButtons(row)->button(which);
      EXPECT_EQ(QApplication::focusWidget(), button) << which;
    }
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(button);
    EXPECT_FALSE(face && face->text(QAccessible::Name).isEmpty());
    return button;
  };

  // A file for bob, who is offline: its first button sends it offline.
  SetPresence("bob@demo.zem", 0);
  const QString sent = MakeFile("plan.txt", 5);
  manager()->sendFile(sent, false, "bob@demo.zem");
  ShowAndSettle();
  // From the row, Tab reaches cancel first and then the offline button, the same order as "co" in
  // Buttons.
  QWidget* offline = tab_to(0, {TransferRowButtons::kCancel, TransferRowButtons::kOffline});
  EXPECT_EQ(QAccessible::queryAccessibleInterface(offline)->text(QAccessible::Name),
            T("FILE_TRANSFER_TIPS_SEND_OFFLINE"));
  // Drains earlier calls, so the only call checked is the SendFile that the Space press made for
  // the offline send.
  dfs_->Take();
  QTest::keyClick(offline, Qt::Key_Space);
  EXPECT_EQ(dfs_->Take(), std::vector<std::string>({"SendFile 7 " + sent.toStdString() + " ||"}));
  ShowAndSettle();
  // After the offline send starts, the row is described as an offline send and shows 0%.
  EXPECT_EQ(RowText(0), "plan.txt, " + FormatText(T("FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER"), {"Bob"}) +
                            ", 0%");

  // An offer whose download failed: accept again from the keyboard.
  manager()->removeAllData();
  // The offer is accepted and then a dfs receive notification for the last task reports error 3.
  // This leaves a row whose only button, one Tab from the row, is "accept again".
  OfferMemoOffline();
  manager()->acceptRow(0);
  Post(zem_notify::vela_notification_dfs_file_recv_file,
       {{zem_notify::dfs_task_id, QString::fromStdString(dfs_->last_task)}, {zem_notify::dfs_error, 3}});
  ShowAndSettle();
  QWidget* again = tab_to(0, {TransferRowButtons::kRecv});
  EXPECT_EQ(QAccessible::queryAccessibleInterface(again)->text(QAccessible::Name),
            T("FILE_TRANSFER_TIPS_RECV_AGAIN"));
  dfs_->Take();
  QTest::keyClick(again, Qt::Key_Space);
  // Exactly one new call is made. rfind at position 0 checks only that it starts with the offline
  // url "u-1"; the rest of the call is not checked.
  ASSERT_EQ(dfs_->calls.size(), 1u);
  EXPECT_EQ(dfs_->calls[0].rfind("ReceiveFile 7 u-1 ", 0), 0u);

  // The peer's notice is read as plain text.
  Post(zem_notify::vela_notification_offline_file,
       {{zem_notify::session_msg_from_key, "bob@demo.zem"},
        {zem_notify::session_msg_time_key, "2026-05-04 10:00:00"},
        {zem_notify::offline_file_url, "<b>Bob</b> got plan.txt"},
        {zem_notify::session_cmd_type_key, 1},
        {zem_notify::offline_file_size, qlonglong(-1)},
        {zem_notify::offline_file_expire_time, qlonglong(0)},
        {zem_notify::offline_file_name, ""},
        {zem_notify::offline_file_id, "fid-9"}});
  // Command type 1 with size -1 and an empty name: the url field carries the notice text. That
  // text, markup included, appears literally in the accessible text, with no file-name part before
  // the description.
  ShowAndSettle();
  EXPECT_EQ(RowText(0), FormatText(T("FILETRANSFER_OFFLINE_FILE_SEND_TO_PEER"), {"Bob"}) +
                            ", <b>Bob</b> got plan.txt");
  SaveScreenshot(window_, "filetransfer-offline");
}

// Accept on an offline offer whose download then fails: the keyboard ends
// in the same place whether the failure comes before the view's next
// refresh of the row or after it. The accept button leaves the row as soon
// as the download starts, so the keyboard goes to the row, and "Accept
// Again" is one Tab away.
TEST_F(FileTransferWindowTest, AFailedDownloadLeavesTheKeyboardOnTheRowHoweverFastItFails) {
  // Runs once with the failure posted before the view settles and once after it settles, and
  // expects the same focus outcome both times.
  for (const bool within_a_frame : {true, false}) {
    SCOPED_TRACE(within_a_frame ? "fails before the refresh" : "fails after it");
    manager()->removeAllData();
    OfferMemoOffline();
    ShowAndSettle();
    QListView* list = window_->fileTableView();
    list->setFocus();
    list->setCurrentIndex(window_->model()->index(0));
    QTest::keyClick(list, Qt::Key_Tab);
    QWidget* accept = window_->rowButtons(0)->button(TransferRowButtons::kRecv);
    ASSERT_EQ(QApplication::focusWidget(), accept);
    QTest::keyClick(accept, Qt::Key_Space);
    // Space starts the download at once: the row is already running before any event processing.
    ASSERT_EQ(manager()->itemAt(0).status, kStatusRunning);
    if (!within_a_frame) ShowAndSettle();
    Post(zem_notify::vela_notification_dfs_file_recv_file,
         {{zem_notify::dfs_task_id, QString::fromStdString(dfs_->last_task)}, {zem_notify::dfs_error, 3}});
    ShowAndSettle();
    // Focus falls back to the list on row 0, so one Tab reaches the accept-again button.
    EXPECT_EQ(QApplication::focusWidget(), list);
    EXPECT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), window_->rowButtons(0)->button(TransferRowButtons::kRecv));
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), T("FILE_TRANSFER_TIPS_RECV_AGAIN"));
  }
}

// A hundred progress updates within one frame must produce one repaint, not a hundred.
TEST_F(FileTransferWindowTest, ProgressRepaintsAreCoalesced) {
  Offer("p", "p.bin", 1000);
  manager()->acceptRow(0);
  window_->model()->flushChanges();
  // Flushing first keeps the change made by accepting the row out of the spy's count.
  QSignalSpy changed(window_->model(), &QAbstractItemModel::dataChanged);
  for (uint64_t done = 1; done <= 100; ++done) Progress("p", done * 10, 1000);
  // No dataChanged is emitted synchronously. Within 2 seconds exactly one arrives, and it carries
  // the last value: 1000 of 1000 bytes, or 100%.
  EXPECT_EQ(changed.count(), 0);
  EXPECT_TRUE(QTest::qWaitFor([&] { return changed.count() > 0; }, 2000));
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(RowText(0).section(", ", -1), "100%");
}

// Rows changed within one frame are all repainted, whichever changed first.
TEST_F(FileTransferWindowTest, EveryRowChangedInAFrameIsRepainted) {
  for (const char* id : {"a", "b", "c"}) {
    Offer(id, std::string(id) + ".bin", 1000);
    manager()->acceptRow(0);
  }
  // Rows: 0 = c, 1 = b, 2 = a.
  const struct {
    const char* first;
    const char* next;
  } cases[] = {{"c", "a"}, {"a", "c"}, {"b", "b"}};
  // The cases are the upper row before the lower one, the lower before the upper, and the same row
  // twice.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " then " + c.next);
    window_->model()->flushChanges();
    QSignalSpy changed(window_->model(), &QAbstractItemModel::dataChanged);
    Progress(c.first, 100, 1000);
    Progress(c.next, 200, 1000);
    window_->model()->flushChanges();
    QSet<int> repainted;
    for (const QList<QVariant>& args : changed) {
      // Each dataChanged signal gives a top-left and a bottom-right index. Every row in that range
      // counts as repainted, so a single range covering both rows also passes.
      const int top = args.at(0).toModelIndex().row();
      const int bottom = args.at(1).toModelIndex().row();
      for (int row = top; row <= bottom; ++row) repainted.insert(row);
    }
    EXPECT_TRUE(repainted.contains(manager()->getTransferItemDataIndex(c.first)));
    EXPECT_TRUE(repainted.contains(manager()->getTransferItemDataIndex(c.next)));
  }
}

// The name, the status, the progress and the icon carry their tips where
// they are drawn, as plain text; between them there is none.
TEST_F(FileTransferWindowTest, NamesStatusesProgressAndIconsShowTheirTips) {
  const QString name = "<i>a very long name that the row cuts, to be sure & certain.txt";
  // The sent file is made first, so the later offer pushes it down to row 1. Its name includes
  // markup characters and is long enough for the row to cut it.
  manager()->sendFile(MakeFile(name, 5), false, "bob@demo.zem");
  Offer("p", "p.bin", 200);
  manager()->acceptRow(0);
  Progress("p", 50, 200);
  ShowAndSettle();
  QWidget* viewport = window_->fileTableView()->viewport();
  // Sends a tooltip help event at the centre of the given part of the row's layout. It returns the
  // visible tooltip's text, or empty if no tooltip shows.
  auto tip_at = [&](int row, QRect TransferCellRects::*part) -> QString {
    const QRect rect = window_->fileTableView()->visualRect(window_->model()->index(row));
    const QPoint pos = (TransferCellLayout(rect, false).*part).center();
    QHelpEvent event(QEvent::ToolTip, pos, viewport->mapToGlobal(pos));
    QApplication::sendEvent(viewport, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  // Expected tips are built with PlainToolTip, so the markup-like name is compared in the form the
  // window is meant to show.
  EXPECT_EQ(tip_at(1, &TransferCellRects::name), PlainToolTip(name));
  EXPECT_EQ(tip_at(1, &TransferCellRects::status), PlainToolTip(T("FILETRANSFER_WAIT_TO_SEND")));
  EXPECT_EQ(tip_at(1, &TransferCellRects::icon), PlainToolTip(T("FILE_TRANSFER_TIPS_OPEN_FILE")));
  EXPECT_EQ(tip_at(0, &TransferCellRects::progress), PlainToolTip("50 B/200 B(25%)"));
  EXPECT_EQ(tip_at(0, &TransferCellRects::name), PlainToolTip("p.bin"));

  // A 500-pixel-wide row is used. The running receive has no icon tip in the table, and the point
  // (499, 2) near the top-right corner lies in no tipped part, so both give "".
  const QRect row(0, 0, 500, kRowHeight);
  const TransferCellContent running =
      window_->model()->index(0).data(kTransferCellContentRole).value<TransferCellContent>();
  EXPECT_EQ(TransferCellTipAt(running, row, TransferCellLayout(row, false).icon.center()), "");
  EXPECT_EQ(TransferCellTipAt(running, row, QPoint(499, 2)), "");
}

// At the window's first size every status text fits its row.
TEST_F(FileTransferWindowTest, StatusTextsFitAtTheFirstSize) {
  Offer("s", "s.bin", 10);
  ShowAndSettle();
  const QRect rect = window_->fileTableView()->visualRect(window_->model()->index(0));
  // The room is the width of the status rectangle of a real row at the window's first size. Each
  // localized text is measured with the list's own font.
  const int room = TransferCellLayout(rect, false).status.width();
  const QFontMetrics metrics(window_->fileTableView()->font());
  for (const char* key :
       {"FILETRANSFER_WAIT_TO_SEND", "FILETRANSFER_WAIT_TO_RECV_ONLINE", "FILETRANSFER_WAIT_BUSY",
        "FILETRANSFER_SEND_CANCELED", "FILETRANSFER_RECV_CANCELED", "FILETRANSFER_SEND_DECLINED",
        "FILETRANSFER_RECV_DECLINED", "FILETRANSFER_SEND_FAILED", "FILETRANSFER_RECV_FAILED",
        "FILETRANSFER_SEND_NETWORK_ERROR", "FILETRANSFER_RECEIVE_NETWORK_ERROR",
        "FILETRANSFER_DISK_SPACE_IS_FULL", "FILETRANSFER_CREATE_FILE_ERROR",
        "FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED",
        "FILETRANSFER_RECV_ERROR_PPN_NOT_REGISTERRED_IGONRE", "OFFLINEFILE_SEND_SUCCESS",
        "OFFLINEFILE_CONNECT_SERVER_ERROR", "OFFLINEFILE_FAIL_INSUFFICIENT_SPACE",
        "OFFLINEFILE_SEND_NETWORK_ERROR", "OFFLINEFILE_RECEIVE_NETWORK_ERROR"}) {
    EXPECT_LE(metrics.horizontalAdvance(T(key)), room) << key;
  }
}

// Sending doc.txt and then run.sh puts the script at row 0 and the document at row 1.
TEST_F(FileTransferWindowTest, DoubleClickOnTheIconOpensOnlySafeFiles) {
  const QString doc = MakeFile("doc.txt", 5);
  const QString script = MakeFile("run.sh", 5);
  for (const QString& path : {doc, script}) {
    manager()->sendFile(path, false, "bob@demo.zem");
    Event(zem_notify::ppn_send_file, QString::fromStdString(ppn_->last_send_handle), 0);
  }
  ShowAndSettle();
  QWidget* viewport = window_->fileTableView()->viewport();
  const QRect script_row = window_->fileTableView()->visualRect(window_->model()->index(0));
  const QRect doc_row = window_->fileTableView()->visualRect(window_->model()->index(1));
  // Offset (30, 20) from the row's top-left hits the icon, and (200, 20) does not. The document is
  // opened, the script is only revealed, and the third click does nothing.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, doc_row.topLeft() + QPoint(30, 20));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, script_row.topLeft() + QPoint(30, 20));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, doc_row.topLeft() + QPoint(200, 20));  // not the icon
  auto actions = [&] {
    QStringList out = workspace_.calls;
    // Calls starting with "icon " are recorded while rows are painted, so they are dropped from
    // the list of actions.
    out.removeIf([](const QString& call) { return call.startsWith("icon "); });  // painting
    return out;
  };
  EXPECT_EQ(actions(), QStringList({"open-file " + doc, "reveal " + script}));

  // Locate, and a file gone since.
  manager()->locateRow(1);
  QFile::remove(doc);
  manager()->locateRow(1);
  manager()->openRow(1);
  EXPECT_EQ(actions().size(), 3);
  EXPECT_EQ(prompts_.alerts(), QStringList(2, T("RECEIVED_FILE_NOT_EXIST_NOW")));

  // No file manager answers: the window says where the file is.
  workspace_.reveal_result = false;
  manager()->locateRow(0);
  manager()->openRow(0);
  const QString folder = QFileInfo(script).absolutePath();
  EXPECT_EQ(prompts_.alerts().mid(2),
            QStringList(2, FormatText(T("FILETRANSFER_NO_FILE_MANAGER"), {folder})));
}

// Closing only hides the window, so the same controller can be shown again.
TEST_F(FileTransferWindowTest, ClosingHidesAndTheRowClickClearsTheHighlight) {
  Offer("x", "x.bin", 10);
  Cmd("x", 1003);  // the sender cancelled: highlighted
  ShowAndSettle();
  window_->close();
  EXPECT_FALSE(window_->isVisible());
  ShowAndSettle();
  // Showing the window again does not clear the highlight; only a click on the row does.
  EXPECT_TRUE(manager()->itemAt(0).statusChanged);
  const QRect row = window_->fileTableView()->visualRect(window_->model()->index(0));
  QTest::mouseClick(window_->fileTableView()->viewport(), Qt::LeftButton, {}, row.center());
  EXPECT_FALSE(manager()->itemAt(0).statusChanged);
}

// The view-log button calls the message-log window maker with section 4.
TEST_F(FileTransferWindowTest, ViewHistoryOpensTheFileSection) {
  std::vector<int> sections;
  // The maker returns nullptr, so no log window is built. It is reset after the click because the
  // lambda captures a local vector.
  VELAUtil::setMsgLogWindowMaker([&](int section, const QString&, const QString&) -> QWidget* {
    sections.push_back(section);
    return nullptr;
  });
  ShowAndSettle();
  QTest::mouseClick(window_->viewLogButton(), Qt::LeftButton);
  VELAUtil::setMsgLogWindowMaker(nullptr);
  EXPECT_EQ(sections, std::vector<int>{4});
}

// ------------------------------------------------------------------ helper and windows manager

class FileTransferHelperTest : public TransferCoreTest {
 protected:
  // Installs the window hooks so that the helper can make the transfer window.
  void SetUp() override {
    TransferCoreTest::SetUp();
    FileTransferWindowController::install();
  }
  void TearDown() override {
    // Releasing the manager and clearing the hooks leaves no window or hooks for the next test.
    WindowsManager::releaseManager();
    FileTransferHelper::setWindowHooks({});
  }
};

// In this table only kind 2 at presence 1, kind 1 at presence 257 and kind 5 at presence 2 forbid
// sending; presence 0 allows even kind 2.
TEST_F(FileTransferHelperTest, CanSendFileByPresenceAndClientKind) {
  struct Case {
    uint32_t presence;
    uint32_t kind;
    bool can;
  } cases[] = {{0, 2, true}, {0, 0, true}, {1, 0, true}, {1, 4, true}, {1, 2, false},
               {257, 1, false}, {258, 4, true}, {2, 5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.presence << " " << c.kind);
    SetPresence("carol@demo.zem", c.presence);
    core_.vela()->SetDocUInt(kPresDataset, "carol@demo.zem", kPresClientKind, c.kind, false);
    EXPECT_EQ(FileTransferHelper::canSendFile("carol@demo.zem"), c.can);
  }
}

TEST_F(FileTransferHelperTest, SendFileToUserPicksFilesAndRemembersTheirFolder) {
  // With kind 2 the send is refused before any file chooser opens.
  core_.vela()->SetDocUInt(kPresDataset, "bob@demo.zem", kPresClientKind, 2, false);
  EXPECT_FALSE(FileTransferHelper::SendFileToUser("bob@demo.zem"));
  EXPECT_TRUE(prompts_.fileChoosers().empty());

  core_.vela()->SetDocUInt(kPresDataset, "bob@demo.zem", kPresClientKind, 4, false);
  const QString one = MakeFile("one.txt", 3);
  const QString two = MakeFile("two.txt", 4);
  // Three paths are picked, one of which does not exist. Only the two real files become rows in
  // the window the helper made.
  prompts_.PickFiles({one, two, one + ".gone"});
  EXPECT_TRUE(FileTransferHelper::SendFileToUser("bob@demo.zem"));
  ASSERT_EQ(prompts_.fileChoosers().size(), 1u);
  EXPECT_EQ(prompts_.fileChoosers()[0].mode, FileChooserOptions::Mode::kFiles);
  // The first chooser starts in the home folder. Afterwards the folder of the picked files,
  // expected to be core_dir(), is remembered and the next chooser starts there.
  EXPECT_EQ(prompts_.fileChoosers()[0].directory, QDir::homePath());
  auto* window = qobject_cast<FileTransferWindowController*>(FileTransferHelper::fileTransWindow());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->manager()->rowCount(), 2);
  EXPECT_EQ(UserPreferences::lastSendFileFolder(), QString::fromStdString(core_dir()));

  // The next chooser starts there.
  FileTransferHelper::SendFileToUser("bob@demo.zem");
  EXPECT_EQ(prompts_.fileChoosers()[1].directory, QString::fromStdString(core_dir()));
}

TEST_F(FileTransferHelperTest, OneWindowKeptByTheManagerWhichAsksBeforeLogout) {
  int shown = 0;
  QObject context;
  // Counts show-window notifications; the observer is tied to context, so it goes away when the
  // test's locals do.
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_show_file_trans_window), nullptr,
      [&](const Notification&) { ++shown; }, &context);
  // Without a window installed nothing is made, shown or sent.
  FileTransferHelper::setWindowHooks({});
  // With no hooks installed, neither call makes a window or posts the show notification.
  FileTransferHelper::PopupFileTransWindow(true);
  FileTransferHelper::PopupFileTransWindowBySendFile(QStringLiteral("/tmp/x"), "bob@demo.zem", false);
  EXPECT_EQ(FileTransferHelper::fileTransWindow(), nullptr);
  EXPECT_EQ(shown, 0);
  FileTransferWindowController::install();

  // Popup with false makes the window without showing it or posting. A second call reuses that
  // window, and the manager holds exactly one.
  FileTransferHelper::PopupFileTransWindow(false);
  auto* window = qobject_cast<FileTransferWindowController*>(FileTransferHelper::fileTransWindow());
  ASSERT_NE(window, nullptr);
  FileTransferHelper::PopupFileTransWindow(false);
  EXPECT_EQ(FileTransferHelper::fileTransWindow(), window);
  EXPECT_EQ(WindowsManager::sharedManager()->windowsArray().size(), 1u);
  EXPECT_EQ(shown, 0);
  EXPECT_FALSE(window->isVisible());
  // Popup with true posts the show notification once.
  FileTransferHelper::PopupFileTransWindow(true);
  EXPECT_EQ(shown, 1);

  // Only queued or ended rows: logging out asks nothing.
  bool answered = false;
  // With no rows, logout proceeds at once: it returns true, the callback gets true, and no
  // question is asked.
  EXPECT_TRUE(WindowsManager::sharedManager()->zemShouldLogout([&](bool ok) { answered = ok; }, true));
  EXPECT_TRUE(answered);
  Offer("o", "o.bin", 5);
  // With a waiting offer, logout asks one question. The prepared "no" answer makes it return false
  // and passes false to the callback.
  prompts_.Answer(false);
  EXPECT_FALSE(WindowsManager::sharedManager()->zemShouldLogout([&](bool ok) { answered = ok; }, true));
  EXPECT_FALSE(answered);
  EXPECT_EQ(prompts_.questions(), QStringList{T("FILE_TRANSFER_PROMPT_BEFORE_LOGOUT")});

  // Released at logout: the window goes and its transfers are refused.
  QPointer<FileTransferWindowController> watch(window);
  ppn_->Take();
  WindowsManager::releaseManager();
  EXPECT_TRUE(watch.isNull());
  EXPECT_EQ(ppn_->Take(), std::vector<std::string>({"RefuseRecvFile o"}));
}

}  // namespace
}  // namespace zem_test
