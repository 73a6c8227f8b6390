// The local service: client-side facts the server does not hold, kept in the
// document store (saved in "user.dat"): the recent conversations with their
// last time and session type, and one number per user. Nothing goes over the
// link.
//
// Threads: every operation may be called on any thread; the data lives in
// the document store, which locks itself. Change notes (notify true) reach
// the observers on the core thread. The core object owns the service.
#ifndef BIZ_SERVICE_LOCAL_LOCAL_SERVICE_H_
#define BIZ_SERVICE_LOCAL_LOCAL_SERVICE_H_

#include <cstdint>
#include <string>

#include "biz/core/service.h"

// Dataset "recent": rows keyed by conversation id (user id, team id, or an id
// ending in "@session"); dataset "local": one row keyed by the own user id.
inline constexpr char kRecentDataset[] = "recent";
inline constexpr char kLocalDataset[] = "local";
constexpr uint32_t kRecentTimeTag = 1;  // last time, "%u"
constexpr uint32_t kLocalUIntTag = 2;   // "%u"
constexpr uint32_t kRecentTypeTag = 3;  // session type, "%u"

// Session types of a recent conversation.
enum RecentType : uint32_t {
  kRecentContact = 0,
  kRecentTeam = 1,
  kRecentSession = 2,  // multi-user session
};

class ILocalService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceLocal;

  ILocalService() : IService(kServiceId) {}

  virtual void SetRecentTime(const std::string& id, uint32_t time) = 0;
  // Stores the time silently, then the type with a report.
  virtual void AddRecent(const std::string& id, uint32_t time, uint32_t type) = 0;
  // Only for a conversation that has a row.
  virtual void UpdateRecentTime(const std::string& id, uint32_t time) = 0;
  // 0 when absent.
  virtual int64_t GetRecentTime(const std::string& id) = 0;
  // The stored type, else derived from the id: kRecentSession when it
  // contains "@session", kRecentContact when it contains "@", else kRecentTeam.
  virtual uint32_t GetRecentType(const std::string& id) = 0;
  virtual void RemoveRecent(const std::string& id, bool notify) = 0;
  virtual void SetLocalUInt(uint32_t value) = 0;
  virtual uint32_t GetLocalUInt() = 0;

 protected:
  ~ILocalService() override = default;
};

class LocalService : public ILocalService {
 public:
  LocalService() = default;

  // IService
  bool OnInit() override;
  void OnUninit() override;

  // ILocalService
  void SetRecentTime(const std::string& id, uint32_t time) override;
  void AddRecent(const std::string& id, uint32_t time, uint32_t type) override;
  void UpdateRecentTime(const std::string& id, uint32_t time) override;
  int64_t GetRecentTime(const std::string& id) override;
  uint32_t GetRecentType(const std::string& id) override;
  void RemoveRecent(const std::string& id, bool notify) override;
  void SetLocalUInt(uint32_t value) override;
  uint32_t GetLocalUInt() override;

 private:
  ~LocalService() override = default;
};

#endif  // BIZ_SERVICE_LOCAL_LOCAL_SERVICE_H_
