// The scheduler's server side (service 330): each user's reminders and
// settings, kept in memory for as long as the stand-in runs.
//
// Bodies (little-endian; varstr = u16 length + bytes; bag = u32 count, then
// u32 tag + varstr per field):
//   1 create, 2 modify  bag; field 0x014A0001 = item key ":" user
//                       -> {varstr "", u32 now}
//   3 delete            {varstr item key ":" user, u32 0} -> {varstr "", u32 now}
//   4 notice list       {varstr user, u32 tag} -> {varstr user, u32 last tag,
//                       u32 rows, per row varstr key + bag}: every item changed
//                       after |tag| (0: every item there is); field 0x014A0022
//                       is "1" for an item there and "0" for one deleted
//   10 settings         {varstr user, u32 update time} -> {varstr "", u32 update
//                       time, bag {0x014A000E: soundalert}}
//   11 save settings    {varstr "", u32 soundalert, u32 acceptnoticetype,
//                       u32 noticefriendbirthday} -> {varstr "", u32 now}
//   20 verify time      {varstr form id, u32 0} -> {varstr form id, u32 server time}
//   21 push             {varstr item key ":" user, u32 kind}: PushSchedulerNotice
// A body that does not read gets kResultBadRequest; a key or user that is not
// the connection's own kResultForbidden.
//
// Change tags count every change, server-wide, from 1.
#ifndef TOOLS_STANDIN_SCHEDULER_HANDLER_H_
#define TOOLS_STANDIN_SCHEDULER_HANDLER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tools/standin/wire.h"

namespace standin {

class LinkServer;

constexpr uint16_t kServiceScheduler = 330;
constexpr uint16_t kCmdSchedulerCreate = 1;
constexpr uint16_t kCmdSchedulerModify = 2;
constexpr uint16_t kCmdSchedulerDelete = 3;
constexpr uint16_t kCmdSchedulerNoticeList = 4;
constexpr uint16_t kCmdSchedulerGetConfig = 10;
constexpr uint16_t kCmdSchedulerSaveConfig = 11;
constexpr uint16_t kCmdSchedulerVerifyTime = 20;
constexpr uint16_t kCmdSchedulerNotice = 21;
constexpr uint32_t kTagSchedulerKey = 0x014A0001;
constexpr uint32_t kTagSchedulerSoundAlert = 0x014A000E;
constexpr uint32_t kTagSchedulerPresent = 0x014A0022;

struct SchedulerSettingsRecord {
  uint32_t update_time = 0;
  uint32_t soundalert = 0;
  uint32_t acceptnoticetype = 0;
  uint32_t noticefriendbirthday = 0;
};

// What the scheduler handlers keep. Thread-safe.
class SchedulerBook {
 public:
  // The bags of |user|'s items by server key.
  std::map<std::string, Property> Items(const std::string& user) const;
  SchedulerSettingsRecord Settings(const std::string& user) const;
  // Command 20 answers with the stand-in's clock moved by |seconds|.
  void SetClockOffset(int64_t seconds);
  int64_t clock_offset() const;

 private:
  friend void InstallSchedulerHandlers(LinkServer* server, SchedulerBook* book);
  struct Entry {
    Property fields;
    uint32_t tag = 0;
    bool present = true;
  };

  mutable std::mutex mutex_;
  uint32_t last_tag_ = 0;
  int64_t clock_offset_ = 0;
  std::map<std::string, std::map<std::string, Entry>> items_;  // user -> key -> entry
  std::map<std::string, SchedulerSettingsRecord> settings_;
};

void InstallSchedulerHandlers(LinkServer* server, SchedulerBook* book);

// Pushes 21 {item key ":" user, kind} to every logged-in connection of
// |user|; how many got it. Any thread.
size_t PushSchedulerNotice(LinkServer* server, const std::string& user,
                           const std::string& item_key, uint32_t kind = 1);

}  // namespace standin

#endif  // TOOLS_STANDIN_SCHEDULER_HANDLER_H_
