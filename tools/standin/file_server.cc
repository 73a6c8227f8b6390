#include "tools/standin/file_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tinyxml2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "tools/standin/accounts.h"
#include "tools/standin/crypto.h"
#include "tools/standin/log.h"
#include "tools/standin/sockaddr.h"

namespace standin {

using tinyxml2::XMLElement;

namespace {

// A preparesend answer longer than this is replaced by a 400 error.
constexpr size_t kShortReplyLimit = 1024;   // verify, preparesend, send
// A delete or release answer may not grow past this; file entries that would not fit are neither
// answered nor released.
constexpr size_t kDeleteReplyLimit = 2048;  // delete, release
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxPathBytes = 4096;
// Ids longer than this are not echoed back, and a verify cid longer than this is replaced by a
// random one.
constexpr size_t kMaxIdBytes = 64;
// Set as each accepted socket's receive timeout; a recv that waits this long makes ReadFull return
// 2 and the connection closes.
constexpr int kIdleSeconds = 300;
// Compared against the hash of a zero-size preparesend, which must carry exactly this value.
const char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// Escapes all five XML special characters, so the result fits both inside single-quoted attributes
// and in element text.
std::string Esc(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&apos;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Attr(const XMLElement* e, const char* name) {
  const char* v = e ? e->Attribute(name) : nullptr;
  return v ? v : "";
}

const XMLElement* Child(const XMLElement* e, const char* name) {
  return e ? e->FirstChildElement(name) : nullptr;
}

std::string Text(const XMLElement* e) {
  const char* t = e ? e->GetText() : nullptr;
  return t ? t : "";
}

// Ids of the request echoed in the answer; over-long ones are not echoed.
std::string EchoId(const XMLElement* e, const char* name) {
  std::string id = Attr(e, name);
  return id.size() > kMaxIdBytes ? "" : id;
}

// The digit-by-digit check refuses signs, spaces and overflow. v*10+d fits exactly when v <=
// (UINT64_MAX-d)/10, so "18446744073709551615" is accepted while "18446744073709551616" is refused
// at its last digit.
bool ParseU64(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  *out = v;
  return true;
}

std::string Base64Encode(const std::string& in) {
  // The buffer holds the padded output plus the terminating NUL that EVP_EncodeBlock writes, and
  // it is then cut to the returned length. For example, 5 input bytes give 4*((5+2)/3)+1 = 9 bytes
  // of room and n = 8.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as output bytes, so the number of '=' signs is subtracted: "YQ=="
// reports 3 bytes and is trimmed to 1. An empty input decodes to an empty string, so an absent
// attribute counts as empty.
bool Base64Decode(const std::string& in, std::string* out) {
  if (in.size() % 4 != 0) return false;
  if (in.empty()) {
    out->clear();
    return true;
  }
  std::string buf(in.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  if (n < 0) return false;
  size_t pad = in[in.size() - 1] == '=' ? (in[in.size() - 2] == '=' ? 2 : 1) : 0;
  buf.resize(static_cast<size_t>(n) - pad);
  *out = std::move(buf);
  return true;
}

// The hash is lowercased in place so it compares equal to the lowercase hex HexOf produces for the
// digest; the input is changed even if a later character fails the check.
bool IsMd5Hex(std::string* s) {
  if (s->size() != 32) return false;
  for (char& c : *s) {
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return true;
}

std::string HexOf(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

// 0: the whole count read; 1: end of stream before the first byte;
// 2: nothing came for the idle time; -1: error or end of stream part way.
int ReadFull(int fd, void* buf, size_t n) {
  size_t got = 0;
  auto* p = static_cast<char*>(buf);
  while (got < n) {
    ssize_t r = recv(fd, p + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    // With SO_RCVTIMEO set, a timeout shows up as EAGAIN. It returns 2 even when part of the count
    // has already arrived.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 2;
    return got == 0 && r == 0 ? 1 : -1;
  }
  return 0;
}

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE and
    // ending the process.
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool PwriteAll(int fd, const char* p, size_t n, uint64_t offset) {
  while (n > 0) {
    // pwrite writes at an explicit offset and leaves the descriptor's own position alone, so each
    // chunk lands at its place in the file.
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return true;
}

std::string Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// Hashes the chunks of one send on a thread of its own, so the connection
// reads, answers and writes the next chunks while this one is digested (the
// digest is the slowest step of a send). The connection writes each chunk
// to disk after answering it, while the client readies the next one, and
// the store learns the bytes held as they are written.
class FileServer::ChunkSink {
 public:
  // The most chunks that may wait for the digest. Push blocks the connection thread beyond this,
  // which bounds the memory held in buffers.
  static constexpr size_t kMaxQueued = 32;

  ChunkSink(FileStore* store, std::string fid, int fd, EVP_MD_CTX* md5, uint64_t offset)
      : store_(store), fid_(std::move(fid)), fd_(fd), md5_(md5), offset_(offset) {
    // Started in the body, so every member, including the mutex, condition variable and queue, is
    // already constructed when Run begins.
    thread_ = std::thread([this] { Run(); });
  }
  ~ChunkSink() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Run exits only once stop_ is set and the queue is empty, so destruction first hashes
      // everything already queued and then joins.
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  // A buffer to read the next chunk into (reused once hashed).
  std::vector<char> Buffer() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty vector when nothing has been recycled yet; HandleData resizes it to the frame
    // length.
    if (pool_.empty()) return {};
    std::vector<char> b = std::move(pool_.back());
    pool_.pop_back();
    return b;
  }

  // Writes the first |n| bytes of |buf| and queues them for the digest;
  // waits while the queue is full. False once a write failed.
  bool Push(std::vector<char> buf, size_t n) {
    // The disk write happens on the calling thread before queuing, which is why offset_ needs no
    // lock, and the store's held count advances after each write. After one failure, later chunks
    // are neither written nor queued.
    if (!failed_.load()) {
      if (PwriteAll(fd_, buf.data(), n, offset_)) {
        offset_ += n;
        store_->SetHeld(fid_, offset_);
      } else {
        SLOG(kStandinError, "files: %s: cannot store data: %s", fid_.c_str(), strerror(errno));
        failed_.store(true);
      }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    if (failed_.load()) return false;
    // Run notifies after each hashed item, which releases this wait once the queue drops below
    // kMaxQueued.
    cv_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.emplace_back(std::move(buf), n);
    cv_.notify_all();
    return true;
  }

  // Waits until everything queued is hashed; false when a write failed.
  bool Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // busy_ covers the item Run has taken off the queue and is still hashing, so an empty queue
    // alone does not mean the digest is up to date.
    cv_.wait(lock, [this] { return queue_.empty() && !busy_; });
    return !failed_.load();
  }

  bool failed() const { return failed_.load(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      // The queue is empty here only when stop_ is set. While items remain, the loop keeps hashing
      // even after a stop.
      if (queue_.empty()) return;
      auto item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      // The lock is released during the digest so Push can queue further chunks meanwhile.
      lock.unlock();
      if (EVP_DigestUpdate(md5_, item.first.data(), item.second) != 1) failed_.store(true);
      lock.lock();
      busy_ = false;
      pool_.push_back(std::move(item.first));
      cv_.notify_all();
    }
  }

  FileStore* store_;
  std::string fid_;
  int fd_;
  EVP_MD_CTX* md5_;  // sink thread only
  uint64_t offset_;  // connection thread only
  std::atomic<bool> failed_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::pair<std::vector<char>, size_t>> queue_;
  std::vector<std::vector<char>> pool_;
  bool busy_ = false;
  bool stop_ = false;
};

struct FileServer::Conn {
  uint64_t id = 0;
  int fd = -1;
  std::string peer;
  std::thread thread;
  std::atomic<bool> done{false};

  // After a passed verify.
  bool verified = false;
  // Set from the verify-time test control; it makes preparesend and send answer 415.
  bool forbid_send = false;
  std::string user;
  std::string product;
  std::string group;
  std::string cid;

  // While a send runs: the file, the bytes held, the digest so far.
  bool sending = false;
  // Set by a transfer header inside a send; the next frame is then read by HandleData as raw bytes
  // instead of as a stanza.
  bool expect_data = false;
  std::string fid;
  std::string md5_want;
  uint64_t size = 0;
  // Bytes of the file accepted so far, starting at the store's held count when the send begins;
  // HandleData compares it with size to find the end.
  uint64_t held = 0;
  int file_fd = -1;
  EVP_MD_CTX* md5 = nullptr;
  int chunks = 0;
  // -1 means no cut. Otherwise it is the data-frame count at which the connection closes after
  // storing that chunk.
  int cut_after = -1;
  std::unique_ptr<ChunkSink> sink;
};

FileServer::FileServer(const Accounts* accounts) : accounts_(accounts) {}

FileServer::~FileServer() { Stop(); }

bool FileServer::Start(const std::string& host, uint16_t port, const FileServerOptions& options,
                       std::string* error) {
  if (running_) {
    if (error) *error = "already running";
    return false;
  }
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (!NumericSockaddr(host, port, &ss, &len)) {
    if (error) *error = "the file server host must be a numeric address: " + host;
    return false;
  }
  // The store opens before the socket and is closed again on any listen failure, so a failed Start
  // leaves nothing open.
  if (!store_.Open(options.store_folder, error)) return false;
  int fd = socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(fd, 128) != 0) {
    char text[160];
    snprintf(text, sizeof(text), "cannot listen on %s:%u: %s", host.c_str(), port, strerror(errno));
    if (error) *error = text;
    SLOG(kStandinError, "files: %s", text);
    if (fd >= 0) close(fd);
    store_.Close();
    return false;
  }
  // When port 0 was asked for, the port actually bound is kept.
  port_ = BoundPort(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = options;
    // A size limit of 0 means a single file may use the whole capacity.
    if (options_.size_limit == 0) options_.size_limit = options_.capacity;
  }
  listen_fd_ = fd;
  running_ = true;
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  SLOG(kStandinInfo, "files: upload server listening on %s:%u, store %s", host.c_str(), port_,
       store_.folder().c_str());
  return true;
}

void FileServer::Stop() {
  // Stop does nothing when the server was never started, which also makes a second Stop, such as
  // the one in the destructor, return at once.
  if (!accept_thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }
  // Wakes every Pause, so test-control delays end at once and Gate returns false.
  stop_cv_.notify_all();
  // shutdown makes the blocked accept4 return, and AcceptLoop then sees running_ cleared.
  shutdown(listen_fd_, SHUT_RDWR);
  accept_thread_.join();
  close(listen_fd_);
  listen_fd_ = -1;
  std::list<std::unique_ptr<Conn>> conns;
  {
    std::lock_guard<std::mutex> lock(conns_mutex_);
    // A connection's descriptor stays open until its thread is joined, so
    // this never reaches a reused descriptor.
    for (auto& c : conns_) shutdown(c->fd, SHUT_RDWR);
    // The accept thread is already joined, so no connection can be added after the swap, and the
    // joins below run without holding conns_mutex_.
    conns.swap(conns_);
  }
  for (auto& c : conns) {
    c->thread.join();
    close(c->fd);
  }
  store_.Close();
}

void FileServer::SetDownloadBase(const std::string& base) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.download_base = base;
}

void FileServer::ReapLocked(bool all) {
  for (auto it = conns_.begin(); it != conns_.end();) {
    // The caller holds conns_mutex_. With all set, the join waits for threads that are still
    // serving.
    if (all || (*it)->done) {
      (*it)->thread.join();
      close((*it)->fd);
      it = conns_.erase(it);
    } else {
      ++it;
    }
  }
}

void FileServer::AcceptLoop() {
  while (running_) {
    sockaddr_storage addr{};
    socklen_t alen = sizeof(addr);
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &alen, SOCK_CLOEXEC);
    if (fd < 0) {
      if (!running_) break;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      SLOG(kStandinError, "files: accept failed: %s", strerror(errno));
      // On a repeating accept error this waits 50 ms before retrying, and leaves the loop if Stop
      // comes meanwhile.
      if (!Pause(std::chrono::milliseconds(50))) break;
      continue;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    timeval idle{kIdleSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof(idle));
    char ip[INET6_ADDRSTRLEN] = "";
    uint16_t peer_port = 0;
    if (addr.ss_family == AF_INET) {
      auto* s = reinterpret_cast<sockaddr_in*>(&addr);
      inet_ntop(AF_INET, &s->sin_addr, ip, sizeof(ip));
      peer_port = ntohs(s->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      auto* s = reinterpret_cast<sockaddr_in6*>(&addr);
      inet_ntop(AF_INET6, &s->sin6_addr, ip, sizeof(ip));
      peer_port = ntohs(s->sin6_port);
    }
    std::lock_guard<std::mutex> lock(conns_mutex_);
    // Finished connections are reaped first, so they do not count against kMaxConnections.
    ReapLocked(false);
    if (!running_ || conns_.size() >= kMaxConnections) {
      SLOG(kStandinError, "files: connection from %s:%u refused: too many connections", ip,
           peer_port);
      close(fd);
      continue;
    }
    auto c = std::make_unique<Conn>();
    c->id = next_conn_id_++;
    c->fd = fd;
    c->peer = std::string(ip) + ":" + std::to_string(peer_port);
    // The thread gets a raw pointer; the unique_ptr in conns_ keeps the Conn alive until
    // ReapLocked or Stop joins that thread.
    Conn* raw = c.get();
    accepted_++;
    SLOG(kStandinDetail, "files: connection %llu from %s", static_cast<unsigned long long>(raw->id),
         raw->peer.c_str());
    c->thread = std::thread([this, raw] { Serve(raw); });
    conns_.push_back(std::move(c));
  }
}

size_t FileServer::ConnectionCount() {
  std::lock_guard<std::mutex> lock(conns_mutex_);
  ReapLocked(false);
  return conns_.size();
}

FileServerStats FileServer::stats() const {
  return FileServerStats{accepted_.load(), faults_.load(), completed_.load()};
}

// --- Controls and recorder ---

void FileServer::AddControl(const FileControl& control) { controls_.Add(control); }

void FileServer::ClearControls() { controls_.Clear(); }

void FileServer::SetSplitWrites(size_t bytes, std::chrono::milliseconds pause) {
  std::lock_guard<std::mutex> lock(mutex_);
  split_bytes_ = bytes;
  split_pause_ = pause;
}

std::vector<FileEvent> FileServer::Events() const { return events_.All(); }

void FileServer::ClearEvents() { events_.Clear(); }

void FileServer::SetRecording(bool on) { events_.SetRecording(on); }

bool FileServer::WaitForEvents(const std::function<bool(const std::vector<FileEvent>&)>& pred,
                               std::chrono::milliseconds timeout) const {
  return events_.WaitFor(pred, timeout);
}

void FileServer::Record(const Conn* c, FileEvent::Kind kind, std::string text, size_t size) {
  events_.Add(FileEvent{c->id, kind, std::move(text), size});
}

// A control matches when its stanza is empty or equals this one, and ctl is reset first so it
// holds defaults when none matches. Returning false means the server stopped during the delay or
// the control asked for a close; callers then end the connection without replying.
bool FileServer::Gate(const std::string& stanza, FileControl* ctl) {
  *ctl = FileControl();
  controls_.Take([&](const FileControl& c) { return c.stanza.empty() || c.stanza == stanza; }, ctl);
  if (ctl->delay.count() > 0 && !Pause(ctl->delay)) return false;
  return !ctl->close;
}

// Returns true only if the whole delay passed while the server kept running.
bool FileServer::Pause(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_cv_.wait_for(lock, delay, [this] { return !running_.load(); });
  return running_.load();
}

// --- One connection ---

void FileServer::Fault(Conn* c, const char* why) {
  faults_++;
  SLOG(kStandinError, "files: connection %llu from %s closed: %s",
       static_cast<unsigned long long>(c->id), c->peer.c_str(), why);
}

bool FileServer::Reply(Conn* c, const std::string& text) {
  // The reply is recorded before it is written, so a failed write still shows in the events.
  Record(c, FileEvent::Kind::kReply, text, text.size());
  std::string bytes(4, '\0');
  uint32_t n = static_cast<uint32_t>(text.size());
  // The length word is big-endian: a 300-byte text is sent as 00 00 01 2C.
  bytes[0] = static_cast<char>(n >> 24);
  bytes[1] = static_cast<char>(n >> 16);
  bytes[2] = static_cast<char>(n >> 8);
  bytes[3] = static_cast<char>(n);
  size_t piece;
  std::chrono::milliseconds pause;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    piece = split_bytes_;
    pause = split_pause_;
  }
  // Whole: the length, then the text as it is (no copy of a long text).
  if (piece == 0) return WriteAll(c->fd, bytes.data(), bytes.size()) && WriteAll(c->fd, text.data(), text.size());
  // In split mode the length word and text are joined and sent in pieces of split_bytes_ with a
  // pause between them; for example, a 10-byte frame with pieces of 3 goes out as 3, 3, 3 and 1
  // bytes.
  bytes += text;
  for (size_t off = 0; off < bytes.size(); off += piece) {
    if (off > 0 && !Pause(pause)) return false;
    if (!WriteAll(c->fd, bytes.data() + off, std::min(piece, bytes.size() - off))) return false;
  }
  return true;
}

namespace {

std::string IqError(const std::string& id, int code, const std::string& text) {
  return "<iq type='error' id='" + Esc(id) + "'><error><code>" + std::to_string(code) +
         "</code><desc>" + Esc(text) + "</desc></error></iq>";
}

}  // namespace

void FileServer::Serve(Conn* c) {
  for (;;) {
    unsigned char head[4];
    int r = ReadFull(c->fd, head, sizeof(head));
    if (r != 0) {
      if (r == 2) SLOG(kStandinInfo, "files: connection %llu idle too long, closed",
                       static_cast<unsigned long long>(c->id));
      // A clean end before any byte (1) and an idle timeout (2) are not counted as faults, and
      // neither is an end caused by Stop.
      if (r < 0 && running_) Fault(c, "connection ended inside a length word");
      break;
    }
    uint32_t len = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                   (uint32_t{head[2]} << 8) | uint32_t{head[3]};
    if (len == 0 || len > kMaxFrame) {
      // A frame of length 0 or over kMaxFrame gets an error with an empty id and closes the
      // connection.
      Reply(c, IqError("", 400, len == 0 ? "empty message" : "message too long"));
      Fault(c, len == 0 ? "length word 0" : "length word over the limit");
      break;
    }
    // Data frames bypass the text buffer and go straight to HandleData.
    if (c->sending && c->expect_data) {
      if (!HandleData(c, len)) break;
      continue;
    }
    std::string text(len, '\0');
    if (ReadFull(c->fd, text.data(), len) != 0) {
      if (running_) Fault(c, "connection ended inside a message");
      break;
    }
    Record(c, FileEvent::Kind::kStanza, text, len);
    if (!HandleStanza(c, text)) break;
  }
  // An unfinished send is closed out here, which releases the store's write lock on that file.
  if (c->sending) EndSend(c);
  shutdown(c->fd, SHUT_RDWR);
  SLOG(kStandinDetail, "files: connection %llu closed", static_cast<unsigned long long>(c->id));
  // Set last, so ReapLocked joins and closes the descriptor only after this thread has finished
  // with it.
  c->done = true;
}

bool FileServer::HandleStanza(Conn* c, const std::string& text) {
  tinyxml2::XMLDocument doc;
  bool parsed = doc.Parse(text.data(), text.size()) == tinyxml2::XML_SUCCESS && doc.RootElement();
  const XMLElement* root = parsed ? doc.RootElement() : nullptr;
  std::string name = root ? root->Name() : "";

  // Inside a send even unreadable XML gets here with an empty name and is refused as data without
  // a transfer header.
  if (c->sending) {
    // Inside a send only transfer headers come between the data frames.
    if (name != "transfer") {
      Reply(c, IqError("", 400, "data without a transfer header"));
      Fault(c, "data without a transfer header");
      return false;
    }
    // The header must name the file of the running send; any other uri closes the connection.
    if (Attr(Child(root, "uri"), "value") != c->fid) {
      Reply(c, IqError("", 400, "the transfer header names another file"));
      Fault(c, "transfer header for another file");
      return false;
    }
    c->expect_data = true;
    return true;
  }
  if (!root) {
    Reply(c, IqError("", 400, "bad XML"));
    Fault(c, "bad XML");
    return false;
  }
  if (name == "verify") return Verify(c, root);
  if (name == "iq") {
    std::string id = EchoId(root, "id");
    // Logout ends the connection without a reply.
    if (Child(root, "logout")) return false;
    if (Child(root, "noop")) return true;
    const XMLElement* si = Child(root, "si");
    std::string status = Attr(si, "status");
    // The verify check applies only to iqs carrying an si. An iq without si has an empty status
    // and falls through to "unknown stanza".
    if (si && !c->verified) return Reply(c, IqError(id, 401, "verify first"));
    if (status == "preparesend") return PrepareSend(c, root, si);
    if (status == "send") return Send(c, root, si);
    if (status == "list") return ListFiles(c, root, si, false);
    if (status == "getfileinfo") return ListFiles(c, root, si, true);
    if (status == "delete") return DeleteFiles(c, root, si, false);
    if (status == "release") return DeleteFiles(c, root, si, true);
    if (status == "checkuri") return CheckUri(c, root, si);
    SLOG(kStandinInfo, "files: connection %llu: unknown iq (status '%s')",
         static_cast<unsigned long long>(c->id), status.c_str());
    return Reply(c, IqError(id, 400, "unknown stanza"));
  }
  if (name == "transfer") {
    Reply(c, IqError("", 400, "transfer header outside a send"));
    Fault(c, "transfer header outside a send");
    return false;
  }
  SLOG(kStandinInfo, "files: connection %llu: unknown stanza <%s>",
       static_cast<unsigned long long>(c->id), name.c_str());
  return Reply(c, IqError("", 400, "unknown stanza"));
}

bool FileServer::Verify(Conn* c, const XMLElement* v) {
  FileControl ctl;
  if (!Gate("verify", &ctl)) return false;
  auto error = [&](int code, const char* name, const std::string& text) {
    return Reply(c, "<error><code>" + std::to_string(code) + "</code><" + name + ">" + Esc(text) +
                        "</" + name + "></error>");
  };
  // A control's error code is answered in the verify error format, without checking the
  // credentials.
  if (ctl.error_code >= 0) return error(ctl.error_code, "undefined-error", "refused by a test control");
  std::string user = Text(Child(v, "user"));
  std::string password = Text(Child(v, "password"));
  if (user.empty() || password.empty())
    return error(400, "bad-request", "user and password are required");
  // Cleared before the check, so a failed re-verify leaves the connection unverified.
  c->verified = false;
  if (!accounts_ || !accounts_->Check(user, password)) {
    SLOG(kStandinInfo, "files: connection %llu: verify failed for %s",
         static_cast<unsigned long long>(c->id), user.c_str());
    return error(401, "access-denied", "wrong user or password");
  }
  c->verified = true;
  c->user = user;
  c->product = Text(Child(v, "product"));
  c->group = Text(Child(v, "group"));
  c->cid = Attr(v, "cid");
  // A missing or over-long cid is replaced by 16 random hex characters.
  if (c->cid.empty() || c->cid.size() > kMaxIdBytes) {
    std::string r = RandomBytes(8);
    c->cid = HexOf(reinterpret_cast<const unsigned char*>(r.data()), r.size());
  }
  c->forbid_send = ctl.forbidsend;
  SLOG(kStandinDetail, "files: %s verified on connection %llu", user.c_str(),
       static_cast<unsigned long long>(c->id));
  // With sending forbidden, the success answer omits capacity, space used and size limit.
  if (c->forbid_send) return Reply(c, "<success cid='" + Esc(c->cid) + "' forbidsend='true'/>");
  uint64_t capacity, limit;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity = options_.capacity;
    limit = options_.size_limit;
  }
  return Reply(c, "<success cid='" + Esc(c->cid) + "'><capacity>" + std::to_string(capacity) +
                      "</capacity><spaceused>" + std::to_string(store_.SpaceUsed(user)) +
                      "</spaceused><sizelimit>" + std::to_string(limit) +
                      "</sizelimit></success>");
}

bool FileServer::PrepareSend(Conn* c, const XMLElement* iq, const XMLElement* si) {
  std::string id = EchoId(iq, "id");
  FileControl ctl;
  if (!Gate("preparesend", &ctl)) return false;
  if (ctl.error_code >= 0) return Reply(c, IqError(id, ctl.error_code, "refused by a test control"));
  if (c->forbid_send) return Reply(c, IqError(id, 415, "sending is forbidden for this account"));

  const XMLElement* file = Child(si, "file");
  std::string product = Attr(si, "product");
  // The si's product attribute wins; without it, the product given at verify is used.
  if (product.empty()) product = c->product;
  std::string name, localpath, md5 = Attr(file, "hash");
  uint64_t size = 0;
  if (!file || !Base64Decode(Attr(file, "name"), &name) || name.empty())
    return Reply(c, IqError(id, 400, "bad file name"));
  if (name.size() > kMaxNameBytes) return Reply(c, IqError(id, 400, "file name too long"));
  if (!Base64Decode(Attr(file, "localpath"), &localpath) || localpath.size() > kMaxPathBytes)
    return Reply(c, IqError(id, 400, "bad local path"));
  if (!ParseU64(Attr(file, "size"), &size)) return Reply(c, IqError(id, 400, "bad size"));
  if (!IsMd5Hex(&md5)) return Reply(c, IqError(id, 400, "bad hash"));
  // A zero-size file must carry the hash of empty input, because no data frame will ever be
  // digested for it.
  if (size == 0 && md5 != kEmptyMd5)
    return Reply(c, IqError(id, 400, "the hash of an empty file is wrong"));

  uint64_t capacity, limit;
  std::string base;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    capacity = options_.capacity;
    limit = options_.size_limit;
    base = options_.download_base;
  }
  auto no_space = [&](uint64_t extra) {
    uint64_t used = store_.SpaceUsed(c->user);
    // used > capacity is tested first, so capacity - used cannot wrap around. For example,
    // capacity 100, used 90 and size 20 gives 20 > 10, answered with 515.
    return size > limit || used > capacity || extra > capacity - used;
  };
  StoredFile f;
  // A file with the same product, group, hash and size is reused. A user who does not hold it yet
  // is charged its size and added as a holder.
  if (store_.FindByContent(product, c->group, md5, size, &f)) {
    if (!f.holders.count(c->user)) {
      if (no_space(size)) return Reply(c, IqError(id, 515, "not enough space"));
      store_.AddHolder(f.fid, c->user);
    }
  } else {
    if (no_space(size)) return Reply(c, IqError(id, 515, "not enough space"));
    StoredFile proto;
    proto.product = product;
    proto.group = c->group;
    proto.md5 = md5;
    proto.size = size;
    // FreeName may change the name when it clashes, and dupname records that change.
    proto.name = store_.FreeName(product, c->group, name);
    proto.dupname = proto.name != name;
    proto.localpath = localpath;
    proto.owner = c->user;
    std::string fid = store_.Create(proto);
    if (fid.empty() || !store_.Find(fid, &f)) return Reply(c, IqError(id, 500, "cannot store the file"));
  }
  bool exist = f.complete;
  bool dupname = f.name != name;
  // existlen tells the client how many bytes are already held, so it can resume the send from
  // there.
  uint64_t existlen = f.held;
  // Test controls may override each of the three reported values.
  if (ctl.exist) exist = *ctl.exist;
  if (ctl.dupname) dupname = *ctl.dupname;
  if (ctl.existlen) existlen = *ctl.existlen;
  std::string status = ctl.status.empty() ? "ready" : ctl.status;
  std::string url = base + "/fs/display/?file=" + f.fid;
  std::string reply = "<iq type='si' id='" + Esc(id) + "'><si sid='" + Esc(EchoId(si, "sid")) +
                      "' status='" + Esc(status) + "'><file name='" + Base64Encode(f.name) +
                      "' exist='" + Bool(exist) + "' existlen='" + std::to_string(existlen) +
                      "' dupname='" + Bool(dupname) + "'><uri value='" + f.fid +
                      "'/><url value='" + Esc(url) + "'/><expiretime value='" +
                      std::to_string(f.expires) + "'/></file></si></iq>";
  if (reply.size() > kShortReplyLimit) return Reply(c, IqError(id, 400, "answer too long"));
  SLOG(kStandinDetail, "files: %s prepared %s (%llu bytes, %llu held)", c->user.c_str(),
       f.fid.c_str(), static_cast<unsigned long long>(size), static_cast<unsigned long long>(f.held));
  return Reply(c, reply);
}

bool FileServer::Send(Conn* c, const XMLElement* iq, const XMLElement* si) {
  std::string id = EchoId(iq, "id");
  FileControl ctl;
  if (!Gate("send", &ctl)) return false;
  if (ctl.error_code >= 0) return Reply(c, IqError(id, ctl.error_code, "refused by a test control"));
  if (c->forbid_send) return Reply(c, IqError(id, 415, "sending is forbidden for this account"));

  const XMLElement* file = Child(si, "file");
  const XMLElement* range = Child(file, "range");
  std::string fid = Attr(Child(file, "uri"), "value");
  uint64_t offset = 0, length = 0;
  if (!range || !ParseU64(Attr(range, "offset"), &offset) || !ParseU64(Attr(range, "length"), &length))
    return Reply(c, IqError(id, 400, "bad range"));
  if (Child(file, "compress")) return Reply(c, IqError(id, 501, "compression is not supported"));
  StoredFile f;
  if (fid.empty() || !store_.Find(fid, &f)) return Reply(c, IqError(id, 404, "no such file"));
  if (!f.holders.count(c->user)) return Reply(c, IqError(id, 403, "not your file"));
  if (f.complete) return Reply(c, IqError(id, 409, "the file is complete"));
  // The range must start exactly at the bytes held (otherwise 416) and run to the end of the file
  // (otherwise 400).
  if (offset != f.held) {
    SLOG(kStandinInfo, "files: %s: send from %llu refused, %llu bytes held", fid.c_str(),
         static_cast<unsigned long long>(offset), static_cast<unsigned long long>(f.held));
    return Reply(c, IqError(id, 416, "range offset differs from the bytes held"));
  }
  if (length != f.size - offset) return Reply(c, IqError(id, 400, "range does not end at the file's end"));
  std::string status = ctl.status.empty() ? "ready" : ctl.status;
  std::string ready = "<iq type='si' id='" + Esc(id) + "'><si sid='" + Esc(EchoId(si, "sid")) +
                      "' status='" + Esc(status) + "'/></iq>";
  // A control status other than "ready" is answered without starting the write session.
  if (status != "ready") return Reply(c, ready);
  // BeginWrite refuses when another connection is already sending this file.
  if (!store_.BeginWrite(fid)) return Reply(c, IqError(id, 409, "another connection sends this file"));

  // The bytes held are checked, not trusted: the digest starts from what
  // is on disk.
  c->fid = fid;
  // Set before anything can fail, so EndSend on the failure path also calls EndWrite.
  c->sending = true;
  c->file_fd = open(store_.PathOf(f).c_str(), O_RDWR | O_CLOEXEC);
  c->md5 = EVP_MD_CTX_new();
  bool ok = c->file_fd >= 0 && c->md5 && EVP_DigestInit_ex(c->md5, EVP_md5(), nullptr) == 1;
  struct stat st;
  ok = ok && fstat(c->file_fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= f.held &&
       ftruncate(c->file_fd, static_cast<off_t>(f.held)) == 0;
  std::vector<char> block(1 << 20);
  for (uint64_t pos = 0; ok && pos < f.held;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(block.size(), f.held - pos));
    ssize_t n = pread(c->file_fd, block.data(), want, static_cast<off_t>(pos));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0 && EVP_DigestUpdate(c->md5, block.data(), static_cast<size_t>(n)) == 1;
    // A read of 0 bytes, which happens when the file is shorter than held, sets ok to false and
    // ends the loop.
    pos += n > 0 ? static_cast<uint64_t>(n) : 0;
  }
  if (!ok) {
    SLOG(kStandinError, "files: %s: the stored part cannot be read back, dropped", fid.c_str());
    // A stored part that cannot be read back is dropped, so the next preparesend starts the file
    // over.
    store_.DropPartial(fid);
    EndSend(c);
    return Reply(c, IqError(id, 500, "the stored part is damaged; prepare again"));
  }
  c->md5_want = f.md5;
  c->size = f.size;
  c->held = f.held;
  c->sink = std::make_unique<ChunkSink>(&store_, fid, c->file_fd, c->md5, f.held);
  c->expect_data = false;
  c->chunks = 0;
  c->cut_after = ctl.cut_after_chunks;
  return Reply(c, ready);
}

bool FileServer::HandleData(Conn* c, uint32_t length) {
  // A frame may carry at most the bytes still missing: with size 100 and 60 held, up to 40.
  if (length > c->size - c->held) {
    Reply(c, IqError("", 400, "data past the end of the file"));
    Fault(c, "data past the end of the file");
    return false;
  }
  c->expect_data = false;
  c->chunks++;
  // With cut_after 3, the third data frame is read and stored, and then the connection closes
  // without an answer.
  const bool cut = c->cut_after >= 0 && c->chunks >= c->cut_after;
  // The answer is settled as the frame begins. A plain "ok" goes out before
  // the bytes are read, so the client readies its next chunk while this one
  // is copied in and written (a frame that then ends short closes the
  // connection all the same). Refusals, closes and cuts come after the data.
  FileControl ctl;
  // A cut skips Gate, so no transfer control is used up by the cut frame.
  const bool open = cut || Gate("transfer", &ctl);
  const bool early = open && !cut && ctl.error_code < 0 && !c->sink->failed();
  // The "ok" goes out before the frame is read, so the client can ready its next chunk while this
  // one is copied in.
  if (early && !Reply(c, "<iq type='ok'/>")) return false;
  std::vector<char> buf = c->sink->Buffer();
  if (buf.size() < length) buf.resize(length);
  if (ReadFull(c->fd, buf.data(), length) != 0) {
    if (running_) Fault(c, "connection ended inside a data frame");
    return false;
  }
  Record(c, FileEvent::Kind::kData, "", length);
  // When Gate asked for a close or the server stopped, the frame is still read, so it is recorded,
  // and then the connection ends.
  if (!open) return false;
  // The sink is reset before the partial file is dropped, so its thread has stopped using the
  // descriptor first.
  auto store_failed = [&] {
    std::string fid = c->fid;
    c->sink.reset();
    store_.DropPartial(fid);
    EndSend(c);
    Reply(c, IqError("", 500, "cannot store the data"));
    return false;
  };
  if (c->sink->failed()) return store_failed();
  // A control's refusal ends the send but keeps the partial file and the connection, so the client
  // may send again from the held count.
  if (!cut && ctl.error_code >= 0) {
    EndSend(c);
    return Reply(c, IqError("", ctl.error_code, "refused by a test control"));
  }
  // The bytes go to disk after the answer; a write failure is reported on
  // the next one.
  if (!c->sink->Push(std::move(buf), length)) return store_failed();
  c->held += length;
  if (cut) {
    c->sink->Drain();
    SLOG(kStandinInfo, "files: %s: connection cut after %d chunks by a test control",
         c->fid.c_str(), c->chunks);
    return false;
  }
  if (c->held < c->size) return true;
  // The digest may be finalised only after every queued chunk is hashed.
  if (!c->sink->Drain()) return store_failed();

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  bool digested = EVP_DigestFinal_ex(c->md5, digest, &n) == 1;
  std::string got = digested ? HexOf(digest, n) : "";
  std::string fid = c->fid;
  c->sink.reset();
  // On a mismatch the partial file is dropped, so the next attempt has to prepare again.
  if (got != c->md5_want) {
    SLOG(kStandinInfo, "files: %s: MD5 %s differs from the prepared %s, dropped", fid.c_str(),
         got.c_str(), c->md5_want.c_str());
    store_.DropPartial(fid);
    EndSend(c);
    return Reply(c, "<iq type='error'><error><code>417</code><undefined-error>the file's MD5 "
                    "differs from the prepared hash</undefined-error></error></iq>");
  }
  bool completed = store_.Complete(fid);
  // If the store cannot complete the file, its partial data is dropped as well.
  if (!completed) store_.DropPartial(fid);
  EndSend(c);
  if (!completed) return Reply(c, IqError("", 500, "cannot store the file"));
  completed_++;
  SLOG(kStandinInfo, "files: %s stored %s (%llu bytes)", c->user.c_str(), fid.c_str(),
       static_cast<unsigned long long>(c->size));
  return Reply(c, "<iq type='finish'/>");
}

void FileServer::EndSend(Conn* c) {
  // The sink goes first so its thread no longer uses the digest or the descriptor when they are
  // freed and closed. The other steps can run twice, because sending is cleared at the end.
  c->sink.reset();  // digests what is queued
  if (c->file_fd >= 0) close(c->file_fd);
  c->file_fd = -1;
  EVP_MD_CTX_free(c->md5);
  c->md5 = nullptr;
  if (c->sending) store_.EndWrite(c->fid);
  c->sending = false;
  c->expect_data = false;
}

bool FileServer::ListFiles(Conn* c, const XMLElement* iq, const XMLElement* si, bool one) {
  std::string id = EchoId(iq, "id");
  const char* what = one ? "getfileinfo" : "list";
  FileControl ctl;
  if (!Gate(what, &ctl)) return false;
  if (ctl.error_code >= 0) return Reply(c, IqError(id, ctl.error_code, "refused by a test control"));
  std::string product = Attr(si, "product");
  std::vector<StoredFile> files;
  if (one) {
    StoredFile f;
    std::string fid = Attr(Child(si, "file"), "fid");
    // A single file is visible when its product matches and the user either holds it or shares its
    // non-empty group.
    bool visible = store_.Find(fid, &f) && f.product == product &&
                   (f.holders.count(c->user) || (!f.group.empty() && f.group == c->group));
    if (!visible) return Reply(c, IqError(id, 404, "no such file"));
    files.push_back(f);
  } else {
    std::string group = Attr(si, "groupid");
    // Listing requires the group given at verify.
    if (group != c->group) return Reply(c, IqError(id, 403, "verify with that group first"));
    files = store_.List(product, group, c->user);
  }
  std::string base;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    base = options_.download_base;
  }
  std::string reply = "<iq type='si' id='" + Esc(id) + "'><si sid='" + Esc(EchoId(si, "sid")) +
                      "' status='" + what + "'>";
  for (const StoredFile& f : files) {
    reply += "<file fid='" + f.fid + "' name='" + Esc(f.name) + "' size='" +
             std::to_string(f.size) + "' existlen='" + std::to_string(f.held) + "' complete='" +
             Bool(f.complete) + "' dupname='" + Bool(f.dupname) + "' localpath='" +
             Base64Encode(f.localpath) + "' owner='" + Esc(f.owner) + "'><url value='" +
             Esc(base + "/fs/display/?file=" + f.fid) + "'/><expiretime value='" +
             std::to_string(f.expires) + "'/><createtime value='" + std::to_string(f.created) +
             "'/></file>";
  }
  const std::string tail = "</si></iq>";
  // The padding brings the reply to exactly pad_to bytes: "<!--" and "-->" add 7. For example,
  // with a reply of 100, a tail of 10 and pad_to 200, the fill is 83 and the total is
  // 100+4+83+3+10 = 200.
  if (ctl.pad_to > reply.size() + tail.size() + 7) {
    // Padded in place: a reply of many MiB copied a few times over took
    // seconds on a loaded machine.
    const size_t fill = ctl.pad_to - reply.size() - tail.size() - 7;
    reply.reserve(ctl.pad_to);
    reply += "<!--";
    reply.append(fill, 'x');
    reply += "-->";
  }
  reply += tail;
  return Reply(c, reply);
}

bool FileServer::DeleteFiles(Conn* c, const XMLElement* iq, const XMLElement* si, bool release) {
  std::string id = EchoId(iq, "id");
  FileControl ctl;
  if (!Gate(release ? "release" : "delete", &ctl)) return false;
  if (ctl.error_code >= 0) return Reply(c, IqError(id, ctl.error_code, "refused by a test control"));
  std::string product = Attr(si, "product");
  std::string reply = "<iq type='si' id='" + Esc(id) + "'>";
  const std::string tail = "</iq>";
  size_t skipped = 0;
  for (const XMLElement* e = Child(si, "file"); e; e = e->NextSiblingElement("file")) {
    std::string fid = Attr(e, "fid");
    std::string head = "<file fid='" + Esc(fid) + "' delStatus='";
    // Each entry is measured with the longer "false" status, so an answered entry never pushes the
    // reply past the limit.
    if (reply.size() + head.size() + sizeof("false'/>") - 1 + tail.size() > kDeleteReplyLimit) {
      ++skipped;  // not answered, so not deleted either
      continue;
    }
    StoredFile f;
    // A file is released only when it exists under the asked product; Release then decides for
    // this user.
    bool ok = store_.Find(fid, &f) && f.product == product && store_.Release(fid, c->user);
    reply += head + Bool(ok) + "'/>";
  }
  if (skipped)
    SLOG(kStandinInfo, "files: connection %llu: %zu files past the answer's size left alone",
         static_cast<unsigned long long>(c->id), skipped);
  return Reply(c, reply + tail);
}

bool FileServer::CheckUri(Conn* c, const XMLElement* iq, const XMLElement* si) {
  std::string id = EchoId(iq, "id");
  FileControl ctl;
  if (!Gate("checkuri", &ctl)) return false;
  if (ctl.error_code >= 0) return Reply(c, IqError(id, ctl.error_code, "refused by a test control"));
  StoredFile f;
  std::string fid = Attr(Child(Child(si, "file"), "uri"), "value");
  // A file counts as existing only for a user who holds it. The lack offset is then the bytes
  // held, and 0 otherwise.
  bool exist = store_.Find(fid, &f) && f.holders.count(c->user);
  return Reply(c, "<iq type='si' id='" + Esc(id) + "'><si sid='" + Esc(EchoId(si, "sid")) +
                      "' status='checkuri'><file exist='" + Bool(exist) + "' finish='" +
                      Bool(exist && f.complete) + "'><lack offset='" +
                      std::to_string(exist ? f.held : 0) + "'/></file></si></iq>");
}

}  // namespace standin
