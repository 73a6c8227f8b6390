// Contact groups (service 25): the folders of the personal contact list.
// Their names are in the dataset "ugroup" (one row per group id printed in
// decimal, field 0x190002 = name); group "0" is the default group, with no
// row, always listed and not custom. The dataset "expand_ugroups" holds a row
// for each group expanded in the contact tree. Adds, renames and deletes go to
// the server and change the rows only on its 200; the sync push after a
// time-tag sync replaces the list and moves the "ugroup" tag.
//
// Threads: RequestGroups, AddGroup, RenameGroup and DeleteGroup may be called
// on any thread (they post a task; a new group's id is chosen when its task
// runs, so adds in a row get different ids). The Send... operations send and
// wait, on the core thread only. The readers and the expanded marks are safe
// on any thread. OnPacket runs on the core thread, and observers of "ugroup"
// hear of changes there. The core object owns the service.
#ifndef BIZ_SERVICE_GROUPS_GROUPS_SERVICE_H_
#define BIZ_SERVICE_GROUPS_GROUPS_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kUGroupDataset[] = "ugroup";
inline constexpr char kExpandUGroupsDataset[] = "expand_ugroups";
inline constexpr char kDefaultGroupId[] = "0";

constexpr uint32_t kUGroupName = 0x190002;

// Commands of service 25.
enum : uint16_t {
  kUGroupCmdAdd = 2,
  kUGroupCmdRename = 3,
  kUGroupCmdDelete = 4,
  kUGroupCmdSync = 200,
};

class IUGroupService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceUGroup;

  IUGroupService() : IService(kServiceId) {}

  virtual void RequestGroups() = 0;
  // False (nothing posted) for an empty name.
  virtual bool AddGroup(const std::string& name) = 0;
  virtual bool RenameGroup(const std::string& group_id, const std::string& name) = 0;
  virtual void DeleteGroup(const std::string& group_id) = 0;
  // The list arrives only through the sync push: this does nothing.
  virtual void DoRequestGroups() = 0;
  virtual void SendAddGroup(const std::string& group_id, const std::string& name) = 0;
  virtual void SendRenameGroup(const std::string& group_id, const std::string& name) = 0;
  virtual void SendDeleteGroup(const std::string& group_id) = 0;
  // The row ids in key order, then "0"; |by_name|: stably by name instead.
  virtual void GetGroupIds(std::vector<std::string>& out, bool by_name) = 0;
  virtual std::string GetGroupName(const std::string& group_id) = 0;
  // One more than the largest numeric row id; "1" with none.
  virtual std::string NewGroupId() = 0;
  virtual bool IsCustomGroup(const std::string& group_id) = 0;
  virtual bool IsEnabled() = 0;
  virtual bool IsGroupExpanded(const std::string& group_id) = 0;
  virtual void SetGroupExpanded(const std::string& group_id, bool expanded) = 0;
};

class UGroupService : public IUGroupService {
 public:
  UGroupService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IUGroupService
  void RequestGroups() override;
  bool AddGroup(const std::string& name) override;
  bool RenameGroup(const std::string& group_id, const std::string& name) override;
  void DeleteGroup(const std::string& group_id) override;
  void DoRequestGroups() override {}
  void SendAddGroup(const std::string& group_id, const std::string& name) override;
  void SendRenameGroup(const std::string& group_id, const std::string& name) override;
  void SendDeleteGroup(const std::string& group_id) override;
  void GetGroupIds(std::vector<std::string>& out, bool by_name) override;
  std::string GetGroupName(const std::string& group_id) override;
  std::string NewGroupId() override;
  bool IsCustomGroup(const std::string& group_id) override;
  bool IsEnabled() override { return true; }
  bool IsGroupExpanded(const std::string& group_id) override;
  void SetGroupExpanded(const std::string& group_id, bool expanded) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~UGroupService() override;

  // Sends one request; true on a 200 answer.
  bool Send(uint16_t command, const std::string& group_id, const std::string& name);

  std::atomic<uint32_t> wait_s_{10};
};

// Body of commands 2, 3 and 4 (the name is empty for a delete).
class UpdateUGroupRequest : public qbase::Marshallable {
 public:
  UpdateUGroupRequest() = default;
  UpdateUGroupRequest(std::string name, uint32_t group_id)
      : name_(std::move(name)), group_id_(group_id) {}
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(name_);
    pk.push_uint32(group_id_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    name_ = up.pop_varstr();
    group_id_ = up.pop_uint32();
  }

  std::string name_;
  uint32_t group_id_ = 0;
};

// Push 200: the whole list, group id (as the tag) -> name.
class SyncUGroupDataResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(unused_);
    pk.push_uint32(time_tag_);
    pk.push(groups_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    unused_ = up.pop_varstr();
    time_tag_ = up.pop_uint32();
    up.pop(groups_);
  }

  std::string unused_;
  uint32_t time_tag_ = 0;
  Property groups_;
};

class GetUGroupTask : public ZemTaskBase {
 public:
  void Run() override;
};

// Kinds of UpdateGroupTask.
enum : uint32_t { kUGroupTaskAdd = 0, kUGroupTaskDelete = 1, kUGroupTaskRename = 2 };

class UpdateGroupTask : public ZemTaskBase {
 public:
  // For an add, an empty |group_id| is chosen with NewGroupId when the task
  // runs.
  UpdateGroupTask(uint32_t kind, std::string group_id, std::string name)
      : kind_(kind), group_id_(std::move(group_id)), name_(std::move(name)) {}
  void Run() override;

 private:
  uint32_t kind_;
  std::string group_id_;
  std::string name_;
};

#endif  // BIZ_SERVICE_GROUPS_GROUPS_SERVICE_H_
