// What the engine tells the layer above it. Every operation is called on
// the engine thread.
#ifndef PPN_PPN_NOTIFY_H_
#define PPN_PPN_NOTIFY_H_

#include <cstdint>
#include <string>

#include "base/framework/ref_counted.h"
#include "ppn/ppn_frame.h"

namespace ppn {

// Engine result codes (also the close codes of the links).
enum : uint32_t {
  kPPNOk = 0,
  kPPNErrGeneric = 1,
  kPPNErrNotRegistered = 5003,
  kPPNErrSelf = 5004,
  kPPNErrMarshal = 5005,
  kPPNErrBroken = 5006,
  kPPNErrArgument = 5007,
  kPPNErrUnsupported = 5013,
  kPPNErrTimeout = 5015,
  kPPNErrCreateClient = 5016,
  kPPNErrEncrypt = 5018,
  kPPNErrNotifyExists = 5022,
  kPPNErrHandleInUse = 5023,
  kPPNErrUnknownHandle = 5024,
  kPPNErrGateUnreachable = 5026,
  kPPNErrSendSize = 5052,
};

class PPNNotify : public qbase::ThreadSafeRefCount {
 public:
  virtual void OnRegister(uint32_t code, const std::string& text) = 0;
  virtual void OnUnregister(uint32_t code, const std::string& text) = 0;
  // "ulp_extend_message" or "sender_progress".
  virtual void OnUlpExtendMessage(const std::string& event, const PPNProperty& props) = 0;
  // The handle's data link is up.
  virtual void OnConnect(uint32_t code, const std::string& text, const std::string& handle) = 0;
  virtual void OnOther() {}
  // The handle's transfer ended: 0 finished, else an error code.
  virtual void OnClose(uint32_t code, const std::string& text, const std::string& handle) = 0;
  // Data can be read with recv.
  virtual void OnNotifyRecv(const std::string& handle) = 0;
  // The link takes more data with send.
  virtual void OnNotifySend(const std::string& handle) = 0;

 protected:
  ~PPNNotify() override = default;
};

}  // namespace ppn

#endif  // PPN_PPN_NOTIFY_H_
