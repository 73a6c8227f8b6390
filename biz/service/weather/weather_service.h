// The weather service (id 1025): finds the user's zone (province) and city
// from the address the server saw at the password check, looks the city's
// weather code up in a city map fetched once a day, downloads the weather
// for that code, keeps it in memory and in the weather folder, and tells a
// callback whether fresh weather came. It talks plain HTTP to two hosts
// (settings), never to the messaging server. Registered before login.
//
// Files (weather_records.h): "weather_data", "citymap.xml" and
// "citymap_timetag" in the folder given to SetDataDir (created 0700), each
// replaced through a temporary file and a rename.
//
// Threads: RequestWeather from any thread; the update it asks for runs on
// the service's own worker thread (requests are blocking, with a time-out
// and a size cap each), never on the core thread. The callback is called on
// the core thread (directly on the calling thread when no core object
// exists) after every update, successful or not. GetWeatherData and the name
// lists may be called from any thread. OnUninit (and Release) stop the
// worker, waiting for an update in progress to end.
#ifndef BIZ_SERVICE_WEATHER_WEATHER_SERVICE_H_
#define BIZ_SERVICE_WEATHER_WEATHER_SERVICE_H_

#include <json/json.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "biz/core/callback_param.h"
#include "biz/core/service.h"
#include "biz/service/weather/weather_records.h"

// The callback's record: whether this update brought fresh weather.
struct WeatherCallbackParam : public IAsynCallbackParam {
  bool valid_ = false;
};

using WeatherCallback = AsynCallback;

// Where the weather comes from. Hosts may carry ":port"; URLs are
// "http://" + host + path.
struct WeatherSettings {
  std::string static_host = "weather.zem.example.net";
  std::string ip_area_host = "ip2area.zem.example.net";
  // Limit of each request, connecting included.
  int64_t timeout_microseconds = 15000000;
};

// Largest bodies taken.
constexpr size_t kCityMapMaxBytes = 4 << 20;
constexpr size_t kWeatherTextMaxBytes = 64 * 1024;
constexpr size_t kIpAreaMaxBytes = 4 * 1024;
// Largest "weather_data" read back.
constexpr size_t kWeatherDataMaxBytes = 64 * 1024;

class IWeatherService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceWeather;
  IWeatherService() : IService(kServiceId) {}

  // Queues an update for |zone| and |city| (UTF-8; either empty: found from
  // the login address) on the worker thread. Any thread.
  virtual void RequestWeather(const std::string& zone, const std::string& city) = 0;
  // The update itself: blocking, on the calling thread (never the core
  // thread); the callback follows as described above.
  virtual void UpdateWeather(const std::string& zone, const std::string& city) = 0;
  // A copy of the current data. Any thread.
  virtual WeatherData GetWeatherData() = 0;
  // Sets the folder of the files (created 0700 when missing) and loads
  // "weather_data" from it. Any thread.
  virtual void SetDataDir(const std::string& path) = 0;
  virtual void SetWeatherCallback(const WeatherCallback& callback) = 0;
  // The zone names of the held city map (UTF-8, in the map's key order);
  // empty before a map was read.
  virtual void GetZoneNames(std::vector<std::string>* zones) = 0;
  // The city names of |zone| (UTF-8) in the held map.
  virtual void GetCityNames(const std::string& zone, std::vector<std::string>* cities) = 0;
};

class WeatherService : public IWeatherService {
 public:
  WeatherService() = default;

  // IService
  void Release() override;
  bool OnInit() override;
  // Stops the worker (waiting for an update in progress, at most the
  // time-out of its request); later requests are ignored.
  void OnUninit() override;

  // IWeatherService
  void RequestWeather(const std::string& zone, const std::string& city) override;
  void UpdateWeather(const std::string& zone, const std::string& city) override;
  WeatherData GetWeatherData() override;
  void SetDataDir(const std::string& path) override;
  void SetWeatherCallback(const WeatherCallback& callback) override;
  void GetZoneNames(std::vector<std::string>* zones) override;
  void GetCityNames(const std::string& zone, std::vector<std::string>* cities) override;

  void SetSettings(const WeatherSettings& settings);
  WeatherSettings GetSettings();

  // Turns a downloaded weather text (UTF-8) into the data and the saved
  // file; false (data and file unchanged) when it cannot be read.
  bool ParseWeatherText(const std::string& zone, const std::string& text);

 private:
  ~WeatherService() override;

  void WorkerLoop();
  void StopWorker();
  bool IsCityMapStale();
  // True when a new map was stored.
  bool RefreshCityMap();
  void GetZoneCityByIp(std::string* zone, std::string* city);
  std::string GetCityCode(const std::string& zone, const std::string& city, bool map_refreshed);
  bool DownloadWeather(const std::string& zone, const std::string& city, const std::string& code);
  // GET of "http://" + host + path with the time-out and |cap|; false on
  // any failure (status 400 and above included).
  bool Fetch(const std::string& host, const std::string& path, size_t cap, std::string* body);
  void LoadWeatherData();
  std::string Dir();

  std::mutex mutex_;  // guards the fields below
  WeatherData data_;
  std::string dir_;
  WeatherSettings settings_;
  WeatherCallback callback_;
  std::unique_ptr<Json::Value> city_map_;  // the held city map (GB18030 names)

  // The worker: started by the first RequestWeather.
  std::mutex queue_mutex_;
  std::condition_variable queue_cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool stopping_ = false;
  std::thread worker_;
};

#endif  // BIZ_SERVICE_WEATHER_WEATHER_SERVICE_H_
