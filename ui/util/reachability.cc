/*
 * Reports whether the internet or the link-local network can be reached, using the platform's
 * network-information module as the signal. Each Reachability owns a source that turns the
 * backend's reachability level into flag bits. currentReachabilityStatus logs those bits as
 * letters and maps them by either the internet rule or the local-Wi-Fi rule. startNotifier has the
 * source watch the backend and post a change notification carrying this object, and stopNotifier
 * and destruction undo it. The module loads once per process, and without it the network counts as
 * reachable.
 */
#include "ui/util/reachability.h"


#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "base/util/log.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/module_loader.h"
#include "ui/platform/network_information_module.h"

namespace {

// Flags from the platform's network information. For the link-local
// network anything but "disconnected" is reachable and direct; for the
// internet only "online".
class NetworkInformationSource : public ReachabilitySource {
 public:
  NetworkInformationSource(bool local, NetworkInformation* (*backend)())
      : local_(local), backend_(backend) {}
  ~NetworkInformationSource() override { stop(); }

  // A missing backend counts as kUnknown, which maps like kOnline to reachable and direct.
  bool getFlags(uint32_t* flags) override {
    NetworkInformation* info = backend_();
    const auto reachability =
        info ? info->reachability() : NetworkInformation::Reachability::kUnknown;
    switch (reachability) {
      case NetworkInformation::Reachability::kUnknown:
      case NetworkInformation::Reachability::kOnline:
        *flags = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
        break;
      // The link-local source reports reachable here. The internet source reports only direct,
      // which the internet rule reads as NotReachable.
      case NetworkInformation::Reachability::kSite:
      case NetworkInformation::Reachability::kLocal:
        *flags = local_ ? kReachabilityFlagReachable | kReachabilityFlagIsDirect
                        : kReachabilityFlagIsDirect;
        break;
      case NetworkInformation::Reachability::kDisconnected:
        *flags = 0;
        break;
    }
    return true;
  }

  bool start(std::function<void()> changed) override {
    NetworkInformation* info = backend_();
    if (!info) return false;
    // An earlier watch is dropped first, so a second start does not post twice for each change.
    stop();
    connection_ = info->watch(std::move(changed));
    return true;
  }

  void stop() override { QObject::disconnect(connection_); }

 private:
  const bool local_;
  NetworkInformation* (*const backend_)();
  QMetaObject::Connection connection_;
};

// The module's backend, loaded once per process.
NetworkInformation* LoadedBackend() {
  // Loaded once, thread-safely; a failed load stays null and is not retried.
  static NetworkInformation* const info = [] () -> NetworkInformation* {
    auto load = reinterpret_cast<NetworkInformationLoader>(ResolveModuleFunction(
        kNetworkInformationModuleName, kNetworkInformationLoader, "network information"));
    NetworkInformation* loaded = load ? load() : nullptr;
    if (!loaded) {
      ZLOG(qbase::kLogWarning, "no network-information backend; the network counts as reachable");
    }
    return loaded;
  }();
  return info;
}

}  // namespace

std::unique_ptr<ReachabilitySource> MakeNetworkInformationSource(
    bool local_wifi, NetworkInformation* (*backend)()) {
  // A null function means the shared module; any other function, such as a fake, is used as given.
  return std::make_unique<NetworkInformationSource>(local_wifi,
                                                    backend ? backend : &LoadedBackend);
}

std::unique_ptr<Reachability> Reachability::reachabilityWithHostName(const QString& host_name) {
  // Any non-empty host gives the same internet source; the name itself is not looked at.
  if (host_name.isEmpty()) return nullptr;
  return std::make_unique<Reachability>(MakeNetworkInformationSource(false), false);
}

std::unique_ptr<Reachability> Reachability::reachabilityWithAddress(const sockaddr* address) {
  if (!address) return nullptr;
  bool local = false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    local = (ntohl(in->sin_addr.s_addr) & 0xFFFF0000u) == 0xA9FE0000u;  // 169.254/16
  }
  return std::make_unique<Reachability>(MakeNetworkInformationSource(local), false);
}

std::unique_ptr<Reachability> Reachability::reachabilityForInternetConnection() {
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&zero));
}

std::unique_ptr<Reachability> Reachability::reachabilityForLocalWiFi() {
  return std::make_unique<Reachability>(MakeNetworkInformationSource(true), true);
}

void Reachability::loadPlatformBackend() { LoadedBackend(); }

Reachability::Reachability(std::unique_ptr<ReachabilitySource> source, bool local_wifi)
    : source_(std::move(source)), local_wifi_(local_wifi) {}

Reachability::~Reachability() { stopNotifier(); }

bool Reachability::startNotifier() {
  if (!source_) return false;
  // The callback captures this; the destructor stops the notifier before the object goes.
  started_ = source_->start([this] {
    NotificationCenter::defaultCenter().postNotification(
        zem_notify::kNetworkReachabilityChangedNotification, this);
  });
  return started_;
}

void Reachability::stopNotifier() {
  if (source_ && started_) source_->stop();
  started_ = false;
}

NetworkStatus Reachability::currentReachabilityStatus() {
  if (!source_) {
    ZLOG(qbase::kLogError, "currentNetworkStatus called with NULL reachabilityRef");
    return NotReachable;
  }
  uint32_t flags = 0;
  if (!source_->getFlags(&flags)) return NotReachable;
  const char* method = local_wifi_ ? "localWiFiStatusForFlags" : "networkStatusForFlags";
  std::string line = flagsStatusText(flags, method);
  // Removes the newline that flagsStatusText appends.
  line.pop_back();  // the log ends the line itself
  ZLOG(qbase::kLogNormal, "%s", line.c_str());
  return local_wifi_ ? localWiFiStatusForFlags(flags) : networkStatusForFlags(flags);
}

bool Reachability::connectionRequired() {
  if (!source_) {
    ZLOG(qbase::kLogError, "connectionRequired called with NULL reachabilityRef");
    return false;
  }
  uint32_t flags = 0;
  if (!source_->getFlags(&flags)) return false;
  return (flags & kReachabilityFlagConnectionRequired) != 0;
}

NetworkStatus Reachability::networkStatusForFlags(uint32_t flags) {
  // Reachable without connection-required counts as Wi-Fi. A required connection passes only on
  // demand or on traffic and without intervention: R c C gives ReachableViaWiFi, and adding i
  // gives NotReachable.
  if (!(flags & kReachabilityFlagReachable)) return NotReachable;
  if (!(flags & kReachabilityFlagConnectionRequired)) return ReachableViaWiFi;
  if ((flags & (kReachabilityFlagConnectionOnDemand | kReachabilityFlagConnectionOnTraffic)) &&
      !(flags & kReachabilityFlagInterventionRequired)) {
    return ReachableViaWiFi;
  }
  return NotReachable;
}

NetworkStatus Reachability::localWiFiStatusForFlags(uint32_t flags) {
  const uint32_t both = kReachabilityFlagReachable | kReachabilityFlagIsDirect;
  // Both bits are needed; the link-local source sets both for every level except disconnected.
  return (flags & both) == both ? ReachableViaWiFi : NotReachable;
}

std::string Reachability::flagsStatusText(uint32_t flags, const char* method) {
  auto c = [flags](uint32_t bit, char letter) { return (flags & bit) ? letter : '-'; };
  char text[128];
  // Reachable and direct alone print "Reachability Flag Status: R ------d networkStatusForFlags".
  std::snprintf(text, sizeof text, "Reachability Flag Status: %c %c%c%c%c%c%c%c %s\n",
                c(kReachabilityFlagReachable, 'R'), c(kReachabilityFlagTransientConnection, 't'),
                c(kReachabilityFlagConnectionRequired, 'c'),
                c(kReachabilityFlagConnectionOnTraffic, 'C'),
                c(kReachabilityFlagInterventionRequired, 'i'),
                c(kReachabilityFlagConnectionOnDemand, 'D'),
                c(kReachabilityFlagIsLocalAddress, 'l'), c(kReachabilityFlagIsDirect, 'd'),
                method ? method : "");
  return text;
}
