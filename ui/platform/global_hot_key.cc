#include "ui/platform/global_hot_key.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPointer>

#include <stdlib.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/util/log.h"
#include "ui/platform/x11_connection.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"

namespace {

using zem_x11::QtConnection;
using zem_x11::RootWindow;

// NumLock is Mod2 on every usual keyboard map; Caps Lock is Lock.
constexpr uint16_t kNumLockMask = XCB_MOD_MASK_2;
constexpr uint16_t kLockMasks[] = {0, kNumLockMask, XCB_MOD_MASK_LOCK,
                                   kNumLockMask | XCB_MOD_MASK_LOCK};
// The modifier bits a press is compared on (the locks and the mouse
// buttons are left out).
constexpr uint16_t kComparedMasks = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 |
                                    XCB_MOD_MASK_3 | XCB_MOD_MASK_4 | XCB_MOD_MASK_5;

uint16_t XModifiers(Qt::KeyboardModifiers modifiers) {
  uint16_t mask = 0;
  if (modifiers & Qt::ControlModifier) mask |= XCB_MOD_MASK_CONTROL;
  if (modifiers & Qt::ShiftModifier) mask |= XCB_MOD_MASK_SHIFT;
  if (modifiers & Qt::AltModifier) mask |= XCB_MOD_MASK_1;
  if (modifiers & Qt::MetaModifier) mask |= XCB_MOD_MASK_4;
  return mask;
}



// The first keycode that types |keysym| in the current keyboard map, 0
// when none does.
xcb_keycode_t KeycodeOf(xcb_connection_t* connection, uint32_t keysym) {
  if (keysym == 0) return 0;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(connection);
  if (!symbols) return 0;
  xcb_keycode_t keycode = 0;
  if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
    keycode = codes[0] == XCB_NO_SYMBOL ? 0 : codes[0];
    free(codes);
  }
  xcb_key_symbols_free(symbols);
  return keycode;
}

// Ungrabs the variants of |modifiers| named by |locks|; the X error code of
// the first ungrab that failed, 0 when all went.
int Ungrab(xcb_connection_t* connection, xcb_window_t root, xcb_keycode_t keycode,
           uint16_t modifiers, const std::vector<uint16_t>& locks) {
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t lock : locks)
    cookies.push_back(xcb_ungrab_key_checked(connection, keycode, root, modifiers | lock));
  int error_code = 0;
  for (xcb_void_cookie_t cookie : cookies) {
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookie)) {
      if (error_code == 0) error_code = error->error_code;
      free(error);
    }
  }
  return error_code;
}

}  // namespace

// Sees every event of Qt's X connection; a key press of a held key goes to
// the objects holding it. Installed once per application instance and
// never removed (it does nothing while no key is held).
class GlobalHotKeyFilter : public QAbstractNativeEventFilter {
 public:
  static GlobalHotKeyFilter& instance() {
    static auto* filter = new GlobalHotKeyFilter;  // lives as long as the process
    return *filter;
  }

  void ensureInstalled() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && installed_on_ != app) {
      app->installNativeEventFilter(this);
      installed_on_ = app;
    }
  }

  void add(GlobalHotKey* key) {
    if (std::find(keys_.begin(), keys_.end(), key) == keys_.end()) keys_.push_back(key);
  }
  void remove(GlobalHotKey* key) { keys_.erase(std::remove(keys_.begin(), keys_.end(), key), keys_.end()); }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (keys_.empty() || type != "xcb_generic_event_t") return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
    for (GlobalHotKey* key : keys_) {
      if (!key->matchesPress(press->root, press->detail, press->state)) continue;
      // Handled from the event loop, once Qt has taken the press's time:
      // the window activation that "open_zem" brings carries it, and a
      // window manager preventing focus stealing accepts it for that. A
      // key let go or destroyed meanwhile posts nothing.
      QMetaObject::invokeMethod(
          key, [key] { if (key->registered_) key->onPressed(); }, Qt::QueuedConnection);
    }
    // Passed on, so that Qt notes the time.
    return false;
  }

 private:
  GlobalHotKeyFilter() = default;

  QPointer<QCoreApplication> installed_on_;
  std::vector<GlobalHotKey*> keys_;
};

GlobalHotKey::GlobalHotKey(QObject* parent) : QObject(parent) {}

GlobalHotKey::~GlobalHotKey() {
  unregisterHotKey();
}

bool GlobalHotKey::registerHotKey(const HotKeyCombo& combo) {
  unregisterHotKey();
  if (!combo.ok()) {
    ZLOG(qbase::kLogNormal, "%s", combo.error.toUtf8().constData());
    return false;
  }
  xcb_connection_t* connection = QtConnection();
  if (!connection) {
    ZLOG(qbase::kLogNormal, "RegisterEventHotKey error, code is %d", kErrorNotX11);
    return false;
  }
  const xcb_keycode_t keycode =
      KeycodeOf(connection, MacKeyBoardWrapper::XKeysymFromMacKeyCode(combo.mac_code));
  if (keycode == 0) {
    ZLOG(qbase::kLogNormal, "RegisterEventHotKey error, code is %d", kErrorNoKeyCode);
    return false;
  }
  const xcb_window_t root = RootWindow(connection);
  const uint16_t modifiers = XModifiers(combo.modifiers);

  std::array<xcb_void_cookie_t, std::size(kLockMasks)> cookies;
  for (size_t i = 0; i < std::size(kLockMasks); ++i) {
    cookies[i] = xcb_grab_key_checked(connection, 1, root, modifiers | kLockMasks[i], keycode,
                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  }
  std::vector<uint16_t> grabbed;
  int error_code = 0;
  for (size_t i = 0; i < std::size(kLockMasks); ++i) {
    if (xcb_generic_error_t* error = xcb_request_check(connection, cookies[i])) {
      if (error_code == 0) error_code = error->error_code;
      free(error);
    } else {
      grabbed.push_back(kLockMasks[i]);
    }
  }
  if (error_code != 0) {
    // Half a key would work with one lock state and not the other.
    Ungrab(connection, root, keycode, modifiers, grabbed);
    ZLOG(qbase::kLogNormal, "RegisterEventHotKey error, code is %d", error_code);
    return false;
  }

  registered_ = true;
  root_ = root;
  keycode_ = keycode;
  modifiers_ = modifiers;
  GlobalHotKeyFilter& filter = GlobalHotKeyFilter::instance();
  filter.ensureInstalled();
  filter.add(this);
  return true;
}

void GlobalHotKey::unregisterHotKey() {
  if (!registered_) return;
  registered_ = false;
  GlobalHotKeyFilter::instance().remove(this);
  // Without the connection (the application is gone) the server has
  // dropped the grabs with it.
  xcb_connection_t* connection = QtConnection();
  if (!connection) return;
  const int error_code = Ungrab(connection, root_, keycode_, modifiers_,
                                std::vector<uint16_t>(std::begin(kLockMasks), std::end(kLockMasks)));
  if (error_code != 0) ZLOG(qbase::kLogNormal, "UnRegisterEventHotKey error, code is %d", error_code);
}

bool GlobalHotKey::matchesPress(uint32_t root, uint8_t keycode, uint16_t state) const {
  return registered_ && root == root_ && keycode == keycode_ && (state & kComparedMasks) == modifiers_;
}

void GlobalHotKey::onPressed() {
  QPointer<GlobalHotKey> self(this);
  NotificationCenter::defaultCenter().postNotification(QLatin1String(zem_notify::open_zem));
  if (self) emit pressed();
}
