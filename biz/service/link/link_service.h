// The link service (id 1): owns the link socket and offers it to the core
// object and the other services, keeps the link alive with a ping every 30 s
// while logged in, and publishes the link state in the dataset "link" (row:
// the own user id, tag 0, "%u" text) for the front end.
#ifndef BIZ_SERVICE_LINK_LINK_SERVICE_H_
#define BIZ_SERVICE_LINK_LINK_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/framework/timer.h"
#include "base/util/time.h"
#include "biz/core/link_service_interface.h"
#include "biz/core/link_socket.h"
#include "biz/core/zem_task.h"

// Link frames of service 1.
enum : uint16_t {
  kLinkCommandPing = 2,
  kLinkCommandKeyExchange = 3,
};

// Dataset of the link state and its field.
inline constexpr char kLinkDataset[] = "link";
constexpr uint32_t kLinkStateTag = 0;

class LinkService : public ILinkService {
 public:
  LinkService();


  // ILinkService
  void PostPing() override;
  void SendPing() override;
  void SetLinkState(uint32_t state) override;
  void SetState(uint32_t state) override { state_.store(state); }
  uint32_t GetState() override { return state_.load(); }
  uint32_t LoadLinkState() override;
  void SetSocketName(const char* name) override;
  bool CreateSocket(const std::string& name, const ProxyInfo* proxy) override;
  bool Close() override;
  bool Connect(const std::string& host, uint16_t port) override;
  void Abort() override;
  bool Disconnect() override;
  void ResumeReading() override;
  void Send(const LinkFrame& frame, const qbase::Marshallable& body) override;
  void SetCallback(ILinkSocketCallback* callback) override;
  void ClearCallback() override;
  ILinkSocketCallback* GetCallback() override;
  // Core thread: the timer belongs to the loop of the thread that starts it.
  void StartKeepAlive() override;
  void StopKeepAlive() override;
  void OnConnectResult(bool ok) override;
  void SetConnectResultCallback(ConnectResultCallback callback) override;

  bool IsKeepAliveRunning() const { return keep_alive_ && keep_alive_->IsRunning(); }
  LinkSocket* socket() const { return socket_.get(); }

  // Tests: the keep-alive interval (30 s) and the connect time-out (10 s).
  void SetKeepAliveIntervalForTesting(qbase::TimeDelta interval) { keep_alive_interval_ = interval; }
  void SetConnectTimeoutForTesting(uint32_t seconds) { connect_timeout_s_ = seconds; }

 private:
  ~LinkService() override;

  std::unique_ptr<LinkSocket> socket_;
  std::atomic<uint32_t> state_{0};
  std::unique_ptr<qbase::Timer<LinkService, true>> keep_alive_;
  qbase::TimeDelta keep_alive_interval_ = qbase::TimeDelta::FromSeconds(30);
  uint32_t connect_timeout_s_ = 10;

  std::mutex connect_mutex_;  // guards connect_result_
  ConnectResultCallback connect_result_;
};

// Sends the keep-alive ping when the core object exists and is logged in.
class PingTask : public ZemTaskBase {
 public:
  void Run() override;
};

#endif  // BIZ_SERVICE_LINK_LINK_SERVICE_H_
