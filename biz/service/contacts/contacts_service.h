// The personal contact list (service 401): the users this user added, a memo
// per contact and the contact groups each contact is in, in the dataset
// "fclist" (one row per contact id, fields FC.n = 0x1910000 | n). The groups'
// names belong to the contact-group service (25); a row holds only the ids,
// joined with "," (FC.3). A sync push (command 200) brings the list up to
// date after a time-tag sync and moves the "fclist" tag.
//
// Threads: GetAllFcList, AddFc, DeleteFc, UpdateFc and the group edits
// (DeleteFcFromGroup, CopyFcToGroup, MoveFcToGroup, SetFcMemo, SetFcGroupIds)
// may be called on any thread: they post a task and return. A group edit
// reads the contact's groups when its task runs, so quick edits in a row
// build on each other. The Do... operations send and wait, on the core thread
// only. The readers (GetAllFcIds, GetFcRow, ...) are safe on any thread (the
// document store locks itself). OnPacket and the callbacks run on the core
// thread. The core object owns the service.
#ifndef BIZ_SERVICE_CONTACTS_CONTACTS_SERVICE_H_
#define BIZ_SERVICE_CONTACTS_CONTACTS_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kFcListDataset[] = "fclist";

// Fields of a contact row.
enum : uint32_t {
  kFcMemo = 0x1910001,      // FC.1 memo
  kFcGroupIds = 0x1910003,  // FC.3 group ids joined with ","
  kFcExists = 0x1910006,    // FC.6 in a sync push: 0 = deleted
};

// Commands of service 401.
enum : uint16_t {
  kFcCmdGetAll = 1,
  kFcCmdAdd = 2,
  kFcCmdDelete = 3,
  kFcCmdUpdate = 4,
  kFcCmdSync = 200,
};

// The result of an add, delete or update (200, a server code, or without a
// reply the core's reason: 408, 5007 or 5005).
struct UpdateFcListCallbackParam : public IAsynCallbackParam {
  int32_t result_ = 0;
};
using UpdateFcListCallback = std::function<void(const UpdateFcListCallbackParam&)>;

class IFcListService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceFcList;

  IFcListService() : IService(kServiceId) {}

  virtual void GetAllFcList() = 0;
  // |contacts|: contact id -> row. The callback (may be empty) gets the result.
  virtual void AddFc(const MapProperty& contacts, UpdateFcListCallback callback) = 0;
  virtual void DeleteFc(const std::string& contact_id, UpdateFcListCallback callback) = 0;
  virtual void UpdateFc(const std::string& contact_id, const Property& fields,
                        UpdateFcListCallback callback) = 0;
  virtual void DoGetAllFcList() = 0;
  virtual int32_t DoAddFc(const MapProperty& contacts) = 0;
  virtual int32_t DoDeleteFc(const std::string& contact_id) = 0;
  virtual int32_t DoUpdateFc(const std::string& contact_id, const Property& fields) = 0;
  virtual void GetAllFcIds(std::list<std::string>& out) = 0;
  virtual void GetFcRow(const std::string& contact_id, Property& out) = 0;
  virtual std::string GetFcMemo(const std::string& contact_id) = 0;
  virtual void GetFcGroupIds(const std::string& contact_id, std::vector<std::string>& out) = 0;
  virtual bool IsFc(const std::string& contact_id) = 0;
  virtual bool IsFcListLoaded() = 0;
  virtual void DeleteFcFromGroup(const std::string& contact_id, const std::string& group_id) = 0;
  virtual void SetFcMemo(const std::string& contact_id, const std::string& memo) = 0;
  virtual void CopyFcToGroup(const std::string& contact_id, const std::string& group_id) = 0;
  virtual void MoveFcToGroup(const std::string& contact_id, const std::string& from_group,
                             const std::string& to_group) = 0;
  virtual void SetFcGroupIds(const std::string& contact_id, const std::string& text) = 0;
};

// The group-id text rules of the edits, apart from the store. Ids are
// compared whole: "1" is not in "12,5".
namespace fclist {

// The ids of an FC.3 text (empty pieces skipped).
std::vector<std::string> SplitGroupIds(const std::string& text);
bool HasGroupId(const std::string& text, const std::string& group_id);
// FC.3 after a copy into |group_id|: unchanged when already in it, else
// "," + id appended (also to an empty text, as the server expects).
std::string CopiedGroupIds(const std::string& text, const std::string& group_id);
// FC.3 after a move: |to| added as by a copy, then every |from| dropped.
std::string MovedGroupIds(const std::string& text, const std::string& from, const std::string& to);

// What removing a contact from a group does.
enum class GroupRemoval { kNothing, kDeleteContact, kUpdate };
// A contact that is not in |group_id| is left alone; one whose only group it
// is (an empty id, or "0" for a contact in no custom group, names the
// default group) is deleted; otherwise |out| is the text without the id.
GroupRemoval RemovedGroupIds(const std::string& text, const std::string& group_id,
                             std::string* out);

}  // namespace fclist

class FcListService : public IFcListService {
 public:
  FcListService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IFcListService
  void GetAllFcList() override;
  void AddFc(const MapProperty& contacts, UpdateFcListCallback callback) override;
  void DeleteFc(const std::string& contact_id, UpdateFcListCallback callback) override;
  void UpdateFc(const std::string& contact_id, const Property& fields,
                UpdateFcListCallback callback) override;
  void DoGetAllFcList() override;
  int32_t DoAddFc(const MapProperty& contacts) override;
  int32_t DoDeleteFc(const std::string& contact_id) override;
  int32_t DoUpdateFc(const std::string& contact_id, const Property& fields) override;
  void GetAllFcIds(std::list<std::string>& out) override;
  void GetFcRow(const std::string& contact_id, Property& out) override;
  std::string GetFcMemo(const std::string& contact_id) override;
  void GetFcGroupIds(const std::string& contact_id, std::vector<std::string>& out) override;
  bool IsFc(const std::string& contact_id) override;
  bool IsFcListLoaded() override { return loaded_.load(); }
  void DeleteFcFromGroup(const std::string& contact_id, const std::string& group_id) override;
  void SetFcMemo(const std::string& contact_id, const std::string& memo) override;
  void CopyFcToGroup(const std::string& contact_id, const std::string& group_id) override;
  void MoveFcToGroup(const std::string& contact_id, const std::string& from_group,
                     const std::string& to_group) override;
  void SetFcGroupIds(const std::string& contact_id, const std::string& text) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~FcListService() override;

  // Sends one command with its request; the reply's code (408, 5007 or 5005
  // without one).
  int32_t SendUpdate(uint16_t command, const std::string& contact_id, const Property& fields);
  // Posts |edit| to the core thread: given the contact's FC.3 then, it
  // returns the new text, or false to leave the contact as it is.
  void PostGroupEdit(const std::string& contact_id,
                     std::function<void(const std::string& text)> edit);

  std::atomic<bool> loaded_{false};
  std::atomic<uint32_t> wait_s_{10};
};

// Body of commands 2, 3 and 4.
class UpdateFcRequest : public qbase::Marshallable {
 public:
  UpdateFcRequest() = default;
  UpdateFcRequest(std::string user_id, Property fields, std::string contact_id)
      : user_id_(std::move(user_id)), fields_(std::move(fields)),
        contact_id_(std::move(contact_id)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t reserved_ = 0;
  Property fields_;
  std::string contact_id_;
};

// Body of command 1 (with an empty map) and of its answer and push 200.
class GetAllFcListResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
  MapProperty contacts_;
};

// Kinds of UpdateFcTask.
enum : uint32_t { kUpdateFcAdd = 0, kUpdateFcDelete = 1, kUpdateFcUpdate = 2 };

class UpdateFcTask : public ZemTaskBase {
 public:
  UpdateFcTask(uint32_t kind, std::string contact_id, MapProperty contacts,
               UpdateFcListCallback callback)
      : kind_(kind), contact_id_(std::move(contact_id)), contacts_(std::move(contacts)),
        callback_(std::move(callback)) {}
  void Run() override;

 private:
  uint32_t kind_;
  std::string contact_id_;
  MapProperty contacts_;
  UpdateFcListCallback callback_;
};

class GetAllFcListTask : public ZemTaskBase {
 public:
  void Run() override;
};

#endif  // BIZ_SERVICE_CONTACTS_CONTACTS_SERVICE_H_
