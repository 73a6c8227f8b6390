#include "ui/preferences/hot_key_field.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include "ui/common/localized_strings.h"
#include "ui/platform/keyboard_state.h"
#include "ui/platform/mac_keyboard_wrapper.h"

namespace {

constexpr char16_t kOptionGlyph = u'^';     // Alt
constexpr char16_t kControlGlyph = 0x2325;  // ⌥ Super
constexpr char16_t kShiftGlyph = 0x21E7;    // ⇧ Shift or Caps Lock
constexpr char16_t kCommandGlyph = 0x2318;  // ⌘ Ctrl
// The virtual-key code (of the key tables in ui/platform) of a plain press
// that is dropped without a message right after a keypad-point combination
// was accepted.
constexpr int kAfterKeypadPointCode = 65;

// The key's own character, for keys the key tables do not name.
QString CharactersIgnoringModifiers(const QKeyEvent& event) {
  const int key = event.key();
  if (key <= 0 || key >= Qt::Key_Escape) return QString();
  const QChar c(static_cast<char16_t>(key));
  return c.isPrint() && !c.isSpace() ? QString(c) : QString();
}

}  // namespace

SpecialTokenTextField::SpecialTokenTextField(QWidget* parent) : QLineEdit(parent) {
  // Keys are never typed in: no input method, no paste, no drop.
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setContextMenuPolicy(Qt::NoContextMenu);
  setAcceptDrops(false);
  setDragEnabled(false);
  // The in-app hot-key match leaves our presses alone.
  setProperty(kCapturesHotKeyProperty, true);
}

const QStringList& SpecialTokenTextField::reservedShortCuts() {
  static const QStringList list = [] {
    static const char16_t* const kReserved[] = {
      u"⌘A", u"^⌘A", u"⇧⌘A", u"⌘C", u"⇧⌘C", u"⌘D", u"⇧⌘D", u"⌥⌘D", u"⌘E", u"⌘F", u"⇧⌘F",
      u"^⌘F", u"⇧⌘G", u"⌘H", u"⌥⌘H", u"⇧⌘H", u"⌘I", u"⇧⌘I", u"⌥⌘I", u"^⌘I", u"⌘J", u"⌘K",
      u"⇧⌘K", u"⌘L", u"⇧⌘L", u"⌘M", u"⌘N", u"^⌘N", u"⇧⌘N", u"⌘O", u"⌘Q", u"⇧⌘Q", u"^⇧⌘Q",
      u"⌘R", u"⌘S", u"⌘T", u"^⌘T", u"⇧⌘T", u"⌥⌘T", u"⇧⌘U", u"⌘V", u"⌘W", u"^⌘W", u"⌘X", u"⇧⌘Y",
      u"⌘Z", u"⇧⌘Z", u"⌘1", u"^1", u"⌘2", u"⌘3", u"⇧⌘3", u"^⇧⌘3", u"⌘4", u"⇧⌘4", u"^⇧⌘4",
      u"⌘-", u"⌘[", u"⌘]", u"⌘⇧?", u"⌘{", u"⌘}", u"⌘:", u"⌘;", u"⌘,", u"⌘.", u"⌘?", u"⌘F1",
      u"⌘F5", u"⌥F1", u"⌥F2", u"⌥F3", u"⌥F4", u"⌥F5", u"⌥F6", u"⇧⌥F6", u"⌥F7", u"⌥F8", u"⌥F9",
      u"⌥→", u"⌥←", u"⌥↓", u"⌥↑", u"⌘→", u"⌘←", u"⌘↓", u"⌘↑", u"⇧→", u"⇧←", u"⇧↓", u"⇧↑",
      u"⇧⌘←", u"⇧⌘↑", u"⇧⌘↓", u"^⇧←", u"^⇧↑", u"^⇧↓", u"^⇧→",
    };
    QStringList out;
    for (const char16_t* text : kReserved) out << QString::fromUtf16(text);
    return out;
  }();
  return list;
}

void SpecialTokenTextField::setHotKeyText(const QString& stored) {
  hot_key_text_ = stored;
  setText(MacKeyBoardWrapper::shownHotKeyString(stored));
}

void SpecialTokenTextField::initData() {
  if (short_cuts_.isEmpty()) short_cuts_ = reservedShortCuts();
  is_comand_and_dot_ = false;
}

bool SpecialTokenTextField::isFocusKey(const QKeyEvent& event) {
  const Qt::KeyboardModifiers mods =
      event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (event.key() == Qt::Key_Tab) return mods == Qt::NoModifier;
  if (event.key() == Qt::Key_Backtab) return (mods & ~Qt::KeyboardModifiers(Qt::ShiftModifier)) == 0;
  return false;
}

bool SpecialTokenTextField::isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_Meta:
    case Qt::Key_Super_L: case Qt::Key_Super_R: case Qt::Key_Hyper_L: case Qt::Key_Hyper_R:
    case Qt::Key_AltGr: case Qt::Key_CapsLock: case Qt::Key_NumLock: case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
      return true;
    default:
      return false;
  }
}

bool SpecialTokenTextField::processKeyEvents(const QKeyEvent& event) {
  // A modifier going down alone names no key yet.
  if (isModifierKey(event.key())) return true;
  const Qt::KeyboardModifiers mods = event.modifiers();
  QString prefix;
  if (mods & Qt::AltModifier) prefix += QChar(kOptionGlyph);
  if (mods & Qt::MetaModifier) prefix += QChar(kControlGlyph);
  if ((mods & Qt::ShiftModifier) || keyboard_state::capsLockOn()) prefix += QChar(kShiftGlyph);
  if (mods & Qt::ControlModifier) prefix += QChar(kCommandGlyph);
  const bool no_modifier = prefix.isEmpty();

  const int code = MacKeyBoardWrapper::KeyboardCodeFromKeyEvent(event);
  if (MacKeyBoardWrapper::isSpecialErrorKeyCode(code)) {
    if (delegate_) delegate_->showKeyCodeErrorTip();
    return no_modifier;
  }
  uint32_t flags = 0;
  if (mods & Qt::ShiftModifier) flags |= MacKeyBoardWrapper::kShiftFlag;
  if (mods & Qt::MetaModifier) flags |= MacKeyBoardWrapper::kControlFlag;
  char16_t character = 0;
  char16_t ignoring_modifiers = 0;
  const int mac_code =
      MacKeyBoardWrapper::MacKeyCodeForWindowsKeyCode(code, flags, &character, &ignoring_modifiers);

  if (no_modifier) {
    if (code == kAfterKeypadPointCode && is_comand_and_dot_) {
      is_comand_and_dot_ = false;
      return true;
    }
    if (delegate_) delegate_->showOpenZEMErrorTip();
    return true;
  }

  is_comand_and_dot_ = false;
  QString key_text;
  if (mac_code == -1 || ignoring_modifiers == 0) {
    key_text = CharactersIgnoringModifiers(event);
  } else {
    key_text = MacKeyBoardWrapper::getCharacterIgnoringModifiersString(ignoring_modifiers, code).toUpper();
    // Compared in the same case as the name, so a Latin prefix matches too.
    if (key_text == (LocalizedString("KEYCODE_NUMBER_PRETAG") + QLatin1Char('.')).toUpper())
      is_comand_and_dot_ = true;
  }
  // A key with no name could never be registered again.
  if (key_text.isEmpty()) {
    if (delegate_) delegate_->showKeyCodeErrorTip();
    return true;
  }
  const QString hot_key = prefix + key_text;
  if (short_cuts_.contains(hot_key)) {
    if (delegate_) delegate_->reduplicateShortCutsKey();
    return true;
  }
  setHotKeyText(hot_key);
  if (delegate_) delegate_->specilaTokenTextChangeDelegate();
  return false;
}

bool SpecialTokenTextField::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::ShortcutOverride: {
      // Taken here, before any shortcut of the window can act on it; its
      // delivery as a key press that follows is dropped.
      auto* key = static_cast<QKeyEvent*>(e);
      if (isFocusKey(*key)) break;
      is_process_key_events_ = true;
      processKeyEvents(*key);
      e->accept();
      return true;
    }
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(e);
      if (isFocusKey(*key)) break;  // the focus moves on
      if (is_process_key_events_) {
        is_process_key_events_ = false;
      } else {
        processKeyEvents(*key);
      }
      e->accept();
      return true;
    }
    case QEvent::KeyRelease:
      e->accept();
      return true;
    case QEvent::FocusOut:
      is_process_key_events_ = false;
      break;
    default:
      break;
  }
  return QLineEdit::event(e);
}

void SpecialTokenTextField::keyPressEvent(QKeyEvent* event) {
  // Only Tab and Shift+Tab get here (see event()); nothing is typed.
  event->ignore();
}

void SpecialTokenTextField::mousePressEvent(QMouseEvent* event) {
  if (delegate_) delegate_->specilaTokenMouseDownDelegate();
  QLineEdit::mousePressEvent(event);
}
