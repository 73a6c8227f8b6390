// One file-transfer entry of the message history (a one-to-one row of
// subtype 2): what the history viewer's file list and the message view show
// of it.
//
// Threads: any; a plain value.
#ifndef UI_SESSION_MSG_LOG_TRANS_FILE_H_
#define UI_SESSION_MSG_LOG_TRANS_FILE_H_

#include <QString>

#include <cstdint>

struct HistoryRecord;

class MsgLogTransFile {
 public:
  MsgLogTransFile() = default;
  // Reads a file-transfer row: the path from msg_format, the name from
  // msg_body, the time from msg_time, size and folder flag from msg_param
  // ("<size>,<0|1>"); the own user sent it when the row's author is not
  // the row's peer.
  explicit MsgLogTransFile(const HistoryRecord& record);

  QString filename;
  QString filepath;
  uint64_t fileSize = 0;
  int64_t transTime = 0;  // microseconds since 1601
  bool isSender = false;
  bool isFolder = false;

  // The size in decimal units: "999B", "1.0KB", "1.5MB", "2.0GB".
  QString fileSizeForShow() const;
};

#endif  // UI_SESSION_MSG_LOG_TRANS_FILE_H_
