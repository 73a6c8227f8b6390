// User information (service 21): each user's profile (nickname, portrait,
// sex, birthday and further fields) in the dataset "uinfo", one row per user
// id with fields (21 << 16) | n. Profiles are fetched on request, the own
// changes are sent, and the server's pushes are applied; a change pushed for
// a user who is not online is dropped and the user watched, so the presence
// service asks again when the user comes online. GetShowName composes the
// name the whole front end shows for a user.
//
// Threads: RequestUserInfo, RequestMultiUserInfo and UpdateOwnInfo... may be
// called on any thread (they post a task); the Send... operations run on the
// core thread only (SendUpdateOwnInfo waits for its answer). The getters are
// safe on any thread (the document store locks itself). OnPacket and the
// update callback run on the core thread. The core object owns the service.
#ifndef BIZ_SERVICE_USERINFO_USERINFO_SERVICE_H_
#define BIZ_SERVICE_USERINFO_USERINFO_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"
#include "biz/service/user_data_requests.h"

inline constexpr char kUInfoDataset[] = "uinfo";
// Marked once the first user-information sync after the contact list's.
inline constexpr char kFcListInitDataset[] = "fclist_init";

// Fields of a profile row.
enum : uint32_t {
  kUInfoNickname = 0x150001,
  kUInfoPortrait = 0x150002,
  kUInfoSex = 0x150003,
  kUInfoBirthday = 0x150005,
};

// Commands of service 21.
enum : uint16_t {
  kUInfoCmdGet = 1,
  kUInfoCmdUpdateOwn = 2,
  kUInfoCmdGetMulti = 4,
  kUInfoCmdChanged = 101,
  kUInfoCmdSync = 200,
};

// The result of UpdateOwnInfoWithCallback (200, a server code, or without a
// reply 408 no answer in time, 5007 the link closed, 5005 unreadable).
struct UpdateUInfoCallbackParam : public IAsynCallbackParam {
  int32_t result_ = 0;
};
using UpdateUInfoCallback = std::function<void(const UpdateUInfoCallbackParam&)>;

class IUInfoService : public IService, public IUserInfoRequest {
 public:
  static constexpr uint16_t kServiceId = kServiceUInfo;

  IUInfoService() : IService(kServiceId) {}

  // IUserInfoRequest: posts GetUInfoTask.
  void RequestUserInfo(const std::string& user_id) override = 0;
  virtual void RequestMultiUserInfo(const std::vector<std::string>& user_ids) = 0;
  virtual void UpdateOwnInfoWithCallback(const Property& info, UpdateUInfoCallback callback) = 0;
  virtual void UpdateOwnInfo(const Property& info) = 0;
  virtual void SendGetUserInfo(const std::string& user_id) = 0;
  virtual int32_t SendUpdateOwnInfo(const Property& info) = 0;
  virtual void SendGetMultiUserInfo(const std::vector<std::string>& user_ids) = 0;
  virtual std::string GetShowName(const std::string& user_id) = 0;
  virtual std::string GetName(const std::string& user_id) = 0;
  virtual uint32_t GetSex(const std::string& user_id) = 0;
  virtual uint32_t GetPortraitId(const std::string& user_id) = 0;
  virtual std::string GetBirthday(const std::string& user_id) = 0;
  virtual std::string GetInfoField(const std::string& user_id, uint32_t tag) = 0;
  virtual bool IsInfoSynced() = 0;
};

class UInfoService : public IUInfoService {
 public:
  UInfoService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IUInfoService
  void RequestUserInfo(const std::string& user_id) override;
  void RequestMultiUserInfo(const std::vector<std::string>& user_ids) override;
  void UpdateOwnInfoWithCallback(const Property& info, UpdateUInfoCallback callback) override;
  void UpdateOwnInfo(const Property& info) override;
  void SendGetUserInfo(const std::string& user_id) override;
  int32_t SendUpdateOwnInfo(const Property& info) override;
  void SendGetMultiUserInfo(const std::vector<std::string>& user_ids) override;
  std::string GetShowName(const std::string& user_id) override;
  std::string GetName(const std::string& user_id) override;
  uint32_t GetSex(const std::string& user_id) override;
  uint32_t GetPortraitId(const std::string& user_id) override;
  std::string GetBirthday(const std::string& user_id) override;
  std::string GetInfoField(const std::string& user_id, uint32_t tag) override;
  bool IsInfoSynced() override { return synced_.load(); }

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~UInfoService() override;

  void OnSyncUserInfo(const qbase::Unpack& body);
  void OnGetUserInfo(const qbase::Unpack& body);
  void OnGetMultiUserInfo(const qbase::Unpack& body);
  void OnUserInfoChanged(const qbase::Unpack& body);

  std::atomic<bool> synced_{false};
  std::atomic<uint32_t> wait_s_{10};
};

// Body of command 1.
class GetUInfoRequest : public qbase::Marshallable {
 public:
  GetUInfoRequest() = default;
  explicit GetUInfoRequest(std::string user_id) : user_id_(std::move(user_id)) {}
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(user_id_);
    pk.push_uint32(time_tag_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    user_id_ = up.pop_varstr();
    time_tag_ = up.pop_uint32();
  }

  std::string user_id_;
  uint32_t time_tag_ = 0;
};

// One user's profile: the answer to command 1 and push 101.
class UInfoRecord : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
  Property info_;
};

// Body of command 4: the ids in list order.
class GetMutiUInfoRequest : public qbase::Marshallable {
 public:
  GetMutiUInfoRequest() = default;
  explicit GetMutiUInfoRequest(std::vector<std::string> ids) : user_ids_(std::move(ids)) {}
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::vector<std::string> user_ids_;
};

// The answer to command 4 and push 200.
class GetMultiUInfoResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string unused_;
  uint32_t time_tag_ = 0;
  std::vector<std::pair<std::string, Property>> infos_;
};

class GetUInfoTask : public ZemTaskBase {
 public:
  explicit GetUInfoTask(std::string user_id) : user_id_(std::move(user_id)) {}
  void Run() override;

 private:
  std::string user_id_;
};

class GetMultiUInfoTask : public ZemTaskBase {
 public:
  explicit GetMultiUInfoTask(std::vector<std::string> ids) : user_ids_(std::move(ids)) {}
  void Run() override;

 private:
  std::vector<std::string> user_ids_;
};

class UpdateUInfoTask : public ZemTaskBase {
 public:
  UpdateUInfoTask(bool flag, Property info, UpdateUInfoCallback callback)
      : flag_(flag), info_(std::move(info)), callback_(std::move(callback)) {}
  void Run() override;

 private:
  bool flag_;
  Property info_;
  UpdateUInfoCallback callback_;
};

#endif  // BIZ_SERVICE_USERINFO_USERINFO_SERVICE_H_
