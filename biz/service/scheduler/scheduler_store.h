// The local copy of the user's scheduler reminders and settings, kept in
// three small XML files beside one another:
//
//   scheduler_synctime.xml  <synctime timetag="..."/>
//   scheduler_set.xml       <schedulerset acceptnoticetype= noticefriendbirthday=
//                            updatetime= soundalert= popuframealert=/>
//   scheduler_db.xml        <scheduler>
//                             <cycle cycleid="Day">          one per cycle node
//                               <day dayid="1700000000-0">   one per day node
//                                 <create createid= rec= paperCol= ... />
//
// Items live in cycle nodes (by cycle name), day nodes (by day id) and then
// by create id, each list in the order it was filled. Files are replaced
// through a private temporary file (0600) and a rename; an attribute missing
// from a file reads as 0 or "".
//
// Thread rule: every method may be called from any thread; one lock guards
// the nodes, the sync time tag and the settings. The owning service changes
// the store on the core thread while callers query it from theirs. Nothing
// is read or written before Load, and an empty base path keeps everything
// in memory.
#ifndef BIZ_SERVICE_SCHEDULER_SCHEDULER_STORE_H_
#define BIZ_SERVICE_SCHEDULER_SCHEDULER_STORE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/property.h"
#include "biz/service/scheduler/scheduler_item.h"

// The five scheduler settings.
struct SchedulerSettings {
  uint32_t updatetime = 0;  // the server's time of the last change
  uint32_t soundalert = 0;
  uint32_t popuframealert = 0;
  uint32_t acceptnoticetype = 0;
  uint32_t noticefriendbirthday = 0;

  bool operator==(const SchedulerSettings&) const = default;
};

class SchedulerStore {
 public:
  // File kinds.
  enum FileKind { kItemsFile = 1, kSettingsFile = 2, kSyncTimeFile = 3 };

  SchedulerStore() = default;
  SchedulerStore(const SchedulerStore&) = delete;
  SchedulerStore& operator=(const SchedulerStore&) = delete;

  // The files go into the directory part of |path| (give a directory with a
  // trailing "/").
  void SetBasePath(const std::string& path);
  // The file of |kind| ("scheduler_db.xml", "scheduler_set.xml",
  // "scheduler_synctime.xml"); "" without a usable base path.
  std::string FilePath(FileKind kind) const;

  // Reads the three files once. Without a sync time tag (file missing or 0)
  // the item file is deleted and the store starts empty, so the next notice
  // list brings everything; a sync time file that does not parse gives tag 0
  // but keeps the items. A missing settings file resets the tag to 0.
  void Load();
  bool IsLoaded() const;

  // Single files. LoadSyncTime returns the tag it read (0: missing or
  // damaged) and sets it; LoadItems replaces the items (false when the file
  // is missing: items kept; or damaged: items cleared, tag reset to 0);
  // LoadSettings replaces the settings (false when missing or damaged:
  // settings kept, tag reset to 0).
  uint32_t LoadSyncTime(const std::string& path);
  bool LoadItems(const std::string& path);
  bool LoadSettings(const std::string& path);

  // Write the items, settings and sync time files, in this order (SaveAll)
  // or one by one. False when a write failed or there is no base path.
  bool SaveAll();
  bool SaveItems();
  bool SaveSettings();
  bool SaveSyncTime();

  // Store the value and rewrite its file.
  void SetSyncTimeTag(uint32_t tag);
  uint32_t GetSyncTimeTag() const;
  void SetSettings(const SchedulerSettings& settings);
  SchedulerSettings GetSettings() const;

  // Adds or overwrites the item of |record| (leading text = item key, fields
  // of the item). Refused (false) before Load, for an empty or malformed key
  // or a cycle kind (field 5) outside 0..7. With noticeEndType (field 20) 0
  // the day id becomes its start, "-" and "0" (the range stays open).
  // |stored_key| gets the key the item is kept under.
  bool AddOrUpdateItem(const StrProperty& record, std::string* stored_key = nullptr);
  // Removes the item of the key (|record|'s leading text); day and cycle
  // nodes left empty go with it. Nothing happens when anything is missing.
  void RemoveItem(const StrProperty& record);
  void RemoveItemByKey(const std::string& key);
  // The item's record with field 1 the key, 5 the kind, 6 and 7 the day
  // range, and the key as leading text. False when absent or before Load.
  bool GetItem(const std::string& key, StrProperty* out) const;

  // Calendar queries; dates as "2012-02-29" (years 1..3000) on the UTC+8
  // wall clock. All false before Load or for a date that is not valid.
  //
  // The records of the items on the day (kinds 0, 1, 2, 4, 5, 6, 7; work-day
  // items are not listed), as GetItem fills them.
  bool GetItemsOfDay(const std::string& date, std::vector<Property>* items) const;
  // The days of the month (each once, in the order found) on which an item
  // occurs.
  bool GetItemsOfMonth(const std::string& date, std::vector<uint32_t>* days) const;
  // Whether any item (work-day items on work days) occurs on the date.
  bool HasItemsOnDate(int year, int month, int day) const;

 private:
  struct DayNode {
    std::string dayid;
    std::vector<SchedulerItem> items;
  };
  struct CycleNode {
    std::string name;
    std::vector<DayNode> days;
  };

  std::string FilePathLocked(FileKind kind) const;
  CycleNode* FindCycle(int32_t kind);
  const CycleNode* FindCycle(int32_t kind) const;
  bool RemoveLocked(const std::string& key);
  bool SaveItemsLocked() const;
  bool SaveSettingsLocked() const;
  bool SaveSyncTimeLocked() const;
  bool HasItemsOnDayLocked(int year, int month, int day) const;
  void MonthDaysOfKind(int32_t kind, int year, int month, int64_t month_start,
                       int64_t next_month_start, std::vector<uint32_t>* days) const;

  mutable qbase::Lock lock_;
  std::string base_path_;
  bool loaded_ = false;
  uint32_t sync_time_tag_ = 0;
  SchedulerSettings settings_;
  std::vector<CycleNode> cycles_;
};

#endif  // BIZ_SERVICE_SCHEDULER_SCHEDULER_STORE_H_
