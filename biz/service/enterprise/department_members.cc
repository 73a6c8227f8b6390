#include "biz/service/enterprise/department_members.h"

#include <algorithm>
#include <utility>

namespace {

// The log and the erased marks are settled once they pass this many, or
// half the sorted ids, whichever is more: the work per change stays a few
// moves of an id.
constexpr size_t kMinPending = 256;

}  // namespace

DepartmentMembers::Entry* DepartmentMembers::FindSorted(const std::string& id) {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), id,
                             [](const Entry& e, const std::string& k) { return e.id < k; });
  return it != sorted_.end() && it->id == id ? &*it : nullptr;
}

void DepartmentMembers::Insert(std::string id) {
  if (log_.empty() && (sorted_.empty() || sorted_.back().id < id)) {
    sorted_.push_back({std::move(id)});
    return;
  }
  if (Entry* e = FindSorted(id)) {
    if (e->erased) {
      e->erased = false;
      --erased_;
    }
    return;
  }
  Log(std::move(id), true);
}

void DepartmentMembers::Erase(const std::string& id) {
  if (Entry* e = FindSorted(id)) {
    if (!e->erased) {
      e->erased = true;
      ++erased_;
      if (erased_ > std::max(kMinPending, sorted_.size() - erased_)) Settle();
    }
    return;
  }
  // Not sorted: it is here only if the log put it here last.
  if (!log_.empty()) Log(id, false);
}

void DepartmentMembers::Log(std::string id, bool insert) {
  log_.push_back({std::move(id), insert});
  if (log_.size() > std::max(kMinPending, sorted_.size() / 2)) Settle();
}

void DepartmentMembers::Clear() {
  sorted_.clear();
  log_.clear();
  erased_ = 0;
}

void DepartmentMembers::Settle() {
  if (log_.empty() && erased_ == 0) return;
  // Stable, so each id's changes stay in the order made; its last one wins.
  std::stable_sort(log_.begin(), log_.end(),
                   [](const Change& a, const Change& b) { return a.id < b.id; });
  std::vector<Entry> merged;
  merged.reserve(sorted_.size() - erased_ + log_.size());
  auto old = sorted_.begin();
  auto take_old_before = [&](const std::string* limit) {
    for (; old != sorted_.end() && (!limit || old->id < *limit); ++old)
      if (!old->erased) merged.push_back({std::move(old->id)});
  };
  for (size_t i = 0; i < log_.size(); ++i) {
    if (i + 1 < log_.size() && log_[i + 1].id == log_[i].id) continue;
    if (!log_[i].insert) continue;
    take_old_before(&log_[i].id);
    merged.push_back({std::move(log_[i].id)});
  }
  take_old_before(nullptr);
  sorted_ = std::move(merged);
  log_.clear();
  erased_ = 0;
}

size_t DepartmentMembers::Size() {
  Settle();
  return sorted_.size();
}

void DepartmentMembers::AppendTo(std::vector<std::string>* out) {
  Settle();
  for (const Entry& e : sorted_) out->push_back(e.id);
}
