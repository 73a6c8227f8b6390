/*
 * Sends and receives messages framed by a 4-byte big-endian length over an ISynTcpSocket. SendData
 * appends frames to send_buffer_ and, on a flush, SendBuffered writes the whole buffer out.
 * RecvData reads the 4-byte head, checks the announced length, then reads the body with
 * ReadExactly. Each send and receive loop first calls Cancelled, which watches the optional
 * continue flag and records kind 19. A length that is refused resets the connection. Only kind
 * kSyncSocketPlain creates an inner socket; otherwise socket_ stays null and every call gives -1,
 * false, state 0 or no effect.
 */
#include "dfs/net/sync_tcp_socket.h"

#include <cerrno>
#include <limits>

#include "base/util/log.h"

namespace dfs {

namespace {

// Big-endian: 260 becomes the bytes 00 00 01 04.
void PutLength(uint32_t length, std::string* out) {
  char bytes[4] = {static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                   static_cast<char>(length >> 8), static_cast<char>(length)};
  out->append(bytes, 4);
}

// The casts to unsigned char keep bytes of 0x80 and up from sign-extending into the higher bits.
uint32_t GetLength(const char* bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
         (static_cast<uint32_t>(b[2]) << 8) | b[3];
}

// Checked before ForLog so the copy and the blanking happen only when the detail level will log
// them.
bool LoggingDetail() {
  return qbase::Log_Impl::GetInstance()->GetLevel() >= qbase::kLogDetail;
}

// What the log shows of a message: no more than one line holds, and no
// credential.
std::string ForLog(const char* data, size_t length) {
  // Cuts before blanking. If the cut falls inside a password, its close tag is gone and
  // BlankCredentials erases to the end.
  return BlankCredentials(std::string(data, std::min(length, qbase::kLogMaxMessage)));
}

}  // namespace

// Empties the text between each "<password>" and the next "</password>", keeping both tags:
// "<password>abc</password>" becomes "<password></password>". With no close tag, everything after
// the opening tag goes.
std::string BlankCredentials(const std::string& text) {
  static const std::string kOpen = "<password>";
  static const std::string kClose = "</password>";
  std::string out = text;
  size_t pos = 0;
  while ((pos = out.find(kOpen, pos)) != std::string::npos) {
    size_t start = pos + kOpen.size();
    size_t end = out.find(kClose, start);
    out.erase(start, end == std::string::npos ? std::string::npos : end - start);
    pos = start;
  }
  return out;
}

SyncTcpSocket::SyncTcpSocket(int32_t kind, const ProxyInfo* proxy) {
  if (kind == kSyncSocketPlain) socket_ = std::make_unique<CNonsslSynTcpSocket>(proxy);
}

SyncTcpSocket::~SyncTcpSocket() = default;

// No flag means never cancelled. A flag reading false cancels, recording kind 19 with errno 0.
bool SyncTcpSocket::Cancelled() {
  if (!continue_flag_ || continue_flag_->load()) return false;
  socket_->SetError(kSocketCancelled, 0);
  return true;
}

int32_t SyncTcpSocket::SendData(const std::string& data, bool flush) {
  return SendData(data.data(), data.size(), flush);
}

int32_t SyncTcpSocket::SendData(const char* data, size_t length, bool flush) {
  if (!socket_) return -1;
  if (LoggingDetail()) ZLOG(qbase::kLogDetail, "SendData, stab:%s", ForLog(data, length).c_str());
  // A flush that fails or is cancelled drops what waited in the buffer, so
  // that no stale frame goes out with a later message.
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max()) - 4 - send_buffer_.size()) {
    if (flush) send_buffer_.clear();
    socket_->SetError(kSocketSendFailed, EMSGSIZE);
    return -1;
  }
  // A cancellation returns 0, not -1, so callers can tell it from a failure.
  if (Cancelled()) {
    if (flush) send_buffer_.clear();
    return 0;
  }
  PutLength(static_cast<uint32_t>(length), &send_buffer_);
  send_buffer_.append(data, length);
  // Nothing has gone yet; the result is the frame size, 8 for "ping".
  if (!flush) return static_cast<int32_t>(length + 4);
  int32_t result = SendBuffered();
  // Cleared even after a failure or a partial send, so no frame from this batch is sent twice.
  send_buffer_.clear();
  return result;
}

// Sends in chunks of at most 1 GiB so the int32_t length given to Send cannot overflow. A
// cancellation part way returns 0 even though some bytes may have gone.
int32_t SyncTcpSocket::SendBuffered() {
  size_t sent = 0;
  while (sent < send_buffer_.size()) {
    if (Cancelled()) return 0;
    size_t left = send_buffer_.size() - sent;
    int32_t n = socket_->Send(send_buffer_.data() + sent,
                              static_cast<int32_t>(std::min<size_t>(left, 1u << 30)), 0);
    if (n < 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return static_cast<int32_t>(sent);
}

// Ends because Receive gives -1 when the peer closes, never 0, so a close cannot make it loop
// forever.
bool SyncTcpSocket::ReadExactly(char* buffer, size_t n) {
  size_t got = 0;
  while (got < n) {
    if (Cancelled()) return false;
    int32_t r = socket_->Receive(buffer + got, static_cast<int32_t>(std::min<size_t>(n - got, 1u << 30)), 0);
    if (r < 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The unread body would leave the stream out of step with the framing, so the connection is
// dropped. The error is set after Reset so that it is the one GetError reports.
void SyncTcpSocket::Refuse(uint32_t announced) {
  ZLOG(qbase::kLogNormal, "RecvData: refused a message of %u bytes; closing", announced);
  socket_->Reset();
  socket_->SetError(kSocketReceiveFailed, EMSGSIZE);
}

// With max <= 0 the length limit is kMaxMessageSize; otherwise it is max. Every failure and an
// empty message return 0. With max 1024 and an announced 2000, *length is set to 1024 and the
// socket is reset.
int32_t SyncTcpSocket::RecvData(std::string* out, int32_t max, uint32_t* length) {
  out->clear();
  if (!socket_) return -1;
  char head[4];
  if (max <= 0) {
    if (!ReadExactly(head, 4)) return 0;
    uint32_t announced = GetLength(head);
    // A zero-length frame returns 0 like a failure, but leaves the connection open.
    if (announced == 0) return 0;
    if (announced > kMaxMessageSize) {
      Refuse(announced);
      return 0;
    }
    out->resize(announced);
    if (!ReadExactly(out->data(), announced)) {
      out->clear();
      return 0;
    }
  } else {
    if (!ReadExactly(head, 4)) {
      if (length) *length = 0;
      return 0;
    }
    uint32_t announced = GetLength(head);
    if (announced < 1 || announced > static_cast<uint32_t>(max)) {
      if (length) *length = static_cast<uint32_t>(max);
      if (announced > 0) Refuse(announced);
      return 0;
    }
    out->resize(announced);
    if (!ReadExactly(out->data(), announced)) {
      out->clear();
      return 0;
    }
    if (length) *length = announced;
  }
  if (LoggingDetail()) ZLOG(qbase::kLogDetail, "RecvData, stab:%s", ForLog(out->data(), out->size()).c_str());
  return static_cast<int32_t>(out->size());
}

// Raw bytes with no length head: exactly n, or 0 on any failure or cancellation.
int32_t SyncTcpSocket::RecvRaw(void* buffer, int32_t n) {
  if (!socket_) return -1;
  if (n <= 0) return 0;
  return ReadExactly(static_cast<char*>(buffer), static_cast<size_t>(n)) ? n : 0;
}

bool SyncTcpSocket::Create() { return socket_ && socket_->Create(); }
bool SyncTcpSocket::Connect(const std::string& host, uint16_t port) {
  return socket_ && socket_->Connect(host, port);
}
bool SyncTcpSocket::Shutdown() { return socket_ && socket_->Shutdown(); }
bool SyncTcpSocket::Close() { return socket_ && socket_->Close(); }
void SyncTcpSocket::Reset() {
  if (socket_) socket_->Reset();
}
bool SyncTcpSocket::IsValid() { return socket_ && socket_->IsValid(); }
bool SyncTcpSocket::SetTimeout(uint32_t ms) { return socket_ && socket_->SetTimeout(ms); }
bool SyncTcpSocket::SetRecvTimeout(uint32_t ms) { return socket_ && socket_->SetRecvTimeout(ms); }
bool SyncTcpSocket::SetSendTimeout(uint32_t ms) { return socket_ && socket_->SetSendTimeout(ms); }
int32_t SyncTcpSocket::GetState() { return socket_ ? socket_->GetState() : kSocketStateNone; }
bool SyncTcpSocket::SetProxy(const ProxyInfo* proxy) { return socket_ && socket_->SetProxy(proxy); }
void SyncTcpSocket::SetError(int32_t kind, int32_t err) {
  if (socket_) socket_->SetError(kind, err);
}
// With no inner socket, reports kSocketNoError (-1) and errno 0.
void SyncTcpSocket::GetError(int32_t* kind, int32_t* err) {
  if (socket_) {
    socket_->GetError(kind, err);
    return;
  }
  if (kind) *kind = -1;
  if (err) *err = 0;
}

}  // namespace dfs
