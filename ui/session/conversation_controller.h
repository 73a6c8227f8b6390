// ConversationController: the rules of one conversation page, free of
// widgets. The page (SessionViewController) draws; this decides what it
// draws and what it refuses, through the small ConversationPage interface,
// so the rules run in tests against a recording page (ui/testing/
// recording_conversation_page.h).
//
// Loading: when kShownAtOpen or more messages are unread only the unread
// ones are shown; otherwise every unread one and the newest read ones,
// wherever they lie among them, up to kShownAtOpen in all, each once, in
// serial order. Unread rows are read in bounded slices: the
// newest kFirstUnreadSlice at once (kMinUnreadSlice, then the rest while
// the rows read are cheap), older ones in later event-loop turns
// (one slice a turn, on a zero-delay timer of Clock::current(), so painting
// and input go on between them), put above what is shown. A slice is
// bounded by what its rows cost to draw, not by their number (RowCost: a
// row's own share, its header's name beyond that and its body as far as
// the view shows it, each line
// break once more, whatever character breaks it, and each emoticon and
// picture; a peer's tool can send bodies far longer than our
// input, each costing the view as much as dozens of ordinary rows): the
// newest rows read at the open up to
// kFirstUnreadSliceCost are shown at once, the rest of what was read waits
// for the next turns (and a later read from the history takes about as
// many rows as the next slice shows). Each later slice is sized from the
// time the last one took to read and draw, to about kUnreadSliceBudgetMs
// (kMinUnreadSliceCost to kUnreadSliceCost, and at least one row; see
// NextUnreadSlice). The conversation is marked read once every slice was
// shown, and then the recent list and the unread counters are told again
// (they were told at the open, while those rows were still unread). A
// mark-read asked for meanwhile waits for the last slice.
// A long row the history leaves for a worker thread (head_pending: reading
// it here would read its whole body) is read there
// (ChatHistory::readPendingHeads); the rows newer than it are shown
// meanwhile, and it and the rows older than it in later turns, once its
// head has come, as the slices come (the same in a conversation without
// unread slices, whose rows are otherwise shown at once). A read asked by
// a load that was followed by another (the conversation opened again,
// another one opened) or by the controller's end is not made once its
// turn comes.
//
// Sending: the own presence offline (or unknown) is an alert; a team that
// muted the user, more than 100 emoticons and pictures are tips; the input
// is kept on each refusal. An input longer than kMaxInputLength is cut back
// to it (never through a character outside the Basic Multilingual Plane)
// with a tip.
//
// Input font and colour: from the preferences (keys 7-12), the editor's
// default font and black without a core object. A font or colour the user
// picks for the input is written back to those keys and announced
// ("vela_notification_update_font_and_color_by_session").
//
// Reads through the seams ChatHistory (history), SessionSources (presence,
// team rights) and the preference store; sends through SessionMsgHelper,
// which shows the sent message in the ConversationView it is given.
//
// Threads: GUI thread only.
#ifndef UI_SESSION_CONVERSATION_CONTROLLER_H_
#define UI_SESSION_CONVERSATION_CONTROLLER_H_

#include <QChar>
#include <QColor>
#include <QFont>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/bridge/chat_history.h"
#include "ui/session/session_msg_helper.h"

class ClockTimer;
class ConversationView;

// What the user composed in the input, as the send takes it.
struct ComposedInput {
  QString text;
  ComposedPictures pictures;
  // More than 100 emoticons and pictures.
  bool exceed = false;
  // The typing font and colour as a message font descriptor.
  QString font;
};

// What the controller needs of the conversation page.
class ConversationPage {
 public:
  virtual ~ConversationPage() = default;

  // Rows for the transcript, oldest first: below what is shown, or above it
  // (an older slice of unread rows).
  virtual void showRowsBelow(const std::vector<HistoryRecord>& rows) = 0;
  virtual void showRowsAbove(const std::vector<HistoryRecord>& rows) = 0;
  // A line in the transcript (refusals and notes).
  virtual void showTip(const QString& text) = 0;
  // An alert over the window.
  virtual void showAlert(const QString& text) = 0;

  // The input.
  virtual ComposedInput composedInput() = 0;
  virtual void clearInput() = 0;
  // Its length in UTF-16 code units, and the unit at |position|.
  virtual int inputLength() = 0;
  virtual QChar inputCharAt(int position) = 0;
  // Removes everything from |position| on; false when nothing was there.
  virtual bool cutInput(int position) = 0;
  // The font and colour typing goes on in (the editor's defaults).
  virtual QFont inputFont() = 0;
  virtual QColor inputColor() = 0;
  virtual void setInputFontAndColor(const QFont& font, const QColor& color) = 0;
};

class ConversationController {
 public:
  static constexpr int kSessionPerson = 0;
  static constexpr int kSessionTeam = 1;
  static constexpr int kSessionMulti = 2;
  // At most this many messages are shown at first (the unread ones always).
  static constexpr int kShownAtOpen = 20;
  // Rows read from the history: at the open (in two reads, the first of
  // kMinUnreadSlice), at the first turn after it, and at most; the other
  // reads are as many as the next slice shows of rows like the last ones.
  static constexpr int kFirstUnreadSlice = 100;
  static constexpr int kMinUnreadSlice = 20;
  static constexpr int kUnreadSlice = 200;
  // What a slice's rows may cost to draw (see RowCost): at the open (100
  // ordinary rows), then at least and at most (20 and 200 of them).
  static constexpr size_t kRowCost = 100;
  // What an emoticon or picture costs the view beyond its markup's bytes:
  // about what 30 characters of a line do (its place in the layout, its
  // image looked up and drawn).
  static constexpr size_t kPictureCost = 32;
  static constexpr size_t kFirstUnreadSliceCost = 100 * 2 * kRowCost;
  static constexpr size_t kMinUnreadSliceCost = 20 * 2 * kRowCost;
  static constexpr size_t kUnreadSliceCost = 200 * 2 * kRowCost;
  static constexpr double kUnreadSliceBudgetMs = 10.0;
  // An input longer than this is cut back to it.
  static constexpr int kMaxInputLength = 5000;

  // |page| draws, |view| is where SessionMsgHelper shows a sent message and
  // whose page being hidden decides the recent list's selection; both
  // outlive the controller.
  ConversationController(ConversationPage& page, ConversationView& view);
  ~ConversationController();
  ConversationController(const ConversationController&) = delete;
  ConversationController& operator=(const ConversationController&) = delete;

  void setSessionID(const QString& id) { session_id_ = id; }
  void setSessionType(int type) { session_type_ = type; }
  const QString& sessionID() const { return session_id_; }
  int sessionType() const { return session_type_; }

  // Loads the history of the conversation set (see above); stops a load
  // still under way first.
  void load();
  // Whether unread slices (or the rows of a long row's head) are still to
  // come.
  bool loadingUnread() const { return unread_ || !read_unshown_.empty(); }
  // Marks the conversation read, or once the load is done.
  void setAllMessagesAsRead();
  int64_t unreadCount() const;

  // What |row| costs the view to draw, in characters: kRowCost for the row
  // (its header with a name of up to as many characters, its blocks), the
  // characters of a longer name as far as the header shows it
  // (kMaxShownNameCharacters), its body's bytes up to the most the view
  // shows of one body, once more each line break the view shows (every
  // character it breaks a line at, TranscriptWriter::isLineBreak: a line
  // of its own costs the view more than a character of a long one), and
  // kPictureCost for each emoticon and picture it shows.
  static size_t RowCost(const HistoryRecord& row);
  // The cost of the next unread slice after one of |cost| that took
  // |took_ns| to read and draw: as much as fits kUnreadSliceBudgetMs at
  // that pace, kMinUnreadSliceCost to kUnreadSliceCost.
  static size_t NextUnreadSlice(size_t cost, int64_t took_ns);

  // Sends the input unless a refusal applies (see above).
  void send();
  // True when the own presence is known and not offline; otherwise shows
  // the alert of |key| (a localized string key).
  bool checkOnline(const char* key);
  // Cuts an input over kMaxInputLength back to it, with the tip.
  void cutLongInput();

  // The input's font and colour from the preferences.
  QFont preferenceFont() const;
  QColor preferenceColor() const;
  // Puts the input in the preferences' font and colour.
  void applyInputFontAndColor();
  // The user picked |color| or |font| for the input.
  void changeTextColor(const QColor& color);
  void changeTextFont(const QFont& font);

 private:
  // The newest rows read and not yet shown, as far as |budget| allows (at
  // least one), oldest first.
  std::vector<HistoryRecord> takeUnread(size_t budget, size_t* cost);
  void readNextUnreadSlice();
  // Asks the history for the heads of the rows read and not yet shown that
  // wait for theirs, unless a read is under way; takes them as they come.
  void askPendingHeads();
  void takePendingHeads(std::vector<HistoryRecord> heads);
  void finishUnread();
  void markRead();

  ConversationPage& page_;
  ConversationView& view_;
  QString session_id_;
  int session_type_ = kSessionPerson;
  std::unique_ptr<UnreadSlices> unread_;
  std::vector<HistoryRecord> read_unshown_;  // newest first
  size_t slice_cost_ = kMinUnreadSliceCost;
  std::unique_ptr<ClockTimer> unread_timer_;
  bool read_pending_ = false;
  // The heads asked for (none: no read under way); the token of this load,
  // the owner of its reads (a read of an earlier load is not made, or its
  // answer finds no one); whether the slices wait for that answer (the
  // next row to show waits for its head).
  std::vector<int64_t> heads_asked_;
  std::shared_ptr<int> heads_token_;
  bool waiting_for_heads_ = false;
};

#endif  // UI_SESSION_CONVERSATION_CONTROLLER_H_
