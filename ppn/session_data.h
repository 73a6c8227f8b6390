// Shared records of the engine: the per-handle session, the counters and
// finished-transfer samples, and the dispatcher from a handle to the upper
// layer's PPNNotify. All of them are used on the engine thread only.
#ifndef PPN_SESSION_DATA_H_
#define PPN_SESSION_DATA_H_

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "base/framework/ref_counted.h"
#include "ppn/ppn_frame.h"
#include "ppn/ppn_notify.h"

namespace ppn {

// Transfer (service) types.
enum DATA_SERVICE_TYPE : uint32_t {
  FILE = 0,
  VOICE = 1,
  VIDEO = 2,
  PIC_SENDER = 3,
  PIC_RECEIVER = 4,
};

// Connect strategies.
enum : uint32_t {
  kConnectRelayByHost = 0,
  kDirectActive = 1,
  kDirectPassive = 2,
  kDirectUDP = 3,
};

// "FILE" ... "PIC_RECEIVER", "[UNKNOWN]".
const char* TransferTypeName(uint32_t type);
// "kConnectRelayByHost", "DIRECT_ACTIVE", "DIRECT_PASSIVE", "DIRECT_UDP", "[UNKNOWN]".
const char* ConnectModeName(uint32_t strategy);
// Dotted IP ":" port.
std::string AddressText(uint32_t ip, uint16_t port);
// Local time now as "%04d-%02d-%02d %02d:%02d:%02d.%03d".
std::string LocalTimeText();
// Decimal with "," every three digits from the right.
std::string GroupedNumber(uint64_t value);

// One finished transfer. Its marshalled form, what the statistics server
// receives, is its property map: every field under its key as text
// ("is_sender" "true"/"false", "error_code" "%u", "total_bytes" "%llu", the
// addresses under "sender_external_addr", "receiver_external_addr" and
// "filehost_addr", ...). Reading one back scans the same keys; a key that
// is missing or not a number reads as 0 (false for the flags).
class FileStatSample : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;
  PPNProperty ToProperties() const;
  void FromProperties(const PPNProperty& props);
  // One "label = value\r\n" line per field.
  std::string Dump() const;

  bool is_sender = false;
  std::string ppnhandle;
  uint32_t error_code = 0;
  std::string error_msg;
  bool is_connected = false;
  bool is_use_proxy = false;
  bool is_udp_punch_try = false;
  bool is_udp_punch_success = false;
  uint32_t service_type = 0;
  uint32_t connect_strategy = 0;
  std::string sender_ppnid;
  std::string receiver_ppnid;
  std::string sender_addr;
  std::string receiver_addr;
  std::string filehost_addr;
  uint32_t average_rtt = 0;
  uint64_t total_bytes = 0;
  uint32_t time_cost = 0;
  uint32_t average_speed = 0;
  std::string finish_time;
};

// Engine counters and the samples of finished transfers.
class PPNStat : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;
  // The "stat_counter" console text.
  std::string CountersText() const;
  // The "stat_sample" console text ("NULL" without samples).
  std::string SamplesText() const;

  uint32_t ulp_initialize = 0;
  uint32_t ulp_register = 0;
  uint32_t ulp_unregister = 0;
  uint32_t ulp_connect_file = 0;
  uint32_t ulp_connect_voice = 0;
  uint32_t ulp_connect_video = 0;
  uint32_t ulp_close = 0;
  uint32_t keepalive_timeout_register = 0;
  uint32_t established_file_direct_tcp = 0;
  uint32_t established_file_direct_udp = 0;
  uint32_t established_file_host_relay = 0;
  uint32_t established_voice = 0;
  uint32_t established_video = 0;
  uint64_t sent_bytes = 0;
  uint64_t recv_bytes = 0;
  uint32_t udp_punch_try = 0;
  uint32_t udp_punch_success = 0;
  std::list<FileStatSample> samples;
};

// A peer's local address as the gate passed it on: "ip:tcp_port:udp_port".
struct PeerLocalAddress {
  uint32_t ip = 0;
  uint16_t tcp_port = 0;
  uint16_t udp_port = 0;
};

// One transfer handle, shared by its fetch link, the listener and its data
// link.
class SessionData : public qbase::RefCount {
 public:
  SessionData(const std::string& handle, uint32_t type, uint32_t strategy)
      : ppnhandle(handle), service_type(type), connect_strategy(strategy) {}

  // Dotted IP ":" port of the peer (direct TCP) and of the relay.
  std::string PeerAddressText() const { return AddressText(peer_ip, peer_port); }
  std::string FileHostText() const { return AddressText(host_ip, host_port); }
  // The relay's address can be connected to (an IP, a port other than 0
  // and 65535).
  bool HostUsable() const { return host_ip != 0 && host_port != 0 && host_port != 65535; }

  std::string ppnhandle;
  uint32_t service_type;
  uint32_t connect_strategy;
  bool connected = false;
  // The peer connected to this node before the gate's answer (set by the
  // passive handshake, read by the fetch link).
  bool peer_already_connected = false;
  PPNProperty peer_props;
  std::string peer_ppnid;
  // The peer's address for direct TCP.
  uint32_t peer_ip = 0;
  uint16_t peer_port = 0;
  std::vector<uint32_t> peer_local_ips;
  std::vector<PeerLocalAddress> peer_local_addrs;
  // The peer's address for direct UDP (the source of the accepted punch).
  uint32_t peer_udp_ip = 0;
  uint16_t peer_udp_port = 0;
  // The relay (file host) and its cipher.
  uint32_t host_ip = 0;
  uint16_t host_port = 0;
  uint32_t host_method = 0;
  std::string host_key;
  uint32_t peer_method = 0;
  std::string peer_pubkey;
  std::string host_text;
  FileStatSample sample;
};

// Handle (or "COMMAND_HANDLE") -> the upper layer's notify (not owned).
class PPNEventDispatcher {
 public:
  static constexpr const char* kCommandHandle = "COMMAND_HANDLE";

  virtual ~PPNEventDispatcher() = default;
  // 0, or 5022 when the key is taken (the present notify stays).
  uint32_t Register(const std::string& key, PPNNotify* notify);
  uint32_t Unregister(const std::string& key);
  PPNNotify* Find(const std::string& key) const;
  // Calls the key's OnClose; false when there is none.
  virtual bool OnClose(uint32_t code, const std::string& text, const std::string& key);
  void Clear() { notifies_.clear(); }
  const std::map<std::string, PPNNotify*>& notifies() const { return notifies_; }

 private:
  std::map<std::string, PPNNotify*> notifies_;
};

}  // namespace ppn

#endif  // PPN_SESSION_DATA_H_
