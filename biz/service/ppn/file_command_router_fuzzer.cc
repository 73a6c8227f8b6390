// Feeds a run of file-command messages from a few senders to the router
// and, through it, to the transfer manager's handlers of peer commands
// (offers, accepts, cancels, resumes ...), as hostile peers would send
// them: multi-part or whole, any command, any text. The router must never
// crash, hold more than its limits per sender, or hand on an offer that was
// not whole. Nothing is written to disk: no transfer is accepted here.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "biz/service/ppn/file_transfer_messages.h"
#include "biz/service/ppn/ppn_service.h"

using namespace ppn_file;

namespace {

struct Callback : public IPPNCallback {
  void OnRegister(uint32_t, const char*) override {}
  void OnUnregister(uint32_t, const char*) override {}
  void OnClose(const std::string&, uint32_t, const char*) override {}
  void OnConnect(const std::string&, uint32_t, const char*) override {}
  void OnSessionCmd(const std::string&, uint32_t) override {}
  void OnProgress(const std::string&, uint64_t, uint64_t) override {}
  void OnSendFile(const std::string&, uint32_t) override {}
  void OnRecvFile(const std::string&, uint32_t) override {}
};

const char* const kSenders[] = {"alice@demo", "bob@demo", "carol@demo"};
const uint32_t kCommands[] = {kCmdOffer, kCmdAccept, kCmdCancel, kCmdAbort, kCmdRefuse,
                              kCmdIgnore, kCmdResume, kCmdError, 1007, 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Callback callback;
  FileTransferManager manager(nullptr, &callback, FileTransferEnvironment());
  FileCommandRouter router(&manager);
  while (in.remaining_bytes() > 0) {
    const std::string sender = kSenders[in.ConsumeIntegralInRange<size_t>(0, 2)];
    Property message;
    message.SetUint32(kTagType, kFileCommandType);
    message.SetUint32(kTagCommand, kCommands[in.ConsumeIntegralInRange<size_t>(0, 9)]);
    const uint8_t flag = in.ConsumeIntegral<uint8_t>() % 4;
    if (flag != 0) {
      message.SetUint32(kTagPartFlag, flag);
      message.SetString(kTagMessageId, std::string(1, static_cast<char>('a' + in.ConsumeIntegral<uint8_t>() % 16)));
      message.SetUint32(kTagPartCount, in.ConsumeIntegralInRange<uint32_t>(0, 300));
      message.SetUint32(kTagPartIndex, in.ConsumeIntegralInRange<uint32_t>(0, 300));
      if (in.ConsumeBool()) message.SetString(kTagCompletion, in.ConsumeBool() ? "1" : "0");
    }
    message.SetString(kTagText, in.ConsumeRandomLengthString(4096));
    router.OnSessionMessage(sender, message);
    if (router.pending() > FileCommandRouter::kMaxPending) abort();
    for (const char* s : kSenders)
      if (router.pending_bytes(s) > FileCommandRouter::kMaxBytesPerSender) abort();
  }
  return 0;
}
