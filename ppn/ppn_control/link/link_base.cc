/*
 * Carries ppn frames over one TCP socket and routes deciphered commands to per-link handlers.
 * PPNTcpIO wraps either an outgoing TcpClient or an accepted TcpConnection, and Read and Write use
 * whichever one is set. NextPacket reads into a buffer, compacting or growing it, until
 * PeekPacketLength reports a whole frame. Send and Flush keep unwritten bytes in output_ past
 * output_offset_. LinkBase owns one PPNTcpIO, which CreateTcpClient makes with the link as socket
 * handler, and HandlePacket deciphers a body and dispatches it on the header command. DataLinkBase
 * adds the session and passes events to the session's notify or to every notify.
 */
#include "ppn/ppn_control/link/link_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

PPNTcpIO::PPNTcpIO(event_base* base, const std::string& host, uint16_t port,
                   qbase::NIOClientInterface* handler)
    : client_(new qbase::TcpClient(base)) {
  client_->SetHandler(handler);
  // errno is cleared so that a stale value is not read as this connect's result; EINPROGRESS means
  // the non-blocking connect is still under way, and that counts as success.
  errno = 0;
  if (client_->Connect(host, port) != 0 && errno != EINPROGRESS) {
    // errno is saved before the client is destroyed, so the message shows the connect's own error.
    const int err = errno;
    client_.reset();
    throw qbase::NException(qbase::StringPrintf("connect %s:%u failed, errno=%d", host.c_str(), port, err), 1);
  }
}

PPNTcpIO::PPNTcpIO(event_base* base, int accepted, qbase::NIOConnectionInterface* handler)
    : connection_(new qbase::TcpConnection(accepted, base)) {
  connection_->SetHandler(handler);
}

PPNTcpIO::~PPNTcpIO() = default;

int PPNTcpIO::Read(void* buffer, size_t length) {
  // Each constructor sets exactly one of client_ and connection_, so the null test picks the live
  // socket.
  return client_ ? client_->Read(buffer, length) : connection_->Read(buffer, length);
}

int PPNTcpIO::Write(const void* data, size_t length) {
  // After one failed write, every later write returns -1 without touching the socket, and
  // write_error_ keeps the first failure's errno.
  if (write_error_ != 0) return -1;
  errno = 0;
  const int n = client_ ? client_->Write(data, length) : connection_->Write(data, length);
  // A failure that left errno at 0 is recorded as EIO, so write_error_ is nonzero after any
  // failure.
  if (n < 0) write_error_ = errno != 0 ? errno : EIO;
  return n;
}

void PPNTcpIO::SetReading(bool on) {
  const short add = on ? qbase::NIO_EVENT_READ : 0;
  const short del = on ? 0 : qbase::NIO_EVENT_READ;
  if (client_) {
    client_->ModifyEvents(add, del);
  } else {
    connection_->ModifyEvents(add, del);
  }
}

bool PPNTcpIO::ReadPacket(Header* header, std::string* body) {
  const char* start = nullptr;
  size_t length = 0;
  if (!NextPacket(header, &start, &length)) return false;
  // The body is copied because NextPacket's pointer is valid only until the next call.
  body->assign(start, length);
  return true;
}

bool PPNTcpIO::NextPacket(Header* header, const char** body, size_t* body_length) {
  // The packet handed out last is done with now.
  input_begin_ += taken_;
  taken_ = 0;
  // An emptied buffer rewinds to offset 0, so the next read lands at the front without a memmove.
  if (input_begin_ == input_end_) input_begin_ = input_end_ = 0;
  for (;;) {
    const char* data = input_.get() + input_begin_;
    const size_t buffered = input_end_ - input_begin_;
    uint32_t length = 0;
    // A true result ends the loop with a whole frame buffered; the declared |length| is trusted
    // only once at least 4 bytes are in.
    if (PeekPacketLength(data, buffered, &length)) break;
    if (buffered >= 4 && length > kMaxStreamPacketSize) {
      throw qbase::NException(
          qbase::StringPrintf("Invalid packet, pack_size=%d, input_buf_size=%d",
                              static_cast<int>(length), static_cast<int>(buffered)),
          1);
    }
    // Room for one more read at the tail: the kept bytes move to the front,
    // and the buffer grows only when a chunk would still not fit.
    if (input_capacity_ - input_end_ < kReadChunk) {
      if (input_begin_ > 0) {
        memmove(input_.get(), input_.get() + input_begin_, buffered);
        input_begin_ = 0;
        input_end_ = buffered;
      }
      if (input_capacity_ - input_end_ < kReadChunk) {
        // Example: 100000 kept bytes in a 262144-byte buffer leave 162144 bytes, less than a
        // chunk, so the buffer grows to max(524288, 362144) = 524288. The first read grows it from
        // 0 to 262144.
        const size_t capacity = std::max(2 * input_capacity_, input_end_ + kReadChunk);
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (input_end_ > 0) memcpy(grown.get(), input_.get(), input_end_);
        input_ = std::move(grown);
        input_capacity_ = capacity;
      }
    }
    const int n = Read(input_.get() + input_end_, input_capacity_ - input_end_);
    // Zero or a negative result (closed, would block, error) returns false, and the partial bytes
    // stay buffered for the next call.
    if (n <= 0) return false;
    input_end_ += static_cast<size_t>(n);
  }
  size_t size = input_end_ - input_begin_;
  const char* frame = input_.get() + input_begin_;
  // size goes in as the buffered byte count and comes back as the bytes this frame takes; taken_
  // remembers them so the next call skips them.
  const char* body_start = ParsePacket(frame, &size, header, body_length);
  if (!body_start) throw qbase::NException("unpack: imporsibal", 1);
  *body = body_start;
  taken_ = size;
  return true;
}

bool PPNTcpIO::Send(const char* data, size_t length) {
  // While earlier bytes are still pending, new data is queued whole behind them so the stream
  // keeps its order.
  if (PendingOutput() > 0 && !Flush()) {
    output_.append(data, length);
    return false;
  }
  const int n = Write(data, length);
  // A failed write counts as zero bytes taken, so the whole of data is queued.
  const size_t taken = n > 0 ? static_cast<size_t>(n) : 0;
  if (taken == length) return true;
  output_.append(data + taken, length - taken);
  return false;
}

bool PPNTcpIO::Flush() {
  while (PendingOutput() > 0) {
    const int n = Write(output_.data() + output_offset_, PendingOutput());
    // The loop stops at the first write that takes nothing, leaving the rest for a later Flush.
    if (n <= 0) break;
    output_offset_ += static_cast<size_t>(n);
  }
  if (PendingOutput() == 0) {
    output_.clear();
    output_offset_ = 0;
    return true;
  }
  // Sent bytes are erased from the front only past 1 MiB and at least half the string. For
  // example, 2 MiB sent of 3 MiB triggers the erase, while 2 MiB of 5 MiB does not.
  if (output_offset_ > (1u << 20) && output_offset_ >= output_.size() / 2) {
    output_.erase(0, output_offset_);
    output_offset_ = 0;
  }
  return false;
}

LinkBase::LinkBase(PPNControlImpl* control, Sys* sys) : control_(control), sys_(sys) {}

LinkBase::~LinkBase() = default;

bool LinkBase::CreateTcpClient(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0) return false;
  // The old connection is dropped first, so a failed connect leaves tcp_ null.
  tcp_.reset();
  try {
    tcp_.reset(new PPNTcpIO(control_->GetEventBase(), host, port, this));
    return true;
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogError, "[LinkBase::CreateTcpClient] exception: %s", e.what());
    tcp_.reset();
    return false;
  }
}

void LinkBase::HandlePacket(int method, const std::string& key, const Header& header,
                            const char* body, size_t size) {
  std::string plain;
  // DecryptBody is also given header.crc, so a crc mismatch fails here too.
  if (!DecryptBody(&plain, sys_->cipher.get(), method, key, body, size, header.crc)) {
    throw qbase::NException(
        qbase::StringPrintf("decrypt error, src_id=%s, command=%d, total_size=%d, body_size=%d, "
                            "em=%d, key=%s",
                            header.src_id.c_str(), header.command, static_cast<int>(header.length),
                            static_cast<int>(size), method, KeyFingerprint(key).c_str()),
        1);
  }
  // The handler is looked up only after a successful decrypt, so an unknown command is reported
  // only for a body that deciphered.
  auto it = handlers_.find(header.command);
  if (it == handlers_.end()) throw qbase::NException("Unknown command", 1);
  it->second(header, plain);
}

void LinkBase::AddHandler(uint16_t command, const char* name, Handler handler) {
  // Adding a command again replaces both its handler and its name.
  handlers_[command] = std::move(handler);
  names_[command] = name;
}

DataLinkBase::DataLinkBase(PPNControlImpl* control, Sys* sys, SessionData* session)
    : LinkBase(control, sys), session_(session) {}

DataLinkBase::~DataLinkBase() = default;

PPNNotify* DataLinkBase::Notify() const {
  return session_ ? sys_->dispatcher.Find(session_->ppnhandle) : nullptr;
}

void DataLinkBase::SendEvent(const std::string& event, const PPNProperty& props) {
  if (!session_) return;
  // An empty handle broadcasts to every registered notify, skipping null entries.
  if (session_->ppnhandle.empty()) {
    for (const auto& [key, notify] : sys_->dispatcher.notifies()) {
      if (notify) notify->OnUlpExtendMessage(event, props);
    }
    return;
  }
  if (PPNNotify* notify = Notify()) notify->OnUlpExtendMessage(event, props);
}

}  // namespace ppn
