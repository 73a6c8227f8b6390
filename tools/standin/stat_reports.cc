/*
 * Parses usage-statistics report bodies, accepts a report only when every row belongs to the
 * sending connection's user, and keeps accepted reports in a mutex-guarded book. Adding a report
 * wakes anyone blocked in WaitFor.
 */
#include "tools/standin/stat_reports.h"

#include "tools/standin/link_server.h"
#include "tools/standin/log.h"

namespace standin {

bool ParseStatReport(const std::string& body, StatReport* out) {
  Reader r(body);
  // Both maps are cleared first, so a reused |out| never keeps rows from an earlier body.
  out->counted.clear();
  out->once.clear();
  // The once map is read only after the counted map has parsed, and any trailing byte makes the
  // whole body fail.
  return ReadMapProperty(&r, &out->counted) && ReadMapProperty(&r, &out->once) && r.left() == 0;
}

void StatReportBook::Add(StatReport report) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
  }
  // Notifying after the lock is released lets a woken WaitFor take the mutex at once. Clear sends
  // no notification.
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
  // The predicate is checked before any wait, so reports already in the book return true at once.
  // It is false only when the timeout passes with fewer than |count| reports.
  return cv_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

void InstallStatHandler(LinkServer* server, StatReportBook* book) {
  server->Handle(kServiceStat, kCmdStatReport, [book](LinkCall& call) {
    StatReport report;
    if (!ParseStatReport(call.request().body, &report)) return call.Reply(kResultBadRequest);
    for (const StatRows* rows : {&report.counted, &report.once}) {
      for (const auto& row : *rows) {
        // Each row key in both maps must equal the checked user. The first mismatch refuses the
        // whole report, so it is never kept.
        if (row.first == call.user()) continue;
        SLOG(kStandinInfo, "link: connection %llu: statistics of another user refused",
             static_cast<unsigned long long>(call.connection()));
        return call.Reply(kResultForbidden);
      }
    }
    SLOG(kStandinDetail, "link: %s reported usage statistics (%zu bytes)", call.user().c_str(),
         call.request().body.size());
    // The connection, user and raw body are filled in only after validation. The handler never
    // calls Reply on success.
    report.connection = call.connection();
    report.user = call.user();
    report.body = call.request().body;
    book->Add(std::move(report));
  });
}

}  // namespace standin
