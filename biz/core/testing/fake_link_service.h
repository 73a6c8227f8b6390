// A link service for tests: no socket; what is sent is handed to a
// responder, and replies, drops and errors are delivered to the core object
// from a thread of its own, as the real link thread does. Like the socket,
// it delivers nothing more while the core object says it is backlogged,
// until ResumeReading.
#ifndef BIZ_CORE_TESTING_FAKE_LINK_SERVICE_H_
#define BIZ_CORE_TESTING_FAKE_LINK_SERVICE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "biz/core/link_service_interface.h"
#include "biz/protocol/linkframe.h"

// Thread-safe list of event names.
class EventLog {
 public:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(events_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class FakeLinkService : public ILinkService {
 public:
  // Called on the sending thread with the frame as sent and its packet bytes.
  using Responder = std::function<void(FakeLinkService* link, const LinkFrame& frame)>;

  explicit FakeLinkService(EventLog* log);

  void set_responder(Responder responder);

  // The responder table, used for frames the responder above does not take
  // (no responder set): a frame of (service, command) is answered with
  // |body| and |error| under its own serial, or left unanswered (the waiting
  // sender times out with 408). Frames of pairs not in the table get no
  // answer. Any thread.
  void SetReply(uint16_t service, uint16_t command, std::string body, uint16_t error = 200);
  void SetSilence(uint16_t service, uint16_t command);
  // Delivers a server push of (service, command) with the chosen serial, key
  // (the sending user) and body bytes, as the link thread would.
  void Push(uint16_t service, uint16_t command, uint16_t serial, const std::string& key,
            const std::string& body, uint16_t error = 200);
  // Number of frames sent and the serial of the last one.
  int sent_count() const { return sent_count_.load(); }
  uint16_t last_serial() const { return last_serial_.load(); }
  // The packets sent so far (as the socket would write them, before the
  // cipher), oldest first; the list is emptied.
  std::vector<std::string> TakePackets();

  // Link-thread deliveries, run in order, each not before |delay_ms| after
  // the call.
  void Deliver(std::string packet, int delay_ms = 0);
  void Drop(int reason, int delay_ms = 0);
  void Connected(int error);
  // Waits until every delivery queued so far has run (also those held back
  // until the core object resumed reading), at most |timeout|; false when
  // some had not.
  bool Flush(std::chrono::seconds timeout = std::chrono::seconds(60));

  // IService
  void Release() override;
  void OnUninit() override;

  // ILinkService
  void PostPing() override {}
  void SendPing() override {}
  void SetLinkState(uint32_t state) override;
  void SetState(uint32_t) override {}
  uint32_t GetState() override { return 0; }
  uint32_t LoadLinkState() override { return 0; }
  void SetSocketName(const char* name) override;
  bool CreateSocket(const std::string& name, const ProxyInfo* proxy) override;
  bool Close() override;
  bool Connect(const std::string&, uint16_t) override { return true; }
  void Abort() override;
  bool Disconnect() override;
  void ResumeReading() override;
  void Send(const LinkFrame& frame, const qbase::Marshallable& body) override;
  void SetCallback(ILinkSocketCallback* callback) override;
  void ClearCallback() override;
  ILinkSocketCallback* GetCallback() override { return callback_.load(); }
  void StartKeepAlive() override {}
  void StopKeepAlive() override;
  void OnConnectResult(bool ok) override;
  void SetConnectResultCallback(ConnectResultCallback) override {}

 private:
  ~FakeLinkService() override;
  void Queue(std::function<void()> action, int delay_ms);
  void Loop();

  EventLog* log_;
  std::atomic<ILinkSocketCallback*> callback_{nullptr};
  std::atomic<int> sent_count_{0};
  std::atomic<uint16_t> last_serial_{0};

  std::mutex mutex_;
  std::condition_variable cv_;
  Responder responder_;
  struct Reply {
    bool silent = true;
    std::string body;
    uint16_t error = 200;
  };
  std::map<std::pair<uint16_t, uint16_t>, Reply> replies_;
  struct Item {
    std::chrono::steady_clock::time_point due;
    std::function<void()> action;
  };
  std::deque<Item> queue_;
  std::vector<std::string> packets_;
  bool busy_ = false;
  bool held_ = false;    // the callback was backlogged after a delivery
  bool resume_ = false;  // ResumeReading came; taken between deliveries
  bool quit_ = false;
  std::thread thread_;
};

// The bytes of one reply packet.
std::string ReplyPacket(uint16_t service, uint16_t command, uint16_t serial, uint16_t error,
                        const std::string& text);

#endif  // BIZ_CORE_TESTING_FAKE_LINK_SERVICE_H_
