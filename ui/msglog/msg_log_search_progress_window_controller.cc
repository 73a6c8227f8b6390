/*
 * The progress sheet of one history search: the constructor builds a label, an indicator ranged 50
 * to 100 and a Cancel button. loadWindow subscribes once to the search's progress and completion
 * notifications, and both handlers drop notifications whose event id is not the sheet's. Progress
 * is rounded onto the indicator; completion reads the result, hides the sheet and then hands the
 * result and key to the delegate. Cancel and Escape only hide the sheet, so listening goes on
 * until the destructor removes the observers.
 */
#include "ui/msglog/msg_log_search_progress_window_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"

MsgLogSearchProgressWindowController::MsgLogSearchProgressWindowController(
    const QString& event_id, const QString& key, QWidget* parent)
    : QDialog(parent), event_id_(event_id), key_(key) {
  setObjectName("MsgLogSearchProgressWindow");
  setWindowTitle(LocalizedString("MSGLOG_SEARCHING"));
  setAccessibleName(LocalizedString("MSGLOG_SEARCHING"));
  label_ = new QLabel(LocalizedString("MSGLOG_SEARCHING"), this);
  progress_ = new QProgressBar(this);
  progress_->setObjectName("progress");
  progress_->setAccessibleName(LocalizedString("MSGLOG_SEARCHING"));
  // The range starts at 50 because the searcher posts progress values from 50 to 100.
  progress_->setRange(50, 100);
  progress_->setValue(50);
  progress_->setTextVisible(false);
  progress_->setMinimumWidth(260);
  cancel_button_ = new QPushButton(LocalizedString("MSGLOG_SEARCH_CANCEL"), this);
  cancel_button_->setObjectName("cancelButton");
  cancel_button_->setAccessibleName(LocalizedString("MSGLOG_SEARCH_CANCEL"));
  cancel_button_->setAutoDefault(false);
  connect(cancel_button_, &QPushButton::clicked, this,
          &MsgLogSearchProgressWindowController::onCancelButtonPressed);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_button_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label_);
  layout->addWidget(progress_);
  layout->addLayout(buttons);
}

MsgLogSearchProgressWindowController::~MsgLogSearchProgressWindowController() {
  // Removing the observers here keeps the lambdas that capture |this| from running after
  // destruction.
  NotificationCenter::defaultCenter().removeObservers(this);
}

void MsgLogSearchProgressWindowController::loadWindow() {
  // Without this guard a second call would register a second pair of observers, and each
  // notification would be handled twice.
  if (listening_) return;
  listening_ = true;
  auto& center = NotificationCenter::defaultCenter();
  center.addObserver(
      zem_notify::vela_notification_msg_log_search_progress, nullptr,
      [this](const Notification& n) { onReceiveSearchProgress(n); }, this);
  center.addObserver(
      zem_notify::vela_notification_msg_log_search_completed, nullptr,
      [this](const Notification& n) { onSearchCompleted(n); }, this);
}

void MsgLogSearchProgressWindowController::beginSheet() {
  // Without a parent there is no window to be modal on, so the sheet blocks the whole application
  // instead.
  setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
  open();
  cancel_button_->setFocus();
}

void MsgLogSearchProgressWindowController::endSheet() {
  // QDialog::reject is called directly, because the overridden reject calls endSheet and would
  // recurse; the visibility check makes repeated calls harmless.
  if (isVisible()) QDialog::reject();
}

int MsgLogSearchProgressWindowController::progressValue() const { return progress_->value(); }

void MsgLogSearchProgressWindowController::onCancelButtonPressed() { endSheet(); }

void MsgLogSearchProgressWindowController::reject() { endSheet(); }

void MsgLogSearchProgressWindowController::onReceiveSearchProgress(const Notification& n) {
  if (n.user_info.value(zem_notify::msg_log_search_event_id).toString() != event_id_) return;
  const double value = n.user_info.value(zem_notify::msg_log_search_progress).toDouble();
  // Rounding to the nearest step, so 74.6 shows as 75.
  progress_->setValue(static_cast<int>(std::lround(value)));
}

void MsgLogSearchProgressWindowController::onSearchCompleted(const Notification& n) {
  if (n.user_info.value(zem_notify::msg_log_search_event_id).toString() != event_id_) return;
  const MsgLogSearchResult result = SearchResultFromInfo(n.user_info);
  // The delegate may make a new search (and destroy this sheet) in its
  // call: nothing of this object is touched after it.
  endSheet();
  if (delegate_) {
    // Local copies keep the callable and the key alive if the delegate destroys this sheet during
    // the call.
    SearchCompleted delegate = delegate_;
    const QString key = key_;
    delegate(result, key);
  }
}
