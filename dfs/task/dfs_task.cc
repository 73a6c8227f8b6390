#include "dfs/task/dfs_task.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "base/network/curl_library.h"
#include "base/util/file_util.h"
#include "base/util/log.h"
#include "dfs/task/dfs_task_manager.h"

namespace dfs {

namespace {

constexpr int kVerifyRounds = 3;
constexpr size_t kHashBlock = 4096;
constexpr size_t kHashRead = 1u << 20;  // a whole number of blocks
constexpr long kDownloadBuffer = 1L << 20;
// A download is written under the target's name with this suffix first.
constexpr char kPartialDownloadSuffix[] = ".zem-part";

bool StatFile(const std::string& path, int64_t* size) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = st.st_size;
  return true;
}

// Reads a file from its current position on a thread of its own, one
// piece ahead of the caller, so the copy out of the page cache overlaps the
// digest of the piece before. Pieces are kHashRead bytes (the last one may
// be shorter); a read error ends the file there, as a short read would.
class ReadAhead {
 public:
  explicit ReadAhead(int fd) : fd_(fd) {
    for (auto& piece : pieces_) piece.data.reset(new char[kHashRead]);
    thread_ = std::thread([this] { Run(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece; size 0 at the end of the file. The bytes stay valid
  // until the next call.
  const char* Next(size_t* size) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
      // The caller is done with the piece it had.
      held_ = false;
      ++taken_;
      cv_.notify_all();
    }
    cv_.wait(lock, [this] { return filled_ > taken_; });
    Piece& piece = pieces_[taken_ % kPieces];
    held_ = piece.size > 0;
    *size = piece.size;
    return piece.data.get();
  }

 private:
  static constexpr size_t kPieces = 2;
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t size = 0;
  };

  void Run() {
    for (;;) {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return stop_ || filled_ - taken_ < kPieces; });
      if (stop_) return;
      Piece& piece = pieces_[filled_ % kPieces];
      lock.unlock();
      size_t got = 0;
      while (got < kHashRead) {
        ssize_t n = read(fd_, piece.data.get() + got, kHashRead - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      lock.lock();
      piece.size = got;
      ++filled_;
      cv_.notify_all();
      if (got == 0) return;  // the end: the caller reads no further
    }
  }

  const int fd_;
  Piece pieces_[kPieces];
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t filled_ = 0;  // pieces read
  uint64_t taken_ = 0;   // pieces the caller is done with
  bool held_ = false;    // the caller holds piece |taken_|
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace

void ProductOfFileType(uint32_t file_type, int32_t* product_id, std::string* product_name) {
  switch (file_type) {
    case 0: case 6: *product_id = 4; *product_name = "vela.personal"; break;
    case 1: case 4: *product_id = 5; *product_name = "vela.group.fs"; break;
    case 2: case 5: *product_id = 5; *product_name = "vela.group.store"; break;
    case 3: case 7: *product_id = 7; *product_name = "vosk.personal"; break;
    default: break;
  }
}

DfsTask::DfsTask(Params params) : params_(std::move(params)) {}

void DfsTask::Report(const std::function<void(IDfsCallback*)>& call) {
  std::lock_guard<std::recursive_mutex> gate(params_.manager->callback_gate());
  if (!detached_.load() && params_.callback) call(params_.callback);
}

DfsTask::~DfsTask() {
  // A task released unrun (its worker stopped) must not stay in the map.
  if (params_.manager) params_.manager->Unregister(params_.task_id, this);
}

void DfsTask::Run() {
  if (continue_.load() && params_.callback && params_.manager) {
    ProductOfFileType(params_.file_type, &product_id_, &product_name_);
    DoRun();
  }
  if (params_.manager) params_.manager->Unregister(params_.task_id, this);
}

DfsSendTask::~DfsSendTask() {
  if (protocol_) protocol_->Release();
}

int32_t DfsSendTask::ConnectAndVerify() {
  DfsServerInfo server;
  if (!params_.manager || !params_.manager->GetServer(&server)) return kDfsNoServer;
  if (!continue_.load()) return kDfsCancelled;
  const ProxyInfo proxy = params_.manager->GetProxy();
  if (!protocol_) protocol_ = new Nmmp;
  for (int round = 1;; ++round) {
    protocol_->Init(false);
    if (protocol_->Connect(server.upload_host, server.port, &proxy, &continue_) != 0)
      return kDfsConnectFailed;
    ZLOG(qbase::kLogNormal, "Connect(), Continue:%d", continue_.load() ? 1 : 0);
    std::string cid;
    int32_t r = protocol_->Verify(product_id_, product_name_, params_.user, params_.password,
                                  server.address, &cid, params_.group_id, &verify_, &continue_);
    if (r == 0) {
      cid_ = cid;
      ZLOG(qbase::kLogNormal, "Verify_Vela: capacity:%llu , size limit: %llu, space used: %llu",
           static_cast<unsigned long long>(verify_.capacity),
           static_cast<unsigned long long>(verify_.sizelimit),
           static_cast<unsigned long long>(verify_.spaceused));
      return 0;
    }
    ZLOG(qbase::kLogNormal, "Verify_Vela: Return Code:%d DFS Fail Code:0x%X , %s", r,
         static_cast<unsigned>(verify_.code), verify_.error.c_str());
    if (round >= kVerifyRounds) {
      ZLOG(qbase::kLogNormal, "Verify_Vela Error, try 3 times");
      return kDfsVerifyFailed;
    }
    // A cancel need not wait out the pause.
    for (int i = 0; i < 20 && continue_.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

DfsSendFileTask::DfsSendFileTask(Params params, std::string local_path)
    : DfsSendTask(std::move(params)), local_path_(std::move(local_path)) {}

void DfsSendFileTask::OnSendBytes(int32_t n) {
  if (n > 0) sent_ += static_cast<uint64_t>(n);
  Report([&](IDfsCallback* cb) { cb->OnTransferProgress(params_.task_id, sent_, planned_size_); });
}

void DfsSendFileTask::DoRun() {
  int32_t r = ConnectAndVerify();
  if (r == 0) r = Prepare();
  if (r != 0) {
    result_ = r;
    Report([&](IDfsCallback* cb) {
      cb->OnSendFile(params_.task_id, nullptr, static_cast<uint32_t>(r));
    });
    return;
  }
  Report([&](IDfsCallback* cb) { cb->OnGenerateUri(params_.task_id, upload_); });
  r = SendData();
  result_ = r;
  if (r != 0) {
    Report([&](IDfsCallback* cb) {
      cb->OnSendFile(params_.task_id, nullptr, static_cast<uint32_t>(r));
    });
    return;
  }
  // The record lives for the call only; callers copy what they keep.
  DfsFileInfo info;
  info.name = upload_.name;
  info.localpath = working_path_;
  info.size = planned_size_;
  info.existlen = planned_size_;
  info.expiretime = upload_.expiretime;
  info.dupname = upload_.dupname;
  info.url = upload_.url;
  Report([&](IDfsCallback* cb) { cb->OnSendFile(params_.task_id, &info, 0); });
}

int32_t DfsSendFileTask::Prepare() {
  if (!protocol_) return kDfsConnectFailed;
  working_path_ = local_path_;
  int64_t size = 0;
  const bool exists = StatFile(working_path_, &size);
  if (exists) {
    size_on_disk_ = size;
    size_t slash = working_path_.rfind('/');
    file_name_ = slash == std::string::npos ? working_path_ : working_path_.substr(slash + 1);
    planned_size_ = static_cast<uint64_t>(size);
    sent_ = 0;
  }
  // Over quota (space used beyond capacity) leaves no room at all.
  const uint64_t room =
      verify_.spaceused >= verify_.capacity ? 0 : verify_.capacity - verify_.spaceused;
  if (!(planned_size_ < room)) {
    ZLOG(qbase::kLogNormal, "TransportDFS : Capacity < SpaceUsed + FileSize\n");
    return kDfsNoSpace;
  }
  if (exists) {
    const auto start = std::chrono::steady_clock::now();
    ComputeMd5();
    const auto took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // The connection sat idle while hashing: verify again on a fresh one.
    if (took.count() >= params_.manager->GetRehashVerifySeconds()) ConnectAndVerify();
  }
  int32_t r = protocol_->PrepareUploadFile(product_name_, file_name_, size_on_disk_, md5_,
                                           working_path_, &continue_, &upload_);
  ZLOG(qbase::kLogNormal, "PrepareUploadFile_BF :%s, %s, url: %s\n", upload_.name.c_str(),
       upload_.error.c_str(), upload_.url.c_str());
  if (r == kNmmpCancelled) return kDfsCancelled;
  if (r == kNmmpBadReply)
    return std::strtol(upload_.error.c_str(), nullptr, 10) == 515
               ? static_cast<int32_t>(kDfsNoSpace)
               : static_cast<int32_t>(kDfsFailed);
  if (r == 0) {
    ZLOG(qbase::kLogNormal, "PrepareUploadFile_BF :Expiratioin: %d\n",
         static_cast<int>(upload_.expiretime));
    return 0;
  }
  return static_cast<int32_t>(kDfsFailed);
}

int32_t DfsSendFileTask::SendData() {
  if (!protocol_) return kDfsConnectFailed;
  if (upload_.exist || upload_.existlen == static_cast<uint64_t>(size_on_disk_)) {
    already_stored_ = true;
    return 0;
  }
  planned_size_ = static_cast<uint64_t>(size_on_disk_);
  sent_ = upload_.existlen;
  std::string error;
  int32_t r = protocol_->UploadData(working_path_, static_cast<uint64_t>(size_on_disk_), &upload_,
                                    this, &continue_, &error);
  ZLOG(qbase::kLogNormal, "TransportDFS Finished, Code:0x%x", static_cast<unsigned>(r));
  if (r == kNmmpCancelled) return kDfsCancelled;
  if (r == 0) return 0;
  if (r == kNmmpBadReply) return static_cast<int32_t>(kDfsFailed);
  if (r == 10003 || r == kNmmpFileChanged) return kDfsLocalFileChanged;
  if (r >= 1 && r <= 20) return kDfsConnectFailed;
  return r;
}

void DfsSendFileTask::ComputeMd5() {
  if (!continue_.load()) return;
  // The path may have been swapped for a FIFO or device since it was looked at.
  FILE* f = qbase::OpenRegularFileForRead(working_path_);
  if (!f) return;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    std::fclose(f);
    return;
  }
  // The file is read in large pieces, ahead of the digest (a 4 KiB read
  // per block cost as much as the digest itself); progress still goes out
  // per 4,096-byte block, as callers expect. Nothing was read through the
  // stream, so its descriptor is read directly.
  const int fd = fileno(f);
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  uint64_t bytes = 0;
  {
    ReadAhead reader(fd);
    while (continue_.load()) {
      size_t held = 0;
      const char* piece = reader.Next(&held);
      if (held == 0) break;
      // A cancel stops between blocks, as before.
      for (size_t at = 0; at < held && continue_.load(); at += kHashBlock) {
        const size_t block = std::min(kHashBlock, held - at);
        EVP_DigestUpdate(ctx, piece + at, block);
        bytes += block;
        if (planned_size_ != 0)
          Report([&](IDfsCallback* cb) {
            cb->OnGenerateMD5(params_.task_id, static_cast<int32_t>(bytes * 100 / planned_size_), "");
          });
      }
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, digest, &len);
  EVP_MD_CTX_free(ctx);
  std::fclose(f);
  static const char kHex[] = "0123456789abcdef";
  md5_.clear();
  for (unsigned i = 0; i < len; ++i) {
    md5_.push_back(kHex[digest[i] >> 4]);
    md5_.push_back(kHex[digest[i] & 15]);
  }
  Report([&](IDfsCallback* cb) { cb->OnGenerateMD5(params_.task_id, 100, md5_); });
}

std::string EncodeFileId(const std::string& file_id) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : file_id) {
    if (c <= 0x20 || c >= 0x7F || c == '#') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string RedactHeaderText(const std::string& text) {
  static const char* const kSecret[] = {"authorization", "proxy-authorization", "cookie",
                                        "set-cookie"};
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(start, end - start);
    start = end;
    const size_t colon = line.find(':');
    bool secret = false;
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (const char* s : kSecret) secret = secret || name == s;
    }
    if (!secret) {
      out += line;
      continue;
    }
    size_t eol = line.size();
    while (eol > colon + 1 && (line[eol - 1] == '\n' || line[eol - 1] == '\r')) --eol;
    out += line.substr(0, colon + 1) + " ***" + line.substr(eol);
  }
  return out;
}

namespace {

bool IsMd5Hex(const std::string& text) {
  return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

DfsReceiveTask::DfsReceiveTask(Params params, std::string file_id, std::string local_path,
                               std::string md5)
    : DfsTask(std::move(params)), local_path_(std::move(local_path)), file_id_(std::move(file_id)) {
  if (IsMd5Hex(md5)) {
    for (char& c : md5) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    md5_ = std::move(md5);
  }
}

DfsReceiveTask::~DfsReceiveTask() {
  if (file_) std::fclose(file_);
  if (digest_) EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(digest_));
}

void DfsReceiveTask::OnRecvBytes(uint64_t received) {
  received_ = received;
  const auto now = std::chrono::steady_clock::now();
  if (now - last_report_ >= std::chrono::milliseconds(51)) {
    Report([&](IDfsCallback* cb) { cb->OnTransferProgress(params_.task_id, received_, total_); });
    last_report_ = now;
  }
}

size_t DfsReceiveTask::WriteData(char* data, size_t size, size_t count, void* p) {
  auto* task = static_cast<DfsReceiveTask*>(p);
  if (!task->continue_.load()) return 0;
  if (!task->file_) return size;
  const size_t written = std::fwrite(data, size, count, task->file_) * size;
  if (task->digest_) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(task->digest_), data, written);
  return written;
}

namespace {

// libcurl's debug function: header text both ways, other kinds ignored.
int LogHeaders(CURL*, curl_infotype type, char* data, size_t size, void*) {
  if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN) return 0;
  const std::string text = RedactHeaderText(std::string(data, size));
  ZLOG(qbase::kLogDetail, type == CURLINFO_HEADER_OUT ? "=> Send header, %s" : "<= Recv header, %s",
       text.c_str());
  return 0;
}

}  // namespace

int DfsReceiveTask::Progress(void* p, int64_t total, int64_t now, int64_t, int64_t) {
  auto* task = static_cast<DfsReceiveTask*>(p);
  if (total == 0) return 0;
  if (!task->continue_.load()) return 1;
  if (task->file_) {
    task->total_ = static_cast<uint64_t>(total);
    task->OnRecvBytes(static_cast<uint64_t>(now));
  }
  return 0;
}

void DfsReceiveTask::DoRun() {
  DfsServerInfo server;
  params_.manager->GetServer(&server);
  std::string url = "http://" + server.download_host + "/fs/display/?file=" + EncodeFileId(file_id_);
  const uint32_t t = params_.file_type;
  if (t == 1 || t == 2 || t == 4 || t == 5) url += "&gid=" + EncodeFileId(params_.group_id);
  // The data goes to a partial file beside the target, which takes the
  // target's name only when the download succeeded (and matched its MD5): a
  // failed one (a 404, a cut) leaves a file of that name as it was. The
  // partial file is created or truncated; a symbolic link planted at its
  // path is not followed (the open fails).
  // A symbolic link planted at the target itself is refused too.
  const std::string partial = local_path_ + kPartialDownloadSuffix;
  struct stat existing;
  const bool link = ::lstat(local_path_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode);
  if (link) errno = ELOOP;
  const int fd =
      link ? -1 : ::open(partial.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd >= 0) {
    file_ = ::fdopen(fd, "wb+");
    if (!file_) ::close(fd);
  }
  if (!file_) {
    const char* name = strerrorname_np(errno);
    ZLOG(qbase::kLogWarning, "download target cannot be opened (%s): %s", name ? name : "?",
         local_path_.c_str());
    result_ = kDfsLocalFileError;
    Report([&](IDfsCallback* cb) {
      cb->OnRecvFile(params_.task_id, local_path_, kDfsLocalFileError);
    });
    return;
  }
  if (!md5_.empty()) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1) {
      digest_ = ctx;
    } else {
      EVP_MD_CTX_free(ctx);
    }
  }
  last_report_ = std::chrono::steady_clock::now();
  result_ = Transfer(url);
  if (result_ == 0 && !md5_.empty() && ReceivedMd5() != md5_) {
    ZLOG(qbase::kLogWarning, "download of %s does not have the MD5 %s: removed", file_id_.c_str(),
         md5_.c_str());
    result_ = kDfsContentMismatch;
  }
  if (result_ == 0 && (std::fflush(file_) != 0 || std::rename(partial.c_str(), local_path_.c_str()) != 0))
    result_ = kDfsLocalFileError;
  if (result_ != 0) RemoveWritten(partial);
  std::fclose(file_);
  file_ = nullptr;
  Report([&](IDfsCallback* cb) {
    cb->OnRecvFile(params_.task_id, local_path_, static_cast<uint32_t>(result_));
  });
}

std::string DfsReceiveTask::ReceivedMd5() {
  auto* ctx = static_cast<EVP_MD_CTX*>(digest_);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  if (!ctx || EVP_DigestFinal_ex(ctx, digest, &len) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 15]);
  }
  return hex;
}

void DfsReceiveTask::RemoveWritten(const std::string& path) {
  // Only the file this task wrote: not one put in its place meanwhile.
  struct stat opened, named;
  if (::fstat(::fileno(file_), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
      opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
    ::unlink(path.c_str());
  }
}

int32_t DfsReceiveTask::Transfer(const std::string& url) {
  // One handle per transfer, with the same options every time, so the two
  // downloading workers never share one.
  const qbase::CurlFunctions* api = qbase::CurlLibrary();
  CURL* curl = api ? api->easy_init() : nullptr;
  if (!curl) return kDfsConnectFailed;
  const long stall = params_.manager->GetDownloadStallSeconds();
  const ProxyInfo proxy = params_.manager->GetProxy();
  api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A stall bound instead of a total time-out: a large file that keeps
  // arriving is not cut off.
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall);
  api->easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Large receive pieces: a write to the file (and a receive) per 16 KiB,
  // libcurl's default, cost more than the bytes themselves.
  api->easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBuffer);
  api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DfsReceiveTask::WriteData);
  api->easy_setopt(curl, CURLOPT_WRITEDATA, this);
  api->easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  api->easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DfsReceiveTask::Progress);
  api->easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  // Headers both ways reach the log at the detail level, credentials
  // masked.
  api->easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &LogHeaders);
  api->easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  api->easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  api->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (proxy.type_ != kDfsProxyNone) {
    api->easy_setopt(curl, CURLOPT_PROXY, proxy.host_.c_str());
    // The proxy the user set holds for every host (no_proxy is not read).
    api->easy_setopt(curl, CURLOPT_NOPROXY, "");
    api->easy_setopt(curl, CURLOPT_PROXYPORT, static_cast<long>(proxy.port_));
    long kind = proxy.type_ == kDfsProxySocks4   ? CURLPROXY_SOCKS4
                : proxy.type_ == kDfsProxySocks5 ? CURLPROXY_SOCKS5
                                                 : CURLPROXY_HTTP;
    api->easy_setopt(curl, CURLOPT_PROXYTYPE, kind);
    api->easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user_.c_str());
    api->easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password_.c_str());
  }
  CURLcode code = api->easy_perform(curl);
  long http = 0;
  api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &http);
  api->easy_cleanup(curl);
  ZLOG(qbase::kLogDetail, "download dfs file, relust: %d, http code: %d", static_cast<int>(code),
       static_cast<int>(http));
  if (code == CURLE_OK) return 0;
  // A cancel stops at the next write or progress report: both count as
  // writing stopped.
  if (code == CURLE_WRITE_ERROR || !continue_.load()) return kDfsLocalFileError;
  if (code == CURLE_HTTP_RETURNED_ERROR && http >= 400) return kDfsHttpError;
  return kDfsConnectFailed;
}

DfsGetFileInfoTask::DfsGetFileInfoTask(Params params, std::string file_id)
    : DfsSendTask(std::move(params)), file_id_(std::move(file_id)) {}

DfsGetFileInfoTask::~DfsGetFileInfoTask() {
  for (DfsFileInfo* f : results_) delete f;
}

void DfsGetFileInfoTask::DoRun() {
  result_ = static_cast<int32_t>(kDfsFailed);
  int32_t r = ConnectAndVerify();
  if (r != 0) {
    result_ = r;
    Report([&](IDfsCallback* cb) {
      cb->OnGetFileInfoList(params_.task_id, nullptr, static_cast<uint32_t>(r));
    });
    return;
  }
  if (!protocol_) {
    r = kDfsConnectFailed;
  } else {
    std::vector<DfsFileInfo> files;
    r = file_id_.empty() ? protocol_->ListFiles(product_name_, params_.group_id, &files, &continue_)
                         : protocol_->GetFileInfo(product_name_, file_id_, &files, &continue_);
    for (DfsFileInfo& f : files) results_.push_back(new DfsFileInfo(std::move(f)));
    r = r == kNmmpCancelled       ? static_cast<int32_t>(kDfsCancelled)
        : r == kNmmpReplyTooLarge ? static_cast<int32_t>(kDfsReplyTooLarge)
        : r == 0                  ? 0
                                  : static_cast<int32_t>(kDfsConnectFailed);
  }
  result_ = r;
  Report([&](IDfsCallback* cb) {
    cb->OnGetFileInfoList(params_.task_id, &results_, static_cast<uint32_t>(r));
  });
}

DfsDeleteFileTask::DfsDeleteFileTask(Params params, std::vector<std::string> file_ids,
                                     bool release)
    : DfsSendTask(std::move(params)), file_ids_(std::move(file_ids)), release_(release) {}

void DfsDeleteFileTask::DoRun() {
  result_ = static_cast<int32_t>(kDfsFailed);
  int32_t r = ConnectAndVerify();
  if (r == 0) {
    if (!protocol_) {
      r = kDfsConnectFailed;
    } else {
      r = protocol_->DeleteFiles(product_name_, file_ids_, &continue_, &results_, release_);
      r = r == kNmmpCancelled ? static_cast<int32_t>(kDfsCancelled)
          : r == 0           ? 0
                             : static_cast<int32_t>(kDfsConnectFailed);
    }
  }
  result_ = r;
  Report([&](IDfsCallback* cb) { cb->OnDeleteFile(params_.task_id, static_cast<uint32_t>(r)); });
}

}  // namespace dfs
