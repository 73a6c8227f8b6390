#include "ui/mainwindow/left_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "biz/service/service_sets.h"
#include "biz/service/stat/stat_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/mainwindow/left_cell_views.h"
#include "ui/models/model_sources.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/default_model_sources.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/widgets/plain_text.h"
#include "ui/testing/screenshot.h"
#include "ui/util/app_images.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeFcListService;
using zem_test::FakeUGroupService;
using zem_test::SaveScreenshot;
using zem_test::ScriptedPrompts;

QString Key(const char* key) { return QLatin1String(key); }

// The core's answers for the rows: names, presence, unread counts and the
// notices, scripted; read marks recorded.
class ScriptedListSources : public zem_test::DefaultModelSources {
 public:

  QString currentUserId() override { return QStringLiteral("alice@demo.zem"); }

  bool hasRecentServices() override { return true; }
  bool hasTeamService() override { return true; }
  QString showName(const QString& id) override { return names.value(id, id.section('@', 0, 0)); }
  uint32_t presence(const QString& id) override { return presences.value(id, 1); }
  int64_t portrait(const QString&) override { return 1; }
  QString teamName(const QString& id) override { return names.value(id, "Team " + id); }
  uint32_t unreadCount(const QString& id, uint32_t msg_type) override {
    return unread.value(id + "/" + QString::number(msg_type));
  }
  std::optional<BroadcastNotice> broadcastNotice(int64_t serial) override {
    if (!notices.contains(serial)) return std::nullopt;
    return BroadcastNotice{QStringLiteral("Notice %1").arg(serial), notices[serial]};
  }
  void markRecordRead(int64_t serial) override {
    marks << QStringLiteral("serial %1").arg(serial);
    notices[serial] = true;
  }
  void markAllRead(const QString& id, uint32_t msg_type) override {
    marks << id + "/" + QString::number(msg_type);
    unread.remove(id + "/" + QString::number(msg_type));
  }

  QMap<QString, QString> names;
  QMap<QString, uint32_t> presences;
  QMap<QString, uint32_t> unread;  // "id/history type"
  QMap<int64_t, bool> notices;     // serial -> read
  QStringList marks;
};

class RecordingStat : public IStatService {
 public:
  explicit RecordingStat(std::vector<int>* items) : items_(items) {}
  void Release() override { delete this; }
  void Count(uint32_t item, bool) override { items_->push_back(static_cast<int>(item)); }
  void PostReport() override {}
  void Report() override {}

 private:
  std::vector<int>* items_;
};

// The core (data folder, statistics, contact list and groups scripted),
// the rows' sources scripted, and every notification the list posts kept
// as "name id type".
class LeftViewTest : public ::testing::Test {
 protected:
  LeftViewTest()
      : core_("alice@demo.zem", [this](IVela* vela) {
          fc_ = new FakeFcListService();
          groups_ = new FakeUGroupService();
          return vela->RegisterService(new RecordingStat(&stats_)) &&
                 vela->RegisterService(fc_) && vela->RegisterService(groups_) &&
                 RegisterPreLoginServices();
        }) {
    NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr,
        [this](const Notification& n) {
          static const QStringList kept = {
              Key(zem_notify::vela_notification_show_departments),
              Key(zem_notify::vela_notification_show_contacts),
              Key(zem_notify::vela_notification_show_teams),
              Key(zem_notify::vela_notification_show_sessions),
              Key(zem_notify::vela_notification_update_unread_msg),
              Key(zem_notify::vela_notificaiton_switch_sessions)};
          if (!kept.contains(n.name)) return;
          QString line = n.name;
          if (n.has_user_info) {
            line += " " + n.user_info.value(Key(zem_notify::session_view_controller_session_id))
                              .toString();
            line += " " + n.user_info.value(Key(zem_notify::session_view_controller_session_type))
                              .toString();
          }
          posts_ << line;
        },
        &observer_);
  }

  void SetUp() override { ASSERT_TRUE(core_.ok()); }

  LeftViewController& View() {
    if (!view_) {
      view_ = std::make_unique<LeftViewController>();
      view_->resize(220, 600);
    }
    return *view_;
  }
  LeftTableViewDelegate& List() { return *View().leftTableViewDelegate(); }

  // A message notification as the send path's helper posts it.
  void Message(const QString& id, int type, bool selected = false) {
    View();
    NotificationCenter::defaultCenter().postNotification(
        Key(zem_notify::vela_notification_update_by_session_msg), nullptr,
        {{Key(zem_notify::session_view_controller_session_id), id},
         {Key(zem_notify::session_view_controller_session_type), qlonglong(type)},
         {Key(zem_notify::left_need_selected_cell), selected},
         {Key(zem_notify::need_remove_history), true}});
  }

  // The rows as "kind" for fixed rows and "id" for sessions.
  QString Rows() {
    QStringList out;
    for (int row = 0; row < List().rowCount(); ++row) {
      const int64_t kind = List().kindOfRow(row);
      out << (kind == kLeftCellSession ? List().getIDFromIndex(row) : QString::number(kind));
    }
    return out.join(' ');
  }
  int SelectedRow() {
    const auto rows = View().leftTableView()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
  }
  void Click(int row) {
    View().leftTableView()->selectionModel()->select(
        List().index(row), QItemSelectionModel::ClearAndSelect);
  }
  QStringList TakePosts() { return std::exchange(posts_, {}); }
  std::vector<int> TakeStats() { return std::exchange(stats_, {}); }

  std::vector<int> stats_;
  FakeFcListService* fc_ = nullptr;
  FakeUGroupService* groups_ = nullptr;
  CoreHarness core_;
  ScriptedListSources sources_;
  QObject observer_;
  QStringList posts_;
  std::unique_ptr<LeftViewController> view_;
};

}  // namespace

// A fresh user sees the four fixed rows with the directory selected and
// nothing posted; the first message adds the header and the row on top.
TEST_F(LeftViewTest, FreshUserThenTheFirstMessage) {
  EXPECT_EQ("0 1 2 3", Rows());
  EXPECT_EQ(0, SelectedRow());
  EXPECT_EQ("find_department", List().lastSelectedID());
  EXPECT_TRUE(TakePosts().isEmpty());
  EXPECT_EQ(LocalizedString("LEFT_CLASSIFY_DEPARTMENT"), List().index(0).data().toString());
  // The heights by kind, and which rows can be chosen.
  const int heights[] = {42, 42, 42, 1};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(heights[row], leftRowHeight(List().kindOfRow(row)));
    EXPECT_EQ(row != 3, List().isSelectableRow(row));
  }

  sources_.unread = {{"bob@demo.zem/0", 3}};
  Message("bob@demo.zem", 0);
  sources_.unread["carol@demo.zem/0"] = 1;
  Message("carol@demo.zem", 0);
  EXPECT_EQ("0 1 2 3 4 carol@demo.zem bob@demo.zem", Rows());
  EXPECT_EQ(4, List().unreadTotal());
  EXPECT_EQ(0, SelectedRow());
  EXPECT_TRUE(TakePosts().isEmpty());
  EXPECT_FALSE(List().isSelectableRow(4));
  EXPECT_EQ(26, leftRowHeight(List().kindOfRow(4)));
  EXPECT_EQ(34, leftRowHeight(List().kindOfRow(5)));
  // Each row's accessible name holds its title and count.
  EXPECT_EQ("bob, 3 unread", List().index(6).data(Qt::AccessibleTextRole).toString());
  EXPECT_EQ(LocalizedString("LEFT_CLASSIFY_CURRENT") + ", 4 unread",
            List().index(4).data(Qt::AccessibleTextRole).toString());
  sources_.unread.clear();
  Message("carol@demo.zem", 0);
  EXPECT_EQ(3, List().unreadTotal());
  EXPECT_EQ("carol, no unread messages", List().index(5).data(Qt::AccessibleTextRole).toString());
  SaveScreenshot(&View(), "left-two-sessions");
}

// Names from others are shown as their characters: the row's text and
// its tool tip read no markup and load nothing; a character that reorders
// or hides text shows; a name shows on one line.
TEST_F(LeftViewTest, RowsShowNamesAsTheirCharacters) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  cases.append({QStringLiteral("invoice_\u202Efdp.exe"), QStringLiteral("invoice_\uFFFDfdp.exe")});
  cases.append({QStringLiteral("Ali\u061Cce Ch\u2060en"), QStringLiteral("Ali\uFFFDce Ch\uFFFDen")});
  cases.append({QStringLiteral("Bob\nSmith\r\nJr.\u2028II"), QStringLiteral("Bob Smith Jr. II")});
  View().show();
  int n = 0;
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    const QString id = QStringLiteral("user%1@demo.zem").arg(n++);
    sources_.names[id] = sent;
    Message(id, 0);  // a new row, on top
    ASSERT_EQ(id, List().getIDFromIndex(5));
    const QModelIndex row = List().index(5);
    EXPECT_EQ(shown, row.data(Qt::DisplayRole).toString());
    EXPECT_EQ(shown, zem_test::ShownAutoText(row.data(Qt::ToolTipRole).toString()));
    zem_test::PaintAsToolTip(row.data(Qt::ToolTipRole).toString());
    LeftSessionCellModel cell(sent, "p1.png", id, kLeftSessionPerson, true, 0,
                              kLeftCellSession);
    EXPECT_EQ(shown, lookOfSessionCell(cell, false).title);
    View().grab();
  }
  EXPECT_FALSE(bait.touched());

  // A name far longer than a line (a nickname may fill what the link
  // carries) shows its head and "…".
  const QString id = QStringLiteral("long@demo.zem");
  sources_.names[id] = QString(20000, QChar(0xFDFD));
  Message(id, 0);
  ASSERT_EQ(id, List().getIDFromIndex(5));
  const QString shown = QString(kMaxShownNameCharacters, QChar(0xFDFD)) + QChar(0x2026);
  EXPECT_EQ(shown, List().index(5).data(Qt::DisplayRole).toString());
  LeftSessionCellModel cell(sources_.names[id], "p1.png", id, kLeftSessionPerson, true, 0,
                            kLeftCellSession);
  EXPECT_EQ(shown, lookOfSessionCell(cell, false).title);
  View().grab();
}

// Badge sizes, texts and images by count; drawn at ratio 2 it has twice
// the pixels (sharp, not scaled up).
TEST(LeftCellViewsTest, UnreadBadgeByCount) {
  struct Case {
    int64_t count;
    bool hidden;
    int width;
    const char* text;
    const char* image;
  };
  const Case cases[] = {
      {-1, true, 0, "", ""},
      {0, true, 0, "", ""},
      {1, false, 22, "1", "unreadOneButtonBK.png"},
      {9, false, 22, "9", "unreadOneButtonBK.png"},
      {10, false, 30, "10", "unreadTowButtonBK.png"},
      {99, false, 30, "99", "unreadTowButtonBK.png"},
      {100, false, 36, "99+", "unreadThreeButtonBK.png"},
      {123456, false, 36, "99+", "unreadThreeButtonBK.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const LeftBadge badge = leftBadgeForCount(c.count);
    EXPECT_EQ(c.hidden, badge.hidden);
    EXPECT_EQ(c.width, badge.width);
    EXPECT_EQ(QString(c.text), badge.text);
    EXPECT_EQ(QString(c.image), badge.image);
    EXPECT_EQ(c.hidden ? 0 : (c.count >= 100 ? 13 : 15), badge.point_size);
    const QPixmap two = leftBadgePixmap(badge, 2.0);
    EXPECT_EQ(c.hidden, two.isNull());
    if (c.hidden) continue;
    EXPECT_EQ(QSize(c.width * 2, 52), two.size());
    EXPECT_EQ(2.0, two.devicePixelRatio());
    EXPECT_TRUE(HasAppImage(badge.image));
  }
}

// A session cell: the state icon by presence, the unread dot, the title
// colour; drawn selected, its title is white.
TEST_F(LeftViewTest, SessionCellsShowPresenceAndSelection) {
  struct Case {
    uint32_t presence;
    const char* state_image;
  };
  const Case cases[] = {{0, ""},
                        {1, ""},
                        {2, "ContactList_Leave.png"},
                        {257, "ContactList_Busy.png"},
                        {258, "ContactList_Leave.png"}};
  for (const Case& c : cases) {
    sources_.presences["bob@demo.zem"] = c.presence;
    LeftSessionCellModel bob("Bob", "p1.png", "bob@demo.zem", kLeftSessionPerson, true, 2,
                             kLeftCellSession);
    const LeftSessionCellLook look = lookOfSessionCell(bob, false);
    EXPECT_EQ(QString(c.state_image), look.state_image) << c.presence;
    if (!look.state_image.isEmpty()) {
      EXPECT_TRUE(HasAppImage(look.state_image));
    }
    EXPECT_TRUE(look.unread_dot);
  }
  LeftSessionCellModel team("Team 9", "TeamIconSmall.png", "9", kLeftSessionTeam, true, 0,
                            kLeftCellSession);
  const LeftSessionCellLook team_look = lookOfSessionCell(team, true);
  EXPECT_TRUE(team_look.state_image.isEmpty());
  EXPECT_FALSE(team_look.unread_dot);
  EXPECT_EQ("TeamIconSmall.png", team_look.image_name);
  EXPECT_EQ(QColor(Qt::white), team_look.title_color);
  EXPECT_EQ(QColor(86, 80, 96), lookOfSessionCell(team, false).title_color);

  // Drawn: the title's pixels are white only while the row is selected.
  sources_.names["bob@demo.zem"] = QString(40, QChar(0x2588));  // full blocks
  sources_.presences["bob@demo.zem"] = 257;
  Message("bob@demo.zem", 0);
  View().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View()));
  LeftTableView* table = View().leftTableView();
  auto title_pixels = [&](QRgb want) {
    const QRect cell = table->visualRect(List().index(5));
    const QImage image = table->viewport()->grab(cell).toImage();
    const QRect title = LeftCellDelegate::sessionTitleRect(QRect(QPoint(0, 0), cell.size()));
    int n = 0;
    for (int y = title.top(); y <= title.bottom(); ++y)
      for (int x = title.left(); x <= title.right(); ++x)
        n += (image.pixel(x * image.devicePixelRatio(), y * image.devicePixelRatio()) &
              0xffffff) == (want & 0xffffff);
    return n;
  };
  EXPECT_GT(title_pixels(QColor(86, 80, 96).rgb()), 20);
  Click(5);
  EXPECT_GT(title_pixels(qRgb(255, 255, 255)), 20);
  EXPECT_EQ(0, title_pixels(QColor(86, 80, 96).rgb()));
  SaveScreenshot(&View(), "left-session-selected-busy");
}

// Selecting posts once per new identity (with its statistics item); the
// selection follows the row's identity across rebuilds; the separator and
// the headers never keep the selection.
TEST_F(LeftViewTest, SelectionPostsOnceAndFollowsTheRow) {
  sources_.unread = {{"bob@demo.zem/0", 2}};
  Message("bob@demo.zem", 0);
  TakeStats();
  Click(1);
  Click(1);
  Click(2);
  Click(5);
  EXPECT_EQ((QStringList{"vela_notification_show_contacts", "vela_notification_show_teams",
                         "vela_notification_show_sessions bob@demo.zem 0"}),
            TakePosts());
  EXPECT_EQ((std::vector<int>{34008, 34009, 34014}), TakeStats());

  // A new session goes on top: bob's row moves down and stays selected.
  Message("42", 1);
  EXPECT_EQ("0 1 2 3 4 42 bob@demo.zem", Rows());
  EXPECT_EQ(6, SelectedRow());
  EXPECT_TRUE(TakePosts().isEmpty());
  // A message for an open conversation selects its row without posting.
  Message("42", 1, /*selected=*/true);
  EXPECT_EQ(5, SelectedRow());
  EXPECT_EQ("42", List().lastSelectedID());
  EXPECT_TRUE(TakePosts().isEmpty());

  // The separator and the header can't take the selection.
  for (int row : {3, 4}) {
    Click(row);
    EXPECT_EQ(5, SelectedRow()) << row;
  }
  View().leftTableView()->selectionModel()->clearSelection();
  EXPECT_EQ(5, SelectedRow());
  EXPECT_TRUE(TakePosts().isEmpty());

  // Opening a session from elsewhere selects it without posting.
  List().updateSessionDataByID("carol@demo.zem", 0, false);
  EXPECT_EQ("0 1 2 3 4 carol@demo.zem 42 bob@demo.zem", Rows());
  EXPECT_EQ(5, SelectedRow());
  EXPECT_TRUE(TakePosts().isEmpty());
  Click(0);
  EXPECT_EQ(QStringList{"vela_notification_show_departments"}, TakePosts());
  EXPECT_EQ(std::vector<int>{34007}, TakeStats());
}

// With the keyboard elsewhere (the input of a conversation), a read that
// selects the open conversation's row again leaves the list where the user
// scrolled it: the row is kept from screen readers, not moved to.
TEST_F(LeftViewTest, AReadLeavesTheListWhereItWasScrolled) {
  for (int i = 0; i < 40; ++i) Message(QString::number(100 + i), 1);
  QListView* table = View().leftTableView();
  auto* field = new QLineEdit(&View());
  View().show();
  QApplication::setActiveWindow(&View());
  ASSERT_TRUE(QTest::qWaitForWindowActive(&View()));
  List().updateSessionDataByID("120", 1, false);
  const int row = List().getIndexFromID("120");
  ASSERT_EQ(row, SelectedRow());
  field->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !table->currentIndex().isValid(); }, 2000));
  table->verticalScrollBar()->setValue(table->verticalScrollBar()->maximum());
  const int scrolled = table->verticalScrollBar()->value();
  ASSERT_FALSE(table->viewport()->rect().intersects(table->visualRect(List().index(row))));

  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_update_by_reload_data), nullptr,
      {{Key(zem_notify::session_view_controller_session_id), "120"},
       {Key(zem_notify::session_view_controller_session_type), qlonglong(1)},
       {Key(zem_notify::left_need_selected_cell), false}});
  QCoreApplication::processEvents();
  EXPECT_EQ(scrolled, table->verticalScrollBar()->value());
  EXPECT_EQ(row, SelectedRow());
}

// Where the selection goes after a removal: row 0 in a list of the four
// fixed rows, else the same index or the last row, never the separator or
// a header. The removed session is read and the right pane told.
TEST_F(LeftViewTest, RemovalPicksTheNextSelectableRow) {
  struct Case {
    const char* what;
    QStringList current, history;
    const char* remove;
    const char* rows_after;
    int selected_after;
    QStringList posts;
  };
  const QString unread = "vela_notification_update_unread_msg ";
  const QString leave = "vela_notificaiton_switch_sessions ";
  const QString show = "vela_notification_show_sessions ";
  const Case cases[] = {
      {"the only session", {"a@x"}, {}, "a@x", "0 1 2 3", 0, {unread + "a@x 0", leave + "a@x 0"}},
      {"a middle row: the next takes its place", {"a@x", "b@x", "c@x"}, {}, "b@x",
       "0 1 2 3 4 a@x c@x", 6, {unread + "b@x 0", leave + "b@x 0", show + "c@x 0"}},
      {"the last row: the new last row", {"a@x", "b@x"}, {}, "b@x", "0 1 2 3 4 a@x", 5,
       {unread + "b@x 0", leave + "b@x 0", show + "a@x 0"}},
      {"the last current row above the history: the first history row", {"a@x", "b@x"},
       {"h@x"}, "b@x", "0 1 2 3 4 a@x 5 h@x", 7,
       {unread + "b@x 0", leave + "b@x 0", show + "h@x 0"}},
      {"the only current row above the history", {"a@x"}, {"h@x", "i@x"}, "a@x",
       "0 1 2 3 5 h@x i@x", 5, {unread + "a@x 0", leave + "a@x 0", show + "h@x 0"}},
      {"the last history row", {"a@x"}, {"h@x"}, "h@x", "0 1 2 3 4 a@x", 5,
       {unread + "h@x 0", leave + "h@x 0", show + "a@x 0"}},
  };
  QString path;
  {
    LeftSessionDataManager probe;
    probe.readInfo();
    path = probe.filePath();
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    view_.reset();
    QFile::remove(path);
    {
      // The history as an earlier run left it.
      LeftSessionDataManager earlier;
      earlier.readInfo();
      for (const QString& id : c.history) {
        earlier.historyMutableArray().push_back(std::make_unique<LeftSessionCellModel>(
            id, "", id, kLeftSessionPerson, false, 0, kLeftCellSession));
      }
    }
    for (auto id = c.current.rbegin(); id != c.current.rend(); ++id) Message(*id, 0);
    TakePosts();
    sources_.marks.clear();
    const int row = List().getIndexFromID(c.remove);
    ASSERT_GE(row, 0);
    List().removeSessionBySelectedRow(row);
    EXPECT_EQ(QString(c.rows_after), Rows());
    EXPECT_EQ(c.selected_after, SelectedRow());
    EXPECT_EQ(c.posts, TakePosts());
    EXPECT_EQ(QStringList{QString(c.remove) + "/1"}, sources_.marks);
  }
}

// Team commands and employee changes: a dismissed team leaves the list, a
// kicked or leaving member only when it is the own user; a team update
// renames the row; a removed employee leaves, an updated one is renamed.
TEST_F(LeftViewTest, TeamAndEmployeeChanges) {
  Message("t1", 1);
  Message("t2", 1);
  Message("bob@demo.zem", 0);
  Message("carol@demo.zem", 0);
  auto command = [](int type, const char* team, const char* user) {
    NotificationCenter::defaultCenter().postNotification(
        Key(zem_notify::vela_notification_team_command), nullptr,
        {{Key(zem_notify::team_command_type), type},
         {Key(zem_notify::team_command_team_id), QString(team)},
         {Key(zem_notify::team_command_user_id), QString(user)}});
  };
  const QString start = "0 1 2 3 4 carol@demo.zem bob@demo.zem t2 t1";
  ASSERT_EQ(start, Rows());
  command(1, "t1", "dave@demo.zem");  // another member kicked
  command(2, "t1", "dave@demo.zem");  // another member left
  command(7, "t1", "alice@demo.zem");
  EXPECT_EQ(start, Rows());
  sources_.names["t2"] = "Renamed";
  command(0, "t2", "");
  EXPECT_EQ("Renamed", List().index(7).data().toString());
  command(3, "t2", "");  // dismissed
  EXPECT_EQ("0 1 2 3 4 carol@demo.zem bob@demo.zem t1", Rows());
  command(1, "t1", "alice@demo.zem");  // the own user kicked
  EXPECT_EQ("0 1 2 3 4 carol@demo.zem bob@demo.zem", Rows());

  const std::pair<const char*, const char*> renames[] = {
      {zem_notify::vela_notification_employee_update, zem_notify::employee_id},
      {zem_notify::vela_notification_ulist_update, zem_notify::ulist_id},
      {zem_notify::vela_notification_ulist_add, zem_notify::ulist_id},
      {zem_notify::vela_notification_upres_changed, zem_notify::ulist_id}};
  for (const auto& [name, key] : renames) {
    sources_.names["bob@demo.zem"] = QString("Bob ") + name;
    NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr,
                                                         {{Key(key), "bob@demo.zem"}});
    EXPECT_EQ(QString("Bob ") + name, List().index(6).data().toString());
  }
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_employee_remove), nullptr,
      {{Key(zem_notify::employee_id), "carol@demo.zem"}});
  EXPECT_EQ("0 1 2 3 4 bob@demo.zem", Rows());
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_employee_remove), nullptr, {});
  EXPECT_EQ("0 1 2 3 4 bob@demo.zem", Rows());
}

// Read marks: a read notification recounts its row, one of the notices up
// to a serial their rows (and says they changed, so their dots and the
// badge are drawn again), "ignore all" zeroes every current row and marks
// them read; a notice counts 1 until read.
TEST_F(LeftViewTest, UnreadCountsFollowReadsAndIgnoreAll) {
  sources_.unread = {{"bob@demo.zem/0", 4}, {"t1/3", 2}};
  sources_.notices = {{77, false}};
  Message("bob@demo.zem", 0);
  Message("t1", 1);
  Message("77", 9);
  EXPECT_EQ(7, List().unreadTotal());
  sources_.unread["bob@demo.zem/0"] = 0;
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_update_by_reload_data), nullptr,
      {{Key(zem_notify::session_view_controller_session_id), "bob@demo.zem"},
       {Key(zem_notify::session_view_controller_session_type), qlonglong(0)},
       {Key(zem_notify::left_need_selected_cell), true}});
  EXPECT_EQ(3, List().unreadTotal());
  EXPECT_EQ(List().getIndexFromID("bob@demo.zem"), SelectedRow());
  sources_.notices[77] = true;
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_update_by_reload_data), nullptr,
      {{Key(zem_notify::session_view_controller_session_id), "77"},
       {Key(zem_notify::session_view_controller_session_type), qlonglong(9)},
       {Key(zem_notify::left_need_selected_cell), false}});
  EXPECT_EQ(2, List().unreadTotal());
  // The notices up to a serial marked read (the history window listed
  // them): each notice row up to it is counted again, one after it stays.
  sources_.notices[78] = false;
  sources_.notices[79] = false;
  Message("78", 9);
  Message("79", 9);
  EXPECT_EQ(4, List().unreadTotal());
  sources_.notices[78] = true;
  QSignalSpy changed(&List(), &QAbstractItemModel::dataChanged);
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::vela_notification_broadcast_messages_read), nullptr,
      {{Key(zem_notify::broadcast_message_serial_key), qlonglong(78)}});
  EXPECT_EQ(3, List().unreadTotal());
  for (int row : {List().getIndexFromID("78"), 4}) {  // the notice's row, the badge's header
    EXPECT_TRUE(std::any_of(changed.begin(), changed.end(), [row](const QList<QVariant>& args) {
      return args[0].toModelIndex().row() <= row && row <= args[1].toModelIndex().row();
    })) << row;
  }
  EXPECT_EQ(0, List().index(List().getIndexFromID("78")).data(kLeftCellUnreadRole).toLongLong());
  EXPECT_EQ(1, List().index(List().getIndexFromID("79")).data(kLeftCellUnreadRole).toLongLong());
  NotificationCenter::defaultCenter().postNotification(
      Key(zem_notify::status_menu_item_ignore_all));
  EXPECT_EQ(0, List().unreadTotal());
  EXPECT_EQ((QStringList{"serial 79", "serial 78", "serial 77", "t1/3", "bob@demo.zem/1"}),
            sources_.marks);
  EXPECT_TRUE(leftBadgeForCount(List().index(4).data(kLeftCellUnreadRole).toLongLong()).hidden);
}

// The menus by row kind, built afresh: tags 10000 and 10001 titled for a
// current or a history row, the contact groups offered to a stranger with
// those the user is in disabled, no menu for multi-user and fixed rows.
TEST_F(LeftViewTest, MenusPerRowKind) {
  fc_->groups = {{"bob@demo.zem", {"5"}}};
  groups_->names = {{"5", "Friends"}, {"6", "Work"}};
  {
    LeftSessionDataManager earlier;
    earlier.readInfo();
    earlier.updateSessionDataByReceiveMsg("old@demo.zem", 0, true, 1);
  }
  Message("bob@demo.zem", 0);
  Message("carol@demo.zem", 0);
  Message("t1", 1);
  Message("88", 9);
  sources_.notices = {{88, false}};
  Message("88", 9);
  List().leftSessionDataManager().currentMutableArray().push_back(
      std::make_unique<LeftSessionCellModel>("multi", "", "m1", kLeftSessionMultiUser, true, 0,
                                             kLeftCellSession));
  List().initReadData();
  ASSERT_EQ("0 1 2 3 4 88 t1 carol@demo.zem bob@demo.zem m1 5 old@demo.zem", Rows());

  auto describe = [](QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) {
        out << "-";
        continue;
      }
      QString item = action->text();
      if (action->data().toInt()) item += "#" + action->data().toString();
      if (QMenu* sub = action->menu()) {
        QStringList groups;
        for (QAction* g : sub->actions())
          groups << g->text() + "#" + g->data().toString() + (g->isEnabled() ? "" : "(off)");
        item += "[" + groups.join(",") + "]";
      }
      out << item;
    }
    return out.join(" | ");
  };
  auto t = [](const char* key) { return LocalizedString(key); };
  const QString current_tail = t("LEFT_MENU_REMOVE_FROM_LIST_CURRENT") + "#10001 | " +
                               t("LEFT_MENU_CLEAR_CURRENT") + "#10000";
  const QString history_tail = t("LEFT_MENU_REMOVE_FROM_LIST_HISTORY") + "#10001 | " +
                               t("LEFT_MENU_CLEAR_HISTORY") + "#10000";
  const QString person_head = t("LEFT_MENU_SEND_FILE") + " | " + t("LEFT_MENU_VIEW_CONTACT_INFO");
  const QString person_history =
      t("LEFT_MENU_VIEW_HISTORY") + " | " + t("LEFT_MENU_VIEW_FILE_HISTORY") + " | - | ";
  struct Case {
    const char* id;
    QString menu;  // empty: none
  };
  const Case cases[] = {
      {"bob@demo.zem", person_head + " | " + person_history + current_tail},
      {"carol@demo.zem", person_head + " | " + t("LEFT_MENU_ADD_TO_CONTACTS") +
                             "#10002[" + LocalizedString("FREQUENCY_CONTACT_USERS") +
                             "#0,Friends#5,Work#6] | " + person_history + current_tail},
      {"old@demo.zem", person_head + " | " + t("LEFT_MENU_ADD_TO_CONTACTS") + "#10002[" +
                           LocalizedString("FREQUENCY_CONTACT_USERS") +
                           "#0,Friends#5,Work#6] | " + person_history + history_tail},
      {"t1", t("LEFT_MENU_VIEW_TEAM_INFO") + " | " + t("LEFT_MENU_VIEW_HISTORY") + " | - | " +
                 current_tail},
      {"88", current_tail},
      {"m1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto menu = List().menuForRow(List().getIndexFromID(c.id));
    EXPECT_EQ(c.menu, menu ? describe(menu.get()) : QString());
  }
  for (int row : {0, 3, 4, 10, 99, -1}) EXPECT_EQ(nullptr, List().menuForRow(row)) << row;

}

// What the menu items do on their row.
TEST_F(LeftViewTest, MenuActionsWorkOnTheirRow) {
  fc_->groups = {{"bob@demo.zem", {"5", "6"}}};
  groups_->names = {{"5", "Friends"}, {"6", "Work"}};
  ScriptedPrompts prompts;
  QStringList windows;
  VELAUtil::setMsgLogWindowMaker([&](int section, const QString& id, const QString& parent) {
    windows << QStringLiteral("log %1 %2 %3").arg(section).arg(id, parent);
    return nullptr;
  });
  VELAUtil::setContactInfoWindowMaker([&](const QString& id) {
    windows << "card " + id;
    return nullptr;
  });
  VELAUtil::setTeamInfoWindowMaker([&](const QString& id, int index) {
    windows << QStringLiteral("team %1 %2").arg(id).arg(index);
    return nullptr;
  });
  QStringList sent_files;
  Message("t1", 1);
  Message("carol@demo.zem", 0);
  Message("bob@demo.zem", 0);
  Message("dave@demo.zem", 0);
  auto trigger = [&](const QString& id, const QString& title, const QString& sub = {}) {
    auto menu = List().menuForRow(List().getIndexFromID(id));
    ASSERT_NE(nullptr, menu);
    for (QAction* action : menu->actions()) {
      if (action->text() != title) continue;
      if (sub.isEmpty()) {
        action->trigger();
        return;
      }
      for (QAction* g : action->menu()->actions())
        if (g->text() == sub) return g->trigger();
    }
    ADD_FAILURE() << "no item " << title.toStdString();
  };
  auto t = [](const char* key) { return LocalizedString(key); };
  trigger("bob@demo.zem", t("LEFT_MENU_VIEW_HISTORY"));
  trigger("carol@demo.zem", t("LEFT_MENU_VIEW_HISTORY"));
  trigger("t1", t("LEFT_MENU_VIEW_HISTORY"));
  trigger("bob@demo.zem", t("LEFT_MENU_VIEW_FILE_HISTORY"));
  trigger("bob@demo.zem", t("LEFT_MENU_VIEW_CONTACT_INFO"));
  trigger("t1", t("LEFT_MENU_VIEW_TEAM_INFO"));
  EXPECT_EQ((QStringList{"log 2 bob@demo.zem 5", "log 1 carol@demo.zem ", "log 3 t1 ",
                         "log 4 bob@demo.zem ", "card bob@demo.zem", "team t1 0"}),
            windows);
  VELAUtil::setMsgLogWindowMaker(nullptr);
  VELAUtil::setContactInfoWindowMaker(nullptr);
  VELAUtil::setTeamInfoWindowMaker(nullptr);

  trigger("carol@demo.zem", t("LEFT_MENU_ADD_TO_CONTACTS"), "Work");
  ASSERT_FALSE(fc_->calls.empty());
  EXPECT_EQ("AddFc callback", fc_->calls.back());

  // Sending a file: only logged without the transfer window; a refusal alerts.
  trigger("bob@demo.zem", t("LEFT_MENU_SEND_FILE"));
  EXPECT_TRUE(prompts.alerts().isEmpty());
  FileTransferHelper::setSendFileToUserHandler([&](const QString& id) {
    sent_files << id;
    return id != "carol@demo.zem";
  });
  trigger("bob@demo.zem", t("LEFT_MENU_SEND_FILE"));
  trigger("carol@demo.zem", t("LEFT_MENU_SEND_FILE"));
  FileTransferHelper::setSendFileToUserHandler(nullptr);
  EXPECT_EQ((QStringList{"bob@demo.zem", "carol@demo.zem"}), sent_files);
  EXPECT_EQ(QStringList{t("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT")}, prompts.alerts());

  TakeStats();
  sources_.marks.clear();
  trigger("bob@demo.zem", t("LEFT_MENU_REMOVE_FROM_LIST_CURRENT"));
  EXPECT_EQ("0 1 2 3 4 dave@demo.zem carol@demo.zem t1", Rows());
  EXPECT_EQ(QStringList{"bob@demo.zem/1"}, sources_.marks);
  // Clearing all marks nothing read and leaves the directory selected.
  Click(6);
  TakePosts();
  trigger("t1", t("LEFT_MENU_CLEAR_CURRENT"));
  EXPECT_EQ("0 1 2 3", Rows());
  EXPECT_EQ(0, SelectedRow());
  EXPECT_EQ(QStringList{"bob@demo.zem/1"}, sources_.marks);
  const QStringList posts = TakePosts();
  EXPECT_EQ(6, posts.size());
  EXPECT_TRUE(posts.contains("vela_notificaiton_switch_sessions t1 1"));
  EXPECT_EQ((std::vector<int>{34014, 34015, 34016}), TakeStats());
}

// The keyboard: Up and Down step over the separator and the headers and
// open what they select; the Menu key and Shift+F10 open the row's menu.
TEST_F(LeftViewTest, KeyboardStepsOverHeadersAndOpensMenus) {
  {
    LeftSessionDataManager earlier;
    earlier.readInfo();
    earlier.updateSessionDataByReceiveMsg("old@demo.zem", 0, true, 1);
  }
  Message("bob@demo.zem", 0);
  ASSERT_EQ("0 1 2 3 4 bob@demo.zem 5 old@demo.zem", Rows());
  View().show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&View()));
  QWidget* table = View().leftTableView();
  // The pane that shows what is opened takes the keyboard, as the right
  // pane does; the list keeps it.
  auto* pane = new QLineEdit(&View());
  pane->show();
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      QString(), nullptr,
      [pane](const Notification& n) {
        if (n.name.startsWith("vela_notification_show_")) pane->setFocus();
      },
      &context);
  table->setFocus();
  TakePosts();
  const std::vector<std::pair<int, int>> steps = {
      {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 5}, {Qt::Key_Down, 7},
      {Qt::Key_Down, 7}, {Qt::Key_Up, 5},   {Qt::Key_Up, 2},   {Qt::Key_End, 7},
      {Qt::Key_Home, 0}};
  for (const auto& [key, row] : steps) {
    QTest::keyClick(table, static_cast<Qt::Key>(key));
    EXPECT_EQ(row, SelectedRow()) << key;
    EXPECT_TRUE(table->hasFocus()) << key;
  }
  EXPECT_EQ((QStringList{"vela_notification_show_contacts", "vela_notification_show_teams",
                         "vela_notification_show_sessions bob@demo.zem 0",
                         "vela_notification_show_sessions old@demo.zem 0",
                         "vela_notification_show_sessions bob@demo.zem 0",
                         "vela_notification_show_teams",
                         "vela_notification_show_sessions old@demo.zem 0",
                         "vela_notification_show_departments"}),
            TakePosts());

  QTest::keyClick(table, Qt::Key_End);
  for (const auto& [key, modifiers] :
       {std::pair{Qt::Key_Menu, Qt::NoModifier}, {Qt::Key_F10, Qt::ShiftModifier}}) {
    QTest::keyClick(table, key, modifiers);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(nullptr, menu) << key;
    EXPECT_EQ("old", menu->accessibleName());
    EXPECT_TRUE(menu->actions().last()->text() == LocalizedString("LEFT_MENU_CLEAR_HISTORY"));
    SaveScreenshot(menu, "left-menu-history-row");
    menu->close();
  }
}

// Through a restart: a session with a message is remembered under the
// history header, a removed one is not.
TEST_F(LeftViewTest, HistorySurvivesARestart) {
  Message("bob@demo.zem", 0);
  Message("carol@demo.zem", 0);
  List().removeSessionBySelectedRow(List().getIndexFromID("bob@demo.zem"));
  view_.reset();
  EXPECT_EQ("0 1 2 3 5 carol@demo.zem", Rows());
  TakePosts();
  Click(5);
  EXPECT_EQ(QStringList{"vela_notification_show_sessions carol@demo.zem 0"},
            TakePosts().filter("show_sessions"));
  EXPECT_EQ(34013, TakeStats().back());
}

// A change reaches the file within the save delay, however many come in
// between, without the list going away.
TEST_F(LeftViewTest, ChangesAreWrittenSoonAfter) {
  Message("bob@demo.zem", 0);
  Message("carol@demo.zem", 0);
  EXPECT_TRUE(List().savePending());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !List().savePending(); },
                              LeftTableViewDelegate::kSaveDelayMs * 5));
  List().leftSessionDataManager().waitForSave();  // written on a thread of its own
  LeftSessionDataManager back;
  back.readInfo();
  ASSERT_EQ(2u, back.historyMutableArray().size());
  EXPECT_EQ("carol@demo.zem", back.historyMutableArray()[0]->sessionID);
  List().removeSessionBySelectedRow(List().getIndexFromID("carol@demo.zem"));
  List().saveNow();
  EXPECT_FALSE(List().savePending());
  LeftSessionDataManager after;
  after.readInfo();
  ASSERT_EQ(1u, after.historyMutableArray().size());
  EXPECT_EQ("bob@demo.zem", after.historyMutableArray()[0]->sessionID);
}
