// Incoming traffic through the right pane's routing on the real core over
// the fake link: person, team, team-notice and notice messages against the
// conversation on show, visible, minimised, another or none, and each team
// message mode; the sounds as the sound player plays them; switching away,
// searching and coming back to the window; the automatic answer while away
// as the frame the server reads.
#include "ui/session/message_router.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/util/property.h"
#include "biz/service/msglog/msglog_service.h"
#include "biz/service/preference/preference_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/session/session_records.h"
#include "biz/service/session/session_service.h"
#include "biz/service/team/team_records.h"
#include "biz/service/team/team_service.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/preference_store.h"
#include "ui/bridge/session_bridge.h"
#include "ui/bridge/team_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/mainwindow/play_message_sound.h"
#include "ui/session/conversation_view.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/fakes.h"
#include "ui/testing/recording_conversation.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using zem_test::HexBytes;
using zem_test::SentFrame;

using zem_test::RecordingConversation;

class RecordingPictures : public PictureReceiver {
 public:
  void receiveImage(const QString& body, int64_t serial) override {
    asked << QStringLiteral("%1@%2").arg(body).arg(serial);
  }
  QStringList asked;
};

class MessageRouterTest : public zem_test::BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    VELAUtil::setTimeZone(QTimeZone::utc());
    RegisterMessagingServices();
    ASSERT_TRUE(vela_->RegisterService(new TeamService()));
    pres_ = new PresService();
    ASSERT_TRUE(vela_->RegisterService(pres_));
    ASSERT_TRUE(vela_->RegisterService(new PreferenceService()));
    Property info;
    info.SetString(kTeamInfoName, "Team One");
    info.SetString(kTeamInfoValid, "1");
    vela_->SetDocItem(kTeamInfoDataset, "T1", info, false);
    SetMode(0);
    player_.createAVAudioPlayer();
    MessageRouter::PaneHooks hooks;
    hooks.showTag = [this](int tag, bool focus) { tags_ << QStringLiteral("%1%2").arg(tag).arg(focus ? "" : "-"); };
    hooks.doSearch = [this](const QString& text) { searches_ << text; };
    hooks.shownBroadcastSerial = [this] { return broadcast_shown_; };
    router_ = std::make_unique<MessageRouter>(std::move(hooks));
    router_->setPictureReceiver(&pictures_);
    router_->initListenEvent();
    Heard();
    tags_.clear();
  }
  void TearDown() override {
    router_.reset();
    VELAUtil::setTimeZone(QTimeZone());
    BridgeTest::TearDown();
  }

  void SetMode(uint32_t mode) {
    Property row;
    row.SetUint32(kTeamUserRole, kTeamRoleMember);
    row.SetString(kTeamUserValid, "1");
    row.SetString(kTeamUserMsgMode, std::to_string(mode));
    vela_->SetDocItem(kTeamListDataset, "T1:alice@demo.zem", row, false);
  }
  void SetAway(uint32_t state) { pres_->SetUserPres("alice@demo.zem", state); }

  static void Post(const char* name, const QVariantMap& info) {
    NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name), nullptr, info);
  }
  int64_t Store(const std::string& id, uint32_t type, const std::string& body) {
    HistoryRecord r;
    r.id = id;
    r.msg_type = type;
    r.msg_body = body;
    r.read = false;
    return ChatHistory::current().insert(r);
  }
  // (name, id, type, selected) of every list notification heard, one text
  // each: "left T1 1 sel", "unread T1 1".
  QStringList ListNotices() {
    QStringList out;
    for (const Notification& n : Heard()) {
      const QString id = n.user_info.value(session_view_controller_session_id).toString();
      const QString type = n.user_info.value(session_view_controller_session_type).toString();
      if (n.name == QLatin1String(vela_notification_update_by_session_msg)) {
        EXPECT_TRUE(CheckUserInfo(n.name, n.user_info).isEmpty());
        EXPECT_TRUE(n.user_info.value(need_remove_history).toBool());
        out << QStringLiteral("left %1 %2%3").arg(id, type,
                                                   n.user_info.value(left_need_selected_cell).toBool()
                                                       ? QStringLiteral(" sel")
                                                       : QString());
      } else if (n.name == QLatin1String(vela_notification_update_unread_msg)) {
        out << QStringLiteral("unread %1 %2").arg(id, type);
      } else if (n.name == QLatin1String(vela_notification_update_by_reload_data)) {
        out << QStringLiteral("reload %1 %2").arg(id, type);
      }
    }
    return out;
  }

  PresService* pres_ = nullptr;
  zem_test::RecordingSoundSink sink_;
  PlayMessageSound player_;
  RecordingConversation view_;
  RecordingPictures pictures_;
  std::unique_ptr<MessageRouter> router_;
  QStringList tags_, searches_;
  QString broadcast_shown_;
};

enum class State { kVisible, kMinimised, kOther, kNone };

// Puts the conversation view in |state| for |id| (the pane on the
// conversation page unless there is none).
void Arrange(MessageRouter& router, RecordingConversation& view, State state, const QString& id) {
  view = RecordingConversation();
  if (state == State::kNone) {
    router.setConversationView(nullptr);
    router.showRightViewByTag(MessageRouter::kTagDepartment);
    return;
  }
  router.setConversationView(&view);
  view.id = state == State::kOther ? QStringLiteral("someone@demo.zem") : id;
  view.window_visible = state != State::kMinimised;
  router.showRightViewByTag(MessageRouter::kTagSession);
}

// Person and team messages, each state and team mode: shown (and read)
// only in the visible conversation, and for a team in mode 2 also in a
// minimised one; the list and counters told (with the selection flag)
// unless a mode-2 team took it in silently; a mode-2 team's message read in
// the history when its conversation is not on show. A notice of the user's
// own action is announced as any other and stored read: it never counts.
TEST_F(MessageRouterTest, MessagesAreShownOrAnnouncedByStateAndTeamMode) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(14, 40, 5), QTimeZone::utc()));
  struct Case {
    const char* kind;  // "person", "team", "notice", "own notice"
    int mode;          // team message mode
    State state;
    bool shown, told, read_in_history;
  };
  const Case cases[] = {
      {"person", 0, State::kVisible, true, true, false},
      {"person", 0, State::kMinimised, false, true, false},
      {"person", 0, State::kOther, false, true, false},
      {"person", 0, State::kNone, false, true, false},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (const char* kind : {"team", "notice", "own notice"}) {
    const bool own = std::string(kind) == "own notice";
    for (int mode = 0; mode <= 3; ++mode) {
      const bool silent = mode == 2;
      all.push_back({kind, mode, State::kVisible, true, !silent, own});
      all.push_back({kind, mode, State::kMinimised, silent, !silent, own});
      all.push_back({kind, mode, State::kOther, false, !silent, silent || own});
      all.push_back({kind, mode, State::kNone, false, true, own});
    }
  }
  const char* state_names[] = {"visible", "minimised", "other", "none"};
  for (const Case& c : all) {
    SCOPED_TRACE(std::string(c.kind) + " mode " + std::to_string(c.mode) + " " +
                 state_names[static_cast<int>(c.state)]);
    const bool person = std::string(c.kind) == "person";
    const QString id = person ? QStringLiteral("bob@demo.zem") : QStringLiteral("T1");
    const QString type = person ? QStringLiteral("0") : QStringLiteral("1");
    SetMode(static_cast<uint32_t>(c.mode));
    Arrange(*router_, view_, c.state, id);
    Heard();
    sink_.played.clear();
    pictures_.asked.clear();

    int64_t serial = 0;
    if (person) {
      serial = Store("bob@demo.zem", kHistoryTypeChat, "hi");
      Post(vela_notification_session_msg, {{session_msg_from_key, id},
                                           {session_msg_time_key, "2026-12-13 14:40:05"},
                                           {session_msg_body_key, "hi"},
                                           {session_msg_serial_key, qint64(serial)},
                                           {session_msg_ssid_key, ""}});
    } else if (std::string(c.kind) == "team") {
      serial = Store("T1", kHistoryTypeTeam, "hi team");
      Post(vela_notification_team_receive_msg, {{team_session_msg_tid_key, id},
                                                {team_session_msg_uid_key, "bob@demo.zem"},
                                                {team_session_msg_time_key, "2026-12-13 14:40:05"},
                                                {team_session_msg_body_key, "hi team"},
                                                {team_session_msg_serial_key, qint64(serial)}});
    } else {
      Post(vela_notification_team_notice,
           {{team_notice_team_id, id},
            {team_notice_content, "bob joined"},
            {team_notice_own_action, std::string(c.kind) == "own notice"}});
      const std::optional<HistoryRecord> notice = ChatHistory::current().last("T1", 3);
      ASSERT_TRUE(notice);
      serial = notice->serial;
      EXPECT_EQ(kHistorySubtypeTeamNotice, notice->msg_subtype);
      EXPECT_EQ("bob joined", notice->msg_body);
      EXPECT_EQ("bob joined", notice->msg_from);
      EXPECT_EQ("", notice->msg_from_uid);
      EXPECT_EQ("", notice->msg_font);
      EXPECT_EQ(VELAUtil::convertStringToTime("2026-12-13 14:40:05").ToInternalValue(),
                notice->msg_time);
    }

    if (c.shown) {
      ASSERT_EQ(1u, view_.shown.size());
      EXPECT_EQ(serial, view_.shown[0].serial);
      EXPECT_EQ((QStringList{"show", "read"}), view_.calls);
    } else {
      EXPECT_TRUE(view_.calls.isEmpty()) << view_.calls.join(',').toStdString();
    }
    const bool selected = c.state == State::kVisible || c.state == State::kMinimised;
    const QStringList told = {
        QStringLiteral("left %1 %2%3").arg(id, type, selected ? QStringLiteral(" sel") : QString()),
        QStringLiteral("unread %1 %2").arg(id, type)};
    EXPECT_EQ(c.told ? told : QStringList(), ListNotices());
    EXPECT_EQ(c.told ? QStringList{"message"} : QStringList{}, sink_.played);
    const std::optional<HistoryRecord> row = ChatHistory::current().bySerial(serial);
    ASSERT_TRUE(row);
    EXPECT_EQ(c.read_in_history, row->read);
    if (person || std::string(c.kind) == "team") {
      const QString body = person ? QStringLiteral("hi") : QStringLiteral("hi team");
      EXPECT_EQ(QStringList{QStringLiteral("%1@%2").arg(body).arg(serial)}, pictures_.asked);
    }
  }
}

// A company notice: the list (never selected) and counters under its
// serial as text, the "system" sound; nothing shown.
TEST_F(MessageRouterTest, CompanyNoticeIsAnnouncedUnderItsSerial) {
  for (State state : {State::kVisible, State::kNone}) {
    Arrange(*router_, view_, state, QStringLiteral("42"));
    Heard();
    sink_.played.clear();
    Post(vela_notification_get_broadcast_message,
         {{broadcast_message_title_key, "Holiday"},
          {broadcast_message_content_key, "Closed on Friday"},
          {broadcast_message_time_key, "2026-12-13 14:40:05"},
          {broadcast_message_serial_key, qint64(42)}});
    EXPECT_EQ((QStringList{"left 42 9", "unread 42 9"}), ListNotices());
    EXPECT_EQ(QStringList{"system"}, sink_.played);
    EXPECT_TRUE(view_.calls.isEmpty());
  }
}

// A message the bridge could not store (serial 0 or -1) is shown from the
// notification's own fields, never as an empty record.
TEST_F(MessageRouterTest, UnstoredMessageIsShownFromTheNotification) {
  for (qint64 serial : {qint64(0), qint64(-1)}) {
    Arrange(*router_, view_, State::kVisible, QStringLiteral("bob@demo.zem"));
    Post(vela_notification_session_msg, {{session_msg_from_key, "bob@demo.zem"},
                                         {session_msg_time_key, "2026-12-13 14:40:05"},
                                         {session_msg_body_key, "hi there"},
                                         {session_msg_serial_key, serial},
                                         {session_msg_ssid_key, ""}});
    ASSERT_EQ(1u, view_.shown.size()) << serial;
    EXPECT_EQ("hi there", view_.shown[0].msg_body);
    EXPECT_EQ("bob@demo.zem", view_.shown[0].msg_from_uid);
    EXPECT_EQ("bob@demo.zem", view_.shown[0].id);
    EXPECT_EQ(VELAUtil::convertStringToTime("2026-12-13 14:40:05").ToInternalValue(),
              view_.shown[0].msg_time);

    Arrange(*router_, view_, State::kVisible, QStringLiteral("T1"));
    Post(vela_notification_team_receive_msg, {{team_session_msg_tid_key, "T1"},
                                              {team_session_msg_uid_key, "carol@demo.zem"},
                                              {team_session_msg_time_key, "2026-12-13 14:40:05"},
                                              {team_session_msg_body_key, "hi team"},
                                              {team_session_msg_serial_key, serial}});
    ASSERT_EQ(1u, view_.shown.size()) << serial;
    EXPECT_EQ("hi team", view_.shown[0].msg_body);
    EXPECT_EQ("carol@demo.zem", view_.shown[0].msg_from_uid);
    EXPECT_EQ(kHistoryTypeTeam, view_.shown[0].msg_type);
  }
}

// Through the real bridges: a person message from the link is stored,
// routed and shown with its serial.
TEST_F(MessageRouterTest, BridgedMessagesReachTheOpenConversation) {
  Arrange(*router_, view_, State::kVisible, QStringLiteral("bob@demo.zem"));
  SessionReceiveMsgParam param;
  param.sender_ = "bob@demo.zem";
  param.message_.SetUint32(kMsgTagType, 1);
  param.message_.SetString(kMsgTagText, "hello alice");
  param.message_.SetString(kMsgTagTime, "2026-12-13 14:40:05");
  OnSessionMsgReceived(&param);
  Heard();
  ASSERT_EQ(1u, view_.shown.size());
  EXPECT_GT(view_.shown[0].serial, 0);
  EXPECT_EQ("hello alice", view_.shown[0].msg_body);
  EXPECT_EQ(view_.shown[0], *ChatHistory::current().bySerial(view_.shown[0].serial));
}

// A message stored and announced while the bridge stores the next ones
// (its write holds the history) is shown at once, as the history keeps it
// (its font too): the GUI thread reads it beside the writer and does not
// wait for the write.
TEST_F(MessageRouterTest, AnArrivingMessageIsShownWhileTheHistoryIsWritten) {
  auto* history = static_cast<MsgLogService*>(GetService<IMsgLogService>());
  ASSERT_NE(nullptr, history);
  Arrange(*router_, view_, State::kVisible, QStringLiteral("bob@demo.zem"));
  auto store = [](const char* body) {
    HistoryRecord r;
    r.id = r.msg_from_uid = r.msg_from = "bob@demo.zem";
    r.msg_body = body;
    r.msg_font = "Helvetica,18,0,0,0,0,0,0,0";
    r.read = false;
    return ChatHistory::current().insert(r);
  };
  auto announce = [](int64_t serial, const char* body) {
    Post(vela_notification_session_msg, {{session_msg_from_key, "bob@demo.zem"},
                                         {session_msg_time_key, "2026-12-13 14:40:05"},
                                         {session_msg_body_key, body},
                                         {session_msg_serial_key, qint64(serial)},
                                         {session_msg_ssid_key, ""}});
  };
  announce(store("first"), "first");
  const int64_t second = store("second");
  ASSERT_GT(second, 0);

  // The next write waits in the history (at most 20 s, so a reader that
  // waits for it ends) until the message is shown.
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = true, held = false, go = false;
  history->SetWriteHookForTesting([&] {
    std::unique_lock<std::mutex> lock(mutex);
    if (!armed) return;
    armed = false;
    held = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return go; });
    held = false;
  });
  std::thread writer([history] {
    MsgLog next;
    next.id = next.msg_from_uid = next.msg_from = "carol@demo.zem";
    next.msg_body = "next";
    next.readed = 0;
    history->InsertMsgLog(next);
  });
  bool shown_while_held = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
  }
  announce(second, "second");
  {
    std::lock_guard<std::mutex> lock(mutex);
    shown_while_held = held && view_.shown.size() == 2;
    go = true;
    changed.notify_all();
  }
  writer.join();
  history->SetWriteHookForTesting(nullptr);
  EXPECT_TRUE(shown_while_held) << "the message waited for the history's writer";
  ASSERT_EQ(2u, view_.shown.size());
  const std::optional<HistoryRecord> stored = ChatHistory::current().bySerial(second);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, view_.shown[1]);
  EXPECT_EQ("Helvetica,18,0,0,0,0,0,0,0", view_.shown[1].msg_font);
}

// Removing a session from the recent list returns the pane to the
// directory only when it is the one on show.
TEST_F(MessageRouterTest, SwitchingAwayFromTheShownSessionReturnsToTheDirectory) {
  struct Case {
    State state;
    bool hidden;
    QString id;
    int type;
    QString broadcast;
    bool back;
  };
  const Case cases[] = {
      {State::kVisible, false, "bob@demo.zem", 0, "", true},
      {State::kMinimised, false, "bob@demo.zem", 0, "", true},
      {State::kVisible, true, "bob@demo.zem", 0, "", false},
      {State::kOther, false, "bob@demo.zem", 0, "", false},
      {State::kNone, false, "bob@demo.zem", 0, "", false},
      {State::kNone, false, "42", 9, "42", true},
      {State::kNone, false, "42", 9, "41", false},
      {State::kVisible, false, "42", 9, "", false},  // a conversation id equal to a serial
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString() + " " + std::to_string(static_cast<int>(c.state)));
    Arrange(*router_, view_, c.state, c.id);
    view_.hidden = c.hidden;
    broadcast_shown_ = c.broadcast;
    router_->showRightViewByTag(c.type == 9 ? MessageRouter::kTagBroadcast
                                            : MessageRouter::kTagSession);
    Post(vela_notificaiton_switch_sessions,
         {{session_view_controller_session_id, c.id},
          {session_view_controller_session_type, qint64(c.type)}});
    EXPECT_EQ(c.back, router_->showType() == MessageRouter::kTagDepartment);
  }
}

// The search text shows the search page without taking the keyboard and
// hands the text on; an empty text returns to the page before.
TEST_F(MessageRouterTest, SearchTextShowsTheSearchPageAndEmptyReturns) {
  router_->showRightViewByTag(MessageRouter::kTagTeam);
  tags_.clear();
  for (const char* text : {"b", "bo", ""})
    Post(vela_notification_search_user_info, {{search_user_info_text, text}});
  EXPECT_EQ((QStringList{"7-", "7-", "3-"}), tags_);
  EXPECT_EQ((QStringList{"b", "bo"}), searches_);
  EXPECT_EQ(MessageRouter::kTagTeam, router_->showType());
}

// Coming back to the window reloads the conversation on show only when it
// has an unread message.
TEST_F(MessageRouterTest, ComingBackReloadsOnlyWithUnreadMessages) {
  struct Case {
    State state;
    bool hidden;
    int64_t unread;
    bool reloads;
  };
  const Case cases[] = {
      {State::kVisible, false, 1, true},  {State::kMinimised, false, 3, true},
      {State::kVisible, false, 0, false}, {State::kVisible, true, 2, false},
      {State::kNone, false, 2, false},
  };
  for (const Case& c : cases) {
    Arrange(*router_, view_, c.state, QStringLiteral("T1"));
    view_.type = 1;
    view_.hidden = c.hidden;
    view_.unread = c.unread;
    Heard();
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(vela_notificaiton_read_message_by_open_zem));
    EXPECT_EQ(c.reloads ? QStringList{"reload"} : QStringList{}, view_.calls);
    EXPECT_EQ(c.reloads ? (QStringList{"reload T1 1", "unread T1 1"}) : QStringList{},
              ListNotices());
  }
}

// The picture tick every 5 seconds on the pane's clock while a picture is
// awaited, and none once the timer is gone.
TEST_F(MessageRouterTest, PictureTickEveryFiveSeconds) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(14, 40, 0), QTimeZone::utc()));
  Arrange(*router_, view_, State::kVisible, QStringLiteral("bob@demo.zem"));
  router_->setPicturesAwaited(true);
  router_->startUpdateImageTimer();
  clock.Advance(4999);
  EXPECT_TRUE(view_.calls.isEmpty());
  clock.Advance(1);
  clock.Advance(5000);
  EXPECT_EQ((QStringList{"tick", "tick"}), view_.calls);
  router_->destroyUpdateImageTimer();
  EXPECT_FALSE(router_->imageTimerActive());
  clock.Advance(10000);
  EXPECT_EQ(2, view_.calls.size());
}

// The tick has work only while a conversation view is set and awaits a
// picture: it waits for both (an idle window does not wake for it), stops
// when either goes and comes back when both hold again.
TEST_F(MessageRouterTest, PictureTickOnlyWhileAPictureIsAwaited) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(14, 40, 0), QTimeZone::utc()));
  Arrange(*router_, view_, State::kNone, QStringLiteral("bob@demo.zem"));
  router_->startUpdateImageTimer();
  router_->setPicturesAwaited(true);
  EXPECT_FALSE(router_->imageTimerActive());
  clock.Advance(10000);
  Arrange(*router_, view_, State::kVisible, QStringLiteral("bob@demo.zem"));
  EXPECT_TRUE(router_->imageTimerActive());
  clock.Advance(5000);
  EXPECT_EQ(QStringList{"tick"}, view_.calls);
  router_->setConversationView(nullptr);
  EXPECT_FALSE(router_->imageTimerActive());
  router_->setConversationView(&view_);
  clock.Advance(5000);
  EXPECT_EQ((QStringList{"tick", "tick"}), view_.calls);

  router_->setPicturesAwaited(false);
  EXPECT_FALSE(router_->imageTimerActive());
  clock.Advance(20000);
  EXPECT_EQ(2, view_.calls.size());
  router_->setPicturesAwaited(true);
  clock.Advance(5000);
  EXPECT_EQ(3, view_.calls.size());
}

// The automatic answer: only while away, with the switch not off, to a
// message not itself holding the title; an unset switch is written on, an
// empty text becomes the default one. The answer is the session frame of
// the title and the text in the send font.
TEST_F(MessageRouterTest, AutoReplyWhileAwayOnly) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 12, 13), QTime(14, 40, 5), QTimeZone::utc()));
  const std::string title = MessageRouter::kAutoReplyTitle;
  const std::string fallback = LocalizedString("PREFERENCE_AUTOREPLY_CONTENT").toStdString();
  struct Case {
    uint32_t presence, stored_switch;
    const char* stored_text;
    std::string body;
    std::string reply;  // empty: none
    uint32_t switch_after;
  };
  const Case cases[] = {
      {258, 0, "", "hi", title + fallback, 1},
      {258, 1, "Back at 3", "hi", title + "Back at 3", 1},
      {258, 2, "Back at 3", "hi", "", 2},
      {257, 1, "Back at 3", "hi", "", 1},
      {1, 1, "Back at 3", "hi", "", 1},
      {258, 1, "Back at 3", title + "Away", "", 1},
      {258, 1, "Back at 3", "re: " + title + "x", "", 1},
      {258, 1, "Back at 3", "[Auto-reply]", title + "Back at 3", 1},  // not the whole title
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " presence " + std::to_string(c.presence));
    SetAway(c.presence);
    PreferenceStore::current().setNumber(PreferenceKey::AutoReply, c.stored_switch);
    PreferenceStore::current().setText(PreferenceKey::AutoReplyContent, c.stored_text);
    TakeSent();
    router_->onAutoReplySessionMessage(QStringLiteral("bob@demo.zem"), QString::fromStdString(c.body));
    const std::vector<SentFrame> sent = TakeSent();
    if (c.reply.empty()) {
      EXPECT_TRUE(sent.empty());
    } else {
      ASSERT_EQ(1u, sent.size());
      // Unwritten colour keys read 0.
      const std::string font = "Times-Roman;-14;400;0;0;0;0;0;0";
      auto var = [](const std::string& s) {
        return std::string{char(s.size() & 0xFF), char(s.size() >> 8)} + s;
      };
      EXPECT_EQ(sent[0], (SentFrame{50, 7, "",
                                    HexBytes("0c 00 'bob@demo.zem' | 06 00 00 00"
                                             "02 00 32 00 | 01 00 '1'"
                                             "04 00 32 00") +
                                        var(c.reply) + HexBytes("08 00 32 00") +
                                        var(VELAUtil::getMsgTimeFullString().toStdString()) +
                                        HexBytes("09 00 32 00") + var(font) +
                                        HexBytes("14 00 32 00 | 01 00 '1'"
                                                 "15 00 32 00 | 01 00 '1'")}));
    }
    EXPECT_EQ(c.switch_after,
              PreferenceStore::current().number(PreferenceKey::AutoReply).value_or(99));
  }
  // The default text was written back.
  SetAway(258);
  PreferenceStore::current().setText(PreferenceKey::AutoReplyContent, "");
  router_->onAutoReplySessionMessage(QStringLiteral("bob@demo.zem"), QStringLiteral("hi"));
  EXPECT_EQ(fallback,
            PreferenceStore::current().text(PreferenceKey::AutoReplyContent).value_or(""));
}

}  // namespace
