// Business cards (service 32): each user's card (telephone, mobile, job title
// and further fields) in the dataset "ucard", one row per user id with fields
// (32 << 16) | n. A card is fetched with its own time tag (the compound tag
// "ucard:user"), so the server answers only what changed; the own card's
// changes are sent and kept on the server's 200; the server's pushes are
// applied (for every user, online or not) and the sync push moves the
// "ucard" tag.
//
// Threads: RequestCard and UpdateCard may be called on any thread (they post
// a task); SendGetCard and SendUpdateCard run on the core thread only (the
// update waits for its answer). The getters are safe on any thread. OnPacket
// runs on the core thread, and observers of "ucard" hear of changes there.
// The core object owns the service.
#ifndef BIZ_SERVICE_CARDS_CARDS_SERVICE_H_
#define BIZ_SERVICE_CARDS_CARDS_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kUCardDataset[] = "ucard";

// Fields of a card row.
enum : uint32_t {
  kUCardField1 = 0x200001,
  kUCardPhone = 0x200002,
  kUCardMobile = 0x200003,
  kUCardField4 = 0x200004,
  kUCardField5 = 0x200005,
  kUCardField6 = 0x200006,
  kUCardField7 = 0x200007,
  kUCardCareer = 0x200009,
};

// Commands of service 32.
enum : uint16_t {
  kUCardCmdGet = 1,
  kUCardCmdUpdate = 2,
  kUCardCmdChanged = 101,
  kUCardCmdSync = 200,
};

class IUCardService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceUCard;

  IUCardService() : IService(kServiceId) {}

  virtual void RequestCard(const std::string& user_id) = 0;
  // Posts nothing for a card without fields.
  virtual void UpdateCard(const Property& card, const std::string& user_id) = 0;
  virtual void SendGetCard(const std::string& user_id) = 0;
  // The answer's code (without one the core's reason: 408, 5007 or 5005;
  // 5005 too for a 200 whose body does not read); the card is kept only on
  // a 200 that reads.
  virtual int32_t SendUpdateCard(const Property& card, const std::string& user_id) = 0;
  virtual std::string GetField1(const std::string& user_id) = 0;
  virtual std::string GetPhone(const std::string& user_id) = 0;
  virtual std::string GetField4(const std::string& user_id) = 0;
  virtual std::string GetField5(const std::string& user_id) = 0;
  virtual std::string GetField6(const std::string& user_id) = 0;
  virtual std::string GetField7(const std::string& user_id) = 0;
  virtual std::string GetMobile(const std::string& user_id) = 0;
  virtual std::string GetDepartmentPath(const std::string& user_id) = 0;
  virtual std::string GetCareer(const std::string& user_id) = 0;
  virtual bool HasCard(const std::string& user_id) = 0;
};

class UCardService : public IUCardService {
 public:
  UCardService();

  // IService
  bool OnInit() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IUCardService
  void RequestCard(const std::string& user_id) override;
  void UpdateCard(const Property& card, const std::string& user_id) override;
  void SendGetCard(const std::string& user_id) override;
  int32_t SendUpdateCard(const Property& card, const std::string& user_id) override;
  std::string GetField1(const std::string& user_id) override { return GetCardField(user_id, kUCardField1); }
  std::string GetPhone(const std::string& user_id) override { return GetCardField(user_id, kUCardPhone); }
  std::string GetField4(const std::string& user_id) override { return GetCardField(user_id, kUCardField4); }
  std::string GetField5(const std::string& user_id) override { return GetCardField(user_id, kUCardField5); }
  std::string GetField6(const std::string& user_id) override { return GetCardField(user_id, kUCardField6); }
  std::string GetField7(const std::string& user_id) override { return GetCardField(user_id, kUCardField7); }
  std::string GetMobile(const std::string& user_id) override { return GetCardField(user_id, kUCardMobile); }
  std::string GetDepartmentPath(const std::string& user_id) override;
  std::string GetCareer(const std::string& user_id) override { return GetCardField(user_id, kUCardCareer); }
  bool HasCard(const std::string& user_id) override;

  // Tests: the wait for a reply (10 s).
  void SetWaitSecondsForTesting(uint32_t seconds) { wait_s_.store(seconds); }

 private:
  ~UCardService() override;

  std::string GetCardField(const std::string& user_id, uint32_t tag);

  std::atomic<uint32_t> wait_s_{10};
};

// Body of command 1.
class GetUCardRequest : public qbase::Marshallable {
 public:
  GetUCardRequest() = default;
  GetUCardRequest(std::string user_id, uint32_t time_tag)
      : user_id_(std::move(user_id)), time_tag_(time_tag) {}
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

// One card: the answer to command 1, push 101, and (with the tag 0) the body
// of command 2.
class UCardRecord : public qbase::Marshallable {
 public:
  UCardRecord() = default;
  UCardRecord(std::string user_id, uint32_t time_tag, Property card)
      : user_id_(std::move(user_id)), time_tag_(time_tag), card_(std::move(card)) {}
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(user_id_);
    pk.push_uint32(time_tag_);
    pk.push(card_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    user_id_ = up.pop_varstr();
    time_tag_ = up.pop_uint32();
    up.pop(card_);
  }

  std::string user_id_;
  uint32_t time_tag_ = 0;
  Property card_;
};
using UpdateUCardRequest = UCardRecord;
// The answer to command 2: the user and the card's new tag.
using UpdateUCardResponse = GetUCardRequest;

// Push 200.
class SyncUCardResponse : public qbase::Marshallable {
 public:
  void marshal(qbase::Pack& pk) const override;
  void unmarshal(const qbase::Unpack& up) override;

  std::string unused_;
  uint32_t time_tag_ = 0;
  std::vector<std::pair<std::string, Property>> cards_;
};

class GetUCardDataTask : public ZemTaskBase {
 public:
  explicit GetUCardDataTask(std::string user_id) : user_id_(std::move(user_id)) {}
  void Run() override;

 private:
  std::string user_id_;
};

class SetUCardTask : public ZemTaskBase {
 public:
  SetUCardTask(Property card, std::string user_id)
      : card_(std::move(card)), user_id_(std::move(user_id)) {}
  void Run() override;

 private:
  Property card_;
  std::string user_id_;
};

#endif  // BIZ_SERVICE_CARDS_CARDS_SERVICE_H_
