// Text from anyone but the user (names, signatures, team names, notice
// titles, file names from peers and servers) shown as the characters it
// is: never read as markup by a label, a tool tip or a message box, and
// with the invisible characters that reorder or hide what a name shows
// made visible.
//
// Threads: the string functions from any thread; SetPlainText and
// SetPlainToolTip on the GUI thread only.
#ifndef UI_WIDGETS_PLAIN_TEXT_H_
#define UI_WIDGETS_PLAIN_TEXT_H_

#include <QString>

class QLabel;
class QWidget;

// True for a character that changes the order of the text around it or
// takes no room: the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069), the zero-width characters U+200B-U+200D
// and U+2060, and U+FEFF.
bool IsHiddenFormatCharacter(char16_t c);

// |text| with each such character replaced by U+FFFD, so that a name shows
// that it holds one instead of reading as another name ("invoice_\u202Efdp.exe"
// stays in that order, "re\u200Bport.pdf" does not pass for "report.pdf").
QString VisibleName(const QString& text);

// |text| with each such character removed (for a name that becomes a
// file's name).
QString WithoutHiddenFormatCharacters(const QString& text);

// A tool tip (widget or item model's Qt::ToolTipRole) that shows |text|
// literally: Qt reads a tool tip as rich text when it looks like markup, so
// the text is escaped and wrapped as rich text whose only content is the
// text, line breaks and spaces kept. Empty for an empty text (no tip).
QString PlainToolTip(const QString& text);

// The label shows |text| as plain text, whatever it holds; with |tool_tip|
// its tool tip shows the same text.
void SetPlainText(QLabel* label, const QString& text, bool tool_tip = false);

// The widget's tool tip shows |text| literally (see PlainToolTip).
void SetPlainToolTip(QWidget* widget, const QString& text);

#endif  // UI_WIDGETS_PLAIN_TEXT_H_
