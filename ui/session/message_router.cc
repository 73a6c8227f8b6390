/*
 * Routes incoming notifications to the conversation view, the recent-session list and the sound
 * player. Each handler reads its notification's user_info, prefers the message row the history
 * stored under the announced serial and uses one built from the notification otherwise, and then
 * decides whether to show the message at once, mark it read, or update the left list, the unread
 * status and play a sound. It also sends the automatic answer while away, gates the picture tick
 * on three flags, and remembers the right pane's current and previous page so that leaving the
 * search page restores the page shown before it.
 */
#include "ui/session/message_router.h"

#include <string>

#include "base/util/log.h"

#include "ui/bridge/chat_sender.h"
#include "ui/bridge/core_session.h"
#include "ui/bridge/own_presence.h"
#include "ui/bridge/preference_store.h"
#include "ui/bridge/session_bridge.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/clock.h"
#include "ui/session/conversation_view.h"
#include "ui/session/message_font.h"
#include "ui/session/session_msg_helper.h"
#include "ui/models/model_sources.h"
#include "ui/team/team_helper.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;

// The message mode of a team whose messages are taken in without notice.
constexpr int kTeamModeSilent = 2;
// Values of the auto-reply preference: off disables answering, and any value other than off or on
// is rewritten to on.
constexpr uint32_t kSwitchOff = UserPreferences::kOff;
constexpr uint32_t kSwitchOn = UserPreferences::kOn;

// A missing key reads as an empty string here and as 0 in Serial; a serial of 0 then counts as not
// stored.
QString Str(const Notification& n, const char* key) { return n.user_info.value(key).toString(); }
int64_t Serial(const Notification& n, const char* key) {
  return n.user_info.value(key).toLongLong();
}

// A message as its notification carries it, for one the history did not
// keep.
HistoryRecord FromNotification(const QString& id, uint32_t type, const QString& from,
                               const QString& body, const QString& time_text) {
  // For a team message, id is the team id and from is the member's uid. The team id is also passed
  // to authorName for team messages, and the display name falls back to the uid when no name or an
  // empty one comes back.
  HistoryRecord r;
  r.id = id.toStdString();
  r.msg_type = type;
  r.msg_from_uid = from.toStdString();
  if (!from.isEmpty()) {
    const std::optional<std::string> name = ChatSender::current().authorName(
        r.msg_from_uid, type == kHistoryTypeTeam ? r.id : std::string());
    r.msg_from = name && !name->empty() ? *name : r.msg_from_uid;
  }
  r.msg_body = body.toStdString();
  r.msg_time = VELAUtil::convertStringToTime(time_text.toStdString()).ToInternalValue();
  // Marked unread since it was not shown when it arrived; the history copy, when one exists, is
  // used in its place.
  r.read = false;
  return r;
}

}  // namespace

MessageRouter::MessageRouter(PaneHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)) {}

// Stops the repeating tick before destruction, since its callback captures this.
MessageRouter::~MessageRouter() { destroyUpdateImageTimer(); }

void MessageRouter::initListenEvent() {
  // The session service's receive callback is registered before the observers that handle what it
  // posts.
  RegisterSessionMsgCallback();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  auto observe = [&](const char* name, void (MessageRouter::*handler)(const Notification&)) {
    center.addObserver(QString::fromLatin1(name), nullptr,
                       [this, handler](const Notification& n) { (this->*handler)(n); }, this);
  };
  observe(vela_notification_session_msg, &MessageRouter::onReceiveSessionMessage);
  observe(vela_notification_team_receive_msg, &MessageRouter::onReceiveTeamMessage);
  observe(vela_notification_get_broadcast_message, &MessageRouter::onReceiveSystemMessage);
  observe(vela_notificaiton_switch_sessions, &MessageRouter::onSwitchSessions);
  observe(vela_notification_search_user_info, &MessageRouter::onSearchUserInfo);
  observe(vela_notificaiton_read_message_by_open_zem, &MessageRouter::onReadMessageByOpenZEM);
  observe(vela_notification_team_notice, &MessageRouter::onTeamNotice);
}

void MessageRouter::setConversationView(ConversationView* view) {
  conversation_ = view;
  // Setting or clearing the view re-evaluates the tick, so a null view stops it.
  updateImageTimer();
}

void MessageRouter::startUpdateImageTimer() {
  image_timer_wanted_ = true;
  updateImageTimer();
}

void MessageRouter::destroyUpdateImageTimer() {
  image_timer_wanted_ = false;
  updateImageTimer();
}

void MessageRouter::setPicturesAwaited(bool awaited) {
  pictures_awaited_ = awaited;
  updateImageTimer();
}

void MessageRouter::updateImageTimer() {
  // The tick runs only while it is wanted, a view is set and pictures are awaited; dropping any
  // one of these stops it and frees the timer.
  const bool run = image_timer_wanted_ && conversation_ && pictures_awaited_;
  if (run && !image_timer_) {
    image_timer_ = Clock::current().startRepeating(kImageTimerMs, [this] {
      // The view is checked again on each tick because it can be cleared between ticks.
      if (conversation_) conversation_->onUpdateImageTimer();
    });
  } else if (!run && image_timer_) {
    image_timer_->stop();
    image_timer_.reset();
  }
}

bool MessageRouter::imageTimerActive() const { return image_timer_ && image_timer_->isActive(); }

void MessageRouter::showRightViewByTag(int tag, bool take_focus) {
  // Moving from one search to another keeps the page shown before the search: session (4), then
  // search (7), then search again leaves pre_show_type_ at 4.
  if (show_type_ != kTagSearch) pre_show_type_ = show_type_;
  show_type_ = tag;
  ZLOG(qbase::kLogNormal, "right pane shows page %d", tag);
  if (hooks_.showTag) hooks_.showTag(tag, take_focus);
  if (tag != kTagSearch)
    NotificationCenter::defaultCenter().postNotification(
        QString::fromLatin1(vela_notification_empty_search_field));
}

int64_t MessageRouter::saveTeamNoticeMsgLog(const QString& team_id, const QString& text,
                                            bool read) {
  // -1 means not stored, either for lack of a core session or for lack of a team service;
  // onTeamNotice then drops the notice.
  if (!CoreSession::current().hasCore() || !ModelSources::current().hasTeamService()) return -1;
  return ChatHistory::current().insertTeamNotice(team_id.toStdString(), text.toStdString(),
                                                 VELAUtil::getCurrentTime().ToInternalValue(),
                                                 read);
}

bool MessageRouter::showsSession(const QString& id) const {
  // Requires only that the view itself is not hidden; whether its window is visible is checked
  // separately in showsSessionVisibly.
  return conversation_ && !conversation_->sessionID().isEmpty() && !conversation_->isHidden() &&
         conversation_->sessionID() == id;
}

bool MessageRouter::showsSessionVisibly(const QString& id) const {
  return showsSession(id) && conversation_->isWindowVisible();
}

bool MessageRouter::selectionFlag(const QString& id) const {
  // Unlike showsSession, this ignores visibility but requires the conversation page to be the one
  // shown.
  return conversation_ && !conversation_->sessionID().isEmpty() && show_type_ == kTagSession &&
         conversation_->sessionID() == id;
}

HistoryRecord MessageRouter::RecordOr(int64_t serial, const HistoryRecord& fallback) {
  // A serial of 0 or below means the bridge stored nothing, so the record built from the
  // notification is used.
  if (serial > 0) {
    // Read beside the history's writer: in a burst the bridge stores the
    // next messages while this one is shown.
    if (std::optional<HistoryRecord> stored = ChatHistory::current().bySerialBeside(serial))
      return *stored;
  }
  return fallback;
}

void MessageRouter::show(const HistoryRecord& record) {
  // Callers must have a non-null conversation_; each caller reaches this only after showsSession
  // or showsSessionVisibly returned true.
  conversation_->receiveSessionMsg(record);
  conversation_->setAllMessagesAsRead();
}

void MessageRouter::PlaySound(const char* sound) {
  NotificationCenter::defaultCenter().postNotification(
      QString::fromLatin1(vela_notificaiton_play_sound), nullptr,
      {{QString::fromLatin1(play_sound_type), QString::fromLatin1(sound)}});
}

void MessageRouter::onReceiveSessionMessage(const Notification& n) {
  if (!CoreSession::current().hasCore()) return;
  // For a person message, the sender's uid is also the session id checked against the view.
  const QString sender = Str(n, session_msg_from_key);
  const QString body = Str(n, session_msg_body_key);
  const int64_t serial = Serial(n, session_msg_serial_key);
  // Pictures in the body are handed over before the message is shown, with the same serial.
  if (pictures_) pictures_->receiveImage(body, serial);
  if (showsSessionVisibly(sender)) {
    show(RecordOr(serial, FromNotification(sender, kHistoryTypeChat, sender, body,
                                           Str(n, session_msg_time_key))));
  }
  SessionMsgHelper::notifyUpdateLeftBySessionID(sender, SessionMsgHelper::kSessionPerson,
                                                selectionFlag(sender), true);
  SessionMsgHelper::notifyUpdateStatusByMsg(sender, SessionMsgHelper::kSessionPerson);
  // The answer is attempted for every person message; onAutoReplySessionMessage itself checks the
  // switch, the away state and the title.
  onAutoReplySessionMessage(sender, body);
  PlaySound(kSoundMessage);
}

void MessageRouter::onReceiveTeamMessage(const Notification& n) {
  if (!CoreSession::current().hasCore()) return;
  const QString team_id = Str(n, team_session_msg_tid_key);
  const QString body = Str(n, team_session_msg_body_key);
  const int64_t serial = Serial(n, team_session_msg_serial_key);
  if (pictures_) pictures_->receiveImage(body, serial);
  // The fallback record uses the team id as its id and the member uid from the notification as its
  // author.
  receiveTeamMessage(team_id, serial,
                     FromNotification(team_id, kHistoryTypeTeam, Str(n, team_session_msg_uid_key),
                                      body, Str(n, team_session_msg_time_key)));
}

void MessageRouter::receiveTeamMessage(const QString& team_id, int64_t serial,
                                       const HistoryRecord& fallback) {
  // With no view, or a view without a session, every team message, silent or not, falls through to
  // the list update and sound.
  if (conversation_ && !conversation_->sessionID().isEmpty()) {
    const int mode = TeamHelper::getTeamMsgMode(team_id);
    if (showsSession(team_id)) {
      // In the shown team's session, a silent team is shown even in a hidden window and returns
      // without list update or sound. A non-silent team is shown only in a visible window and then
      // still updates the list and plays the sound.
      if (conversation_->isWindowVisible() || mode == kTeamModeSilent) {
        show(RecordOr(serial, fallback));
        if (mode == kTeamModeSilent) return;
      }
    } else if (mode == kTeamModeSilent) {
      // A silent team's message for another session is marked read and produces no sound or list
      // update; with no stored row there is nothing to mark.
      if (serial > 0) ChatHistory::current().markOneRead(serial);
      return;
    }
  }
  SessionMsgHelper::notifyUpdateLeftBySessionID(team_id, SessionMsgHelper::kSessionTeam,
                                                selectionFlag(team_id), true);
  SessionMsgHelper::notifyUpdateStatusByMsg(team_id, SessionMsgHelper::kSessionTeam);
  PlaySound(kSoundMessage);
}

void MessageRouter::onTeamNotice(const Notification& n) {
  if (!CoreSession::current().hasCore()) return;
  const QString team_id = Str(n, team_notice_team_id);
  const QString text = Str(n, team_notice_content);
  // The user's own action (a board she changed) is no news to her.
  const bool own_action = n.user_info.value(team_notice_own_action).toBool();
  const int64_t serial = saveTeamNoticeMsgLog(team_id, text, own_action);
  if (serial < 0) return;
  HistoryRecord notice;
  notice.id = team_id.toStdString();
  notice.msg_type = kHistoryTypeTeam;
  notice.msg_subtype = kHistorySubtypeTeamNotice;
  // The notice text doubles as the author shown, since a notice has no member sender.
  notice.msg_from = notice.msg_body = text.toStdString();
  notice.msg_time = VELAUtil::getCurrentTime().ToInternalValue();
  notice.read = own_action;
  receiveTeamMessage(team_id, serial, notice);
}

void MessageRouter::onReceiveSystemMessage(const Notification& n) {
  if (!CoreSession::current().hasCore()) return;
  // A company notice's session id is its serial as text, and it is never marked selected in the
  // list.
  const QString serial = QString::number(Serial(n, broadcast_message_serial_key));
  SessionMsgHelper::notifyUpdateLeftBySessionID(serial, SessionMsgHelper::kSessionBroadcast, false,
                                                true);
  SessionMsgHelper::notifyUpdateStatusByMsg(serial, SessionMsgHelper::kSessionBroadcast);
  PlaySound(kSoundSystem);
}

void MessageRouter::onSwitchSessions(const Notification& n) {
  const QString id = Str(n, session_view_controller_session_id);
  const int64_t type = n.user_info.value(session_view_controller_session_type).toLongLong();
  bool shown = false;
  if (type == SessionMsgHelper::kSessionBroadcast) {
    // A broadcast counts as shown only when the notice page's hook exists and reports this exact,
    // non-empty serial.
    shown = hooks_.shownBroadcastSerial && !id.isEmpty() && hooks_.shownBroadcastSerial() == id;
  } else {
    shown = showsSession(id);
  }
  // When the session being removed is the one on show, the pane falls back to the department page.
  if (shown) showRightViewByTag(kTagDepartment);
}

void MessageRouter::onSearchUserInfo(const Notification& n) {
  const QString text = Str(n, search_user_info_text);
  if (!text.isEmpty()) {
    showRightViewByTag(kTagSearch, false);
    if (hooks_.doSearch) hooks_.doSearch(text);
  } else {
    // Empty search text returns to the page remembered before the search began.
    showRightViewByTag(pre_show_type_, false);
  }
}

void MessageRouter::onReadMessageByOpenZEM(const Notification&) {
  if (!conversation_ || conversation_->sessionID().isEmpty() || conversation_->isHidden()) return;
  // With nothing unread there is nothing to reload or report.
  if (conversation_->calculateUnReadMessageCount() < 1) return;
  conversation_->reloadMessages();
  const QString id = conversation_->sessionID();
  const int type = conversation_->sessionType();
  SessionMsgHelper::notifyUpdateLeftByReadMsg(id, type, true);
  SessionMsgHelper::notifyUpdateStatusByMsg(id, type);
}

void MessageRouter::onAutoReplySessionMessage(const QString& sender, const QString& body) {
  if (!CoreSession::current().hasCore()) return;
  const std::optional<uint32_t> on = PreferenceStore::current().number(PreferenceKey::AutoReply);
  // A missing setting or "off" disables the answer.
  if (!on || *on == kSwitchOff) return;
  if (*on != kSwitchOn) PreferenceStore::current().setNumber(PreferenceKey::AutoReply, kSwitchOn);
  // Answers only while the own presence is away (258); an unknown presence reads as 0.
  if (OwnPresence::current().state().value_or(0) != kPresenceAway) return;
  const QString title = QString::fromLatin1(kAutoReplyTitle);
  // A body of 7 characters or more that contains the title is itself an automatic answer and is
  // not answered, which stops two away clients from answering each other. Shorter bodies are
  // always answered.
  if (body.size() >= kMinTitledBody && body.contains(title)) return;
  std::optional<std::string> text =
      PreferenceStore::current().text(PreferenceKey::AutoReplyContent);
  if (!text) return;
  // An empty answer text is replaced by the localized default and read back; if that read fails,
  // nothing is sent.
  if (text->empty()) {
    PreferenceStore::current().setText(
        PreferenceKey::AutoReplyContent,
        LocalizedString("PREFERENCE_AUTOREPLY_CONTENT").toStdString());
    text = PreferenceStore::current().text(PreferenceKey::AutoReplyContent);
    if (!text) return;
  }
  // The answer goes to the sender with the title in front, in the preferences' font rather than
  // the editor's.
  SessionMsgHelper::sendTextMsg(title + QString::fromStdString(*text), sender,
                                MessageFont::sendMessageFont());
}
