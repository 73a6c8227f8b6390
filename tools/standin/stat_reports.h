// Usage statistics the client reports over the link (service 41, command 1,
// no answer). Body: two maps of rows, each a uint32 row count, then per row
// a varstr key (the reporting user) and a property bag (item id as tag ->
// count as decimal text): first the counted items, then the once-only items.
//
// The link server keeps every report it accepts in a StatReportBook, with
// the body exactly as received, so tests can compare bytes:
//
//   server.link().stat_reports().WaitFor(1, 5s);
//   auto reports = server.link().stat_reports().Reports();
//   EXPECT_EQ(expected_body, reports[0].body);
#ifndef TOOLS_STANDIN_STAT_REPORTS_H_
#define TOOLS_STANDIN_STAT_REPORTS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/standin/wire.h"

namespace standin {

constexpr uint16_t kServiceStat = 41;
constexpr uint16_t kCmdStatReport = 1;

class LinkServer;

// Rows keyed by the reporting user: a map property.
using StatRows = MapProperty;

struct StatReport {
  uint64_t connection = 0;  // the link connection it came on
  std::string user;         // that connection's checked user
  std::string body;         // as received (inflated when it came compressed)
  StatRows counted;
  StatRows once;
};

// Reads the two row maps of a report body into |out|. False when the body
// is short or has bytes left over.
bool ParseStatReport(const std::string& body, StatReport* out);

// Thread-safe list of accepted reports.
class StatReportBook {
 public:
  void Add(StatReport report);
  std::vector<StatReport> Reports() const;
  void Clear();
  // Waits until at least |count| reports were accepted.
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<StatReport> reports_;
};

// Installs the 41/1 handler: a report is kept in |book| and not answered; a
// body that does not parse (or has bytes left) gets kResultBadRequest, a row
// keyed by another user than the connection's kResultForbidden (neither is
// kept).
void InstallStatHandler(LinkServer* server, StatReportBook* book);

}  // namespace standin

#endif  // TOOLS_STANDIN_STAT_REPORTS_H_
