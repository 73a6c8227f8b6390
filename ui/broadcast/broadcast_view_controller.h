// One company notice in the main window's right pane: the title, the
// company tip with the notice's time, and the content as plain text (never
// interpreted as markup) that can be selected, copied and scrolled with
// the keyboard but not edited. Showing a notice marks it read.
//
// A notice's content shows at most what notice_text::Shown keeps, its title
// at most kMaxShownTitleUnits of that (a notice of megabytes, or of a line
// per character, would hold the window while the view lays it all out, and
// the title's label lays out and draws its whole text on one line at every
// paint); a notice cut so says so under its content, with a button that
// copies the whole notice (the title, and the content on the next line).
//
//   view->setMsgSerialID(QStringLiteral("42"));
//   view->initReadBroadCastMessage();
//
// Threads: the GUI thread.
#ifndef UI_BROADCAST_BROADCAST_VIEW_CONTROLLER_H_
#define UI_BROADCAST_BROADCAST_VIEW_CONTROLLER_H_

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTextEdit>
#include <QWidget>

#include <string>

class BroadcastViewController : public QWidget {
  Q_OBJECT

 public:
  // More of a title than the widest pane shows on its one line.
  static constexpr qsizetype kMaxShownTitleUnits = 4096;

  explicit BroadcastViewController(QWidget* parent = nullptr);

  // The serial of the notice to show, as decimal text.
  void setMsgSerialID(const QString& serial) { msg_serial_id_ = serial; }
  const QString& msgSerialID() const { return msg_serial_id_; }

  // Fills the view from the notice msgSerialID names and marks it read;
  // nothing without a core object. An unknown serial shows empty texts and
  // the time text of time 0.
  void initReadBroadCastMessage();

  // Applies the paragraph style to |length| characters from |start| of the
  // content: |head_indent| for every line, |first_line_head_indent| for the
  // first line of each paragraph (both from the left edge), and at least
  // |line_height| per line.
  void setParagraphStyleWithRange(int start, int length, qreal head_indent, qreal line_height,
                                  qreal first_line_head_indent);

  // Puts the whole notice shown on the clipboard (what the cut mark's button
  // does); nothing when the notice shows whole.
  void copyWholeText();

  QLabel* titleLabel() const { return title_label_; }
  QLabel* timeLabel() const { return time_label_; }
  QTextEdit* contentTextView() const { return content_text_view_; }
  // The line under a cut notice's content; hidden while the notice shows
  // whole.
  QWidget* cutMark() const { return cut_mark_; }
  QPushButton* copyWholeButton() const { return copy_whole_button_; }

 private:
  QString msg_serial_id_;
  QLabel* title_label_;
  QLabel* time_label_;
  QTextEdit* content_text_view_;
  QWidget* cut_mark_;
  QPushButton* copy_whole_button_;
  // While a cut notice shows: its title and content, UTF-8.
  std::string whole_title_;
  std::string whole_content_;
};

#endif  // UI_BROADCAST_BROADCAST_VIEW_CONTROLLER_H_
