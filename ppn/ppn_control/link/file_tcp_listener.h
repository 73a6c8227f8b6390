// The passive side of the direct TCP path: one listening socket per local
// IPv4 address, accepted connections as unbound FileLinks until their
// handshake names a handle, and the waits for peers that are to connect
// here (moved to the relay, or closed with 5015, when the peer does not
// come in time). Engine thread only; accept and time-out handlers hold the
// engine lock.
#ifndef PPN_PPN_CONTROL_LINK_FILE_TCP_LISTENER_H_
#define PPN_PPN_CONTROL_LINK_FILE_TCP_LISTENER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "base/framework/ref_counted.h"
#include "base/framework/timer.h"
#include "base/network/nio_base.h"
#include "base/network/nio_base_tcp_libevent.h"
#include "ppn/ppn_object.h"
#include "ppn/ppn_sys.h"

namespace ppn {

class FileLink;
class FileTcpListener;
class PPNControlImpl;

// A session waiting for its peer to connect here.
class SuspendedConnection : public qbase::RefCount {
 public:
  SuspendedConnection(FileTcpListener* listener, Sys* sys, SessionData* session);
  ~SuspendedConnection() override;

  SessionData* session() const { return session_.get(); }

 private:
  void connect_accept_timeout();

  qbase::RepeatingTimer<SuspendedConnection> timer_;
  FileTcpListener* listener_;
  Sys* sys_;
  qbase::scoped_refptr<SessionData> session_;
};

class FileTcpListener : public Object, public qbase::RefCount, public qbase::NIOServerAbleInterface {
 public:
  static constexpr uint32_t kMaxPort = 49999;
  static constexpr int kBacklog = 500;

  FileTcpListener(PPNControlImpl* control, Sys* sys);
  ~FileTcpListener() override;

  const char* name() const override { return "PPN.FileTcpListener"; }
  void ConsoleSet(const std::string&, const std::string&) override {}
  std::string ConsoleQuery(const std::string& name) override;

  // Listens on every local address from tcp_listen_port up (each address
  // starting again there); false ("tcp port limited") when an address finds
  // no free port up to 49,999.
  bool CreateTcpServer();
  void Reset();
  void OnAccept(int sock) override;
  void AddSuspendedConnection(SessionData* session);
  bool HasSuspendedConnection(const std::string& handle) const { return suspended_.count(handle) != 0; }
  // Takes |link| off the unbound list; with a handle, hands it to the
  // control and ends the handle's wait.
  void BindLink(const std::string& handle, FileLink* link);
  // The wait ended without the peer: relay when the session has a usable
  // file host, else close with 5015.
  void CloseSuspendedConnection(const std::string& handle);

  size_t unbound_count() const { return unbound_.size(); }

 private:
  PPNControlImpl* control_;
  Sys* sys_;
  std::list<std::unique_ptr<qbase::TcpServer>> servers_;
  std::map<std::string, qbase::scoped_refptr<SuspendedConnection>> suspended_;
  std::list<qbase::scoped_refptr<FileLink>> unbound_;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_LINK_FILE_TCP_LISTENER_H_
