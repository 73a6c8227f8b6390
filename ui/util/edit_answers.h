// What a window does with the server's answer to an edit it sent (the own
// data, a team's rows, a contact's memo), as the bridges hand it over on
// the GUI thread: nothing when the server took it (200; the stored rows'
// change shows it); otherwise the code is logged, |restore| lets the window
// show the stored values again while it lives, and an alert says the edit
// was not taken, also when the window has closed since.
//
// Threads: GUI thread only.
#ifndef UI_UTIL_EDIT_ANSWERS_H_
#define UI_UTIL_EDIT_ANSWERS_H_

#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <utility>

#include "base/util/log.h"
#include "ui/bridge/own_info.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"

// |done| for an edit sent from |window|: the alert is the text |text_key|
// (a string literal) with |args| in its "%@"; |restore| (may be empty)
// runs only while |window| lives.
template <typename W>
std::function<void(int32_t result)> WhenEditNotTaken(W* window, const char* text_key,
                                                     std::function<void(W* window)> restore,
                                                     QVariantList args = {}) {
  const QPointer<W> self(window);
  return [self, text_key, restore = std::move(restore), args = std::move(args)](int32_t result) {
    if (result == kOwnEditTaken) return;
    ZLOG(qbase::kLogWarning, "edit not taken (%d): %s", static_cast<int>(result), text_key);
    if (self && restore) restore(self);
    const QString text = LocalizedString(text_key);
    UiPrompts::current().showAlert(self ? self->window() : nullptr,
                                   args.isEmpty() ? text : FormatText(text, args));
  };
}

#endif  // UI_UTIL_EDIT_ANSWERS_H_
