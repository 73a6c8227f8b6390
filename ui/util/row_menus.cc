/*
 * Carries out two actions the row menus share: opening a conversation by posting the show-sessions
 * notification with the session's id and type, and sending a file to a user, with an alert over
 * the parent when the transfer helper refuses.
 */
#include "ui/util/row_menus.h"

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/file_transfer_helper.h"

namespace row_menus {

void OpenConversation(const QString& id, int session_type, const QObject* sender) {
  using namespace zem_notify;
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(vela_notification_show_sessions), sender,
      {{QLatin1String(session_view_controller_session_id), id},
       {QLatin1String(session_view_controller_session_type),
        QVariant::fromValue<qint64>(session_type)},
       {QLatin1String(show_sessions_need_update_left), QLatin1String(kSessionNeedUpdateLeft)}});
}

void SendFileTo(const QString& user_id, QWidget* parent) {
  if (!FileTransferHelper::SendFileToUser(user_id)) {
    UiPrompts::current().showAlert(parent, LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"));
  }
}

}  // namespace row_menus
