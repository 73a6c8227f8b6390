// Local-network detection: one UDP socket on every local IPv4 address. The
// active side sends detection requests (201) from each socket to each of
// the peer's local addresses; the passive side answers (202). A request
// from a known peer address, or an answer, proves a local path and the
// control is told to connect directly (onReadyForConnect).
//
// Engine thread only. Datagram handling holds the engine lock; detect is
// called by the fetch link under the same lock.
#ifndef PPN_PPN_CONTROL_LINK_UDP_DETECTOR_H_
#define PPN_PPN_CONTROL_LINK_UDP_DETECTOR_H_

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/framework/ref_counted.h"
#include "base/network/udp_io.h"
#include "ppn/ppn_object.h"
#include "ppn/ppn_sys.h"

namespace ppn {

class PPNControlImpl;
class UdpDetector;

// One detection socket.
class UdpDetectIO : public qbase::RefCount {
 public:
  UdpDetectIO(UdpDetector* detector, Sys* sys, uint32_t ip);
  ~UdpDetectIO() override;

  // Takes the bound socket that reports to this record.
  void Attach(qbase::UdpIO<UdpDetectIO>* socket);

  void OnPacket(uint32_t ip, uint16_t port, const char* data, size_t length);
  int Send(uint32_t ip, uint16_t port, const std::string& bytes);

  uint32_t ip() const { return ip_; }
  uint16_t port() const { return port_; }

 private:
  UdpDetector* detector_;
  Sys* sys_;
  qbase::scoped_refptr<qbase::UdpIO<UdpDetectIO>> socket_;
  uint32_t ip_;
  uint16_t port_ = 0;
};

class UdpDetector : public Object, public qbase::RefCount {
 public:
  static constexpr uint32_t kMaxPort = 49999;

  UdpDetector(PPNControlImpl* control, Sys* sys);
  ~UdpDetector() override;

  const char* name() const override { return "PPN.UdpDetector"; }
  // "session_limit" (kept for the console only).
  void ConsoleSet(const std::string& name, const std::string& value) override;
  std::string ConsoleQuery(const std::string& name) override;

  // (Re)creates the sockets from the configured detection port up on every
  // local address; false ("udp port limited") when an address finds no
  // free port up to 49,999 (sockets made before stay).
  bool createUdpDetectSocket();
  void CloseSockets();
  // "ip:tcp_port:udp_port" for every socket whose IP has a TCP listener.
  std::vector<std::string> LocalAddresses() const;
  // Appends the well-formed "ip:tcp:udp" entries to the session's list.
  static void ParsePeerAddresses(const std::vector<std::string>& texts, SessionData* session);
  // Active role: two requests from every socket to every peer local address.
  void detect(SessionData* session);
  void handlePacket(UdpDetectIO* io, uint32_t ip, uint16_t port, const char* data, size_t length);

  size_t socket_count() const { return sockets_.size(); }
  const std::list<qbase::scoped_refptr<UdpDetectIO>>& sockets() const { return sockets_; }

 private:
  void handle_UDP_DETECT(UdpDetectIO* io, uint32_t ip, uint16_t port, const std::string& src_id,
                         const std::string& body);
  void handle_UDP_DETECT_ACK(const std::string& body);
  // Packs a 201/202 from |io| (false when packing fails).
  bool Build(std::string* out, uint16_t command, const std::string& dst_id, const std::string& handle,
             UdpDetectIO* io);

  PPNControlImpl* control_;
  Sys* sys_;
  std::list<qbase::scoped_refptr<UdpDetectIO>> sockets_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_UDP_DETECTOR_H_
