/*
 * Turns core events into named notifications on the default NotificationCenter. Each notifier
 * method except notifyDepartmentRefresh passes its userInfo map to Post with one fixed name from
 * zem_notify, and observers registered for that name receive it. The classes hold no state and
 * only group the names by subject: login, teams, contact and group lists, user data, file
 * transfers and PPN. notifyDepartmentRefresh posts its name with no map. LoginCallback also turns
 * login error codes into localized text for display.
 */
#include "ui/callback/notifiers.h"

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"

namespace {

// Every name goes out as a QLatin1String with a null object, so observers match on the name alone
// and read their data from user_info. Adding an event means adding a name to zem_notify and a
// one-line method that calls this.
void Post(const char* name, const QVariantMap& user_info) {
  NotificationCenter::defaultCenter().postNotification(QLatin1String(name), nullptr, user_info);
}

}  // namespace

// Each one-liner differs only in the name it posts. A method pointing at the wrong name reaches
// the wrong observers without any error.
void LoginCallback::notifyLoginResult(const QVariantMap& user_info) { Post(zem_notify::vela_notification_login_result, user_info); }
void LoginCallback::notifyReloginResult(const QVariantMap& user_info) { Post(zem_notify::vela_notification_relogin_result, user_info); }
void LoginCallback::notifyAuthKickout(const QVariantMap& user_info) { Post(zem_notify::vela_notification_kickout, user_info); }
void LoginCallback::notifyNetChanged(const QVariantMap& user_info) { Post(zem_notify::vela_notification_net_changed, user_info); }
void UpdateCallback::notifyUpdateResult(const QVariantMap& user_info) { Post(zem_notify::vela_notification_get_update, user_info); }
void SessionMsgCallback::notifySessionMsgComing(const QVariantMap& user_info) { Post(zem_notify::vela_notification_session_msg, user_info); }
void SessionMsgCallback::notifyOfflineFileMsg(const QVariantMap& user_info) { Post(zem_notify::vela_notification_offline_file, user_info); }
void TeamCallback::notifyGetTeamCommand(const QVariantMap& user_info) { Post(zem_notify::vela_notification_team_command, user_info); }
void TeamCallback::noitfyTeamReceiveMessage(const QVariantMap& user_info) { Post(zem_notify::vela_notification_team_receive_msg, user_info); }
void TeamCallback::notifyTeamSayFailed(const QVariantMap& user_info) { Post(zem_notify::vela_notification_team_say_fail_msg, user_info); }
void TeamCallback::notifyTeamSearchResult(const QVariantMap& user_info) { Post(zem_notify::vela_notification_team_search, user_info); }
void TeamCallback::notifyTeamJoinResult(const QVariantMap& user_info) { Post(zem_notify::vela_notification_team_join, user_info); }
void TeamCallback::notifyUpdateTeamUser(const QVariantMap& user_info) { Post(zem_notify::vela_notification_update_team_user, user_info); }
void FdlistCallback::notifyFdlistAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_fdlist_add, user_info); }
void FdlistCallback::notifyFdlistUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_fdlist_update, user_info); }
void FdlistCallback::notifyFdlistRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_fdlist_remove, user_info); }
void FdlistCallback::notifyDepartmentAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_department_add, user_info); }
void FdlistCallback::notifyDepartmentUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_department_update, user_info); }
void FdlistCallback::notifyDepartmentRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_department_remove, user_info); }
void FdlistCallback::notifyEmployeeAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_employee_add, user_info); }
void FdlistCallback::notifyEmployeeUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_employee_update, user_info); }
void FdlistCallback::notifyEmployeeRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_employee_remove, user_info); }
void UGroupCallback::notifyUGroupAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ugroup_add, user_info); }
void UGroupCallback::notifyUGroupUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ugroup_update, user_info); }
void UGroupCallback::notifyUGroupRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ugroup_remove, user_info); }
// An observer of that name receives adds, updates and removes alike, so only user_info can tell
// them apart.
void UInfoCallback::notifyUInfoAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_uinfo_update, user_info); }
void UInfoCallback::notifyUInfoUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_uinfo_update, user_info); }
void UInfoCallback::notifyUInfoRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_uinfo_update, user_info); }
void UListCallback::notifyUListAdd(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ulist_add, user_info); }
void UListCallback::notifyUListUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ulist_update, user_info); }
void UListCallback::notifyUListRemove(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ulist_remove, user_info); }
void UListCallback::notifyUPresChanged(const QVariantMap& user_info) { Post(zem_notify::vela_notification_upres_changed, user_info); }
void UCardCallback::notifyUCardUpdate(const QVariantMap& user_info) { Post(zem_notify::vela_notification_ucard_update, user_info); }
void BroadcastCallback::notifyBroadcastMessage(const QVariantMap& user_info) { Post(zem_notify::vela_notification_get_broadcast_message, user_info); }
void ImageTransferNotifier::notifySendFile(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_image_send_file, user_info); }
void ImageTransferNotifier::notifyRecvFile(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_image_recv_file, user_info); }
void ImageTransferNotifier::notifyTransferProgess(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_image_progress, user_info); }
void ImageTransferNotifier::notifyGenerateMD5(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_image_generate_md5, user_info); }
void OfflineFileNotifier::notifyGenerateUri(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_generate_uri, user_info); }
void OfflineFileNotifier::notifySendFile(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_send_file, user_info); }
void OfflineFileNotifier::notifyRecvFile(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_recv_file, user_info); }
void OfflineFileNotifier::notifyTransferProgess(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_progress, user_info); }
void OfflineFileNotifier::notifyGetFileInfoList(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_file_list, user_info); }
void OfflineFileNotifier::notifyDeleteFile(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_delete_file, user_info); }
void OfflineFileNotifier::notifyGenerateMD5(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_generate_md5, user_info); }
void OfflineFileNotifier::notifyDfsTaskCanceld(const QVariantMap& user_info) { Post(zem_notify::vela_notification_dfs_file_task_canceled, user_info); }
// These names come from the ppn_ group of zem_notify rather than the vela_notification_ group, so
// PPN observers register under those names.
void PPNNotifier::onNotifyRegister(const QVariantMap& user_info) { Post(zem_notify::ppn_register, user_info); }
void PPNNotifier::onNotifyUnregister(const QVariantMap& user_info) { Post(zem_notify::ppn_unregister, user_info); }
void PPNNotifier::onNotifyConnect(const QVariantMap& user_info) { Post(zem_notify::ppn_connect, user_info); }
void PPNNotifier::onNotifySessionCmd(const QVariantMap& user_info) { Post(zem_notify::ppn_session_cmd, user_info); }
void PPNNotifier::onNotifySendFile(const QVariantMap& user_info) { Post(zem_notify::ppn_send_file, user_info); }
void PPNNotifier::onNotifyRecvFile(const QVariantMap& user_info) { Post(zem_notify::ppn_recv_file, user_info); }
void PPNNotifier::onNotifyClose(const QVariantMap& user_info) { Post(zem_notify::ppn_close, user_info); }
void PPNNotifier::onNotifyProgress(const QVariantMap& user_info) { Post(zem_notify::ppn_progress, user_info); }

// This calls the center directly because Post always hands over a map, and this notification
// carries none.
void FdlistCallback::notifyDepartmentRefresh() {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_department_refresh), nullptr);
}

// Several codes share one key, and most codes map straight to a table text. Only 415 and any
// unlisted code get the number appended. A key missing from the table gives "" from
// LocalizedString, so a listed code then shows nothing.
QString LoginCallback::convertCallbackErrorCodeToText(int code) {
  // Every case that falls through to the final return sets key, so it is never null when
  // LocalizedString reads it.
  const char* key = nullptr;
  switch (code) {
    case 300: key = "LOGIN_ERROR_0062"; break;
    case 301: key = "LOGIN_ERROR_0064"; break;
    case 302: key = "LOGIN_ERROR_0059"; break;
    case 310: key = "LOGIN_ERROR_0050"; break;
    // Three unrelated codes give the same message, so the window cannot tell them apart from the
    // text.
    case 321: case 431: case 508: key = "LOGIN_ERROR_0078"; break;
    case 404: key = "LOGIN_ERROR_0058"; break;
    // The code is kept visible here: 415 gives the text of "LOGIN_ERROR_0081" followed by "(415)".
    // If that key has no text, the result is just "(415)".
    case 415: return QStringLiteral("%1(%2)").arg(LocalizedString("LOGIN_ERROR_0081")).arg(code);
    case 416: case 30412: key = "LOGIN_ERROR_0065"; break;
    case 423: case 430: key = "LOGIN_ERROR_0074"; break;
    case 30401: key = "LOGIN_ERROR_0069"; break;
    case 30422: key = "LOGIN_ERROR_0066"; break;
    case 30500: case 30503: key = "LOGIN_ERROR_0067"; break;
    default:
      // An unlisted code such as 999 gives the generic text of "LOGIN_ERROR_0061" followed by
      // "(999)", so new server codes still show something traceable.
      return QStringLiteral("%1(%2)").arg(LocalizedString("LOGIN_ERROR_0061")).arg(code);
  }
  // This is reached only through a listed case that sets key and breaks, so the text has no code
  // appended.
  return LocalizedString(key);
}
