// Favourite departments (service 402): the departments of the company
// directory this user marked, in the dataset "fdlist" (one row per
// department id, fields FD.n = 0x1920000 | n). Adds and removes go to the
// server and change the list only on its 200; the sync push after a time-tag
// sync brings the list up to date and moves the "fdlist" tag.
//
// Threads: AddFd and RemoveFd may be called on any thread (they post a task);
// DoAddFd and DoRemoveFd send and wait, on the core thread only. GetAllFd and
// IsFd are safe on any thread. OnPacket runs on the core thread, and changes
// reach observers of "fdlist" there. The core object owns the service.
#ifndef BIZ_SERVICE_FAVOURITES_FAVOURITES_SERVICE_H_
#define BIZ_SERVICE_FAVOURITES_FAVOURITES_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kFdListDataset[] = "fdlist";

// Fields of a favourite row.
enum : uint32_t {
  kFdDepartmentId = 0x1920001,  // FD.1
  kFdExists = 0x1920004,        // FD.4 in a sync push: 0 = removed
};

// Commands of service 402.
enum : uint16_t {
  kFdCmdAll = 1,
  kFdCmdAdd = 2,
  kFdCmdRemove = 3,
  kFdCmdSync = 200,
};

class IFdListService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceFdList;

  IFdListService() : IService(kServiceId) {}

  virtual void AddFd(const std::string& department_id) = 0;
  virtual void RemoveFd(const std::string& department_id) = 0;
  virtual void DoAddFd(const std::string& department_id) = 0;
  virtual void DoRemoveFd(const std::string& department_id) = 0;
  virtual void GetAllFd(std::list<std::string>& out) = 0;
  virtual bool IsFd(const std::string& department_id) = 0;
};

class FdListService : public IFdListService {
 public:
  FdListService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IFdListService
  void AddFd(const std::string& department_id) override;
  void RemoveFd(const std::string& department_id) override;
  void DoAddFd(const std::string& department_id) override;
  void DoRemoveFd(const std::string& department_id) override;
  void GetAllFd(std::list<std::string>& out) override;
  bool IsFd(const std::string& department_id) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~FdListService() override;

  // Sends |command| for the department; true on a 200 answer.
  bool Send(uint16_t command, const std::string& department_id);

  std::atomic<uint32_t> wait_s_{10};
};

// Body of commands 2 and 3.
class UpdateFdlistRequest : public qbase::Marshallable {
 public:
  UpdateFdlistRequest() = default;
  UpdateFdlistRequest(std::string user_id, std::string department_id)
      : user_id_(std::move(user_id)), department_id_(std::move(department_id)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t reserved_ = 0;
  Property fields_;  // always empty
  std::string department_id_;
};

// Body of pushes 1 and 200: the rows in the order sent.
class SyncFdListDataResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
  std::vector<std::pair<std::string, Property>> rows_;
};

class AddFdTask : public ZemTaskBase {
 public:
  explicit AddFdTask(std::string department_id) : department_id_(std::move(department_id)) {}
  void Run() override;

 private:
  std::string department_id_;
};

class RemoveFdTask : public ZemTaskBase {
 public:
  explicit RemoveFdTask(std::string department_id) : department_id_(std::move(department_id)) {}
  void Run() override;

 private:
  std::string department_id_;
};

#endif  // BIZ_SERVICE_FAVOURITES_FAVOURITES_SERVICE_H_
