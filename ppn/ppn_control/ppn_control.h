// The engine facade: the one object through which the service layer opens
// and closes transfer handles and moves data, and through which the links
// report back. It owns the system object, the shared UDP socket and the TCP
// listener, and keeps the per-handle data links.
//
// Threads: every operation runs on the engine thread (the thread of the
// I/O loop whose event base Initialize was given), except that Initialize
// may run on the starting thread before anything else touches the control.
// PPNNotify callbacks come on the engine thread.
//
// Not here yet: the command link to the gate (registration), the fetch link
// (connect) and UDP detection; a handle's session is set up by whoever
// stands in for them, and onReadyForConnect then makes its data link.
#ifndef PPN_PPN_CONTROL_PPN_CONTROL_H_
#define PPN_PPN_CONTROL_PPN_CONTROL_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/framework/ref_counted.h"
#include "ppn/ppn_frame.h"
#include "ppn/ppn_notify.h"
#include "ppn/ppn_sys.h"
#include "ppn/session_data.h"

struct event_base;

namespace ppn {

class DataLinkBase;
class FileLink;
class FileTcpListener;
class FileUdpLink;
class UdpCommonIO;

class PPNControlInterface : public qbase::ThreadSafeRefCount {
 public:
  virtual uint32_t Initialize(const std::string& ppnid, const PPNProperty& config, event_base* base) = 0;
  virtual uint32_t RegisterPPN(PPNNotify* notify) = 0;
  virtual uint32_t finish(const std::string& handle) = 0;
  virtual uint32_t close(const std::string& handle) = 0;
  // Bytes taken or -1 (no connected data link).
  virtual int send(const std::string& handle, const char* data, uint32_t size) = 0;
  // Bytes delivered or -1.
  virtual int recv(const std::string& handle, char* buffer, uint32_t capacity) = 0;
  virtual uint32_t SendExtendMessage(const std::string& handle, const PPNProperty& message) = 0;
  virtual bool IsConnected(const std::string& handle) = 0;
  virtual std::string GetPPNID() = 0;
  virtual bool HasHandle(const std::string& handle) = 0;
  virtual event_base* GetEventBase() = 0;
  virtual uint32_t QueryDebugInfo(std::map<std::string, std::string>& keys) = 0;
  virtual uint32_t SetDebugInfo(std::map<std::string, std::string>& keys) = 0;
  // From the links.
  virtual void onReadyForConnect(SessionData* session, const std::string& handle) = 0;
  virtual void onLinkAccepted(const std::string& handle, FileLink* link) = 0;
  virtual void onLinkClose(const std::string& handle, bool keep_session) = 0;

 protected:
  ~PPNControlInterface() override = default;
};

class PPNControlImpl : public PPNControlInterface {
 public:
  // A new control holding one reference; ReleaseInstance drops it.
  static PPNControlImpl* CreateInstance();
  static void ReleaseInstance(PPNControlImpl* control);

  // 0, or 5007 for a bad ppn id, "local_udp_common_port" or gate address.
  uint32_t Initialize(const std::string& ppnid, const PPNProperty& config, event_base* base) override;
  // Registers |notify| under "COMMAND_HANDLE", binds the shared UDP socket
  // and makes the TCP listener's servers. 0.
  uint32_t RegisterPPN(PPNNotify* notify) override;
  uint32_t finish(const std::string& handle) override;
  uint32_t close(const std::string& handle) override;
  int send(const std::string& handle, const char* data, uint32_t size) override;
  int recv(const std::string& handle, char* buffer, uint32_t capacity) override;
  uint32_t SendExtendMessage(const std::string& handle, const PPNProperty& message) override;
  bool IsConnected(const std::string& handle) override;
  std::string GetPPNID() override { return sys_.ppnid; }
  bool HasHandle(const std::string& handle) override;
  event_base* GetEventBase() override { return event_base_; }
  uint32_t QueryDebugInfo(std::map<std::string, std::string>& keys) override;
  uint32_t SetDebugInfo(std::map<std::string, std::string>& keys) override;
  void onReadyForConnect(SessionData* session, const std::string& handle) override;
  void onLinkAccepted(const std::string& handle, FileLink* link) override;
  void onLinkClose(const std::string& handle, bool keep_session) override;

  Sys* sys() { return &sys_; }
  UdpCommonIO* udp() { return udp_.get(); }
  FileTcpListener* listener() { return listener_.get(); }
  // Asks for a statistics report of the newest sample (sent by the command
  // link once it exists; until then the sample stays in the list).
  void ReportStatistics() {}

 private:
  PPNControlImpl();
  ~PPNControlImpl() override;

  void Reset();
  // The TCP link when its session is connected, else the UDP link when its
  // session is connected, else null.
  DataLinkBase* FindDataLink(const std::string& handle);
  // Drops the handle's data link; with |report| it first makes its close
  // report (code 0, the text, quiet).
  void RemoveDataLink(const std::string& handle, const char* report);

  Sys sys_;
  qbase::scoped_refptr<UdpCommonIO> udp_;
  qbase::scoped_refptr<FileTcpListener> listener_;
  std::map<std::string, qbase::scoped_refptr<FileLink>> file_links_;
  std::map<std::string, qbase::scoped_refptr<FileUdpLink>> udp_links_;
  event_base* event_base_ = nullptr;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_PPN_CONTROL_H_
