// The TCP data link of one transfer handle: direct to the peer (this node
// connecting, or accepted by the listener) or through the relay (file
// host). Runs the data-link protocol (handshake, numbered file data,
// acknowledgements, finish, extend messages, keep-alives) and tells the
// upper layer through the handle's PPNNotify.
//
// Engine thread only. Timer handlers and socket events hold the engine lock;
// send, recv, finish and SendUlpExtendMessage are called by the control and
// take no lock. PPNNotify callbacks come on the engine thread, some with the
// engine lock held: a notify must not call back into the control
// synchronously (it posts a task instead).
#ifndef PPN_PPN_CONTROL_LINK_FILE_LINK_H_
#define PPN_PPN_CONTROL_LINK_FILE_LINK_H_

#include <cstdint>
#include <deque>
#include <string>

#include "base/framework/ref_counted.h"
#include "base/framework/timer.h"
#include "ppn/ppn_control/link/link_base.h"

namespace ppn {

class FileTcpListener;

// The receive queue of a TCP data link: whole data packets in arrival order,
// their bytes kept back to back, so that recv copies a run of packets with
// one copy and nothing is allocated per packet.
class PacketQueue {
 public:
  // What a full queue holds (500 full packets) and one read more.
  static constexpr size_t kReserve = 500 * 16384 + 262144;
  bool empty() const { return sizes_.empty(); }
  // Packets queued.
  size_t size() const { return sizes_.size(); }
  // Bytes queued.
  size_t bytes() const { return bytes_.size() - head_; }
  void Push(const char* data, size_t length);
  // Moves whole packets from the front into |out| while the next one still
  // fits into what is left of |capacity| (a packet is never split); the
  // bytes moved.
  size_t PopWhole(char* out, size_t capacity);

 private:
  std::string bytes_;
  size_t head_ = 0;  // bytes_ before this were handed out
  std::deque<uint32_t> sizes_;
};

class FileLink : public DataLinkBase {
 public:
  static constexpr uint32_t kPieceSize = 16384;
  static constexpr uint32_t kMaxSendSize = 16777216;
  static constexpr size_t kMaxPendingOutput = 16777216;
  static constexpr size_t kMaxQueuedPackets = 500;
  static constexpr uint32_t kAckEvery = 500;
  static constexpr uint32_t kRelayWindow = 9;
  // A send the socket took whole is followed by a send signal while the
  // pending output stays below this.
  static constexpr size_t kSmallPendingOutput = 1 << 20;
  // Full packets written together by one socket write (about 1 MiB).
  static constexpr uint32_t kBatchPieces = 64;

  // Outgoing (relay or direct active). Throws NException ("invalid connect
  // strategy", 1) for another strategy. A connection that cannot even be
  // created is reported at once (5016).
  FileLink(PPNControlImpl* control, Sys* sys, SessionData* session, const std::string& overall_handle);
  // Accepted by |listener|; unbound until its handshake names the handle.
  FileLink(PPNControlImpl* control, Sys* sys, FileTcpListener* listener, int accepted);
  ~FileLink() override;

  const char* name() const override { return "PPN.FileLink"; }
  void ConsoleSet(const std::string& name, const std::string& value) override;
  std::string ConsoleQuery(const std::string& name) override;

  void OnPacket(uint32_t, uint16_t, const Header&, const char*, size_t) override {}
  void CloseReport(uint32_t code, const std::string& message, bool quiet) override;
  void RegisterCommands() override;

  uint32_t send(const char* data, uint32_t size) override;
  uint32_t recv(char* buffer, uint32_t capacity) override;
  void finish() override;
  void SendUlpExtendMessage(const PPNProperty& message) override;

  void OnConnect() override;
  void OnClose() override;
  void OnInput() override;
  void OnOutput() override;

  // The strategy's name, "NULL" without a session.
  std::string StrategyText() const;

  // For a relay link taking over a handle whose UDP link never reached its
  // peer (the session already connected): |data| goes out first once the
  // relay has answered the handshake, and what send() takes until then
  // waits behind it. The upper layer then hears OnNotifySend, not a second
  // OnConnect. Until the peer is heard through the relay, the relay's own
  // keep-alive answers do not count as life: a peer that never comes ends
  // the link at the keep-alive time-out (5015) as silence would.
  void CarryOver(std::string data);

 private:
  bool IsRelay() const { return session_ && session_->connect_strategy == kConnectRelayByHost; }
  // Method and key of a packet sent (|incoming| false) or received.
  void CipherFor(uint16_t command, bool incoming, int* method, std::string* key) const;
  void LearnPeerCipher(const PPNProperty& props);
  void SendPacket(uint16_t command, const qbase::Marshallable& body, uint32_t data_size);
  // Hands bytes to the connection, or keeps them while a carried-over link
  // waits for its handshake's answer.
  void Write(const char* data, size_t size);
  // Output not yet taken by the socket, held bytes included.
  size_t PendingOutput() const;
  // Cuts |size| bytes into data packets and writes them.
  void SendData(const char* data, uint32_t size);
  void SendFileData(const char* piece, uint32_t size);
  // |count| full pieces from |data| as cached-packet copies in one write.
  void SendFullPieces(const char* data, uint32_t count);
  void SendHandshake();
  void SendFileDataAck();
  void Connected(const char* text);
  void SendCachedPicture(const char* missing_text);
  void HandleHandshake(const Header& header, const std::string& body);
  void HandleHandshakeAck(const Header& header, const std::string& body);
  void HandleFinish(const Header& header, const std::string& body);
  void HandleUlpExtendMessage(const Header& header, const std::string& body);
  void HandleFileData(const Header& header, const char* body, size_t size);
  void HandleFileDataAck(const Header& header, const std::string& body);
  void HandleKeepalive(const Header& header, const std::string& body);
  // OnClose's work, with the engine lock held by the caller.
  void CloseLocked();
  void StopTimers();
  void NotifySend();
  void NotifyRecv();
  void DeferredNotifySend();
  // Arms reading again once the receive queue has room.
  void ResumeReading();
  void DeferredInput();
  // A failed socket write closes the link as a closed socket does (5006).
  void WatchWrite();
  void WriteFailed();

  void ConnectEstablishTimeout();
  void KepplaliveTimeout();
  void FileDataAckTimeout();
  void ProgressTimeout();

  qbase::scoped_refptr<FileTcpListener> listener_;
  bool canSend = true;
  bool canSendToHost = true;
  uint32_t lastAckTsn = 0;
  uint64_t totalAckBytes = 0;
  std::string cached_packet_;
  // Full data packets of one send call, written together.
  std::string batch_;
  bool manual_pause = false;
  uint64_t totalRecvBytes = 0;
  PacketQueue recv_queue_;
  bool canRead = true;
  uint32_t connect_time_ = 0;
  uint32_t last_recv_time_ = 0;
  std::string overall_handle_;
  // A close was reported: the link only waits to be released.
  bool closed_ = false;
  // Took over from a UDP link (CarryOver); holding output until connected.
  bool took_over_ = false;
  bool holding_ = false;
  // While holding: packets made (handshake excepted), then the data taken
  // after them, not yet cut into packets.
  std::string held_;
  std::string carried_;
  // A packet of the peer (data, acknowledgement, finish, extend message)
  // came in.
  bool heard_peer_ = false;
  uint32_t max_idle_ = 0;
  uint32_t onWriteCount = 0, finishWriteCount = 0, onReadCount = 0, validReadCount = 0;
  uint32_t addReadEventCount = 0, removeReadEventCount = 0, sendCount = 0, validSendCount = 0;
  uint32_t notifySendCount = 0, recvCount = 0, validRecvCount = 0, notifyRecvCount = 0;

  qbase::RepeatingTimer<FileLink> connect_timer_;
  qbase::RepeatingTimer<FileLink> keepalive_timer_;
  qbase::RepeatingTimer<FileLink> ack_timer_;
  qbase::RepeatingTimer<FileLink> progress_timer_;
  qbase::OneShotTimer<FileLink> notify_send_timer_;
  qbase::OneShotTimer<FileLink> read_timer_;
  qbase::OneShotTimer<FileLink> write_error_timer_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_FILE_LINK_H_
