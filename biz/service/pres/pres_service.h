// The presence service (id 10): the presence of every known user in the
// dataset "present" (one row per user id, fields P.n = 0xA0000 | n), the
// client's own state, the watch list of users whose data is asked for again
// when they come online, and the presence record sent with the login.
//
// Threads: GetPres, UpdateMyPres and SendPresTo may be called on any thread;
// they only post GetPresTask, UpdateMyPresTask or SendPresToTask, whose Do...
// twins send on the core thread (DoX only there). The readers and writers of
// presence values (GetUserPres, SetUserPres, GetMyPres, ...), the watch list
// (its own mutex) and BuildLoginPres are safe on any thread: the state lives
// in the document store, which locks itself. OnPacket runs on the core
// thread; changes reach the front end as "present" dataset notes, also on the
// core thread. The core object owns the service.
//
// The own row of "present" holds the state this client chose: written at
// the end of a login and by every UpdateMyPres (with a change note), and
// kept by pushes and the server's map, which show a hidden user as offline
// and may leave the own user out.
//
// A pushed row is stored with the fields this client does not read only up
// to one bound (IsPresenceField, base/util/unknown_fields.h), so a server's
// pushes cannot grow the store without end.
#ifndef BIZ_SERVICE_PRES_PRES_SERVICE_H_
#define BIZ_SERVICE_PRES_PRES_SERVICE_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "base/util/marshall.h"
#include "base/util/property.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

inline constexpr char kPresDataset[] = "present";

// Fields of a presence row and of the login record.
enum : uint32_t {
  kPresState = 0xA0001,       // P.1 presence state
  kPresConst30 = 0xA0002,     // P.2
  kPresLoginOne = 0xA0003,    // P.3
  kPresLoginZero4 = 0xA0004,  // P.4
  kPresLoginZero5 = 0xA0005,  // P.5
  kPresLocalIp = 0xA000C,     // P.12 first local IPv4 address
  kPresMac = 0xA000E,         // P.14 first link-layer address
  kPresVersion = 0xA0010,     // P.16
  kPresClientKind = 0xA0013,  // P.19 client kind
};

// The fields above: those this client knows of a presence row. A pushed
// row keeps any other field only up to the bound of unknown fields
// (base/util/unknown_fields.h), counted with those of the stored row it
// merges into.
bool IsPresenceField(uint32_t tag);

// Commands of service 10.
enum : uint16_t {
  kPresCmdGet = 1,
  kPresCmdUpdateMine = 3,
  kPresCmdSendTo = 4,
  kPresCmdChanged = 102,
  kPresCmdSync = 200,
};

// Presence states.
enum : uint32_t {
  kPresOffline = 0,
  kPresOnline = 1,
};

// This client's kind in P.19.
constexpr uint32_t kPresClientKindDesktop = 4;

class IPresService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServicePres;

  IPresService() : IService(kServiceId) {}

  virtual uint32_t GetUserClientKind(const std::string& user_id) = 0;
  virtual void GetPres(const std::string& user_id) = 0;
  virtual void UpdateMyPres(const Property& pres) = 0;
  virtual void SendPresTo(const std::string& user_id, uint32_t value) = 0;
  virtual void DoGetPres(const std::string& user_id) = 0;
  virtual void DoSendPresTo(const std::string& user_id, uint32_t value) = 0;
  virtual void DoUpdateMyPres(const Property& pres) = 0;
  virtual uint32_t GetUserPres(const std::string& user_id, bool fold) = 0;
  virtual void SetUserPres(const std::string& user_id, uint32_t state) = 0;
  virtual void SetAllPresOffline() = 0;
  virtual uint32_t FoldPresState(uint32_t state) = 0;
  virtual uint32_t GetMyPres() = 0;
  virtual void SetMyPres(uint32_t state) = 0;
  virtual bool WatchUser(const std::string& user_id) = 0;
  virtual bool IsWatched(const std::string& user_id) = 0;
  virtual uint32_t GetPresConst30() = 0;
  // Fills the presence record of the login request.
  virtual void BuildLoginPres(Property& out, uint32_t state, bool relogin) = 0;
  virtual uint32_t GetLoginPres() = 0;
};

// v < 256 ? v : v >> 8.
constexpr uint32_t FoldPres(uint32_t state) {
  return state < 256 ? state : state >> 8;
}

class PresService : public IPresService {
 public:
  PresService();

  // IService
  bool OnInit() override;
  int32_t OnPacket(ZemTaskBase* task, const LinkFrame& frame, const qbase::Unpack& body) override;

  // IPresService
  uint32_t GetUserClientKind(const std::string& user_id) override;
  void GetPres(const std::string& user_id) override;
  void UpdateMyPres(const Property& pres) override;
  void SendPresTo(const std::string& user_id, uint32_t value) override;
  void DoGetPres(const std::string& user_id) override;
  void DoSendPresTo(const std::string& user_id, uint32_t value) override;
  void DoUpdateMyPres(const Property& pres) override;
  uint32_t GetUserPres(const std::string& user_id, bool fold) override;
  void SetUserPres(const std::string& user_id, uint32_t state) override;
  void SetAllPresOffline() override;
  uint32_t FoldPresState(uint32_t state) override { return FoldPres(state); }
  uint32_t GetMyPres() override { return my_state_.load(); }
  void SetMyPres(uint32_t state) override { my_state_.store(state); }
  bool WatchUser(const std::string& user_id) override;
  bool IsWatched(const std::string& user_id) override;
  uint32_t GetPresConst30() override { return 30; }
  void BuildLoginPres(Property& out, uint32_t state, bool relogin) override;
  uint32_t GetLoginPres() override { return login_state_.load(); }

 private:
  ~PresService() override;

  // One user's pushed presence: only the changed fields are stored.
  void OnUserPres(const std::string& user_id, const Property& pushed);
  // A watched user came online: ask for the data that was not stored.
  void FetchWatchedUserData(const std::string& user_id);

  std::atomic<uint32_t> my_state_{0};
  std::atomic<uint32_t> login_state_{0};
  std::mutex watch_mutex_;
  std::set<std::string> watched_;
};

// Body of command 1.
class PresGetRequst : public qbase::Marshallable {
 public:
  PresGetRequst() = default;
  explicit PresGetRequst(const std::string& user_id) : user_id_(user_id) {}
  void marshal(qbase::Pack& pk) const override { pk.push_varstr(user_id_); }
  void unmarshal(const qbase::Unpack& up) override { user_id_ = up.pop_varstr(); }

  std::string user_id_;
};

// Body of command 4.
class SendPresRequest : public qbase::Marshallable {
 public:
  SendPresRequest() = default;
  SendPresRequest(const std::string& user_id, uint32_t value) : user_id_(user_id), value_(value) {}
  void marshal(qbase::Pack& pk) const override {
    pk.push_varstr(user_id_);
    pk.push_uint32(value_);
  }
  void unmarshal(const qbase::Unpack& up) override {
    user_id_ = up.pop_varstr();
    value_ = up.pop_uint32();
  }

  std::string user_id_;
  uint32_t value_ = 0;
};

class GetPresTask : public ZemTaskBase {
 public:
  explicit GetPresTask(const std::string& user_id) : user_id_(user_id) {}
  void Run() override;

 private:
  std::string user_id_;
};

class SendPresToTask : public ZemTaskBase {
 public:
  SendPresToTask(const std::string& user_id, uint32_t value) : user_id_(user_id), value_(value) {}
  void Run() override;

 private:
  std::string user_id_;
  uint32_t value_;
};

class UpdateMyPresTask : public ZemTaskBase {
 public:
  explicit UpdateMyPresTask(const Property& pres) : pres_(pres) {}
  void Run() override;

 private:
  Property pres_;
};

#endif  // BIZ_SERVICE_PRES_PRES_SERVICE_H_
