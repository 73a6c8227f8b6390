// What screen readers are told of the message input: editable text with a
// name, its text, caret and selections, and edits made through the
// reader. Qt describes a QTextBrowser, which MessageEditor is for both its
// roles, as static text (a "label" over AT-SPI) even when it is editable;
// the input editor is described as the editable text it is, while the
// transcript keeps Qt's own description (read-only text).
//
// InstallInputAccessibility() puts the factory in place once; calling it
// again does nothing.
//
// Threads: GUI thread only (Qt asks for interfaces there).
#ifndef UI_SESSION_INPUT_ACCESSIBILITY_H_
#define UI_SESSION_INPUT_ACCESSIBILITY_H_

#include <QAccessibleWidget>

class QTextEdit;

class AccessibleInputEditor : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
 public:
  explicit AccessibleInputEditor(QTextEdit* editor);

  // QAccessibleInterface.
  void* interface_cast(QAccessible::InterfaceType type) override;
  QAccessible::State state() const override;
  QString text(QAccessible::Text kind) const override;

  // QAccessibleTextInterface.
  void selection(int index, int* start, int* end) const override;
  int selectionCount() const override;
  void addSelection(int start, int end) override;
  void removeSelection(int index) override;
  void setSelection(int index, int start, int end) override;
  int cursorPosition() const override;
  void setCursorPosition(int position) override;
  QString text(int start, int end) const override;
  int characterCount() const override;
  QRect characterRect(int offset) const override;
  int offsetAtPoint(const QPoint& point) const override;
  void scrollToSubstring(int start, int end) override;
  QString attributes(int offset, int* start, int* end) const override;

  // QAccessibleEditableTextInterface.
  void deleteText(int start, int end) override;
  void insertText(int offset, const QString& text) override;
  void replaceText(int start, int end, const QString& text) override;

 private:
  QTextEdit* editor() const;
};

void InstallInputAccessibility();

#endif  // UI_SESSION_INPUT_ACCESSIBILITY_H_
