// The pages of one messager's history (a person, a team, the file
// transfers with a person, or one company notice): the toolbar with first,
// previous, next and last page, the page field, the date label and the
// calendar button, and the read-only message view with date lines,
// highlighted hits of a searched word and file entries.
//
// The paging rules live in MsgLogPager; this class shows its pages. A
// conversation opens at once on its count and newest twenty messages; the
// (serial, time) list follows from MsgLogTimesLoader, and a far page or a
// day asked for meanwhile is shown when it arrives.
//
// Threads: the GUI thread.
#ifndef UI_MSGLOG_MSG_LOG_CONTENT_VIEW_CONTROLLER_H_
#define UI_MSGLOG_MSG_LOG_CONTENT_VIEW_CONTROLLER_H_

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/broadcast/broadcast_helper.h"
#include "ui/msglog/msg_log_calendar.h"
#include "ui/msglog/msg_log_pager.h"
#include "ui/msglog/msg_log_times_loader.h"

#include "ui/session/message_editor.h"
#include "ui/session/message_font.h"

class QLabel;
class QLineEdit;
class QToolButton;

class MsgLogContentViewController : public QWidget, public MessageEditorDelegate {
  Q_OBJECT

 public:
  explicit MsgLogContentViewController(QWidget* parent = nullptr);
  ~MsgLogContentViewController() override;

  void showMsgLogOfUser(const QString& user_id);
  void showMsgLogOfTeam(const QString& team_id);
  void showFileTransLogOfUser(const QString& user_id);
  void showMsgLogOfBroadcastMessage(const BroadcastMessage& message);
  // The empty state.
  void restoreDefaultUI();
  // Shows the current messager again from its newest page.
  void resetMsgLog();

  void jumpToPage(uint64_t page);
  // mode 0: no highlight change; 1: the first hit of the page current; 2:
  // the last one.
  void jumpToPageOfSeq(uint64_t index, int mode);
  uint64_t findSeqOfMessageSerial(int64_t serial) const;
  // The page of the message that |newer| messages of the conversation are
  // newer than (mode as above), without the (serial, time) list: false
  // when the count has not come yet or the page is far enough from the
  // newest to wait for the list (it then shows once the list is in, with
  // no highlight change).
  bool jumpToPageOfNewer(uint64_t newer, int mode);
  // When message |serial| is on the page shown of a person or a team: its
  // highlighted range (mode as above) made current; false otherwise.
  bool showRangeOfShownSerial(int64_t serial, int mode);
  bool jumpToNextKey();
  bool jumpToPreviosKey();
  int64_t minSerial() const { return pager_.minSerial(); }
  int64_t maxSerial() const { return pager_.maxSerial(); }
  void setHighLightedWord(const QString& word) { highlighted_word_ = word; }
  // The calendar's choice.
  void onSelectDataForMessage(int year, int month, int day);
  // Opens the calendar below its button.
  void openCalendar();
  // A double-click on a file entry: an alert when the file is gone; else
  // the transfer window's rule: a folder, or a file that may be a program
  // or a launcher, is shown in its folder and never run; any other file
  // opens in the desktop's application for its type.
  void onDoubleClickFileEntry(int64_t serial);

  // MessageEditorDelegate
  void appendedText(MessageEditor* editor, const QString& text, int position,
                    int length) override;
  void onCleanData(MessageEditor* editor) override;

  // 0 nothing, 1 person, 2 team, 3 notice, 4 file transfers.
  int msgLogContentType() const { return pager_.type(); }
  const MsgLogPager& pager() const { return pager_; }
  const HighLightedMarker& marker() const { return marker_; }
  MessageEditor* messageView() const { return view_; }
  QLineEdit* pageTextField() const { return page_field_; }
  QLabel* dateLabel() const { return date_label_; }
  QLabel* pageLabel() const { return page_label_; }
  QToolButton* calendarButton() const { return calendar_button_; }
  QToolButton* firstPageButton() const { return first_; }
  QToolButton* previousPageButton() const { return previous_; }
  QToolButton* nextPageButton() const { return next_; }
  QToolButton* lastPageButton() const { return last_; }
  MsgLogCalendar* calendar() const { return calendar_; }

  // Called after each page is shown (tests and benchmarks wait on it).
  void setOnPageShown(std::function<void()> handler) { on_page_shown_ = std::move(handler); }
  // Called each time the (serial, time) list of the messager shown has
  // arrived (the search page jumps to a hit's page then).
  void setOnTimesLoaded(std::function<void()> handler) { on_times_loaded_ = std::move(handler); }
  // Called each time the message count of the messager shown has arrived.
  void setOnCountLoaded(std::function<void()> handler) { on_count_loaded_ = std::move(handler); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Open(int type, const QString& id);
  void OnCount(uint64_t count);
  void OnTimes(std::vector<MsgLogItem> times);
  void ShowRows();
  void ResetToolbar();
  void OnPageFieldEdited(const QString& text);
  void OnPageFieldReturn();

  void ShowHighlight();
  // mode 1: the page's first highlighted range current, 2: its last.
  void MakeRangeCurrent(int mode);

  MsgLogPager pager_;
  MsgLogTimesLoader loader_;
  HighLightedMarker marker_;
  QString highlighted_word_;
  QString last_input_number_;
  int current_year_ = 0, current_month_ = 0, current_day_ = 0;
  std::optional<BroadcastMessage> broadcast_;

  // Each message's own font and colour, as the conversation draws them.
  DefaultMessageColorAndFontDelegate color_and_font_;
  MessageEditor* view_;
  // Where each file entry of the page is in the view, for double-clicks.
  struct FileEntry {
    int start, end;
    int64_t serial;
  };
  std::vector<FileEntry> file_entries_;
  QLabel* date_label_;
  QLabel* page_label_;
  QLineEdit* page_field_;
  QToolButton* calendar_button_;
  QToolButton* first_;
  QToolButton* previous_;
  QToolButton* next_;
  QToolButton* last_;
  QPointer<MsgLogCalendar> calendar_;
  std::function<void()> on_page_shown_;
  std::function<void()> on_times_loaded_;
  std::function<void()> on_count_loaded_;
};

#endif  // UI_MSGLOG_MSG_LOG_CONTENT_VIEW_CONTROLLER_H_
