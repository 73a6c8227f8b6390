// The unread list as the notifications fill it (conversations, notices,
// team events), the counts the badge shows, the team-event windows, and the
// status pop-up's rows, height, badges, keyboard and actions.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QTest>

#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/shell_fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/unread/status_popup_view_controller.h"
#include "ui/unread/unread_msg_manager.h"

namespace {

using namespace zem_notify;

// Every notification posted while it lives, but the test's own input.
class Heard {
 public:
  Heard() {
    NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr,
        [this](const Notification& n) {
          if (n.name != QLatin1String(vela_notification_update_unread_msg) &&
              n.name != QLatin1String(vela_notification_team_status_bar)) {
            all.push_back(n);
          }
        },
        &context_);
  }
  QStringList names() const {
    QStringList out;
    for (const Notification& n : all) out << n.name;
    return out;
  }
  int count(const char* name) const { return static_cast<int>(names().count(QLatin1String(name))); }
  void clear() { all.clear(); }
  std::vector<Notification> all;

 private:
  QObject context_;
};

void PostUnread(const QString& id, qint64 session_type) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_update_unread_msg, nullptr,
      {{session_view_controller_session_id, id},
       {session_view_controller_session_type, QVariant::fromValue(session_type)}});
}

void PostTeamEvent(int type, const QString& team, const QString& user, const QString& extra) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_team_status_bar, nullptr,
      {{team_command_type, type},
       {team_command_team_id, team},
       {team_command_user_id, user},
       {team_command_team_name, QStringLiteral("Team ") + team},
       {team_command_extra_data, extra}});
}

struct Entry {
  QString id;
  int64_t type;
  int64_t count;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Entries(const std::vector<UnreadMsgObj>& list) {
  std::vector<Entry> out;
  for (const UnreadMsgObj& e : list)
    out.push_back({e.unreadMessageID, e.unreadMessageType, e.unreadMsgCount});
  return out;
}

class UnreadTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_.initListemEvents(); }
  zem_test::ScriptedUnreadSources core_;
  UnreadMsgManager manager_;
  Heard heard_;
};

TEST_F(UnreadTest, ConversationCountsFollowTheHistoryInOrderOfFirstArrival) {
  struct Step {
    const char* id;
    qint64 session_type;
    uint32_t unread;  // what the history holds under the id now
    std::vector<Entry> after;
  };
  const std::vector<Step> steps = {
      {"u1", 0, 3, {{"u1", 0, 3}}},
      {"t1", 1, 2, {{"u1", 0, 3}, {"t1", 1, 2}}},
      {"u1", 0, 5, {{"u1", 0, 5}, {"t1", 1, 2}}},                // updated in place
      {"u2", 0, 0, {{"u1", 0, 5}, {"t1", 1, 2}}},                // nothing unread: no entry
      {"u1", 0, 0, {{"t1", 1, 2}}},                              // read: gone
      {"u1", 0, 1, {{"t1", 1, 2}, {"u1", 0, 1}}},                // back, at the end
      {"t1", 4, 0, {{"t1", 1, 2}, {"u1", 0, 1}}},                // unknown session type
      {"t1", 0, 7, {{"t1", 1, 2}, {"u1", 0, 1}, {"t1", 0, 7}}},  // same id, other type
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.id) + " type " + std::to_string(step.session_type));
    core_.unread[QString::fromLatin1(step.id)] = step.unread;
    heard_.clear();
    PostUnread(QString::fromLatin1(step.id), step.session_type);
    EXPECT_EQ(step.after, Entries(manager_.unreadSessionMsgArray()));
    // Every update, even one that changes nothing, tells the UI once.
    EXPECT_EQ(1, heard_.count(vela_notification_update_unread_msg_to_ui));
  }
  EXPECT_TRUE(manager_.unreadSystemMsgArray().empty());
  EXPECT_EQ(10, manager_.getUnreadCount());
}

TEST_F(UnreadTest, NoticesAreListedWhileTheirRecordIsUnread) {
  core_.notices[41] = {QStringLiteral("Holiday"), false};
  core_.notices[42] = {QStringLiteral("Fire drill"), false};
  PostUnread(QStringLiteral("41"), 9);
  PostUnread(QStringLiteral("42"), 9);
  PostUnread(QStringLiteral("42"), 9);  // still one entry, count 1
  EXPECT_EQ((std::vector<Entry>{{"41", 2, 1}, {"42", 2, 1}}),
            Entries(manager_.unreadSystemMsgArray()));
  EXPECT_TRUE(manager_.unreadSessionMsgArray().empty());

  core_.notices[41].read = true;
  PostUnread(QStringLiteral("41"), 9);
  PostUnread(QStringLiteral("77"), 9);  // no such record: its defaults count as read
  EXPECT_EQ((std::vector<Entry>{{"42", 2, 1}}), Entries(manager_.unreadSystemMsgArray()));

  // Without the core object (or its history) the list is left as it is.
  core_.notices[42].read = true;
  core_.has_history = false;
  PostUnread(QStringLiteral("42"), 9);
  core_.has_history = true;
  core_.core = false;
  PostUnread(QStringLiteral("42"), 9);
  EXPECT_EQ(1u, manager_.unreadSystemMsgArray().size());
  EXPECT_EQ(1, manager_.getUnreadCount());

  // The notices up to a serial were marked read (the history window listed
  // them): every entry up to it goes, that serial's too, and the UI is told
  // once; one after it stays.
  core_.core = true;
  core_.notices[43] = {QStringLiteral("Lunch"), false};
  core_.notices[50] = {QStringLiteral("Later"), false};
  PostUnread(QStringLiteral("43"), 9);
  PostUnread(QStringLiteral("50"), 9);
  core_.notices[43].read = true;
  heard_.clear();
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_broadcast_messages_read, nullptr,
      {{broadcast_message_serial_key, QVariant::fromValue<qlonglong>(43)}});
  EXPECT_EQ((std::vector<Entry>{{"50", 2, 1}}), Entries(manager_.unreadSystemMsgArray()));
  EXPECT_EQ(1, heard_.count(vela_notification_update_unread_msg_to_ui));
  EXPECT_EQ(1, manager_.getUnreadCount());
}

TEST_F(UnreadTest, TeamEventsCountOneEachAndRingTheSystemSoundForTheirKinds) {
  for (int type = 0; type <= 16; ++type) {
    SCOPED_TRACE(type);
    heard_.clear();
    PostTeamEvent(type, QStringLiteral("T%1").arg(type), QStringLiteral("u9"), QString());
    const bool rings = type == 1 || type == 3 || type == 5 || type == 6 || type == 9 || type == 10;
    ASSERT_EQ(rings ? 2u : 1u, heard_.all.size());
    EXPECT_EQ(QString::fromLatin1(vela_notification_update_unread_msg_to_ui), heard_.all[0].name);
    if (rings) {
      EXPECT_EQ(QString::fromLatin1(vela_notificaiton_play_sound), heard_.all[1].name);
      EXPECT_EQ(QStringLiteral("system"), heard_.all[1].user_info.value(play_sound_type));
      EXPECT_TRUE(CheckUserInfo(heard_.all[1].name, heard_.all[1].user_info).isEmpty());
    }
  }
  ASSERT_EQ(17u, manager_.unreadTeamMsgArray().size());
  const UnreadTeamObj& invite = manager_.unreadTeamMsgArray()[6];
  EXPECT_EQ(QStringLiteral("T6"), invite.teamID);
  EXPECT_EQ(QStringLiteral("u9"), invite.userID);
  EXPECT_EQ(QStringLiteral("Team T6"), invite.teamName);
  EXPECT_EQ(6, invite.teamCommand);
}

TEST_F(UnreadTest, BadgeTotalAndIgnoreAll) {
  // Two team events and three unread messages of one contact: 5.
  PostTeamEvent(6, QStringLiteral("T1"), QStringLiteral("u2"), QStringLiteral("u3"));
  PostTeamEvent(5, QStringLiteral("T1"), QStringLiteral("u4"), QString());
  core_.unread[QStringLiteral("u1")] = 3;
  PostUnread(QStringLiteral("u1"), 0);
  EXPECT_EQ(5, manager_.getUnreadCount());
  core_.notices[8] = {QStringLiteral("n"), false};
  PostUnread(QStringLiteral("8"), 9);
  EXPECT_EQ(6, manager_.getUnreadCount());

  heard_.clear();
  manager_.ignoreAllUnreadMsg();
  EXPECT_TRUE(heard_.all.empty());  // the caller notifies
  EXPECT_TRUE(manager_.unreadSessionMsgArray().empty());
  EXPECT_TRUE(manager_.unreadSystemMsgArray().empty());
  EXPECT_TRUE(manager_.unreadTeamMsgArray().empty());
  EXPECT_EQ(0, manager_.getUnreadCount());
}

TEST_F(UnreadTest, TeamEventWindowsComeFromTheFactoriesInOrder) {
  QStringList made;
  UnreadMsgManager::setTeamEventWindowFactories(
      {[&](const QString& team, const QString& inviter) {
         made << "invitation " + team + " " + inviter;
         return new QWidget;
       },
       [&](const QString& team, const QString& user) {
         made << "request " + team + " " + user;
         return new QWidget;
       },
       [&](const UnreadTeamObj& event) {
         made << QStringLiteral("command %1 %2").arg(event.teamCommand).arg(event.teamID);
         // An event that arrives while the windows open waits for the next round.
         PostTeamEvent(2, QStringLiteral("T4"), QStringLiteral("u6"), QString());
         return nullptr;  // a factory may open nothing
       }});
  PostTeamEvent(6, QStringLiteral("T1"), QStringLiteral("u2"), QStringLiteral("inviter7"));
  PostTeamEvent(5, QStringLiteral("T2"), QStringLiteral("u4"), QStringLiteral("key"));
  PostTeamEvent(1, QStringLiteral("T3"), QStringLiteral("u5"), QString());
  heard_.clear();
  manager_.showTeamSystemMessageViewController();
  UnreadMsgManager::setTeamEventWindowFactories({});
  EXPECT_EQ((QStringList{"invitation T1 inviter7", "request T2 u4", "command 1 T3"}), made);
  ASSERT_EQ(1u, manager_.unreadTeamMsgArray().size());
  EXPECT_EQ(QStringLiteral("T4"), manager_.unreadTeamMsgArray()[0].teamID);
  EXPECT_EQ((QStringList{vela_notification_update_unread_msg_to_ui,
                         vela_notification_update_unread_msg_to_ui}),
            heard_.names());
  for (QWidget* w : QApplication::topLevelWidgets()) w->close();
}

// Without the team windows installed an event opens nothing; it is still
// taken off the list.
TEST_F(UnreadTest, WithoutFactoriesNothingOpens) {
  PostTeamEvent(6, QStringLiteral("T1"), QStringLiteral("u2"), QStringLiteral("inviter7"));
  const QWidgetList before = QApplication::topLevelWidgets();
  manager_.showTeamSystemMessageViewController();
  EXPECT_EQ(before.size(), QApplication::topLevelWidgets().size());
  EXPECT_TRUE(manager_.unreadTeamMsgArray().empty());
}

// ------------------------------------------------------------- the pop-up

std::vector<int64_t> Tags(const StatusPopupViewController& popup) {
  std::vector<int64_t> out;
  for (const SessionPopupCellViewObj& row : popup.unreadMsgArray()) out.push_back(row.tag);
  return out;
}

TEST_F(UnreadTest, PopupWithNothingUnreadHasThreeRowsAndHeight70) {
  StatusPopupViewController popup(&manager_);
  popup.initUnreadMessage();
  EXPECT_EQ((std::vector<int64_t>{kPopupRowOpenZEM, kPopupRowSeparator, kPopupRowNoUnread}),
            Tags(popup));
  EXPECT_EQ(70.0, popup.calculateTableViewHeight());
  EXPECT_EQ(QStringLiteral("No unread messages"), popup.unreadMsgArray()[2].title);
  EXPECT_FALSE(popup.shouldSelectRow(1));
  EXPECT_FALSE(popup.shouldSelectRow(2));
  EXPECT_TRUE(popup.shouldSelectRow(0));
}

class PopupTest : public UnreadTest {
 protected:
  void SetUp() override {
    UnreadTest::SetUp();
    core_.names[QStringLiteral("u1")] = QStringLiteral("Alice");
    core_.presences[QStringLiteral("u1")] = 1;
    core_.team_names[QStringLiteral("t1")] = QStringLiteral("Sales");
    core_.notices[42] = {QStringLiteral("Fire drill"), false};
    core_.unread[QStringLiteral("u1")] = 120;
    core_.unread[QStringLiteral("t1")] = 10;
    PostTeamEvent(6, QStringLiteral("T1"), QStringLiteral("u2"), QString());
    PostTeamEvent(1, QStringLiteral("T2"), QStringLiteral("u3"), QString());
    PostUnread(QStringLiteral("42"), 9);
    PostUnread(QStringLiteral("u1"), 0);
    PostUnread(QStringLiteral("t1"), 1);
    heard_.clear();
  }
};

TEST_F(PopupTest, RowsHeightAndBadges) {
  StatusPopupViewController popup(&manager_);
  popup.initUnreadMessage();
  EXPECT_EQ((std::vector<int64_t>{kPopupRowOpenZEM, kPopupRowSeparator, kPopupRowTeamSystem,
                                  kPopupRowBroadcast, kPopupRowSeparator, kPopupRowContact,
                                  kPopupRowTeam, kPopupRowSeparator, kPopupRowIgnoreAll}),
            Tags(popup));
  const auto& rows = popup.unreadMsgArray();
  EXPECT_EQ(QStringLiteral("Team messages"), rows[2].title);
  EXPECT_EQ(2, rows[2].unreadCount);
  EXPECT_EQ(QStringLiteral("Fire drill"), rows[3].title);
  EXPECT_EQ(QStringLiteral("42"), rows[3].sessionID);
  EXPECT_EQ(QStringLiteral("Alice"), rows[5].title);
  EXPECT_EQ(QStringLiteral("Sales"), rows[6].title);
  EXPECT_EQ(QStringLiteral("TeamIcon.png"), rows[6].imageName);
  // 36, then every row but the open one, then 10.
  EXPECT_EQ(36 + (2 + 40 + 40 + 2 + 40 + 40 + 2 + 36) + 10, popup.calculateTableViewHeight());

  // The contact's 120 show "99+" on the wide badge, the team's 10 "10".
  popup.resize(StatusPopupViewController::kWidth, 300);
  popup.show();
  auto badge = [&](int row) {
    QWidget* cell = popup.statusTableView()->itemWidget(popup.statusTableView()->item(row));
    return std::make_pair(cell->findChild<QLabel*>(QStringLiteral("unreadMessageBKImageView")),
                          cell->findChild<QLabel*>(QStringLiteral("unreadMessageTextField")));
  };
  EXPECT_EQ(QStringLiteral("99+"), badge(5).second->text());
  EXPECT_EQ(36, badge(5).first->width());
  EXPECT_EQ(QStringLiteral("10"), badge(6).second->text());
  EXPECT_EQ(30, badge(6).first->width());
  zem_test::SaveScreenshot(&popup, "status-popup");
}

// A colleague's name, a team's name and a notice's title show in the
// pop-up's rows as their characters: no markup read or loaded, a character
// that reorders or hides text shown, one line.
TEST_F(UnreadTest, PopupRowsShowNamesAndTitlesAsTheirCharacters) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  cases.append({QStringLiteral("Bo\u202Eb"), QStringLiteral("Bo\uFFFDb")});
  cases.append({QStringLiteral("Fire\r\ndrill"), QStringLiteral("Fire drill")});
  core_.unread[QStringLiteral("u1")] = 1;
  core_.unread[QStringLiteral("t1")] = 1;
  for (const auto& [sent, shown] : cases) {
    SCOPED_TRACE(sent.toStdString());
    core_.names[QStringLiteral("u1")] = sent;
    core_.team_names[QStringLiteral("t1")] = sent;
    core_.notices[42] = {sent, false};
    PostUnread(QStringLiteral("42"), 9);
    PostUnread(QStringLiteral("u1"), 0);
    PostUnread(QStringLiteral("t1"), 1);
    StatusPopupViewController popup(&manager_);
    popup.initUnreadMessage();
    popup.resize(StatusPopupViewController::kWidth, 300);
    popup.show();
    QListWidget* list = popup.statusTableView();
    QStringList cells;
    for (int row = 0; row < list->count(); ++row) {
      QWidget* cell = list->itemWidget(list->item(row));
      if (cell->objectName() != QLatin1String("StatusBroadcastCellView") &&
          cell->objectName() != QLatin1String("StatusSessionCellView"))
        continue;
      cells << cell->objectName();
      EXPECT_EQ(shown, zem_test::ShownText(cell->findChild<QLabel*>(QStringLiteral("textField"))));
      // A screen reader reads the row as it shows.
      EXPECT_TRUE(list->item(row)->data(Qt::AccessibleTextRole).toString().startsWith(shown))
          << list->item(row)->data(Qt::AccessibleTextRole).toString().toStdString();
    }
    EXPECT_EQ(cells, (QStringList{"StatusBroadcastCellView", "StatusSessionCellView",
                                  "StatusSessionCellView"}));
    popup.grab();
  }
  EXPECT_FALSE(bait.touched());
}

TEST(StatusPopupBadge, WidthTextAndImageByCount) {
  struct Case {
    int64_t count;
    int width;
    const char* text;
    const char* image;
  };
  const Case cases[] = {
      {0, 22, "0", "unreadOneButtonBK.png"},       {9, 22, "9", "unreadOneButtonBK.png"},
      {10, 30, "10", "unreadTowButtonBK.png"},     {99, 30, "99", "unreadTowButtonBK.png"},
      {100, 36, "99+", "unreadThreeButtonBK.png"}, {120, 36, "99+", "unreadThreeButtonBK.png"},
  };
  QWidget cell;
  QLabel background(&cell), text(&cell);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    StatusPopupViewController::caluateUnreadButtonPosition(c.count, &background, &text, 57.8);
    EXPECT_EQ(QRect(67, 8, c.width, 26), background.geometry());
    EXPECT_EQ(QRect(67, 6, c.width, 26), text.geometry());
    EXPECT_EQ(QString::fromLatin1(c.text), text.text());
    EXPECT_EQ(QString::fromLatin1(c.image), background.property("imageName").toString());
  }
}

TEST_F(PopupTest, ChoosingRowsPostsAndDropsEntries) {
  StatusPopupViewController popup(&manager_);
  popup.initUnreadMessage();

  // The notice row: open, then the notice list; its entry goes.
  popup.selectRow(3);
  ASSERT_EQ((QStringList{open_zem, vela_notification_show_sessions,
                         vela_notification_update_unread_msg_to_ui}),
            heard_.names());
  const Notification& show = heard_.all[1];
  EXPECT_EQ(&popup, show.object);
  EXPECT_TRUE(CheckUserInfo(show.name, show.user_info).isEmpty());
  EXPECT_EQ(QStringLiteral("42"), show.user_info.value(session_view_controller_session_id));
  EXPECT_EQ(9, show.user_info.value(session_view_controller_session_type).toLongLong());
  EXPECT_EQ(QString(""), show.user_info.value(show_sessions_need_update_left).toString());
  EXPECT_TRUE(manager_.unreadSystemMsgArray().empty());

  heard_.clear();
  popup.selectRow(6);  // the team
  EXPECT_EQ(1, heard_.all[1].user_info.value(session_view_controller_session_type).toLongLong());
  EXPECT_EQ((std::vector<Entry>{{"u1", 0, 120}}), Entries(manager_.unreadSessionMsgArray()));

  heard_.clear();
  popup.selectRow(0);  // open
  EXPECT_EQ((QStringList{open_zem, vela_notificaiton_read_message_by_open_zem,
                         vela_notification_update_unread_msg_to_ui}),
            heard_.names());

  heard_.clear();
  popup.selectRow(1);  // a separator: nothing
  EXPECT_TRUE(heard_.all.empty());

  popup.selectRow(8);  // ignore all
  EXPECT_EQ((QStringList{vela_notification_update_unread_msg_to_ui, status_menu_item_ignore_all,
                         vela_notification_update_unread_msg_to_ui}),
            heard_.names());
  EXPECT_EQ(0, manager_.getUnreadCount());
}

// A screen reader names every row the keyboard reaches (the count its badge
// shows too); the list is named and says when nothing is unread.
TEST_F(PopupTest, RowsReachedByKeyboardAreNamed) {
  StatusPopupViewController popup(&manager_);
  popup.initUnreadMessage();
  popup.resize(StatusPopupViewController::kWidth, 300);
  popup.show();
  QListWidget* list = popup.statusTableView();
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(nullptr, a11y);
  EXPECT_EQ(QStringLiteral("Unread messages"), a11y->text(QAccessible::Name));
  EXPECT_EQ(QString(), a11y->text(QAccessible::Description));
  QStringList names;
  for (int i = 0; i < 6; ++i) {
    QTest::keyClick(list, Qt::Key_Down);
    QAccessibleInterface* row = a11y->focusChild();
    names << (row ? row->text(QAccessible::Name) : QStringLiteral("(none)"));
  }
  EXPECT_EQ((QStringList{"Open ZEM", "Team messages(2)", "Fire drill", "Alice(120)", "Sales(10)",
                         "Ignore All"}),
            names);

  // Nothing unread (the tray makes a new pop-up each time it opens).
  manager_.ignoreAllUnreadMsg();
  StatusPopupViewController empty(&manager_);
  empty.initUnreadMessage();
  empty.show();
  QListWidget* empty_list = empty.statusTableView();
  QAccessibleInterface* empty_a11y = QAccessible::queryAccessibleInterface(empty_list);
  ASSERT_NE(nullptr, empty_a11y);
  EXPECT_EQ(QStringLiteral("No unread messages"), empty_a11y->text(QAccessible::Description));
  QTest::keyClick(empty_list, Qt::Key_Down);
  QTest::keyClick(empty_list, Qt::Key_Down);
  ASSERT_NE(nullptr, empty_a11y->focusChild());
  EXPECT_EQ(QStringLiteral("Open ZEM"), empty_a11y->focusChild()->text(QAccessible::Name));
}

TEST_F(PopupTest, KeyboardSkipsSeparatorsAndReturnChooses) {
  StatusPopupViewController popup(&manager_);
  popup.initUnreadMessage();
  popup.resize(StatusPopupViewController::kWidth, 300);
  popup.show();
  QListWidget* list = popup.statusTableView();
  std::vector<int> visited;
  for (int i = 0; i < 8; ++i) {
    QTest::keyClick(list, Qt::Key_Down);
    visited.push_back(list->currentRow());
  }
  EXPECT_EQ((std::vector<int>{0, 2, 3, 5, 6, 8, 8, 8}), visited);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Up);
  EXPECT_EQ(3, list->currentRow());
  heard_.clear();
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ((QStringList{open_zem, vela_notification_show_sessions,
                         vela_notification_update_unread_msg_to_ui}),
            heard_.names());
  EXPECT_TRUE(manager_.unreadSystemMsgArray().empty());

  // The team-events row opens their windows and empties them.
  QTest::keyClick(list, Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_TRUE(manager_.unreadTeamMsgArray().empty());
}

}  // namespace
