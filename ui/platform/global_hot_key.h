// The system-wide hot key that opens the main window (default "⇧⌘E",
// Ctrl+Shift+E here): a passive key grab on the X root window, so the key
// works whichever application has the focus.
//
// X11 only. registerHotKey grabs the key's keycode on the root window of
// Qt's own xcb connection for the combo's modifiers, and again for those
// modifiers plus NumLock (Mod2), plus Caps Lock (Lock), and plus both, so
// either lock being on makes no difference. Modifiers: "⌘" is Ctrl, "⇧"
// Shift, "^" Alt (Mod1), "⌥" Super (Mod4), as HotKeyCombo carries them.
//
// One native event filter per process (installed on first registration)
// sees the press of a grabbed key; right after, from the event loop, the
// key posts "open_zem" (no object, no userInfo) through the default
// notification center, whose observers show, raise and activate the
// current window, and then emits pressed(). The press goes on into Qt
// first, which notes its X time: the activation carries that time, so a
// window manager that prevents focus stealing accepts it.
//
// Failures are logged at level 12 and leave nothing grabbed; the app works
// on without a global key:
//   "RegisterEventHotKey error, code is %d" with the X error code of a
//   refused grab (10, BadAccess, when another client holds the combination),
//   or one of the codes below;
//   "UnRegisterEventHotKey error, code is %d" with the X error of an ungrab.
//
// Ownership: each object holds at most one grab and releases it when
// destroyed. Threads: GUI thread only (key presses arrive there too).
#ifndef UI_PLATFORM_GLOBAL_HOT_KEY_H_
#define UI_PLATFORM_GLOBAL_HOT_KEY_H_

#include <QObject>

#include <cstdint>

#include "ui/platform/mac_keyboard_wrapper.h"

class GlobalHotKey : public QObject {
  Q_OBJECT

 public:
  // Codes of the register error line that are not X errors.
  // Not on X11 (Wayland, offscreen, no application): no global keys there.
  static constexpr int kErrorNotX11 = -1;
  // The combo's key has no X keysym, or the keyboard map has no key for it.
  static constexpr int kErrorNoKeyCode = -2;

  explicit GlobalHotKey(QObject* parent = nullptr);
  ~GlobalHotKey() override;  // ungrabs what it holds

  // Grabs |combo| (a parsed hot-key string) on the root window, ungrabbing
  // any key this object held before. A combo that is not ok() logs its
  // error line and grabs nothing. On failure returns false, holding nothing.
  bool registerHotKey(const HotKeyCombo& combo);
  // Ungrabs the held key; a no-op when nothing is held.
  void unregisterHotKey();
  bool isRegistered() const { return registered_; }

 signals:
  // Emitted after "open_zem" was posted for a press of the held key.
  void pressed();

 private:
  friend class GlobalHotKeyFilter;

  // Called by the filter for a key press on |root|; true when it was ours.
  bool matchesPress(uint32_t root, uint8_t keycode, uint16_t state) const;
  void onPressed();

  bool registered_ = false;
  uint32_t root_ = 0;
  uint8_t keycode_ = 0;
  uint16_t modifiers_ = 0;  // X modifier mask, without Lock and Mod2
};

#endif  // UI_PLATFORM_GLOBAL_HOT_KEY_H_
