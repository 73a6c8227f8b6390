// Two peer-to-peer services in one process for tests and benchmarks: each
// runs its own engine against the stand-in gate and relay (loopback,
// ephemeral ports, short settings), and the file commands one sends with
// SayMsg reach the other's OnSessionMessage directly, as the chat server
// would carry them. The test thread waits on the recorded events.
#ifndef BIZ_SERVICE_PPN_TESTING_PPN_SERVICE_TEST_UTIL_H_
#define BIZ_SERVICE_PPN_TESTING_PPN_SERVICE_TEST_UTIL_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "biz/service/ppn/ppn_service.h"
#include "ppn/ppn_control/testing/engine_test_util.h"
#include "tools/standin/ppn_servers.h"

namespace ppn_test {

// Every IPPNCallback event as one text line: "cmd H 1001", "recv H 0",
// "send H 0", "close H CODE", "connect H CODE", "register CODE", ...
class RecordingCallback : public IPPNCallback {
 public:
  void Release() override {}
  void OnRegister(uint32_t result, const char*) override { Add("register " + std::to_string(result)); }
  void OnUnregister(uint32_t result, const char*) override { Add("unregister " + std::to_string(result)); }
  void OnClose(const std::string& h, uint32_t result, const char*) override {
    Add("close " + h + " " + std::to_string(result));
  }
  void OnConnect(const std::string& h, uint32_t result, const char*) override {
    Add("connect " + h + " " + std::to_string(result));
  }
  void OnSessionCmd(const std::string& h, uint32_t command) override {
    std::function<void(const std::string&, uint32_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = on_command_;
      if (hook) ++hooks_running_;
    }
    if (hook) {
      hook(h, command);
      HookEnded();
    }
    Add("cmd " + h + " " + std::to_string(command));
  }
  void OnProgress(const std::string& h, uint64_t transferred, uint64_t) override {
    std::function<void(const std::string&, uint64_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      hook = on_progress_;
      if (hook) ++hooks_running_;
    }
    if (hook) {
      hook(h, transferred);
      HookEnded();
    }
  }
  void OnSendFile(const std::string& h, uint32_t result) override { Add("send " + h + " " + std::to_string(result)); }
  void OnRecvFile(const std::string& h, uint32_t result) override { Add("recv " + h + " " + std::to_string(result)); }

  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    cv_.notify_all();
  }
  bool Has(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_) {
        if (l == line) return true;
      }
      return false;
    });
  }
  // The first line starting with |prefix| (into |line|).
  bool WaitForPrefix(const std::string& prefix, std::chrono::milliseconds timeout, std::string* line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const auto& l : lines_) {
        if (l.compare(0, prefix.size(), prefix) == 0) {
          *line = l;
          return true;
        }
      }
      return false;
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Called with each command report, on the reporting thread, before the
  // line is added. Setting a hook returns once no call of a hook set before
  // still runs, so that a test's hook may use the test's locals: after
  // SetCommandHook(nullptr) nothing calls it any more. (Not to be set from
  // within a hook.)
  void SetCommandHook(std::function<void(const std::string&, uint32_t)> hook) {
    std::unique_lock<std::mutex> lock(mutex_);
    on_command_ = std::move(hook);
    hooks_idle_.wait(lock, [this] { return hooks_running_ == 0; });
  }
  // Called on the engine thread with each progress report; set as above.
  void SetProgressHook(std::function<void(const std::string&, uint64_t)> hook) {
    std::unique_lock<std::mutex> lock(mutex_);
    on_progress_ = std::move(hook);
    hooks_idle_.wait(lock, [this] { return hooks_running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  void HookEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--hooks_running_ == 0) hooks_idle_.notify_all();
  }

  std::condition_variable hooks_idle_;
  int hooks_running_ = 0;  // hook calls in progress, on any thread
  std::function<void(const std::string&, uint64_t)> on_progress_;
  std::function<void(const std::string&, uint32_t)> on_command_;
};

// One user's service. |route| delivers what it says to the other user;
// |tune|, when given, changes the engine's settings after the short ones.
class TestPeer {
 public:
  TestPeer(const std::string& user, standin::PpnServers& servers, const std::string& data_dir,
           std::function<void(const std::string& to, const Property& message)> route,
           std::function<void(ppn::Sys*)> tune = nullptr)
      : user_(user), service_(new PPNService) {
    service_->SetPrepareForTesting([tune](ppn::PPNControlImpl* control) {
      ppn::Sys* sys = control->sys();
      sys->SetLocalIPsForTesting({ppn::testing::kLoopback});
      sys->local_udp_common_port_setting = 0;
      sys->tcp_listen_port = 0;
      sys->udp_detect_port = 0;
      ppn::testing::ShortSettings(sys);
      // The gate's keep-alive keeps its usual period. Two short periods
      // without an answer count as a lost gate, and a loaded run (all cores
      // busy, ThreadSanitizer) can leave an engine unanswered for a second or
      // two; the engine then registers again and refuses connects meanwhile
      // (5003), failing a transfer that has nothing to do with the gate. The
      // loss itself is the command link's tests' business.
      sys->gate_keepalive_interval = 30000;
      if (tune) tune(sys);
    });
    FileTransferEnvironment env;
    env.say = [route](const std::string& to, const Property& message) {
      route(to, message);
      return true;
    };
    env.presence = [](const std::string&) -> uint32_t { return 1; };
    env.data_dir = data_dir;
    ok_ = service_->StartEngine(&callback_, user,
                                ppn::testing::GateConfig(servers.gate().udp_port(), servers.gate().tcp_port(),
                                                         servers.gate().fetch_port()),
                                std::move(env));
  }
  ~TestPeer() { service_->Release(); }

  bool ok() const { return ok_; }
  PPNService* service() { return service_; }
  RecordingCallback& events() { return callback_; }
  const std::string& user() const { return user_; }

 private:
  std::string user_;
  RecordingCallback callback_;
  PPNService* service_;
  bool ok_ = false;
};

}  // namespace ppn_test

#endif  // BIZ_SERVICE_PPN_TESTING_PPN_SERVICE_TEST_UTIL_H_
