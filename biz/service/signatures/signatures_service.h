// Personal signatures (service 24): up to ten numbered status lines per user,
// each with a flag, and a per-user setting that says how the current one is
// chosen. Datasets: "usign" (signature rows keyed "user:index" with tag 1 =
// flag and tag 2 = text, and a bare row per user with tag 10 = the current
// index), "usign_setting" (tag 2 = mode, 1 = the first flagged one is
// current) and "usign_watch" (registered, never written). A change pushed for
// a user who is not online is dropped and the user watched; the presence
// service asks again when the user comes online.
//
// Threads: RequestSignatures and UpdateOwnSignatures may be called on any
// thread (they post a task); the Send... operations send and wait, on the
// core thread only. The readers are safe on any thread and never write,
// except GetCurrentSignature, which posts the store of the index it chose
// (tag 10 of the bare row, with a note when it changed) to the core thread.
// OnPacket runs on the core thread, and observers hear of changes there. The
// core object owns the service.
#ifndef BIZ_SERVICE_SIGNATURES_SIGNATURES_SERVICE_H_
#define BIZ_SERVICE_SIGNATURES_SIGNATURES_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"
#include "biz/service/user_data_requests.h"

inline constexpr char kUSignDataset[] = "usign";
inline constexpr char kUSignSettingDataset[] = "usign_setting";
inline constexpr char kUSignWatchDataset[] = "usign_watch";

// Plain tags of the signature datasets.
enum : uint32_t {
  kUSignFlag = 1,          // signature row: 1 = flagged
  kUSignText = 2,          // signature row: the text
  kUSignMode = 2,          // setting row: 1 = flag mode
  kUSignCurrentIndex = 10, // bare user row: the current index
};

// The tags above a pushed signature row or setting carries: any other is
// kept only up to the bound of unknown fields (base/util/unknown_fields.h),
// for the record as read and for each stored row it merges into.
inline bool IsSignatureField(uint32_t tag) { return tag == kUSignFlag || tag == kUSignText; }

// Index of "no signature" (flag mode with nothing flagged).
constexpr uint32_t kUSignNone = 10;

// Commands of service 24.
enum : uint16_t {
  kUSignCmdGet = 2,
  kUSignCmdUpdateOwn = 3,
  kUSignCmdChanged = 101,
  kUSignCmdSync = 200,
};

class IUSignService : public IService, public ISignatureRequest {
 public:
  static constexpr uint16_t kServiceId = kServiceUSign;

  IUSignService() : IService(kServiceId) {}

  // ISignatureRequest: posts GetUSignDataTask.
  void RequestSignatures(const std::string& user_id) override = 0;
  // |signatures|: index text -> {1 flag, 2 text}; |setting|: {2 mode}.
  virtual void UpdateOwnSignatures(const MapProperty& signatures, const Property& setting) = 0;
  virtual void SendGetSignatures(const std::string& user_id) = 0;
  // Sends the own set and waits; stores it only on a 200 whose body reads.
  // Returns the frame's result code (408 no answer in time, 5007 the link
  // closed, 5005 an unreadable reply or a 200 whose body does not read, or
  // the server's own code).
  virtual int32_t SendUpdateOwnSignatures(const MapProperty& signatures,
                                          const Property& setting) = 0;
  virtual void GetSignatures(const std::string& user_id, MapProperty& signatures,
                             Property& setting) = 0;
  virtual bool IsFlagMode(const std::string& user_id) = 0;
  virtual bool IsSignatureFlagged(const std::string& user_id, uint32_t index) = 0;
  virtual std::string GetSignatureText(const std::string& user_id, uint32_t index) = 0;
  virtual uint32_t GetCurrentIndex(const std::string& user_id) = 0;
  virtual std::string GetCurrentSignature(const std::string& user_id) = 0;
  virtual std::string MakeSignatureKey(const std::string& user_id, const std::string& index) = 0;
  virtual bool SplitSignatureKey(const std::string& key, std::string* user_id,
                                 std::string* index) = 0;
};

class USignService : public IUSignService {
 public:
  USignService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IUSignService
  void RequestSignatures(const std::string& user_id) override;
  void UpdateOwnSignatures(const MapProperty& signatures, const Property& setting) override;
  void SendGetSignatures(const std::string& user_id) override;
  int32_t SendUpdateOwnSignatures(const MapProperty& signatures, const Property& setting) override;
  void GetSignatures(const std::string& user_id, MapProperty& signatures,
                     Property& setting) override;
  bool IsFlagMode(const std::string& user_id) override;
  bool IsSignatureFlagged(const std::string& user_id, uint32_t index) override;
  std::string GetSignatureText(const std::string& user_id, uint32_t index) override;
  uint32_t GetCurrentIndex(const std::string& user_id) override;
  std::string GetCurrentSignature(const std::string& user_id) override;
  std::string MakeSignatureKey(const std::string& user_id, const std::string& index) override;
  bool SplitSignatureKey(const std::string& key, std::string* user_id,
                         std::string* index) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~USignService() override;

  // One user's signatures (quietly) and setting (with a note, so observers
  // of "usign_setting" hear once of every change).
  void StoreSignatures(const std::string& user_id, const MapProperty& signatures,
                       const Property& setting);

  std::atomic<uint32_t> wait_s_{10};
};

// Body of command 2 (and the answer to command 3).
class GetUSignDataRequest : public qbase::Marshallable {
 public:
  GetUSignDataRequest() = default;
  explicit GetUSignDataRequest(std::string user_id) : user_id_(std::move(user_id)) {}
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

// One user's data; also the body of command 3 (no header). Read as the
// server sends it: the fields this client does not read (IsSignatureField)
// are kept only up to the bound, all or none.
class USignDataResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override {
    pk.push(signatures_);
    pk.push(setting_);
  }
  void unmarshal(const qbase::Unpack& up) override;

  MapProperty signatures_;
  Property setting_;
};

// Push 101 and the answer to command 2: the data only when bytes remain.
class USignUpdateBroadcast : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string user_id_;
  uint32_t time_tag_ = 0;
  bool has_data_ = false;
  USignDataResponse data_;
};

// Push 200: each user's data packed behind a 32-bit length.
class SyncUSignDataResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string unused_;
  uint32_t time_tag_ = 0;
  std::vector<std::pair<std::string, std::string>> packed_;
};

class GetUSignDataTask : public ZemTaskBase {
 public:
  explicit GetUSignDataTask(std::string user_id) : user_id_(std::move(user_id)) {}
  void Run() override;

 private:
  std::string user_id_;
};

class SetUSignDataTask : public ZemTaskBase {
 public:
  SetUSignDataTask(MapProperty signatures, Property setting)
      : signatures_(std::move(signatures)), setting_(std::move(setting)) {}
  void Run() override;

 private:
  MapProperty signatures_;
  Property setting_;
};

#endif  // BIZ_SERVICE_SIGNATURES_SIGNATURES_SERVICE_H_
