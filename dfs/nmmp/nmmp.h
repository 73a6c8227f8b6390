// The client of the file service's upload and management protocol: XML
// stanzas and raw data chunks, each a message with a 4-byte big-endian
// length, over one blocking connection (SyncTcpSocket).
//
//   dfs::INmmpProtocol* p = new dfs::Nmmp;
//   p->Init(false);
//   p->Connect(host, port, nullptr, &go);
//   p->Verify(4, "vela.personal", user, password, "", &cid, "", &verify, &go);
//   p->PrepareUploadFile("vela.personal", name, size, md5, path, &go, &upload);
//   p->UploadData(path, size, &upload, progress, &go, &error);
//   p->Release();   // closes the connection and frees the object
//
// Results are the codes of NmmpResult (dfs/nmmp/nmmp_records.h) or, after a
// failed send or receive, the socket's error kind.
//
// Threads: one object per task, used on the task's thread only. The
// continue flag is the one thing another thread touches: clearing it
// cancels at the next check (before each send and receive). The progress
// interface is called on the calling thread, inside UploadData.
#ifndef DFS_NMMP_NMMP_H_
#define DFS_NMMP_NMMP_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dfs/net/proxy_info.h"
#include "dfs/nmmp/nmmp_records.h"

namespace dfs {

class SyncTcpSocket;

// Told how many bytes of an upload the server accepted (after each chunk).
class IProtocolSendNotifyCB {
 public:
  virtual void OnSendBytes(int32_t n) = 0;

 protected:
  ~IProtocolSendNotifyCB() = default;
};

class INmmpProtocol {
 public:
  // Destroys the object (closing its connection).
  virtual void Release() = 0;
  // A fresh socket; |secure| asks for a kind that does not exist (1).
  // 0 on success, 1 without a socket.
  virtual int32_t Init(bool secure) = 0;
  // Connects within 60 s, through |proxy| unless it is null or of type 0;
  // then 180 s receive and send time-outs. -1 without Init.
  virtual int32_t Connect(const std::string& host, uint16_t port, const ProxyInfo* proxy,
                          std::atomic<bool>* continue_flag) = 0;
  virtual bool IsConnected() = 0;
  // Verifies the account; |*cid| is replaced by the server's. -1 without Init.
  virtual int32_t Verify(int32_t pid, const std::string& product, const std::string& user,
                         const std::string& password, const std::string& ip, std::string* cid,
                         const std::string& group_id, DfsVerifyInfo* info,
                         std::atomic<bool>* continue_flag) = 0;
  virtual int32_t Logout() = 0;
  virtual int32_t Disconnect() = 0;
  virtual int32_t Noop() = 0;
  // Announces an upload; |info| tells whether the server has the file, how
  // much of it (the resume offset) and under which uri.
  virtual int32_t PrepareUploadFile(const std::string& product, const std::string& file_name,
                                    int64_t file_size, const std::string& md5_hex,
                                    const std::string& local_path,
                                    std::atomic<bool>* continue_flag, DfsUploadInfo* info) = 0;
  virtual int32_t CheckUri(const std::string& uri, bool* exist, bool* finish,
                           uint64_t* lack_offset, std::atomic<bool>* continue_flag) = 0;
  // Sends the file from |info->existlen| on, in chunks of 64 KiB; existlen
  // advances as the server accepts them. |progress| may be null.
  virtual int32_t UploadData(const std::string& local_path, uint64_t file_size,
                             DfsUploadInfo* info, IProtocolSendNotifyCB* progress,
                             std::atomic<bool>* continue_flag, std::string* error) = 0;
  // The records are appended to |files|, which the caller owns.
  virtual int32_t ListFiles(const std::string& product, const std::string& group_id,
                            std::vector<DfsFileInfo>* files,
                            std::atomic<bool>* continue_flag) = 0;
  virtual int32_t GetFileInfo(const std::string& product, const std::string& file_id,
                              std::vector<DfsFileInfo>* files,
                              std::atomic<bool>* continue_flag) = 0;
  // Deletes (or, with |release|, releases) files; |results|[fid] tells
  // which the server removed.
  virtual int32_t DeleteFiles(const std::string& product, const std::vector<std::string>& file_ids,
                              std::atomic<bool>* continue_flag,
                              std::map<std::string, bool>* results, bool release) = 0;

 protected:
  ~INmmpProtocol() = default;  // the owner ends the object through Release
};

class Nmmp : public INmmpProtocol {
 public:
  // Size of one data chunk of an upload.
  static constexpr size_t kChunkSize = 65536;
  // The default cap of a list or file-information reply.
  static constexpr int32_t kDefaultMaxListReply = 4 << 20;

  Nmmp();
  virtual ~Nmmp();  // closes the socket
  Nmmp(const Nmmp&) = delete;
  Nmmp& operator=(const Nmmp&) = delete;

  void Release() override;
  int32_t Init(bool secure) override;
  int32_t Connect(const std::string& host, uint16_t port, const ProxyInfo* proxy,
                  std::atomic<bool>* continue_flag) override;
  bool IsConnected() override;
  int32_t Verify(int32_t pid, const std::string& product, const std::string& user,
                 const std::string& password, const std::string& ip, std::string* cid,
                 const std::string& group_id, DfsVerifyInfo* info,
                 std::atomic<bool>* continue_flag) override;
  int32_t Logout() override;
  int32_t Disconnect() override;
  int32_t Noop() override;
  int32_t PrepareUploadFile(const std::string& product, const std::string& file_name,
                            int64_t file_size, const std::string& md5_hex,
                            const std::string& local_path, std::atomic<bool>* continue_flag,
                            DfsUploadInfo* info) override;
  int32_t CheckUri(const std::string& uri, bool* exist, bool* finish, uint64_t* lack_offset,
                   std::atomic<bool>* continue_flag) override;
  int32_t UploadData(const std::string& local_path, uint64_t file_size, DfsUploadInfo* info,
                     IProtocolSendNotifyCB* progress, std::atomic<bool>* continue_flag,
                     std::string* error) override;
  int32_t ListFiles(const std::string& product, const std::string& group_id,
                    std::vector<DfsFileInfo>* files, std::atomic<bool>* continue_flag) override;
  int32_t GetFileInfo(const std::string& product, const std::string& file_id,
                      std::vector<DfsFileInfo>* files, std::atomic<bool>* continue_flag) override;
  int32_t DeleteFiles(const std::string& product, const std::vector<std::string>& file_ids,
                      std::atomic<bool>* continue_flag, std::map<std::string, bool>* results,
                      bool release) override;

  void CloseSocket();

  // A list or file-information reply longer than |bytes| is refused before
  // it is read: the operation gives kNmmpReplyTooLarge and the connection
  // closes. Call before the operation, on the thread that runs it.
  void SetMaxListReply(int32_t bytes) { max_list_reply_ = bytes > 0 ? bytes : kDefaultMaxListReply; }

 private:
  // The socket's error kind (after a failed send or receive).
  int32_t SocketError();
  // Sends |stanza| flushed: 0, or the socket's error kind.
  int32_t Send(const std::string& stanza);
  // One reply of 1..max bytes: 0, or the socket's error kind.
  int32_t Receive(std::string* reply, int32_t max);
  // One whole reply of at most max_list_reply_ bytes, the continue flag
  // tested before each piece: 0, -10002 when cancelled, 20043 when longer,
  // or the socket's error kind.
  int32_t ReceiveWhole(std::string* reply, std::atomic<bool>* continue_flag);
  int32_t FileList(const std::string& stanza, bool with_owner, std::vector<DfsFileInfo>* files,
                   std::atomic<bool>* continue_flag);

  std::unique_ptr<SyncTcpSocket> socket_;
  int32_t max_list_reply_ = kDefaultMaxListReply;
};

}  // namespace dfs

#endif  // DFS_NMMP_NMMP_H_
