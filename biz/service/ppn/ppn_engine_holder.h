// The peer-to-peer engine on a thread of its own ("dfs_task_thread", an I/O
// loop). The holder owns the thread and the control and turns every request
// into a task posted to that thread, so the control and its links are only
// ever touched there. Data moves through send and receive tasks that loop
// over the control's send and recv and report progress at most once a
// second (and once at the end of each step).
//
// Threads: Start and Stop from the owning thread (not the engine thread).
// The Post... operations from any thread. Finish calls the control
// directly on the caller's thread: the engine thread only. The notify and
// the progress callback are called on the engine thread.
#ifndef BIZ_SERVICE_PPN_PPN_ENGINE_HOLDER_H_
#define BIZ_SERVICE_PPN_PPN_ENGINE_HOLDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "base/framework/framework_thread.h"
#include "base/framework/lock.h"
#include "ppn/ppn_control/ppn_control.h"
#include "ppn/ppn_notify.h"

namespace ppn {

class IDataTransferProgressCallback {
 public:
  virtual ~IDataTransferProgressCallback() = default;
  // Bytes moved since the last report.
  virtual void OnProgress(const std::string& handle, uint64_t bytes) = 0;
  // Bytes the link took from one send task.
  virtual void OnDataSended(const std::string& handle, uint64_t bytes) = 0;
  // Bytes read; |data| is valid during the call only.
  virtual void OnDataReceived(const std::string& handle, const char* data, uint64_t length) = 0;
};

class PPNThread : public qbase::FrameworkThread {
 public:
  PPNThread() : qbase::FrameworkThread("dfs_task_thread") {}
  ~PPNThread() override { Stop(); }
};

// Largest payload of one send task and the shared receive buffer.
constexpr uint32_t kMaxTaskBytes = 0x400000;

// Microseconds between progress reports of a task (process-wide).
void SetProgressInterval(uint64_t us);

class SendBufferPool;

}  // namespace ppn

class PPNEngineHolder {
 public:
  PPNEngineHolder();
  ~PPNEngineHolder();
  PPNEngineHolder(const PPNEngineHolder&) = delete;
  PPNEngineHolder& operator=(const PPNEngineHolder&) = delete;

  // False when started already or without notify or progress callback. The
  // code Initialize returns is not examined.
  bool Start(const std::string& ppnid, const ppn::PPNProperty& config, ppn::PPNNotify* notify,
             ppn::IDataTransferProgressCallback* progress);
  void Stop();

  bool PostRegister();
  bool PostUnregister();
  void PostConnect(const std::string& handle, uint32_t type);
  void PostClose(const std::string& handle);
  void PostRecv(const std::string& handle);
  // Nothing for more than 4 MiB.
  void PostSend(const std::string& handle, const char* data, uint32_t size);
  void Finish(const std::string& handle);
  // Whether the engine is registered (read on the engine thread's behalf:
  // the command link's state word).
  bool IsRegistered();

  // Tests: runs on the starting thread right after Initialize (shorter
  // settings, ephemeral ports).
  void SetPrepareForTesting(std::function<void(ppn::PPNControlImpl*)> prepare) { prepare_ = std::move(prepare); }
  ppn::PPNControlImpl* control() const { return control_; }

 private:
  bool Post(qbase::Task* task);

  ppn::PPNControlImpl* control_ = nullptr;
  ppn::PPNNotify* notify_ = nullptr;
  std::unique_ptr<ppn::PPNThread> thread_;
  ppn::IDataTransferProgressCallback* progress_ = nullptr;
  qbase::Lock lock_;
  std::set<std::string> handles_;
  std::function<void(ppn::PPNControlImpl*)> prepare_;
  std::shared_ptr<ppn::SendBufferPool> send_buffers_;
};

#endif  // BIZ_SERVICE_PPN_PPN_ENGINE_HOLDER_H_
