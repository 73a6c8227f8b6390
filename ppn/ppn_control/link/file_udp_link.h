// The UDP data link of one transfer handle over the direct path that
// detection or punching found. Turns datagrams into a reliable, ordered
// byte stream: 1 KiB chunks numbered by TSN, an acknowledgement per data
// packet carrying the receiver's whole bitmap, resends from the bitmap's
// gaps under a window that follows the round trip and the ack rate.
//
// A link that hears nothing of the link from its peer (data, an
// acknowledgement, a finish, an extend message) within the idle time-out of
// its start takes the relay instead, as a direct TCP link that cannot reach
// its peer does: punching can leave the peer on the relay (its punches timed
// out while this side's answer was on the way), and the relay then waits
// for this side. What the link took to send goes with it.
//
// Engine thread only. Datagrams arrive through the shared UDP socket;
// timer handlers hold the engine lock. PPNNotify callbacks come on the
// engine thread and must not call back into the control synchronously.
#ifndef PPN_PPN_CONTROL_LINK_FILE_UDP_LINK_H_
#define PPN_PPN_CONTROL_LINK_FILE_UDP_LINK_H_

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base/framework/ref_counted.h"
#include "base/framework/timer.h"
#include "ppn/buffermap_mgr.h"
#include "ppn/transfer_buffer.h"
#include "ppn/ppn_control/link/link_base.h"

namespace ppn {

class UdpCommonIO;

class FileUdpLink : public DataLinkBase {
 public:
  static constexpr uint32_t kChunkSize = 1024;
  static constexpr uint32_t kMaxSendSize = 16777216;
  static constexpr size_t kMaxUnsentChunks = 10000;
  static constexpr size_t kMaxUnreadChunks = 10000;
  static constexpr uint32_t kTickMs = 100;
  static constexpr size_t kMinRefillChunks = 512;
  static constexpr int64_t kReaderDelayUs = 1000;
  // Resends wait at least this long (so reordering is not taken for loss)
  // and at most a second.
  static constexpr uint64_t kMinResendUs = 3000;
  static constexpr uint64_t kMaxResendUs = 1000000;

  FileUdpLink(PPNControlImpl* control, Sys* sys, SessionData* session, UdpCommonIO* udp,
              const std::string& pic_key);
  ~FileUdpLink() override;

  const char* name() const override { return "PPN.FileUdpLink"; }
  void ConsoleSet(const std::string& name, const std::string& value) override;
  std::string ConsoleQuery(const std::string& name) override;

  void OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) override;
  void CloseReport(uint32_t code, const std::string& message, bool quiet) override;
  void RegisterCommands() override {}

  uint32_t send(const char* data, uint32_t size) override;
  uint32_t recv(char* buffer, uint32_t capacity) override;
  void finish() override;
  void SendUlpExtendMessage(const PPNProperty& message) override;

  // The window: twice the packets acknowledged in a round trip, 100 to 500.
  static uint32_t UnackedLimit(uint64_t rtt_us, uint32_t acks_per_second);

 private:
  struct Unacked {
    uint64_t sent_us;
    std::string packet;
  };

  // Data waiting for a TSN: the bytes of each send() call as one block,
  // cut into chunks of kChunkSize as they go. Spent blocks hold the next
  // calls' bytes (four are kept), so a long transfer reuses its memory
  // rather than touching fresh pages for every piece.
  class ChunkQueue {
   public:
    void Push(const char* data, uint32_t size);
    size_t size() const { return chunks_; }
    bool empty() const { return chunks_ == 0; }
    // The front chunk; valid until the next Push or Pop.
    const char* FrontData() const { return blocks_.front().bytes.data() + blocks_.front().offset; }
    uint32_t FrontSize() const;
    void Pop();
    // Appends every byte waiting, in order, to |out|.
    void AppendTo(std::string* out) const;

   private:
    static constexpr size_t kMaxSpares = 4;
    static constexpr size_t kMaxSpareBytes = 4 << 20;
    struct Block {
      TransferBuffer bytes;
      size_t offset = 0;
    };
    std::deque<Block> blocks_;
    std::vector<TransferBuffer> spares_;
    size_t chunks_ = 0;
  };

  bool SendPacket(uint16_t command, const qbase::Marshallable& body);
  void SendRaw(const std::string& bytes);
  void HandleData(const char* body, size_t size);
  void SendAck();
  void HandleDataAck(const char* body, size_t size);
  void HandleFinish(const char* body, size_t size);
  void HandleUlpExtendMessage(const char* body, size_t size);
  void SendStep();
  void SendStepOnce();
  void SendSeqData();
  bool SendRtxData(uint32_t tsn);
  void RequestMoreData();
  // Queue length at or below which a new chunk sent asks the writer for
  // more: the tick's level (two seconds of acknowledgements, at most 2048
  // chunks), but at least kMinRefillChunks while no rate is known yet.
  size_t RefillLevel() const;
  void NotifySend();
  void NotifyRecv();
  // Data became readable: the reader hears after kReaderDelayUs, so the
  // chunks of that time are read and written in one go.
  void NotifyRecvSoon();
  void ReaderTimeout();
  void StopTimers();
  uint32_t RttMs() const { return static_cast<uint32_t>(rtt_us_ / 1000); }
  double RedRate() const;

  // The wait before a chunk may be sent again: twice the round trip, at
  // least kMinResendUs, at most kMaxResendUs.
  uint64_t ResendWaitUs() const;
  // Arms the stall check while data waits for acknowledgement.
  void ArmStallCheck();
  void StallCheck();

  void Tick();
  void ProgressTimeout();
  void KeepaliveTimeout();
  // The idle time-out after the start: nothing of the link heard from the
  // peer moves the transfer to the relay (when there is one to move to).
  void PathTimeout();
  bool CanMoveToRelay() const;
  // Every byte send() took, in order: the link only asks when the peer has
  // acknowledged nothing.
  std::string UnacknowledgedData() const;

  qbase::scoped_refptr<UdpCommonIO> udp_;
  std::string pic_key_;

  // Sender.
  uint32_t lastSentTsn = 0xFFFFFFFF;
  ChunkQueue unsent_;
  std::map<uint32_t, Unacked> unacked_;
  std::string cached_packet_;
  // Buffers of acknowledged packets, for the next ones.
  static constexpr size_t kMaxSparePackets = 64;
  std::vector<std::string> spare_packets_;
  BuffermapMgr bitmap_;  // the peer's (sender) or ours (receiver)
  uint32_t lastAckTsn = 0xFFFFFFFF;
  uint64_t ackBytes = 0;
  uint32_t ackPktCount = 0, seqPktCount = 0, rtxPktCount = 0;
  uint32_t sent_this_second_ = 0, acks_this_second_ = 0;
  uint64_t second_start_ms_ = 0;
  uint32_t instantDataSpeed = 0, instantAckSpeed = 0, lossRate = 0;
  uint64_t rtt_us_ = 0;
  uint64_t rtt_sum_us_ = 0;
  uint32_t avgRtt = 0;
  uint64_t start_ms_ = 0;
  bool finished_ = false;
  bool manual_pause = false;
  uint32_t unAckedPktLimit = 100, min_limit_ = 0xFFFFFFFF, max_limit_ = 0;
  uint32_t testCC = 0, testCC2 = 0;
  uint32_t testParam = 0xFFFFFFFF;
  bool switcher_ = true;
  uint32_t max_gap_rate_ = 0, max_gap_count_ = 0, max_bm_len_ = 0;
  uint32_t min_rtt_ = 0xFFFFFFFF, max_rtt_ = 0, min_ack_speed_ = 0xFFFFFFFF, max_ack_speed_ = 0;

  // Receiver.
  std::map<uint32_t, std::string> recv_map_;
  uint32_t last_delivered_ = 0xFFFFFFFF;
  uint64_t recvBytes = 0;
  uint32_t recvPktCount = 0, redPktCount = 0;

  uint64_t last_heard_ms_ = 0;
  // A packet of the link (not a punch) came from the peer.
  bool heard_peer_ = false;
  uint64_t last_ack_us_ = 0;
  uint32_t stall_backoff_ = 0;
  bool closed_ = false;

  qbase::RepeatingTimer<FileUdpLink> keepalive_timer_;
  qbase::RepeatingTimer<FileUdpLink> tick_timer_;
  qbase::RepeatingTimer<FileUdpLink> progress_timer_;
  qbase::OneShotTimer<FileUdpLink> stall_timer_;
  qbase::OneShotTimer<FileUdpLink> reader_timer_;
  qbase::OneShotTimer<FileUdpLink> path_timer_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_FILE_UDP_LINK_H_
