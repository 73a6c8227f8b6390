/*
 * Runs one enciphered TCP link on a private I/O thread: public methods, called from any thread,
 * take mutex_ and post small tasks (connect, send, close, resume, stop timer) to that thread,
 * where DoConnect, DoSend, DoClose and the client's callbacks own the socket and both buffers.
 * After connecting, the socket sends its RSA modulus in clear, and the server's first frame
 * carries the session key that arms both RC4 ciphers. Send blocks on key_event_ until key_ready_
 * or closed_ is set. Later frames are deciphered, cut by DeliverFrames and handed to the callback,
 * which can pause reading until ResumeReading.
 */
#include "biz/core/link_socket.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <csignal>
#include <cstring>

#include "base/encrypt/encrypt.h"
#include "base/framework/io_message_loop.h"
#include "base/network/nio_base.h"
#include "base/util/log.h"
#include "biz/protocol/linkframe.h"

// Defined here with external linkage so callers can compare the text of a caught NException with
// the header's declaration.
const char kSessionKeyMissingText[] = "wait sessionkey timeout";

namespace {

constexpr uint16_t kLinkService = 1;
constexpr uint16_t kKeyExchangeCommand = 3;
constexpr size_t kSessionKeyLength = 16;
// Size of read_chunk_, the buffer for one socket read.
constexpr size_t kReadChunk = 0x20000;
// Send waits in slices of this length; the default total wait is 20 slices of 0.5 s, 10 s in all.
constexpr int64_t kKeyWaitSliceUs = 500000;
constexpr int64_t kDefaultKeyWaitUs = 20 * kKeyWaitSliceUs;

// The modulus of a public key blob (uint32 length + modulus bytes, ...) in
// upper-case hexadecimal. Throws qbase::NException on a short blob.
std::string ModulusHex(const std::string& public_blob) {
  // Reads the length-prefixed modulus; pop_uint32 or pop_fetch_ptr throws on a blob that is too
  // short.
  qbase::Unpack up(public_blob.data(), public_blob.size());
  uint32_t length = up.pop_uint32();
  const char* bytes = up.pop_fetch_ptr(length);
  BIGNUM* bn = BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes), static_cast<int>(length),
                         nullptr);
  if (!bn) throw qbase::NException("modulus", 1);
  // BN_bn2hex gives upper-case hex with no leading zeros; the OpenSSL buffer is copied and then
  // freed with OPENSSL_free.
  char* hex = BN_bn2hex(bn);
  BN_free(bn);
  if (!hex) throw qbase::NException("modulus", 1);
  std::string out(hex);
  OPENSSL_free(hex);
  return out;
}

qbase::Encrypt_Impl* NewStreamCipher() {
  // The caller owns the reference taken here and gives it up with Release (ResetCiphers,
  // destructor).
  auto* cipher = new qbase::Encrypt_Impl;
  cipher->AddRef();
  cipher->SetMethod(qbase::ENCRYPT_RC4);
  return cipher;
}

// Each task keeps a raw LinkSocket pointer; this holds only because the destructor stops the
// thread before the socket's members go.
class ConnectSocketTask : public qbase::Task {
 public:
  ConnectSocketTask(LinkSocket* socket, std::string host, uint16_t port, uint32_t timeout_s)
      : socket_(socket), host_(std::move(host)), port_(port), timeout_s_(timeout_s) {}
  void Run() override { socket_->DoConnect(host_, port_, timeout_s_); }

 private:
  LinkSocket* socket_;
  std::string host_;
  uint16_t port_;
  uint32_t timeout_s_;
};

class SendPacketTask : public qbase::Task {
 public:
  SendPacketTask(LinkSocket* socket, std::string bytes)
      : socket_(socket), bytes_(std::move(bytes)) {}
  // The bytes are moved out because a posted task runs once.
  void Run() override { socket_->DoSend(std::move(bytes_)); }

 private:
  LinkSocket* socket_;
  std::string bytes_;
};

class CloseSocketTask : public qbase::Task {
 public:
  explicit CloseSocketTask(LinkSocket* socket) : socket_(socket) {}
  void Run() override { socket_->DoClose(); }

 private:
  LinkSocket* socket_;
};

class ResumeReadingTask : public qbase::Task {
 public:
  explicit ResumeReadingTask(LinkSocket* socket) : socket_(socket) {}
  void Run() override { socket_->DoResumeReading(); }

 private:
  LinkSocket* socket_;
};

class StopTimerTask : public qbase::Task {
 public:
  explicit StopTimerTask(LinkSocket* socket) : socket_(socket) {}
  void Run() override { socket_->StopConnectTimer(); }

 private:
  LinkSocket* socket_;
};

}  // namespace

// Field order is name, client constant, public key; unmarshal reads them in the same order.
void ExchangeKey::marshal(qbase::Pack& pk) const {
  pk.push_varstr(name_);
  pk.push_uint32(client_);
  pk.push_varstr(public_key_);
}

void ExchangeKey::unmarshal(const qbase::Unpack& up) {
  name_ = up.pop_varstr();
  client_ = up.pop_uint32();
  public_key_ = up.pop_varstr();
}

LinkNioThread::LinkNioThread() : qbase::FrameworkThread("LinkNioThread") {
  // With SIGPIPE ignored, a write to a socket the peer has closed returns an error, which
  // FlushSendBuffer turns into OnClose, rather than ending the process.
  signal(SIGPIPE, SIG_IGN);
}

LinkNioThread::~LinkNioThread() {
  Stop();
}

LinkSocket::LinkSocket() : key_event_(false, false), key_wait_us_(kDefaultKeyWaitUs) {}

LinkSocket::~LinkSocket() {
  std::unique_ptr<LinkNioThread> thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_) PostLocked(new CloseSocketTask(this));
    thread = std::move(thread_);
  }
  // The ciphers are released below only after the I/O thread has stopped, so no task still uses
  // them.
  if (thread) thread->Stop();  // runs the close first
  thread.reset();
  if (recv_cipher_) recv_cipher_->Release();
  if (send_cipher_) send_cipher_->Release();
}

bool LinkSocket::Init(const std::string& name, const ProxyInfo* proxy) {
  SetName(name);
  ResetCiphers();
  // Each Init makes a fresh key pair, kept as blobs; a failure is only logged.
  qbase::Encrypt_Impl rsa;
  if (!rsa.SetMethod(qbase::ENCRYPT_RSA) || !rsa.CreateKey(public_key_, private_key_))
    ZLOG(qbase::kLogError, "LinkSocket::Init: no RSA key pair");
  if (proxy) proxy_ = *proxy;
  return true;
}

void LinkSocket::ResetCiphers() {
  if (recv_cipher_) recv_cipher_->Release();
  if (send_cipher_) send_cipher_->Release();
  recv_cipher_ = NewStreamCipher();
  send_cipher_ = NewStreamCipher();
}

void LinkSocket::SetName(const std::string& name) {
  std::lock_guard<std::mutex> lock(name_lock_);
  name_ = name;
}

std::string LinkSocket::GetName() const {
  std::lock_guard<std::mutex> lock(name_lock_);
  return name_;
}

void LinkSocket::SetKeyWaitForTesting(qbase::TimeDelta total) {
  key_wait_us_.store(total.InMicroseconds());
}

void LinkSocket::PostLocked(qbase::Task* task) {
  // With no thread or loop the task does not run and is dropped here.
  qbase::MessageLoop* loop = thread_ ? thread_->message_loop() : nullptr;
  if (loop) {
    loop->PostTask(task);
  } else {
    task->AddRef();
    task->Release();
  }
}

void LinkSocket::Connect(const std::string& host, uint16_t port, uint32_t timeout_s) {
  // The old connection is closed on its own thread, which is joined without
  // holding the lock (its tasks may be waiting for nothing but the loop).
  std::unique_ptr<LinkNioThread> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The close is queued before the thread is stopped, so it runs on the old loop and deletes the
    // old client there.
    if (thread_) PostLocked(new CloseSocketTask(this));
    old = std::move(thread_);
  }
  if (old) old->Stop();
  old.reset();

  std::lock_guard<std::mutex> lock(mutex_);
  // Between the two locked sections another caller may have installed a thread; that connection is
  // then kept.
  if (thread_) return;  // another Connect won the race
  closed_.store(false);
  key_ready_.store(false);
  keyed_.store(false);
  connected_.store(false);
  // Flags are reset before the thread starts, so a Send from the last connection cannot see a key
  // left over from it.
  key_event_.Reset();
  auto thread = std::make_unique<LinkNioThread>();
  if (!thread->StartWithLoop(qbase::MessageLoop::TYPE_IO)) {
    ZLOG(qbase::kLogError, "LinkSocket::Connect: the I/O thread does not start");
    // Setting closed_ and signalling wakes any Send that is waiting; keyed_ is false, so that Send
    // throws 5006.
    closed_.store(true);
    key_event_.Signal();
    return;
  }
  thread_ = std::move(thread);
  PostLocked(new ConnectSocketTask(this, host, port, timeout_s));
}

void LinkSocket::Send(const LinkFrame& frame, const qbase::Marshallable& body) {
  const int64_t total = key_wait_us_.load();
  // Example: a total of 1,200,000 us gives 500,000 us slices, and the throw comes after three
  // waits (1.5 s). A total of 0 gives a 1 us slice and throws at once unless the key is already
  // ready.
  const int64_t slice = std::min<int64_t>(kKeyWaitSliceUs, std::max<int64_t>(total, 1));
  int64_t waited = 0;
  while (!key_ready_.load() && !closed_.load()) {
    if (waited >= total) throw qbase::NException(kSessionKeyMissingText, kSessionKeyMissingCode);
    key_event_.TimedWait(qbase::TimeDelta::FromMicroseconds(slice));
    waited += slice;
  }
  if (closed_.load()) {
    if (keyed_.load()) return;  // the link went away after it was keyed
    throw qbase::NException(kSessionKeyMissingText, kSessionKeyMissingCode);
  }
  std::string bytes;
  // Packing happens on the caller's thread, so a marshal exception reaches the caller; enciphering
  // waits for DoSend.
  PackLinkPacket(frame, body, &bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  PostLocked(new SendPacketTask(this, std::move(bytes)));
}

void LinkSocket::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) PostLocked(new CloseSocketTask(this));
}

void LinkSocket::ResumeReading() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) PostLocked(new ResumeReadingTask(this));
}

void LinkSocket::MarkClosed() {
  closed_.store(true);
  key_event_.Signal();
  // The timer belongs to the I/O loop, so it is stopped by a task there and not directly.
  std::lock_guard<std::mutex> lock(mutex_);
  if (thread_) PostLocked(new StopTimerTask(this));
}

// ---- I/O thread ----

void LinkSocket::DoConnect(const std::string& host, uint16_t port, uint32_t timeout_s) {
  qbase::IOMessageLoop* loop = qbase::IOMessageLoop::current();
  // A second connect task on a loop that already has a client does nothing.
  if (!loop || client_) return;
  recv_buffer_.clear();
  recv_pos_ = 0;
  send_buffer_.clear();
  client_ = new Client(loop->GetEventBase(), this);
  if (proxy_.type_ != kProxyNone) client_->AttachProxy(proxy_);
  int rc = client_->Start(host, port);
  // A non-blocking connect that would block is normal; only any other error closes the link at
  // once.
  if (rc != 0 && !qbase::WouldBlock(errno)) {
    ZLOG(qbase::kLogError, "LinkSocket: connect to %s:%u failed at once", host.c_str(),
         static_cast<unsigned>(port));
    OnClose();
    return;
  }
  // The timer also covers proxy negotiation, because it is stopped only in OnConnect or on close.
  connect_timer_.Start(qbase::TimeDelta::FromSeconds(timeout_s), this,
                       &LinkSocket::OnConnectTimeout);
}

void LinkSocket::OnConnectTimeout() {
  ZLOG(qbase::kLogLink, "LinkSocket: connect timed out");
  if (ILinkSocketCallback* callback = callback_.load()) callback->OnClosed(kLinkClosedNotConnected);
  DoClose();
}

void LinkSocket::OnConnect(const std::string& early_bytes) {
  connect_timer_.Stop();
  connected_.store(true);
  std::string packet;
  try {
    ExchangeKey key;
    key.name_ = GetName();
    key.public_key_ = ModulusHex(public_key_);
    // Built while key_ready_ is false, so DoSend sends this packet in clear.
    PackLinkPacket(LinkFrame(kLinkService, kKeyExchangeCommand), key, &packet);
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogLink, "LinkSocket: key exchange not built: %s", e.what());
    packet.clear();
  }
  if (!packet.empty()) DoSend(std::move(packet));
  if (!client_) return;  // the send failed: already reported closed
  if (ILinkSocketCallback* callback = callback_.load()) callback->OnConnected(0);
  // Bytes that came with the proxy's last reply are the server's.
  if (!early_bytes.empty() && client_) OnReceived(early_bytes.data(), early_bytes.size());
}

void LinkSocket::OnRead() {
  // While reading is held the kernel keeps the data; DoResumeReading turns read events back on.
  if (!client_ || reading_held_) return;
  if (read_chunk_.size() != kReadChunk) read_chunk_.resize(kReadChunk);
  int n = client_->Read(read_chunk_.data(), read_chunk_.size());
  // Zero or a negative result is ignored here; a closed peer is reported through the client's
  // OnClose.
  if (n <= 0) return;
  OnReceived(read_chunk_.data(), static_cast<size_t>(n));
}

bool LinkSocket::OnReceived(const char* data, size_t length) {
  if (closed_.load()) return false;  // the key step failed: nothing more is read
  size_t start = recv_buffer_.size();
  recv_buffer_.append(data, length);
  // Only the newly appended bytes are deciphered, so every byte passes through the RC4 stream once
  // and in order; bytes that come before the key stay clear until DeliverFrames finds the key
  // frame.
  if (key_ready_.load()) {
    std::string plain;
    recv_cipher_->Decrypt(recv_buffer_.data() + start, length, plain);
    recv_buffer_.replace(start, length, plain);
  }

  return DeliverFrames();
}

bool LinkSocket::DeliverFrames() {
  while (!reading_held_) {
    uint32_t frame_length = 0;
    LinkFrameCheck check = CheckLinkFrame(recv_buffer_.data() + recv_pos_,
                                          recv_buffer_.size() - recv_pos_, &frame_length);
    if (check == LinkFrameCheck::kNeedMore) break;
    if (check == LinkFrameCheck::kBad) {
      ZLOG(qbase::kLogLink, "LinkSocket: bad frame length %u, closing", frame_length);
      // A request waiting for its reply learns the reply was unreadable,
      // not merely that the link closed.
      if (ILinkSocketCallback* callback = callback_.load()) callback->OnPacketError();
      OnClose();
      return false;
    }
    const char* frame = recv_buffer_.data() + recv_pos_;
    // The frame pointer stays valid because nothing below writes before recv_pos_ until the erase
    // at the end.
    recv_pos_ += frame_length;
    if (!key_ready_.load()) {
      // The first whole frame of a connection must be the key answer; any other frame fails
      // SetSessionKey and closes the stream.
      if (!SetSessionKey(frame, frame_length)) {
        recv_buffer_.clear();
        recv_pos_ = 0;
        return false;
      }
      // What the server sent behind its key answer is already enciphered.
      size_t rest = recv_buffer_.size() - recv_pos_;
      if (rest > 0) {
        std::string plain;
        recv_cipher_->Decrypt(recv_buffer_.data() + recv_pos_, rest, plain);
        recv_buffer_.replace(recv_pos_, rest, plain);
      }
      continue;
    }
    ILinkSocketCallback* callback = callback_.load();
    if (callback) {
      try {
        qbase::Unpack packet(frame, frame_length);
        callback->OnPacket(packet);
      } catch (...) {
        callback->OnPacketError();
      }
    }
    // A callback that closed the link went through DoClose, which cleared recv_buffer_; going on
    // would read freed data.
    if (!client_ && !socketless_) return false;  // the callback closed the link
    if (callback && callback->IsBacklogged()) {
      // The rest waits here, and the next bytes in the kernel: the server
      // is held back until DoResumeReading.
      reading_held_ = true;
      // Read interest is removed from the event loop so that TCP flow control slows the server.
      if (client_) client_->ModifyEvents(0, qbase::NIO_EVENT_READ);
    }
  }
  // Drop the frames taken; the partial frame at the end stays.
  if (recv_pos_ > 0) {
    // Frames are erased once per call instead of once per frame, so a burst of small frames does
    // not shift the buffer repeatedly.
    recv_buffer_.erase(0, recv_pos_);
    recv_pos_ = 0;
  }
  return true;
}

bool LinkSocket::SetSessionKey(const char* frame, size_t length) {
  try {
    qbase::Unpack up(frame, length);
    LinkFrame header;
    up.pop(header);
    std::string sealed = up.pop_varstr();
    if (header.service_id_ != kLinkService || header.command_id_ != kKeyExchangeCommand)
      throw qbase::NException("This is not a set session key packet", 1);
    qbase::Encrypt_Impl rsa;
    std::string key;
    if (!rsa.SetMethod(qbase::ENCRYPT_RSA) || !rsa.SetOption(qbase::RSA_OPTION_NO_PADDING) ||
        !rsa.SetDecryptKey(private_key_) || !rsa.Decrypt(sealed, key) || key.empty())
      throw qbase::NException("session key does not decipher", 1);
    // Unpadded RSA output is as long as the modulus, with the key at the end; for example, 128
    // bytes keep bytes 112 to 127.
    if (key.size() > kSessionKeyLength) key = key.substr(key.size() - kSessionKeyLength);
    bool ok = recv_cipher_->SetDecryptKey(key) && send_cipher_->SetEncryptKey(key);
    // The clear key copy is wiped once both ciphers have taken it.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) throw qbase::NException("session key not taken", 1);
  } catch (const std::exception&) {
    ZLOG(qbase::kLogLink, "LinkSocket::SetSessionKey::Error occurred when setting session key");
    // closed_ without keyed_ makes waiting and later Sends throw 5006, and OnReceived ignores
    // further bytes.
    closed_.store(true);
    key_event_.Signal();
    return false;
  }
  // keyed_ is set before key_ready_, so a Send that sees the key ready and later finds closed_
  // drops its packet instead of throwing.
  keyed_.store(true);
  key_ready_.store(true);
  key_event_.Signal();
  return true;
}

void LinkSocket::DoSend(std::string bytes) {
  if (!client_) return;  // closed meanwhile: the packet has nowhere to go
  if (key_ready_.load()) {
    std::string sealed;
    // Enciphering here, on the I/O thread and in task order, keeps the RC4 keystream in the same
    // order as the bytes on the wire.
    send_cipher_->Encrypt(bytes.data(), bytes.size(), sealed);
    bytes.swap(sealed);
  }
  // When the buffer is empty the swap takes over the new bytes without copying them.
  if (send_buffer_.empty())
    send_buffer_.swap(bytes);
  else
    send_buffer_.append(bytes);
  FlushSendBuffer();
}

void LinkSocket::OnWrite() {
  FlushSendBuffer();
}

void LinkSocket::FlushSendBuffer() {
  size_t sent = 0;
  while (client_ && sent < send_buffer_.size()) {
    int n = client_->Write(send_buffer_.data() + sent, send_buffer_.size() - sent);
    if (n < 0) {
      // Not "would block" (that gave 0, and the errno was logged as
      // "[qbase::would_block] err_code:N") but a real error: the link is broken.
      OnClose();
      // OnClose has already cleared send_buffer_ through DoClose, so nothing is left to erase.
      return;
    }
    // A zero result is treated as a full send buffer: the loop stops, and sending resumes from
    // OnWrite.
    if (n == 0) break;  // no room: the client reports OnOutput later
    sent += static_cast<size_t>(n);
  }
  send_buffer_.erase(0, sent);
}

void LinkSocket::OnClose() {
  // Chooses the reason: a refusal before OnConnect reports kLinkClosedNotConnected (3), a break
  // afterwards kLinkClosedBroken (1).
  bool was_connected = connected_.load();
  ZLOG(qbase::kLogLink, "LinkSocket::OnClose, socket closed, connected_: %d", was_connected ? 1 : 0);
  connect_timer_.Stop();
  if (ILinkSocketCallback* callback = callback_.load())
    callback->OnClosed(was_connected ? kLinkClosedBroken : kLinkClosedNotConnected);
  DoClose();
}

void LinkSocket::DoResumeReading() {
  if (!reading_held_) return;
  reading_held_ = false;
  if (client_) client_->ModifyEvents(qbase::NIO_EVENT_READ, 0);
  // Frames already buffered are delivered first, and new reads follow.
  DeliverFrames();
}

void LinkSocket::StartStreamForTesting(const std::string& key) {
  // Ends any real connection first; its socketless_ reset is undone at the end of this method.
  DoClose();
  closed_.store(false);
  recv_cipher_->SetDecryptKey(key);
  send_cipher_->SetEncryptKey(key);
  keyed_.store(true);
  key_ready_.store(true);
  // Lets DeliverFrames go on without a client; a DoClose from a callback clears the flag, and
  // ReceiveForTesting returns false from then on.
  socketless_ = true;
}

bool LinkSocket::ReceiveForTesting(const char* data, size_t length) {
  return socketless_ && OnReceived(data, length);
}

void LinkSocket::DoClose() {
  // keyed_ is deliberately left as it was, so Sends after a keyed connection closes are dropped
  // rather than thrown.
  socketless_ = false;
  connect_timer_.Stop();
  closed_.store(true);
  connected_.store(false);
  key_ready_.store(false);
  send_buffer_.clear();
  // A reconnect must start from a clean stream: no half frame, fresh ciphers.
  recv_buffer_.clear();
  recv_pos_ = 0;
  reading_held_ = false;
  ResetCiphers();
  delete client_;
  client_ = nullptr;
  // Wakes any Send waiting for the key; it sees closed_ and either drops its packet or throws.
  key_event_.Signal();
}
