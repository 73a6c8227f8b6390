// The owner of every picture that travels inside a chat message.
//
// A picture travels in the message body as "[pic]<md5>[/pic]". For each
// stored message the manager keeps the state of its pictures in the
// record's msg_param, the picture status list: entries "md5,status,flag"
// joined by ";" (status 1 present, 2 failed, 3 under way; flag 1 sent by
// us, 0 received). It starts the fetch of an incoming message's pictures,
// finishes downloads and uploads (the MD5 cache of the file service, the
// in-flight lists, a copy of a sent picture in the user's image folder) and
// answers which image file the message view shows for a picture.
//
// Only texts that are MD5s as the file service writes them (32 lower-case
// hexadecimal characters) are fetched, written into a status list or looked
// up; any other text between the tags is not a picture and the view shows
// it as text. At most kMaxPicturesPerMessage pictures of one message are
// fetched, the most a message can be sent with.
//
// Notifications observed (the file-service events come through the
// picture callback of ui/bridge/file_callbacks.h, installed by the
// constructor):
//   "vela_notification_dfs_image_recv_file"  a download ended
//   "vela_notification_dfs_image_send_file"  an upload ended
//   "vela_notification_update_msg_param"     the send path or the view
//                                            changed a picture's status
// Posted: "vela_notification_receive_image_completed" ("message_serial_id",
// "dfs_file_md5", "image_trans_file_path", "image_trans_result" 1 or 2) once
// a download ended either way, and with 2 when an upload failed.
//
// Every core access goes through the seams: the history (ChatHistory), the
// send seam (ChatSender::receiveImage) and the file service's cache
// (FileServiceCache).
//
// Threads: GUI thread only, every method.
#ifndef UI_SESSION_IMAGE_TRANSFER_MANAGER_H_
#define UI_SESSION_IMAGE_TRANSFER_MANAGER_H_

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/session/conversation_view.h"

// The picture status list as plain text functions.
namespace picture_status {

inline constexpr int kDone = 1;
inline constexpr int kFailed = 2;
inline constexpr int kLoading = 3;

struct Entry {
  QString md5;
  int status = 0;
  int flag = 0;

  bool operator==(const Entry& other) const = default;
};

// Whether |text| is an MD5 as the file service writes it.
bool isPictureMd5(const QString& text);
// |list| with the entry of |md5| set to |status|: every entry of that MD5
// keeps its flag and gets the new status; without one, a new entry with
// |is_send| as its flag goes at the end. Other entries are kept as they are.
QString updated(const QString& list, const QString& md5, int status, bool is_send);
// The entry of |md5| (the last one when there are several); nullopt when
// the list has none.
std::optional<Entry> find(const QString& list, const QString& md5);

}  // namespace picture_status

class ImageTransferManager : public QObject, public PictureReceiver {
  Q_OBJECT

 public:
  static constexpr int kMaxPicturesPerMessage = 100;

  // Hands the transfer misc service its picture callback and starts
  // observing.
  explicit ImageTransferManager(QObject* parent = nullptr);
  ~ImageTransferManager() override;

  // Starts the fetch of every picture of |body|, for the message of history
  // serial |serial|.
  void receiveImage(const QString& body, int64_t serial) override;
  // Fetches one picture: |text| is a bare MD5 or one between the tags.
  void receiveImageByMD5(const QString& text, int64_t serial);
  // Rewrites the status list of message |serial| for |md5|.
  void updateMsgParam(const QString& md5, int64_t serial, int status, bool is_send);

  // The ends of transfers, by the file service's task id.
  void finishTransFileSuccess(const QString& task_id, bool is_send);
  void finishTransFileFailed(const QString& task_id, bool is_send);
  void sendFileSuccess(const QString& task_id, bool is_send);
  // An upload that ended with an error: the message's picture fails, the
  // in-flight record goes, nothing is copied or cached, and the cache entry
  // the send path put in for it (noteEarlyCacheEntry) is taken out;
  // "vela_notification_receive_image_completed" says so with result 2.
  void sendFileFailed(const QString& task_id, int error);
  // The send path put |md5| -> |path| in the cache before the picture's
  // upload ended (the cache did not know the MD5).
  static void noteEarlyCacheEntry(const QString& md5, const QString& path);

  // The text between the first "[pic]" and the first "[/pic]" after it;
  // |text| itself when either tag is missing.
  static QString getMD5StringFromPrefix(const QString& text);
  // What the view shows for the picture |text| of message |serial|: a
  // readable image file's path, or "TransMisc.gif" (loading) or
  // "TransMisc_Fail.png" (failed or missing). Null when |text| is no
  // picture (the view shows the text) or without a history.
  static QString getImageFilePath(const QString& text, int64_t serial);
  // getImageFilePath for each of |texts|, pictures of message |serial|: its
  // record is read once.
  static QStringList getImageFilePaths(const QStringList& texts, int64_t serial);
  static QString getSendImageFilePath(const QString& md5);
  static QString getReceiveImageFilePath(int status, int64_t serial, const QString& md5);

  static const QString& loadingImageName();
  static const QString& failedImageName();

 private:
  // What the view shows for the picture |md5| of message |serial|, whose
  // status list is |list|.
  static QString imageFileFor(const QString& md5, int64_t serial, const QString& list);
};

#endif  // UI_SESSION_IMAGE_TRANSFER_MANAGER_H_
