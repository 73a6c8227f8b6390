// A conversation page for tests of ConversationController: its transcript
// is a list of rows, its input a string, and what it was told is kept in
// order in |calls| ("below <n>", "above <n>", "tip <text>", "alert <text>",
// "clear", "cut <position>", "font <family> <points> <#aarrggbb>").
// StoreMessages fills a conversation's history for the page to load.
//
// Threads: GUI thread only.
#ifndef UI_TESTING_RECORDING_CONVERSATION_PAGE_H_
#define UI_TESTING_RECORDING_CONVERSATION_PAGE_H_

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/bridge/chat_history.h"
#include "ui/session/conversation_controller.h"

namespace zem_test {

// Stores |count| messages from |from| in the conversation |id| of history
// type |type| through ChatHistory::current(), oldest first, bodies
// "<prefix><n>", each a microsecond after the last (|*clock_us| counts
// on). The serial of the last one; 0 when one was not stored.
inline int64_t StoreMessages(const std::string& id, uint32_t type, int count, bool read,
                             const std::string& prefix, const std::string& from, int64_t* clock_us) {
  int64_t serial = 0;
  for (int i = 0; i < count; ++i) {
    HistoryRecord r;
    r.id = id;
    r.msg_type = type;
    r.msg_from_uid = from;
    r.msg_from = from;
    r.msg_body = prefix + std::to_string(i);
    r.msg_time = 13'400'000'000'000'000 + ++*clock_us;
    r.read = read;
    serial = ChatHistory::current().insert(r);
    if (serial <= 0) return 0;
  }
  return serial;
}

class RecordingConversationPage : public ConversationPage {
 public:
  std::vector<HistoryRecord> rows;  // the transcript, oldest first
  QString input;
  ComposedPictures pictures;  // composed with the input
  bool exceed = false;
  QFont font;
  QColor color;
  QStringList calls;

  // The bodies of the transcript's rows, in order.
  QStringList Bodies() const {
    QStringList out;
    for (const HistoryRecord& row : rows) out << QString::fromStdString(row.msg_body);
    return out;
  }
  // The calls that start with |kind| followed by a space, without it.
  QStringList Calls(const QString& kind) const {
    QStringList out;
    for (const QString& call : calls)
      if (call.startsWith(kind + QLatin1Char(' '))) out << call.mid(kind.size() + 1);
    return out;
  }

  void showRowsBelow(const std::vector<HistoryRecord>& shown) override {
    rows.insert(rows.end(), shown.begin(), shown.end());
    calls << QStringLiteral("below %1").arg(shown.size());
  }
  void showRowsAbove(const std::vector<HistoryRecord>& shown) override {
    rows.insert(rows.begin(), shown.begin(), shown.end());
    calls << QStringLiteral("above %1").arg(shown.size());
  }
  void showTip(const QString& text) override { calls << QStringLiteral("tip ") + text; }
  void showAlert(const QString& text) override { calls << QStringLiteral("alert ") + text; }
  ComposedInput composedInput() override { return {input, pictures, exceed, QString()}; }
  void clearInput() override {
    input.clear();
    pictures.clear();
    calls << QStringLiteral("clear");
  }
  int inputLength() override { return static_cast<int>(input.size()); }
  QChar inputCharAt(int position) override { return input.at(position); }
  bool cutInput(int position) override {
    calls << QStringLiteral("cut %1").arg(position);
    if (position >= input.size()) return false;
    input.truncate(position);
    return true;
  }
  QFont inputFont() override { return font; }
  QColor inputColor() override { return color; }
  void setInputFontAndColor(const QFont& new_font, const QColor& new_color) override {
    font = new_font;
    color = new_color;
    calls << QStringLiteral("font %1 %2 %3")
                 .arg(font.family())
                 .arg(font.pointSizeF())
                 .arg(color.name(QColor::HexArgb));
  }
};

}  // namespace zem_test

#endif  // UI_TESTING_RECORDING_CONVERSATION_PAGE_H_
