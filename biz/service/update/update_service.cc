/*
 * Checks over HTTP whether a newer client build exists for the selected platform. UpdateService
 * keeps one Entry per platform, each with its build number and file URL built from UpdateSettings.
 * SelectPlatform copies one entry into type_, build_ and url_. CheckUpdate stores the callback and
 * posts UpdateCheckTask, whose Run calls DoCheckUpdate on the core thread. That fetch passes the
 * answer to ParseUpdateAnswer, keeps an accepted update_url, and runs the callback. All members
 * are guarded by mutex_, which is never held during the HTTP request or the callback.
 */
#include "biz/service/update/update_service.h"

#include <json/json.h>

#include <exception>
#include <memory>

#include "base/network/http.h"
#include "base/util/log.h"
#include "base/util/time.h"
#include "biz/core/vela.h"

bool IsWebAddress(const std::string& url) {
  size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  std::string scheme = url.substr(0, sep);
  // Only ASCII capitals in the scheme are folded. The rest of the URL keeps its case.
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (scheme != "http" && scheme != "https") return false;
  size_t host = sep + 3;
  // The host must begin with a real character. An empty host, or one starting with a port or user
  // separator, is refused.
  if (host >= url.size() || url[host] == '/' || url[host] == '?' || url[host] == '#' ||
      url[host] == ':' || url[host] == '@')
    return false;
  // The scan covers the whole URL, scheme and path included.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F) return false;
  return true;
}

int32_t ParseUpdateAnswer(const std::string& text, uint32_t build, UpdateCheckParam* param) {
  // The fields are cleared up front so every early return leaves them empty. The caller stores the
  // returned code in result_.
  param->has_update_ = 0;
  param->software_version_.clear();
  param->update_url_.clear();

  Json::CharReaderBuilder builder;
  // Trailing text after the JSON value, such as an HTML tail, fails the parse.
  builder["failIfExtra"] = true;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    ZLOG(qbase::kLogNormal, "UpdateService: answer is not JSON: %s", errors.c_str());
    return kUpdateResultBadAnswer;
  }
  int64_t version = 0;
  std::string url, software_version;
  // jsoncpp throws when the root is not an object, or when "version" is text or outside int range.
  // A missing field reads as 0 or "".
  try {
    const Json::Value& doc = root;
    version = doc["version"].asInt();
    url = doc["update_url"].asString();
    software_version = doc["software_version"].asString();
  } catch (const std::exception& e) {
    ZLOG(qbase::kLogNormal, "UpdateService: answer not read: %s", e.what());
    return kUpdateResultBadAnswer;
  }
  // Both sides are compared as int64_t. Example: version 1024 against the desktop build 1023 is
  // newer, while an equal 1023 is not.
  bool newer = version > static_cast<int64_t>(build);
  // Plain HTTP can vouch for nothing but an address to show: anything that
  // is not a web address is refused, and so is an update offered without one.
  if ((!url.empty() && !IsWebAddress(url)) || (newer && url.empty())) {
    ZLOG(qbase::kLogNormal, "UpdateService: update address refused");
    return kUpdateResultBadAnswer;
  }
  param->has_update_ = newer ? 1 : 0;
  param->update_url_ = url;
  param->software_version_ = software_version;
  return kUpdateResultChecked;
}

bool UpdateService::OnInit() {
  std::lock_guard<std::mutex> lock(mutex_);
  BuildEntries();
  return true;
}

void UpdateService::BuildEntries() {
  entries_ = {
      {kUpdatePlatformTablet, kTabletBuildNumber, "http://" + settings_.host + settings_.tablet_path},
      {kUpdatePlatformDesktop, kDesktopBuildNumber,
       "http://" + settings_.host + settings_.desktop_path},
  };
  // Once a platform is selected, its url_ is re-picked from the rebuilt entries. A settings change
  // therefore applies to the selection already made.
  if (!selected_) return;
  for (const Entry& e : entries_)
    if (e.type == type_) url_ = e.url;
}

void UpdateService::SetSettings(const UpdateSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  BuildEntries();
}

UpdateSettings UpdateService::GetSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

// A later call replaces the stored callback. A check still in flight then reports to the newest
// callback.
void UpdateService::CheckUpdate(const UpdateCallback& callback) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
  }
  if (IVela* vela = GetVela()) vela->PostTask(new UpdateCheckTask());
}

// The URL and build are copied under the lock, which is then released, so the blocking request
// does not hold up SetSettings or SelectPlatform.
void UpdateService::DoCheckUpdate() {
  std::string url;
  uint32_t build;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    url = url_;
    build = build_;
  }
  UpdateCheckParam param;
  std::string answer;
  // url_ stays empty until a known platform is selected. That case reports an HTTP failure without
  // sending any request.
  if (url.empty()) {
    ZLOG(qbase::kLogNormal, "UpdateService: no platform selected");
    param.result_ = kUpdateResultHttpFailed;
  } else {
    qbase::Http http;
    http.SetTimeout(qbase::TimeDelta::FromMicroseconds(kUpdateTimeoutMicroseconds));
    http.SetMaxBodySize(kUpdateMaxAnswerBytes);
    int rc = http.Get(url, &answer);
    if (rc != 0) {
      ZLOG(qbase::kLogNormal, "UpdateService: request failed, code %d, status %ld (%s)", rc,
           http.GetStatusCode(), http.GetErrorText());
      param.result_ = kUpdateResultHttpFailed;
    } else {
      // ParseUpdateAnswer also fills the fields of param.
      param.result_ = ParseUpdateAnswer(answer, build, &param);
    }
  }
  UpdateCallback callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an accepted answer replaces the kept address. Failures and refused answers leave the
    // earlier one.
    if (param.result_ == kUpdateResultChecked) update_url_ = param.update_url_;
    callback = callback_;
  }
  // The callback runs outside the lock, so it may call GetUpdateUrl without deadlocking on the
  // non-recursive mutex.
  if (!callback.is_null()) callback.Run(&param);
}

std::string UpdateService::GetUpdateUrl() {
  std::lock_guard<std::mutex> lock(mutex_);
  return update_url_;
}

void UpdateService::SelectPlatform(uint32_t type) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    // An unknown type matches no entry and leaves the earlier selection intact.
    if (e.type != type) continue;
    selected_ = true;
    type_ = e.type;
    build_ = e.build;
    url_ = e.url;
  }
}

void UpdateCheckTask::Run() {
  // With no update service registered, nothing runs and no callback is made.
  if (auto* update = GetService<IUpdateService>()) update->DoCheckUpdate();
}
