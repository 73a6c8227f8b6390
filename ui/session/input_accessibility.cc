/*
 * Exposes the message input editor to screen readers as multi-line editable text. A factory,
 * installed once by InstallInputAccessibility, answers Qt's requests for "MessageEditor" objects
 * and builds an AccessibleInputEditor only for editors in the input role. Every other object falls
 * through to Qt's own description. Each accessor reads the editor's live cursor or document on
 * each call, so nothing is cached. Offsets from the reader are clamped to [0, characterCount()],
 * and edits go through a cursor of their own rather than the editor's caret.
 */
#include "ui/session/input_accessibility.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include "ui/session/message_editor.h"

namespace {

// Returning nullptr for any other key or role lets Qt keep its built-in description, which is how
// the transcript stays read-only text.
QAccessibleInterface* InputFactory(const QString& key, QObject* object) {
  if (key != QLatin1String("MessageEditor")) return nullptr;
  auto* editor = qobject_cast<MessageEditor*>(object);
  if (!editor || editor->role() != MessageEditor::Role::kInput) return nullptr;
  return new AccessibleInputEditor(editor);
}

}  // namespace

AccessibleInputEditor::AccessibleInputEditor(QTextEdit* editor)
    : QAccessibleWidget(editor, QAccessible::EditableText) {}

QTextEdit* AccessibleInputEditor::editor() const { return static_cast<QTextEdit*>(widget()); }

void* AccessibleInputEditor::interface_cast(QAccessible::InterfaceType type) {
  // The casts pick the right base subobject of this multiply inherited class, so the returned
  // void* points at the interface Qt asked for.
  if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
  if (type == QAccessible::EditableTextInterface)
    return static_cast<QAccessibleEditableTextInterface*>(this);
  return QAccessibleWidget::interface_cast(type);
}

QAccessible::State AccessibleInputEditor::state() const {
  QAccessible::State st = QAccessibleWidget::state();
  st.editable = !editor()->isReadOnly();
  st.readOnly = editor()->isReadOnly();
  st.multiLine = true;
  st.selectableText = true;
  st.focusable = true;
  return st;
}

QString AccessibleInputEditor::text(QAccessible::Text kind) const {
  if (kind == QAccessible::Value) return editor()->toPlainText();
  return QAccessibleWidget::text(kind);
}

// Only selection 0 exists; zeroing first gives any other index an empty range.
void AccessibleInputEditor::selection(int index, int* start, int* end) const {
  *start = *end = 0;
  if (index != 0) return;
  const QTextCursor cursor = editor()->textCursor();
  *start = cursor.selectionStart();
  *end = cursor.selectionEnd();
}

int AccessibleInputEditor::selectionCount() const {
  return editor()->textCursor().hasSelection() ? 1 : 0;
}

void AccessibleInputEditor::addSelection(int start, int end) { setSelection(0, start, end); }

void AccessibleInputEditor::removeSelection(int index) {
  if (index != 0) return;
  QTextCursor cursor = editor()->textCursor();
  cursor.clearSelection();
  editor()->setTextCursor(cursor);
}

// The anchor goes to start and the caret to end, so start greater than end gives a backward
// selection with the caret at end.
void AccessibleInputEditor::setSelection(int index, int start, int end) {
  if (index != 0) return;
  const int count = characterCount();
  QTextCursor cursor = editor()->textCursor();
  cursor.setPosition(std::clamp(start, 0, count));
  cursor.setPosition(std::clamp(end, 0, count), QTextCursor::KeepAnchor);
  editor()->setTextCursor(cursor);
}

int AccessibleInputEditor::cursorPosition() const { return editor()->textCursor().position(); }

void AccessibleInputEditor::setCursorPosition(int position) {
  QTextCursor cursor = editor()->textCursor();
  cursor.setPosition(std::clamp(position, 0, characterCount()));
  editor()->setTextCursor(cursor);
}

QString AccessibleInputEditor::text(int start, int end) const {
  const int count = characterCount();
  start = std::clamp(start, 0, count);
  // A negative end means the end of the text: with 10 characters, text(3, -1) covers 3 to 10.
  // Clamping end to at least start keeps the range from inverting.
  end = end < 0 ? count : std::clamp(end, start, count);
  QTextCursor cursor(editor()->document());
  cursor.setPosition(start);
  cursor.setPosition(end, QTextCursor::KeepAnchor);
  // Line breaks as the reader expects them, not as paragraph separators.
  return cursor.selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
}

// The document counts one more character than the text holds, for the closing paragraph separator:
// "ab" reports 3 and yields 2, and an empty document reports 1 and yields 0.
int AccessibleInputEditor::characterCount() const {
  return std::max(0, editor()->document()->characterCount() - 1);
}

QRect AccessibleInputEditor::characterRect(int offset) const {
  QTextCursor cursor(editor()->document());
  cursor.setPosition(std::clamp(offset, 0, characterCount()));
  QRect rect = editor()->cursorRect(cursor);
  // At the end of the text the caret rect is a thin line, so it is widened to the font's average
  // character width.
  rect.setWidth(std::max(rect.width(), editor()->fontMetrics().averageCharWidth()));
  // cursorRect is in viewport coordinates, and the reader expects screen coordinates.
  const QPoint origin = editor()->viewport()->mapToGlobal(QPoint(0, 0));
  return rect.translated(origin);
}

int AccessibleInputEditor::offsetAtPoint(const QPoint& point) const {
  const QPoint local = editor()->viewport()->mapFromGlobal(point);
  return editor()->cursorForPosition(local).position();
}

void AccessibleInputEditor::scrollToSubstring(int start, int end) {
  (void)end;
  QTextCursor cursor(editor()->document());
  cursor.setPosition(std::clamp(start, 0, characterCount()));
  const QRect rect = editor()->cursorRect(cursor);
  // The rect's top is relative to the viewport, so adding it scrolls start's line to the top; end
  // is ignored.
  editor()->verticalScrollBar()->setValue(editor()->verticalScrollBar()->value() + rect.top());
}

QString AccessibleInputEditor::attributes(int offset, int* start, int* end) const {
  // No text attributes are reported; the run is the whole text.
  (void)offset;
  *start = 0;
  *end = characterCount();
  return QString();
}

void AccessibleInputEditor::deleteText(int start, int end) { replaceText(start, end, QString()); }

void AccessibleInputEditor::insertText(int offset, const QString& text) {
  replaceText(offset, offset, text);
}

void AccessibleInputEditor::replaceText(int start, int end, const QString& text) {
  // Deletions and insertions come through here too, so a read-only editor refuses every edit.
  if (editor()->isReadOnly()) return;
  const int count = characterCount();
  QTextCursor cursor(editor()->document());
  cursor.setPosition(std::clamp(start, 0, count));
  cursor.setPosition(std::clamp(end, 0, count), QTextCursor::KeepAnchor);
  // Using the editor's current character format gives inserted text the format typing would give
  // it.
  cursor.insertText(text, editor()->currentCharFormat());
}

void InstallInputAccessibility() {
  // The static local is initialised only on the first call, so later calls do not install the
  // factory again.
  static const bool installed = [] {
    QAccessible::installFactory(InputFactory);
    return true;
  }();
  (void)installed;
}
