/*
 * Front end for sending files, built on two hook sets kept in function-local statics: an optional
 * replacement for SendFileToUser and the factory and send call of the file-transfer window.
 * SendFileToUser checks the peer, opens a file chooser and passes each existing chosen path to the
 * window. That window is made on demand, registered with the windows manager under one ID and
 * found again through it. The offline-file messages are filled in here and sent through
 * FileTransferCore.
 */
#include "ui/util/file_transfer_helper.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include "base/util/log.h"
#include "ui/bridge/file_transfer_core.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/ui_prompts.h"
#include "ui/util/user_preferences.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

namespace {

// Function-local statics exist from the first call on, so hooks can be installed before any other
// use.
FileTransferHelper::Sender& InstalledSender() {
  static FileTransferHelper::Sender sender;
  return sender;
}

FileTransferHelper::WindowHooks& InstalledWindow() {
  static FileTransferHelper::WindowHooks hooks;
  return hooks;
}

constexpr uint32_t kPresOffline = 0;
constexpr uint32_t kClientKindDefault = 0;
constexpr uint32_t kClientKindDesktop = 4;

QString WindowId() { return QString::fromLatin1(kWindowIdFileTransfer); }

// Returns null only when no factory is installed; the registration under WindowId is what lets
// fileTransWindow find the window later.
QWidget* MakeWindow() {
  if (!InstalledWindow().make) {
    ZLOG(qbase::kLogError, "file transfer: no window installed");
    return nullptr;
  }
  QWidget* window = InstalledWindow().make();
  WindowsManager* manager = WindowsManager::sharedManager();
  manager->registerWithWindowConteroller(window, WindowId());
  // The manager keeps the window: it goes when the manager is released at
  // logout or quit, while the core can still hear the cancellations.
  QObject::connect(manager, &QObject::destroyed, window, [window] { delete window; });
  return window;
}

}  // namespace

void FileTransferHelper::setWindowHooks(WindowHooks hooks) {
  InstalledWindow() = std::move(hooks);
}

void FileTransferHelper::setSendFileToUserHandler(Sender sender) {
  InstalledSender() = std::move(sender);
}

bool FileTransferHelper::canSendFile(const QString& peer_uid) {
  FileTransferCore& core = FileTransferCore::current();
  if (!core.hasCore()) return false;
  const std::string peer = peer_uid.toStdString();
  const std::optional<uint32_t> pres = core.userPresence(peer);
  // An offline peer passes whatever its client kind. Otherwise the kind decides: presence 0 gives
  // true, presence 2 with kind 4 gives true, and an unknown kind gives false.
  if (pres && *pres == kPresOffline) return true;
  const std::optional<uint32_t> kind = core.clientKind(peer);
  return kind && (*kind == kClientKindDefault || *kind == kClientKindDesktop);
}

bool FileTransferHelper::SendFileToUser(const QString& peer_uid) {
  // An installed sender replaces the whole path, including the canSendFile check.
  if (const Sender& sender = InstalledSender()) return sender(peer_uid);
  if (!canSendFile(peer_uid)) return false;
  FileChooserOptions options;
  options.mode = FileChooserOptions::Mode::kFiles;
  options.directory = UserPreferences::lastSendFileFolder().value_or(QString());
  // Falls back to home when no folder is stored, the stored one is empty, or it is no longer a
  // directory.
  if (options.directory.isEmpty() || !QFileInfo(options.directory).isDir())
    options.directory = QDir::homePath();
  // The paths arrive later, in the callback, so true only means the chooser was opened.
  UiPrompts::current().chooseFiles(
      WindowsManager::sharedManager()->mainWindow(), options, [peer_uid](const QStringList& paths) {
        for (const QString& path : paths) {
          const QFileInfo info(path);
          // The chooser starts next time in the folder this item came from.
          UserPreferences::writeText(PreferenceKey::LastSendFileFolder, info.absolutePath());
          // The folder is recorded before the existence check, so a missing item still moves the
          // chooser's start folder; with several paths the last one decides.
          if (info.exists()) PopupFileTransWindowBySendFile(path, peer_uid, info.isDir());
        }
      });
  return true;
}

QWidget* FileTransferHelper::fileTransWindow() {
  return WindowsManager::sharedManager()->findWindowWithWindowID(WindowId());
}

void FileTransferHelper::PopupFileTransWindow(bool show) {
  // An existing window is reused; when none exists and none can be made, nothing is shown.
  if (!fileTransWindow() && !MakeWindow()) return;
  if (show) {
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(zem_notify::vela_notification_show_file_trans_window));
  }
}

void FileTransferHelper::PopupFileTransWindowBySendFile(const QString& path, const QString& peer_uid,
                                                        bool is_directory) {
  QWidget* window = fileTransWindow();
  if (!window) window = MakeWindow();
  // Without a window factory the file is dropped here.
  if (window) InstalledWindow().send_file(window, path, is_directory, peer_uid);
}

QString FileTransferHelper::createPPPNHanel() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString FileTransferHelper::checkAndConvertFileName(const QString& name) {
  QString out = name;
  // For example, "a:b?.txt" becomes "a$b$.txt".
  for (QChar& c : out) {
    switch (c.unicode()) {
      case '\\': case '"': case '<': case '>': case ':': case '|': case '*': case '?':
        c = QLatin1Char('$');
        break;
      default:
        break;
    }
  }
  return out;
}

bool FileTransferHelper::offlineFileSendedMsg(const QString& peer_uid, const QString& url,
                                              const QString& file_id, const QString& file_name,
                                              uint64_t file_size, uint64_t expire_time) {
  OfflineFileMessage message;
  // Command 0 is the offer: URL, file ID, name, size and expiry.
  message.command = 0;
  message.body = url.toStdString();
  message.file_id = file_id.toStdString();
  message.file_name = file_name.toStdString();
  message.file_size = file_size;
  message.expire_time = expire_time;
  message.time_text = VELAUtil::getMsgTimeFullString().toStdString();
  return FileTransferCore::current().sayOfflineFileMsg(peer_uid.toStdString(), message);
}

bool FileTransferHelper::sendOfflineFileMagAck(const QString& peer_uid, const QString& text,
                                               const QString& file_id) {
  OfflineFileMessage message;
  // Command 1 is the acknowledgement: only the text and file ID are set, and size and expiry keep
  // their defaults.
  message.command = 1;
  message.body = text.toStdString();
  message.file_id = file_id.toStdString();
  message.time_text = VELAUtil::getMsgTimeFullString().toStdString();
  return FileTransferCore::current().sayOfflineFileMsg(peer_uid.toStdString(), message);
}
