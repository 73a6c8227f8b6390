// The location service (id 1053): finds the link server's host and port and
// the transfer-server list before login. Sources in order of precedence: a
// link host set explicitly, the server configuration file "Config_vela.xml",
// and three HTTP look-ups on the location service; built-in defaults cover
// the rest.
#ifndef BIZ_SERVICE_LBS_LBS_SERVICE_H_
#define BIZ_SERVICE_LBS_LBS_SERVICE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "biz/core/service.h"

class ILbsService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceLbs;

  ILbsService() : IService(kServiceId) {}

  // Runs the configuration and the look-ups (blocking; core thread).
  virtual bool Lookup() = 0;
  // Why the last Lookup could not use the configuration file (it then made
  // no look-up and left the defaults in force); empty when the file was
  // usable or absent. Any thread.
  virtual std::string GetConfigError() = 0;
  // The looked-up host and port, or the default link host and 443.
  virtual void GetLinkAddress(std::string& host, uint16_t& port) = 0;
  // The transfer-server entry, or the default one.
  virtual std::string GetPpnServerList() = 0;
  virtual void SetLinkServer(const std::string& host) = 0;
  virtual void SetConfigPath(const std::string& path) = 0;
};

// Where the look-ups go. The defaults name the service's own hosts; a
// deployment or a test points them elsewhere.
struct LbsSettings {
  // Host of the three look-ups; empty: no location service (requests fail).
  std::string location_host = "lbs.zem.example.net";
  // Each request is tried on these ports in order until one succeeds.
  std::vector<uint16_t> location_ports = {80, 443};
  // Resolved to choose the network letter.
  std::string letter_host = "dns.zem.example.net";
  // Used when no link host was found.
  std::string default_link_host = "link.zem.example.net";
  // Address in the default transfer-server entry.
  std::string default_ppn_address = "ppnx.zem.example.net";
  // Time limit of one request, in seconds.
  int timeout_s = 10;
};

constexpr uint16_t kDefaultLinkPort = 443;
// Largest location answer taken (an address or a short list).
constexpr size_t kLbsMaxAnswerBytes = 4096;

class LbsService : public ILbsService {
 public:
  LbsService();


  // ILbsService
  bool Lookup() override;
  std::string GetConfigError() override;
  void GetLinkAddress(std::string& host, uint16_t& port) override;
  std::string GetPpnServerList() override;
  void SetLinkServer(const std::string& host) override;
  void SetConfigPath(const std::string& path) override;

  void SetSettings(const LbsSettings& settings);
  LbsSettings GetSettings();

 private:
  ~LbsService() override;

  // GET |url| with the time limit; true with a 2xx status, the body trimmed
  // of blanks into |answer|.
  bool Fetch(const std::string& url, std::string* answer);
  // Tries each location port in order; |make_url| builds the URL for a port.
  template <typename MakeUrl>
  bool Request(const char* what, MakeUrl make_url, std::string* answer);

  std::mutex mutex_;  // guards everything below
  LbsSettings settings_;
  std::string explicit_host_;
  std::string config_path_;
  std::string config_error_;
  std::string host_;
  std::string ppn_list_;
  uint16_t port_ = kDefaultLinkPort;
};

#endif  // BIZ_SERVICE_LBS_LBS_SERVICE_H_
