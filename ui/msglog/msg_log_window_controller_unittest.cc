#include "ui/msglog/msg_log_window_controller.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextObjectInterface>
#include <QTimeZone>
#include <QToolButton>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "biz/service/msghelp/msghelp_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/msg_log_sources.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/widgets/plain_text.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/fc_helper.h"
#include "ui/mainwindow/left_cell_views.h"
#include "ui/mainwindow/left_view_controller.h"
#include "ui/msglog/msg_log_calendar.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_section_cell.h"
#include "ui/session/line_heights.h"
#include "ui/session/message_editor.h"
#include "ui/session/session_msg_helper.h"
#include "ui/testing/broadcast_history_fake.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/default_model_sources.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/testing/shell_fakes.h"
#include "ui/testing/test_in_child.h"
#include "ui/unread/unread_msg_manager.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

// Screenshots at twice the scale (QT_SCALE_FACTOR=2) end in "-2x".
void Shot(QWidget* widget, const QString& name) {
  EXPECT_FALSE(zem_test::SaveScaledScreenshot(widget, name).isEmpty());
}


using zem_test::CoreHarness;
using zem_test::FakeChatHistory;
using zem_test::FakeFcListService;
using zem_test::FakeTeamService;
using zem_test::FakeUGroupService;
using zem_test::ScriptedPrompts;
using zem_test::ScriptedWorkerReads;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";

class ScriptedMsgLogSources : public MsgLogSources {
 public:
  ScriptedMsgLogSources() { MsgLogSources::setCurrent(this); }
  ~ScriptedMsgLogSources() override { MsgLogSources::setCurrent(nullptr); }
  Contacts recent, files;
  QStringList roots;
  std::map<QString, QStringList> paths;
  std::optional<Contacts> recentContacts() override { return recent; }
  std::optional<Contacts> fileTransContacts() override { return files; }
  QStringList rootDepartments() override { return roots; }
  QStringList fullDeptPathOfUser(const QString& user_id) override {
    auto it = paths.find(user_id);
    return it == paths.end() ? QStringList() : it->second;
  }
};

class MsgLogWindowTest : public ::testing::Test {
 protected:
  MsgLogWindowTest()
      : core_(kAlice, [this](IVela* vela) {
          fc_ = new FakeFcListService();
          groups_ = new FakeUGroupService();
          teams_ = new FakeTeamService();
          return vela->RegisterService(fc_) && vela->RegisterService(groups_) &&
                 vela->RegisterService(teams_) && vela->RegisterService(new UInfoService()) &&
                 vela->RegisterService(new USignService()) &&
                 vela->RegisterService(new MsgHelpService()) && RegisterPreLoginServices();
        }) {}

  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    VELAUtil::setTimeZone(QTimeZone("Asia/Shanghai"));
    groups_->names = {{"1", "Pals"}, {"2", "Work"}};
    fc_->groups = {{kBob, {"1", "2"}}, {kCarol, {"2"}}};
    teams_->teams["t1"].name = "Alpha <b>team</b>";
    teams_->teams["t2"].name = "Beta";
    reads_.history_times = [this](const std::string& id, uint32_t type, bool files) {
      return history_.times(id, type, files);
    };
    // 45 messages with bob, 3 with carol, 2 in team t2, 1 file row with carol.
    for (int i = 0; i < 45; ++i) Add(kBob, kHistoryTypeChat, i % 2 ? kBob : kAlice, "hello " + std::to_string(i), i);
    for (int i = 0; i < 3; ++i) Add(kCarol, kHistoryTypeChat, kCarol, "hi", 100 + i);
    for (int i = 0; i < 2; ++i) Add("t2", kHistoryTypeTeam, kCarol, "team talk", 200 + i);
    HistoryRecord file;
    file.id = kCarol;
    file.msg_from_uid = kAlice;
    file.msg_subtype = kHistorySubtypeFile;
    file.msg_body = "plan.pdf";
    file.msg_format = "/nonexistent/plan.pdf";
    file.msg_param = "1500000,0";
    file.msg_time = Time(300);
    history_.Add(file);
    sources_.recent = {{kCarol, Time(300)}, {kBob, Time(44)}};
    sources_.files = {{kCarol, Time(300)}};
  }
  void TearDown() override {
    EXPECT_TRUE(MsgLogTimesLoader::WaitForIdle(5000));
    MainThreadHop::instance().Drain();
    VELAUtil::setTimeZone(QTimeZone());
  }

  static int64_t Time(int minute) { return 13400000000000000 + int64_t{minute} * 3600 * 1000000; }
  void Add(const std::string& id, uint32_t type, const std::string& from, const std::string& body,
           int minute) {
    HistoryRecord row;
    row.id = id;
    row.msg_type = type;
    row.msg_from_uid = from;
    row.msg_from = from;
    row.msg_body = body;
    row.msg_time = Time(minute);
    history_.Add(row);
  }

  std::unique_ptr<MsgLogWindowController> Open(int section, const QString& id,
                                               const QString& parent = QString()) {
    auto window = std::make_unique<MsgLogWindowController>(section, id, parent);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    WaitForTimes();
    return window;
  }
  void WaitForTimes() {
    ASSERT_TRUE(MsgLogTimesLoader::WaitForIdle(5000));
    MainThreadHop::instance().Drain();
  }
  static MsgLogContentViewController* Content(MsgLogWindowController& w) {
    return w.msgLogViewController()->contentViewController();
  }
  static QString SelectedName(MsgLogWindowController& w) {
    const QModelIndexList rows =
        w.msgLogViewController()->contactOutlineView()->selectionModel()->selectedRows();
    return rows.isEmpty() ? QString() : rows.first().data().toString();
  }

  FakeFcListService* fc_ = nullptr;
  FakeUGroupService* groups_ = nullptr;
  FakeTeamService* teams_ = nullptr;
  CoreHarness core_;
  FakeChatHistory history_;
  ScriptedWorkerReads reads_;
  ScriptedMsgLogSources sources_;
  ScriptedPrompts prompts_;
};

TEST_F(MsgLogWindowTest, SelectMessagerInEachSection) {
  const struct {
    int section;
    const char* id;
    const char* parent;
    int content_type;  // 0 nothing
    std::string shown_id;
  } cases[] = {
      // Section 0 selects the most recent contact, not the one asked for.
      {kMsgLogSectionAll, kBob, "", MsgLogPager::kPerson, kCarol},
      // A department path that is not there selects nothing.
      {kMsgLogSectionDepartment, kBob, "", MsgLogPager::kNothing, ""},
      {kMsgLogSectionContact, kBob, "2", MsgLogPager::kPerson, kBob},
      {kMsgLogSectionContact, kBob, "9", MsgLogPager::kNothing, ""},     // no such group
      {kMsgLogSectionContact, kAlice, "2", MsgLogPager::kNothing, ""},  // not in it
      {kMsgLogSectionTeam, "t2", "", MsgLogPager::kTeam, "t2"},
      {kMsgLogSectionFileTrans, kCarol, "", MsgLogPager::kFiles, kCarol},
      {kMsgLogSectionSystemBroadcast, "", "", MsgLogPager::kNothing, ""},
  };
  sources_.roots = {"d1"};
  sources_.paths[kBob] = {"d1", "d2"};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.section) + " " + c.id + " " + c.parent);
    auto window = Open(c.section, c.id, c.parent);
    EXPECT_EQ(window->sectionTableView()->currentRow(), c.section);
    EXPECT_EQ(window->currentPage(), MsgLogWindowController::kBrowsePage);
    EXPECT_EQ(Content(*window)->msgLogContentType(), c.content_type);
    EXPECT_EQ(Content(*window)->pager().messagerID(), c.shown_id);
    // And again on the open window, from another section.
    window->showMsgLogWithSection(kMsgLogSectionTeam, "t2", QString());
    WaitForTimes();
    EXPECT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kTeam);
    window->showMsgLogWithSection(c.section, c.id, c.parent);
    WaitForTimes();
    EXPECT_EQ(Content(*window)->msgLogContentType(), c.content_type);
  }
}

TEST_F(MsgLogWindowTest, OutlineContentPerSection) {
  auto window = Open(kMsgLogSectionContact, kBob, "1");
  QTreeView* outline = window->msgLogViewController()->contactOutlineView();
  QAbstractItemModel* model = outline->model();
  // A user in two groups is under both; groups keep the contact list's
  // order, the default group first.
  ASSERT_EQ(model->rowCount(), 3);
  std::map<QString, int> members;
  for (int g = 0; g < 3; ++g) members[model->index(g, 0).data().toString()] = model->rowCount(model->index(g, 0));
  EXPECT_EQ(members["Pals"], 1);
  EXPECT_EQ(members["Work"], 2);
  EXPECT_EQ(SelectedName(*window), FCHelper::getContactUserByIDFromDocument(kBob)->nickname);
  EXPECT_TRUE(window->msgLogDeleteButton()->isEnabled());

  // Selecting a group empties the content view and disables delete.
  outline->selectionModel()->setCurrentIndex(model->index(2, 0),
                                             QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kNothing);
  EXPECT_FALSE(window->msgLogDeleteButton()->isEnabled());

  // Teams: newest history first, teams without history after, by name; the
  // name is plain text, in the tool tip too.
  window->onSelectSection(kMsgLogSectionTeam);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(0, 0).data().toString(), "Beta");
  EXPECT_EQ(model->index(1, 0).data().toString(), "Alpha <b>team</b>");
  EXPECT_EQ(model->index(1, 0).data(MsgLogContactDelegate::kTimeRole).toString(), "");
  EXPECT_TRUE(model->index(1, 0).data(Qt::ToolTipRole).toString().contains("&lt;b&gt;"));
  EXPECT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kNothing);
  // A name far longer than a line shows its head and "…".
  std::string long_name;
  for (int i = 0; i < 20000; ++i) long_name += "\xEF\xB7\xBD";  // U+FDFD
  teams_->teams["t1"].name = long_name;
  window->onSelectSection(kMsgLogSectionContact);
  window->onSelectSection(kMsgLogSectionTeam);
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->index(1, 0).data().toString(),
            QString(kMaxShownNameCharacters, QChar(0xFDFD)) + QChar(0x2026));
  outline->grab();

  // File transfers: delete stays disabled.
  window->showMsgLogWithSection(kMsgLogSectionFileTrans, kCarol, QString());
  WaitForTimes();
  EXPECT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kFiles);
  EXPECT_FALSE(window->msgLogDeleteButton()->isEnabled());
  EXPECT_TRUE(Content(*window)->messageView()->toPlainText().contains("plan.pdf (1.5MB)"));
  // Its file is gone: an alert, nothing opened.
  const int64_t serial = Content(*window)->pager().rows().front().serial;
  Content(*window)->onDoubleClickFileEntry(serial);
  EXPECT_EQ(prompts_.alerts().size(), 1);

  // No recent contacts: section 0 opens with nothing selected.
  sources_.recent.clear();
  window->showMsgLogWithSection(kMsgLogSectionAll, kBob, QString());
  EXPECT_EQ(model->rowCount(), 0);
  EXPECT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kNothing);
  Shot(window.get(), "msglog-window-empty-recent");
}

// Each body is drawn in the font and colour it was sent with, as the
// conversation draws it; a body without a descriptor in the editor's
// default font.
TEST_F(MsgLogWindowTest, BodiesInTheirOwnFonts) {
  constexpr char kDave[] = "dave@demo.zem";
  Add(kDave, kHistoryTypeChat, kDave, "big red words", 1);
  history_.rows.back().record.msg_font = "Times-Roman;-23;400;0;0;200;10;20;0";
  Add(kDave, kHistoryTypeChat, kAlice, "plain words", 2);
  MsgLogContentViewController content;
  content.showMsgLogOfUser(QString::fromLatin1(kDave));
  WaitForTimes();
  ASSERT_EQ(content.pager().rows().size(), 2u);
  QTextDocument* doc = content.messageView()->document();
  auto format_of = [doc](const QString& text) {
    const QTextCursor found = doc->find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    QTextCursor at(doc);
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
  };
  const QTextCharFormat big = format_of(QStringLiteral("big red words"));
  EXPECT_EQ(23, big.font().pointSize());
  EXPECT_EQ(QColor(200, 10, 20), big.foreground().color());
  const QTextCharFormat plain = format_of(QStringLiteral("plain words"));
  EXPECT_EQ(MacOSUtil::getDefaultTextFontInEditor().pointSize(), plain.font().pointSize());
  EXPECT_EQ(QColor(Qt::black), plain.foreground().color());
}

// Counts, by position, how often Qt lays out a line that holds a picture
// (it asks the picture's size each time), drawing them as |inner| does.
class PictureLayoutCounter : public QObject, public QTextObjectInterface {
  Q_OBJECT
  Q_INTERFACES(QTextObjectInterface)

 public:
  explicit PictureLayoutCounter(QTextObjectInterface* inner) : inner_(inner) {}
  std::map<int, int> laid_out;

  QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override {
    ++laid_out[position];
    return inner_->intrinsicSize(doc, position, format);
  }
  void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position,
                  const QTextFormat& format) override {
    inner_->drawObject(painter, rect, doc, position, format);
  }

 private:
  QTextObjectInterface* inner_;
};

// The page a window opens on is written while the window is still hidden:
// it is laid out once, when the window shows, at the width it shows at (the
// scroll bar's room left from the start, so the bar coming does not lay it
// out again), not once hidden and again at show; the view then shows its
// newest row.
TEST_F(MsgLogWindowTest, APageIsLaidOutOnceAtTheWidthItShowsAt) {
  constexpr char kDave[] = "dave@demo.zem";
  std::string words;
  for (int i = 0; i < 300; ++i) words += "word ";
  for (int i = 0; i < 20; ++i) Add(kDave, kHistoryTypeChat, kDave, words, 400 + i);
  sources_.recent = {{kDave, Time(419)}};
  MsgLogWindowController window(kMsgLogSectionAll, QString(), QString());
  window.setAttribute(Qt::WA_DeleteOnClose, false);
  MessageEditor* view = Content(window)->messageView();
  ASSERT_EQ(20u, Content(window)->pager().rows().size());
  QTextDocument* doc = view->document();
  // Nothing laid out while hidden (blockBoundingRect would lay it out).
  int last_picture = -1;  // the last day's line
  for (QTextBlock block = doc->firstBlock(); block.isValid(); block = block.next()) {
    ASSERT_EQ(0, block.layout()->lineCount()) << block.blockNumber();
    for (auto it = block.begin(); !it.atEnd(); ++it)
      if (it.fragment().charFormat().isImageFormat()) last_picture = it.fragment().position();
  }
  ASSERT_GT(last_picture, doc->characterCount() / 2);
  QAbstractTextDocumentLayout* layout = doc->documentLayout();
  PictureLayoutCounter counter(layout->handlerForObject(QTextFormat::ImageObject));
  layout->registerHandler(QTextFormat::ImageObject, &counter);
  const QTextBlock body = doc->firstBlock().next().next().next();
  ASSERT_TRUE(body.text().startsWith(QStringLiteral("word")));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QCoreApplication::processEvents();
  layout->documentSize();  // all of it laid out
  EXPECT_EQ(1, counter.laid_out[last_picture]);
  const qreal width = doc->pageSize().width();
  EXPECT_GE(width, MessageEditor::kNarrowestLayoutWidth);
  EXPECT_TRUE(view->verticalScrollBar()->isVisible());
  EXPECT_LE(width, view->viewport()->width());
  EXPECT_GT(body.layout()->lineCount(), 0);
  // Laid out at that width: the body's first line spans the page less its
  // indent and margins, as far as its words go.
  EXPECT_GT(body.layout()->lineAt(0).width(), width - 100);
  EXPECT_EQ(view->verticalScrollBar()->maximum(), view->verticalScrollBar()->value());
  window.resize(window.width(), window.height() + 50);  // taller: not laid out again
  QCoreApplication::processEvents();
  EXPECT_EQ(width, doc->pageSize().width());
  EXPECT_EQ(1, counter.laid_out[last_picture]);
}

TEST_F(MsgLogWindowTest, FileEntriesFollowTheTransferWindowsOpenRule) {
  zem_test::TempDir dir;
  const QString base = QString::fromStdString(dir.path()) + QStringLiteral("/");
  auto touch = [&](const QString& name, bool executable) {
    QFile file(base + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    if (executable) file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  };
  touch("notes.txt", false);
  touch("setup.sh", false);
  touch("tool", true);
  QDir().mkdir(base + "photos");
  const struct {
    const char* name;
    const char* param;
    const char* expected;  // the workspace call, or "" for the alert
  } cases[] = {
      {"notes.txt", "1,0", "open-file"},
      {"setup.sh", "1,0", "reveal"},  // a script is never run from here
      {"tool", "1,0", "reveal"},      // nor a program
      {"photos", "0,1", "reveal"},    // a folder is shown
      {"gone.pdf", "1,0", ""},        // the file is no longer there
  };
  history_.rows.clear();
  for (const auto& c : cases) {
    HistoryRecord row;
    row.id = kCarol;
    row.msg_from_uid = kCarol;
    row.msg_subtype = kHistorySubtypeFile;
    row.msg_body = c.name;
    row.msg_format = (base + c.name).toStdString();
    row.msg_param = c.param;
    row.msg_time = Time(1);
    history_.Add(row);
  }
  zem_test::RecordingWorkspace workspace;
  MsgLogContentViewController content;
  content.showFileTransLogOfUser(kCarol);
  WaitForTimes();
  ASSERT_EQ(content.pager().rows().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    workspace.calls.clear();
    const int alerts = prompts_.alerts().size();
    content.onDoubleClickFileEntry(content.pager().rows()[i].serial);
    if (*cases[i].expected) {
      EXPECT_EQ(workspace.calls, QStringList(QString::fromLatin1(cases[i].expected) + " " + base + cases[i].name));
      EXPECT_EQ(prompts_.alerts().size(), alerts);
    } else {
      EXPECT_TRUE(workspace.calls.isEmpty());
      EXPECT_EQ(prompts_.alerts().size(), alerts + 1);
    }
  }
  // Nothing on the desktop shows the script: the alert says where it is.
  workspace.reveal_result = false;
  content.onDoubleClickFileEntry(content.pager().rows()[1].serial);
  EXPECT_EQ(prompts_.alerts().last(),
            FormatText(LocalizedString("FILETRANSFER_NO_FILE_MANAGER"), {QString::fromStdString(dir.path())}));
}

TEST_F(MsgLogWindowTest, PagesFromTheToolbarAndThePageField) {
  auto window = Open(kMsgLogSectionContact, kBob, "1");
  MsgLogContentViewController* content = Content(*window);
  ASSERT_TRUE(content->pager().timesLoaded());
  EXPECT_EQ(content->pager().pages(), 3u);
  EXPECT_EQ(content->pageTextField()->text(), "3");
  EXPECT_TRUE(content->messageView()->toPlainText().contains("hello 44")) << content->messageView()->toPlainText().toStdString();
  EXPECT_FALSE(content->nextPageButton()->isEnabled());
  Shot(window.get(), "msglog-window-newest-page");

  content->firstPageButton()->click();
  EXPECT_EQ(content->pager().page(), 0u);
  EXPECT_EQ(content->pager().rows().size(), 5u);
  EXPECT_FALSE(content->previousPageButton()->isEnabled());
  content->nextPageButton()->click();
  EXPECT_EQ(content->pageTextField()->text(), "2");

  // "12a" goes back to the last accepted text; a page beyond the last does
  // nothing; "1" and Return go to the oldest page.
  content->pageTextField()->setFocus();
  content->pageTextField()->selectAll();
  QTest::keyClicks(content->pageTextField(), "12a");
  EXPECT_EQ(content->pageTextField()->text(), "12");
  QTest::keyClick(content->pageTextField(), Qt::Key_Return);
  EXPECT_EQ(content->pager().page(), 1u);
  content->pageTextField()->selectAll();
  QTest::keyClicks(content->pageTextField(), "1");
  QTest::keyClick(content->pageTextField(), Qt::Key_Return);
  EXPECT_EQ(content->pager().page(), 0u);

  // The calendar: a day with messages is marked; Escape closes it; a day
  // picked shows its page and date.
  const QDate first = VELAUtil::toDateTime(qbase::Time::FromInternalValue(Time(0))).date();
  std::vector<bool> marks(MsgLogCalendarMonth::DaysInMonth(first.year(), first.month()));
  marks[first.day() - 1] = true;
  history_.days[{kBob, first.year(), first.month()}] = marks;
  content->calendarButton()->click();
  ASSERT_NE(content->calendar(), nullptr);
  MsgLogCalendar* calendar = content->calendar();
  const QDate today = VELAUtil::toDateTime(VELAUtil::getCurrentTime()).date();
  EXPECT_EQ(calendar->month().year(), today.year());
  calendar->loadCalendar(first.year(), first.month());
  EXPECT_TRUE(calendar->calendarButtons()[first.day() - 1]->property("hasMessages").toBool());
  EXPECT_FALSE(calendar->calendarButtons()[first.day() % marks.size()]->property("hasMessages").toBool());
  Shot(calendar, "msglog-calendar");
  calendar->setCurrentDay(first.day());
  // Down, Right, Up and Left come back to the day; Return picks it.
  QTest::keyClick(calendar, Qt::Key_Right);
  EXPECT_EQ(calendar->currentDay(), first.day() % static_cast<int>(marks.size()) + 1);
  QTest::keyClick(calendar, Qt::Key_Left);
  EXPECT_EQ(calendar->currentDay(), first.day());
  QTest::keyClick(calendar, Qt::Key_Return);
  EXPECT_EQ(content->calendar(), nullptr);
  EXPECT_EQ(content->pager().page(), 0u);
  EXPECT_EQ(content->dateLabel()->text(),
            QStringLiteral("%1-%2-%3").arg(first.year()).arg(first.month()).arg(first.day()));

  // With the window at the screen's bottom it opens above its button,
  // whole on the screen.
  const QRect area = window->screen()->availableGeometry();
  window->move(area.right() - window->frameGeometry().width() + 1,
               area.bottom() - window->frameGeometry().height() + 1);
  content->calendarButton()->click();
  ASSERT_NE(content->calendar(), nullptr);
  EXPECT_TRUE(area.contains(content->calendar()->frameGeometry()))
      << content->calendar()->frameGeometry().y() << " of " << area.height();
  EXPECT_LT(content->calendar()->frameGeometry().top(),
            content->calendarButton()->mapToGlobal(QPoint(0, 0)).y());
  QPointer<MsgLogCalendar> open = content->calendar();
  QTest::keyClick(open, Qt::Key_Escape);
  QCoreApplication::processEvents();
  EXPECT_TRUE(open.isNull() || !open->isVisible());
}

TEST_F(MsgLogWindowTest, Deletes) {
  auto window = Open(kMsgLogSectionContact, kBob, "1");
  // Cancelled: nothing deleted, the selection kept.
  prompts_.Answer(false);
  window->msgLogDeleteButton()->click();
  ASSERT_EQ(prompts_.questions().size(), 1);
  EXPECT_EQ(history_.count(kBob, kHistoryTypeChat), 45u);
  EXPECT_EQ(Content(*window)->pager().messagerID(), kBob);
  EXPECT_TRUE(window->msgLogDeleteButton()->isEnabled());

  // Confirmed: every chat row of bob, and the view shows him again, empty.
  prompts_.Answer(true);
  window->msgLogDeleteButton()->click();
  EXPECT_EQ(history_.count(kBob, kHistoryTypeChat), 0u);
  EXPECT_EQ(history_.count(kCarol, kHistoryTypeChat), 4u);
  WaitForTimes();
  EXPECT_EQ(Content(*window)->pager().count(), 0u);
  EXPECT_FALSE(Content(*window)->calendarButton()->isEnabled());

  // A team: read again and selected again.
  window->showMsgLogWithSection(kMsgLogSectionTeam, "t2", QString());
  WaitForTimes();
  prompts_.Answer(true);
  window->msgLogDeleteButton()->click();
  EXPECT_TRUE(prompts_.questions().back().contains("Beta"));
  EXPECT_EQ(history_.count("t2", kHistoryTypeTeam), 0u);
  EXPECT_EQ(SelectedName(*window), "Beta");
}

TEST_F(MsgLogWindowTest, KeyboardOrderAndNames) {
  auto window = Open(kMsgLogSectionContact, kBob, "1");
  QApplication::setActiveWindow(window.get());
  MsgLogContentViewController* content = Content(*window);
  content->firstPageButton()->click();  // every page button enabled
  content->nextPageButton()->click();
  window->sectionTableView()->setFocus();
  const std::vector<QWidget*> order = {
      window->msgLogViewController()->contactOutlineView(),
      content->firstPageButton(),
      content->previousPageButton(),
      content->nextPageButton(),
      content->lastPageButton(),
      content->pageTextField(),
      content->calendarButton(),
      window->msgLogDeleteButton(),
  };
  for (QWidget* next : order) {
    QWidget* from = QApplication::focusWidget();
    QTest::keyClick(from, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next)
        << "after " << (from ? from->accessibleName().toStdString() : "nothing");
  }

  // Arrows move through the sections.
  window->sectionTableView()->setFocus();
  QTest::keyClick(window->sectionTableView(), Qt::Key_Down);
  EXPECT_EQ(window->sectionTableView()->currentRow(), kMsgLogSectionTeam);

  // The accessibility tree names every button, field and list (icon
  // buttons included).
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node || node->state().invisible) return;
    switch (node->role()) {
      case QAccessible::PushButton:
      case QAccessible::EditableText:
      case QAccessible::List:
      case QAccessible::Tree:
      case QAccessible::Table:
        EXPECT_FALSE(node->text(QAccessible::Name).isEmpty())
            << node->role() << " " << (node->object() ? node->object()->metaObject()->className() : "");
        break;
      default:
        break;
    }
    // Rows of the lists carry their own texts; the walk stops at the lists.
    if (node->role() == QAccessible::List || node->role() == QAccessible::Tree) return;
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(window.get()));
  window->showMsgLogWithSection(kMsgLogSectionContact, kBob, "1");
  WaitForTimes();
  content->calendarButton()->click();
  ASSERT_NE(content->calendar(), nullptr);
  walk(QAccessible::queryAccessibleInterface(content->calendar()));

  // Every control a user can reach has a name.
  for (QWidget* widget : window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(window.get()) || widget->focusPolicy() == Qt::NoFocus) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << widget->metaObject()->className();
  }
}

// The section list's rows: the selected one filled with the row selection
// (its focused colour while the list has the focus), white text and the
// white flag; the others text in (86, 80, 96) and the grey flag. The window
// stays transparent until its first frame is drawn.
TEST_F(MsgLogWindowTest, SectionRowsShowTheSelectionInColoursAndFlags) {
  auto window = std::make_unique<MsgLogWindowController>(kMsgLogSectionContact, kBob, "1");
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  EXPECT_EQ(window->windowOpacity(), 0.0);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  EXPECT_TRUE(QTest::qWaitFor([&] { return window->windowOpacity() == 1.0; }, 5000));
  WaitForTimes();
  QApplication::setActiveWindow(window.get());
  QListWidget* sections = window->sectionTableView();
  sections->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sections->hasFocus(); }, 5000));

  // What one row shows, from the list's own drawing.
  struct Row {
    QColor fill;      // at the left edge, beside the image
    int text_white = 0, text_dark = 0, flag_white = 0, flag_grey = 0;
  };
  auto near = [](QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 24 && std::abs(a.green() - b.green()) < 24 &&
           std::abs(a.blue() - b.blue()) < 24;
  };
  auto look = [&](int r) {
    const QImage image = sections->viewport()->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    const QRect rect = sections->visualItemRect(sections->item(r));
    EXPECT_EQ(rect.height(), 42);
    auto at = [&](int x, int y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
    Row row;
    row.fill = at(rect.left() + 2, rect.center().y());
    auto count = [&](const QRect& area, const QColor& colour) {
      int n = 0;
      for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += near(at(x, y), colour);
      return n;
    };
    const QRect text = MsgLogSectionCell::textRect(rect);
    row.text_white = count(text, Qt::white);
    row.text_dark = count(text, MsgLogSectionCell::textColor());
    const QRect flag = MsgLogSectionCell::flagRect(rect);
    row.flag_white = count(flag, Qt::white);
    row.flag_grey = count(flag, QColor(143, 145, 149));
    return row;
  };
  const Row selected = look(kMsgLogSectionContact);
  EXPECT_EQ(selected.fill, QColor(111, 154, 197));
  EXPECT_GT(selected.text_white, 10);
  EXPECT_EQ(selected.text_dark, 0);
  EXPECT_GT(selected.flag_white, 5);
  EXPECT_EQ(selected.flag_grey, 0);
  for (int r : {kMsgLogSectionAll, kMsgLogSectionTeam}) {
    SCOPED_TRACE(r);
    const Row other = look(r);
    EXPECT_NE(other.fill, QColor(111, 154, 197));
    EXPECT_GT(other.text_dark, 10);
    EXPECT_GT(other.flag_grey, 5);
  }
  Shot(sections, QStringLiteral("history-sections"));
  // The focus elsewhere: the selection's other colour.
  window->msgLogViewController()->contactOutlineView()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sections->hasFocus(); }, 5000));
  EXPECT_EQ(look(kMsgLogSectionContact).fill, QColor(189, 193, 196));
  // A new section moves both.
  QTest::keyClick(sections, Qt::Key_Up);
  EXPECT_GT(look(kMsgLogSectionDepartment).flag_white, 5);
  EXPECT_GT(look(kMsgLogSectionContact).flag_grey, 5);
}

// The calendar's arrow keys cross into the next or previous month: Left on
// the 1st lands on the last day of the month before, Right on the last day
// on the 1st of the next; the focused day is the one the keys are on.
TEST(MsgLogCalendarTest, ArrowKeysCrossMonthEdges) {
  const struct {
    int year, month, day;
    Qt::Key key;
    int to_year, to_month, to_day;
  } cases[] = {
      {2026, 3, 1, Qt::Key_Left, 2026, 2, 28},    {2024, 3, 1, Qt::Key_Left, 2024, 2, 29},
      {2026, 1, 1, Qt::Key_Left, 2025, 12, 31},   {2026, 5, 1, Qt::Key_Left, 2026, 4, 30},
      {2026, 2, 28, Qt::Key_Right, 2026, 3, 1},   {2025, 12, 31, Qt::Key_Right, 2026, 1, 1},
      {2026, 3, 2, Qt::Key_Left, 2026, 3, 1},     {2026, 3, 10, Qt::Key_Up, 2026, 3, 3},
      {2026, 3, 10, Qt::Key_Down, 2026, 3, 17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << "-" << c.day << " key "
                                    << QKeySequence(c.key).toString().toStdString());
    MsgLogCalendar calendar(QString(), false, c.year, c.month);
    calendar.show();
    QApplication::setActiveWindow(&calendar);
    calendar.setCurrentDay(c.day);
    QTest::keyClick(&calendar, c.key);
    EXPECT_EQ(c.to_year, calendar.month().year());
    EXPECT_EQ(c.to_month, calendar.month().month());
    EXPECT_EQ(c.to_day, calendar.currentDay());
    ASSERT_GE(calendar.calendarButtons().size(), static_cast<size_t>(c.to_day));
    EXPECT_EQ(calendar.calendarButtons()[c.to_day - 1], calendar.focusWidget());
  }
}

// The week days are named over the columns, Sunday first; the 1st stands
// under its own week day.
TEST(MsgLogCalendarTest, WeekdayNamesOverTheColumns) {
  const struct {
    int year, month;
    int first_column;  // 0 Sunday
  } cases[] = {{2026, 3, 0}, {2026, 4, 3}, {2026, 8, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month);
    MsgLogCalendar calendar(QString(), false, c.year, c.month);
    calendar.show();
    ASSERT_EQ(7u, calendar.weekdayLabels().size());
    QStringList names;
    for (QLabel* label : calendar.weekdayLabels()) names << label->text();
    EXPECT_EQ(QStringList({"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"}), names);
    auto centre_x = [&calendar](QWidget* w) {
      return w->mapTo(&calendar, w->rect().center()).x();
    };
    QLabel* header = calendar.weekdayLabels()[static_cast<size_t>(c.first_column)];
    EXPECT_NEAR(centre_x(header), centre_x(calendar.calendarButtons().front()), 1);
    EXPECT_TRUE(header->isVisible());
  }
}

TEST_F(MsgLogWindowTest, OpensOnceThroughVelaUtil) {
  MsgLogWindowController::install();
  VELAUtil::PopupMsgLogViewCWindowWithSection(kMsgLogSectionTeam, "t2", QString());
  WaitForTimes();
  QWidget* found = WindowsManager::sharedManager()->findWindowWithWindowID(
      QString::fromLatin1(kWindowIdMessageManager));
  auto* window = dynamic_cast<MsgLogWindowController*>(found);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Content(*window)->pager().messagerID(), "t2");
  VELAUtil::PopupMsgLogViewCWindowWithSection(kMsgLogSectionContact, kBob, "2");
  WaitForTimes();
  EXPECT_EQ(WindowsManager::sharedManager()->findWindowWithWindowID(
                QString::fromLatin1(kWindowIdMessageManager)),
            found);
  EXPECT_EQ(Content(*window)->pager().messagerID(), kBob);
  window->close();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  VELAUtil::setMsgLogWindowMaker(nullptr);
}

// The unread counts of the notices as the recent list and the unread list
// behind the tray read them: each notice's read state from the notices'
// history (the fake the window lists), as the core's sources read it from
// the history.
class NoticeCountSources : public zem_test::DefaultModelSources {
 public:
  QString currentUserId() override { return QString::fromLatin1(kAlice); }
  bool hasRecentServices() override { return true; }
  bool hasTeamService() override { return false; }
  QString showName(const QString& id) override { return id; }
  uint32_t presence(const QString&) override { return 0; }
  int64_t portrait(const QString&) override { return 0; }
  QString teamName(const QString&) override { return {}; }
  uint32_t unreadCount(const QString&, uint32_t) override { return 0; }
  std::optional<BroadcastNotice> broadcastNotice(int64_t serial) override {
    const auto record = BroadcastHistory::current().read(serial);
    if (!record) return std::nullopt;
    return BroadcastNotice{QString::fromStdString(record->title), record->read};
  }
};

class NoticeUnreadSources : public zem_test::ScriptedUnreadSources {
 public:
  std::optional<NoticeRecord> noticeBySerial(int64_t serial) override {
    const auto record = BroadcastHistory::current().read(serial);
    if (!record) return NoticeRecord{};  // the record's defaults: read
    return NoticeRecord{QString::fromStdString(record->title), record->read};
  }
};

// The notice section: the window lists the notices and marks those listed
// read, and every count of them drops at once (the recent list's rows and
// its badge, the unread list behind the tray), said once and without a
// notice read back (the window lists them twice as it opens at their
// section); a notice picked shows its title and content on the page.
TEST_F(MsgLogWindowTest, NoticesListedAreReadEverywhereAndShowWhenPicked) {
  zem_test::FakeBroadcastHistory notices;
  notices.records.push_back({1, "Office move", "We move on Friday.", Time(500), false});
  notices.records.push_back({2, "Fire drill", "At ten, all meet outside.", Time(501), false});
  NoticeCountSources model_sources;
  NoticeUnreadSources unread_sources;
  UnreadMsgManager unread;
  unread.initListemEvents();
  LeftViewController left;
  // Both notices announced, as the right pane's router announces them.
  for (const QString& serial : {QStringLiteral("1"), QStringLiteral("2")}) {
    SessionMsgHelper::notifyUpdateLeftBySessionID(serial, SessionMsgHelper::kSessionBroadcast,
                                                  false, true);
    SessionMsgHelper::notifyUpdateStatusByMsg(serial, SessionMsgHelper::kSessionBroadcast);
  }
  LeftTableViewDelegate& list = *left.leftTableViewDelegate();
  ASSERT_EQ(2, list.unreadTotal());
  ASSERT_EQ(2, unread.getUnreadCount());
  int said_read = 0;
  QObject observer;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(zem_notify::vela_notification_broadcast_messages_read), nullptr,
      [&said_read](const Notification&) { ++said_read; }, &observer);
  const int whole_reads = notices.whole_reads;

  auto window = Open(kMsgLogSectionSystemBroadcast, QString());
  EXPECT_EQ(1, said_read);
  EXPECT_EQ(whole_reads, notices.whole_reads);
  for (const BroadcastRecord& record : notices.records) EXPECT_TRUE(record.read) << record.serial;
  EXPECT_EQ(0, list.unreadTotal());
  for (const char* serial : {"1", "2"}) {
    EXPECT_EQ(0, list.index(list.getIndexFromID(QString::fromLatin1(serial)))
                     .data(kLeftCellUnreadRole)
                     .toLongLong())
        << serial;
  }
  EXPECT_EQ(0, unread.getUnreadCount());

  QTreeView* outline = window->msgLogViewController()->contactOutlineView();
  ASSERT_EQ(2, outline->model()->rowCount());
  for (int row : {0, 1}) {
    outline->selectionModel()->setCurrentIndex(outline->model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kBroadcast);
    const BroadcastRecord& shown = notices.records[static_cast<size_t>(1 - row)];  // newest first
    const QString page = Content(*window)->messageView()->toPlainText();
    EXPECT_TRUE(page.contains(QString::fromStdString(shown.title))) << page.toStdString();
    EXPECT_TRUE(page.contains(QString::fromStdString(shown.content))) << page.toStdString();
  }
  Shot(window.get(), "msglog-notice-picked");
}

// A page of tall rows (a colleague's twenty messages of 4,990 line breaks,
// a body the input takes, in a large font) opens as the history button
// opens it, on the newest conversation, and so does a company notice of
// 64 KiB of line breaks: each shows at once, cut, and is laid out far below
// the 8,388,607 pixels past which Qt's text layout stops answering for
// good. The pages run in a child of this binary, which the time-out ends
// should the layout never come back.
TEST_F(MsgLogWindowTest, TallPagesShowFarBelowTheLayoutsLimit) {
  if (!getenv("ZEM_MSGLOG_TALL_PAGES_CHILD")) {
    zem_test::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild(
        {{"ZEM_MSGLOG_TALL_PAGES_CHILD", "1"}, {"QT_QPA_PLATFORM", "offscreen"}},
        dir.File("test.out")));
    return;
  }
  constexpr qreal kQtLayoutLimit = 8388607;
  // The window at its smallest, the outline dragged as wide as it goes:
  // the page is still laid out as wide as the rows' bound assumes.
  auto narrowest = [](MsgLogWindowController& window) {
    window.resize(window.minimumSize());
    window.msgLogViewController()->findChild<QSplitter*>()->setSizes({100000, 0});
    QCoreApplication::processEvents();
    MessageEditor* view = Content(window)->messageView();
    EXPECT_GE(view->viewport()->width(), MessageEditor::kNarrowestLayoutWidth);
    EXPECT_EQ(view->width(), view->minimumWidth());
  };
  std::string lines;
  for (int i = 0; i < 4990; ++i) lines += "\r\n";
  std::string chinese, latin, word;
  for (int i = 0; i < MessageEditor::kMaxShownCharacters; ++i) {
    chinese += i % 2 ? "\xE4\xB8\xAD" : "\xE6\x96\x87";
    latin += i % 8 == 7 ? ' ' : static_cast<char>('a' + i % 26);
    word += static_cast<char>('a' + i % 26);
  }
  // A peer's rows of tabs, each advancing a whole tab stop.
  std::string tabs;
  for (int i = 0; i < 1400; ++i) tabs += "\r\n";
  tabs += std::string(3589, '\t');
  const struct {
    const char* name;
    const std::string& body;
    int points;
    int cut;  // of the 20 rows
    // What each character is measured as, of what Qt lays out: a measure
    // that is wrong still costs a cut, not a page Qt no longer lays out.
    qreal measure = 1;
  } pages[] = {
      {"lines", lines, 72, 20},
      {"lines", lines, 100, 20},
      {"lines", lines, 144, 20},
      {"tabs", tabs, 131, 20},
      {"lines measured wrong", lines, 144, 20, 0.01},
      {"tabs measured wrong", tabs, 131, 20, 0.01},
      // What the input takes, in one line: whole in the font chooser's
      // sizes, and at 100 points in Latin.
      {"chinese", chinese, 72, 0},
      {"latin", latin, 100, 0},
      // One word of as many letters (a pasted key): whole where breaking
      // it costs little, cut where it costs more than a row may.
      {"one word", word, 12, 0},
      {"one word", word, 72, 20},
  };
  for (const auto& page : pages) {
    const int points = page.points;
    SCOPED_TRACE(std::to_string(points) + " pt " + page.name);
    std::optional<LineHeights::WrongMeasureForTesting> wrong;
    if (page.measure != 1) wrong.emplace(page.measure);
    std::string dave = std::string("dave") + page.name + std::to_string(points) + "@demo.zem";
    std::replace(dave.begin(), dave.end(), ' ', '-');
    for (int i = 0; i < 20; ++i) {
      Add(dave, kHistoryTypeChat, dave, page.body, 400 + i);
      history_.rows.back().record.msg_font = "Times-Roman;-" + std::to_string(points) + ";400;0;0;0;0;0;0";
    }
    sources_.recent = {{dave, Time(419)}};
    auto window = Open(kMsgLogSectionAll, QString());
    narrowest(*window);
    MessageEditor* view = Content(*window)->messageView();
    ASSERT_EQ(Content(*window)->pager().messagerID(), dave);
    ASSERT_EQ(20u, Content(*window)->pager().rows().size());
    view->viewport()->repaint();
    EXPECT_EQ(page.cut, view->cutBodies());
    // The day's line fits: nothing the page lays out lies past the view's
    // edge (but its right margin).
    EXPECT_LE(view->document()->documentLayout()->documentSize().width() -
                  view->document()->documentMargin(),
              view->viewport()->width());
    EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
    EXPECT_LT(view->document()->documentLayout()->documentSize().height(), kQtLayoutLimit * 3 / 4);
    if (std::string(page.name) == "one word" && points == 72) {
      QCoreApplication::processEvents();
      zem_test::SaveScreenshot(window.get(), QStringLiteral("msglog-one-word-72pt-end"));
    }
    if (points == 144 && page.measure == 1) {
      view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
      QCoreApplication::processEvents();  // the view takes in the layout's size
      zem_test::SaveScreenshot(window.get(), QStringLiteral("msglog-tall-page-144pt-end"));
    }
  }

  // A notice of line breaks is cut; one of what the link carries in prose
  // is not.
  std::string prose;
  while (prose.size() < 65535 - 46) prose += "The office is closed on Friday for the move. ";
  zem_test::FakeBroadcastHistory notices;
  notices.records.push_back({1, "Office", std::string(64 * 1024, '\n'), Time(500), true});
  notices.records.push_back({2, "Move", prose, Time(501), true});
  auto window = Open(kMsgLogSectionSystemBroadcast, QString());
  narrowest(*window);
  QTreeView* outline = window->msgLogViewController()->contactOutlineView();
  ASSERT_EQ(2, outline->model()->rowCount());
  MessageEditor* view = Content(*window)->messageView();
  for (int row : {1, 0}) {
    outline->selectionModel()->setCurrentIndex(outline->model()->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect);
    ASSERT_EQ(Content(*window)->msgLogContentType(), MsgLogPager::kBroadcast);
    view->viewport()->repaint();
    const bool lines_notice = view->document()->toPlainText().contains(QStringLiteral("Office"));
    EXPECT_EQ(lines_notice ? 1 : 0, view->cutBodies()) << row;
    EXPECT_LT(view->document()->documentLayout()->documentSize().height(), kQtLayoutLimit * 3 / 4);
  }
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  zem_test::SaveScreenshot(window.get(), QStringLiteral("msglog-notice-cut-end"));
}

}  // namespace

#include "msg_log_window_controller_unittest.moc"
