// Wire records of the enterprise service (400), the field tags E.n of its
// datasets, and its callback parameters.
//
// Layouts (little-endian, varstr = u16 length + bytes):
//   StringListMable          u32 count; count x varstr
//   RefreshPresDepRequest    varstr enterprise id; StringListMable ids
//   RefreshPresUserRequest   StringListMable user ids
//   RefreshPresDepResponse   StringListMable ids; MapProperty user id -> presence row
//   RefreshPresUserResponse  MapProperty user id -> presence row
//   EnterpriseAdminTypeRes   u32 administrator type
// Plain values: any thread, one at a time.
#ifndef BIZ_SERVICE_ENTERPRISE_ENTERPRISE_RECORDS_H_
#define BIZ_SERVICE_ENTERPRISE_ENTERPRISE_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service_ids.h"

// E.n = 0x1900000 | n.
constexpr uint32_t EntTag(uint16_t n) { return MakeTag(kServiceEnterprise, n); }

enum : uint32_t {
  kEntTagEnterpriseId = EntTag(1),
  kEntTagDomain = EntTag(2),
  kEntTagTimeTag = EntTag(3),
  kEntTagName = EntTag(11),            // employee display name
  kEntTagStatus = EntTag(12),          // employee status
  kEntTagDepartment = EntTag(17),      // employee's department id
  kEntTagListed = EntTag(21),          // employee shown in its department
  kEntTagEmployeeRank = EntTag(29),
  kEntTagDepartmentId = EntTag(100),   // command 2's department
  kEntTagParent = EntTag(101),
  kEntTagDepartmentName = EntTag(102),
  kEntTagDepartmentRank = EntTag(104),
  kEntTagDepartment105 = EntTag(105),
  kEntTagDepartmentStatus = EntTag(106),
  kEntTagDepartment107 = EntTag(107),
  kEntTagString202 = EntTag(202),
  kEntTagFlags = EntTag(218),
  kEntTagBroadcastTitle = EntTag(237),
  kEntTagBroadcastContent = EntTag(238),
  kEntTagBroadcastTime = EntTag(239),
  kEntTag302 = EntTag(302),
  kEntTag303 = EntTag(303),
  kEntTagUpdateMark = EntTag(402),
  kEntTagAdminType = EntTag(410),
};

// Datasets.
inline constexpr char kEnterpriseDataset[] = "enterprise";
inline constexpr char kDepartmentsDataset[] = "departments";
inline constexpr char kEmployeesDataset[] = "employees";
// "entupdate" is kEntUpdateDataset of the time-tag service.

// The default department for employees without one.
inline constexpr char kNullDepartment[] = "null";
inline constexpr char kNullDepartmentName[] = "默认部门";

// Statuses.
constexpr int32_t kDepartmentRemoved = 5;
inline bool IsRemovedEmployeeStatus(int32_t status) {
  return status == 1 || status == 5 || status == -99;
}

// Commands and pushes of service 400.
enum : uint16_t {
  kEntCmdGetInfo = 1,
  kEntCmdGetDepartments = 2,
  kEntCmdGetEmployees = 3,
  kEntCmdDepartmentsPush = 200,
  kEntCmdEmployeesPush = 201,
  kEntCmdRefreshPresByDepartments = 202,
  kEntCmdRefreshPresByUsers = 203,
  kEntCmdBroadcast = 206,
  kEntCmdAdminType = 207,
  kEntCmdUpdateMark = 211,
  kEntCmd212 = 212,
  kEntCmdEnterprisePush = 300,
};

class StringListMable : public qbase::Marshallable {
 public:
  StringListMable() = default;
  explicit StringListMable(std::vector<std::string> items) : items_(std::move(items)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::vector<std::string> items_;
};

class RefreshPresDepRequest : public qbase::Marshallable {
 public:
  RefreshPresDepRequest() = default;
  RefreshPresDepRequest(std::string enterprise_id, std::vector<std::string> ids)
      : enterprise_id_(std::move(enterprise_id)), ids_(std::move(ids)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string enterprise_id_;
  StringListMable ids_;
};

class RefreshPresUserRequest : public StringListMable {
 public:
  using StringListMable::StringListMable;
};

class RefreshPresDepResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  StringListMable ids_;
  MapProperty rows_;
};

class RefreshPresUserResponse : public MapProperty {};

class EnterpriseAdminTypeRes : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override { pk.push_uint32(admin_type_); }
  void unmarshal(const qbase::Unpack& up) override { admin_type_ = up.pop_uint32(); }

  uint32_t admin_type_ = 0;
};

// Reaches the front end only when the enterprise request did not end with
// code 200: that code (408, 5007 or 5005 when no reply came).
struct GetEnterpriseInfoCallbackParam : public IAsynCallbackParam {
  int32_t code_ = 0;
};

// A company broadcast notice, whole (E.237 title, E.238 content, E.239 time).
struct GetBroadcastMessageCallbackParam : public IAsynCallbackParam {
  Property message_;
};

// True when |text| holds something besides spaces and bytes below 30
// (compared as unsigned, so UTF-8 text counts).
bool HasVisibleText(const std::string& text);

#endif  // BIZ_SERVICE_ENTERPRISE_ENTERPRISE_RECORDS_H_
