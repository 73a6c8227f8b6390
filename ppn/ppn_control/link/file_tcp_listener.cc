/*
 * Accepts direct TCP connections for transfers and tracks sessions waiting for their peer to
 * connect in. CreateTcpServer binds one TcpServer per local IPv4 address and records each bound
 * address in sys_->local_tcp_listen_addrs. Each accepted socket becomes a FileLink held in
 * unbound_ until BindLink takes it off and hands it to the control. AddSuspendedConnection puts a
 * timed SuspendedConnection per handle in suspended_; that wait ends either in BindLink when the
 * peer arrives or, on time-out, in CloseSuspendedConnection. Reset, also run by CreateTcpServer
 * and the destructor, drops servers, recorded addresses, waits and unbound links together.
 */
#include "ppn/ppn_control/link/file_tcp_listener.h"

#include <unistd.h>

#include <cerrno>

#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "ppn/ppn_control/link/file_link.h"
#include "ppn/ppn_control/ppn_control.h"

namespace ppn {

SuspendedConnection::SuspendedConnection(FileTcpListener* listener, Sys* sys, SessionData* session)
    : listener_(listener), sys_(sys), session_(session) {
  // The timer is repeating, but its first firing stops it, so each wait times out once after
  // connect_establish_timeout ms.
  timer_.Start(qbase::TimeDelta::FromMilliseconds(sys->connect_establish_timeout), this,
               &SuspendedConnection::connect_accept_timeout);
}

SuspendedConnection::~SuspendedConnection() { timer_.Stop(); }

void SuspendedConnection::connect_accept_timeout() {
  qbase::AutoLock lock(sys_->engine_lock);
  timer_.Stop();
  ZLOG(qbase::kLogWarning,
       "[SuspendedConnection::connect_accept_timeout] peer=%s(%s), try to connect host=%s, handle=%s",
       session_->peer_ppnid.c_str(), session_->PeerAddressText().c_str(), session_->FileHostText().c_str(),
       session_->ppnhandle.c_str());
  // CloseSuspendedConnection erases the map entry, which may hold the last reference to this
  // object and so to its session; these locals keep both alive until the call returns.
  qbase::scoped_refptr<SuspendedConnection> keep(this);
  qbase::scoped_refptr<SessionData> session = session_;
  listener_->CloseSuspendedConnection(session->ppnhandle);
}

FileTcpListener::FileTcpListener(PPNControlImpl* control, Sys* sys) : control_(control), sys_(sys) {}

FileTcpListener::~FileTcpListener() { Reset(); }

void FileTcpListener::Reset() {
  servers_.clear();
  sys_->local_tcp_listen_addrs.clear();
  suspended_.clear();
  unbound_.clear();
}

bool FileTcpListener::CreateTcpServer() {
  Reset();
  for (uint32_t ip : sys_->local_ips) {
    const std::string address = qbase::IPToString(ip);
    // Each address scans upward from tcp_listen_port on its own: with tcp_listen_port 40000 and
    // 40000 taken on the first address, it tries 40001, while the next address starts again at
    // 40000.
    for (uint32_t port = sys_->tcp_listen_port;; ++port) {
      // Failing here returns false but leaves servers already made for earlier addresses in place.
      if (port > kMaxPort) {
        ZLOG(qbase::kLogError, "[FileTcpListener::CreateTcpServer] tcp port limited");
        return false;
      }
      // errno is cleared first so a value found after construction comes from this attempt; a port
      // reporting local port 0 or a set errno is skipped, with errno cleared again for the next
      // try.
      errno = 0;
      auto server = std::make_unique<qbase::TcpServer>(control_->GetEventBase(), static_cast<uint16_t>(port),
                                                       address.c_str());
      if (server->GetLocalPort() == 0 || errno != 0) {
        errno = 0;
        continue;
      }
      if (server->Listen(kBacklog) != 0) {
        errno = 0;
        continue;
      }
      server->SetHandler(this);
      sys_->local_tcp_listen_addrs.push_back(ListenAddress{ip, server->GetLocalPort()});
      servers_.push_back(std::move(server));
      break;
    }
  }
  return true;
}

void FileTcpListener::OnAccept(int sock) {
  qbase::AutoLock lock(sys_->engine_lock);
  // unbound_ holds the link's only listener reference until BindLink removes it.
  qbase::scoped_refptr<FileLink> link(new FileLink(control_, sys_, this, sock));
  unbound_.push_back(link);
}

void FileTcpListener::AddSuspendedConnection(SessionData* session) {
  // Null sessions, handles already waiting (so the first timer is kept) and PIC_SENDER sessions
  // are ignored.
  if (!session || suspended_.count(session->ppnhandle) || session->service_type == PIC_SENDER) return;
  suspended_[session->ppnhandle] = new SuspendedConnection(this, sys_, session);
}

void FileTcpListener::BindLink(const std::string& handle, FileLink* link) {
  // Erasing from unbound_ may release the listener's last reference, so keep holds the link
  // through onLinkAccepted.
  qbase::scoped_refptr<FileLink> keep(link);
  for (auto it = unbound_.begin(); it != unbound_.end(); ++it) {
    if (it->get() == link) {
      unbound_.erase(it);
      break;
    }
  }
  // With an empty handle the link is only dropped from the list; any wait keeps running on its
  // timer.
  if (handle.empty()) return;
  control_->onLinkAccepted(handle, link);
  // Erasing the wait destroys the SuspendedConnection when nothing else holds it, and its
  // destructor stops the timer.
  suspended_.erase(handle);
}

void FileTcpListener::CloseSuspendedConnection(const std::string& handle) {
  auto it = suspended_.find(handle);
  if (it == suspended_.end()) return;
  suspended_.erase(it);
  auto session_it = sys_->sessions.find(handle);
  if (session_it == sys_->sessions.end()) return;
  qbase::scoped_refptr<SessionData> session = session_it->second;
  // A usable file host turns the failed wait into a relay attempt through the host; otherwise the
  // close is reported as a time-out.
  if (session->HostUsable()) {
    session->connect_strategy = kConnectRelayByHost;
    control_->onReadyForConnect(session.get(), std::string());
    return;
  }
  sys_->dispatcher.OnClose(kPPNErrTimeout, "[FileTcpListener::CloseSuspendedConnection] invalid host addr", handle);
  control_->onLinkClose(handle, false);
}

std::string FileTcpListener::ConsoleQuery(const std::string& item) {
  // Each answer line ends in CRLF; unknown items get an empty string.
  if (item == "help") return "local_tcp_listen_port\r\nsuspended_conn_num\r\nunbinded_link_num\r\n";
  if (item == "local_tcp_listen_port") {
    std::string s;
    for (const ListenAddress& a : sys_->local_tcp_listen_addrs) s += AddressText(a.ip, a.port) + "\r\n";
    return s;
  }
  if (item == "suspended_conn_num") return qbase::StringPrintf("%zu", suspended_.size());
  if (item == "unbinded_link_num") return qbase::StringPrintf("%zu", unbound_.size());
  return std::string();
}

}  // namespace ppn
