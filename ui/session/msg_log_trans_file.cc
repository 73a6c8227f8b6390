/*
 * Turns one file-transfer history row into a display entry and formats its size. The constructor
 * copies the name, path and time straight from the row and parses the size and folder flag out of
 * msg_param. The size text divides by powers of 1000.
 */
#include "ui/session/msg_log_trans_file.h"

#include "ui/bridge/chat_history.h"
#include "ui/util/vela_util.h"

MsgLogTransFile::MsgLogTransFile(const HistoryRecord& record)
    : filename(QString::fromStdString(record.msg_body)),
      filepath(QString::fromStdString(record.msg_format)),
      transTime(record.msg_time),
      isSender(record.msg_from_uid != record.id) {
  const FileTransParam param =
      VELAUtil::convertStringToFileTransParam(QString::fromStdString(record.msg_param));
  fileSize = param.file_size;
  isFolder = param.is_folder;
}

QString MsgLogTransFile::fileSizeForShow() const {
  const double size = static_cast<double>(fileSize);
  // Each larger unit divides by its own power of 1000 and keeps one decimal, so 1500000 bytes
  // gives 1500000 / 1000000 = 1.5, shown as "1.5MB".
  if (size < 1000) return QString::asprintf("%lluB", static_cast<unsigned long long>(fileSize));
  if (size < 1000000) return QString::asprintf("%.1lfKB", size / 1000);
  if (size < 1000000000) return QString::asprintf("%.1lfMB", size / 1000000);
  return QString::asprintf("%.1lfGB", size / 1000000000);
}
