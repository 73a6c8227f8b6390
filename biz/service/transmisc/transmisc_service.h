// The transfer-misc service (id 10014): moves chat pictures between
// clients. The picture itself goes through the file service (1052): the
// sender uploads it once per MD5 and then tells every receiving user, in a
// small message relayed by the notify service (12), where to fetch it; the
// receiver downloads it, or reports a copy it already has under the same
// MD5.
//
// Sending: SendImage starts one upload per MD5; users added while it runs
// wait for it; OnUploadDone (from the front end's file-service callback)
// sends the message to all of them, later sends go out at once.
// Receiving: the download starts once both the front end's request
// (ReceiveImage, with the download folder) and the peer's message have
// arrived, in either order. A cached file counts only when its content
// still has the MD5. A download runs at most once per MD5 at a time; a
// failed one (RemoveRecvTransfer) lets a later request start afresh.
//
// What comes from peers is checked: the MD5 must be 32 hex digits, and a
// received picture is saved in the download folder under its MD5 (with a
// picture's extension), never under the name its sender announces, so one
// picture never replaces another.
//
// Threads: SendImage, ReceiveImage, OnUploadDone, the removals and
// SetCallback from any thread (each side has its own lock; no call leaves
// the service while a lock is held). OnPacket, SendMiscFrame and the posted
// sends run on the core thread. The callback object's events come on the
// file service's threads, or, for a cached copy, on the thread that
// completed the pair (the core thread or the caller of ReceiveImage).
#ifndef BIZ_SERVICE_TRANSMISC_TRANSMISC_SERVICE_H_
#define BIZ_SERVICE_TRANSMISC_TRANSMISC_SERVICE_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/service/transmisc/transmisc_records.h"
#include "dfs/task/dfs_callback.h"

// A picture as the front end names it.
struct ImageFileRecord {
  std::string path;  // sending: the file; receiving: the download folder
  std::string md5;   // lower-case hex
  int64_t serial = 0;  // of the chat message that carries it
};

// Passed through to the file service's upload (file type and group id)
// and carried in fields 5 and 6.
struct TransMiscTarget {
  int32_t type = 0;
  std::string text;
};

// One picture to receive.
struct TransMiscData {
  std::string md5;
  std::string file_ref;
  std::string path;  // download folder + file name, once both are known
  std::string task_id;
  bool local_ready = false;   // the front end asked for it
  bool remote_ready = false;  // the peer's message came
  bool started = false;       // both did
  bool downloading = false;   // a download for it runs
  int32_t image_type = 4;
  int32_t value = 3;
  std::string text;
  std::shared_ptr<dfs::IDfsCallback> callback;
};

class ITransMiscService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceTransMisc;

  ITransMiscService() : IService(kServiceId) {}

  // Posts the relay of |message| to |uids| (SendMiscFrame on the core
  // thread).
  virtual void SendMiscMsg(const std::list<std::string>& uids, const Property& message) = 0;
  // Core thread: frame 10014/1 with |body| to |uids| through the notify
  // service.
  virtual void SendMiscFrame(const std::list<std::string>& uids,
                             const qbase::Marshallable& body) = 0;
  virtual void SendImage(const TransMiscTarget& target, int32_t image_type,
                         const ImageFileRecord& image, const std::list<std::string>& uids) = 0;
  virtual void ReceiveImage(const ImageFileRecord& image) = 0;
  // The upload |task_id| ended well with |file_ref|. This and
  // RemoveSendTransfer may come on the upload's thread before SendImage has
  // learnt the task id; the end is then kept until it has.
  virtual void OnUploadDone(const std::string& task_id, const std::string& file_ref) = 0;
  // The transfer of that side with |task_id| failed: forget it.
  virtual void RemoveSendTransfer(const std::string& task_id) = 0;
  virtual void RemoveRecvTransfer(const std::string& task_id) = 0;
  // The front end's file-service callback, handed to every transfer. The
  // service keeps the ones it replaced alive until OnUninit, since
  // transfers started with them may still report; OnUninit cancels what
  // still reports to them before it lets them go.
  virtual void SetCallback(std::shared_ptr<dfs::IDfsCallback> callback) = 0;
};

class TransMiscService : public ITransMiscService {
 public:
  TransMiscService() = default;

  // IService
  void OnUninit() override;
  // Command 1 from a peer: returns 1 once the message was taken, 0 for
  // anything else.
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // ITransMiscService
  void SendMiscMsg(const std::list<std::string>& uids, const Property& message) override;
  void SendMiscFrame(const std::list<std::string>& uids, const qbase::Marshallable& body) override;
  void SendImage(const TransMiscTarget& target, int32_t image_type, const ImageFileRecord& image,
                 const std::list<std::string>& uids) override;
  void ReceiveImage(const ImageFileRecord& image) override;
  void OnUploadDone(const std::string& task_id, const std::string& file_ref) override;
  void RemoveSendTransfer(const std::string& task_id) override;
  void RemoveRecvTransfer(const std::string& task_id) override;
  void SetCallback(std::shared_ptr<dfs::IDfsCallback> callback) override;

  // The lower-case hex MD5 of the file's content; false when it cannot be
  // read.
  static bool ComputeFileMd5(const std::string& path, std::string* md5);

 private:
  enum SendState { kUploading = 1, kUploaded = 2 };
  struct SendTransfer {
    int32_t image_type = 0;
    std::string task_id;
    std::list<std::string> waiting;
    Property message;
    SendState state = kUploading;
  };
  enum class Side { kLocal, kRemote };

  ~TransMiscService() override = default;

  // Joins |data| with what is known of its MD5 and fetches the picture once
  // both sides are there.
  void OnTransData(TransMiscData data, Side side);
  // The fetch step: a cached copy with the right content, or a download
  // (none when |cache_only|: one runs already for the MD5).
  void Fetch(const TransMiscData& data, bool cache_only);

  qbase::Lock send_lock_;  // guards sends_, starting_ and early_ends_
  std::map<std::string, SendTransfer> sends_;
  // SendImage calls between claiming a picture and learning its task id.
  int starting_ = 0;
  // Ends reported meanwhile for task ids nobody knows yet (an upload's
  // thread may finish before SendFile returns): the file reference, or
  // none for a failure. Emptied once no upload is starting.
  std::map<std::string, std::optional<std::string>> early_ends_;
  qbase::Lock recv_lock_;  // guards recvs_ and the callbacks
  std::map<std::string, TransMiscData> recvs_;
  std::shared_ptr<dfs::IDfsCallback> callback_;
  std::vector<std::shared_ptr<dfs::IDfsCallback>> old_callbacks_;
};

#endif  // BIZ_SERVICE_TRANSMISC_TRANSMISC_SERVICE_H_
