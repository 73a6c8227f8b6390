// The field of the General preferences pane where the user sets the global
// hot key that brings up the main window. It takes no typed text: each key
// press becomes a hot-key text (modifier glyphs, then the key's name: "⇧⌘E"),
// is checked against the reserved combinations, shown and handed to the
// delegate, which validates and stores it. The field shows the text in this
// desktop's key names ("Ctrl+Shift+E", as the menus do); hotKeyText() is the
// stored form.
//
// Glyphs, in this order: "^" Alt, "⌥" Super, "⇧" Shift or Caps Lock, "⌘"
// Ctrl (the stored format the hot-key registration reads back). The key's
// name is MacKeyBoardWrapper's display name in upper case ("E", "F5", "←",
// keypad keys with the "KEYCODE_NUMBER_PRETAG" prefix).
//
// Every press is captured, also those that are the windows' shortcuts
// (Ctrl+Q never quits from here): the field takes the press on the
// shortcut-override path and drops its second delivery as a key press, so
// each press gives one result. Plain Tab and Shift+Tab are left to move the
// focus, so the field is no keyboard trap. A press of a modifier key alone
// names no key and is ignored.
//
// Threads: GUI thread only.
#ifndef UI_PREFERENCES_HOT_KEY_FIELD_H_
#define UI_PREFERENCES_HOT_KEY_FIELD_H_

#include <QLineEdit>
#include <QStringList>

class QKeyEvent;

// What the field tells its owner; every call is on the GUI thread.
class SpecialTokenTextFieldDelegate {
 public:
  // The field shows a new accepted hot-key text.
  virtual void specilaTokenTextChangeDelegate() = 0;
  // The field was clicked.
  virtual void specilaTokenMouseDownDelegate() = 0;
  // A key without any modifier.
  virtual void showOpenZEMErrorTip() = 0;
  // A key a hot key may not use.
  virtual void showKeyCodeErrorTip() = 0;
  // A reserved combination; the field keeps its text.
  virtual void reduplicateShortCutsKey() = 0;

 protected:
  virtual ~SpecialTokenTextFieldDelegate() = default;
};

class SpecialTokenTextField : public QLineEdit {
  Q_OBJECT

 public:
  explicit SpecialTokenTextField(QWidget* parent = nullptr);

  // Fills the reserved list (once) and clears the keypad-point mark.
  void initData();
  void setSpecialTokenTextFieldDelegate(SpecialTokenTextFieldDelegate* delegate) {
    delegate_ = delegate;
  }
  const QStringList& shortCutsArray() const { return short_cuts_; }

  // The hot-key text in its stored form ("⇧⌘E"; empty for none). Setting it
  // shows it as "Ctrl+Shift+E".
  const QString& hotKeyText() const { return hot_key_text_; }
  void setHotKeyText(const QString& stored);

  // One key press: true when it is consumed (nothing more is to happen
  // with it), false when it was accepted as the new hot key.
  bool processKeyEvents(const QKeyEvent& event);

  // The 98 reserved combinations.
  static const QStringList& reservedShortCuts();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  // Plain Tab / Shift+Tab: focus moves on.
  static bool isFocusKey(const QKeyEvent& event);
  static bool isModifierKey(int qt_key);

  SpecialTokenTextFieldDelegate* delegate_ = nullptr;
  QStringList short_cuts_;
  QString hot_key_text_;
  bool is_process_key_events_ = false;
  bool is_comand_and_dot_ = false;
};

#endif  // UI_PREFERENCES_HOT_KEY_FIELD_H_
