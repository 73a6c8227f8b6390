// Text from anyone but the user (names, signatures, team names, notice
// titles, file names from peers and servers) shown as the characters it
// is: never read as markup by a label, a tool tip or a message box, with
// the invisible characters that reorder or hide what a name shows made
// visible, and a name on one line.
//
// Threads: the string functions from any thread; PlainToolTip, SetPlainText,
// SetPlainToolTip and ElidedLabel on the GUI thread only (PlainToolTip
// elsewhere gives the whole text, not fitted to a screen).
#ifndef UI_WIDGETS_PLAIN_TEXT_H_
#define UI_WIDGETS_PLAIN_TEXT_H_

#include <QLabel>
#include <QString>

class QWidget;

// True for a character that changes the order of the text around it or
// takes no room: the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), the zero-width characters U+200B-U+200D
// and U+2060, and U+FEFF.
bool IsHiddenFormatCharacter(char16_t c);

// |text| with each such character replaced by U+FFFD, so that a name shows
// that it holds one instead of reading as another name ("invoice_\u202Efdp.exe"
// stays in that order, "re\u200Bport.pdf" does not pass for "report.pdf"),
// and each line break (CR, LF, CR LF, VT, FF, U+0085, U+2028, U+2029) as
// one space, so that a name shows on one line ("Bob\nSmith" is "Bob Smith").
QString VisibleName(const QString& text);

// The most characters of a name from others that a view lays out: a name
// shows on one line, and this many are far more than a list's row, a
// title or a header line holds; a longer one (a nickname may fill what
// the link carries, 65,535 bytes) costs every view that lays it out far
// more, at every paint, most of all in characters no installed font has.
// As many as one message body shows.
inline constexpr int kMaxShownNameCharacters = 5000;

// |name| as VisibleName shows it, as far as kMaxShownNameCharacters of it
// (never ending inside a letter with its accents or a surrogate pair),
// followed by "…" when that left some out (|cut|, when given, is set to
// whether it did). The whole name stays where the view keeps it (the
// copy link after a message's header, the contact's information, the
// field the own nickname is edited in).
QString ShownName(const QString& name, bool* cut = nullptr);

// |text| with each such character removed (for a name that becomes a
// file's name).
QString WithoutHiddenFormatCharacters(const QString& text);

// A tool tip (widget or item model's Qt::ToolTipRole) that shows |text|
// literally: Qt reads a tool tip as rich text when it looks like markup, so
// the text is escaped and wrapped as rich text whose only content is the
// text, line breaks and spaces kept. The tip wraps at a readable width
// (Qt's tool tip lays rich text out at most 80 average characters wide): a
// run of more than kToolTipUnbrokenRun characters with no space gets an
// invisible break point (U+200B) after each kToolTipUnbrokenRun characters,
// so that it wraps too. A tip shows at most what fits on the screen it
// shows on (in the usable area of the shortest screen, UsableArea, as the
// tip's label lays the text out): a longer text shows its beginning, ending
// with "…" (the whole text stays where the tip belongs). Empty for an empty
// text (no tip).
QString PlainToolTip(const QString& text);
inline constexpr int kToolTipUnbrokenRun = 40;

// The label shows |text| as plain text, whatever it holds; with |tool_tip|
// its tool tip shows the same text.
void SetPlainText(QLabel* label, const QString& text, bool tool_tip = false);

// The widget's tool tip shows |text| literally (see PlainToolTip).
void SetPlainToolTip(QWidget* widget, const QString& text);

// A one-line label of plain text that, when its text is wider than the
// label, shows it cut at the end with "…" instead of cut off in the middle
// of a word; text() (what a screen reader reads) stays the whole text.
// Used where a fixed frame shows a name; its tool tip, when set, shows the
// whole text, and a label without one shows the whole text as its tip
// while the text is cut. Text only: it paints no picture.
class ElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;

  // What the label shows at its present width.
  QString shownText() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect textRect() const;
};

#endif  // UI_WIDGETS_PLAIN_TEXT_H_
