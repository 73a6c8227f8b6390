// The message-text service (id 1018): exposes the process-wide markup
// scanner to the front end and the history store. It has no network
// commands.
//
// Threads: ParseMsg may be called from any thread (the front end's main
// thread, the history search thread); scans are serialised by the scanner.
#ifndef BIZ_SERVICE_MSGHELP_MSGHELP_SERVICE_H_
#define BIZ_SERVICE_MSGHELP_MSGHELP_SERVICE_H_

#include <string>
#include <vector>

#include "biz/core/service.h"
#include "biz/service/msghelp/msg_scanner.h"

class IMsgHelpService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceMsgHelp;

  IMsgHelpService() : IService(kServiceId) {}

  // Appends the segments of |text| to |out|; false (|out| untouched) for an
  // empty text. Any thread.
  virtual bool ParseMsg(const std::wstring& text, std::vector<MsgSegment>& out) = 0;
};

class MsgHelpService : public IMsgHelpService {
 public:
  MsgHelpService() = default;

  // IMsgHelpService
  bool ParseMsg(const std::wstring& text, std::vector<MsgSegment>& out) override;

 private:
  // Releases the process-wide scanner.
  ~MsgHelpService() override;
};

#endif  // BIZ_SERVICE_MSGHELP_MSGHELP_SERVICE_H_
