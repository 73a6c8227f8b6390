/*
 * Implements INmmpProtocol over one owned SyncTcpSocket, which Init creates and Connect opens.
 * Every later operation puts the caller's continue flag on the socket, builds a stanza, sends it
 * flushed and reads one reply under a cap chosen for that operation. The reply then goes to a
 * parser whose code becomes the result. A failed send or receive becomes the socket's error kind
 * through SocketError; Connect and Verify turn a cancel into kNmmpCancelled. UploadData sends each
 * 64 KiB chunk after a transfer header and waits for the reply to each one, moving info->existlen
 * forward as chunks are accepted.
 */
#include "dfs/nmmp/nmmp.h"

#include <cerrno>
#include <cstdio>

#include "base/util/file_util.h"
#include "base/util/log.h"
#include "dfs/net/sync_tcp_socket.h"
#include "dfs/nmmp/nmmp_stanzas.h"

namespace dfs {

namespace {

// These time-outs are in milliseconds: 60 s for connecting, 180 s for each send and receive once
// connected.
constexpr uint32_t kConnectTimeoutMs = 60000;
constexpr uint32_t kIoTimeoutMs = 180000;
// Reply caps in bytes, passed as |max| to RecvData: a longer reply gives 0 and closes the
// connection.
constexpr int32_t kShortReplyMax = 1024;
constexpr int32_t kDeleteReplyMax = 2048;
constexpr int32_t kCheckUriReplyMax = 4096;

// Unlike the socket, where a null flag means never cancelled, a null flag counts as cleared here.
// An operation given null therefore returns kNmmpCancelled at its first check.
bool FlagHolds(const std::atomic<bool>* flag) {
  return flag && flag->load();
}

// Closes the file on every way out of the upload.
struct FileCloser {
  // unique_ptr calls this deleter only for a non-null pointer, so a file that failed to open is
  // never passed to fclose.
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Nmmp::Nmmp() = default;

Nmmp::~Nmmp() {
  CloseSocket();
}

// The object must have come from new and must not be touched after this call.
void Nmmp::Release() {
  delete this;
}

void Nmmp::CloseSocket() {
  if (!socket_) return;
  socket_->Reset();
  socket_.reset();
}

// Any earlier socket is closed first, so calling Init again starts over. The secure kind holds no
// socket, so its Create fails and Init returns 1.
int32_t Nmmp::Init(bool secure) {
  CloseSocket();
  socket_ = std::make_unique<SyncTcpSocket>(secure ? kSyncSocketSecure : kSyncSocketPlain);
  return socket_->Create() ? 0 : 1;
}

int32_t Nmmp::SocketError() {
  int32_t kind = kSocketNoError;
  socket_->GetError(&kind, nullptr);
  // A failure the socket did not see (an empty message) is the reply's.
  return kind == kSocketNoError ? kNmmpBadReply : kind;
}

// A return below 1 covers both -1 (failure) and 0 (cancel).
int32_t Nmmp::Send(const std::string& stanza) {
  return socket_->SendData(stanza, true) < 1 ? SocketError() : 0;
}

// An empty reply also counts as a failure; SocketError then reports it as kNmmpBadReply.
int32_t Nmmp::Receive(std::string* reply, int32_t max) {
  return socket_->RecvData(reply, max, nullptr) < 1 ? SocketError() : 0;
}

// max_list_reply_ is always positive, so RecvData runs in capped mode. The flag is tested after
// the receive, so a cancel wins even when a reply arrived.
int32_t Nmmp::ReceiveWhole(std::string* reply, std::atomic<bool>* continue_flag) {
  uint32_t announced = 0;
  int32_t n = socket_->RecvData(reply, max_list_reply_, &announced);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  if (n >= 1) return 0;
  int32_t kind = kSocketNoError, err = 0;
  socket_->GetError(&kind, &err);
  // A refused length sets |announced| to the cap and the error to EMSGSIZE. An announced 0 also
  // sets it to the cap but without EMSGSIZE. Example: cap 4,194,304 and 5 MiB announced gives
  // kNmmpReplyTooLarge.
  if (err == EMSGSIZE && announced == static_cast<uint32_t>(max_list_reply_)) {
    ZLOG(qbase::kLogNormal, "file service: a list reply over %d bytes refused", max_list_reply_);
    return kNmmpReplyTooLarge;
  }
  return SocketError();
}

bool Nmmp::IsConnected() {
  return socket_ && socket_->GetState() == kSocketStateConnected;
}

int32_t Nmmp::Connect(const std::string& host, uint16_t port, const ProxyInfo* proxy,
                      std::atomic<bool>* continue_flag) {
  if (!socket_) return -1;
  socket_->SetContinueFlag(continue_flag);
  socket_->SetTimeout(kConnectTimeoutMs);
  // The flag goes on before connecting, so a connect can be cancelled too. A proxy of type
  // kDfsProxyNone is not applied.
  if (proxy && proxy->type_ != kDfsProxyNone) socket_->SetProxy(proxy);
  if (!socket_->Connect(host, port)) {
    int32_t kind = SocketError();
    return kind == kSocketCancelled ? kNmmpCancelled : kind;
  }
  socket_->SetRecvTimeout(kIoTimeoutMs);
  socket_->SetSendTimeout(kIoTimeoutMs);
  return 0;
}

int32_t Nmmp::Verify(int32_t pid, const std::string& product, const std::string& user,
                     const std::string& password, const std::string& ip, std::string* cid,
                     const std::string& group_id, DfsVerifyInfo* info,
                     std::atomic<bool>* continue_flag) {
  if (!socket_) return -1;
  socket_->SetContinueFlag(continue_flag);
  std::string reply;
  // A null |cid| sends an empty one.
  int32_t result = Send(VerifyStanza(pid, cid ? *cid : "", user, product, group_id, password, ip));
  if (result == 0) result = Receive(&reply, kShortReplyMax);
  if (result != 0) return result == kSocketCancelled ? kNmmpCancelled : result;
  bool error_walked = false;
  result = ParseVerifyReply(reply, cid, info, &error_walked);
  // Recording the parser's result as the socket's error kind makes a later GetError or SocketError
  // report it.
  if (error_walked) socket_->SetError(result, 0);
  return result;
}

int32_t Nmmp::PrepareUploadFile(const std::string& product, const std::string& file_name,
                                int64_t file_size, const std::string& md5_hex,
                                const std::string& local_path, std::atomic<bool>* continue_flag,
                                DfsUploadInfo* info) {
  if (!IsConnected()) return kNmmpBadReply;
  socket_->SetContinueFlag(continue_flag);
  std::string stanza = PrepareSendStanza(product, file_name, file_size, md5_hex, local_path);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string reply;
  int32_t result = Send(stanza);
  if (result == 0) result = Receive(&reply, kShortReplyMax);
  // Unlike Connect and Verify, a cancel here is returned as the socket's kind, not as
  // kNmmpCancelled.
  if (result != 0) return result;
  return ParsePrepareSendReply(reply, file_name, info);
}

int32_t Nmmp::UploadData(const std::string& local_path, uint64_t file_size, DfsUploadInfo* info,
                         IProtocolSendNotifyCB* progress, std::atomic<bool>* continue_flag,
                         std::string* error) {
  // If the server already holds the whole file, the call succeeds without sending anything.
  if (!IsConnected() || info->existlen > file_size) return kNmmpBadReply;
  if (info->existlen == file_size) return kNmmpOk;
  error->clear();
  socket_->SetContinueFlag(continue_flag);

  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string stanza = SendStanza(info->uri, info->existlen, file_size - info->existlen, false);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string reply;
  int32_t result = Send(stanza);
  if (result == 0) result = Receive(&reply, kShortReplyMax);
  if (result != 0) return result;
  if (!IsSendReady(reply)) return kNmmpBadReply;

  std::unique_ptr<std::FILE, FileCloser> file(qbase::OpenRegularFileForRead(local_path));
  if (!file) return kNmmpFileChanged;
  uint64_t found = 0;
  // The size is measured again against the one announced. Example: 1,000,000 announced but 999,000
  // found gives kNmmpFileChanged.
  if (fseeko(file.get(), 0, SEEK_END) == 0) found = static_cast<uint64_t>(ftello(file.get()));
  if (found != file_size) {
    ZLOG(qbase::kLogNormal, "upload dfs file, file size changed from %llu to %llu",
         static_cast<unsigned long long>(file_size), static_cast<unsigned long long>(found));
    return kNmmpFileChanged;
  }
  if (fseeko(file.get(), static_cast<off_t>(info->existlen), SEEK_SET) != 0)
    return kNmmpFileChanged;

  const std::string header = TransferHeaderStanza(info->uri);
  std::string chunk(kChunkSize, '\0');
  while (FlagHolds(continue_flag) && info->existlen < file_size) {
    // Example: file_size 150,000 from existlen 0 gives chunks of 65,536, 65,536 and 18,928.
    size_t n = static_cast<size_t>(std::min<uint64_t>(kChunkSize, file_size - info->existlen));
    if (std::fread(chunk.data(), 1, n, file.get()) != n) break;
    // The transfer header waits in the send buffer and leaves with its data
    // frame: the bytes on the wire are the same, in one send.
    int32_t header_bytes = socket_->SendData(header, false);
    if (header_bytes < 1) break;
    int32_t sent = socket_->SendData(chunk.data(), n, true);
    // The flush returns the buffered header frame and the data frame together. With a 60-byte
    // header, header_bytes is 64 and a 65,536-byte chunk must give 64 + 65,536 + 4 = 65,604; any
    // other count ends the loop.
    if (sent != header_bytes + static_cast<int32_t>(n) + 4) break;
    // existlen moves before the chunk's reply is read, so after a failed reply it already counts
    // that chunk.
    info->existlen += n;
    if (Receive(&reply, kShortReplyMax) != 0) return SocketError();
    if (ParseChunkReply(reply, error) != kNmmpOk) return kNmmpBadReply;
    if (progress) progress->OnSendBytes(static_cast<int32_t>(n));
  }
  file.reset();
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;

  // After the last chunk's reply, the server sends one more reply that finishes the upload.
  if (info->existlen >= file_size) {
    if (Receive(&reply, kShortReplyMax) != 0) return SocketError();
    return ParseFinishReply(reply, error);
  }
  // When the loop ended early, the socket's recorded kind is returned if there is one; otherwise,
  // as after a short fread, the result is kNmmpBadReply.
  int32_t kind = kSocketNoError;
  socket_->GetError(&kind, nullptr);
  return kind > 0 ? kind : kNmmpBadReply;
}

int32_t Nmmp::FileList(const std::string& stanza, bool with_owner,
                       std::vector<DfsFileInfo>* files, std::atomic<bool>* continue_flag) {
  if (!IsConnected()) return kNmmpBadReply;
  socket_->SetContinueFlag(continue_flag);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  int32_t result = Send(stanza);
  if (result != 0) return result;
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string reply;
  // The list reply is the one read through the max_list_reply_ cap, not a fixed constant.
  result = ReceiveWhole(&reply, continue_flag);
  if (result != 0) return result;
  return ParseFileListReply(reply, with_owner, continue_flag, files);
}

int32_t Nmmp::ListFiles(const std::string& product, const std::string& group_id,
                        std::vector<DfsFileInfo>* files, std::atomic<bool>* continue_flag) {
  return FileList(ListStanza(product, group_id), false, files, continue_flag);
}

int32_t Nmmp::GetFileInfo(const std::string& product, const std::string& file_id,
                          std::vector<DfsFileInfo>* files, std::atomic<bool>* continue_flag) {
  return FileList(GetFileInfoStanza(product, file_id), true, files, continue_flag);
}

int32_t Nmmp::DeleteFiles(const std::string& product, const std::vector<std::string>& file_ids,
                          std::atomic<bool>* continue_flag, std::map<std::string, bool>* results,
                          bool release) {
  if (!IsConnected()) return kNmmpBadReply;
  socket_->SetContinueFlag(continue_flag);
  std::string stanza = DeleteStanza(product, file_ids, release);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  int32_t result = Send(stanza);
  if (result != 0) return result;
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string reply;
  result = Receive(&reply, kDeleteReplyMax);
  if (result != 0) return result;
  return ParseDeleteReply(reply, continue_flag, results);
}

int32_t Nmmp::CheckUri(const std::string& uri, bool* exist, bool* finish, uint64_t* lack_offset,
                       std::atomic<bool>* continue_flag) {
  if (!IsConnected()) return kNmmpBadReply;
  socket_->SetContinueFlag(continue_flag);
  if (!FlagHolds(continue_flag)) return kNmmpCancelled;
  std::string reply;
  int32_t result = Send(CheckUriStanza(uri));
  if (result == 0) result = Receive(&reply, kCheckUriReplyMax);
  if (result != 0) return result;
  return ParseCheckUriReply(reply, exist, finish, lack_offset);
}

// Nothing is read back, and any failed send becomes kNmmpBadReply.
int32_t Nmmp::Logout() {
  if (!IsConnected()) return kNmmpBadReply;
  return Send(LogoutStanza()) == 0 ? kNmmpOk : kNmmpBadReply;
}

// Here a failed send returns the socket's kind rather than kNmmpBadReply.
int32_t Nmmp::Noop() {
  if (!IsConnected()) return kNmmpBadReply;
  return Send(NoopStanza());
}

// Unlike CloseSocket, this keeps the socket object and only resets it.
int32_t Nmmp::Disconnect() {
  if (socket_) socket_->Reset();
  return 0;
}

}  // namespace dfs
