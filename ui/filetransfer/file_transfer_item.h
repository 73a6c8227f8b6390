// One row of the file-transfer window: a file offered to or by one peer,
// peer to peer (type 0) or as an offline file (types 1 and 2), with its
// status code. The status's high bits are its group.
//
// Also the pure rules the window and its cells share: the groups, what
// counts as pending, the size texts, the engine's error texts, and the
// checks a received file's name goes through.
//
// Threads: GUI thread (the record is plain data).
#ifndef UI_FILETRANSFER_FILE_TRANSFER_ITEM_H_
#define UI_FILETRANSFER_FILE_TRANSFER_ITEM_H_

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace file_transfer {

enum Status : int64_t {
  kStatusNotStarted = 0x1000,
  kStatusWaiting = 0x1001,       // offered, not yet accepted
  kStatusBroken = 0x1002,        // an incoming file broken off earlier, resumable
  kStatusPeerOffline = 0x1003,   // an outgoing file whose peer is offline
  kStatusQueued = 0x1004,        // five transfers were running
  kStatusRunningGroup = 0x2000,
  kStatusRunning = 0x2001,
  kStatusEnded = 0x4000,
  kStatusSenderCanceled = 0x4001,
  kStatusReceiverCanceled = 0x4002,
  kStatusCompleted = 0x4003,
  kStatusFailed = 0x4004,
};

enum Type : int64_t {
  kTypePeerToPeer = 0,
  kTypeOffline = 1,
  kTypeOfflineNotice = 2,
};

// The largest file that may go offline.
inline constexpr uint64_t kMaxOfflineFileSize = 100000000;

// At most this many peer-to-peer transfers run at once; more wait queued.
inline constexpr int64_t kMaxRunning = 5;
// How long a broken outgoing transfer waits for the receiver's resume.
inline constexpr int64_t kResumeWaitMs = 15000;

inline bool InGroup(int64_t status, int64_t group) { return (status & 0xF000) == group; }
// Waiting, broken, peer offline or running; queued and ended rows are not.
bool IsPending(int64_t status);

}  // namespace file_transfer

struct FileTransferItemData {
  QString transferId;  // engine handle, file-service task id, or a fresh UUID
  QString peerUid;
  QString filePath;    // sender: the source; receiver: the target once chosen, else the offered name
  QString errorMsg;    // shown instead of the status text when set
  uint64_t fileSize = 0;
  uint64_t transferedSize = 0;  // broken incoming file: the offset to resume from
  bool isSender = false;
  bool isFolder = false;
  bool statusChanged = false;   // highlighted until the user clicks the row
  int64_t type = file_transfer::kTypePeerToPeer;
  int64_t status = file_transfer::kStatusWaiting;
  // Offline files only.
  QString fileUrl;
  QString fileId;
  uint64_t expireTime = 0;

  // Whole percent of the bytes moved; a zero-byte file counts as done.
  int percent() const;
};

namespace file_transfer {

// "999 B", "1.0 KB", "1.5 MB", "1.0 GB" (powers of 1000).
QString FormattedFileSize(int64_t size);
// The localized text of an engine failure for the sending or the receiving
// side (empty for none).
QString PPNErrorDescription(uint32_t code, bool is_sender);

// The localized text of a file-service failure of an offline file for the
// sending or the receiving side; empty for codes 6 and 8 (the row then
// shows its status text).
QString OfflineErrorDescription(uint32_t code, bool is_sender);

// The name a received file is saved under, from the name the peer offered:
// the part after the last "/" or "\", without control characters. nullopt
// for "", ".", ".." or more than 255 bytes.
std::optional<QString> SafeReceiveName(const QString& offered);

// "%@/%@(%d)%@": the first free numbered name for |name| in |folder|
// (a(1).txt, a(2).txt...; no dot: a(1)). |exists| tells taken paths.
QString NumberedPath(const QString& folder, const QString& name,
                     const std::function<bool(const QString&)>& exists);

// Whether opening |path| with its default handler could run code: an
// executable file, a script or a desktop launcher.
bool MayRunCode(const QString& path);

}  // namespace file_transfer

#endif  // UI_FILETRANSFER_FILE_TRANSFER_ITEM_H_
