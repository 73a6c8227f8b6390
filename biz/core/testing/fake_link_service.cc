/*
 * Fakes the link service for tests: Send records each packed frame and answers it, and every
 * answer, push, close and connect report goes through one worker thread that calls the registered
 * ILinkSocketCallback in queue order. Answers come from the responder if one is set, else from the
 * reply table keyed by service and command; a pair with no entry is treated like one given
 * SetSilence, as both use a default Reply. After each OnPacket the worker asks IsBacklogged and,
 * if true, holds the queue until ResumeReading. Calls with no effect here are written to the
 * EventLog so tests can check their order.
 */
#include "biz/core/testing/fake_link_service.h"

#include "base/util/marshall.h"
#include "biz/core/link_socket_callback.h"
#include "biz/core/testing/test_util.h"

std::string ReplyPacket(uint16_t service, uint16_t command, uint16_t serial, uint16_t error,
                        const std::string& text) {
  LinkFrame frame(service, command);
  frame.serial_ = serial;
  frame.error_ = error;
  std::string out;
  PackLinkPacket(frame, zem_test::TextBody(text), &out);
  return out;
}

FakeLinkService::FakeLinkService(EventLog* log) : log_(log), thread_([this] { Loop(); }) {}

// quit_ is set under the lock so the worker cannot miss it between its check and its wait; queued
// actions not yet run are dropped, and one already running finishes before join returns.
FakeLinkService::~FakeLinkService() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void FakeLinkService::set_responder(Responder responder) {
  std::lock_guard<std::mutex> lock(mutex_);
  responder_ = std::move(responder);
}

void FakeLinkService::SetReply(uint16_t service, uint16_t command, std::string body,
                               uint16_t error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any earlier reply or silence for the pair.
  replies_[{service, command}] = Reply{false, std::move(body), error};
}

void FakeLinkService::SetSilence(uint16_t service, uint16_t command) {
  std::lock_guard<std::mutex> lock(mutex_);
  replies_[{service, command}] = Reply{};
}

void FakeLinkService::Push(uint16_t service, uint16_t command, uint16_t serial,
                           const std::string& key, const std::string& body, uint16_t error) {
  LinkFrame frame(service, command);
  frame.serial_ = serial;
  frame.error_ = error;
  frame.key_ = key;
  std::string packet;
  PackLinkPacket(frame, qbase::Rawmable(body.data(), body.size()), &packet);
  Deliver(std::move(packet));
}

// Due times are fixed at call time, but items run strictly in queue order, so a short delay queued
// behind a long one still waits for it.
void FakeLinkService::Queue(std::function<void()> action, int delay_ms) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delay_ms),
                      std::move(action)});
  }
  cv_.notify_all();
}

void FakeLinkService::Loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // While held_, items stay queued, but resume_ still wakes the worker.
    cv_.wait(lock, [this] { return quit_ || resume_ || (!queue_.empty() && !held_); });
    if (quit_) return;
    if (resume_) {
      // After the delivery that held the link, as the socket's I/O thread
      // runs a resume.
      resume_ = false;
      held_ = false;
      continue;
    }
    // busy_ is set before the delay so Flush does not report done while an item is taken but not
    // yet run.
    Item item = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    // Only quit_ ends the delay early; other notifications leave it running.
    cv_.wait_until(lock, item.due, [this] { return quit_; });
    if (quit_) return;
    // Runs unlocked because the callback may call back into ResumeReading or Send, which take
    // mutex_.
    lock.unlock();
    item.action();
    lock.lock();
    busy_ = false;
    cv_.notify_all();
  }
}

// True once the queue is empty and nothing runs; a held queue never empties, so Flush times out
// until ResumeReading.
bool FakeLinkService::Flush(std::chrono::seconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

std::vector<std::string> FakeLinkService::TakePackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(packets_);
  return out;
}

void FakeLinkService::Deliver(std::string packet, int delay_ms) {
  Queue(
      [this, packet = std::move(packet)] {
        // The callback is read when the item runs, so packets queued before ClearCallback are
        // dropped.
        if (ILinkSocketCallback* cb = callback_.load()) {
          qbase::Unpack up(packet.data(), packet.size());
          cb->OnPacket(up);
          if (cb->IsBacklogged()) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_ = true;
          }
        }
      },
      delay_ms);
}

void FakeLinkService::Drop(int reason, int delay_ms) {
  Queue(
      [this, reason] {
        if (ILinkSocketCallback* cb = callback_.load()) cb->OnClosed(reason);
      },
      delay_ms);
}

void FakeLinkService::Connected(int error) {
  Queue(
      [this, error] {
        if (ILinkSocketCallback* cb = callback_.load()) cb->OnConnected(error);
      },
      0);
}

void FakeLinkService::Release() {
  log_->Add("Release:1");
  delete this;
}

void FakeLinkService::OnUninit() {
  log_->Add("OnUninit:1");
}

void FakeLinkService::SetLinkState(uint32_t state) {
  log_->Add("SetLinkState:" + std::to_string(state));
}

void FakeLinkService::SetSocketName(const char* name) {
  log_->Add(std::string("SetSocketName:") + name);
}

bool FakeLinkService::CreateSocket(const std::string& name, const ProxyInfo* proxy) {
  log_->Add("CreateSocket:" + name + (proxy ? ":proxy" : ""));
  return true;
}

bool FakeLinkService::Close() {
  log_->Add("Close");
  return false;
}

void FakeLinkService::Abort() {
  log_->Add("Abort");
}

// The worker clears held_ at its next wake, after any delivery still running.
void FakeLinkService::ResumeReading() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    resume_ = true;
  }
  cv_.notify_all();
}

bool FakeLinkService::Disconnect() {
  log_->Add("Disconnect");
  return true;
}

void FakeLinkService::Send(const LinkFrame& frame, const qbase::Marshallable& body) {
  std::string packet;
  PackLinkPacket(frame, body, &packet);  // what the socket would write
  sent_count_.fetch_add(1);
  last_serial_.store(frame.serial_);
  Responder responder;
  Reply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    packets_.push_back(std::move(packet));
    responder = responder_;
    auto it = replies_.find({frame.service_id_, frame.command_id_});
    if (it != replies_.end()) reply = it->second;
  }
  if (responder) {
    responder(this, frame);
  } else if (!reply.silent) {
    // The answer repeats the request's service, command and serial.
    Push(frame.service_id_, frame.command_id_, frame.serial_, "", reply.body, reply.error);
  }
}

// Atomic so the worker reads it without taking mutex_.
void FakeLinkService::SetCallback(ILinkSocketCallback* callback) {
  callback_.store(callback);
}

void FakeLinkService::ClearCallback() {
  log_->Add("ClearCallback");
  callback_.store(nullptr);
}

void FakeLinkService::StopKeepAlive() {
  log_->Add("StopKeepAlive");
}

void FakeLinkService::OnConnectResult(bool ok) {
  log_->Add(ok ? "OnConnectResult:1" : "OnConnectResult:0");
}
