/*
 * Carries one file or picture transfer over UDP with its own sequencing, acknowledgements and
 * resends, on a shared UdpCommonIO socket. The sender queues caller bytes in a ChunkQueue, sends
 * each chunk under a new tsn into unacked_, and sends further from acknowledgements (HandleDataAck
 * to SendStep), from the kTickMs tick and from the stall timer. The receiver records chunks in
 * bitmap_ and recv_map_, acknowledges every data packet and hands bytes out in tsn order through
 * recv. bitmap_ serves both sides: received tsns on the receiver, the peer's last reported map on
 * the sender. Timer handlers take sys_->engine_lock and a reference to the link, and a non-quiet
 * CloseReport closes it once, guarded by closed_.
 */
#include "ppn/ppn_control/link/file_udp_link.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/udp_common_io.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

namespace {

uint64_t NowTickMs() { return TickUs() / 1000; }

// Writes v little-endian, low byte first; SendSeqData uses it to patch a tsn into the cached
// packet.
void PutLe32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

}  // namespace

FileUdpLink::FileUdpLink(PPNControlImpl* control, Sys* sys, SessionData* session, UdpCommonIO* udp,
                         const std::string& pic_key)
    : DataLinkBase(control, sys, session), udp_(udp), pic_key_(pic_key) {
  // Packets for this handle are routed to OnPacket until the destructor unregisters.
  if (udp_) udp_->RegisterHandler(session->ppnhandle, this);
  keepalive_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->keepalive_interval), this,
                         &FileUdpLink::KeepaliveTimeout);
  progress_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->progress_interval), this,
                        &FileUdpLink::ProgressTimeout);
  // path_timer_ fires every idle_timeout ms; PathTimeout moves the session to relay if the peer
  // has not been heard by then.
  path_timer_.Start(qbase::TimeDelta::FromMilliseconds(sys_->idle_timeout), this, &FileUdpLink::PathTimeout);
  session->connected = true;
  ++sys_->stat.established_file_direct_udp;
  start_ms_ = NowTickMs();
  second_start_ms_ = start_ms_;
  // FILE and PIC_RECEIVER links only announce the connection; any other type sends the cached
  // picture for pic_key_ at once, and closes the link when none is cached.
  if (session->service_type == FILE || session->service_type == PIC_RECEIVER) {
    if (PPNNotify* notify = Notify()) notify->OnConnect(0, "[FileUdpLink]", session->ppnhandle);
    return;
  }
  auto it = sys_->pic_cache.find(pic_key_);
  if (it != sys_->pic_cache.end()) {
    const std::string picture = it->second;
    // send runs here while ref_count() is still 0, which is why send and CloseReport take no
    // self-reference in that state.
    if (!picture.empty()) send(picture.data(), static_cast<uint32_t>(picture.size()));
    return;
  }
  ZLOG(qbase::kLogError, "[ppn::FileUdpLink::FileUdpLink] cannot find group_pic_cache");
  control_->onLinkClose(session->ppnhandle, false);
}

FileUdpLink::~FileUdpLink() {
  StopTimers();
  if (udp_ && session_) udp_->UnregisterHandler(session_->ppnhandle, this);
}

void FileUdpLink::StopTimers() {
  keepalive_timer_.Stop();
  tick_timer_.Stop();
  progress_timer_.Stop();
  stall_timer_.Stop();
  reader_timer_.Stop();
  path_timer_.Stop();
}

// Allows two ack intervals' worth of packets per round trip, clamped to 100..500: with rtt 50,000
// us and 3000 acks/s, 50,000*3000/1,000,000 = 150, doubled to 300. Before any ack speed is
// measured the result is 100.
uint32_t FileUdpLink::UnackedLimit(uint64_t rtt_us, uint32_t acks_per_second) {
  uint64_t window = 2 * (rtt_us * acks_per_second / 1000000);
  if (window < 100) window = 100;
  if (window > 500) window = 500;
  return static_cast<uint32_t>(window);
}

uint64_t FileUdpLink::ResendWaitUs() const {
  // Twice the last measured RTT, clamped to [kMinResendUs, kMaxResendUs]; both resend eligibility
  // and the stall wait build on it.
  uint64_t wait = 2 * rtt_us_;
  if (wait < kMinResendUs) wait = kMinResendUs;
  if (wait > kMaxResendUs) wait = kMaxResendUs;
  return wait;
}

// Acknowledgements clock the sender. When a loss leaves nothing in flight
// that could still be acknowledged, the resend of the oldest chunk would
// otherwise wait for the 100 ms tick; this timer makes it once the resend
// wait has passed without an acknowledgement, doubling its wait (up to a
// second) while the silence lasts.
void FileUdpLink::ArmStallCheck() {
  if (closed_ || manual_pause || unacked_.empty() || stall_timer_.IsRunning()) return;
  // Each backoff step doubles the wait: a 40 ms resend wait with stall_backoff_ 3 gives 320 ms,
  // never more than kMaxResendUs.
  uint64_t wait = ResendWaitUs() << stall_backoff_;
  if (wait > kMaxResendUs) wait = kMaxResendUs;
  stall_timer_.Start(qbase::TimeDelta::FromMicroseconds(static_cast<int64_t>(wait)), this,
                     &FileUdpLink::StallCheck);
}

void FileUdpLink::StallCheck() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_ || manual_pause || unacked_.empty()) return;
  // Only silence since the last ack triggers a resend; if an ack came in time the check just
  // rearms. The backoff stops at 10 shifts and HandleDataAck resets it to 0.
  if (TickUs() - last_ack_us_ >= ResendWaitUs()) {
    if (SendRtxData(unacked_.begin()->first)) ++testCC2;
    if (stall_backoff_ < 10) ++stall_backoff_;
  }
  ArmStallCheck();
}

void FileUdpLink::NotifySend() {
  if (PPNNotify* notify = Notify()) notify->OnNotifySend(session_->ppnhandle);
}

void FileUdpLink::NotifyRecv() {
  if (PPNNotify* notify = Notify()) notify->OnNotifyRecv(session_->ppnhandle);
}

void FileUdpLink::NotifyRecvSoon() {
  // A running timer means a signal is already due, so a burst of chunks yields one NotifyRecv.
  if (closed_ || reader_timer_.IsRunning()) return;
  reader_timer_.Start(qbase::TimeDelta::FromMicroseconds(kReaderDelayUs), this, &FileUdpLink::ReaderTimeout);
}

void FileUdpLink::ReaderTimeout() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (!closed_) NotifyRecv();
}

void FileUdpLink::SendRaw(const std::string& bytes) {
  if (udp_) udp_->Send(session_->peer_udp_ip, session_->peer_udp_port, bytes.data(), bytes.size());
}

bool FileUdpLink::SendPacket(uint16_t command, const qbase::Marshallable& body) {
  // Control packets carry empty header strings and are packed with the shared cipher; a packing
  // failure closes the link with kPPNErrEncrypt.
  Header header(command, std::string(), std::string());
  std::string packet;
  if (!PackPacket(&packet, sys_->cipher.get(), 0, std::string(), header, body)) {
    const std::string text = qbase::StringPrintf("[FileUdpLink::SendPacket] encrypt error, command=%d", command);
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrEncrypt, text, false);
    return false;
  }
  SendRaw(packet);
  return true;
}

uint32_t FileUdpLink::send(const char* data, uint32_t size) {
  // An illegal size closes the link and returns 0; 0 is also returned, without closing, when more
  // than kMaxUnsentChunks chunks are queued, and then nothing is taken.
  if (size == 0 || size > kMaxSendSize) {
    const std::string text = qbase::StringPrintf("[FileUdpLink::send] illegal size=%d", static_cast<int>(size));
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrSendSize, text, false);
    return 0;
  }
  // Without a socket nothing is queued and 0xFFFFFFFF is returned.
  if (!udp_) return 0xFFFFFFFF;
  if (unsent_.size() > kMaxUnsentChunks) return 0;
  unsent_.Push(data, size);
  // 0xFFFFFFFF in lastSentTsn means nothing has been sent yet; the first chunk then gets tsn 0
  // (0xFFFFFFFF + 1 wraps) and starts the stall check, the statistics clock and the tick.
  if (lastSentTsn == 0xFFFFFFFF) {
    // ref_count() is 0 while the constructor sends a picture; taking a reference then would delete
    // the link when keep goes out of scope.
    qbase::scoped_refptr<FileUdpLink> keep(ref_count() > 0 ? this : nullptr);
    SendSeqData();
    ArmStallCheck();
    start_ms_ = NowTickMs();
    if (!closed_ && !tick_timer_.IsRunning())
      tick_timer_.Start(qbase::TimeDelta::FromMilliseconds(kTickMs), this, &FileUdpLink::Tick);
  } else if (unacked_.empty() && !manual_pause && !closed_) {
    // Nothing in flight, so no acknowledgement will send the new data: the
    // step the next tick would run goes now.
    qbase::scoped_refptr<FileUdpLink> keep(this);
    SendStep();
  }
  return size;
}

uint32_t FileUdpLink::recv(char* buffer, uint32_t capacity) {
  uint32_t copied = 0;
  auto it = recv_map_.begin();
  // Copies only whole chunks in tsn order from last_delivered_ + 1, stopping at a gap or at the
  // first chunk that does not fit: with capacity 3000 and 1400-byte chunks, two are copied and 200
  // bytes stay unused.
  for (; it != recv_map_.end() && it->first == last_delivered_ + 1;) {
    if (it->second.size() > capacity - copied) break;
    memcpy(buffer + copied, it->second.data(), it->second.size());
    copied += static_cast<uint32_t>(it->second.size());
    last_delivered_ = it->first;
    it = recv_map_.erase(it);
  }
  // A chunk that did not fit is signalled again: new data alone signals
  // only when it makes the next chunk readable.
  if (it != recv_map_.end() && it->first == last_delivered_ + 1) NotifyRecv();
  return copied;
}

void FileUdpLink::finish() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  if (udp_) {
    ZLOG(qbase::kLogNormal, "[FileUdpLink::SendFinish]");
    Finish packet;
    packet.handle = session_->ppnhandle;
    // Finish goes out ten times since any UDP packet may be lost; a packing failure closes the
    // link and ends the loop.
    for (int i = 0; i < 10 && !closed_; ++i) SendPacket(kCmdFinish, packet);
  }
  StopTimers();
  CloseReport(kPPNOk, "[FileUdpLink::finish] transfer finished", false);
}

void FileUdpLink::SendUlpExtendMessage(const PPNProperty& message) {
  if (!udp_) return;
  ZLOG(qbase::kLogDetail, "[FileUdpLink::SendUlpExtendMessage]");
  ULPExtendMessage packet;
  packet.handle = session_->ppnhandle;
  packet.props = message;
  // Sent twice against loss; the second send happens only when the first packed, since a failed
  // pack has already closed the link.
  if (SendPacket(kCmdUlpExtendMessage, packet)) SendPacket(kCmdUlpExtendMessage, packet);
}

void FileUdpLink::OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) {
  // Packets from any address other than the peer's recorded UDP endpoint are dropped.
  if (closed_ || ip != session_->peer_udp_ip || port != session_->peer_udp_port) return;
  qbase::scoped_refptr<FileUdpLink> keep(this);
  // Every accepted packet, punches included, counts for the keepalive; only finish, extend, data
  // and ack packets set heard_peer_, which PathTimeout checks.
  last_heard_ms_ = NowTickMs();
  switch (header.command) {
    case kCmdUdpPunch:
    case 204:
      break;
    case kCmdFinish:
      heard_peer_ = true;
      HandleFinish(body, size);
      break;
    case kCmdUlpExtendMessage:
      heard_peer_ = true;
      HandleUlpExtendMessage(body, size);
      break;
    case kCmdUdpFileData:
      heard_peer_ = true;
      // Above kMaxUnreadChunks unread chunks the packet is dropped unrecorded; the reader is
      // prodded, and the ack still shows that tsn as missing, so the sender resends it later.
      if (recv_map_.size() > kMaxUnreadChunks) {
        ZLOG(qbase::kLogDetail, "[FileUdpLink::OnPacket] recv_buffer too large, drop new packet");
        NotifyRecv();
        SendAck();
      } else {
        HandleData(body, size);
      }
      break;
    case kCmdUdpFileDataAck:
      heard_peer_ = true;
      HandleDataAck(body, size);
      break;
    default:
      ZLOG(qbase::kLogWarning, "[FileUdpLink::OnPacket] invalid command(%d) from %s:%d", header.command,
           qbase::IPToString(ip).c_str(), port);
  }
}

void FileUdpLink::HandleData(const char* body, size_t size) {
  FileData packet;
  qbase::Unpack up(body, size);
  packet.unmarshal(up);
  // lastRecvTsn is what the next ack echoes, set even for duplicates and for packets beyond the
  // window.
  lastRecvTsn = packet.tsn;
  ++recvPktCount;
  if (packet.tsn >= bitmap_.base_tsn() && packet.tsn - bitmap_.base_tsn() >= BuffermapMgr::kMaxWords * 8u) {
    // Too far ahead for any acknowledgement to describe: the sender resends.
    return;
  }
  // insertTsn returning false marks a duplicate, counted in redPktCount but still acknowledged.
  if (bitmap_.insertTsn(packet.tsn)) {
    recvBytes += packet.size;
    recv_map_.emplace(packet.tsn, std::string(packet.data, packet.size));
    // The reader is signalled when there was nothing to read before; until
    // it has read, later chunks join what it will find. The signal waits a
    // millisecond: one chunk per read and write costs far more.
    if (packet.tsn == last_delivered_ + 1) NotifyRecvSoon();
  } else {
    ++redPktCount;
  }
  SendAck();
}

// Every ack carries the whole receive window (base and max tsn, bitmap words, byte total), so any
// single ack replaces what earlier ones said.
void FileUdpLink::SendAck() {
  FileUDPDataAck ack;
  ack.handle = session_->ppnhandle;
  ack.tsn = lastRecvTsn;
  ack.max_tsn = bitmap_.max_tsn();
  ack.base_tsn = bitmap_.base_tsn();
  ack.recv_bytes = recvBytes;
  ack.bitmap = bitmap_.words();
  SendPacket(kCmdUdpFileDataAck, ack);
}

void FileUdpLink::HandleDataAck(const char* body, size_t size) {
  FileUDPDataAck ack;
  qbase::Unpack up(body, size);
  ack.unmarshal(up);
  // On the sender bitmap_ holds the peer's last report; an ack whose tsn is already marked there
  // adds nothing and is ignored, timing included.
  if (bitmap_.hasTsn(ack.tsn)) return;
  last_ack_us_ = TickUs();
  stall_backoff_ = 0;
  lastAckTsn = ack.tsn;
  ackBytes = ack.recv_bytes;
  ++ackPktCount;
  ++acks_this_second_;
  auto entry = unacked_.find(ack.tsn);
  if (entry != unacked_.end()) {
    // RTT runs from the entry's latest send time, which SendRtxData resets on every resend.
    rtt_us_ = TickUs() - entry->second.sent_us;
    rtt_sum_us_ += rtt_us_;
    // avgRtt is in ms and divides by every counted ack, with or without a timing sample.
    avgRtt = static_cast<uint32_t>(rtt_sum_us_ / ackPktCount / 1000);
    if (RttMs() < min_rtt_) min_rtt_ = RttMs();
    if (RttMs() > max_rtt_) max_rtt_ = RttMs();
  }
  bitmap_.assign(ack.base_tsn, ack.max_tsn, ack.bitmap);
  // Entries the report marks received are dropped and their buffers kept in spare_packets_ (up to
  // kMaxSparePackets) for SendSeqData; entries above max_tsn lie outside the report and stay.
  for (auto it = unacked_.begin(); it != unacked_.end() && it->first <= ack.max_tsn;) {
    if (bitmap_.hasTsn(it->first)) {
      if (spare_packets_.size() < kMaxSparePackets) spare_packets_.push_back(std::move(it->second.packet));
      it = unacked_.erase(it);
    } else {
      ++it;
    }
  }
  if (!manual_pause) SendStep();
}

void FileUdpLink::SendStep() {
  if (closed_) return;
  SendStepOnce();
  ArmStallCheck();
}

void FileUdpLink::SendStepOnce() {
  const uint32_t gap_rate = bitmap_.gapRate();
  const uint32_t bm_len = static_cast<uint32_t>(bitmap_.size());
  if (gap_rate > max_gap_rate_) max_gap_rate_ = gap_rate;
  if (bm_len > max_bm_len_) max_bm_len_ = bm_len;
  unAckedPktLimit = UnackedLimit(rtt_us_, instantAckSpeed);
  if (unAckedPktLimit < min_limit_) min_limit_ = unAckedPktLimit;
  if (unAckedPktLimit > max_limit_) max_limit_ = unAckedPktLimit;

  // At most one new chunk per step, and only while the peer's map shows gap rate at most 29, map
  // length at most 49, and fewer than unAckedPktLimit packets in flight.
  if (gap_rate <= 29 && bm_len <= 49 && unacked_.size() < unAckedPktLimit) SendSeqData();
  if (closed_ || unacked_.empty()) return;

  std::vector<uint32_t> gaps;
  bitmap_.getGapTsns(gaps);
  if (gaps.size() > max_gap_count_) max_gap_count_ = static_cast<uint32_t>(gaps.size());
  if (gap_rate > 0 && !gaps.empty()) {
    // One gap resend per step, two when both gap rate and map length are past their thresholds;
    // with switcher_ set, gaps are drawn at random instead of oldest first.
    const uint32_t cap = (gap_rate > 29 && bm_len > 49) ? 2 : 1;
    uint32_t done = 0;
    for (size_t i = 0; i < gaps.size() && done < cap; ++i) {
      const uint32_t tsn = switcher_ ? gaps[static_cast<size_t>(rand()) % gaps.size()] : gaps[i];
      if (SendRtxData(tsn)) {
        ++testCC;
        ++done;
      }
    }
    return;
  }
  // No gap in what the peer reported: what it has not reported may be lost.
  // While new data follows, the next acks show such losses as gaps; once
  // nothing new is left the tail is resent from here, however short.
  if (unacked_.size() < 21 && !unsent_.empty()) return;
  // cap 0 means no limit, since ++done is at least 1: at lossRate 19 or less every unacked entry
  // past its resend wait is resent, above 19 only the oldest eligible one. Any testParam other
  // than 0xFFFFFFFF overrides this.
  uint32_t cap = testParam != 0xFFFFFFFF ? testParam : (lossRate > 19 ? 1 : 0);
  uint32_t done = 0;
  std::vector<uint32_t> tsns;
  for (const auto& [tsn, entry] : unacked_) tsns.push_back(tsn);
  for (uint32_t tsn : tsns) {
    if (SendRtxData(tsn)) {
      ++testCC2;
      if (++done == cap) break;
    }
  }
}

void FileUdpLink::SendSeqData() {
  // With nothing queued the writer is asked for more; the warning is logged only when nothing is
  // in flight either.
  if (unsent_.empty()) {
    if (unacked_.empty()) ZLOG(qbase::kLogWarning, "[FileUdpLink::SendSeqData] no new data");
    RequestMoreData();
    return;
  }
  const char* chunk = unsent_.FrontData();
  const uint32_t chunk_size = unsent_.FrontSize();
  const uint32_t tsn = lastSentTsn + 1;
  std::string packet;
  // Full-size chunks reuse the first full-size packet packed: its last kChunkSize bytes take the
  // chunk and the four bytes kChunkSize+6 from the end take the tsn, skipping PackPacket.
  if (chunk_size == kChunkSize && cached_packet_.size() > kChunkSize) {
    char* end = &cached_packet_[0] + cached_packet_.size();
    memcpy(end - kChunkSize, chunk, kChunkSize);
    PutLe32(end - (kChunkSize + 6), tsn);
    if (!spare_packets_.empty()) {
      // A recycled buffer lends packet its capacity before cached_packet_ is copied in.
      packet = std::move(spare_packets_.back());
      spare_packets_.pop_back();
    }
    packet.assign(cached_packet_);
  } else {
    FileData data;
    data.handle = session_->ppnhandle;
    data.tsn = tsn;
    data.data = chunk;
    data.size = static_cast<uint16_t>(chunk_size);
    Header header(kCmdUdpFileData, std::string(), std::string());
    if (!PackPacket(&packet, sys_->cipher.get(), 0, std::string(), header, data)) {
      ZLOG(qbase::kLogError, "[FileUdpLink::SendSeqData] encrypt error");
      CloseReport(kPPNErrEncrypt, "[FileUdpLink::SendSeqData] encrypt error", false);
      return;
    }
    // Only the first full-size packet is cached; a shorter chunk is packed on every send.
    if (cached_packet_.empty() && chunk_size == kChunkSize) cached_packet_ = packet;
  }
  lastSentTsn = tsn;
  SendRaw(packet);
  // Each packet is kept with its send time so SendRtxData can resend it and HandleDataAck can time
  // the RTT.
  unacked_[tsn] = Unacked{TickUs(), std::move(packet)};
  unsent_.Pop();
  ++seqPktCount;
  ++sent_this_second_;
  // The writer hears before the queue runs dry, not only on the tick.
  if (unsent_.size() <= RefillLevel()) NotifySend();
}

void FileUdpLink::ChunkQueue::Push(const char* data, uint32_t size) {
  Block block;
  if (!spares_.empty()) {
    block.bytes = std::move(spares_.back());
    spares_.pop_back();
  }
  block.bytes.Assign(data, size);
  blocks_.push_back(std::move(block));
  // chunks_ counts chunks, rounding up: a block of 2*kChunkSize+1 bytes adds 3.
  chunks_ += (size + kChunkSize - 1) / kChunkSize;
}

uint32_t FileUdpLink::ChunkQueue::FrontSize() const {
  const Block& block = blocks_.front();
  const size_t left = block.bytes.size() - block.offset;
  return static_cast<uint32_t>(left < kChunkSize ? left : kChunkSize);
}

void FileUdpLink::ChunkQueue::AppendTo(std::string* out) const {
  for (const Block& block : blocks_) out->append(block.bytes.data() + block.offset, block.bytes.size() - block.offset);
}

void FileUdpLink::ChunkQueue::Pop() {
  Block& block = blocks_.front();
  block.offset += FrontSize();
  --chunks_;
  if (block.offset < block.bytes.size()) return;
  // Buffers are recycled only below kMaxSpares of them and kMaxSpareBytes of capacity each, so a
  // large write does not stay held.
  if (spares_.size() < kMaxSpares && block.bytes.capacity() <= kMaxSpareBytes)
    spares_.push_back(std::move(block.bytes));
  blocks_.pop_front();
}

bool FileUdpLink::SendRtxData(uint32_t tsn) {
  auto it = unacked_.find(tsn);
  if (it == unacked_.end()) {
    ZLOG(qbase::kLogError, "[FileUdpLink::SendRtxData] invalid tsn=%d", static_cast<int>(tsn));
    return false;
  }
  const uint64_t now = TickUs();
  // A tsn sent or resent within the resend wait is skipped, so resends of one tsn are at least
  // ResendWaitUs apart; the false return keeps it out of the callers' counts.
  if (now - it->second.sent_us <= ResendWaitUs()) return false;
  it->second.sent_us = now;
  SendRaw(it->second.packet);
  ++rtxPktCount;
  ++sent_this_second_;
  return true;
}

size_t FileUdpLink::RefillLevel() const {
  // Twice the acks per second, capped at 2048 and raised to kMinRefillChunks: at 300 acks/s the
  // writer is notified once 600 or fewer chunks remain queued.
  const size_t level = 2u * instantAckSpeed < 2048u ? 2u * instantAckSpeed : 2048u;
  return level < kMinRefillChunks ? kMinRefillChunks : level;
}

void FileUdpLink::RequestMoreData() {
  // The same level without the floor: at 0 acks/s the writer is asked only once the queue is
  // empty.
  const size_t want = 2u * instantAckSpeed < 2048u ? 2u * instantAckSpeed : 2048u;
  if (unsent_.size() <= want) NotifySend();
}

void FileUdpLink::Tick() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_) return;
  RequestMoreData();
  SendStep();
  const uint64_t now = NowTickMs();
  const uint64_t elapsed = now - second_start_ms_;
  // Rates are averaged over at least 1000 ms since second_start_ms_: 1000 sends and 850 acks in
  // 1000 ms give lossRate = 150*100/1000 = 15.
  if (elapsed >= 1000) {
    instantDataSpeed = static_cast<uint32_t>(sent_this_second_ * 1000ull / elapsed);
    instantAckSpeed = static_cast<uint32_t>(acks_this_second_ * 1000ull / elapsed);
    sent_this_second_ = acks_this_second_ = 0;
    if (instantAckSpeed != 0) {
      if (instantAckSpeed < min_ack_speed_) min_ack_speed_ = instantAckSpeed;
      if (instantAckSpeed > max_ack_speed_) max_ack_speed_ = instantAckSpeed;
    }
    if (instantDataSpeed == 0 || instantAckSpeed > instantDataSpeed) {
      lossRate = 0;
    } else {
      const uint32_t diff = instantDataSpeed - instantAckSpeed;
      lossRate = diff * 100 / instantDataSpeed;
      // A small nonzero difference rounds up to 1, so lossRate is 0 only when acks keep pace with
      // sends.
      if (lossRate == 0 && diff != 0) lossRate = 1;
    }
    second_start_ms_ = now;
  }
}

void FileUdpLink::ProgressTimeout() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_) return;
  // Senders report acknowledged bytes as a progress event; receivers with chunks still waiting
  // signal the reader again.
  if (lastSentTsn != 0 && ackBytes != 0) {
    PPNProperty props;
    props.Set("ppn_handle", session_->ppnhandle);
    props.Set("sender_progress", qbase::StringPrintf("%llu", static_cast<unsigned long long>(ackBytes)));
    SendEvent("sender_progress", props);
  } else if (lastRecvTsn != 0 && !recv_map_.empty()) {
    NotifyRecv();
  }
}

void FileUdpLink::KeepaliveTimeout() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  if (closed_) return;
  // Until the peer is heard on the link, the path check decides.
  if (!heard_peer_ && CanMoveToRelay()) return;
  // Closes with a time-out once nothing has been heard from the peer for more than idle_timeout
  // ms.
  const uint64_t diff = NowTickMs() - last_heard_ms_;
  if (diff <= sys_->idle_timeout) return;
  keepalive_timer_.Stop();
  const std::string text = qbase::StringPrintf(
      "[FileUdpLink::KepplaliveTimeout] diff=%dms, peer=%s", static_cast<int>(diff),
      AddressText(session_->peer_udp_ip, session_->peer_udp_port).c_str());
  ZLOG(qbase::kLogError, "%s", text.c_str());
  CloseReport(kPPNErrTimeout, text, false);
}

bool FileUdpLink::CanMoveToRelay() const { return session_->service_type == FILE && session_->HostUsable(); }

void FileUdpLink::PathTimeout() {
  qbase::scoped_refptr<FileUdpLink> keep(this);
  qbase::AutoLock lock(sys_->engine_lock);
  // Acts only for FILE links with a usable host whose peer has not yet sent any data, ack, finish
  // or extend packet.
  if (closed_ || heard_peer_ || !CanMoveToRelay()) return;
  ZLOG(qbase::kLogWarning, "[FileUdpLink::PathTimeout] nothing from peer=%s in %ums, try to connect host=%s",
       AddressText(session_->peer_udp_ip, session_->peer_udp_port).c_str(), sys_->idle_timeout,
       session_->FileHostText().c_str());
  // closed_ is set directly rather than through CloseReport, so no close is reported and no
  // statistics are recorded; the relay takes over the handle.
  closed_ = true;
  StopTimers();
  // Later transfers to this peer skip punching, as after a time-out.
  if (!session_->peer_ppnid.empty()) sys_->timeout_peers.insert(session_->peer_ppnid);
  qbase::scoped_refptr<SessionData> session = session_;
  // UnacknowledgedData gives the relay every byte not yet acknowledged, in tsn order, followed by
  // the bytes still queued.
  control_->MoveToRelay(session.get(), UnacknowledgedData());
}

std::string FileUdpLink::UnacknowledgedData() const {
  std::string out;
  // Each kept packet is read again as a header followed by FileData to recover its chunk.
  for (const auto& [tsn, entry] : unacked_) {
    qbase::Unpack up(entry.packet.data(), entry.packet.size());
    Header header;
    header.unmarshal(up);
    FileData data;
    data.unmarshal(up);
    out.append(data.data, data.size);
  }
  unsent_.AppendTo(&out);
  return out;
}

void FileUdpLink::HandleFinish(const char* body, size_t size) {
  ZLOG(qbase::kLogNormal, "[ppn::FileUdpLink::HandleFinish]");
  Finish packet;
  qbase::Unpack up(body, size);
  packet.unmarshal(up);
  StopTimers();
  // The peer gave up: with the timers stopped nothing else would end the
  // link, so it closes as the TCP link does.
  if (packet.reason != 0) {
    const std::string text =
        qbase::StringPrintf("[FileUdpLink::HandleFinish] connection broken by peer, reason=%u, error=%s",
                            packet.reason, packet.props.Get("error").c_str());
    ZLOG(qbase::kLogError, "%s", text.c_str());
    CloseReport(kPPNErrBroken, text, false);
    return;
  }
  // The peer sends Finish ten times; finished_ lets only the first close the link.
  if (!finished_) {
    finished_ = true;
    CloseReport(kPPNOk, "[FileUdpLink::HandleFinish] transfer finished", false);
  }
}

void FileUdpLink::HandleUlpExtendMessage(const char* body, size_t size) {
  ZLOG(qbase::kLogDetail, "[ppn::FileUdpLink::HandleUlpExtendMessage]");
  ULPExtendMessage packet;
  qbase::Unpack up(body, size);
  packet.unmarshal(up);
  SendEvent("ulp_extend_message", packet.props);
}

double FileUdpLink::RedRate() const {
  // Share of resends among all data packets sent, 0 before anything is sent.
  const uint64_t total = static_cast<uint64_t>(seqPktCount) + rtxPktCount;
  return total ? static_cast<double>(rtxPktCount) / static_cast<double>(total) : 0.0;
}

void FileUdpLink::CloseReport(uint32_t code, const std::string& message, bool quiet) {
  // A quiet call skips closing and the close report but still records statistics and the log
  // summary.
  if (closed_) return;
  // (Not while still being constructed: nobody holds the link yet.)
  qbase::scoped_refptr<FileUdpLink> keep(ref_count() > 0 ? this : nullptr);
  qbase::scoped_refptr<SessionData> session = session_;
  if (!quiet) {
    closed_ = true;
    StopTimers();
    sys_->dispatcher.OnClose(code, message, session->ppnhandle);
    control_->onLinkClose(session->ppnhandle, false);
  }
  const uint64_t now = NowTickMs();
  // A link that never sent a data packet is counted as the receiver.
  const bool is_sender = lastSentTsn != 0xFFFFFFFF;
  if (session->service_type != PIC_SENDER && session->service_type != PIC_RECEIVER) {
    // Time-outs put the peer into timeout_peers, the same set PathTimeout fills.
    if (code == kPPNErrTimeout && !session->peer_ppnid.empty()) sys_->timeout_peers.insert(session->peer_ppnid);
    sys_->stat.sent_bytes += ackBytes;
    sys_->stat.recv_bytes += recvBytes;
    FileStatSample& sample = session->sample;
    sample.is_sender = is_sender;
    sample.ppnhandle = session->ppnhandle;
    sample.error_code = code;
    sample.error_msg = message;
    sample.is_connected = session->connected;
    sample.is_use_proxy = sys_->udp_proxy != nullptr;
    sample.service_type = session->service_type;
    sample.connect_strategy = session->connect_strategy;
    const std::string own_addr = AddressText(sys_->external_ip, sys_->external_port);
    const std::string peer_addr = AddressText(session->peer_udp_ip, session->peer_udp_port);
    sample.sender_ppnid = is_sender ? sys_->ppnid : session->peer_ppnid;
    sample.receiver_ppnid = is_sender ? session->peer_ppnid : sys_->ppnid;
    sample.sender_addr = is_sender ? own_addr : peer_addr;
    sample.receiver_addr = is_sender ? peer_addr : own_addr;
    sample.filehost_addr = session->FileHostText();
    sample.average_rtt = avgRtt;
    // Uses whichever side counted: acknowledged bytes on a sender, received bytes on a receiver.
    sample.total_bytes = ackBytes > recvBytes ? ackBytes : recvBytes;
    sample.time_cost = static_cast<uint32_t>(now - start_ms_);
    // KB/s from bytes and ms: 10,485,760 bytes in 5000 ms give 10,485,760*1000/5000/1024 = 2048.
    sample.average_speed =
        sample.time_cost ? static_cast<uint32_t>(sample.total_bytes * 1000 / sample.time_cost / 1024) : 0;
    sample.finish_time = LocalTimeText();
    sys_->stat.samples.push_back(sample);
    control_->ReportStatistics();
  }
  if (seqPktCount != 0) {
    uint64_t seconds = (now - start_ms_) / 1000;
    // Less than a second counts as one, so the speed below never divides by zero.
    if (seconds == 0) seconds = 1;
    std::string s = qbase::StringPrintf(
        "sender\t\t\t= %s(%s)\nreceiver\t\t= %s(%s)\n", sys_->ppnid.c_str(),
        AddressText(sys_->external_ip, sys_->external_port).c_str(), session->peer_ppnid.c_str(),
        AddressText(session->peer_udp_ip, session->peer_udp_port).c_str());
    qbase::StringAppendF(&s, "handle\t\t\t= %s, %s, %s\n", session->ppnhandle.c_str(),
                         TransferTypeName(session->service_type), ConnectModeName(session->connect_strategy));
    qbase::StringAppendF(&s, "seqPktCount\t\t= %u\nrtxPktCount\t\t= %u\nredRate\t\t\t= %.3f\n", seqPktCount,
                         rtxPktCount, RedRate());
    qbase::StringAppendF(&s, "totalBytes\t\t= %.3fMB\ntimeCost\t\t= %llus\n", ackBytes / 1048576.0,
                         static_cast<unsigned long long>(seconds));
    // A minimum still at 0xFFFFFFFF was never measured and prints as 0.
    qbase::StringAppendF(&s, "avgSpeed\t\t= %lluKB/s [%u, %u]\n",
                         static_cast<unsigned long long>(ackBytes / seconds / 1024),
                         min_ack_speed_ == 0xFFFFFFFF ? 0 : min_ack_speed_, max_ack_speed_);
    qbase::StringAppendF(&s, "avgRtt\t\t\t= %u [%u, %u]\n", avgRtt, min_rtt_ == 0xFFFFFFFF ? 0 : min_rtt_,
                         max_rtt_);
    qbase::StringAppendF(&s, "bmLenRange\t\t= [0, %u]\ngapCountRange\t= [0, %u]\ngapRateRange\t= [0, %u]\n",
                         max_bm_len_, max_gap_count_, max_gap_rate_);
    qbase::StringAppendF(&s, "unAckedPktLimitRange\t= [%u, %u]\n", min_limit_ == 0xFFFFFFFF ? 0 : min_limit_,
                         max_limit_);
    ZLOG(qbase::kLogNormal, "[FileUdpLink::close] %s", s.c_str());
  }
}

std::string FileUdpLink::ConsoleQuery(const std::string& item) {
  std::string s;
  if (item == "help") {
    return "buffermap\r\nsend_status\r\nsend_status_plus\r\nrecv_status\r\nmanual_notify_send\r\n"
           "manual_notify_recv\r\nmanual_pause\r\nmanual_speed_up\r\nmanual_general_tuner\r\n"
           "manual_general_switcher\r\n";
  }
  // Unknown items get an empty answer.
  if (item == "buffermap") {
    qbase::StringAppendF(&s, "bmLen\t= %zu [0, %u]\r\n", bitmap_.size(), max_bm_len_);
    qbase::StringAppendF(&s, "gapCount\t= %u [0, %u]\r\n", bitmap_.gapCount(), max_gap_count_);
    qbase::StringAppendF(&s, "gapRate\t= %u [0, %u]\r\n", bitmap_.gapRate(), max_gap_rate_);
    s += bitmap_.toString();
  } else if (item == "send_status") {
    qbase::StringAppendF(&s, "lastSentTsn\t\t= %u\r\nlastAckTsn\t\t= %u\r\nackBytes\t\t= %llu (%.3fMB)\r\n",
                         lastSentTsn, lastAckTsn, static_cast<unsigned long long>(ackBytes), ackBytes / 1048576.0);
    qbase::StringAppendF(&s, "ackPktCount\t\t= %u\r\nunSentPktCount\t\t= %zu\r\nunAckedPktCount\t\t= %zu\r\n",
                         ackPktCount, unsent_.size(), unacked_.size());
    qbase::StringAppendF(&s, "unAckedPktLimit\t\t= %u [%u, %u]\r\nseqPktCount\t\t= %u\r\nrtxPktCount\t\t= %u\r\n",
                         unAckedPktLimit, min_limit_, max_limit_, seqPktCount, rtxPktCount);
    qbase::StringAppendF(&s, "redRate\t\t\t= %.3f\r\ninstantRtt\t\t= %u [%u, %u]\r\navgRtt\t\t\t= %u\r\n", RedRate(),
                         RttMs(), min_rtt_, max_rtt_, avgRtt);
    qbase::StringAppendF(&s, "instantDataSpeed\t= %u\r\ninstantAckSpeed\t\t= %u [%u, %u]\r\nlossRate\t\t= %.2f\r\n",
                         instantDataSpeed, instantAckSpeed, min_ack_speed_, max_ack_speed_, lossRate / 100.0);
    qbase::StringAppendF(&s, "testCC(rtx bm)\t\t= %u\r\ntestCC2(rtx unack)\t= %u\r\n", testCC, testCC2);
  } else if (item == "send_status_plus") {
    qbase::StringAppendF(&s, "unAckedPktCount\t\t= %zu\r\nunAckedPktLimit\t\t= %u [%u, %u]\r\nunAckedTsn:",
                         unacked_.size(), unAckedPktLimit, min_limit_, max_limit_);
    size_t n = 0;
    for (const auto& [tsn, entry] : unacked_) {
      qbase::StringAppendF(&s, " %u", tsn);
      if (++n % 5 == 0) s += "\r\n";
    }
  } else if (item == "recv_status") {
    qbase::StringAppendF(&s, "lastRecvTsn\t\t= %u\r\nrecvBytes\t\t= %llu (%.3fMB)\r\nunReadPktCount\t\t= %zu\r\n",
                         lastRecvTsn, static_cast<unsigned long long>(recvBytes), recvBytes / 1048576.0,
                         recv_map_.size());
    qbase::StringAppendF(&s, "recvPktCount\t\t= %u\r\nredPktCount\t\t= %u\r\nredRate\t\t\t= %.3f\r\n", recvPktCount,
                         redPktCount, recvPktCount ? static_cast<double>(redPktCount) / recvPktCount : 0.0);
  } else if (item == "manual_notify_send") {
    s = "[press \"setting\" button to launch NotifySend]  \xE2\x86\x91";
  } else if (item == "manual_notify_recv") {
    s = "[press \"setting\" button to launch NotifyRecv]  \xE2\x86\x91";
  } else if (item == "manual_pause") {
    s = manual_pause ? "true" : "false";
  } else if (item == "manual_general_switcher") {
    s = switcher_ ? "true" : "false";
  } else if (item == "manual_speed_up") {
    s = "[1. input packet num in editbox]\r\n[2. press \"setting\" button to send sequence packets]";
  } else if (item == "manual_general_tuner") {
    s = qbase::StringPrintf("testParam = %u", testParam) +
        "[1. input value in editbox]\r\n[2. press \"setting\" button to validate it]";
  }
  return s;
}

void FileUdpLink::ConsoleSet(const std::string& item, const std::string& value) {
  if (item == "manual_notify_send") {
    NotifySend();
  } else if (item == "manual_notify_recv") {
    NotifyRecv();
  } else if (item == "manual_pause") {
    // Pausing stops the tick, and HandleDataAck and the stall check stop sending too; resuming
    // restarts only the tick.
    manual_pause = value == "true";
    if (manual_pause) {
      tick_timer_.Stop();
    } else if (!tick_timer_.IsRunning() && !closed_) {
      tick_timer_.Start(qbase::TimeDelta::FromMilliseconds(kTickMs), this, &FileUdpLink::Tick);
    }
  } else if (item == "manual_speed_up") {
    const long n = strtol(value.c_str(), nullptr, 10);
    // Sends n chunks at once, ignoring the gap and in-flight limits of SendStepOnce.
    for (long i = 0; i < n && !closed_; ++i) SendSeqData();
  } else if (item == "manual_general_tuner") {
    // strtoul gives 0 for text that is not a number, and 0 lifts the cap on tail resends in
    // SendStepOnce.
    testParam = static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 10));
  } else if (item == "manual_general_switcher") {
    switcher_ = value == "true";
  }
}

}  // namespace ppn
