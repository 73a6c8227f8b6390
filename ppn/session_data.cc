/*
 * Bodies of the shared engine records: name and text helpers, the finished-transfer sample with
 * its property-map form and dump, the engine counters with their binary form and console texts,
 * and the handle-to-notify dispatcher. ToProperties writes each sample field as text and
 * FromProperties scans the same keys back, so the two key lists must stay in step. PPNStat writes
 * and reads its counters in one fixed order, and its texts format byte counts through
 * GroupedNumber.
 */
#include "ppn/session_data.h"

#include <sys/time.h>
#include <time.h>

#include <cstdio>

#include "base/network/net_address.h"
#include "base/util/string_util.h"

namespace ppn {

const char* TransferTypeName(uint32_t type) {
  switch (type) {
    case FILE: return "FILE";
    case VOICE: return "VOICE";
    case VIDEO: return "VIDEO";
    case PIC_SENDER: return "PIC_SENDER";
    case PIC_RECEIVER: return "PIC_RECEIVER";
    default: return "[UNKNOWN]";
  }
}

// Unlike the sample dump's names, the direct strategies appear here as DIRECT_ names.
const char* ConnectModeName(uint32_t strategy) {
  switch (strategy) {
    case kConnectRelayByHost: return "kConnectRelayByHost";
    case kDirectActive: return "DIRECT_ACTIVE";
    case kDirectPassive: return "DIRECT_PASSIVE";
    case kDirectUDP: return "DIRECT_UDP";
    default: return "[UNKNOWN]";
  }
}

namespace {

// The sample dump's strategy names.
const char* SampleStrategyName(uint32_t strategy) {
  switch (strategy) {
    case kConnectRelayByHost: return "kConnectRelayByHost";
    case kDirectActive: return "kDirectActive";
    case kDirectPassive: return "kDirectPassive";
    case kDirectUDP: return "kDirectUDP";
    default: return "[UNKNOWN]";
  }
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string AddressText(uint32_t ip, uint16_t port) { return qbase::IPPortToString(ip, port); }

std::string LocalTimeText() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm local;
  // The reentrant localtime_r fills a caller-owned tm. tm_year counts from 1900 and tm_mon from 0,
  // hence the offsets below; milliseconds come from tv_usec / 1000.
  localtime_r(&tv.tv_sec, &local);
  return qbase::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                             local.tm_sec, static_cast<int>(tv.tv_usec / 1000));
}

std::string GroupedNumber(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before each digit that leaves a multiple of three digits to its right. For
    // 1234567 (n = 7) that is before i = 1 and i = 4, giving "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

namespace {

const char* TrueFalseText(bool value) { return value ? "true" : "false"; }

// Returns 0 when the text does not start with a decimal number, so a missing key reads as 0.
uint32_t ScanU32(const std::string& text) {
  unsigned value = 0;
  return sscanf(text.c_str(), "%u", &value) == 1 ? value : 0;
}

uint64_t ScanU64(const std::string& text) {
  unsigned long long value = 0;
  return sscanf(text.c_str(), "%llu", &value) == 1 ? value : 0;
}

}  // namespace

// Numbers are written as decimal text and flags as "true"/"false". The address fields use the
// "_external_addr" keys rather than the member names.
PPNProperty FileStatSample::ToProperties() const {
  PPNProperty p;
  p.Set("is_sender", TrueFalseText(is_sender));
  p.Set("ppnhandle", ppnhandle);
  p.Set("error_code", qbase::StringPrintf("%u", error_code));
  p.Set("error_msg", error_msg);
  p.Set("is_connected", TrueFalseText(is_connected));
  p.Set("is_use_proxy", TrueFalseText(is_use_proxy));
  p.Set("is_udp_punch_try", TrueFalseText(is_udp_punch_try));
  p.Set("is_udp_punch_success", TrueFalseText(is_udp_punch_success));
  p.Set("service_type", qbase::StringPrintf("%u", service_type));
  p.Set("connect_strategy", qbase::StringPrintf("%u", connect_strategy));
  p.Set("sender_ppnid", sender_ppnid);
  p.Set("receiver_ppnid", receiver_ppnid);
  p.Set("sender_external_addr", sender_addr);
  p.Set("receiver_external_addr", receiver_addr);
  p.Set("filehost_addr", filehost_addr);
  p.Set("average_rtt", qbase::StringPrintf("%u", average_rtt));
  p.Set("total_bytes", qbase::StringPrintf("%llu", static_cast<unsigned long long>(total_bytes)));
  p.Set("time_cost", qbase::StringPrintf("%u", time_cost));
  p.Set("average_speed", qbase::StringPrintf("%u", average_speed));
  p.Set("finish_time", finish_time);
  return p;
}

void FileStatSample::FromProperties(const PPNProperty& p) {
  // A flag is true only for the exact text "true"; anything else, including a missing key, reads
  // as false.
  is_sender = p.Get("is_sender") == "true";
  ppnhandle = p.Get("ppnhandle");
  error_code = ScanU32(p.Get("error_code"));
  error_msg = p.Get("error_msg");
  is_connected = p.Get("is_connected") == "true";
  is_use_proxy = p.Get("is_use_proxy") == "true";
  is_udp_punch_try = p.Get("is_udp_punch_try") == "true";
  is_udp_punch_success = p.Get("is_udp_punch_success") == "true";
  service_type = ScanU32(p.Get("service_type"));
  connect_strategy = ScanU32(p.Get("connect_strategy"));
  sender_ppnid = p.Get("sender_ppnid");
  receiver_ppnid = p.Get("receiver_ppnid");
  sender_addr = p.Get("sender_external_addr");
  receiver_addr = p.Get("receiver_external_addr");
  filehost_addr = p.Get("filehost_addr");
  average_rtt = ScanU32(p.Get("average_rtt"));
  total_bytes = ScanU64(p.Get("total_bytes"));
  time_cost = ScanU32(p.Get("time_cost"));
  average_speed = ScanU32(p.Get("average_speed"));
  finish_time = p.Get("finish_time");
}

// The binary form is the property map's own marshal, so the receiver sees keys and texts, not raw
// fields.
void FileStatSample::marshal(qbase::Pack& pk) const { ToProperties().marshal(pk); }

// Reads a whole property map first, then takes the fields from it by key.
void FileStatSample::unmarshal(const qbase::Unpack& up) {
  PPNProperty p;
  p.unmarshal(up);
  FromProperties(p);
}

std::string FileStatSample::Dump() const {
  std::string s;
  // is_sender is printed as 1/0, while the other flags are printed as true/false.
  qbase::StringAppendF(&s, "is_sender = %d\r\n", is_sender ? 1 : 0);
  s += "ppnhandle = " + ppnhandle + "\r\n";
  qbase::StringAppendF(&s, "error_code = %u\r\n", error_code);
  s += "error_msg = " + error_msg + "\r\n";
  s += std::string("is_connected = ") + TrueFalse(is_connected) + "\r\n";
  s += std::string("is_use_proxy = ") + TrueFalse(is_use_proxy) + "\r\n";
  s += std::string("is_udp_punch_try = ") + TrueFalse(is_udp_punch_try) + "\r\n";
  s += std::string("is_udp_punch_success = ") + TrueFalse(is_udp_punch_success) + "\r\n";
  // The type and strategy are printed as names, and an unknown value prints as "[UNKNOWN]".
  s += std::string("service_type = ") + TransferTypeName(service_type) + "\r\n";
  s += std::string("connect_strategy = ") + SampleStrategyName(connect_strategy) + "\r\n";
  s += "sender_ppnid\t= " + sender_ppnid + "(" + sender_addr + ")\r\n";
  s += "receiver_ppnid\t= " + receiver_ppnid + "(" + receiver_addr + ")\r\n";
  s += "filehost_addr = " + filehost_addr + "\r\n";
  qbase::StringAppendF(&s, "average_rtt = %u\r\n", average_rtt);
  s += "total_bytes = " + GroupedNumber(total_bytes) + "\r\n";
  // time_cost and average_speed are grouped like the byte count and get their units appended.
  s += "time_cost = " + GroupedNumber(time_cost) + "ms\r\n";
  s += "average_speed = " + GroupedNumber(average_speed) + "KB/s\r\n";
  s += "finish_time = " + finish_time + "\r\n";
  return s;
}

// The order is fixed: the thirteen 32-bit counters, the two 64-bit byte counts, then the two punch
// counters. unmarshal must read in the same order, and the samples list is not part of this form.
void PPNStat::marshal(qbase::Pack& pk) const {
  for (uint32_t v : {ulp_initialize, ulp_register, ulp_unregister, ulp_connect_file,
                     ulp_connect_voice, ulp_connect_video, ulp_close, keepalive_timeout_register,
                     established_file_direct_tcp, established_file_direct_udp,
                     established_file_host_relay, established_voice, established_video})
    pk.push_uint32(v);
  pk.push_uint64(sent_bytes);
  pk.push_uint64(recv_bytes);
  pk.push_uint32(udp_punch_try);
  pk.push_uint32(udp_punch_success);
}

void PPNStat::unmarshal(const qbase::Unpack& up) {
  for (uint32_t* v : {&ulp_initialize, &ulp_register, &ulp_unregister, &ulp_connect_file,
                      &ulp_connect_voice, &ulp_connect_video, &ulp_close,
                      &keepalive_timeout_register, &established_file_direct_tcp,
                      &established_file_direct_udp, &established_file_host_relay,
                      &established_voice, &established_video})
    *v = up.pop_uint32();
  sent_bytes = up.pop_uint64();
  recv_bytes = up.pop_uint64();
  udp_punch_try = up.pop_uint32();
  udp_punch_success = up.pop_uint32();
}

// Groups the counters, with a blank line after each group; the byte counts are grouped with
// commas.
std::string PPNStat::CountersText() const {
  std::string s;
  auto line = [&s](const char* name, uint32_t v) { qbase::StringAppendF(&s, "%s = %u\r\n", name, v); };
  line("ulp_initialize", ulp_initialize);
  line("ulp_register", ulp_register);
  line("ulp_unregister", ulp_unregister);
  line("ulp_connect_file", ulp_connect_file);
  line("ulp_connect_voice", ulp_connect_voice);
  line("ulp_connect_video", ulp_connect_video);
  line("ulp_close", ulp_close);
  s += "\r\n";
  line("keepalive_timeout_register", keepalive_timeout_register);
  s += "\r\n";
  line("established_file_direct_tcp", established_file_direct_tcp);
  line("established_file_direct_udp", established_file_direct_udp);
  line("established_file_host_relay", established_file_host_relay);
  line("established_voice", established_voice);
  line("established_video", established_video);
  s += "\r\n";
  s += "sent_bytes = " + GroupedNumber(sent_bytes) + "\r\n";
  s += "recv_bytes = " + GroupedNumber(recv_bytes) + "\r\n";
  s += "\r\n";
  line("udp_punch_try", udp_punch_try);
  line("udp_punch_success", udp_punch_success);
  s += "\r\n";
  return s;
}

std::string PPNStat::SamplesText() const {
  if (samples.empty()) return "NULL";
  std::string s = qbase::StringPrintf("file_stat_sample_count = %zu\r\n\r\n", samples.size());
  size_t index = 0;
  // At most the last five samples are dumped, but each keeps its 1-based position in the list.
  // With seven samples, first is 2 and the dump shows [3] to [7].
  const size_t first = samples.size() > 5 ? samples.size() - 5 : 0;
  for (const FileStatSample& sample : samples) {
    ++index;
    if (index <= first) continue;
    qbase::StringAppendF(&s, "[%zu]\r\n", index);
    s += sample.Dump() + "\r\n";
  }
  return s;
}

uint32_t PPNEventDispatcher::Register(const std::string& key, PPNNotify* notify) {
  // emplace leaves an existing entry untouched and reports false, so the notify registered first
  // stays.
  return notifies_.emplace(key, notify).second ? kPPNOk : kPPNErrNotifyExists;
}

uint32_t PPNEventDispatcher::Unregister(const std::string& key) {
  // Erasing an absent key does nothing, and the result is still kPPNOk.
  notifies_.erase(key);
  return kPPNOk;
}

PPNNotify* PPNEventDispatcher::Find(const std::string& key) const {
  auto it = notifies_.find(key);
  return it == notifies_.end() ? nullptr : it->second;
}

// Calls only the notify registered under key, passing the key on as the handle.
bool PPNEventDispatcher::OnClose(uint32_t code, const std::string& text, const std::string& key) {
  PPNNotify* notify = Find(key);
  if (!notify) return false;
  notify->OnClose(code, text, key);
  return true;
}

}  // namespace ppn
