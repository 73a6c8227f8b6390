/*
 * Works out the link server's address and the transfer-server entry, and hands them out to any
 * thread. The setters and getters only copy fields under mutex_. Lookup reads its inputs under the
 * lock, does the file read and HTTP requests without it, and at every exit writes all its results
 * back in one locked step through its store lambda. Fetch does one bounded GET, and Request runs
 * it over the configured ports in order. GetLinkAddress and GetPpnServerList fall back to built-in
 * defaults while the stored result is empty.
 */
#include "biz/service/lbs/lbs_service.h"

#include "base/network/http.h"
#include "base/network/net_address.h"
#include "base/util/log.h"
#include "base/util/string_util.h"
#include "biz/core/vela.h"
#include "biz/service/lbs/lbs_util.h"

LbsService::LbsService() = default;

LbsService::~LbsService() = default;

void LbsService::SetSettings(const LbsSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

LbsSettings LbsService::GetSettings() {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

void LbsService::SetLinkServer(const std::string& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  explicit_host_ = host;
}

void LbsService::SetConfigPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_path_ = path;
}

std::string LbsService::GetConfigError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_error_;
}

void LbsService::GetLinkAddress(std::string& host, uint16_t& port) {
  std::lock_guard<std::mutex> lock(mutex_);
  // An empty stored host means nothing was found, so the default host is paired with port 443 and
  // port_ is ignored.
  if (host_.empty()) {
    host = settings_.default_link_host;
    port = kDefaultLinkPort;
  } else {
    host = host_;
    port = port_;
  }
}

std::string LbsService::GetPpnServerList() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ppn_list_.empty()) return ppn_list_;
  // The default entry uses the configured address with fixed ports, for example
  // "0:default.ppn:6000:443:80".
  return "0:" + settings_.default_ppn_address + ":6000:443:80";
}

bool LbsService::Fetch(const std::string& url, std::string* answer) {
  int timeout_s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timeout_s = settings_.timeout_s;
  }
  qbase::Http http;
  http.SetTimeout(qbase::TimeDelta::FromSeconds(timeout_s));
  // The answers are an address or a short list; anything longer is not one.
  http.SetMaxBodySize(kLbsMaxAnswerBytes);
  std::string body;
  int result = http.Get(url, &body);
  long status = http.GetStatusCode();
  // A transport failure and any status outside 200..299 (a 302 or 404 included) are both failures,
  // and |answer| is left untouched.
  if (result != 0 || status < 200 || status > 299) {
    ZLOG(qbase::kLogNormal, "lbs request failed, result: %d, status: %ld, url: %s", result, status,
         url.c_str());
    // Hitting the body cap is logged with its own text, because that failure ends the request as
    // soon as the cap is passed.
    if (result == CURLE_FILESIZE_EXCEEDED)
      ZLOG(qbase::kLogNormal, "lbs request failed: %s", http.GetErrorText());
    return false;
  }
  qbase::StringTrimLeft(&body);
  qbase::StringTrimRight(&body);
  *answer = body;
  return true;
}

template <typename MakeUrl>
bool LbsService::Request(const char* what, MakeUrl make_url, std::string* answer) {
  std::string location_host;
  std::vector<uint16_t> ports;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    location_host = settings_.location_host;
    ports = settings_.location_ports;
  }
  // An empty or malformed location host fails at once, with no request made.
  if (!qbase::IsValidHostName(location_host)) {
    ZLOG(qbase::kLogNormal, "lbs %s request skipped: no location host", what);
    return false;
  }
  // The first port that answers with 2xx wins and the later ports are never tried; an empty port
  // list fails.
  for (uint16_t port : ports) {
    if (Fetch(make_url(location_host, port), answer)) return true;
  }
  return false;
}

bool LbsService::Lookup() {
  std::string explicit_host;
  std::string config_path;
  std::string letter_host;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    explicit_host = explicit_host_;
    config_path = config_path_;
    letter_host = settings_.letter_host;
  }

  // What an earlier look-up found does not carry over: a host and a port are
  // only ever taken together.
  std::string host;
  uint16_t port = kDefaultLinkPort;
  std::string ppn_list;

  std::string config_error;
  // Every exit goes through store(), so results found before a failing step are kept. For example,
  // a failed transfer-list step still stores the looked-up link address, while the list falls back
  // to the default.
  auto store = [&]() {
    std::lock_guard<std::mutex> lock(mutex_);
    host_ = host;
    port_ = port;
    ppn_list_ = ppn_list;
    config_error_ = config_error;
  };

  // 1. Configuration. A file that is there but cannot be used is an error
  // the user must hear of, not a silent switch to the built-in servers.
  if (!explicit_host.empty()) {
    // An explicit host skips the file entirely, so neither its server nor its transfer list is
    // used.
    host = explicit_host;
  } else {
    lbs::ServerConfig config;
    if (!lbs::ReadServerConfig(config_path, &config, &config_error)) {
      ZLOG(qbase::kLogError, "server configuration %s cannot be used: %s", config_path.c_str(),
           config_error.c_str());
      store();
      // config_error is stored here so GetConfigError can report why, and no request is made.
      return false;
    }
    if (config.has_server) {
      host = config.host;
      port = config.port;
    }
    if (config.has_ppn_list) ppn_list = config.ppn_list;
  }

  // 2. Network letter.
  std::string letter = "t";
  // The letter starts as "t" and is sent as is when letter_host does not resolve; then no network
  // request is made.
  std::string address;
  if (qbase::ResolveIPv4(letter_host, &address)) {
    letter = lbs::NetLetterForAddress(address);
    std::string answer;
    if (!Request("net", [&](const std::string& h, uint16_t p) { return lbs::NetLookupUrl(h, p, letter); },
                 &answer)) {
      store();
      return false;
    }
    // Only the first character of the trimmed answer is taken; an empty answer gives "", which is
    // refused.
    std::string named = answer.substr(0, 1);
    if (!lbs::IsValidNetLetter(named)) {
      ZLOG(qbase::kLogNormal, "lbs net answer refused: not a network letter");
      store();
      return false;
    }
    letter = named;
  }

  // 3. Link address.
  if (host.empty()) {
    std::string domain;
    // The domain is what follows the user's "@", and is empty without a core object.
    if (IVela* vela = GetVela()) domain = lbs::MailDomain(vela->GetUser());
    std::string answer;
    if (!Request("link",
                 [&](const std::string& h, uint16_t p) {
                   return lbs::LinkLookupUrl(h, p, letter, domain);
                 },
                 &answer)) {
      store();
      return false;
    }
    size_t colon = answer.find(':');
    if (colon != std::string::npos) {
      std::string named_host = answer.substr(0, colon);
      std::string port_text = answer.substr(colon + 1);
      // The port starts at 443 here, because a host from the file would have skipped this step;
      // "h.corp:" keeps 443.
      uint16_t named_port = port;
      if (!qbase::IsValidHostName(named_host) ||
          (!port_text.empty() && !qbase::ParsePort(port_text, &named_port))) {
        ZLOG(qbase::kLogNormal, "lbs link answer refused: bad host or port");
        store();
        return false;
      }
      host = named_host;
      port = named_port;
    } else if (lbs::LeadingNumber(answer) != 0) {
      store();
      return false;
    } else {
      host.clear();
    }
  }

  // 4. Transfer servers.
  if (ppn_list.empty()) {
    std::string answer;
    if (!Request("ppnx", [&](const std::string& h, uint16_t p) { return lbs::PpnLookupUrl(h, p, letter); },
                 &answer)) {
      store();
      return false;
    }
    std::string entry;
    if (lbs::ParsePpnServerList(answer, &entry)) {
      ppn_list = entry;
    } else if (lbs::LeadingNumber(answer) != 0) {
      store();
      return false;
    }
  }

  store();
  return true;
}
