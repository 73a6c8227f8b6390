// The statistics service (id 41): counts usage events that the front end
// reports by item id and sends the counts to the server in one frame
// (41/1, no answer) after every kStatReportEvery reports.
//
// Report body (StatRequest), two MapProperty records, each with one row
// keyed by the own user id:
//   1. counted items: item id (as tag) -> count as decimal text
//   2. once-only items: item id -> count (always 1) as decimal text
#ifndef BIZ_SERVICE_STAT_STAT_SERVICE_H_
#define BIZ_SERVICE_STAT_STAT_SERVICE_H_

#include <cstdint>
#include <map>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

constexpr uint16_t kStatCmdReport = 1;
// Count calls between two reports.
constexpr uint32_t kStatReportEvery = 100;

class IStatService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceStat;

  IStatService() : IService(kServiceId) {}

  // Counts one event of |item|. With |once| the item is reported as used
  // (count 1) however often it is counted. Any thread.
  virtual void Count(uint32_t item, bool once) = 0;
  // Posts a task that runs Report on the core thread.
  virtual void PostReport() = 0;
  // Sends the counts and starts counting afresh. Core thread.
  virtual void Report() = 0;
};

class StatRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  MapProperty counted_;
  MapProperty once_;
};

class StatService : public IStatService {
 public:
  StatService() = default;


  // IStatService
  void Count(uint32_t item, bool once) override;
  void PostReport() override;
  void Report() override;

 private:
  struct Counter {
    uint32_t once = 0;  // the flag of the first call since the last report
    uint32_t count = 0;
  };

  ~StatService() override = default;

  qbase::Lock lock_;
  uint32_t calls_ = 0;  // Count calls since the last report
  std::map<uint32_t, Counter> counters_;
};

// Runs the registered statistics service's Report.
class StatTask : public ZemTaskBase {
 public:
  void Run() override;
};

#endif  // BIZ_SERVICE_STAT_STAT_SERVICE_H_
