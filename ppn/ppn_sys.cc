/*
 * Bodies of the system object and the engine clocks. The debug console answers from the text map,
 * then the value map. ParseProxyText turns a proxy setting into a ProxyRecord. Reset and
 * RefreshLocalIPs manage the per-registration state and the local address list, which a test can
 * pin.
 */
#include "ppn/ppn_sys.h"

#include <cstdlib>

#include "base/network/net_address.h"
#include "ppn/ppn_object.h"

namespace ppn {

// The base object has no console: both calls throw Unsupported, with code 5013 as the tests show.
void Object::ConsoleSet(const std::string&, const std::string&) { throw Unsupported(); }

std::string Object::ConsoleQuery(const std::string&) { throw Unsupported(); }

// Dividing Time's internal value by 1000 gives the milliseconds that the header declares.
uint64_t NowMs() { return static_cast<uint64_t>(qbase::Time::Now().ToInternalValue() / 1000); }

// Only the low 32 bits of the tick milliseconds are kept, so the value wraps; compare readings by
// unsigned difference.
uint32_t TickMs() { return static_cast<uint32_t>(TickUs() / 1000); }

uint64_t TickUs() { return static_cast<uint64_t>(qbase::TimeTicks::Now().ToInternalValue()); }

std::string SysBase::ConsoleQuery(const std::string& name) const {
  if (name == "help") return "info\r\n";
  // Every entry becomes a name=value line, texts first, then values, skipping any entry itself
  // named info.
  if (name == "info") {
    std::string out;
    for (const auto& [n, v] : texts_) {
      if (n != "info") out += n + "=" + v + "\r\n";
    }
    for (const std::string& n : values_.Names()) {
      if (n != "info") out += n + "=" + values_.Get(n) + "\r\n";
    }
    return out;
  }
  // A text entry hides a value of the same name.
  auto it = texts_.find(name);
  if (it != texts_.end()) return it->second;
  return values_.Get(name);
}

std::unique_ptr<ProxyRecord> ParseProxyText(const std::string& text) {
  const size_t colon = text.find(':');
  // A scheme prefix must come before the first colon, and only the three known schemes are
  // accepted.
  if (text.empty() || colon == std::string::npos) return nullptr;
  auto record = std::make_unique<ProxyRecord>();
  const std::string prefix = text.substr(0, colon);
  if (prefix == "socks4") {
    record->type = 2;
  } else if (prefix == "socks5") {
    record->type = 3;
  } else if (prefix == "http11") {
    record->type = 4;
  } else {
    return nullptr;
  }
  const std::string rest = text.substr(colon + 1);
  const size_t host_end = rest.find(':');
  if (host_end == std::string::npos) return nullptr;
  record->host = rest.substr(0, host_end);
  const std::string after_host = rest.substr(host_end + 1);
  const size_t port_end = after_host.find(':');
  // The port field goes through atoi, so a non-number or 0 fails the parse, as "socks5:h:0" does.
  record->port = static_cast<uint16_t>(atoi(after_host.substr(0, port_end).c_str()));
  if (record->port == 0) return nullptr;
  if (port_end == std::string::npos) return record;
  const std::string credentials = after_host.substr(port_end + 1);
  // The user ends at the next colon and the password takes all the rest, colons included
  // ("bob:pa:ss" gives bob and "pa:ss"). A lone user field is dropped and the record is still
  // returned.
  const size_t user_end = credentials.find(':');
  if (user_end != std::string::npos) {
    record->user = credentials.substr(0, user_end);
    record->password = credentials.substr(user_end + 1);
  }
  return record;
}

Sys::Sys() : cipher(new qbase::Encrypt_Impl) {}

Sys::~Sys() = default;

// Returns the registration state to the field defaults (net_type 1, pic_disable_udp true).
// Settings, ppnid, sessions and timeout_peers are left as they are.
void Sys::Reset() {
  dispatcher.Clear();
  local_udp_common_port = 0;
  // Addresses pinned for tests survive a reset.
  if (!fixed_local_ips_) local_ips.clear();
  external_ip = 0;
  external_port = 0;
  gate_ip = 0;
  gate_udp_cmd_port = gate_tcp_cmd_port = gate_tcp_fetch_port = 0;
  stat_ip = 0;
  stat_port = 0;
  stat_addr.clear();
  gate_id.clear();
  register_second = 0;
  session_method = offered_method = register_method = stat_method = 0;
  net_type = 1;
  session_key.clear();
  offered_pubkey.clear();
  offered_prikey.clear();
  public_key.clear();
  register_key.clear();
  stat_key.clear();
  pic_cache.clear();
  pic_force_dfs = false;
  pic_disable_udp = true;
}

void Sys::RefreshLocalIPs() {
  if (fixed_local_ips_) return;
  local_ips.clear();
  qbase::GetLocalIPList(local_ips);
}

// From here on RefreshLocalIPs and Reset leave these addresses alone.
void Sys::SetLocalIPsForTesting(const std::vector<uint32_t>& ips) {
  fixed_local_ips_ = true;
  local_ips = ips;
}

}  // namespace ppn
