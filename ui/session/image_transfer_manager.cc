/*
 * Keeps each stored message's picture status list (its msg_param) and drives picture transfers
 * around it. Incoming bodies are scanned for picture and custom-emoticon segments, and each valid
 * MD5 is marked present or under way and handed to ChatSender to fetch. File-service
 * notifications, observed from the constructor, reach the finish and send handlers by task id.
 * These read in-flight records from FileServiceCache, update cache entries, rewrite the status
 * through updateMsgParam and post the completed notification. The view getters read a message's
 * list once and map each entry's status and flag to a readable file or a placeholder name, while
 * EarlyEntries links noteEarlyCacheEntry to the send handlers.
 */
#include "ui/session/image_transfer_manager.h"

#include <QFileInfo>

#include <map>
#include <string>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "ui/bridge/chat_history.h"
#include "ui/bridge/chat_sender.h"
#include "ui/bridge/file_callbacks.h"
#include "ui/bridge/file_service_cache.h"
#include "ui/bridge/message_text.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/session/picture_headers.h"
#include "ui/util/mac_os_util.h"
#include "ui/util/vela_util.h"

using namespace zem_notify;

namespace {

const QLatin1String kPicOpen("[pic]");
const QLatin1String kPicClose("[/pic]");
// Only its length is used, to skip the emoticon prefix in receiveImage.
const QLatin1String kEmoticonOpen("[emtc]");

std::string Utf8(const QString& text) { return text.toStdString(); }

// The message's status list; empty when the record is missing.
QString ParamOf(int64_t serial) {
  // An empty result makes picture_status::updated start a fresh list, so a missing record is
  // rewritten with just the one entry.
  std::optional<HistoryRecord> record = ChatHistory::current().bySerial(serial);
  return record ? QString::fromStdString(record->msg_param) : QString();
}

// The serial goes in as qlonglong, and |result| is kDone or kFailed at every call below.
void PostCompleted(int64_t serial, const QString& md5, const QString& path, int result) {
  NotificationCenter::defaultCenter().postNotification(
      vela_notification_receive_image_completed, nullptr,
      {{message_serial_id, QVariant::fromValue<qlonglong>(serial)},
       {dfs_file_md5, md5},
       {image_trans_file_path, path},
       {image_trans_result, result}});
}

// The cache entries the send path put in for pictures whose upload had not
// ended yet: md5 -> path. A failed upload takes its entry out again.
std::map<QString, QString>& EarlyEntries() {
  // One map for the whole process, shared by every manager and by the static noteEarlyCacheEntry,
  // built on first use.
  static std::map<QString, QString> entries;
  return entries;
}

}  // namespace

// ------------------------------------------------------------ status list

namespace picture_status {

// Exactly 32 characters of 0-9 and a-f: an upper-case MD5 or one of 31 characters fails, and no
// ',' or ';' can reach the list, where they separate fields and entries.
bool isPictureMd5(const QString& text) {
  if (text.size() != 32) return false;
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f'))) return false;
  }
  return true;
}

namespace {

// Field |n| of an entry "md5,status,flag" (empty past the last comma).
QStringView Field(QStringView entry, int n) {
  // Skips |n| commas, then cuts at the next one: Field("m,3,1", 2) is "1", while Field("m,3", 2)
  // is empty because the second comma is missing.
  for (; n > 0; --n) {
    const qsizetype comma = entry.indexOf(u',');
    if (comma < 0) return {};
    entry = entry.mid(comma + 1);
  }
  const qsizetype comma = entry.indexOf(u',');
  return comma < 0 ? entry : entry.left(comma);
}

}  // namespace

// Both walk the list in place: a message's list holds up to a hundred
// entries and is read once per picture, so no piece is copied.
QString updated(const QString& list, const QString& md5, int status, bool is_send) {
  QString result;
  result.reserve(list.size() + md5.size() + 4);
  bool found = false;
  if (!list.isEmpty()) {
    // Empty pieces are kept, so "a;;b" is written back with its empty entry; an empty piece never
    // equals a valid MD5.
    for (QStringView piece : QStringView(list).tokenize(u';')) {
      if (Field(piece, 0) != md5) {
        result += piece;
        result += QLatin1Char(';');
        continue;
      }
      // A matching entry is rebuilt from the new status and its old flag, and anything past the
      // flag is dropped: "m,3,1,9" with status 2 becomes "m,2,1", and "m,3" becomes "m,1,".
      result += md5 + QLatin1Char(',') + QString::number(status) + QLatin1Char(',');
      result += Field(piece, 2);
      result += QLatin1Char(';');
      found = true;
    }
  }
  // Each copied piece ended with ';', so the new entry joins correctly; for an empty list the
  // result is just the entry, e.g. "m,3,1".
  if (!found) {
    result += md5 + QLatin1Char(',') + QString::number(status) + QLatin1Char(',') +
              (is_send ? QLatin1Char('1') : QLatin1Char('0'));
  }
  // Drops the separator the last copied piece left; after an appended entry there is none to drop.
  if (result.endsWith(QLatin1Char(';'))) result.chop(1);
  return result;
}

std::optional<Entry> find(const QString& list, const QString& md5) {
  std::optional<Entry> last;
  if (list.isEmpty()) return last;
  for (QStringView piece : QStringView(list).tokenize(u';')) {
    if (Field(piece, 0) != md5) continue;
    // Later matches overwrite earlier ones, so the last entry wins; toInt gives 0 for an empty or
    // non-numeric field, so "m,x,1" reads as status 0, flag 1.
    last = Entry{md5, Field(piece, 1).toInt(), Field(piece, 2).toInt()};
  }
  return last;
}

}  // namespace picture_status

// ------------------------------------------------------------ the manager

ImageTransferManager::ImageTransferManager(QObject* parent) : QObject(parent) {
  InitTransMiscCallback();
  NotificationCenter& center = NotificationCenter::defaultCenter();
  // Each observer is registered with |this| as owner, so removeObservers(this) in the destructor
  // drops all three; any non-zero dfs_error counts as a failed download.
  center.addObserver(
      vela_notification_dfs_image_recv_file, nullptr,
      [this](const Notification& n) {
        const QString task = n.user_info.value(dfs_task_id).toString();
        if (const int error = n.user_info.value(dfs_error).toInt(); error != 0) {
          ZLOG(qbase::kLogNormal, "picture download %s ended with error %d", Utf8(task).c_str(),
               error);
          finishTransFileFailed(task, false);
        } else {
          finishTransFileSuccess(task, false);
        }
      },
      this);
  center.addObserver(
      vela_notification_dfs_image_send_file, nullptr,
      [this](const Notification& n) {
        const QString task = n.user_info.value(dfs_task_id).toString();
        const int error = n.user_info.value(dfs_error).toInt();
        if (error != 0) {
          sendFileFailed(task, error);
        } else {
          // sendFileSuccess ignores its second argument.
          sendFileSuccess(task, true);
        }
      },
      this);
  center.addObserver(
      vela_notification_update_msg_param, nullptr,
      [this](const Notification& n) {
        updateMsgParam(n.user_info.value(dfs_file_md5).toString(),
                       n.user_info.value(message_serial_id).toLongLong(),
                       n.user_info.value(image_trans_result).toInt(),
                       n.user_info.value(image_is_send).toBool());
      },
      this);
}

ImageTransferManager::~ImageTransferManager() {
  // Without this, a later notification would call into a destroyed manager.
  NotificationCenter::defaultCenter().removeObservers(this);
}

const QString& ImageTransferManager::loadingImageName() {
  // imageFileFor and the view compare paths against these exact strings.
  static const QString name = QStringLiteral("TransMisc.gif");
  return name;
}

const QString& ImageTransferManager::failedImageName() {
  static const QString name = QStringLiteral("TransMisc_Fail.png");
  return name;
}

QString ImageTransferManager::getMD5StringFromPrefix(const QString& text) {
  // Uses the first "[pic]": "x[pic]abc[/pic]y[pic]d[/pic]" gives "abc".
  const int open = text.indexOf(kPicOpen);
  if (open < 0) return text;
  const int begin = open + kPicOpen.size();
  // The closing tag must come after the opening one: "[/pic]x[pic]" is no
  // picture.
  const int close = text.indexOf(kPicClose, begin);
  if (close < 0) return text;
  return text.mid(begin, close - begin);
}

void ImageTransferManager::receiveImage(const QString& body, int64_t serial) {
  // A body the scanner cannot parse starts no fetch at all.
  std::optional<std::vector<MessageSegment>> segments = MessageText::current().parse(Utf8(body));
  if (!segments) return;
  // Only valid MD5s count toward the limit, so junk tags do not use it up; the first valid picture
  // past the limit stops the loop with a warning.
  int fetched = 0;
  for (const MessageSegment& segment : *segments) {
    if (segment.text.empty()) continue;
    const QString text = QString::fromStdString(segment.text);
    QString picture;
    if (segment.type == kMsgSegmentPicture) {
      picture = text;
    } else if (segment.type == kMsgSegmentCustomEmoticon) {
      // The prefix is skipped only when a CRLF is found; without one, the whole segment text is
      // checked.
      const int end = text.indexOf(QLatin1String("\r\n"));
      picture = end >= 0 ? text.mid(kEmoticonOpen.size(), end - kEmoticonOpen.size()) : text;
    } else {
      continue;
    }
    // The tagged text is passed on and unwrapped again in receiveImageByMD5; a repeated MD5 is
    // fetched again, but updated finds its entry, so the list keeps one.
    if (!picture_status::isPictureMd5(getMD5StringFromPrefix(picture))) continue;
    if (fetched == kMaxPicturesPerMessage) {
      ZLOG(qbase::kLogWarning, "receiveImage: pictures past %d of message %lld not fetched",
           kMaxPicturesPerMessage, static_cast<long long>(serial));
      break;
    }
    ++fetched;
    receiveImageByMD5(picture, serial);
  }
}

void ImageTransferManager::receiveImageByMD5(const QString& text, int64_t serial) {
  const QString md5 = getMD5StringFromPrefix(text);
  if (!picture_status::isPictureMd5(md5)) return;
  // The cache is asked for the picture's MD5, not for the tagged text.
  const bool cached = FileServiceCache::current().fileByMd5(Utf8(md5)).has_value();
  // A new entry gets flag 0; an existing one keeps its flag.
  updateMsgParam(md5, serial, cached ? picture_status::kDone : picture_status::kLoading, false);
  ZLOG(qbase::kLogNormal, "picture %s of message %lld asked for (%s)", Utf8(md5).c_str(),
       static_cast<long long>(serial), cached ? "cached" : "to fetch");
  // The misc service itself reports a picture it already has.
  const std::string folder =
      Utf8(VELAUtil::getUserImageDirectory(Utf8(VELAUtil::getCurrentUserId())));
  // The folder is the current user's image directory, and the request is sent whether or not the
  // cache had the picture.
  ChatSender::current().receiveImage(folder, Utf8(md5), serial);
}

void ImageTransferManager::updateMsgParam(const QString& md5, int64_t serial, int status,
                                          bool is_send) {
  if (!picture_status::isPictureMd5(md5)) return;
  ChatHistory& history = ChatHistory::current();
  // An invalid MD5 or an unavailable history leaves the record untouched.
  if (!history.available()) return;
  const QString before = ParamOf(serial);
  const QString list = picture_status::updated(before, md5, status, is_send);
  // A list that stays the same is not written again.
  if (list != before) history.setParam(serial, Utf8(list));
}

void ImageTransferManager::finishTransFileSuccess(const QString& task_id, bool is_send) {
  FileServiceCache& cache = FileServiceCache::current();
  // Only the receive list is asked; an unknown task is logged and changes nothing.
  const std::vector<PictureInFlight> records = cache.queryInFlight(Utf8(task_id), false);
  if (records.empty()) {
    ZLOG(qbase::kLogNormal,
         "FinishTransFileSuccess dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
         "out_trans_file_info_vector) < =0, taskID is %s",
         Utf8(task_id).c_str());
    return;
  }
  for (const PictureInFlight& record : records) {
    const QString md5 = QString::fromStdString(record.md5);
    // The file is cached and the receive record dropped before the status becomes done and the
    // views are told.
    cache.saveMd5File(record.md5, record.file_path);
    cache.removeInFlight(record.serial, record.md5, false);
    updateMsgParam(md5, record.serial, picture_status::kDone, is_send);
    ZLOG(qbase::kLogNormal, "picture %s of message %lld received", record.md5.c_str(),
         static_cast<long long>(record.serial));
    PostCompleted(record.serial, md5, QString::fromStdString(record.file_path),
                  picture_status::kDone);
  }
}

void ImageTransferManager::finishTransFileFailed(const QString& task_id, bool is_send) {
  const std::vector<PictureInFlight> records =
      FileServiceCache::current().queryInFlight(Utf8(task_id), false);
  if (records.empty()) {
    ZLOG(qbase::kLogNormal,
         "FinishTransFileFailed dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
         "out_trans_file_info_vector) < =0, taskID is %s",
         Utf8(task_id).c_str());
    return;
  }
  // The record stays in the receive list and nothing is cached.
  for (const PictureInFlight& record : records) {
    const QString md5 = QString::fromStdString(record.md5);
    ZLOG(qbase::kLogNormal, "picture %s of message %lld failed", record.md5.c_str(),
         static_cast<long long>(record.serial));
    updateMsgParam(md5, record.serial, picture_status::kFailed, is_send);
    PostCompleted(record.serial, md5, QString::fromStdString(record.file_path),
                  picture_status::kFailed);
  }
}

void ImageTransferManager::noteEarlyCacheEntry(const QString& md5, const QString& path) {
  // A second note for the same MD5 replaces the path.
  EarlyEntries()[md5] = path;
}

void ImageTransferManager::sendFileSuccess(const QString& task_id, bool is_send) {
  (void)is_send;  // the send list is always the one asked
  FileServiceCache& cache = FileServiceCache::current();
  const std::vector<PictureInFlight> records = cache.queryInFlight(Utf8(task_id), true);
  // The pictures went: their cache entries stay.
  for (const PictureInFlight& record : records) EarlyEntries().erase(QString::fromStdString(record.md5));
  if (records.empty()) {
    // Names the receive list, as it always has: log readers search for it.
    ZLOG(qbase::kLogNormal,
         "FinishTransFileSuccess dfsService->QueryTransFileInfo(taskID.UTF8String, false, "
         "out_trans_file_info_vector) < =0, taskID is ");
    // The task id goes on a line of its own after the fixed text.
    ZLOG(qbase::kLogNormal, "%s", Utf8(task_id).c_str());
    return;
  }
  const QString folder = MacOSUtil::getUserImagePath(VELAUtil::getCurrentUserId());
  for (const PictureInFlight& record : records) {
    const QString path = QString::fromStdString(record.file_path);
    // A substring test: a path containing the folder is cached where it is; any other is copied as
    // "<folder><md5>.<suffix>", e.g. holiday.png becomes "<folder><m1>.png".
    if (path.contains(folder)) {
      cache.saveMd5File(record.md5, record.file_path);
    } else {
      const QString copy = QStringLiteral("%1%2.%3")
                               .arg(folder, QString::fromStdString(record.md5),
                                    QFileInfo(path).suffix());
      // A private copy (0600), replaced whole or not at all.
      if (!qbase::CopyFile(record.file_path, Utf8(copy))) {
        ZLOG(qbase::kLogNormal, "sendFileSuccess: copying the sent picture %s failed",
             record.md5.c_str());
        return;  // this record and the rest stay as they are
      }
      cache.saveMd5File(record.md5, Utf8(copy));
    }
    // Success never touches the status list: a sent picture keeps its status, e.g. "3,1", and
    // imageFileFor shows it from the cache.
    cache.removeInFlight(record.serial, record.md5, true);
  }
}

void ImageTransferManager::sendFileFailed(const QString& task_id, int error) {
  FileServiceCache& cache = FileServiceCache::current();
  const std::vector<PictureInFlight> records = cache.queryInFlight(Utf8(task_id), true);
  ZLOG(qbase::kLogNormal, "sendImageFinish: the upload %s ended with error %d (%d pictures)",
       Utf8(task_id).c_str(), error, static_cast<int>(records.size()));
  for (const PictureInFlight& record : records) {
    const QString md5 = QString::fromStdString(record.md5);
    // Order per record: status failed, in-flight record dropped, early cache entry undone, views
    // told with result 2.
    updateMsgParam(md5, record.serial, picture_status::kFailed, true);
    cache.removeInFlight(record.serial, record.md5, true);
    // The entry the send path put in before the upload named a file that
    // never reached the file service: it goes, so nothing shows the
    // picture as sent. An entry that was there before the send stays.
    auto early = EarlyEntries().find(md5);
    // Only MD5s that were noted and not yet cleared by a successful upload are taken out of the
    // cache.
    if (early != EarlyEntries().end()) {
      cache.removeMd5File(record.md5, Utf8(early->second));
      EarlyEntries().erase(early);
    }
    PostCompleted(record.serial, md5, QString::fromStdString(record.file_path),
                  picture_status::kFailed);
  }
}

QString ImageTransferManager::getSendImageFilePath(const QString& md5) {
  std::optional<std::string> path = FileServiceCache::current().fileByMd5(Utf8(md5));
  return path ? QString::fromStdString(*path) : failedImageName();
}

QString ImageTransferManager::getReceiveImageFilePath(int status, int64_t serial,
                                                      const QString& md5) {
  FileServiceCache& cache = FileServiceCache::current();
  // Failed gives the failed image; loading gives the spinner only while a receive record for
  // (serial, md5) exists; any other status, done or 0, gives the cached path or the failed image.
  switch (status) {
    case picture_status::kFailed:
      return failedImageName();
    case picture_status::kLoading:
      return cache.findInFlight(serial, Utf8(md5), false) ? loadingImageName() : failedImageName();
    default: {
      std::optional<std::string> path = cache.fileByMd5(Utf8(md5));
      return path ? QString::fromStdString(*path) : failedImageName();
    }
  }
}

QString ImageTransferManager::getImageFilePath(const QString& text, int64_t serial) {
  // value(0) of a one-item list: null when the text is no picture or the history is unavailable.
  return getImageFilePaths(QStringList{text}, serial).value(0);
}

QStringList ImageTransferManager::getImageFilePaths(const QStringList& texts, int64_t serial) {
  QStringList files;
  files.reserve(texts.size());
  // The record is read at most once, and not at all when no text is a picture.
  std::optional<QString> list;  // read when first needed
  for (const QString& text : texts) {
    const QString md5 = getMD5StringFromPrefix(text);
    if (!picture_status::isPictureMd5(md5) || !ChatHistory::current().available()) {
      // A null entry keeps |files| aligned with |texts|.
      files << QString();
      continue;
    }
    if (!list) list = ParamOf(serial);
    files << imageFileFor(md5, serial, *list);
  }
  return files;
}

QString ImageTransferManager::imageFileFor(const QString& md5, int64_t serial,
                                           const QString& list) {
  std::optional<picture_status::Entry> entry = picture_status::find(list, md5);
  if (!entry) return failedImageName();
  // A sent picture shows from the cache unless its upload failed.
  if (entry->flag == 1 && entry->status == picture_status::kFailed) return failedImageName();
  const QString candidate = entry->flag == 1
                                ? getSendImageFilePath(md5)
                                : getReceiveImageFilePath(entry->status, serial, md5);
  // Placeholder names are returned without a file check.
  if (candidate == loadingImageName() || candidate == failedImageName()) return candidate;
  const PictureHeader header = picture_headers::read(candidate);
  // A deleted file or one that is not an image, such as a text file named .png, gives the failed
  // image.
  if (!header.is_file || !header.readable) return failedImageName();
  return candidate;
}
