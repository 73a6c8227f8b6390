// A list of observers that may be changed while it is being notified.
#ifndef BASE_FRAMEWORK_OBSERVER_LIST_H_
#define BASE_FRAMEWORK_OBSERVER_LIST_H_

#include <algorithm>
#include <cstddef>
#include <vector>

namespace qbase {

// Vector of observer pointers with a notification depth. Removing during a
// notification nulls the entry, which is compacted when the outermost
// notification ends; observers added during a pass are reached in that pass.
// Single-threaded.
template <class ObserverType>
class ObserverList {
 public:
  ObserverList() = default;
  ObserverList(const ObserverList&) = delete;
  ObserverList& operator=(const ObserverList&) = delete;

  void AddObserver(ObserverType* obs) {
    if (std::find(observers_.begin(), observers_.end(), obs) == observers_.end())
      observers_.push_back(obs);
  }

  void RemoveObserver(ObserverType* obs) {
    auto it = std::find(observers_.begin(), observers_.end(), obs);
    if (it == observers_.end()) return;
    if (notify_depth_)
      *it = nullptr;
    else
      observers_.erase(it);
  }

  bool HasObserver(ObserverType* obs) const {
    return std::find(observers_.begin(), observers_.end(), obs) != observers_.end();
  }

  size_t size() const {
    return static_cast<size_t>(std::count_if(observers_.begin(), observers_.end(),
                                             [](ObserverType* o) { return o != nullptr; }));
  }

  // Calls |fn|(observer) on every live observer in index order.
  template <class Fn>
  void Notify(Fn&& fn) {
    ++notify_depth_;
    for (size_t i = 0; i < observers_.size(); ++i) {
      if (ObserverType* obs = observers_[i]) fn(obs);
    }
    if (--notify_depth_ == 0) Compact();
  }

 private:
  void Compact() {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr),
                     observers_.end());
  }

  std::vector<ObserverType*> observers_;
  int notify_depth_ = 0;
};

}  // namespace qbase

#endif  // BASE_FRAMEWORK_OBSERVER_LIST_H_
