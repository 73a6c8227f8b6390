// The update service (id 1049): before login, fetches a small JSON file for
// the selected platform over HTTP and tells the front end whether a newer
// client build exists.
//
// The update file: {"version": <newest build number>, "update_url": "...",
// "software_version": "<shown to the user>"}. The answer comes over plain
// HTTP, so all it may offer is an address: an "update_url" that is not an
// http or https URL is refused (result kUpdateResultBadAnswer).
#ifndef BIZ_SERVICE_UPDATE_UPDATE_SERVICE_H_
#define BIZ_SERVICE_UPDATE_UPDATE_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/framework/callback.h"
#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/core/zem_task.h"

// UpdateCheckParam::result_ values.
enum : int32_t {
  kUpdateResultChecked = 0,
  kUpdateResultHttpFailed = 1,
  kUpdateResultBadAnswer = 2,
};

// Platforms of the update entries.
enum : uint32_t {
  kUpdatePlatformTablet = 0,
  kUpdatePlatformDesktop = 1,
};

// This client's build numbers, per platform.
constexpr uint32_t kTabletBuildNumber = 1000;
constexpr uint32_t kDesktopBuildNumber = 1023;

using UpdateCallback = AsynCallback;

class IUpdateService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceUpdate;

  IUpdateService() : IService(kServiceId) {}

  // Keeps |callback| and posts the check to the core thread; the callback is
  // called there once with an UpdateCheckParam.
  virtual void CheckUpdate(const UpdateCallback& callback) = 0;
  // The check itself (blocking; core thread).
  virtual void DoCheckUpdate() = 0;
  // The last accepted "update_url".
  virtual std::string GetUpdateUrl() = 0;
  // Selects the entry of |type|; an unknown type changes nothing.
  virtual void SelectPlatform(uint32_t type) = 0;
};

// Where the update files live. The file URL of an entry is
// "http://" + host + the entry's path.
struct UpdateSettings {
  std::string host = "update.zem.example.net";  // may carry ":port"
  std::string tablet_path = "/ipad/update.txt";
  std::string desktop_path = "/mac/update.txt";
};

// Time limit of the update request.
constexpr int64_t kUpdateTimeoutMicroseconds = 15000000;
// Largest update answer taken (the file is a few KiB).
constexpr size_t kUpdateMaxAnswerBytes = 64 * 1024;

class UpdateService : public IUpdateService {
 public:
  UpdateService() = default;

  // IService
  bool OnInit() override;

  // IUpdateService
  void CheckUpdate(const UpdateCallback& callback) override;
  void DoCheckUpdate() override;
  std::string GetUpdateUrl() override;
  void SelectPlatform(uint32_t type) override;

  // Rebuilds the entries' URLs (and the selected one) from |settings|.
  void SetSettings(const UpdateSettings& settings);
  UpdateSettings GetSettings();

 private:
  struct Entry {
    uint32_t type;
    uint32_t build;
    std::string url;
  };

  ~UpdateService() override = default;

  void BuildEntries();  // with mutex_ held

  std::mutex mutex_;  // guards everything below
  UpdateSettings settings_;
  UpdateCallback callback_;
  std::string update_url_;
  std::vector<Entry> entries_;
  bool selected_ = false;
  uint32_t type_ = 0;
  uint32_t build_ = 0;
  std::string url_;
};

// True for an absolute http or https URL with a host and no blanks or
// control characters.
bool IsWebAddress(const std::string& url);

// Reads an update file. Returns kUpdateResultChecked and fills |param|
// (has_update against |build|), or kUpdateResultBadAnswer with |param|'s
// fields cleared when the text is not JSON, a field has the wrong type, or
// "update_url" is refused.
int32_t ParseUpdateAnswer(const std::string& text, uint32_t build, UpdateCheckParam* param);

// Runs the registered update service's DoCheckUpdate.
class UpdateCheckTask : public ZemTaskBase {
 public:
  void Run() override;
};

#endif  // BIZ_SERVICE_UPDATE_UPDATE_SERVICE_H_
