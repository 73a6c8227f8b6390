/*
 * Runs a peer-to-peer engine control on its own IO message-loop thread and hands it work as posted
 * tasks. Start makes the thread and a control bound to that loop's event base; each Post method
 * wraps one engine call in a task that runs on the engine thread, where engine exceptions are
 * caught and dropped. Send tasks copy the caller's bytes into a buffer from a shared pool and give
 * it back when destroyed. Receive tasks all fill one static buffer and hand it on in pieces. Stop
 * releases the control on the engine thread before ending the loop.
 */
#include "biz/service/ppn/ppn_engine_holder.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/framework/io_message_loop.h"
#include "base/framework/message_loop.h"
#include "base/util/time.h"
#include "ppn/transfer_buffer.h"

namespace ppn {

namespace {

// Microseconds between interim progress reports; with 0, as the tests set, a report goes out
// whenever the tick has moved since the last one.
std::atomic<uint64_t> g_progress_interval_us{1000000};

uint64_t NowUs() { return TickUs(); }

class PPNRegisterTask : public qbase::Task {
 public:
  PPNRegisterTask(PPNNotify* notify, PPNControlImpl* control, bool unregister)
      : notify_(notify), control_(control), unregister_(unregister) {}
  void Run() override {
    if (!control_) return;
    try {
      if (unregister_) {
        control_->UnregisterPPN();
      } else {
        control_->RegisterPPN(notify_);
      }
    } catch (const qbase::NException&) {
    }
  }

 private:
  PPNNotify* notify_;
  PPNControlImpl* control_;
  bool unregister_;
};

class PPNConnectTask : public qbase::Task {
 public:
  PPNConnectTask(PPNNotify* notify, PPNControlImpl* control, const std::string& handle, uint32_t type, bool close)
      : notify_(notify), control_(control), handle_(handle), type_(type), close_(close) {}
  void Run() override {
    if (!control_) return;
    try {
      if (close_) {
        control_->close(handle_);
        return;
      }
      // Codes 0 and 1 count as accepted; any other code goes to OnClose with this handle.
      const uint32_t code = control_->connect(handle_, type_, notify_);
      // A refused connect is told like a failed one.
      if (code != 0 && code != 1 && notify_) notify_->OnClose(code, "connect refused", handle_);
    } catch (const qbase::NException&) {
    }
  }

 private:
  PPNNotify* notify_;
  PPNControlImpl* control_;
  std::string handle_;
  uint32_t type_;
  bool close_;
};

class PPNTransferTask : public qbase::Task {
 public:
  PPNTransferTask(const std::string& handle, uint64_t size, PPNControlImpl* control, PPNNotify* notify,
                  IDataTransferProgressCallback* progress)
      : handle_(handle), size_(size), control_(control), notify_(notify), progress_(progress) {}

  void Run() override {
    if (!control_) return;
    stamp_ = NowUs();
    try {
      Step();
    } catch (const qbase::NException&) {
    }
  }

 protected:
  virtual void Step() = 0;

  // Reports only the bytes since the last report: with done_ 300 and reported_ 100 it calls
  // OnProgress with 200, then reported_ becomes 300.
  void ReportProgress() {
    if (!notify_ || !progress_ || done_ <= reported_) return;
    progress_->OnProgress(handle_, done_ - reported_);
    reported_ = done_;
  }
  void ReportProgressIfDue() {
    const uint64_t now = NowUs();
    // stamp_ is set in Run, so the first interim report waits a whole interval from the task's
    // start.
    if (now - stamp_ <= g_progress_interval_us.load()) return;
    stamp_ = now;
    ReportProgress();
  }

  std::string handle_;
  uint64_t size_;
  uint64_t done_ = 0;
  uint64_t reported_ = 0;
  uint64_t stamp_ = 0;
  PPNControlImpl* control_;
  PPNNotify* notify_;
  IDataTransferProgressCallback* progress_;
};

}  // namespace

// Buffers of finished send tasks, for the next ones: a transfer then reuses
// the same memory instead of touching fresh pages for every piece. Tasks
// are made on the posting thread and end on the engine thread.
class SendBufferPool {
 public:
  // With no spare it returns an empty buffer; the send task's Assign then sizes it.
  TransferBuffer Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spares_.empty()) return TransferBuffer();
    TransferBuffer buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }
  void Give(TransferBuffer buffer) {
    std::lock_guard<std::mutex> lock(mutex_);
    // At most three spares are kept, and a buffer that grew past kMaxTaskBytes is dropped, so the
    // pool never holds more than three task-sized buffers.
    if (spares_.size() < kMaxSpares && buffer.capacity() <= kMaxTaskBytes) spares_.push_back(std::move(buffer));
  }

 private:
  static constexpr size_t kMaxSpares = 3;
  std::mutex mutex_;
  std::vector<TransferBuffer> spares_;
};

namespace {

class PPNSendTask : public PPNTransferTask {
 public:
  PPNSendTask(const std::string& handle, const char* data, uint32_t size, PPNControlImpl* control,
              PPNNotify* notify, IDataTransferProgressCallback* progress, std::shared_ptr<SendBufferPool> pool)
      : PPNTransferTask(handle, size <= kMaxTaskBytes ? size : 0, control, notify, progress), pool_(std::move(pool)) {
    if (size > kMaxTaskBytes) return;
    if (pool_) payload_ = pool_->Take();
    payload_.Assign(data, size);
  }
  // Runs wherever the last reference to the task drops; the shared pool pointer keeps the pool
  // alive even after the holder is gone.
  ~PPNSendTask() override {
    if (pool_) pool_->Give(std::move(payload_));
  }

 private:
  void Step() override {
    // A return of 0 ends the loop early and OnDataSended reports only what went out: for 1000
    // bytes sent as 600 then 0, it reports 600.
    while (done_ < size_) {
      const int n = control_->send(handle_, payload_.data() + done_, static_cast<uint32_t>(size_ - done_));
      if (n < 0) return;  // the handle is gone: nothing to report
      if (n == 0) break;
      done_ += static_cast<uint64_t>(n);
      ReportProgressIfDue();
    }
    ReportProgress();
    if (progress_) progress_->OnDataSended(handle_, done_);
  }

  TransferBuffer payload_;
  std::shared_ptr<SendBufferPool> pool_;
};

// Every receive task runs on the engine thread, so they share one buffer.
TransferBuffer& ReceiveBuffer() {
  // All receive tasks run on the one engine thread, so sharing is possible; the next read
  // overwrites what OnDataReceived was given.
  static TransferBuffer buffer(kMaxTaskBytes);
  return buffer;
}

class PPNRecvTask : public PPNTransferTask {
 public:
  using PPNTransferTask::PPNTransferTask;

 private:
  void Step() override {
    TransferBuffer& buffer = ReceiveBuffer();
    // Reads go in at done_; a full buffer is delivered and reading goes on, while a read smaller
    // than the space then left delivers what was gathered and ends the task.
    for (;;) {
      int n = -1;
      try {
        n = control_->recv(handle_, buffer.data() + done_, static_cast<uint32_t>(kMaxTaskBytes - done_));
      } catch (const qbase::NException&) {
        return;
      }
      if (n < 0) return;
      done_ += static_cast<uint64_t>(n);
      if (done_ == kMaxTaskBytes) {
        Deliver(buffer);
        continue;
      }
      if (static_cast<uint64_t>(n) < kMaxTaskBytes - done_) {
        if (done_ > 0) Deliver(buffer);
        return;
      }
    }
  }

  // Progress is flushed before the data is handed on, and both counters are reset so the next read
  // starts at the buffer's start.
  void Deliver(TransferBuffer& buffer) {
    ReportProgress();
    if (progress_) progress_->OnDataReceived(handle_, buffer.data(), done_);
    done_ = 0;
    reported_ = 0;
  }
};

}  // namespace

// Applies to reports made after the change, from any thread.
void SetProgressInterval(uint64_t us) { g_progress_interval_us = us; }

}  // namespace ppn

// The pool is shared with every send task, which may outlive the holder.
PPNEngineHolder::PPNEngineHolder() : send_buffers_(std::make_shared<ppn::SendBufferPool>()) {}

PPNEngineHolder::~PPNEngineHolder() { Stop(); }

bool PPNEngineHolder::Start(const std::string& ppnid, const ppn::PPNProperty& config, ppn::PPNNotify* notify,
                            ppn::IDataTransferProgressCallback* progress) {
  // A second Start, or one without both callbacks, is refused before anything is made.
  if (control_ || !notify || !progress) return false;
  notify_ = notify;
  progress_ = progress;
  thread_ = std::make_unique<ppn::PPNThread>();
  if (!thread_->StartWithLoop(qbase::MessageLoop::TYPE_IO)) {
    thread_.reset();
    return false;
  }
  control_ = ppn::PPNControlImpl::CreateInstance();
  event_base* base = thread_->message_loop()->ToIOMessageLoop()->GetEventBase();
  control_->Initialize(ppnid, config, base);
  // The prepare hook sees the control before any task is posted to it.
  if (prepare_) prepare_(control_);
  return true;
}

void PPNEngineHolder::Stop() {
  if (thread_) {
    // The control's sockets and timers belong to the engine thread: they
    // go there, before the loop ends.
    if (control_ && thread_->IsRunning()) {
      ppn::PPNControlImpl* control = control_;
      struct ReleaseTask : public qbase::Task {
        explicit ReleaseTask(ppn::PPNControlImpl* c) : control(c) {}
        void Run() override { ppn::PPNControlImpl::ReleaseInstance(control); }
        ppn::PPNControlImpl* control;
      };
      // Posted before the loop is stopped, so it runs there; clearing control_ keeps the release
      // below from running a second time.
      thread_->message_loop()->PostTask(new ReleaseTask(control));
      control_ = nullptr;
    }
    thread_->Stop();
    thread_.reset();
  }
  notify_ = nullptr;
  progress_ = nullptr;
  // Reached only when the engine thread was not running, so the control is released on the calling
  // thread.
  if (control_) {
    ppn::PPNControlImpl::ReleaseInstance(control_);
    control_ = nullptr;
  }
}

bool PPNEngineHolder::Post(qbase::Task* task) {
  // The reference frees a task that is not posted because the thread is not running; the call
  // returns true either way.
  qbase::scoped_refptr<qbase::Task> keep(task);
  if (thread_ && thread_->IsRunning()) thread_->message_loop()->PostTask(task);
  return true;
}

bool PPNEngineHolder::PostRegister() {
  if (!thread_) return false;
  return Post(new ppn::PPNRegisterTask(notify_, control_, false));
}

bool PPNEngineHolder::PostUnregister() {
  if (!thread_) return false;
  return Post(new ppn::PPNRegisterTask(notify_, control_, true));
}

void PPNEngineHolder::PostConnect(const std::string& handle, uint32_t type) {
  if (thread_) Post(new ppn::PPNConnectTask(notify_, control_, handle, type, false));
}

void PPNEngineHolder::PostClose(const std::string& handle) {
  if (thread_) Post(new ppn::PPNConnectTask(notify_, control_, handle, 0, true));
}

void PPNEngineHolder::PostRecv(const std::string& handle) {
  if (thread_) Post(new ppn::PPNRecvTask(handle, 0, control_, notify_, progress_));
}

void PPNEngineHolder::PostSend(const std::string& handle, const char* data, uint32_t size) {
  // An oversized piece is dropped without a report.
  if (!thread_ || size > ppn::kMaxTaskBytes) return;
  Post(new ppn::PPNSendTask(handle, data, size, control_, notify_, progress_, send_buffers_));
}

void PPNEngineHolder::Finish(const std::string& handle) {
  // Calls the control directly on the caller's thread rather than posting.
  if (control_) control_->finish(handle);
}

bool PPNEngineHolder::IsRegistered() { return control_ && control_->IsRegistered(); }
