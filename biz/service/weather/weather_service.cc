/*
 * Keeps one city's weather, and the city map, on disk and in memory, filled by a worker thread.
 * RequestWeather queues a (zone, city) job and starts the worker on first use. Each job refreshes
 * a stale city map, asks the IP-to-area host when a name is missing, looks up the code, downloads
 * and parses the weather text, then reports validity to the callback on the core thread. mutex_
 * guards settings, folder, data, callback and held map; queue_mutex_ guards the queue and
 * stopping_. Release and OnUninit call StopWorker so the worker ends first.
 */
#include "biz/service/weather/weather_service.h"

#include <string.h>
#include <sys/stat.h>

#include "base/network/http.h"
#include "base/util/file_util.h"
#include "base/util/gb18030.h"
#include "base/util/log.h"
#include "base/util/time.h"
#include "biz/core/vela.h"
#include "biz/service/auth/auth_service.h"

namespace {

qbase::Time::Exploded Today() {
  qbase::Time::Exploded day{};
  qbase::Time::Now().LocalExplode(&day);
  return day;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

WeatherService::~WeatherService() = default;

void WeatherService::StopWorker() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = true;
    queue_.clear();
  }
  queue_cv_.notify_all();
  // join waits for a job already running, HTTP requests included, so this can block for their
  // timeouts; once stopping_ is set, RequestWeather ignores new jobs and no worker starts again.
  if (worker_.joinable()) worker_.join();
}

void WeatherService::Release() {
  StopWorker();
  // Comes after StopWorker so the worker can no longer touch the object being deleted.
  delete this;
}

void WeatherService::OnUninit() {
  // Before the core object releases any service: the worker uses the auth
  // service and posts to the core thread.
  StopWorker();
}

bool WeatherService::OnInit() {
  LoadWeatherData();
  return true;
}

void WeatherService::SetSettings(const WeatherSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

WeatherSettings WeatherService::GetSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void WeatherService::SetWeatherCallback(const WeatherCallback& callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  callback_ = callback;
}

WeatherData WeatherService::GetWeatherData() {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_;
}

void WeatherService::SetDataDir(const std::string& path) {
  std::string dir = path;
  // The trailing slash lets file names be appended directly: "/data/w" becomes "/data/w/", and the
  // file becomes "/data/w/weather_data".
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (!dir.empty() && !qbase::CreatePrivateDirectories(dir))
    ZLOG(qbase::kLogError, "WeatherService: cannot create the weather folder");
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dir_ = dir;
  }
  LoadWeatherData();
}

std::string WeatherService::Dir() {
  std::lock_guard<std::mutex> lock(mutex_);
  return dir_;
}

void WeatherService::LoadWeatherData() {
  std::lock_guard<std::mutex> lock(mutex_);
  // With no folder set, or any read status but kRead, data_ keeps what it has.
  if (dir_.empty()) return;
  std::string text;
  if (qbase::ReadRegularFile(dir_ + kWeatherDataFile, kWeatherDataMaxBytes, &text) != qbase::FileReadStatus::kRead)
    return;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value json;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &json, &errors) || !json.isObject()) {
    ZLOG(qbase::kLogError, "WeatherService: %s is not JSON, ignored", kWeatherDataFile);
    return;
  }
  FillWeatherData(json, &data_);
}

void WeatherService::RequestWeather(const std::string& zone, const std::string& city) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (stopping_) return;
  queue_.emplace_back(zone, city);
  // Checked under queue_mutex_, so concurrent first requests start only one worker; jobs then run
  // one at a time in arrival order.
  if (!worker_.joinable()) worker_ = std::thread([this] { WorkerLoop(); });
  queue_cv_.notify_one();
}

void WeatherService::WorkerLoop() {
  for (;;) {
    std::pair<std::string, std::string> job;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // stopping_ is tested before the queue, so a stop wins over jobs still waiting.
      if (stopping_) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    UpdateWeather(job.first, job.second);
  }
}

void WeatherService::UpdateWeather(const std::string& zone_in, const std::string& city_in) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared first, so readers during the job, and any job that fails, see invalid data while the
    // other fields keep their last values.
    data_.valid = false;
  }
  const bool refreshed = RefreshCityMap();
  std::string zone = zone_in, city = city_in;
  // A successful IP answer replaces both names, including a zone the caller gave; a failed one
  // leaves them as passed.
  if (zone.empty() || city.empty()) GetZoneCityByIp(&zone, &city);
  std::string code = GetCityCode(zone, city, refreshed);
  if (code.empty()) {
    ZLOG(qbase::kLogError, "Error In Get City Code,Zone: %s City: %s,", zone.c_str(),
         city.c_str());
  } else {
    DownloadWeather(zone, city, code);
  }

  WeatherCallback callback;
  bool valid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = callback_;
    valid = data_.valid;
  }
  if (callback.is_null()) return;
  // The lambda captures copies of the callback and the flag, not this, so a task run later on the
  // core thread does not reach into the service.
  auto deliver = [callback, valid] {
    WeatherCallbackParam param;
    param.valid_ = valid;
    callback.Run(&param);
  };
  // A core object that is stopping drops the call.
  if (IVela* vela = GetVela())
    vela->PostTask(deliver);
  else
    deliver();
}

bool WeatherService::Fetch(const std::string& host, const std::string& path, size_t cap, std::string* body) {
  int64_t timeout;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout = settings_.timeout_microseconds;
  }
  body->clear();
  if (host.empty()) return false;
  qbase::Http http;
  http.SetTimeout(qbase::TimeDelta::FromMicroseconds(timeout));
  http.SetMaxBodySize(cap);
  int rc = http.Get("http://" + host + path, body);
  if (rc != 0) {
    ZLOG(qbase::kLogWarning, "WeatherService: GET %s failed, code %d, status %ld (%s)", path.c_str(), rc,
         http.GetStatusCode(), http.GetErrorText());
    // Cleared so a failed request never hands a partial body to the caller.
    body->clear();
    return false;
  }
  return true;
}

bool WeatherService::IsCityMapStale() {
  const std::string dir = Dir();
  // Both files must be regular files, and a tag that cannot be read within 64 bytes counts as
  // missing too.
  bool have_files = IsRegularFile(dir + kCityMapFile) && IsRegularFile(dir + kCityMapTimeTagFile);
  std::string tag;
  if (have_files &&
      qbase::ReadRegularFile(dir + kCityMapTimeTagFile, 64, &tag) != qbase::FileReadStatus::kRead)
    have_files = false;
  // The :: prefix calls the free function from weather_records; without it the name would resolve
  // to this member and recurse.
  return ::IsCityMapStale(have_files, tag, qbase::Time::Now().ToInternalValue());
}

bool WeatherService::RefreshCityMap() {
  const std::string dir = Dir();
  // Returns true only when a new map was written, which tells GetCityCode to replace the map it
  // holds.
  if (dir.empty() || !IsCityMapStale()) return false;
  std::string host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = settings_.static_host;
  }
  std::string body, map_text;
  if (!Fetch(host, CityMapPath(Today()), kCityMapMaxBytes, &body) || !ExtractCityMap(body, &map_text)) {
    ZLOG(qbase::kLogError, "Error in Downlaoding Citymap.xml File");
    return false;
  }
  int err = 0;
  // The map is written before its tag, so a failed map write keeps the old tag and its staleness.
  // If only the tag write fails, the next job still finds the tag stale and downloads again.
  if (!qbase::WriteFileAtomically(dir + kCityMapFile, map_text, nullptr, &err)) {
    ZLOG(qbase::kLogError, "WeatherService: cannot write %s (%s)", kCityMapFile, strerrorname_np(err));
    return false;
  }
  std::string tag = std::to_string(static_cast<long long>(qbase::Time::Now().ToInternalValue()));
  if (!qbase::WriteFileAtomically(dir + kCityMapTimeTagFile, tag, nullptr, &err))
    ZLOG(qbase::kLogError, "WeatherService: cannot write %s (%s)", kCityMapTimeTagFile, strerrorname_np(err));
  return true;
}

void WeatherService::GetZoneCityByIp(std::string* zone, std::string* city) {
  IAuthService* auth = GetService<IAuthService>();
  // Without the auth service the address is empty, and the host is asked with "ip=" alone.
  const std::string ip = auth ? auth->GetVerifyPasswordResult() : std::string();
  std::string host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = settings_.ip_area_host;
  }
  std::string body;
  if (!Fetch(host, IpAreaPath(ip), kIpAreaMaxBytes, &body)) {
    ZLOG(qbase::kLogError, "Error in Getting Zone and City by IP");
    return;
  }
  ParseIpAreaAnswer(body, zone, city);
}

std::string WeatherService::GetCityCode(const std::string& zone, const std::string& city, bool map_refreshed) {
  const std::string dir = Dir();
  if (dir.empty()) return std::string();
  std::string text;
  if (qbase::ReadRegularFile(dir + kCityMapFile, kCityMapMaxBytes, &text) != qbase::FileReadStatus::kRead)
    return std::string();
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value map;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &map, &errors) || !map.isObject()) {
    ZLOG(qbase::kLogError, "WeatherService: %s is not a JSON object", kCityMapFile);
    return std::string();
  }
  {
    // The held map follows the file: the first one read, and every fresh
    // download after it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!city_map_ || map_refreshed) city_map_ = std::make_unique<Json::Value>(map);
  }
  std::string zone_gb, city_gb;
  // The map's names are GB18030, so both names are converted first; an empty city stays empty and
  // selects the zone's first entry.
  if (!qbase::UTF8ToGB18030(zone, &zone_gb) || !qbase::UTF8ToGB18030(city, &city_gb)) return std::string();
  return LookUpCityCode(map, zone_gb, city_gb);
}

bool WeatherService::DownloadWeather(const std::string& zone, const std::string& city, const std::string& code) {
  std::string path = WeatherPath(Today(), code);
  std::string host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    host = settings_.static_host;
  }
  std::string body, text;
  // An unusable code gives an empty path, logged as a failed download without any request.
  if (path.empty() || !Fetch(host, path, kWeatherTextMaxBytes, &body)) {
    ZLOG(qbase::kLogError, "Error in Getting Weather Info for Zone:%s City:%s", zone.c_str(),
         city.c_str());
    return false;
  }
  if (!qbase::GB18030ToUTF8(body, &text)) {
    ZLOG(qbase::kLogError, "WeatherService: the weather text is not GB18030");
    return false;
  }
  return ParseWeatherText(zone, text);
}

bool WeatherService::ParseWeatherText(const std::string& zone, const std::string& text) {
  Json::Value json;
  if (!WeatherTextToJson(zone, text, &json)) {
    ZLOG(qbase::kLogError, "WeatherService: the weather text cannot be read");
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Filled under mutex_, so readers never see data_ half-filled; a failed file write is only
  // logged, and the call still returns true.
  FillWeatherData(json, &data_);
  if (dir_.empty()) return true;
  int err = 0;
  if (!qbase::WriteFileAtomically(dir_ + kWeatherDataFile, WriteWeatherJson(json), nullptr, &err))
    ZLOG(qbase::kLogError, "WeatherService: cannot write %s (%s)", kWeatherDataFile, strerrorname_np(err));
  return true;
}

void WeatherService::GetZoneNames(std::vector<std::string>* zones) {
  zones->clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // city_map_ is set only in GetCityCode, so the list stays empty until a job has read the map;
  // names that do not convert to UTF-8 are skipped.
  if (!city_map_) return;
  for (const std::string& name : city_map_->getMemberNames()) {
    std::string utf8;
    if (qbase::GB18030ToUTF8(name, &utf8)) zones->push_back(utf8);
  }
}

void WeatherService::GetCityNames(const std::string& zone, std::vector<std::string>* cities) {
  cities->clear();
  std::string zone_gb;
  // Converted before taking the lock; a zone that does not convert gives an empty list.
  if (!qbase::UTF8ToGB18030(zone, &zone_gb)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!city_map_) return;
  const Json::Value* entry = city_map_->find(zone_gb.data(), zone_gb.data() + zone_gb.size());
  if (!entry || !entry->isObject()) return;
  for (const std::string& name : entry->getMemberNames()) {
    std::string utf8;
    if (qbase::GB18030ToUTF8(name, &utf8)) cities->push_back(utf8);
  }
}
