// The file-transfer front end as the other windows reach it: making and
// showing the file-transfer window, "send files to this user" (the main
// window, the recent-session list, the directory and the conversation view
// ask through SendFileToUser and show "SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"
// when it answers false), new transfer handles and the file-name rule of
// offline files. The engine itself is reached through FileTransferCore
// (ui/bridge/file_transfer_core.h); its callback is started at login by
// InitPPN (ui/bridge/file_callbacks.h).
//
// Threads: GUI thread only.
#ifndef UI_UTIL_FILE_TRANSFER_HELPER_H_
#define UI_UTIL_FILE_TRANSFER_HELPER_H_

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

class FileTransferHelper {
 public:
  // Replaces SendFileToUser (tests; null restores the real one).
  using Sender = std::function<bool(const QString& peer_uid)>;
  static void setSendFileToUserHandler(Sender sender);

  // Lets the user pick files (starting in the folder last sent from) and
  // sends each to |peer_uid|; false, with no chooser shown, when the peer's
  // client cannot take files.
  static bool SendFileToUser(const QString& peer_uid);
  // True for a peer who is offline (the file can still go offline) or
  // whose client is a desktop client (kind 0 or 4); false without a core.
  static bool canSendFile(const QString& peer_uid);

  // How the file-transfer window is made (hidden) and handed a file to
  // send; installed by the window itself at start
  // (FileTransferWindowController::install()). Without it no window is made
  // and nothing is sent.
  struct WindowHooks {
    std::function<QWidget*()> make;
    std::function<void(QWidget* window, const QString& path, bool is_directory,
                       const QString& peer_uid)>
        send_file;
  };
  static void setWindowHooks(WindowHooks hooks);

  // Makes the window once, hidden, registered with the windows manager
  // (which keeps it until the manager is released at logout), and shows it
  // when |show|.
  static void PopupFileTransWindow(bool show);
  // The registered window (made when missing) sends |path| to |peer_uid|.
  static void PopupFileTransWindowBySendFile(const QString& path, const QString& peer_uid,
                                             bool is_directory);
  // The registered window, or null.
  static QWidget* fileTransWindow();

  // A new transfer handle: the text of a new UUID.
  static QString createPPPNHanel();
  // Offline-file session messages to |peer_uid| (through the core's
  // session service, stamped with the local time): the offer of an
  // uploaded file, and the acknowledgement carrying a notice |text|.
  // False without the session service.
  static bool offlineFileSendedMsg(const QString& peer_uid, const QString& url,
                                   const QString& file_id, const QString& file_name,
                                   uint64_t file_size, uint64_t expire_time);
  static bool sendOfflineFileMagAck(const QString& peer_uid, const QString& text,
                                    const QString& file_id);
  // Each of \ " < > : | * ? in |name| becomes "$"; every other character
  // (also "/") is kept.
  static QString checkAndConvertFileName(const QString& name);
};

#endif  // UI_UTIL_FILE_TRANSFER_HELPER_H_
