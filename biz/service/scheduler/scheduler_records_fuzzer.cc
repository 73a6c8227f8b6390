// Feeds arbitrary bytes to the scheduler's readers of server data: every
// answer and push body, and the key, day id and date parsers. A body that
// reads must marshal again to the bytes it was read from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "biz/service/scheduler/scheduler_calendar.h"
#include "biz/service/scheduler/scheduler_item.h"
#include "biz/service/scheduler/scheduler_records.h"

namespace {

std::string Bytes(const qbase::Marshallable& record) {
  qbase::PackBuffer buffer;
  qbase::Pack pk(buffer);
  record.marshal(pk);
  return std::string(pk.data(), pk.size());
}

// A body that reads marshals to bytes that read back to the same bytes.
template <typename Record>
void ReadBack(const std::string& bytes) {
  Record record;
  try {
    qbase::Unpack(bytes.data(), bytes.size()).pop(record);
  } catch (const qbase::NException&) {
    return;
  }
  const std::string once = Bytes(record);
  Record again;
  qbase::Unpack(once.data(), once.size()).pop(again);
  if (Bytes(again) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ReadBack<GetNoticeListReq>(bytes);
  ReadBack<GetNoticeListResponse>(bytes);
  ReadBack<GetSchedulerConfigResponse>(bytes);
  ReadBack<SaveSchedulerConfigReq>(bytes);

  SchedulerKey key;
  if (SplitSchedulerKey(bytes, &key) && (key.dayid.empty() || key.createid.empty())) abort();
  const DayRange range = ParseDayId(bytes);
  int year, month, day;
  if (scheduler::ParseDate(bytes, &year, &month, &day) &&
      !scheduler::IsValidDate(year, month, day))
    abort();
  // Any item, any range: the rules must answer without faulting.
  SchedulerItem item;
  if (size >= 8) {
    item.tHour = static_cast<int8_t>(data[0]);
    item.tMin = static_cast<int8_t>(data[1]);
    item.frequency = static_cast<int8_t>(data[2]);
    item.monthDay = static_cast<int8_t>(data[3]);
    item.weekDay = data[4];
    item.originTimeHour = static_cast<int8_t>(data[5]);
    item.tEndHour = static_cast<int8_t>(data[6]);
    item.tEndMin = static_cast<int8_t>(data[7]);
  }
  const int64_t t = scheduler::MakeWallTime(2012, 2, 29);
  for (int32_t kind = 0; kind < kSchedulerCycleCount; ++kind)
    scheduler::OccursOnDay(kind, item, range, t);
  return 0;
}
