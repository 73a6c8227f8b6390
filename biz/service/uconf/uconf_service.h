// The user configuration service (id 22): the user's server-side
// configuration in dataset "uconf" (one row, the own user id) and the user
// key that opens the local encrypted databases. The key lives only in
// memory: it is fetched by the login and never stored or logged.
//
// Threads: FetchUserKey sends and waits, so it runs only in a task on the
// core thread (the login task calls it). GetUserKey is safe on any thread
// (its own mutex); the configuration accessors go to the document store,
// which locks itself, and may be called on any thread. OnPacket runs on the
// core thread. The core object owns the service.
#ifndef BIZ_SERVICE_UCONF_UCONF_SERVICE_H_
#define BIZ_SERVICE_UCONF_UCONF_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"

inline constexpr char kUConfDataset[] = "uconf";

enum : uint32_t {
  kUConfFlagTag = 1,          // plain tag: 1 = set
  kUConfUserKeyTag = 0x160002,  // the user key
};

// Commands of service 22.
enum : uint16_t {
  kUConfCmdGet = 1,
  kUConfCmdSync = 200,
};

class IUConfService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceUConf;

  IUConfService() : IService(kServiceId) {}

  virtual void SetConfig(const Property& config) = 0;
  virtual void GetConfig(Property& config) = 0;
  virtual void SetConfigFlag(bool flag) = 0;
  virtual bool GetConfigFlag() = 0;
  virtual std::string GetUserKey() = 0;
  // Fetches the key when none is cached (send-and-wait, core thread); true
  // when a key is cached afterwards.
  virtual bool FetchUserKey() = 0;
};

class UConfService : public IUConfService {
 public:
  UConfService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IUConfService
  void SetConfig(const Property& config) override;
  void GetConfig(Property& config) override;
  void SetConfigFlag(bool flag) override;
  bool GetConfigFlag() override;
  std::string GetUserKey() override;
  bool FetchUserKey() override;

  // Tests: the wait for the key (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~UConfService() override;

  std::atomic<uint32_t> wait_s_{10};

  std::mutex key_mutex_;
  std::string user_key_;
};

// Body of command 1.
class GetUConfDataRequest : public qbase::Marshallable {
 public:
  GetUConfDataRequest() = default;
  GetUConfDataRequest(const std::string& user_id, uint32_t time_tag)
      : user_id_(user_id), time_tag_(time_tag) {}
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

// Reply to command 1 and body of the command-200 push.
class SyncUConfDataResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(user_id_);
    pk.push_uint32(time_tag_);
    config_.marshal(pk);
  }
  void unmarshal(const qbase::Unpack& up) override {
    user_id_ = up.pop_varstr();
    time_tag_ = up.pop_uint32();
    config_.unmarshal(up);
  }

  std::string user_id_;
  uint32_t time_tag_ = 0;
  Property config_;
};

#endif  // BIZ_SERVICE_UCONF_UCONF_SERVICE_H_
