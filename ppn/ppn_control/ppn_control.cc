/*
 * Runs a PPN engine instance. Each instance owns the shared UDP socket, the command link, the TCP
 * file listener and the UDP detector, plus per-handle maps of fetch links, TCP file links and UDP
 * file links, all sharing one Sys state. Initialize parses the configuration into Sys, and
 * RegisterPPN binds the sockets and starts registration through the command link. connect creates
 * a session and a fetch link; onReadyForConnect later swaps the fetch link for a data link chosen
 * by the session's connect strategy. close and onLinkClose tear a handle down. Console keys are
 * split into prefix, id and name and sent to the owning object. Instances are listed in a
 * process-wide registry under a mutex.
 */
#include "ppn/ppn_control/ppn_control.h"

#include <cstdlib>
#include <ctime>
#include <mutex>
#include <set>
#include <utility>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/command_link.h"
#include "ppn/ppn_control/link/fetch_link.h"
#include "ppn/ppn_control/link/file_link.h"
#include "ppn/ppn_control/link/file_tcp_listener.h"
#include "ppn/ppn_control/link/file_udp_link.h"
#include "ppn/ppn_control/link/udp_common_io.h"
#include "ppn/ppn_control/link/udp_detector.h"

namespace ppn {

namespace {

// The mutex guards every insert and erase on the registry, which is built on first use.
std::mutex g_registry_mutex;
std::set<PPNControlImpl*>& Registry() {
  static std::set<PPNControlImpl*> registry;
  return registry;
}

// Accepts ids of 1 to 1023 characters.
bool ValidId(const std::string& id) { return !id.empty() && id.size() <= 1023; }

// The whole text must be decimal, and 0 and anything from 65535 up are refused. For example,
// "8080" passes, while "80x" and "65535" fail. A leading minus wraps to a huge value and fails
// too.
bool ParsePort(const std::string& text, uint16_t* port) {
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v == 0 || v >= 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

// "%%", "%46" and "%58" in a console key's prefix and id, in that order.
std::string DecodeKeyPart(std::string text) {
  // The replacements run in sequence. For example, "a%46b%58c" becomes "a.b:c", and "%%46" becomes
  // "." because the first step leaves "%46".
  qbase::StringReplaceAll("%%", "%", &text);
  qbase::StringReplaceAll("%46", ".", &text);
  qbase::StringReplaceAll("%58", ":", &text);
  return text;
}

// One "tcp_proxy_set: " / "udp_proxy_set: " line. The password never leaves
// the node: the gate may query this key.
std::string ProxyLine(const char* label, const ProxyRecord* proxy) {
  // A null proxy gives the label alone. The address appears only with a host, and the auth part
  // only with a user. A non-empty password shows as "******". For example: "tcp_proxy_set:
  // type=1;address=p:8080;auth=u:******".
  std::string line = label;
  if (proxy) {
    line += qbase::StringPrintf("type=%u", proxy->type);
    if (!proxy->host.empty()) line += qbase::StringPrintf(";address=%s:%u", proxy->host.c_str(), proxy->port);
    if (!proxy->user.empty()) line += ";auth=" + proxy->user + ":" + (proxy->password.empty() ? "" : "******");
  }
  return line + "\r\n";
}

}  // namespace

// The AddRef is the caller's reference, and ReleaseInstance gives it back.
PPNControlImpl* PPNControlImpl::CreateInstance() {
  PPNControlImpl* control = new PPNControlImpl;
  control->AddRef();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry().insert(control);
  return control;
}

// The instance leaves the registry under the mutex, and Release runs after the lock is dropped, so
// a destructor that may run does not run while the mutex is held.
void PPNControlImpl::ReleaseInstance(PPNControlImpl* control) {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry().erase(control);
  }
  control->Release();
}

// The socket comes first because the command link is built on it. The closing Reset gives the
// command link its route on that socket.
PPNControlImpl::PPNControlImpl() {
  udp_ = new UdpCommonIO(this, &sys_);
  command_link_ = new CommandLink(this, &sys_, udp_.get());
  listener_ = new FileTcpListener(this, &sys_);
  detector_ = new UdpDetector(this, &sys_);
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::PPNControlImpl]");
  Reset();
}

PPNControlImpl::~PPNControlImpl() {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::~ppnControlImpl]");
  // Clearing the command link first makes Reset skip both the command link's reset and the
  // re-registration of its route.
  command_link_.reset();
  Reset();
}

// Links go first, then the listener, the detector and the socket. Close empties every route, so
// the command route is added again before Sys is reset.
void PPNControlImpl::Reset() {
  if (command_link_) command_link_->Reset();
  fetch_links_.clear();
  file_links_.clear();
  udp_links_.clear();
  listener_->Reset();
  detector_->CloseSockets();
  udp_->Close();
  // The command link keeps its route on the shared socket.
  if (command_link_) udp_->RegisterHandler(PPNEventDispatcher::kCommandHandle, command_link_.get());
  sys_.Reset();
}

// The event base is stored even when the id is refused. Any failure returns kPPNErrArgument,
// possibly after some Sys fields are already set. The UDP port is optional, while gate_ip and the
// three gate ports are required.
uint32_t PPNControlImpl::Initialize(const std::string& ppnid, const PPNProperty& config, event_base* base) {
  ZLOG(qbase::kLogDetail, "[ppn::PPNControlImpl::Initialize]");
  ++sys_.stat.ulp_initialize;
  event_base_ = base;
  if (!ValidId(ppnid)) return kPPNErrArgument;
  Reset();
  sys_.Reset();
  sys_.ppnid = ppnid;
  sys_.RefreshLocalIPs();

  const std::string udp_port = config.Get("local_udp_common_port");
  if (!udp_port.empty()) {
    uint16_t port = 0;
    if (!ParsePort(udp_port, &port)) return kPPNErrArgument;
    sys_.local_udp_common_port_setting = port;
  }
  sys_.gate_ip = qbase::StringToIP(config.Get("gate_ip"));
  uint16_t p1 = 0, p2 = 0, p3 = 0;
  // The && stops at the first bad port, so the ports after it stay 0.
  const bool ports_ok = ParsePort(config.Get("gate_udp_cmd_port"), &p1) &&
                        ParsePort(config.Get("gate_tcp_cmd_port"), &p2) &&
                        ParsePort(config.Get("gate_tcp_fetch_port"), &p3);
  sys_.gate_udp_cmd_port = p1;
  sys_.gate_tcp_cmd_port = p2;
  sys_.gate_tcp_fetch_port = p3;
  const std::string force = config.Get("force_tcp_register");
  sys_.force_tcp_register = force == "1" ? 1 : 0;
  // Proxies are parsed before the gate check, so Sys holds them even when Initialize then fails; a
  // UDP proxy of type 4 forces TCP registration.
  sys_.tcp_proxy = ParseProxyText(config.Get("tcp_proxy"));
  sys_.udp_proxy = ParseProxyText(config.Get("udp_proxy"));
  if (sys_.gate_ip == 0 || !ports_ok) return kPPNErrArgument;
  if (sys_.udp_proxy && sys_.udp_proxy->type == 4) sys_.force_tcp_register = 1;

  static const uint32_t kOfferedMethods[] = {qbase::ENCRYPT_RC2_ECB, qbase::ENCRYPT_DES_ECB, qbase::ENCRYPT_CAST5_ECB};
  // One of three methods is picked at random, and a key pair is made for it.
  sys_.offered_method = kOfferedMethods[rand() % 3];
  sys_.cipher->SetMethod(static_cast<int>(sys_.offered_method));
  sys_.cipher->CreateKey(sys_.offered_pubkey, sys_.offered_prikey);

  sys_.register_method = qbase::ENCRYPT_RC2_ECB;
  std::string digest;
  // The MD5 digest of the id serves as both the public key and the register key; the cipher is
  // left set to MD5 afterwards.
  sys_.cipher->SetMethod(qbase::ENCRYPT_HASH_MD5);
  sys_.cipher->Encrypt(ppnid, digest);
  sys_.public_key = digest;
  sys_.register_key = digest;
  sys_.stat_method = qbase::ENCRYPT_RC2_ECB;
  return kPPNOk;
}

// When the shared socket cannot bind, registration, the TCP server and detection are all skipped,
// yet kPPNOk is still returned; the listener's and detector's results are not checked.
uint32_t PPNControlImpl::RegisterPPN(PPNNotify* notify) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::RegisterPPN]");
  ++sys_.stat.ulp_register;
  sys_.dispatcher.Register(PPNEventDispatcher::kCommandHandle, notify);
  sys_.RefreshLocalIPs();
  if (udp_->createUdpSocket()) {
    command_link_->RegisterPPN();
    listener_->CreateTcpServer();
    detector_->createUdpDetectSocket();
  }
  return kPPNOk;
}

// Only the command link is told; sockets and links stay.
uint32_t PPNControlImpl::UnregisterPPN() {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::UnregisterPPN]");
  ++sys_.stat.ulp_unregister;
  command_link_->Unregister();
  return kPPNOk;
}

bool PPNControlImpl::IsRegistered() { return command_link_->state() == CommandLink::kRegistered; }

void PPNControlImpl::ReportStatistics() {
  if (command_link_) command_link_->ReportStatistics();
}

// Checks run in this order: handle form, registration, handle in use. The PIC types only register
// |notify| and get no session or fetch link. With force DFS on, the close is reported at once, the
// notify is unregistered and kPPNErrGeneric is returned.
uint32_t PPNControlImpl::connect(const std::string& handle, uint32_t type, PPNNotify* notify) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::connect] handle=%s, type=%s", handle.c_str(), TransferTypeName(type));
  if (!ValidId(handle)) return kPPNErrArgument;
  if (!IsRegistered()) return kPPNErrNotRegistered;
  if (HasHandle(handle)) return kPPNErrHandleInUse;
  if (type == FILE) ++sys_.stat.ulp_connect_file;
  if (type == VOICE) ++sys_.stat.ulp_connect_voice;
  if (type == VIDEO) ++sys_.stat.ulp_connect_video;
  if (type > PIC_RECEIVER) return kPPNErrArgument;
  if (type == PIC_SENDER || type == PIC_RECEIVER) {
    sys_.dispatcher.Register(handle, notify);
    if (!sys_.pic_force_dfs) return kPPNOk;
    sys_.dispatcher.OnClose(kPPNErrGeneric, "force DFS", handle);
    sys_.dispatcher.Unregister(handle);
    return kPPNErrGeneric;
  }
  // Every new session starts with the relay-by-host strategy.
  qbase::scoped_refptr<SessionData> session(new SessionData(handle, type, kConnectRelayByHost));
  sys_.sessions[handle] = session;
  // Registered first, so that a link failing at once is heard.
  sys_.dispatcher.Register(handle, notify);
  qbase::scoped_refptr<FetchLink> link(new FetchLink(this, &sys_, session.get(), detector_.get(), udp_.get()));
  // The fetch link is kept only if its own construction did not already close the handle and
  // remove or replace the session.
  if (sys_.sessions.count(handle) && sys_.sessions[handle] == session) fetch_links_[handle] = link;
  return kPPNOk;
}

// The entry is erased before CloseReport, so anything the report triggers no longer finds the
// link; the local reference keeps it alive until then. A null |report| removes the link silently.
void PPNControlImpl::RemoveFetchLink(const std::string& handle, const char* report) {
  auto it = fetch_links_.find(handle);
  if (it == fetch_links_.end()) return;
  qbase::scoped_refptr<FetchLink> link = it->second;
  fetch_links_.erase(it);
  if (report) link->CloseReport(0, report, true);
}

// Only a link whose session is connected counts. When both exist, the TCP link is preferred over
// the UDP one.
DataLinkBase* PPNControlImpl::FindDataLink(const std::string& handle) {
  auto tcp = file_links_.find(handle);
  if (tcp != file_links_.end() && tcp->second->session() && tcp->second->session()->connected)
    return tcp->second.get();
  auto udp = udp_links_.find(handle);
  if (udp != udp_links_.end() && udp->second->session() && udp->second->session()->connected)
    return udp->second.get();
  return nullptr;
}

// |report| is used only as a flag: each link gets its own fixed text. Both maps are checked, so a
// handle with both links loses both.
void PPNControlImpl::RemoveDataLink(const std::string& handle, const char* report) {
  auto tcp = file_links_.find(handle);
  if (tcp != file_links_.end()) {
    qbase::scoped_refptr<FileLink> link = tcp->second;
    file_links_.erase(tcp);
    if (report) link->CloseReport(0, "ulp close file_link", true);
  }
  auto udp = udp_links_.find(handle);
  if (udp != udp_links_.end()) {
    qbase::scoped_refptr<FileUdpLink> link = udp->second;
    udp_links_.erase(udp);
    if (report) link->CloseReport(0, "ulp close file_udp_link", true);
  }
}

// The reference keeps the link alive through finish, even if it removes itself from its map.
uint32_t PPNControlImpl::finish(const std::string& handle) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::finish] handle=%s", handle.c_str());
  DataLinkBase* link = FindDataLink(handle);
  if (!link) return kPPNErrUnknownHandle;
  qbase::scoped_refptr<DataLinkBase> keep(link);
  link->finish();
  return kPPNOk;
}

// Always returns kPPNOk, even for an unknown handle; the session is erased last, after the links
// have reported.
uint32_t PPNControlImpl::close(const std::string& handle) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::close] handle=%s", handle.c_str());
  ++sys_.stat.ulp_close;
  RemoveFetchLink(handle, "ulp close fetch_link");
  RemoveDataLink(handle, "ulp close");
  sys_.dispatcher.Unregister(handle);
  sys_.sessions.erase(handle);
  return kPPNOk;
}

// -1 means no connected data link; otherwise the link's count is returned as an int.
int PPNControlImpl::send(const std::string& handle, const char* data, uint32_t size) {
  DataLinkBase* link = FindDataLink(handle);
  if (!link) return -1;
  qbase::scoped_refptr<DataLinkBase> keep(link);
  return static_cast<int>(link->send(data, size));
}

int PPNControlImpl::recv(const std::string& handle, char* buffer, uint32_t capacity) {
  DataLinkBase* link = FindDataLink(handle);
  if (!link) return -1;
  return static_cast<int>(link->recv(buffer, capacity));
}

uint32_t PPNControlImpl::SendExtendMessage(const std::string& handle, const PPNProperty& message) {
  ZLOG(qbase::kLogDetail, "[ppn::PPNControlImpl::SendExtendMessage] handle=%s", handle.c_str());
  DataLinkBase* link = FindDataLink(handle);
  if (!link) return kPPNErrUnknownHandle;
  qbase::scoped_refptr<DataLinkBase> keep(link);
  link->SendUlpExtendMessage(message);
  return kPPNOk;
}

bool PPNControlImpl::IsConnected(const std::string& handle) { return FindDataLink(handle) != nullptr; }

// A data link that is not yet connected does not count here, but a fetch link or a suspended
// passive connection does.
bool PPNControlImpl::HasHandle(const std::string& handle) {
  return fetch_links_.count(handle) != 0 || listener_->HasSuspendedConnection(handle) ||
         FindDataLink(handle) != nullptr;
}

// The fetch link goes away for every type except PIC_SENDER, and voice and video stop there.
// kDirectUDP builds a FileUdpLink, kDirectPassive hands the session to the listener to wait for
// the peer, and relay or direct active builds a TCP FileLink. An existing link for the handle is
// kept. An NException removes the handle's data links without a report.
void PPNControlImpl::onReadyForConnect(SessionData* session, const std::string& overall_handle) {
  if (!session) return;
  qbase::scoped_refptr<SessionData> keep(session);
  const std::string handle = session->ppnhandle;
  try {
    if (session->service_type != PIC_SENDER) RemoveFetchLink(handle, nullptr);
    if (session->service_type == VOICE || session->service_type == VIDEO) return;
    if (session->service_type > PIC_RECEIVER) throw qbase::NException("invalid DATA_SERVICE_TYPE", 1);
    ZLOG(qbase::kLogNormal, "onReadyFor Connect, handle: %s, strategy: %d", handle.c_str(),
         static_cast<int>(session->connect_strategy));
    if (session->connect_strategy == kDirectUDP) {
      if (udp_links_.count(handle)) return;
      qbase::scoped_refptr<FileUdpLink> link(new FileUdpLink(this, &sys_, session, udp_.get(), overall_handle));
      // As with the TCP link below, a link that closed during construction is not stored.
      if (sys_.sessions.count(handle)) udp_links_[handle] = link;
      return;
    }
    if (file_links_.count(handle)) return;
    if (session->connect_strategy == kDirectPassive) {
      listener_->AddSuspendedConnection(session);
    } else if (session->connect_strategy == kConnectRelayByHost || session->connect_strategy == kDirectActive) {
      qbase::scoped_refptr<FileLink> link(new FileLink(this, &sys_, session, overall_handle));
      // A link that could not even connect has reported its close already.
      if (sys_.sessions.count(handle)) file_links_[handle] = link;
    }
  } catch (const qbase::NException& e) {
    ZLOG(qbase::kLogError, "[ppn::PPNControlImpl::onReadyForConnect] %s", e.what());
    RemoveDataLink(handle, nullptr);
  }
}

// Existing data links are dropped without a report before the strategy switches to relay. The
// carried bytes go to the new link only if the session survived its construction.
void PPNControlImpl::MoveToRelay(SessionData* session, std::string carried) {
  qbase::scoped_refptr<SessionData> keep(session);
  const std::string handle = session->ppnhandle;
  RemoveDataLink(handle, nullptr);
  session->connect_strategy = kConnectRelayByHost;
  qbase::scoped_refptr<FileLink> link(new FileLink(this, &sys_, session, std::string()));
  // A relay that could not even be connected to has reported its close.
  if (!sys_.sessions.count(handle)) return;
  link->CarryOver(std::move(carried));
  file_links_[handle] = link;
}

// emplace leaves any link already stored under the handle in place; an empty handle is ignored.
void PPNControlImpl::onLinkAccepted(const std::string& handle, FileLink* link) {
  if (handle.empty()) return;
  file_links_.emplace(handle, link);
}

// With |keep_session| only the fetch link goes, and the data links and the session stay.
void PPNControlImpl::onLinkClose(const std::string& handle, bool keep_session) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::onLinkClose] handle=%s", handle.c_str());
  RemoveFetchLink(handle, nullptr);
  if (keep_session) return;
  RemoveDataLink(handle, nullptr);
  sys_.sessions.erase(handle);
}

namespace {

struct ConsoleKey {
  bool has_prefix = false;
  std::string prefix;
  std::string id;
  std::string name;
};

// prefix ":" id "." name; a key without "." is a plain name.
ConsoleKey SplitConsoleKey(const std::string& key) {
  ConsoleKey k;
  const size_t dot = key.find('.');
  if (dot == std::string::npos) {
    k.name = key;
    return k;
  }
  k.has_prefix = true;
  const std::string head = key.substr(0, dot);
  const size_t colon = head.find(':');
  k.prefix = DecodeKeyPart(head.substr(0, colon));
  if (colon != std::string::npos) k.id = DecodeKeyPart(head.substr(colon + 1));
  k.name = key.substr(dot + 1);
  return k;
}

}  // namespace

// An exact id is looked up among TCP links first, then UDP links. Failing that, a single link
// across both maps is chosen whatever id was given.
Object* PPNControlImpl::DetailLink(const std::string& id) {
  if (file_links_.count(id)) return file_links_[id].get();
  if (udp_links_.count(id)) return udp_links_[id].get();
  if (file_links_.size() == 1 && udp_links_.empty()) return file_links_.begin()->second.get();
  if (udp_links_.size() == 1 && file_links_.empty()) return udp_links_.begin()->second.get();
  return nullptr;
}

// False for an unknown key, leaving |value| as it was.
bool PPNControlImpl::ConsoleAnswer(const std::string& key, std::string* value) {
  if (key == "help") {
    *value =
        "version\r\nppn_id\r\nrunning_time\r\ngate_address\r\nlocal_address\r\nlocal_udp_common_port\r\n"
        "external_address\r\nnet_type\r\nlog_level\r\nproxy_set\r\nstat_counter\r\nstat_sample\r\n"
        "session_data\r\ncommand_link.{name}\r\nfile_tcp_listener.{name}\r\nudp_detector.{name}\r\n"
        "fetch_link\r\npic_fetch_link\r\npic_force_dfs\r\npic_disable_udp\r\nfile_link\r\n"
        "file_udp_link\r\nmedia_link\r\ndata_link_detail:{id}.{name}\r\n";
  } else if (key == "version") {
    *value = qbase::StringPrintf("compiled at: %s, %s", __TIME__, __DATE__);
  } else if (key == "ppn_id") {
    *value = sys_.ppnid;
  } else if (key == "running_time") {
    // The time since the command link's state stamp, clamped at 0, is formatted as a local date
    // and time. For example, 90 seconds in a UTC zone reads "1970-01-01 00:01:30.000", and the
    // milliseconds are always 0.
    const int64_t elapsed = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(command_link_->state_stamp());
    const time_t t = static_cast<time_t>(elapsed < 0 ? 0 : elapsed);
    struct tm tm_value = {};
    localtime_r(&t, &tm_value);
    *value = qbase::StringPrintf("%04d-%02d-%02d %02d:%02d:%02d.%03d", tm_value.tm_year + 1900, tm_value.tm_mon + 1,
                                 tm_value.tm_mday, tm_value.tm_hour, tm_value.tm_min, tm_value.tm_sec, 0);
  } else if (key == "gate_address") {
    *value = qbase::StringPrintf("%s:%d", qbase::IPToString(sys_.gate_ip).c_str(), sys_.gate_udp_cmd_port);
  } else if (key == "local_address") {
    // One address per line.
    value->clear();
    for (uint32_t ip : sys_.local_ips) *value += qbase::IPToString(ip) + "\r\n";
  } else if (key == "local_udp_common_port") {
    *value = qbase::StringPrintf("%u", sys_.local_udp_common_port);
  } else if (key == "external_address") {
    *value = qbase::StringPrintf("[%s] %s:%u", command_link_->tcp() ? "TCP" : "UDP",
                                 qbase::IPToString(sys_.external_ip).c_str(), sys_.external_port);
  } else if (key == "net_type") {
    *value = sys_.net_type != 0 ? "LOC" : "WAN";
  } else if (key == "log_level") {
    *value = qbase::StringPrintf("%u", qbase::Log_Impl::GetInstance()->GetLevel());
  } else if (key == "proxy_set") {
    *value = ProxyLine("tcp_proxy_set: ", sys_.tcp_proxy.get()) + ProxyLine("udp_proxy_set: ", sys_.udp_proxy.get());
  } else if (key == "stat_counter") {
    *value = sys_.stat.CountersText();
  } else if (key == "stat_sample") {
    *value = sys_.stat.SamplesText();
  } else if (key == "session_data") {
    *value = qbase::StringPrintf("session_num: %zu\r\n\r\n", sys_.sessions.size());
    if (!sys_.sessions.empty()) *value += "<type, strategy, peer_id, ppnhandle>:\r\n";
    size_t n = 0;
    for (const auto& [handle, session] : sys_.sessions) {
      // At most 50 sessions are listed; after that "..." ends the text.
      if (n++ == 50) {
        *value += "...";
        break;
      }
      *value += std::string(TransferTypeName(session->service_type)) + ", " +
                ConnectModeName(session->connect_strategy) + ", " + session->peer_ppnid + ", " + handle + "\r\n";
    }
  } else if (key == "fetch_link") {
    *value = qbase::StringPrintf("fetch_link_num: %zu\r\n\r\n", fetch_links_.size());
    if (!fetch_links_.empty()) *value += "<type, ppnhandle>:\r\n";
    for (const auto& [handle, link] : fetch_links_) *value += link->Description() + ", " + handle + "\r\n";
  } else if (key == "file_link") {
    *value = qbase::StringPrintf("file_link_num: %zu\r\n\r\n", file_links_.size());
    if (!file_links_.empty()) *value += "<strategy, ppnhandle>:\r\n";
    for (const auto& [handle, link] : file_links_) *value += link->StrategyText() + ", " + handle + "\r\n";
  } else if (key == "file_udp_link") {
    *value = qbase::StringPrintf("file_udp_link_num: %zu\r\n\r\n", udp_links_.size());
    if (!udp_links_.empty()) *value += "ppnhandle:\r\n";
    for (const auto& [handle, link] : udp_links_) *value += handle + "\r\n";
  } else if (key == "pic_force_dfs") {
    *value = sys_.pic_force_dfs ? "true" : "false";
  } else if (key == "pic_disable_udp") {
    *value = sys_.pic_disable_udp ? "true" : "false";
  } else {
    return false;
  }
  return true;
}

// Answers each key in place. Empty keys, unknown names and unknown prefixes leave the value
// untouched, and an NException on one key is logged without stopping the rest. The result is
// always kPPNOk.
uint32_t PPNControlImpl::QueryDebugInfo(std::map<std::string, std::string>& keys) {
  for (auto& [key, value] : keys) {
    if (key.empty()) continue;
    try {
      const ConsoleKey k = SplitConsoleKey(key);
      if (!k.has_prefix) {
        ConsoleAnswer(k.name, &value);
      } else if (k.prefix == "sys") {
        value = sys_.ConsoleQuery(k.name);
      } else if (k.prefix == "command_link") {
        value = command_link_->ConsoleQuery(k.name);
      } else if (k.prefix == "file_tcp_listener") {
        value = listener_->ConsoleQuery(k.name);
      } else if (k.prefix == "udp_detector") {
        value = detector_->ConsoleQuery(k.name);
      } else if (k.prefix == "data_link_detail") {
        if (Object* link = DetailLink(k.id)) value = link->ConsoleQuery(k.name);
      }
    } catch (const qbase::NException& e) {
      ZLOG(qbase::kLogError, "[ppn::PPNControlImpl::QueryDebugInfo] %s", e.what());
    }
  }
  return kPPNOk;
}

// Plain names accept only pic_force_dfs, pic_disable_udp and log_level; the flags turn on only for
// the exact text "true". Prefixes other than udp_detector and data_link_detail are ignored. The
// result is always kPPNOk.
uint32_t PPNControlImpl::SetDebugInfo(std::map<std::string, std::string>& keys) {
  for (auto& [key, value] : keys) {
    if (key.empty()) continue;
    try {
      const ConsoleKey k = SplitConsoleKey(key);
      if (!k.has_prefix) {
        if (k.name == "pic_force_dfs") {
          sys_.pic_force_dfs = value == "true";
        } else if (k.name == "pic_disable_udp") {
          sys_.pic_disable_udp = value == "true";
        } else if (k.name == "log_level") {
          // Read as a number and answered with an empty text; the level
          // itself is the application's to set.
          char* end = nullptr;
          strtoul(value.c_str(), &end, 10);
          // The value is cleared only when the whole non-empty text is a number.
          if (!value.empty() && end && *end == '\0') value.clear();
        }
      } else if (k.prefix == "udp_detector") {
        detector_->ConsoleSet(k.name, value);
      } else if (k.prefix == "data_link_detail") {
        if (Object* link = DetailLink(k.id)) link->ConsoleSet(k.name, value);
      }
    } catch (const qbase::NException& e) {
      ZLOG(qbase::kLogError, "[ppn::PPNControlImpl::SetDebugInfo] %s", e.what());
    }
  }
  return kPPNOk;
}

}  // namespace ppn
