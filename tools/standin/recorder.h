// Two small thread-safe pieces every stand-in server uses for its tests:
// a list of controls taken by the first match, and a recorder of what came
// in that tests can wait on.
#ifndef TOOLS_STANDIN_RECORDER_H_
#define TOOLS_STANDIN_RECORDER_H_

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace standin {

// Controls in the order added. Take() hands out the first one |matches|
// accepts and counts down its |times| (a control with times > 0 goes when
// it reaches 0; -1 applies for ever).
template <typename Control>
class ControlList {
 public:
  void Add(const Control& control) {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.push_back(control);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    controls_.clear();
  }
  bool Take(const std::function<bool(const Control&)>& matches, Control* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = controls_.begin(); it != controls_.end(); ++it) {
      if (!matches(*it)) continue;
      *out = *it;
      if (it->times > 0 && --it->times == 0) controls_.erase(it);
      return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<Control> controls_;
};

// Events in the order recorded.
template <typename Event>
class Recorder {
 public:
  void Add(Event event) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!on_) return;
      events_.push_back(std::move(event));
    }
    cv_.notify_all();
  }
  std::vector<Event> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }
  void SetRecording(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_ = on;
  }
  // Waits until |pred| holds for the events recorded.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred,
               std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool on_ = true;
  std::vector<Event> events_;
};

}  // namespace standin

#endif  // TOOLS_STANDIN_RECORDER_H_
