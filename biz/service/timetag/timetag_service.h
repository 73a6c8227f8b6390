// The time-tag service (id 11): one unsigned 32-bit time tag per category of
// user data (dataset "timetag", plain field tag 1 of each row), and the sync
// requests that ask the server for whatever changed since those tags. The
// server answers a sync with a new overall tag and then pushes the changed
// rows to the services that own each category; each owner stores them and
// moves its own tag forward with SetTimeTag.
//
// Tag keys: a category name ("present", "uconf", "departments", ...), the
// overall tag "timetag", or a compound key "category:id" (MakeTimeTagKey).
//
// Threads: the posting operations (SyncUserData ... SyncKind4) and the tag
// accessors may be called on any thread (the document store locks itself);
// the posting operations only post a SyncDataTask. The Do... operations send
// and wait, so they run only on the core thread. The core object owns the
// service.
#ifndef BIZ_SERVICE_TIMETAG_TIMETAG_SERVICE_H_
#define BIZ_SERVICE_TIMETAG_TIMETAG_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "base/util/marshall.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kTimetagDataset[] = "timetag";
// The overall tag of the last whole-data sync.
inline constexpr char kTimetagOverallKey[] = "timetag";
// The plain field tag that holds a row's time tag.
constexpr uint32_t kTimetagValueTag = 1;

// Category names.
inline constexpr char kTagPresent[] = "present";
inline constexpr char kTagUConf[] = "uconf";
inline constexpr char kTagUGroup[] = "ugroup";
inline constexpr char kTagDepartments[] = "departments";
inline constexpr char kTagEmployees[] = "employees";
inline constexpr char kTagEnterprise[] = "enterprise";
inline constexpr char kTagFdList[] = "fdlist";
inline constexpr char kTagFcList[] = "fclist";
inline constexpr char kTagUInfo[] = "uinfo";
inline constexpr char kTagUSign[] = "usign";
inline constexpr char kTagUCard[] = "ucard";

// Commands of service 11.
enum : uint16_t {
  kTimetagCmdSyncByTid = 3,
  kTimetagCmdSyncByOrg = 5,
  kTimetagCmdSyncByUid = 6,
};

// Kinds of SyncDataTask.
enum : uint32_t {
  kSyncByUid = 0,
  kSyncByTid = 1,
  kSyncUserData = 2,
  kSyncEnterpriseData = 3,
  kSyncKind4 = 4,  // runs to nothing
};

// The "entupdate" refresh mark written by the enterprise sync: dataset, tag.
inline constexpr char kEntUpdateDataset[] = "entupdate";
constexpr uint32_t kEntUpdateRefreshTag = 7;

// "a:b", the compound key of two strings.
std::string MakeTimeTagKey(const std::string& a, const std::string& b);

// What SyncUserData asks of the team service (60) and the notify service
// (12), each found by id in the registry and skipped when not registered.
// Called on the core thread.
class ITeamDataSync {
 public:
  virtual ~ITeamDataSync() = default;
  virtual void SyncTeamData() = 0;
};
class ILeaveNotifyRequest {
 public:
  virtual ~ILeaveNotifyRequest() = default;
  virtual void RequestLeaveNotifies() = 0;
};

class ITimetagService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceTimetag;

  ITimetagService() : IService(kServiceId) {}

  // Post a SyncDataTask (any thread). SyncUserData then asks the team and
  // notify services for their own syncs (see above).
  virtual void SyncUserData(const std::string& org_id) = 0;
  virtual void SyncEnterpriseData(const std::string& org_id) = 0;
  virtual void SyncByUid(const std::string& user_id) = 0;
  virtual void SyncByTid(const std::string& team_id) = 0;
  virtual void SyncKind4(const std::string& text) = 0;

  // Tags (any thread). A missing row reads as 0; Set notifies observers.
  virtual uint32_t GetTimeTag(const std::string& key) = 0;
  virtual void SetTimeTag(const std::string& key, uint32_t tag) = 0;
  virtual uint32_t GetTimeTag(const std::string& a, const std::string& b) = 0;
  virtual void SetTimeTag(const std::string& a, const std::string& b, uint32_t tag) = 0;
  virtual void DeleteTimeTag(const std::string& key) = 0;
  virtual void DeleteTimeTag(const std::string& a, const std::string& b) = 0;

  // The requests (core thread: they send and wait).
  virtual void DoSyncByTid(const std::string& team_id) = 0;
  virtual void DoSyncByUid(const std::string& user_id) = 0;
  virtual void DoSyncUserData(const std::string& org_id) = 0;
  virtual void DoSyncEnterpriseData(const std::string& org_id) = 0;
  virtual void DoSyncCategory(const std::string& category) = 0;
};

class TimetagService : public ITimetagService {
 public:
  TimetagService();

  // IService
  bool OnInit() override;
  void OnUninit() override;

  // ITimetagService
  void SyncUserData(const std::string& org_id) override;
  void SyncEnterpriseData(const std::string& org_id) override;
  void SyncByUid(const std::string& user_id) override;
  void SyncByTid(const std::string& team_id) override;
  void SyncKind4(const std::string& text) override;
  uint32_t GetTimeTag(const std::string& key) override;
  void SetTimeTag(const std::string& key, uint32_t tag) override;
  uint32_t GetTimeTag(const std::string& a, const std::string& b) override;
  void SetTimeTag(const std::string& a, const std::string& b, uint32_t tag) override;
  void DeleteTimeTag(const std::string& key) override;
  void DeleteTimeTag(const std::string& a, const std::string& b) override;
  void DoSyncByTid(const std::string& team_id) override;
  void DoSyncByUid(const std::string& user_id) override;
  void DoSyncUserData(const std::string& org_id) override;
  void DoSyncEnterpriseData(const std::string& org_id) override;
  void DoSyncCategory(const std::string& category) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~TimetagService() override;

  // Command 5 with |tags|; true with the reply's tag on a code-200 reply,
  // false (after the log line) otherwise.
  bool SendSyncByOrg(const std::string& org_id, const std::map<std::string, uint32_t>& tags,
                     uint32_t* reply_tag);

  std::atomic<uint32_t> wait_s_{10};
};

// A sync posted to the core thread: runs the Do... operation of its kind on
// service 11 (nothing when the service is gone or the kind is above 3).
class SyncDataTask : public ZemTaskBase {
 public:
  SyncDataTask(uint32_t kind, std::string argument) : kind_(kind), argument_(std::move(argument)) {}
  void Run() override;

  uint32_t kind() const { return kind_; }
  const std::string& argument() const { return argument_; }

 private:
  uint32_t kind_;
  std::string argument_;
};

// Body of command 3.
class SyncTimeTagByTidRequest : public qbase::Marshallable {
 public:
  SyncTimeTagByTidRequest() = default;
  explicit SyncTimeTagByTidRequest(std::string team_id) : team_id_(std::move(team_id)) {}
  void marshal(qbase::Pack& pk) const override { pk.push_varstr(team_id_); }
  void unmarshal(const qbase::Unpack& up) override { team_id_ = up.pop_varstr(); }

  std::string team_id_;
};

// Body of command 5: the organisation id, then (category, tag) pairs in
// ascending byte order of the names.
class SyncTimeTagByOrgIdRequest : public qbase::Marshallable {
 public:
  SyncTimeTagByOrgIdRequest() = default;
  SyncTimeTagByOrgIdRequest(std::string org_id, std::map<std::string, uint32_t> tags)
      : org_id_(std::move(org_id)), tags_(std::move(tags)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string org_id_;
  std::map<std::string, uint32_t> tags_;
};

// Body of command 6 (always sent with no pairs).
class SyncTimeTagByUidRequest : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::map<std::string, uint32_t> tags_;
};

// Reply body of commands 3, 5 and 6.
class SyncTimeTagResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override { pk.push_uint32(tag_); }
  void unmarshal(const qbase::Unpack& up) override { tag_ = up.pop_uint32(); }

  uint32_t tag_ = 0;
};

#endif  // BIZ_SERVICE_TIMETAG_TIMETAG_SERVICE_H_
