#include "tools/standin/stat_reports.h"

namespace standin {

namespace {

bool ReadRows(Reader* r, StatRows* rows) {
  uint32_t count = 0;
  if (!r->U32(&count)) return false;
  // Each row takes at least six bytes (empty key, empty bag), so a count
  // beyond what is left cannot be right.
  if (count > r->left() / 6) return false;
  for (uint32_t i = 0; i < count; ++i) {
    std::string key;
    Property bag;
    if (!r->VarStr(&key) || !ReadProperty(r, &bag)) return false;
    rows->emplace_back(std::move(key), std::move(bag));
  }
  return true;
}

}  // namespace

bool ParseStatReport(const std::string& body, StatReport* out) {
  Reader r(body);
  out->counted.clear();
  out->once.clear();
  return ReadRows(&r, &out->counted) && ReadRows(&r, &out->once) && r.left() == 0;
}

void StatReportBook::Add(StatReport report) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
  }
  cv_.notify_all();
}

std::vector<StatReport> StatReportBook::Reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

void StatReportBook::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.clear();
}

bool StatReportBook::WaitFor(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

}  // namespace standin
