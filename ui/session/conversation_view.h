// What the right pane's routing and the send path need of the conversation
// view and of the picture manager, as two small interfaces: the routing
// (MessageRouter) and the send operation (SessionMsgHelper) stay free of
// widgets, and tests hand them recording stand-ins.
//
// The right pane holds at most one conversation view; a null
// ConversationView* means the view was never made.
//
// Threads: GUI thread only, every method.
#ifndef UI_SESSION_CONVERSATION_VIEW_H_
#define UI_SESSION_CONVERSATION_VIEW_H_

#include <QString>

#include <cstdint>

#include "ui/bridge/chat_history.h"

class ConversationView {
 public:
  virtual ~ConversationView() = default;

  // The conversation it holds: an empty id when it holds none. Session
  // types: 0 person, 1 team.
  virtual QString sessionID() const = 0;
  virtual int sessionType() const = 0;
  // Whether its page is hidden in the right pane (another page is shown).
  virtual bool isHidden() const = 0;
  // Whether the window it sits in is visible (not minimised, not hidden).
  virtual bool isWindowVisible() const = 0;

  // Appends one message to the transcript.
  virtual void receiveSessionMsg(const HistoryRecord& record) = 0;
  // Says in the transcript that the message just shown was sent but could
  // not be kept in the history.
  virtual void showNotStoredTip() = 0;
  // Says in the transcript that the message just shown was refused by the
  // session or team service: it did not reach the peer.
  virtual void showSendFailedTip() = 0;
  // Marks every message of its conversation read.
  virtual void setAllMessagesAsRead() = 0;
  // Unread messages of its conversation in the history.
  virtual int64_t calculateUnReadMessageCount() = 0;
  // Empties the transcript, loads the conversation again and marks it read.
  virtual void reloadMessages() = 0;
  // The 5-second tick that redraws pictures still arriving.
  virtual void onUpdateImageTimer() = 0;
};

// The pictures an incoming message refers to.
class PictureReceiver {
 public:
  virtual ~PictureReceiver() = default;
  // Starts the download of every picture |body| refers to, for the message
  // of history serial |serial|.
  virtual void receiveImage(const QString& body, int64_t serial) = 0;
};

#endif  // UI_SESSION_CONVERSATION_VIEW_H_
