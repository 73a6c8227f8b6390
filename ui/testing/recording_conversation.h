// A conversation view for tests of the right pane's routing and send path:
// it answers from its fields and keeps what it was shown and asked, in
// order, in |calls| ("show", "tip", "failed", "read", "reload", "tick").
//
// Threads: GUI thread only.
#ifndef UI_TESTING_RECORDING_CONVERSATION_H_
#define UI_TESTING_RECORDING_CONVERSATION_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "ui/session/conversation_view.h"

namespace zem_test {

class RecordingConversation : public ConversationView {
 public:
  QString id;
  int type = 0;
  bool hidden = false, window_visible = true;
  int64_t unread = 0;
  std::vector<HistoryRecord> shown;
  QStringList calls;

  QString sessionID() const override { return id; }
  int sessionType() const override { return type; }
  bool isHidden() const override { return hidden; }
  bool isWindowVisible() const override { return window_visible; }
  void receiveSessionMsg(const HistoryRecord& record) override {
    shown.push_back(record);
    calls << QStringLiteral("show");
  }
  void showNotStoredTip() override { calls << QStringLiteral("tip"); }
  void showSendFailedTip() override { calls << QStringLiteral("failed"); }
  void setAllMessagesAsRead() override { calls << QStringLiteral("read"); }
  int64_t calculateUnReadMessageCount() override { return unread; }
  void reloadMessages() override { calls << QStringLiteral("reload"); }
  void onUpdateImageTimer() override { calls << QStringLiteral("tick"); }
};

}  // namespace zem_test

#endif  // UI_TESTING_RECORDING_CONVERSATION_H_
