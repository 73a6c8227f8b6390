// The file-transfer front end as the other windows reach it: "send files to
// this user". The transfer window installs its sender when it is made; the
// main window, the recent-session list, the directory and the conversation
// view ask through SendFileToUser and show
// "SESSION_SEND_FILE_DEVICE_NOT_SUPPORT" when it answers false.
//
// Until a sender is installed a request is logged and answered true: there
// is nothing that could refuse the peer's client.
//
// Threads: GUI thread only.
#ifndef UI_UTIL_FILE_TRANSFER_HELPER_H_
#define UI_UTIL_FILE_TRANSFER_HELPER_H_

#include <QString>

#include <functional>

class FileTransferHelper {
 public:
  // Lets the user pick files and sends them to |peer_uid|; false when the
  // peer's client cannot take files (no chooser is shown then).
  using Sender = std::function<bool(const QString& peer_uid)>;

  // Installs the sender (null removes it).
  static void setSendFileToUserHandler(Sender sender);
  static bool SendFileToUser(const QString& peer_uid);
};

#endif  // UI_UTIL_FILE_TRANSFER_HELPER_H_
