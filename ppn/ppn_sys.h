// The engine's system object: settings with their defaults and the state
// that the control and every link share (engine lock, cipher, dispatcher,
// statistics, identity, addresses, session records). One per control, used
// on the engine thread; the engine lock serialises the links' timer and
// socket handlers.
#ifndef PPN_PPN_SYS_H_
#define PPN_PPN_SYS_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/encrypt/encrypt.h"
#include "base/framework/lock.h"
#include "base/framework/ref_counted.h"
#include "base/util/time.h"
#include "base/util/value_map.h"
#include "ppn/session_data.h"

namespace ppn {

// Wall clock in milliseconds (Time::Now / 1000); packets carry its low 32
// bits.
uint64_t NowMs();
// Monotonic clock in milliseconds and microseconds, for waits and round trips.
uint32_t TickMs();
uint64_t TickUs();

// The system object's construction time.
class TimeCache {
 public:
  TimeCache() : time_(qbase::Time::Now()), ticks_(qbase::TimeTicks::Now()) {}
  virtual ~TimeCache() = default;

 protected:
  qbase::Time time_;
  qbase::TimeTicks ticks_;
};

// The debug console over a value map and a text map (the engine registers
// nothing, so it answers with empty texts).
class SysBase : public TimeCache {
 public:
  ~SysBase() override = default;
  std::string ConsoleQuery(const std::string& name) const;

 protected:
  qbase::ValueMap values_;
  std::map<std::string, std::string> texts_;
};

struct ProxyRecord {
  uint32_t type = 0;  // 2 SOCKS4, 3 SOCKS5, 4 HTTP/1.1
  std::string host;
  uint16_t port = 0;
  std::string user;
  std::string password;
};

// "socks4:", "socks5:" or "http11:" host ":" port [":" user ":" password];
// null when malformed.
std::unique_ptr<ProxyRecord> ParseProxyText(const std::string& text);

struct ListenAddress {
  uint32_t ip = 0;
  uint16_t port = 0;
};

class Sys : public SysBase {
 public:
  Sys();
  ~Sys() override;
  Sys(const Sys&) = delete;
  Sys& operator=(const Sys&) = delete;

  // Clears the per-registration state (see the field comments).
  void Reset();
  // Re-reads the local IPv4 addresses (up, non-loopback), unless fixed.
  void RefreshLocalIPs();
  // Tests: use these addresses from now on instead of the machine's.
  void SetLocalIPsForTesting(const std::vector<uint32_t>& ips);

  // Settings (milliseconds where a time).
  uint16_t local_udp_common_port_setting = 6010;
  uint16_t udp_detect_port = 7010;
  uint16_t tcp_listen_port = 6010;
  uint32_t udp_register_interval = 1000;
  uint32_t udp_register_tries = 5;
  uint32_t gate_keepalive_interval = 30000;
  // First repeat of an unanswered UDP keep-alive (then ×1.2 per try).
  uint32_t gate_keepalive_retry_interval = 1000;
  // A gate reached over TCP must answer the register request within this.
  uint32_t tcp_register_timeout = 10000;
  // The gate's answer to a peer address request.
  uint32_t gate_ack_timeout = 30000;
  // UDP detection and punching: one try every interval.
  uint32_t udp_detect_interval = 300;
  uint32_t udp_punch_interval = 300;
  uint32_t connect_establish_timeout = 20000;
  uint32_t keepalive_interval = 10000;
  uint32_t idle_timeout = 10000;
  uint32_t progress_interval = 200;

  qbase::Lock engine_lock;
  qbase::scoped_refptr<qbase::Encrypt_Impl> cipher;
  PPNEventDispatcher dispatcher;
  PPNStat stat;
  std::unique_ptr<ProxyRecord> tcp_proxy;
  std::unique_ptr<ProxyRecord> udp_proxy;
  std::string ppnid;
  // Reset: 0 and empty.
  uint16_t local_udp_common_port = 0;
  std::vector<uint32_t> local_ips;
  std::list<ListenAddress> local_tcp_listen_addrs;
  uint32_t external_ip = 0;
  uint16_t external_port = 0;
  uint32_t net_type = 1;
  std::string gate_id;
  // The second word of the gate's register answer.
  uint32_t register_second = 0;
  // "ppn_stat_addr" as the gate sent it (also the statistics key).
  std::string stat_addr;
  uint32_t gate_ip = 0;
  uint16_t gate_udp_cmd_port = 0;
  uint16_t gate_tcp_cmd_port = 0;
  uint16_t gate_tcp_fetch_port = 0;
  uint8_t force_tcp_register = 0;
  uint32_t stat_ip = 0;
  uint16_t stat_port = 0;
  uint32_t session_method = 0;
  std::string session_key;
  uint32_t offered_method = 0;
  std::string offered_pubkey;
  std::string offered_prikey;
  uint32_t register_method = 0;
  std::string public_key;
  std::string register_key;
  uint32_t stat_method = 0;
  std::string stat_key;
  // Not touched by Reset.
  std::map<std::string, qbase::scoped_refptr<SessionData>> sessions;
  // Reset: emptied.
  std::map<std::string, std::string> pic_cache;
  // Not touched by Reset.
  std::set<std::string> timeout_peers;
  bool pic_force_dfs = false;
  bool pic_disable_udp = true;

 private:
  bool fixed_local_ips_ = false;
};

}  // namespace ppn

#endif  // PPN_PPN_SYS_H_
