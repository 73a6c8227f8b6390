// The enterprise directory service (id 400): the enterprise record, every
// department and employee of the company (datasets "enterprise",
// "departments", "employees", "entupdate"), and an in-memory index that
// turns the flat tables into a tree: department -> child departments
// (arrival order), department -> employees (byte order), the root
// departments, and the removed departments and employees. Removed rows stay
// in their tables with the status that removed them; they leave the index.
//
// The index is built from the stored tables when the service registers, so
// the stored directory is there before the server says anything; pushes
// 200/201 (after a time-tag sync) then change tables and index together.
//
// Threads: the posting operations (GetEnterpriseInfo ... RefreshPresByUsers,
// SyncEnterpriseData) and every getter may be called on any thread. The
// Do... operations send and wait, so they run only on the core thread;
// pushes arrive on the core thread. The broadcast callback is called on the
// core thread with a record valid only during the call. Two locks guard the
// index: the department lock (children, roots, removed departments) and the
// employee lock (department employees, removed employees); the department
// lock is taken first when both are held, and no lock is held while calling
// out. The core object owns the service.
#ifndef BIZ_SERVICE_ENTERPRISE_ENTERPRISE_SERVICE_H_
#define BIZ_SERVICE_ENTERPRISE_ENTERPRISE_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"
#include "biz/service/enterprise/department_members.h"
#include "biz/service/enterprise/enterprise_records.h"

class IEnterpriseService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceEnterprise;

  IEnterpriseService() : IService(kServiceId) {}

  // Posting operations (any thread): each posts its task to the core thread.
  // |callback| hears only a failure (GetEnterpriseInfoCallbackParam).
  virtual void GetEnterpriseInfo(const std::string& user_id, const AsynCallback& callback) = 0;
  virtual void GetDepartments(const std::string& enterprise_id,
                              const std::string& department_id) = 0;
  virtual void GetEmployees(const std::string& enterprise_id,
                            const std::string& department_id) = 0;
  virtual void RefreshPresByDepartments(const std::vector<std::string>& department_ids) = 0;
  virtual void RefreshPresByUsers(const std::vector<std::string>& user_ids) = 0;
  // The directory refresh: the time-tag service's enterprise sync.
  virtual void SyncEnterpriseData() = 0;

  // Core thread. DoGetEnterpriseInfo returns the reply's code (without one,
  // the core's reason: 408, 5007 or 5005).
  virtual int32_t DoGetEnterpriseInfo(const std::string& user_id) = 0;
  virtual void DoGetDepartments(const std::string& enterprise_id,
                                const std::string& department_id) = 0;
  virtual void DoGetEmployees(const std::string& enterprise_id,
                              const std::string& department_id) = 0;
  virtual void DoRefreshPresByDepartments(const std::vector<std::string>& department_ids) = 0;
  virtual void DoRefreshPresByUsers(const std::vector<std::string>& user_ids) = 0;

  // Replaces the broadcast callback (any thread).
  virtual void SetBroadcastMessageCallback(const AsynCallback& callback) = 0;

  // Getters (any thread); "" or 0 for an absent row or field.
  virtual std::string GetEnterpriseId() = 0;
  virtual std::string GetEnterpriseString202() = 0;
  virtual std::string GetOwnDomain() = 0;
  virtual uint32_t GetEnterpriseFlagsHigh() = 0;  // E.218 & 0xF00, 0x200 when 0
  virtual int32_t GetAdminType() = 0;
  virtual bool IsEnterpriseFlagLowOne() = 0;
  virtual uint32_t GetEnterpriseUpdateMark() = 0;
  virtual void GetEnterpriseFields302(std::string& text, uint32_t& number) = 0;
  virtual std::string GetDepartmentName(const std::string& department_id) = 0;
  virtual std::string GetParentDepartmentId(const std::string& department_id) = 0;
  virtual void GetSubDepartments(const std::string& department_id,
                                 std::vector<std::string>& out) = 0;
  virtual void GetRootDepartments(std::vector<std::string>& out, bool with_default) = 0;
  virtual void GetAllDepartmentChildren(std::map<std::string, std::vector<std::string>>& out) = 0;
  // Appends; with |recursive| the sub-departments follow, depth first.
  virtual void GetDepartmentEmployees(const std::string& department_id,
                                      std::vector<std::string>& out, bool recursive) = 0;
  virtual uint32_t GetDepartmentRank(const std::string& department_id) = 0;
  virtual std::string GetDepartmentString105(const std::string& department_id) = 0;
  virtual std::string GetDepartmentString107(const std::string& department_id) = 0;
  virtual bool IsDepartmentNotFlagged(const std::string& department_id) = 0;
  // Appends every listed employee, root by root (does not clear |out|).
  virtual void GetAllEmployees(std::vector<std::string>& out) = 0;
  virtual std::string GetDepartmentIdOfUser(const std::string& user_id) = 0;
  virtual std::string GetEmployeeName(const std::string& user_id) = 0;
  virtual std::string GetTopDepartmentOfUser(const std::string& user_id) = 0;
  virtual uint32_t GetEmployeeRank(const std::string& user_id) = 0;
  // The department names from the top down to the user's, joined by "|".
  virtual std::string GetFullDepartmentPath(const std::string& user_id) = 0;
  virtual uint32_t GetEmployeeField21(const std::string& user_id) = 0;
  virtual bool IsEmployeeNotFlagged(const std::string& user_id) = 0;
};

class EnterpriseService : public IEnterpriseService {
 public:
  EnterpriseService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IEnterpriseService
  void GetEnterpriseInfo(const std::string& user_id, const AsynCallback& callback) override;
  void GetDepartments(const std::string& enterprise_id, const std::string& department_id) override;
  void GetEmployees(const std::string& enterprise_id, const std::string& department_id) override;
  void RefreshPresByDepartments(const std::vector<std::string>& department_ids) override;
  void RefreshPresByUsers(const std::vector<std::string>& user_ids) override;
  void SyncEnterpriseData() override;
  int32_t DoGetEnterpriseInfo(const std::string& user_id) override;
  void DoGetDepartments(const std::string& enterprise_id,
                        const std::string& department_id) override;
  void DoGetEmployees(const std::string& enterprise_id, const std::string& department_id) override;
  void DoRefreshPresByDepartments(const std::vector<std::string>& department_ids) override;
  void DoRefreshPresByUsers(const std::vector<std::string>& user_ids) override;
  void SetBroadcastMessageCallback(const AsynCallback& callback) override;
  std::string GetEnterpriseId() override;
  std::string GetEnterpriseString202() override;
  std::string GetOwnDomain() override;
  uint32_t GetEnterpriseFlagsHigh() override;
  int32_t GetAdminType() override;
  bool IsEnterpriseFlagLowOne() override;
  uint32_t GetEnterpriseUpdateMark() override;
  void GetEnterpriseFields302(std::string& text, uint32_t& number) override;
  std::string GetDepartmentName(const std::string& department_id) override;
  std::string GetParentDepartmentId(const std::string& department_id) override;
  void GetSubDepartments(const std::string& department_id, std::vector<std::string>& out) override;
  void GetRootDepartments(std::vector<std::string>& out, bool with_default) override;
  void GetAllDepartmentChildren(std::map<std::string, std::vector<std::string>>& out) override;
  void GetDepartmentEmployees(const std::string& department_id, std::vector<std::string>& out,
                              bool recursive) override;
  uint32_t GetDepartmentRank(const std::string& department_id) override;
  std::string GetDepartmentString105(const std::string& department_id) override;
  std::string GetDepartmentString107(const std::string& department_id) override;
  bool IsDepartmentNotFlagged(const std::string& department_id) override;
  void GetAllEmployees(std::vector<std::string>& out) override;
  std::string GetDepartmentIdOfUser(const std::string& user_id) override;
  std::string GetEmployeeName(const std::string& user_id) override;
  std::string GetTopDepartmentOfUser(const std::string& user_id) override;
  uint32_t GetEmployeeRank(const std::string& user_id) override;
  std::string GetFullDepartmentPath(const std::string& user_id) override;
  uint32_t GetEmployeeField21(const std::string& user_id) override;
  bool IsEmployeeNotFlagged(const std::string& user_id) override;

  // Builds the index from the stored tables (OnInit runs it).
  void BuildDirectoryIndex();

  // Tests: the waits for replies (20 s for the enterprise record, 10 s others).
  void SetWaitSecondsForTesting(uint32_t seconds) {
    info_wait_s_.store(seconds);
    wait_s_.store(seconds);
  }

 private:
  ~EnterpriseService() override;

  // Pushes; the rows are moved into the store.
  void ApplyDepartments(MapProperty& rows);
  void ApplyEmployees(MapProperty& rows);
  void ApplyPresence(const MapProperty& rows);
  void OnBroadcast(const Property& message);

  std::string EnterpriseValue(uint32_t tag);
  uint32_t EnterpriseUInt(uint32_t tag);
  std::string DepartmentValue(const std::string& id, uint32_t tag);
  std::string EmployeeValue(const std::string& id, uint32_t tag);

  // Helpers that assume their lock is held.
  void RemoveChildLocked(const std::string& parent, const std::string& id);
  void AddChildLocked(const std::string& parent, const std::string& id);
  void RemoveFromDepartmentLocked(const std::string& department, const std::string& user_id);
  bool IsEmployeeNotFlaggedLocked(const std::string& user_id) const;

  std::atomic<uint32_t> info_wait_s_{20};
  std::atomic<uint32_t> wait_s_{10};

  std::mutex department_mutex_;  // taken first when both are held
  std::map<std::string, std::vector<std::string>> children_;
  std::set<std::string> roots_;
  std::set<std::string> removed_departments_;

  std::mutex employee_mutex_;
  std::unordered_map<std::string, DepartmentMembers> department_employees_;
  std::set<std::string> removed_employees_;

  std::mutex callback_mutex_;
  AsynCallback broadcast_callback_;
};

// The tasks the posting operations post; each finds service 400 when it runs
// and does nothing without it.
class GetEnterpriseInfoTask : public ZemTaskBase {
 public:
  GetEnterpriseInfoTask(std::string user_id, AsynCallback callback)
      : user_id_(std::move(user_id)), callback_(std::move(callback)) {}
  void Run() override;

 private:
  std::string user_id_;
  AsynCallback callback_;
};

class GetDepartmentsTask : public ZemTaskBase {
 public:
  GetDepartmentsTask(std::string enterprise_id, std::string department_id)
      : enterprise_id_(std::move(enterprise_id)), department_id_(std::move(department_id)) {}
  void Run() override;

 private:
  std::string enterprise_id_, department_id_;
};

class GetEmployeeTask : public ZemTaskBase {
 public:
  GetEmployeeTask(std::string enterprise_id, std::string department_id)
      : enterprise_id_(std::move(enterprise_id)), department_id_(std::move(department_id)) {}
  void Run() override;

 private:
  std::string enterprise_id_, department_id_;
};

class RefreshPresDepTask : public ZemTaskBase {
 public:
  explicit RefreshPresDepTask(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  void Run() override;

 private:
  std::vector<std::string> ids_;
};

class RefreshPresUserTask : public ZemTaskBase {
 public:
  explicit RefreshPresUserTask(std::vector<std::string> ids) : ids_(std::move(ids)) {}
  void Run() override;

 private:
  std::vector<std::string> ids_;
};

#endif  // BIZ_SERVICE_ENTERPRISE_ENTERPRISE_SERVICE_H_
