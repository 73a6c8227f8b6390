// Finds the way to the peer for one transfer handle: asks the gate (TCP to
// its fetch port) for the peer's addresses and a connect strategy, runs UDP
// detection on the local network when a direct path is allowed, then UDP
// hole punching to the peer's external address, and finally tells the
// control which way to use (onReadyForConnect): the relay, direct TCP
// (active or passive) or direct UDP. Failures end with close (code, text).
//
// Engine thread only. Timer handlers and TCP socket events hold the engine
// lock; punch datagrams from the shared socket (OnPacket) arrive without it.
#ifndef PPN_PPN_CONTROL_LINK_FETCH_LINK_H_
#define PPN_PPN_CONTROL_LINK_FETCH_LINK_H_

#include <cstdint>
#include <string>

#include "base/framework/timer.h"
#include "ppn/ppn_control/link/link_base.h"
#include "ppn/ppn_control/link/retry_timer.h"

namespace ppn {

class UdpCommonIO;
class UdpDetector;

class FetchLink : public LinkBase {
 public:
  static constexpr uint32_t kMaxDetectTries = 10;
  static constexpr uint32_t kMaxPunchTries = 20;
  static constexpr int kPunchBurst = 5;

  FetchLink(PPNControlImpl* control, Sys* sys, SessionData* session, UdpDetector* detector, UdpCommonIO* udp);
  ~FetchLink() override;

  const char* name() const override { return nullptr; }
  void ConsoleSet(const std::string&, const std::string&) override {}
  std::string ConsoleQuery(const std::string&) override { return std::string(); }

  void OnPacket(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size) override;
  // Ends the attempt: unless |quiet| the handle's notify hears OnClose and
  // the control drops the handle; the statistics sample is completed and
  // reported either way.
  void CloseReport(uint32_t code, const std::string& text, bool quiet) override;
  void RegisterCommands() override;

  void OnConnect() override;
  void OnClose() override;
  void OnInput() override;
  void OnOutput() override;

  // The console's description: the session's transfer type.
  std::string Description() const;
  SessionData* session() const { return session_.get(); }

 private:
  void connectGate();
  void SendPacket(uint16_t command, const qbase::Marshallable& body);
  void SendPunch(uint32_t ip, uint16_t port, const std::string& dst_id, const std::string& handle);
  std::string PeerLocalText() const;
  void StopTimers();

  void gate_ack_timeout();
  void udp_detect_timeout();
  void udp_punch_timeout();
  void handle_GET_HOST_ADDR_ACK(const Header& header, const std::string& body);
  void handle_UDP_PUNCH(uint32_t ip, uint16_t port, const Header& header, const char* body, size_t size);

  qbase::scoped_refptr<SessionData> session_;
  UdpDetector* detector_;
  UdpCommonIO* udp_;
  bool closed_ = false;
  // The gate has answered (its connection may go now).
  bool answered_ = false;
  qbase::RepeatingTimer<FetchLink> gate_ack_timer_;
  RetryTimer<FetchLink> detect_timer_;
  RetryTimer<FetchLink> punch_timer_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_FETCH_LINK_H_
