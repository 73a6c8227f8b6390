// The notifier classes: each class method posts one fixed name to the
// default NotificationCenter with the userInfo it is given (object null).
// Bridges never call them directly from a core thread; they hand them to
// PerformOnMainThread (ui/bridge/main_thread_hop.h), which runs them on the
// GUI thread in the order they were handed over.
//
// Threads: every method runs on the GUI thread only.
#ifndef UI_CALLBACK_NOTIFIERS_H_
#define UI_CALLBACK_NOTIFIERS_H_

#include <QString>
#include <QVariantMap>

class LoginCallback {
 public:
  static void notifyLoginResult(const QVariantMap& user_info);
  static void notifyReloginResult(const QVariantMap& user_info);
  static void notifyAuthKickout(const QVariantMap& user_info);
  static void notifyNetChanged(const QVariantMap& user_info);
  // The text the login window shows for a login error code.
  static QString convertCallbackErrorCodeToText(int code);
};

class UpdateCallback {
 public:
  static void notifyUpdateResult(const QVariantMap& user_info);
};

class SessionMsgCallback {
 public:
  static void notifySessionMsgComing(const QVariantMap& user_info);
  static void notifyOfflineFileMsg(const QVariantMap& user_info);
};

class TeamCallback {
 public:
  static void notifyGetTeamCommand(const QVariantMap& user_info);
  static void noitfyTeamReceiveMessage(const QVariantMap& user_info);
  static void notifyTeamSayFailed(const QVariantMap& user_info);
  static void notifyTeamSearchResult(const QVariantMap& user_info);
  static void notifyTeamJoinResult(const QVariantMap& user_info);
  static void notifyUpdateTeamUser(const QVariantMap& user_info);
};

class FdlistCallback {
 public:
  static void notifyFdlistAdd(const QVariantMap& user_info);
  static void notifyFdlistUpdate(const QVariantMap& user_info);
  static void notifyFdlistRemove(const QVariantMap& user_info);
  static void notifyDepartmentAdd(const QVariantMap& user_info);
  static void notifyDepartmentUpdate(const QVariantMap& user_info);
  static void notifyDepartmentRemove(const QVariantMap& user_info);
  static void notifyEmployeeAdd(const QVariantMap& user_info);
  static void notifyEmployeeUpdate(const QVariantMap& user_info);
  static void notifyEmployeeRemove(const QVariantMap& user_info);
  // Posted without userInfo.
  static void notifyDepartmentRefresh();
};

class UGroupCallback {
 public:
  static void notifyUGroupAdd(const QVariantMap& user_info);
  static void notifyUGroupUpdate(const QVariantMap& user_info);
  static void notifyUGroupRemove(const QVariantMap& user_info);
};

// All three post "vela_notification_uinfo_update".
class UInfoCallback {
 public:
  static void notifyUInfoAdd(const QVariantMap& user_info);
  static void notifyUInfoUpdate(const QVariantMap& user_info);
  static void notifyUInfoRemove(const QVariantMap& user_info);
};

class UListCallback {
 public:
  static void notifyUListAdd(const QVariantMap& user_info);
  static void notifyUListUpdate(const QVariantMap& user_info);
  static void notifyUListRemove(const QVariantMap& user_info);
  static void notifyUPresChanged(const QVariantMap& user_info);
};

// A user's card ("ucard" row) was fetched, changed or dropped:
// "vela_notification_ucard_update".
class UCardCallback {
 public:
  static void notifyUCardUpdate(const QVariantMap& user_info);
};

class BroadcastCallback {
 public:
  static void notifyBroadcastMessage(const QVariantMap& user_info);
};

class ImageTransferNotifier {
 public:
  static void notifySendFile(const QVariantMap& user_info);
  static void notifyRecvFile(const QVariantMap& user_info);
  static void notifyTransferProgess(const QVariantMap& user_info);
  static void notifyGenerateMD5(const QVariantMap& user_info);
};

class OfflineFileNotifier {
 public:
  static void notifyGenerateUri(const QVariantMap& user_info);
  static void notifySendFile(const QVariantMap& user_info);
  static void notifyRecvFile(const QVariantMap& user_info);
  static void notifyTransferProgess(const QVariantMap& user_info);
  static void notifyGetFileInfoList(const QVariantMap& user_info);
  static void notifyDeleteFile(const QVariantMap& user_info);
  static void notifyGenerateMD5(const QVariantMap& user_info);
  static void notifyDfsTaskCanceld(const QVariantMap& user_info);
};

class PPNNotifier {
 public:
  static void onNotifyRegister(const QVariantMap& user_info);
  static void onNotifyUnregister(const QVariantMap& user_info);
  static void onNotifyConnect(const QVariantMap& user_info);
  static void onNotifySessionCmd(const QVariantMap& user_info);
  static void onNotifySendFile(const QVariantMap& user_info);
  static void onNotifyRecvFile(const QVariantMap& user_info);
  static void onNotifyClose(const QVariantMap& user_info);
  static void onNotifyProgress(const QVariantMap& user_info);
};

#endif  // UI_CALLBACK_NOTIFIERS_H_
