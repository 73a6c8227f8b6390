// The engine facade: the one object through which the service layer opens
// and closes transfer handles and moves data, and through which the links
// report back. It owns the system object, the shared UDP socket, the command
// link to the gate, the TCP listener and the UDP detector, and keeps the
// per-handle fetch links and data links.
//
// Threads: every operation runs on the engine thread (the thread of the
// I/O loop whose event base Initialize was given), except that Initialize
// may run on the starting thread before anything else touches the control.
// PPNNotify callbacks come on the engine thread.
//
#ifndef PPN_PPN_CONTROL_PPN_CONTROL_H_
#define PPN_PPN_CONTROL_PPN_CONTROL_H_

#include <cstdint>
#include <map>
#include <string>

#include "base/framework/ref_counted.h"
#include "ppn/ppn_frame.h"
#include "ppn/ppn_notify.h"
#include "ppn/ppn_object.h"
#include "ppn/ppn_sys.h"
#include "ppn/session_data.h"

struct event_base;

namespace ppn {

class CommandLink;
class DataLinkBase;
class FetchLink;
class FileLink;
class FileTcpListener;
class FileUdpLink;
class UdpCommonIO;
class UdpDetector;

class PPNControlInterface : public qbase::ThreadSafeRefCount {
 public:
  virtual uint32_t Initialize(const std::string& ppnid, const PPNProperty& config, event_base* base) = 0;
  virtual uint32_t RegisterPPN(PPNNotify* notify) = 0;
  virtual uint32_t UnregisterPPN() = 0;
  // 0, or 5007 (bad handle or type), 5003 (not registered), 5023 (handle in
  // use); 1 for a picture type while pictures are forced to the file service.
  virtual uint32_t connect(const std::string& handle, uint32_t type, PPNNotify* notify) = 0;
  virtual uint32_t finish(const std::string& handle) = 0;
  virtual uint32_t close(const std::string& handle) = 0;
  // Bytes taken or -1 (no connected data link).
  virtual int send(const std::string& handle, const char* data, uint32_t size) = 0;
  // Bytes delivered or -1.
  virtual int recv(const std::string& handle, char* buffer, uint32_t capacity) = 0;
  virtual uint32_t SendExtendMessage(const std::string& handle, const PPNProperty& message) = 0;
  virtual bool IsRegistered() = 0;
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
  virtual CommandLink* GetCommandLink() = 0;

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
  // Registers |notify| under "COMMAND_HANDLE", binds the shared UDP socket,
  // starts the registration at the gate, the TCP listener's servers and the
  // detection sockets. 0; the result comes through OnRegister/OnUnregister.
  uint32_t RegisterPPN(PPNNotify* notify) override;
  uint32_t UnregisterPPN() override;
  uint32_t connect(const std::string& handle, uint32_t type, PPNNotify* notify) override;
  bool IsRegistered() override;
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
  CommandLink* GetCommandLink() override { return command_link_.get(); }

  Sys* sys() { return &sys_; }
  UdpDetector* detector() { return detector_.get(); }
  UdpCommonIO* udp() { return udp_.get(); }
  FileTcpListener* listener() { return listener_.get(); }
  // Sends the newest statistics sample to the statistics server.
  void ReportStatistics();
  // A UDP data link whose peer never spoke on it gives its handle to a relay
  // link: the UDP link is dropped without a report, and the relay link sends
  // |carried| (what the UDP link took and the peer never acknowledged) first
  // once it is connected. The session stays connected for the upper layer,
  // whose sends meanwhile wait behind |carried|. A relay that cannot be
  // reached ends with the relay link's own report. Engine thread, engine
  // lock held.
  void MoveToRelay(SessionData* session, std::string carried);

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
  // Drops the handle's fetch link; with |report| it first makes its quiet
  // close report with that text.
  void RemoveFetchLink(const std::string& handle, const char* report);
  // A console key without prefix; false when it has no answer.
  bool ConsoleAnswer(const std::string& key, std::string* value);
  // The data link a "data_link_detail" key names (or the only one).
  Object* DetailLink(const std::string& id);

  Sys sys_;
  qbase::scoped_refptr<UdpCommonIO> udp_;
  qbase::scoped_refptr<CommandLink> command_link_;
  qbase::scoped_refptr<FileTcpListener> listener_;
  qbase::scoped_refptr<UdpDetector> detector_;
  std::map<std::string, qbase::scoped_refptr<FetchLink>> fetch_links_;
  std::map<std::string, qbase::scoped_refptr<FileLink>> file_links_;
  std::map<std::string, qbase::scoped_refptr<FileUdpLink>> udp_links_;
  event_base* event_base_ = nullptr;
};

}  // namespace ppn

#endif  // PPN_PPN_CONTROL_PPN_CONTROL_H_
