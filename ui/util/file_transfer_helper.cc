#include "ui/util/file_transfer_helper.h"

#include "base/util/log.h"

namespace {

FileTransferHelper::Sender& InstalledSender() {
  static FileTransferHelper::Sender sender;
  return sender;
}

}  // namespace

void FileTransferHelper::setSendFileToUserHandler(Sender sender) {
  InstalledSender() = std::move(sender);
}

bool FileTransferHelper::SendFileToUser(const QString& peer_uid) {
  const Sender& sender = InstalledSender();
  if (!sender) {
    ZLOG(qbase::kLogNormal, "no file-transfer window to send files with");
    return true;
  }
  return sender(peer_uid);
}
