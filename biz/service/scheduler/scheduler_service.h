// The scheduler service (id 330): keeps the user's calendar reminders in
// step with the server and answers calendar queries from its store
// (scheduler_store.h). It stays idle until a caller gives it a data folder
// (SetDataDir), which loads the local files and asks the server for what
// changed since the stored sync time tag, for the settings and for the
// server's clock. Requests go out without waiting; answers and the push of a
// due reminder (21) come back through OnPacket. Frame bodies:
// scheduler_records.h.
//
// Items travel to the server under a server key: the item key, ":" and the
// own user id (IVela::GetUser); answers and pushes carry that form, and the
// service strips a trailing ":" + user again.
//
// Threads: the request operations (GetNoticeList ... RemoveItem) and
// SetDataDir may be called from any thread: they post the send to the core
// thread. The Send... operations and the On... handlers run on the core
// thread. The queries read the store under its lock on the caller's thread.
// The callback is called on the core thread.
#ifndef BIZ_SERVICE_SCHEDULER_SCHEDULER_SERVICE_H_
#define BIZ_SERVICE_SCHEDULER_SCHEDULER_SERVICE_H_

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/service/scheduler/scheduler_records.h"
#include "biz/service/scheduler/scheduler_store.h"

// SchedulerCallbackParam::type_ values.
enum : int32_t {
  kSchedulerReminderDue = 1,  // data_ = the item key (push 21)
  kSchedulerDataChanged = 2,  // after a notice list or a create, modify or delete answer
};

// What the service tells its caller. Valid only during the call.
struct SchedulerCallbackParam : public IAsynCallbackParam {
  int32_t type_ = 0;
  std::string data_;
  // For kSchedulerDataChanged: the answer's command and result code. A
  // result other than 200 is a failure; the store was left as it was.
  uint16_t command_ = 0;
  int32_t result_ = 200;
};

using SchedulerCallback = std::function<void(const SchedulerCallbackParam&)>;

class ISchedulerService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceScheduler;
  ISchedulerService() : IService(kServiceId) {}

  // Creates |dir| (0700) when missing, keeps the three files there, loads
  // them, then asks for the notice list, the settings and the server time.
  virtual void SetDataDir(const std::string& dir) = 0;
  // Asks for the notice list since the stored sync time tag.
  virtual void SyncNoticeList() = 0;

  // Each posts the matching Send... to the core thread.
  virtual void GetNoticeList(uint32_t time_tag) = 0;
  virtual void GetSchedulerConfig(uint32_t update_time) = 0;
  // Keeps |settings| (but the stored update time) and sends the three the
  // server keeps: soundalert, acceptnoticetype, noticefriendbirthday.
  virtual void SaveSchedulerConfig(const SchedulerSettings& settings) = 0;
  // An empty form id compares the answer with the time of the request.
  virtual void VerifyTime(const std::string& form_id) = 0;
  // |record|: leading text = the item key, the item's fields.
  virtual void CreateScheduler(const StrProperty& record) = 0;
  virtual void ModifyScheduler(const StrProperty& record) = 0;
  virtual void DeleteScheduler(const std::string& key) = 0;

  // Core thread: build the body and send the frame.
  virtual void SendGetNoticeList(uint32_t time_tag) = 0;
  virtual void SendGetSchedulerConfig(uint32_t update_time) = 0;
  virtual void SendSaveSchedulerConfig(const SchedulerSettings& settings) = 0;
  virtual void SendVerifyTime(const std::string& form_id) = 0;
  virtual void SendCreateScheduler(const StrProperty& record) = 0;
  virtual void SendModifyScheduler(const StrProperty& record) = 0;
  virtual void SendDeleteScheduler(const std::string& key) = 0;

  // Store the item locally, then create / modify it on the server. False
  // when the store refused it (nothing is sent then).
  virtual bool AddItem(const StrProperty& record) = 0;
  virtual bool UpdateItem(const StrProperty& record) = 0;
  // Removes the item locally, then deletes it on the server.
  virtual void RemoveItem(const std::string& key) = 0;

  // Queries of the store; dates as "2012-02-29".
  virtual bool GetItemsOfDay(const std::string& date, std::vector<Property>* items) = 0;
  virtual bool GetItemsOfMonth(const std::string& date, std::vector<uint32_t>* days) = 0;
  virtual bool HasItemsOfDay(const std::string& date) = 0;
  virtual bool GetItem(const std::string& key, StrProperty* record) = 0;
  virtual bool HasItemsOnDate(int year, int month, int day) = 0;

  // Replaces the callback (an empty one stops the calls). Any thread.
  virtual void SetCallback(SchedulerCallback callback) = 0;
};

class SchedulerService : public ISchedulerService {
 public:
  SchedulerService() = default;

  // IService
  void Release() override;
  void OnUninit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // ISchedulerService
  void SetDataDir(const std::string& dir) override;
  void SyncNoticeList() override;
  void GetNoticeList(uint32_t time_tag) override;
  void GetSchedulerConfig(uint32_t update_time) override;
  void SaveSchedulerConfig(const SchedulerSettings& settings) override;
  void VerifyTime(const std::string& form_id) override;
  void CreateScheduler(const StrProperty& record) override;
  void ModifyScheduler(const StrProperty& record) override;
  void DeleteScheduler(const std::string& key) override;
  void SendGetNoticeList(uint32_t time_tag) override;
  void SendGetSchedulerConfig(uint32_t update_time) override;
  void SendSaveSchedulerConfig(const SchedulerSettings& settings) override;
  void SendVerifyTime(const std::string& form_id) override;
  void SendCreateScheduler(const StrProperty& record) override;
  void SendModifyScheduler(const StrProperty& record) override;
  void SendDeleteScheduler(const std::string& key) override;
  bool AddItem(const StrProperty& record) override;
  bool UpdateItem(const StrProperty& record) override;
  void RemoveItem(const std::string& key) override;
  bool GetItemsOfDay(const std::string& date, std::vector<Property>* items) override;
  bool GetItemsOfMonth(const std::string& date, std::vector<uint32_t>* days) override;
  bool HasItemsOfDay(const std::string& date) override;
  bool GetItem(const std::string& key, StrProperty* record) override;
  bool HasItemsOnDate(int year, int month, int day) override;
  void SetCallback(SchedulerCallback callback) override;

  // Answer and push handlers (core thread).
  void OnGetNoticeList(const LinkFrame& frame, const qbase::Unpack& body);
  void OnNoticePush(const LinkFrame& frame, const qbase::Unpack& body);
  void OnVerifyTime(const LinkFrame& frame, const qbase::Unpack& body);
  void OnSaveSchedulerConfig(const LinkFrame& frame, const qbase::Unpack& body);
  void OnGetSchedulerConfig(const LinkFrame& frame, const qbase::Unpack& body);
  void OnCreateScheduler(const LinkFrame& frame, const qbase::Unpack& body);
  void OnModifyScheduler(const LinkFrame& frame, const qbase::Unpack& body);
  void OnDeleteScheduler(const LinkFrame& frame, const qbase::Unpack& body);

  // The store's changes from the server, by record or key.
  void StoreItem(const StrProperty& record);
  void UnstoreItem(const StrProperty& record);
  void UnstoreItemByKey(const std::string& key);

  SchedulerStore& store() { return store_; }

 private:
  ~SchedulerService() override = default;

  // Runs |fn| on the core thread with the registered service (skipped when
  // it is gone by then).
  void PostToCore(std::function<void(SchedulerService*)> fn);
  void SendItem(uint16_t command, const StrProperty& record);
  // Answers 1, 2 and 3: the new update time.
  void OnItemAnswer(const LinkFrame& frame, const qbase::Unpack& body);
  void Report(int32_t type, const std::string& data, uint16_t command, int32_t result);

  SchedulerStore store_;
  std::mutex mutex_;  // callback_, data_dir_, verify_request_time_
  SchedulerCallback callback_;
  std::string data_dir_;
  int64_t verify_request_time_ = 0;
};

// The item key of a server key: |key| without a trailing ":" + |user|.
// False when |key| does not end so or nothing would be left.
bool StripServerKey(const std::string& key, const std::string& user, std::string* out);

#endif  // BIZ_SERVICE_SCHEDULER_SCHEDULER_SERVICE_H_
