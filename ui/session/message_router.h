// Where incoming traffic meets the front end: the right pane's routing of
// person messages, team messages, team notices and company notices, its
// choice of the page shown (tags 1-7), and the automatic answer while the
// user is away. Widget-free: the conversation view and the picture manager
// come in as the interfaces of conversation_view.h, and the pane applies
// the tag it is told through PaneHooks.
//
// It observes (object null):
//   "vela_notification_session_msg"              a person message (stored by the bridge)
//   "vela_notification_team_receive_msg"         a team message (stored by the bridge)
//   "vela_notification_team_notice"              a team notice, stored here
//                                                (read when it tells of the
//                                                user's own action:
//                                                "team_notice_own_action")
//   "vela_notification_get_broadcast_message"    a company notice (stored by the bridge)
//   "vela_notificaiton_switch_sessions"          a session left the recent list
//   "vela_notification_search_user_info"         the title pane's search text
//   "vela_notificaiton_read_message_by_open_zem" the window came back
// and for each message tells the recent-session list and the unread
// counters through SessionMsgHelper and posts "vela_notificaiton_play_sound".
// A message is shown at once (and read) only when its conversation is the
// one on show in a visible window. The user's own action never counts as
// unread: its notice is announced as any other, stored read.
//
// A bridge that could not store a message announces serial 0 or -1; such a
// message is shown from the notification's own fields.
//
// Ownership: the right pane owns it; it outlives neither the conversation
// view nor the picture receiver handed to it (the pane clears them first).
// Threads: GUI thread only.
#ifndef UI_SESSION_MESSAGE_ROUTER_H_
#define UI_SESSION_MESSAGE_ROUTER_H_

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/bridge/chat_history.h"

class ClockTimer;
class ConversationView;
class PictureReceiver;
struct Notification;

class MessageRouter : public QObject {
  Q_OBJECT

 public:
  // The right pane's pages. Tag 5 shows none.
  enum Tag : int {
    kTagDepartment = 1,
    kTagContact = 2,
    kTagTeam = 3,
    kTagSession = 4,
    kTagNone = 5,
    kTagBroadcast = 6,
    kTagSearch = 7,
  };

  // The own presence that answers automatically (away).
  static constexpr uint32_t kPresenceAway = 258;
  // The title in front of every automatic answer. One fixed text in every
  // language: a message holding it is never answered, so two clients that
  // are both away cannot answer each other for ever.
  static constexpr char kAutoReplyTitle[] = "[Auto-reply] ";
  // A body shorter than this is answered even when it holds the title.
  static constexpr int kMinTitledBody = 7;
  // How often pictures still arriving are redrawn.
  static constexpr int64_t kImageTimerMs = 5000;

  struct PaneHooks {
    // Show the page of |tag|; |take_focus| is false while the user types a
    // search (the search field keeps the keyboard).
    std::function<void(int tag, bool take_focus)> showTag;
    // The search page's search for |text|.
    std::function<void(const QString& text)> doSearch;
    // The serial the notice page holds while that page is shown; empty
    // otherwise.
    std::function<QString()> shownBroadcastSerial;
  };

  explicit MessageRouter(PaneHooks hooks, QObject* parent = nullptr);
  ~MessageRouter() override;

  // Null: no conversation view (yet).
  void setConversationView(ConversationView* view);
  ConversationView* conversationView() const { return conversation_; }
  void setPictureReceiver(PictureReceiver* pictures) { pictures_ = pictures; }

  // The session service's receive callback, then the observers.
  void initListenEvent();
  // The repeating 5-second picture tick on Clock::current(). It runs only
  // while a conversation view is set and a picture of it is still arriving
  // (setPicturesAwaited), so an idle window never wakes for it; it starts
  // again when both hold later.
  void startUpdateImageTimer();
  void destroyUpdateImageTimer();
  // Whether the conversation view awaits a picture (its transcript's
  // picturesAwaitedChanged).
  void setPicturesAwaited(bool awaited);
  bool imageTimerActive() const;

  // Remembers the tag before (unless the search page is shown now), shows
  // |tag|, and for every tag but the search page posts
  // "vela_notification_empty_search_field".
  void showRightViewByTag(int tag, bool take_focus = true);
  int showType() const { return show_type_; }
  int preShowType() const { return pre_show_type_; }

  // Stores a team notice in the history (unread unless |read|); its serial,
  // -1 when not stored.
  int64_t saveTeamNoticeMsgLog(const QString& team_id, const QString& text, bool read = false);

  // The automatic answer to |sender|'s |body| while away.
  void onAutoReplySessionMessage(const QString& sender, const QString& body);

  // Whether the conversation view shows |id| (and in a visible window).
  bool showsSession(const QString& id) const;
  bool showsSessionVisibly(const QString& id) const;
  // The selection flag for the recent list: the conversation page is shown
  // and holds |id|.
  bool selectionFlag(const QString& id) const;

 private:
  // Starts or stops the tick as the three conditions say.
  void updateImageTimer();
  void onReceiveSessionMessage(const Notification& n);
  void onReceiveTeamMessage(const Notification& n);
  void onTeamNotice(const Notification& n);
  void onReceiveSystemMessage(const Notification& n);
  void onSwitchSessions(const Notification& n);
  void onSearchUserInfo(const Notification& n);
  void onReadMessageByOpenZEM(const Notification& n);

  // A team message of |serial|; |fallback| is shown when the history has
  // no row for it.
  void receiveTeamMessage(const QString& team_id, int64_t serial, const HistoryRecord& fallback);
  // The stored row of |serial| (read beside the history's writer: the GUI
  // thread never waits for the next messages being stored), else
  // |fallback|.
  static HistoryRecord RecordOr(int64_t serial, const HistoryRecord& fallback);
  void show(const HistoryRecord& record);
  static void PlaySound(const char* sound);

  PaneHooks hooks_;
  ConversationView* conversation_ = nullptr;
  PictureReceiver* pictures_ = nullptr;
  int show_type_ = kTagDepartment;
  int pre_show_type_ = kTagDepartment;
  std::unique_ptr<ClockTimer> image_timer_;
  bool image_timer_wanted_ = false;
  bool pictures_awaited_ = false;
};

#endif  // UI_SESSION_MESSAGE_ROUTER_H_
