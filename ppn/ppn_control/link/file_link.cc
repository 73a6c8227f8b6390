/*
 * Runs one file or picture transfer over TCP. The link is either dialed out (directly to the peer,
 * or through the file host as a relay) or accepted by a FileTcpListener and bound to its session
 * by the first handshake. A link counts as connected only after the handshake and its ack; until
 * then CarryOver can park output, and a direct dial that fails or times out falls back to the
 * relay. Data given to send is cut into pieces with rising tsn numbers, sent in batches built from
 * a cached template packet, and throttled by pending socket output or, on a relay, by the peer's
 * acks. Incoming pieces go into a queue that recv drains in whole packets, and socket reading
 * pauses while that queue is full. Socket and timer callbacks hold a reference to the link and
 * take the engine lock, and CloseReport ends the session once and records its statistics.
 */
#include "ppn/ppn_control/link/file_link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/file_tcp_listener.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

namespace {

// Timers of the links start only when idle; a running one keeps its period.
template <class Timer, class Receiver>
void StartIdle(Timer& timer, uint32_t ms, Receiver* receiver, void (Receiver::*method)()) {
  if (!timer.IsRunning()) timer.Start(qbase::TimeDelta::FromMilliseconds(ms), receiver, method);
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// Writes v as four bytes, least significant first; for example, 0x01020304 becomes 04 03 02 01. It
// is used to patch the tsn into reused file-data packets.
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Builds an outgoing link. kDirectActive dials the peer address and kConnectRelayByHost dials the
// file host; any other strategy throws before anything is set up.
FileLink::FileLink(PPNControlImpl* control, Sys* sys, SessionData* session,
                   const std::string& overall_handle)
    : DataLinkBase(control, sys, session), overall_handle_(overall_handle) {
  const uint32_t strategy = session->connect_strategy;
  if (strategy != kDirectActive && strategy != kConnectRelayByHost)
    throw qbase::NException("invalid connect strategy", 1);
  // Starting the idle clock here keeps the keepalive check from measuring silence from zero.
  last_recv_time_ = TickMs();
  RegisterCommands();
  if (strategy == kDirectActive) {
    // A direct link encrypts toward the peer with the method and key the peer advertised, so these
    // must be known before the handshake goes out.
    LearnPeerCipher(session->peer_props);
    if (!CreateTcpClient(qbase::IPToString(session->peer_ip), session->peer_port)) {
      const std::string text = qbase::StringPrintf("[FileLink::FileLink] create tcp client fail, peer=%s",
                                                   session->PeerAddressText().c_str());
      ZLOG(qbase::kLogError, "%s", text.c_str());
      // The session is told of the failure and the constructor returns without starting the
      // connect timer.
      CloseReport(kPPNErrCreateClient, text, false);
      return;
    }
  } else if (!CreateTcpClient(qbase::IPToString(session->host_ip), session->host_port)) {
    const std::string text = qbase::StringPrintf("[FileLink::FileLink] create tcp client fail, host=%s",
                                                 session->FileHostText().c_str());
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrCreateClient, text, false);
    return;
  }
  // If neither the handshake ack nor a close arrives in time, ConnectEstablishTimeout falls back
  // to the relay or reports the timeout.
  StartIdle(connect_timer_, sys_->connect_establish_timeout, this, &FileLink::ConnectEstablishTimeout);
}

// Builds an accepted link. It has no session until a handshake names a handle, and only then are
// its cipher and service type known.
FileLink::FileLink(PPNControlImpl* control, Sys* sys, FileTcpListener* listener, int accepted)
    : DataLinkBase(control, sys, nullptr), listener_(listener) {
  last_recv_time_ = TickMs();
  tcp_.reset(new PPNTcpIO(control->GetEventBase(), accepted, this));
  RegisterCommands();
  // The same timer closes an accepted socket that never sends a handshake, because
  // ConnectEstablishTimeout drops a link that has no session.
  StartIdle(connect_timer_, sys_->connect_establish_timeout, this, &FileLink::ConnectEstablishTimeout);
}

FileLink::~FileLink() {
  // StopTimers covers only the connect, keepalive, ack and progress timers, so the three
  // deferred-task timers are stopped here as well.
  StopTimers();
  notify_send_timer_.Stop();
  read_timer_.Stop();
  write_error_timer_.Stop();
}

// Maps each command the link accepts to its handler. The three keepalive kinds share one handler,
// which tells them apart by the header command.
void FileLink::RegisterCommands() {
  using namespace std::placeholders;
  AddHandler(kCmdHandshake, "CMD_HANDSHAKE", [this](const Header& h, const std::string& b) { HandleHandshake(h, b); });
  AddHandler(kCmdHandshakeAck, "CMD_HANDSHAKE_ACK",
             [this](const Header& h, const std::string& b) { HandleHandshakeAck(h, b); });
  AddHandler(kCmdFinish, "CMD_FINISH", [this](const Header& h, const std::string& b) { HandleFinish(h, b); });
  AddHandler(kCmdUlpExtendMessage, "CMD_ULP_EXTEND_MESSAGE",
             [this](const Header& h, const std::string& b) { HandleUlpExtendMessage(h, b); });
  AddHandler(kCmdHostKeepaliveAck, "CMD_HOST_KEEPALIVE_ACK",
             [this](const Header& h, const std::string& b) { HandleKeepalive(h, b); });
  AddHandler(kCmdPeerKeepalive, "CMD_PEER_KEEPALIVE",
             [this](const Header& h, const std::string& b) { HandleKeepalive(h, b); });
  AddHandler(kCmdPeerKeepaliveAck, "CMD_PEER_KEEPALIVE_ACK",
             [this](const Header& h, const std::string& b) { HandleKeepalive(h, b); });
  // OnInput hands file data for a bound session straight to HandleFileData, bypassing this table.
  AddHandler(kCmdFileData, "CMD_FILE_DATA",
             [this](const Header& h, const std::string& b) { HandleFileData(h, b.data(), b.size()); });
  AddHandler(kCmdFileDataAck, "CMD_FILE_DATA_ACK",
             [this](const Header& h, const std::string& b) { HandleFileDataAck(h, b); });
  // This command gets a name but no handler; KepplaliveTimeout sends it to a relay.
  AddName(kCmdHostKeepalive, "CMD_HOST_KEEPALIVE");
}

std::string FileLink::StrategyText() const {
  // Returns "NULL" until an accepted link learns its session from the handshake.
  return session_ ? ConnectModeName(session_->connect_strategy) : "NULL";
}

// Picks how a packet is encrypted or decrypted. File data, and any packet on a link without a
// session, always use method 0. A relay uses the host method and key for every other command. A
// direct link sends the handshake and any non-FILE service plain; for FILE it decrypts incoming
// packets with its own offered private key and encrypts outgoing ones with the peer's public key.
void FileLink::CipherFor(uint16_t command, bool incoming, int* method, std::string* key) const {
  *method = 0;
  key->clear();
  // Keeping file data plain is what lets SendFileData and SendFullPieces patch already packed
  // bytes instead of packing every piece.
  if (!session_ || command == kCmdFileData) return;
  if (IsRelay()) {
    *method = static_cast<int>(session_->host_method);
    *key = session_->host_key;
    return;
  }
  if (command == kCmdHandshake || session_->service_type != FILE) return;
  if (incoming) {
    *method = static_cast<int>(sys_->offered_method);
    *key = sys_->offered_prikey;
  } else {
    *method = static_cast<int>(session_->peer_method);
    *key = session_->peer_pubkey;
  }
}

// Reads the peer's advertised method as a decimal string. A missing or non-numeric "client_em"
// gives 0 from strtoul, so outgoing packets then stay unencrypted.
void FileLink::LearnPeerCipher(const PPNProperty& props) {
  if (session_->service_type == FILE) {
    session_->peer_method = static_cast<uint32_t>(strtoul(props.Get("client_em").c_str(), nullptr, 10));
    session_->peer_pubkey = props.Get("client_pubkey");
  } else {
    session_->peer_method = 0;
  }
}

// Packs the header and body with the cipher chosen by CipherFor. A packing failure closes the link
// with kPPNErrEncrypt and nothing is sent.
void FileLink::SendPacket(uint16_t command, const qbase::Marshallable& body, uint32_t data_size) {
  if (!tcp_) return;
  Header header(command, sys_->ppnid, session_ ? session_->peer_ppnid : std::string());
  int method = 0;
  std::string key;
  CipherFor(command, false, &method, &key);
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), method, key, header, body)) {
    const std::string text = qbase::StringPrintf("[FileLink::SendPacket] encrypt error, command=%d", command);
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrEncrypt, text, false);
    return;
  }
  // The first full-size file-data packet is kept as a template. Later full pieces are copied into
  // its last kPieceSize bytes, and their tsn is patched in place.
  if (command == kCmdFileData && data_size == kPieceSize && cached_packet_.empty()) cached_packet_ = packet;
  // The handshake bypasses Write so it goes out even while the link holds data. Held data is
  // released only in Connected, which needs the handshake answered.
  if (command == kCmdHandshake) {
    canSend = tcp_->Send(packet.data(), packet.size());
    WatchWrite();
    return;
  }
  Write(packet.data(), packet.size());
}

// While holding, packets collect in held_ instead of going to the socket. Otherwise canSend keeps
// what the socket's Send returned, and WatchWrite schedules a close on a write error.
void FileLink::Write(const char* data, size_t size) {
  if (holding_) {
    // Packets keep their place behind the data taken before them.
    if (!carried_.empty()) {
      std::string data_before;
      // Swapping empties carried_ first, so the packets SendData produces re-enter Write and land
      // in held_ without flushing carried_ again.
      data_before.swap(carried_);
      SendData(data_before.data(), static_cast<uint32_t>(data_before.size()));
    }
    held_.append(data, size);
    return;
  }
  canSend = tcp_->Send(data, size);
  WatchWrite();
}

// Counts everything not yet on the wire: the socket's unsent output, the held packets and the
// carried raw bytes. send compares this total with kMaxPendingOutput.
size_t FileLink::PendingOutput() const {
  return (tcp_ ? tcp_->PendingOutput() : 0) + held_.size() + carried_.size();
}

// Builds count packets in batch_ from the cached template. For each one it copies the header part,
// then the piece, then patches the next tsn kPieceSize + 6 bytes before the packet's end; the
// whole batch then goes out in one Write.
void FileLink::SendFullPieces(const char* data, uint32_t count) {
  const size_t packet = cached_packet_.size();
  const size_t head = packet - kPieceSize;
  // batch_ never becomes empty once used, so socket output is reserved only on the first batch,
  // sized for the pending limit plus one full batch.
  if (batch_.empty()) tcp_->ReserveOutput(kMaxPendingOutput + kBatchPieces * packet);
  batch_.resize(count * packet);
  char* out = &batch_[0];
  for (uint32_t i = 0; i < count; ++i, out += packet, data += kPieceSize) {
    memcpy(out, cached_packet_.data(), head);
    memcpy(out + head, data, kPieceSize);
    PutLe32(out + packet - (kPieceSize + 6), ++lastSentTsn);
  }
  Write(batch_.data(), batch_.size());
}

void FileLink::SendFileData(const char* piece, uint32_t size) {
  // The tsn is raised before either path, so the patched template and a freshly packed packet both
  // carry the next number.
  ++lastSentTsn;
  // A full piece is sent by overwriting the template in place once a template exists. A short last
  // piece, or the first full piece, is packed normally, and the first full piece becomes the
  // template in SendPacket.
  if (size == kPieceSize && cached_packet_.size() > kPieceSize) {
    char* end = &cached_packet_[0] + cached_packet_.size();
    memcpy(end - kPieceSize, piece, kPieceSize);
    PutLe32(end - (kPieceSize + 6), lastSentTsn);
    Write(cached_packet_.data(), cached_packet_.size());
    return;
  }
  FileData data;
  data.handle = session_ ? session_->ppnhandle : std::string();
  data.tsn = lastSentTsn;
  data.data = piece;
  data.size = static_cast<uint16_t>(size);
  SendPacket(kCmdFileData, data, size);
}

// bytes_ holds the queued packets back to back starting at head_, and sizes_ holds each packet's
// length in arrival order.
void PacketQueue::Push(const char* data, size_t length) {
  // Sized once for a full queue, so a transfer does not copy what it holds
  // each time the buffer would grow.
  if (bytes_.capacity() < kReserve) bytes_.reserve(kReserve);
  // An empty queue restarts at offset 0, so a drained buffer is reused from the front.
  if (sizes_.empty()) {
    bytes_.clear();
    head_ = 0;
  } else if (head_ >= bytes_.size() / 2) {
    // Most of the buffer was handed out: move the rest to the front.
    bytes_.erase(0, head_);
    head_ = 0;
  }
  bytes_.append(data, length);
  sizes_.push_back(static_cast<uint32_t>(length));
}

// Copies as many whole packets as fit into out, in order, and never splits one. With queued sizes
// 100 and 200 and a capacity of 250 it returns 100 and leaves the 200-byte packet; a first packet
// larger than capacity gives 0.
size_t PacketQueue::PopWhole(char* out, size_t capacity) {
  size_t run = 0;
  // run never exceeds capacity, so capacity - run cannot underflow.
  while (!sizes_.empty() && sizes_.front() <= capacity - run) {
    run += sizes_.front();
    sizes_.pop_front();
  }
  if (run > 0) memcpy(out, bytes_.data() + head_, run);
  head_ += run;
  return run;
}

// Returns either all of size, or 0 when the caller must wait for OnNotifySend; 0xFFFFFFFF means
// the link has no socket. A size of 0 or above kMaxSendSize closes the link.
uint32_t FileLink::send(const char* data, uint32_t size) {
  ++sendCount;
  if (size == 0 || size > kMaxSendSize) {
    const std::string text = qbase::StringPrintf("[FileLink::send] illegal size=%d", static_cast<int>(size));
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrSendSize, text, false);
    return 0;
  }
  if (!tcp_) return 0xFFFFFFFF;
  if (tcp_->WriteError() != 0) return 0;  // the link is about to close
  // Back-pressure: a manual pause, more than kMaxPendingOutput bytes waiting, or a relay whose ack
  // window is full turns the call away without taking any bytes.
  if (manual_pause || PendingOutput() > kMaxPendingOutput || (IsRelay() && !canSendToHost)) return 0;
  // A reference is taken only when someone already owns the link, so a close inside SendData
  // cannot free it in the middle of the call.
  qbase::scoped_refptr<FileLink> keep(ref_count() > 0 ? this : nullptr);
  if (holding_) {
    // Cut into packets once connected.
    carried_.append(data, size);
    ++validSendCount;
    return size;
  }
  SendData(data, size);
  // The socket failed: nothing of this call is taken, and the link closes.
  if (tcp_ && tcp_->WriteError() != 0) return 0;
  ++validSendCount;
  // A direct sender otherwise hears again only after a partial write.
  if (!IsRelay() && tcp_ && tcp_->PendingOutput() < kSmallPendingOutput)
    StartIdle(notify_send_timer_, 0, this, &FileLink::DeferredNotifySend);
  return size;
}

// Full pieces are batched while a template exists, and the rest goes out one piece per packet. For
// example, with a template and 2.5 pieces of data, one batch of two pieces is written and the half
// piece is packed on its own. Both loops stop as soon as the link closes or the socket reports an
// error.
void FileLink::SendData(const char* data, uint32_t size) {
  uint32_t offset = 0;
  // Once the first full packet is cached, full pieces go out in batches, one
  // write each, instead of one write per 16 KiB packet (the bytes on the
  // wire are the same).
  while (size - offset >= kPieceSize && cached_packet_.size() > kPieceSize && tcp_ && !closed_ &&
         tcp_->WriteError() == 0) {
    const uint32_t count = std::min<uint32_t>((size - offset) / kPieceSize, kBatchPieces);
    SendFullPieces(data + offset, count);
    offset += count * kPieceSize;
  }
  for (; offset < size && tcp_ && !closed_ && tcp_->WriteError() == 0; offset += kPieceSize) {
    SendFileData(data + offset, size - offset < kPieceSize ? size - offset : kPieceSize);
  }
}

// Takes over a transfer: bytes already accepted elsewhere are kept raw in carried_, and all output
// is held until Connected. took_over_ changes how Connected notifies and how keepalive measures
// idle time. The call is ignored on a closed link or one without socket or session.
void FileLink::CarryOver(std::string data) {
  if (closed_ || !tcp_ || !session_) return;
  took_over_ = true;
  holding_ = true;
  carried_ = std::move(data);
}

void FileLink::WatchWrite() {
  // Closed from a task of its own: the writer may hold the engine lock or
  // be in the middle of a packet loop.
  if (tcp_ && tcp_->WriteError() != 0) StartIdle(write_error_timer_, 0, this, &FileLink::WriteFailed);
}

// Rechecks the state under the engine lock, because the link may have closed, or its socket been
// replaced, since the task was scheduled.
void FileLink::WriteFailed() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // (A fall-back to the relay may have replaced the failed connection.)
  if (closed_ || !tcp_ || tcp_->WriteError() == 0) return;
  ZLOG(qbase::kLogError, "[FileLink::WriteFailed] socket write failed (%s)", strerrorname_np(tcp_->WriteError()));
  CloseLocked();
}

void FileLink::DeferredNotifySend() {
  // Skips the notice if the link closed or lost its session or socket after send scheduled it.
  if (closed_ || !session_ || !tcp_) return;
  NotifySend();
}

void FileLink::NotifySend() {
  if (PPNNotify* notify = Notify()) {
    ++notifySendCount;
    notify->OnNotifySend(session_->ppnhandle);
  }
}

void FileLink::NotifyRecv() {
  if (PPNNotify* notify = Notify()) {
    ++notifyRecvCount;
    notify->OnNotifyRecv(session_->ppnhandle);
  }
}

// Returns 0 when the queue is empty or its first packet is larger than capacity; otherwise it
// returns whole packets only. Each call also re-enables reading if the queue has room again.
uint32_t FileLink::recv(char* buffer, uint32_t capacity) {
  ++recvCount;
  if (recv_queue_.empty()) return 0;
  const uint32_t copied = static_cast<uint32_t>(recv_queue_.PopWhole(buffer, capacity));
  ++validRecvCount;
  // Read on at once instead of waiting for the progress timer.
  ResumeReading();
  return copied;
}

// Tells the peer the transfer is over; nothing here closes the link itself.
void FileLink::finish() {
  ZLOG(qbase::kLogNormal, "[FileLink::SendFinish]");
  Finish packet;
  packet.handle = session_ ? session_->ppnhandle : std::string();
  SendPacket(kCmdFinish, packet, 0);
}

void FileLink::SendUlpExtendMessage(const PPNProperty& message) {
  ZLOG(qbase::kLogDetail, "[FileLink::SendUlpExtendMessage]");
  ULPExtendMessage packet;
  packet.handle = session_ ? session_->ppnhandle : std::string();
  packet.props = message;
  SendPacket(kCmdUlpExtendMessage, packet, 0);
}

// A direct dialer advertises its method and public key so the peer can encrypt toward it. A
// picture receiver also names the overall handle, which makes the accepting side a PIC_SENDER.
void FileLink::SendHandshake() {
  HandShake packet;
  if (session_->connect_strategy == kDirectActive) {
    packet.props.Set("client_em", qbase::StringPrintf("%u", sys_->offered_method));
    packet.props.Set("client_pubkey", sys_->offered_pubkey);
  }
  if (session_->service_type == PIC_RECEIVER) packet.props.Set("ppnhandle_overall", overall_handle_);
  packet.src_id = sys_->ppnid;
  packet.handle = session_->ppnhandle;
  SendPacket(kCmdHandshake, packet, 0);
}

void FileLink::SendFileDataAck() {
  if (!session_) return;
  ZLOG(qbase::kLogDetail, "[FileLink::SendFileDataAck] tsn=%d", static_cast<int>(lastRecvTsn));
  FileDataAck ack;
  ack.handle = session_->ppnhandle;
  ack.tsn = lastRecvTsn;
  ack.total_bytes = totalRecvBytes;
  SendPacket(kCmdFileDataAck, ack, 0);
}

// The TCP connection is up; the link counts as connected only once the handshake is answered.
void FileLink::OnConnect() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (session_ && !closed_) SendHandshake();
}

// Called on the accepting side with a non-null text after a handshake, and on the dialing side
// with nullptr after the ack. It starts the keepalive and progress timers, releases held output
// and tells the upper layer.
void FileLink::Connected(const char* text) {
  connect_time_ = TickMs();
  session_->connected = true;
  StartIdle(keepalive_timer_, sys_->keepalive_interval, this, &FileLink::KepplaliveTimeout);
  StartIdle(progress_timer_, sys_->progress_interval, this, &FileLink::ProgressTimeout);
  if (session_->connect_strategy != kConnectRelayByHost) {
    ++sys_->stat.established_file_direct_tcp;
  } else {
    ++sys_->stat.established_file_host_relay;
  }
  if (holding_) {
    holding_ = false;
    std::string held, carried;
    held.swap(held_);
    carried.swap(carried_);
    // Held packets go first because send appends only to carried_, and Write moves carried_ into
    // held_ before adding new packets, so carried_ is always the newer data.
    if (!held.empty()) Write(held.data(), held.size());
    // (In pieces a send takes: the bytes of many send calls may wait.)
    for (size_t at = 0; at < carried.size() && tcp_ && !closed_; at += kMaxSendSize) {
      SendData(carried.data() + at, static_cast<uint32_t>(std::min<size_t>(carried.size() - at, kMaxSendSize)));
    }
  }
  if (took_over_) {
    // The upper layer heard its connect from the UDP link.
    NotifySend();
  } else if (session_->service_type == PIC_SENDER) {
    SendCachedPicture(text);
  } else if (session_->service_type == FILE || (text == nullptr && session_->service_type == PIC_RECEIVER)) {
    if (PPNNotify* notify = Notify())
      notify->OnConnect(0, text ? "[FileLink] I'm server" : "[FileLink] I'm client", session_->ppnhandle);
  }
}

// Sends the picture stored under the overall handle. An empty picture sends nothing, a missing one
// closes the session, and server_side only picks the log text.
void FileLink::SendCachedPicture(const char* server_side) {
  auto it = sys_->pic_cache.find(overall_handle_);
  if (it != sys_->pic_cache.end()) {
    const std::string picture = it->second;
    if (!picture.empty()) send(picture.data(), static_cast<uint32_t>(picture.size()));
    return;
  }
  ZLOG(qbase::kLogError, server_side ? "[ppn::FileLink::HandleHandshake] cannot find group_pic_cache"
                                     : "[ppn::FileLink::HandleHandshakeAck] cannot find group_pic_cache");
  control_->onLinkClose(session_->ppnhandle, false);
}

// Only an accepted link answers a handshake. It binds the session, decides FILE or PIC_SENDER from
// the overall handle, learns the peer's cipher, sends the ack and turns connected.
void FileLink::HandleHandshake(const Header&, const std::string& body) {
  HandShake packet;
  qbase::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  ZLOG(qbase::kLogNormal, "[ppn::FileLink::HandleHandshake] handle=%s", packet.handle.c_str());
  if (!listener_) return;  // an outgoing link takes no handshake
  auto it = sys_->sessions.find(packet.handle);
  if (it == sys_->sessions.end()) {
    ZLOG(qbase::kLogWarning, "[FileLink::HandleHandshake] cannot find session_data, ppnhandle=%s",
         packet.handle.c_str());
    CloseReport(kPPNErrUnknownHandle, "[FileLink::HandleHandshake] cannot find session_data", false);
    return;
  }
  // Once the gate has named the peer of the handle, only that peer may
  // take the link: another one is dropped before it gets the session, so
  // the transfer stays for the named peer.
  const std::string& named = it->second->peer_ppnid;
  // The refusal runs before session_ is set, so CloseLocked takes its no-session path: the socket
  // is dropped and nothing is reported for the session.
  if (!named.empty() && packet.src_id != named) {
    ZLOG(qbase::kLogWarning,
         "[FileLink::HandleHandshake] handshake from %s refused, the peer of ppnhandle=%s is %s",
         packet.src_id.c_str(), packet.handle.c_str(), named.c_str());
    CloseLocked();
    return;
  }
  session_ = it->second;
  overall_handle_ = packet.props.Get("ppnhandle_overall");
  session_->service_type = overall_handle_.empty() ? FILE : PIC_SENDER;
  // The self check runs after session_ is set, so that CloseReport, which needs a session, can
  // report the error.
  if (packet.src_id == sys_->ppnid) {
    const std::string text = qbase::StringPrintf("[FileLink::HandleHandshake] cannot connect self, ppnid=%s",
                                                 packet.src_id.c_str());
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrSelf, text, false);
    return;
  }
  qbase::scoped_refptr<FileTcpListener> listener = listener_;
  listener->BindLink(packet.handle, this);
  // A session that is not yet passive means the peer's handshake arrived before the gate's notice.
  // The link then makes the session passive and takes the peer id and cipher from the handshake
  // itself.
  if (session_->connect_strategy != kDirectPassive) {
    ZLOG(qbase::kLogWarning, "[ppn::FileLink::HandleHandshake] peer is faster than gate, ppnhandle=%s",
         packet.handle.c_str());
    session_->connect_strategy = kDirectPassive;
    session_->peer_ppnid = packet.src_id;
    session_->peer_already_connected = true;
    LearnPeerCipher(packet.props);
  } else {
    LearnPeerCipher(session_->peer_props);
  }
  HandShakeAck ack;
  SendPacket(kCmdHandshakeAck, ack, 0);
  // Packing the ack can fail and close the link, and a closed link must not turn connected.
  if (closed_) return;
  Connected("server");
}

void FileLink::HandleHandshakeAck(const Header&, const std::string& body) {
  HandShakeAck packet;
  qbase::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  ZLOG(qbase::kLogNormal, "[ppn::FileLink::HandleHandshakeAck] handle=%s", session_->ppnhandle.c_str());
  // Stops the timer that would otherwise fall back to the relay or report a timeout.
  connect_timer_.Stop();
  Connected(nullptr);
}

// Stops the running timers and closes. A non-zero reason reports kPPNErrBroken with the peer's
// "error" text; zero reports kPPNOk.
void FileLink::HandleFinish(const Header&, const std::string& body) {
  ZLOG(qbase::kLogNormal, "[ppn::FileLink::HandleFinish]");
  heard_peer_ = true;
  Finish packet;
  qbase::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  keepalive_timer_.Stop();
  ack_timer_.Stop();
  progress_timer_.Stop();
  if (packet.reason != 0) {
    const std::string text = "[FileLink::HandleFinish] connection broken by host, reason=" + packet.props.Get("error");
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrBroken, text, false);
  } else {
    CloseReport(kPPNOk, "[FileLink::HandleFinish] transfer finished", false);
  }
}

void FileLink::HandleUlpExtendMessage(const Header&, const std::string& body) {
  ZLOG(qbase::kLogDetail, "[ppn::FileLink::HandleUlpExtendMessage]");
  heard_peer_ = true;
  ULPExtendMessage packet;
  qbase::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  SendEvent("ulp_extend_message", packet.props);
}

// OnInput already refreshed last_recv_time_ for every packet, so keepalives need no bookkeeping
// here. Only a peer keepalive is answered, with the local time.
void FileLink::HandleKeepalive(const Header& header, const std::string& body) {
  if (header.command == kCmdHostKeepaliveAck) {
    KeepAliveAck ack;
    qbase::Unpack up(body.data(), body.size());
    ack.unmarshal(up);
    return;
  }
  KeepAlive packet;
  qbase::Unpack up(body.data(), body.size());
  packet.unmarshal(up);
  if (header.command == kCmdPeerKeepalive) {
    KeepAlive answer;
    answer.time = static_cast<uint32_t>(NowMs());
    SendPacket(kCmdPeerKeepaliveAck, answer, 0);
  }
}

// Queues the piece, records its tsn and the byte total, and acks at once on each multiple of
// kAckEvery. The ack timer is not restarted while it runs, so pieces between multiples are acked
// at most one second after the first of them.
void FileLink::HandleFileData(const Header&, const char* body, size_t size) {
  FileData packet;
  qbase::Unpack up(body, size);
  packet.unmarshal(up);
  heard_peer_ = true;
  recv_queue_.Push(packet.data, packet.size);
  lastRecvTsn = packet.tsn;
  totalRecvBytes += packet.size;
  if (packet.tsn % kAckEvery == 0) SendFileDataAck();
  StartIdle(ack_timer_, 1000, this, &FileLink::FileDataAckTimeout);
}

void FileLink::HandleFileDataAck(const Header&, const std::string& body) {
  FileDataAck ack;
  qbase::Unpack up(body.data(), body.size());
  ack.unmarshal(up);
  heard_peer_ = true;
  ZLOG(qbase::kLogDetail, "[ppn::FileLink::HandleFileDataAck], handle: %s, tsn: %d", ack.handle.c_str(),
       static_cast<int>(ack.tsn));
  lastAckTsn = ack.tsn;
  totalAckBytes = ack.total_bytes;
  // Only a relay link uses the ack window. With 120 pieces sent and 100 acked, 20 are outstanding,
  // and sending resumes if that is within kRelayWindow; the unsigned difference stays correct when
  // the tsn wraps.
  if (IsRelay()) {
    const uint32_t outstanding = lastSentTsn - lastAckTsn;
    canSendToHost = outstanding <= kRelayWindow;
    if (outstanding <= kRelayWindow) NotifySend();
  }
}

// Reads packets under the engine lock until the socket has no whole packet left, the link closes
// or the queue is full. Any exception, including one thrown by a handler, closes the link.
void FileLink::OnInput() {
  if (!tcp_) return;
  qbase::scoped_refptr<FileLink> keep(this);
  ++onReadCount;
  last_recv_time_ = TickMs();
  bool handled = false;
  bool signal_recv = false;
  {
    qbase::AutoLock lock(sys_->engine_lock);
    try {
      Header header;
      const char* data = nullptr;
      size_t length = 0;
      std::string body;
      // A full queue ends the loop: with a sender that keeps the socket
      // filled, reading on would grow the queue without limit.
      while (tcp_ && !closed_ && recv_queue_.size() < kMaxQueuedPackets &&
             tcp_->NextPacket(&header, &data, &length)) {
        if (session_ && header.command == kCmdFileData) {
          // Straight from the receive buffer into the queue.
          const bool was_empty = recv_queue_.empty();
          HandleFileData(header, data, length);
          // The upper layer is told only when the queue turns from empty to non-empty, once per
          // call, and only after the lock is released.
          if (was_empty) signal_recv = true;
          handled = true;
          continue;
        }
        // A handler may close the link and free the receive buffer with it.
        body.assign(data, length);
        if (!session_) {
          // Before a handshake names the session, any other command unbinds the link and throws,
          // and the catch turns that into a close.
          if (header.command != kCmdHandshake) {
            if (listener_) listener_->BindLink(std::string(), this);
            throw qbase::NException(qbase::StringPrintf("invalid cmd(%d)", header.command), 1);
          }
          // Without a session there is no key yet, so the handshake is read as method 0.
          HandlePacket(0, std::string(), header, body.data(), body.size());
        } else {
          int method = 0;
          std::string key;
          CipherFor(header.command, true, &method, &key);
          HandlePacket(method, key, header, body.data(), body.size());
        }
        handled = true;
      }
    } catch (const std::exception& e) {
      ZLOG(qbase::kLogError, "[ppn::FileLink::OnRead] exception: %s", e.what());
      CloseLocked();
      return;
    }
  }
  if (handled) ++validReadCount;
  if (closed_ || !tcp_) return;
  // A full queue stops the socket's read events; recv and ProgressTimeout turn them back on
  // through ResumeReading.
  if (canRead && recv_queue_.size() >= kMaxQueuedPackets) {
    tcp_->SetReading(false);
    canRead = false;
    ++removeReadEventCount;
  }
  if (signal_recv && !recv_queue_.empty()) NotifyRecv();
}

// When Flush empties the socket's output, a link that has sent data is told it may send again. A
// write error found here is handled by WatchWrite.
void FileLink::OnOutput() {
  if (!tcp_) return;
  qbase::scoped_refptr<FileLink> keep(this);
  ++onWriteCount;
  bool emptied = false;
  {
    qbase::AutoLock lock(sys_->engine_lock);
    emptied = tcp_->Flush();
    WatchWrite();
  }
  if (!emptied) return;
  ++finishWriteCount;
  canSend = true;
  if (session_ && lastSentTsn != 0 && !closed_) {
    ZLOG(qbase::kLogDetail, "[ppn::FileLink::OnWrite]");
    NotifySend();
  }
}

void FileLink::OnClose() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  CloseLocked();
}

// Each caller here holds the engine lock. A link without a session is simply dropped; otherwise
// the session is closed at most once.
void FileLink::CloseLocked() {
  if (!session_) {
    // An accepted link that never named its handle: let it go.
    tcp_.reset();
    StopTimers();
    if (listener_) listener_->BindLink(std::string(), this);
    return;
  }
  if (closed_) return;
  StopTimers();
  // A direct dial that never connected is not a failure yet. The session switches to the relay,
  // and the file host gets twice the usual connect timeout; StopTimers above makes StartIdle start
  // that timer fresh.
  if (session_->connect_strategy == kDirectActive && !session_->connected) {
    ZLOG(qbase::kLogWarning, "[FileLink::OnClose] connect fail, peer=%s, try to connect host=%s",
         session_->PeerAddressText().c_str(), session_->FileHostText().c_str());
    session_->connect_strategy = kConnectRelayByHost;
    if (CreateTcpClient(qbase::IPToString(session_->host_ip), session_->host_port)) {
      StartIdle(connect_timer_, 2 * sys_->connect_establish_timeout, this, &FileLink::ConnectEstablishTimeout);
    } else {
      const std::string text = qbase::StringPrintf("[FileLink::OnClose] create tcp client fail, host=%s",
                                                   session_->FileHostText().c_str());
      ZLOG(qbase::kLogError, "%s", text.c_str());
      CloseReport(kPPNErrCreateClient, text, false);
    }
    return;
  }
  std::string text = qbase::StringPrintf("[FileLink::OnClose] bConnected=%s, strategy=%s",
                                         TrueFalse(session_->connected), StrategyText().c_str());
  text += IsRelay() ? ", host=" + session_->FileHostText() : ", peer=" + session_->PeerAddressText();
  ZLOG(qbase::kLogError, "%s", text.c_str());
  tcp_.reset();
  CloseReport(kPPNErrBroken, text, false);
}

void FileLink::StopTimers() {
  connect_timer_.Stop();
  keepalive_timer_.Stop();
  ack_timer_.Stop();
  progress_timer_.Stop();
}

// A passive session matches neither branch, so for it the timer just stops.
void FileLink::ConnectEstablishTimeout() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  connect_timer_.Stop();
  if (!session_) {
    CloseLocked();
    return;
  }
  if (session_->connect_strategy == kConnectRelayByHost) {
    const std::string text = "[FileLink::ConnectEstablishTimeout] connect timeout, host=" + session_->FileHostText();
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrTimeout, text, false);
  } else if (session_->connect_strategy == kDirectActive) {
    ZLOG(qbase::kLogWarning, "[FileLink::ConnectEstablishTimeout] connect timeout, peer=%s, try to connect host=%s",
         session_->PeerAddressText().c_str(), session_->FileHostText().c_str());
    // Restarted with the normal period here, unlike the doubled one in CloseLocked.
    StartIdle(connect_timer_, sys_->connect_establish_timeout, this, &FileLink::ConnectEstablishTimeout);
    session_->connect_strategy = kConnectRelayByHost;
    if (!CreateTcpClient(qbase::IPToString(session_->host_ip), session_->host_port)) {
      const std::string text =
          "[FileLink::ConnectEstablishTimeout] create tcp client fail, host=" + session_->FileHostText();
      ZLOG(qbase::kLogError, "%s", text.c_str());
      CloseReport(kPPNErrCreateClient, text, false);
    }
  }
}

// Closes after more than twice the keepalive interval of silence; with a 5000 ms interval that is
// anything over 10000 ms. Otherwise it sends a keepalive, to the host on a relay and to the peer
// on a direct link.
void FileLink::KepplaliveTimeout() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (!session_ || closed_) return;
  uint32_t idle = TickMs() - last_recv_time_;
  // A relay answers for itself: a link that took over waits on it for a peer
  // that may never come.
  if (took_over_ && !heard_peer_) idle = TickMs() - connect_time_;
  // A non-empty queue means reading is paused locally, so silence then says nothing about the
  // peer.
  if (idle > 2 * sys_->keepalive_interval && recv_queue_.empty()) {
    keepalive_timer_.Stop();
    std::string text = qbase::StringPrintf(
        "[FileLink::KepplaliveTimeout] diff=%dms, strategy=%s, recv_buffer_size=%d/%d", static_cast<int>(idle),
        StrategyText().c_str(), static_cast<int>(recv_queue_.bytes()),
        static_cast<int>(tcp_ ? tcp_->BufferedInput() : 0));
    text += IsRelay() ? ", host=" + session_->FileHostText() : ", peer=" + session_->PeerAddressText();
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrTimeout, text, false);
    return;
  }
  KeepAlive packet;
  packet.time = static_cast<uint32_t>(NowMs());
  SendPacket(IsRelay() ? kCmdHostKeepalive : kCmdPeerKeepalive, packet, 0);
}

void FileLink::FileDataAckTimeout() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (!closed_) SendFileDataAck();
}

// A sender with acked bytes reports its progress upward. A receiver repeats the recv notice and
// reopens reading, so a receive stall ends even when no recv call comes.
void FileLink::ProgressTimeout() {
  qbase::scoped_refptr<FileLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (!session_ || closed_) return;
  if (lastSentTsn != 0 && totalAckBytes != 0) {
    PPNProperty props;
    props.Set("ppn_handle", session_->ppnhandle);
    props.Set("sender_progress", qbase::StringPrintf("%llu", static_cast<unsigned long long>(totalAckBytes)));
    SendEvent("sender_progress", props);
  } else if (lastRecvTsn != 0) {
    if (!recv_queue_.empty()) NotifyRecv();
    ResumeReading();
  }
}

void FileLink::ResumeReading() {
  // Does nothing while reading is already on, without a socket, or while the queue is full.
  if (canRead || !tcp_ || recv_queue_.size() >= kMaxQueuedPackets) return;
  tcp_->SetReading(true);
  canRead = true;
  ++addReadEventCount;
  // Packets already read from the socket are taken without waiting for
  // more bytes to arrive.
  if (tcp_->BufferedInput() > 0) StartIdle(read_timer_, 0, this, &FileLink::DeferredInput);
}

void FileLink::DeferredInput() {
  if (closed_ || !tcp_ || !canRead) return;
  OnInput();
}

// With quiet false, it marks the link closed, stops the timers and tells the dispatcher and
// control. Then, for service types up to VIDEO, it records a statistics sample and logs the
// counters. Later calls, and calls without a session, do nothing.
void FileLink::CloseReport(uint32_t code, const std::string& message, bool quiet) {
  if (!session_ || closed_) return;
  // (Not while still being constructed: nobody holds the link yet.)
  qbase::scoped_refptr<FileLink> keep(ref_count() > 0 ? this : nullptr);
  qbase::scoped_refptr<SessionData> session = session_;
  if (!quiet) {
    closed_ = true;
    StopTimers();
    sys_->dispatcher.OnClose(code, message, session->ppnhandle);
    control_->onLinkClose(session->ppnhandle, false);
  }
  if (session->service_type > VIDEO) return;
  // A timeout with a known peer puts that peer in sys_->timeout_peers.
  if (code == kPPNErrTimeout && !session->peer_ppnid.empty()) sys_->timeout_peers.insert(session->peer_ppnid);
  const uint32_t time_cost = TickMs() - connect_time_;
  // Takes the larger of the acked-sent and received totals as the link's traffic.
  const uint64_t total = totalAckBytes > totalRecvBytes ? totalAckBytes : totalRecvBytes;
  // Speed is in KB/s: 2048000 bytes in 1000 ms gives 2048000*1000/1000/1024 = 2000. A zero time
  // cost gives 0 instead of dividing by zero.
  const uint32_t speed = time_cost ? static_cast<uint32_t>(total * 1000 / time_cost / 1024) : 0;
  sys_->stat.sent_bytes += totalAckBytes;
  sys_->stat.recv_bytes += totalRecvBytes;
  FileStatSample& sample = session->sample;
  sample.ppnhandle = session->ppnhandle;
  // A link that sent at least one piece counts as the sender, and the addresses and ids below are
  // filled in from that side.
  sample.is_sender = lastSentTsn != 0;
  sample.error_code = code;
  sample.error_msg = message;
  sample.is_connected = session->connected;
  sample.is_use_proxy = sys_->tcp_proxy != nullptr;
  sample.service_type = session->service_type;
  sample.connect_strategy = session->connect_strategy;
  const std::string own_addr = AddressText(sys_->external_ip, sys_->external_port);
  if (sample.is_sender) {
    sample.sender_ppnid = sys_->ppnid;
    sample.receiver_ppnid = session->peer_ppnid;
    sample.sender_addr = own_addr;
    sample.receiver_addr = session->PeerAddressText();
  } else {
    sample.sender_ppnid = session->peer_ppnid;
    sample.receiver_ppnid = sys_->ppnid;
    sample.sender_addr = session->PeerAddressText();
    sample.receiver_addr = own_addr;
  }
  sample.filehost_addr = session->FileHostText();
  sample.total_bytes = total;
  sample.time_cost = time_cost;
  sample.average_speed = speed;
  sample.finish_time = LocalTimeText();
  sys_->stat.samples.push_back(sample);
  control_->ReportStatistics();

  std::string s = "\nstrategy = " + StrategyText() + "\n\nsender_stat:\n";
  qbase::StringAppendF(&s, "canSend = %s\ncanSendToHost = %s\nlastSentTsn = %u\nlastAckTsn = %u\n",
                       TrueFalse(canSend), TrueFalse(canSendToHost), lastSentTsn, lastAckTsn);
  qbase::StringAppendF(&s, "totalAckBytes = %llu\nonWriteCount = %u\nfinishWriteCount = %u\nsendCount = %u\n",
                       static_cast<unsigned long long>(totalAckBytes), onWriteCount, finishWriteCount, sendCount);
  qbase::StringAppendF(&s, "validSendCount = %u\nnotifySendCount = %u\n\nreceiver_stat:\n", validSendCount,
                       notifySendCount);
  qbase::StringAppendF(&s, "canRead = %s\nlastRecvTsn = %u\ntotalRecvBytes = %llu\n", TrueFalse(canRead),
                       lastRecvTsn, static_cast<unsigned long long>(totalRecvBytes));
  qbase::StringAppendF(&s, "recvBufferSize(file_link) = %zu\nidleTime = %ums\n", recv_queue_.bytes(),
                       TickMs() - last_recv_time_);
  qbase::StringAppendF(&s, "onReadCount = %u\nvalidReadCount = %u\naddReadEventCount = %u\nremoveReadEventCount = %u\n",
                       onReadCount, validReadCount, addReadEventCount, removeReadEventCount);
  qbase::StringAppendF(&s, "recvCount = %u\nvalidRecvCount = %u\nnotifyRecvCount = %u\n", recvCount,
                       validRecvCount, notifyRecvCount);
  qbase::StringAppendF(&s, "avgValidRecvSize = %lluKB\ntimeCost = %ums\navgSpeed = %uKB/s\n",
                       static_cast<unsigned long long>(validRecvCount ? totalRecvBytes / validRecvCount / 1024 : 0),
                       time_cost, speed);
  ZLOG(qbase::kLogNormal, "[FileLink::close] %s", s.c_str());
}

// Answers a console item. "help" lists the items and an unknown item gives an empty string;
// recv_status also raises max_idle_ to the largest idle time seen by these queries.
std::string FileLink::ConsoleQuery(const std::string& item) {
  std::string s;
  if (item == "help") {
    return "basic_status\r\nsend_status\r\nrecv_status\r\nmanual_notify_send\r\nmanual_notify_recv\r\n"
           "manual_onwrite\r\nmanual_onread\r\nmanual_pause\r\n";
  }
  if (item == "basic_status") {
    qbase::StringAppendF(&s, "IsConnected = %s\r\nstrategy = %s\r\n",
                         TrueFalse(session_ && session_->connected), StrategyText().c_str());
  } else if (item == "send_status") {
    qbase::StringAppendF(&s, "canSend = %s\r\ncanSendToHost = %s\r\nlastSentTsn = %u\r\nlastAckTsn = %u\r\n",
                         TrueFalse(canSend), TrueFalse(canSendToHost), lastSentTsn, lastAckTsn);
    qbase::StringAppendF(&s, "totalAckBytes = %llu\r\nsendBufferSize(ppntcpio) = %zu\r\n",
                         static_cast<unsigned long long>(totalAckBytes), tcp_ ? tcp_->PendingOutput() : 0);
    qbase::StringAppendF(&s, "onWriteCount = %u\r\nfinishWriteCount = %u\r\n", onWriteCount, finishWriteCount);
  } else if (item == "recv_status") {
    const uint32_t idle = TickMs() - last_recv_time_;
    if (idle > max_idle_) max_idle_ = idle;
    qbase::StringAppendF(&s, "canRead = %s\r\nlastRecvTsn = %u\r\ntotalRecvBytes = %llu\r\n", TrueFalse(canRead),
                         lastRecvTsn, static_cast<unsigned long long>(totalRecvBytes));
    qbase::StringAppendF(&s, "recvBufferSize(file_link) = %zu\r\nrecvBufferSize(ppntcpio) = %zu\r\n",
                         recv_queue_.bytes(), tcp_ ? tcp_->BufferedInput() : 0);
    qbase::StringAppendF(&s, "idleTime = %u/%ums\r\n", idle, max_idle_);
    qbase::StringAppendF(&s, "onReadCount = %u\r\nvalidReadCount = %u\r\naddReadEventCount = %u\r\n"
                         "removeReadEventCount = %u\r\n",
                         onReadCount, validReadCount, addReadEventCount, removeReadEventCount);
  } else if (item == "manual_notify_send") {
    s = "[press \"setting\" button to launch NotifySend]  \xE2\x86\x91";
  } else if (item == "manual_notify_recv") {
    s = "[press \"setting\" button to launch NotifyRecv]  \xE2\x86\x91";
  } else if (item == "manual_pause") {
    s = TrueFalse(manual_pause);
  }
  return s;
}

// Setting manual_pause to true makes send return 0. For a link that has only received, the pause
// turns read events off or on directly; for any other link, lifting it sends a notice so the upper
// layer calls send again.
void FileLink::ConsoleSet(const std::string& item, const std::string& value) {
  if (item == "manual_notify_send") {
    NotifySend();
  } else if (item == "manual_notify_recv") {
    NotifyRecv();
  } else if (item == "manual_onwrite") {
    OnOutput();
  } else if (item == "manual_onread") {
    OnInput();
  } else if (item == "manual_pause") {
    manual_pause = value == "true";
    if (lastSentTsn == 0 && lastRecvTsn != 0) {
      if (tcp_) tcp_->SetReading(!manual_pause);
      canRead = !manual_pause;
    } else if (!manual_pause) {
      NotifySend();
    }
  }
}

}  // namespace ppn
