// The keyboard's lock state, which key events do not carry on this desktop:
// whether Caps Lock is on, asked of the X server's keyboard extension
// (XKB) through Qt's own connection. Off where the app does not run on X11
// (offscreen, Wayland) or the server has no XKB. Tests set the answer.
//
// Threads: GUI thread only.
#ifndef UI_PLATFORM_KEYBOARD_STATE_H_
#define UI_PLATFORM_KEYBOARD_STATE_H_

#include <optional>

namespace keyboard_state {

// True while Caps Lock is locked on the core keyboard.
bool capsLockOn();
// Makes capsLockOn() answer |on| (nullopt: ask the X server again).
void setCapsLockForTesting(std::optional<bool> on);

}  // namespace keyboard_state

#endif  // UI_PLATFORM_KEYBOARD_STATE_H_
