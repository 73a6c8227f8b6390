#include "ppn/ppn_control/ppn_control.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/file_link.h"
#include "ppn/ppn_control/link/file_tcp_listener.h"
#include "ppn/ppn_control/link/file_udp_link.h"
#include "ppn/ppn_control/link/udp_common_io.h"

namespace ppn {

namespace {

std::mutex g_registry_mutex;
std::set<PPNControlImpl*>& Registry() {
  static std::set<PPNControlImpl*> registry;
  return registry;
}

bool ValidId(const std::string& id) { return !id.empty() && id.size() <= 1023; }

bool ParsePort(const std::string& text, uint16_t* port) {
  char* end = nullptr;
  const unsigned long v = strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v == 0 || v >= 65535) return false;
  *port = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

PPNControlImpl* PPNControlImpl::CreateInstance() {
  PPNControlImpl* control = new PPNControlImpl;
  control->AddRef();
  std::lock_guard<std::mutex> lock(g_registry_mutex);
  Registry().insert(control);
  return control;
}

void PPNControlImpl::ReleaseInstance(PPNControlImpl* control) {
  {
    std::lock_guard<std::mutex> lock(g_registry_mutex);
    Registry().erase(control);
  }
  control->Release();
}

PPNControlImpl::PPNControlImpl() {
  udp_ = new UdpCommonIO(this, &sys_);
  listener_ = new FileTcpListener(this, &sys_);
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::PPNControlImpl]");
  Reset();
}

PPNControlImpl::~PPNControlImpl() {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::~ppnControlImpl]");
  Reset();
}

void PPNControlImpl::Reset() {
  file_links_.clear();
  udp_links_.clear();
  listener_->Reset();
  udp_->Close();
  sys_.Reset();
}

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
  const bool ports_ok = ParsePort(config.Get("gate_udp_cmd_port"), &p1) &&
                        ParsePort(config.Get("gate_tcp_cmd_port"), &p2) &&
                        ParsePort(config.Get("gate_tcp_fetch_port"), &p3);
  sys_.gate_udp_cmd_port = p1;
  sys_.gate_tcp_cmd_port = p2;
  sys_.gate_tcp_fetch_port = p3;
  const std::string force = config.Get("force_tcp_register");
  sys_.force_tcp_register = force == "1" ? 1 : 0;
  sys_.tcp_proxy = ParseProxyText(config.Get("tcp_proxy"));
  sys_.udp_proxy = ParseProxyText(config.Get("udp_proxy"));
  if (sys_.gate_ip == 0 || !ports_ok) return kPPNErrArgument;
  if (sys_.udp_proxy && sys_.udp_proxy->type == 4) sys_.force_tcp_register = 1;

  static const uint32_t kOfferedMethods[] = {qbase::ENCRYPT_RC2_ECB, qbase::ENCRYPT_DES_ECB, qbase::ENCRYPT_CAST5_ECB};
  sys_.offered_method = kOfferedMethods[rand() % 3];
  sys_.cipher->SetMethod(static_cast<int>(sys_.offered_method));
  sys_.cipher->CreateKey(sys_.offered_pubkey, sys_.offered_prikey);

  sys_.register_method = qbase::ENCRYPT_RC2_ECB;
  std::string digest;
  sys_.cipher->SetMethod(qbase::ENCRYPT_HASH_MD5);
  sys_.cipher->Encrypt(ppnid, digest);
  sys_.public_key = digest;
  sys_.register_key = digest;
  sys_.stat_method = qbase::ENCRYPT_RC2_ECB;
  return kPPNOk;
}

uint32_t PPNControlImpl::RegisterPPN(PPNNotify* notify) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::RegisterPPN]");
  ++sys_.stat.ulp_register;
  sys_.dispatcher.Register(PPNEventDispatcher::kCommandHandle, notify);
  sys_.RefreshLocalIPs();
  if (udp_->createUdpSocket()) listener_->CreateTcpServer();
  return kPPNOk;
}

DataLinkBase* PPNControlImpl::FindDataLink(const std::string& handle) {
  auto tcp = file_links_.find(handle);
  if (tcp != file_links_.end() && tcp->second->session() && tcp->second->session()->connected)
    return tcp->second.get();
  auto udp = udp_links_.find(handle);
  if (udp != udp_links_.end() && udp->second->session() && udp->second->session()->connected)
    return udp->second.get();
  return nullptr;
}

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

uint32_t PPNControlImpl::finish(const std::string& handle) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::finish] handle=%s", handle.c_str());
  DataLinkBase* link = FindDataLink(handle);
  if (!link) return kPPNErrUnknownHandle;
  qbase::scoped_refptr<DataLinkBase> keep(link);
  link->finish();
  return kPPNOk;
}

uint32_t PPNControlImpl::close(const std::string& handle) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::close] handle=%s", handle.c_str());
  ++sys_.stat.ulp_close;
  RemoveDataLink(handle, "ulp close");
  sys_.dispatcher.Unregister(handle);
  sys_.sessions.erase(handle);
  return kPPNOk;
}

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

bool PPNControlImpl::HasHandle(const std::string& handle) {
  return listener_->HasSuspendedConnection(handle) || FindDataLink(handle) != nullptr;
}

void PPNControlImpl::onReadyForConnect(SessionData* session, const std::string& overall_handle) {
  if (!session) return;
  qbase::scoped_refptr<SessionData> keep(session);
  const std::string handle = session->ppnhandle;
  try {
    if (session->service_type == VOICE || session->service_type == VIDEO) return;
    if (session->service_type > PIC_RECEIVER) throw qbase::NException("invalid DATA_SERVICE_TYPE", 1);
    ZLOG(qbase::kLogNormal, "onReadyFor Connect, handle: %s, strategy: %d", handle.c_str(),
         static_cast<int>(session->connect_strategy));
    if (session->connect_strategy == kDirectUDP) {
      if (udp_links_.count(handle)) return;
      qbase::scoped_refptr<FileUdpLink> link(new FileUdpLink(this, &sys_, session, udp_.get(), overall_handle));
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

void PPNControlImpl::onLinkAccepted(const std::string& handle, FileLink* link) {
  if (handle.empty()) return;
  file_links_.emplace(handle, link);
}

void PPNControlImpl::onLinkClose(const std::string& handle, bool keep_session) {
  ZLOG(qbase::kLogNormal, "[ppn::PPNControlImpl::onLinkClose] handle=%s", handle.c_str());
  if (keep_session) return;
  RemoveDataLink(handle, nullptr);
  sys_.sessions.erase(handle);
}

uint32_t PPNControlImpl::QueryDebugInfo(std::map<std::string, std::string>& keys) {
  for (auto& [key, value] : keys) {
    if (key.empty()) continue;
    const size_t dot = key.find('.');
    const std::string head = key.substr(0, dot);
    const size_t colon = head.find(':');
    const std::string prefix = head.substr(0, colon);
    const std::string name = dot == std::string::npos ? key : key.substr(dot + 1);
    try {
      if (dot != std::string::npos) {
        if (prefix == "sys") {
          value = sys_.ConsoleQuery(name);
        } else if (prefix == "file_tcp_listener") {
          value = listener_->ConsoleQuery(name);
        } else if (prefix == "data_link_detail") {
          const std::string id = colon == std::string::npos ? std::string() : head.substr(colon + 1);
          Object* link = nullptr;
          if (file_links_.count(id)) {
            link = file_links_[id].get();
          } else if (udp_links_.count(id)) {
            link = udp_links_[id].get();
          } else if (file_links_.size() == 1 && udp_links_.empty()) {
            link = file_links_.begin()->second.get();
          } else if (udp_links_.size() == 1 && file_links_.empty()) {
            link = udp_links_.begin()->second.get();
          }
          if (link) value = link->ConsoleQuery(name);
        }
        continue;
      }
      if (key == "ppn_id") {
        value = sys_.ppnid;
      } else if (key == "local_address") {
        value.clear();
        for (uint32_t ip : sys_.local_ips) value += qbase::IPToString(ip) + "\r\n";
      } else if (key == "local_udp_common_port") {
        value = qbase::StringPrintf("%u", sys_.local_udp_common_port);
      } else if (key == "net_type") {
        value = sys_.net_type != 0 ? "LOC" : "WAN";
      } else if (key == "stat_counter") {
        value = sys_.stat.CountersText();
      } else if (key == "stat_sample") {
        value = sys_.stat.SamplesText();
      } else if (key == "session_data") {
        value = qbase::StringPrintf("session_num: %zu\r\n\r\n", sys_.sessions.size());
        if (!sys_.sessions.empty()) value += "<type, strategy, peer_id, ppnhandle>:\r\n";
        size_t n = 0;
        for (const auto& [handle, session] : sys_.sessions) {
          if (n++ == 50) {
            value += "...";
            break;
          }
          value += std::string(TransferTypeName(session->service_type)) + ", " +
                   ConnectModeName(session->connect_strategy) + ", " + session->peer_ppnid + ", " + handle + "\r\n";
        }
      } else if (key == "file_link") {
        value = qbase::StringPrintf("file_link_num: %zu\r\n\r\n", file_links_.size());
        if (!file_links_.empty()) value += "<strategy, ppnhandle>:\r\n";
        for (const auto& [handle, link] : file_links_) value += link->StrategyText() + ", " + handle + "\r\n";
      } else if (key == "file_udp_link") {
        value = qbase::StringPrintf("file_udp_link_num: %zu\r\n\r\n", udp_links_.size());
        if (!udp_links_.empty()) value += "ppnhandle:\r\n";
        for (const auto& [handle, link] : udp_links_) value += handle + "\r\n";
      } else if (key == "pic_force_dfs") {
        value = sys_.pic_force_dfs ? "true" : "false";
      } else if (key == "pic_disable_udp") {
        value = sys_.pic_disable_udp ? "true" : "false";
      }
    } catch (const qbase::NException& e) {
      ZLOG(qbase::kLogError, "[ppn::PPNControlImpl::QueryDebugInfo] %s", e.what());
    }
  }
  return kPPNOk;
}

uint32_t PPNControlImpl::SetDebugInfo(std::map<std::string, std::string>& keys) {
  for (auto& [key, value] : keys) {
    if (key == "pic_force_dfs") {
      sys_.pic_force_dfs = value == "true";
    } else if (key == "pic_disable_udp") {
      sys_.pic_disable_udp = value == "true";
    }
  }
  return kPPNOk;
}

}  // namespace ppn
