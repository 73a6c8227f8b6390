// Whether the network is reachable, and a notification when that changes.
// The main window makes one for the internet, starts its notifier and, on
// each "kNetworkReachabilityChangedNotification" (object: the Reachability),
// asks currentReachabilityStatus() whether to log in again.
//
// Flags use the bit values of the classic reachability interface (below);
// the status functions over them are pure. Where the flags come from is a
// ReachabilitySource: the real one reads the platform's network information
// (QNetworkInformation in a module of ours, loaded with the backend by the
// reachability feature when first needed; the default backend needs
// NetworkManager). With no backend at all the network counts as reachable,
// and that is logged once.
//
// Threads: GUI thread only; change notifications are posted on it.
#ifndef UI_UTIL_REACHABILITY_H_
#define UI_UTIL_REACHABILITY_H_

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct sockaddr;

enum NetworkStatus : int {
  NotReachable = 0,
  ReachableViaWiFi = 1,
};

enum ReachabilityFlag : uint32_t {
  kReachabilityFlagTransientConnection = 0x1,
  kReachabilityFlagReachable = 0x2,
  kReachabilityFlagConnectionRequired = 0x4,
  kReachabilityFlagConnectionOnTraffic = 0x8,
  kReachabilityFlagInterventionRequired = 0x10,
  kReachabilityFlagConnectionOnDemand = 0x20,
  kReachabilityFlagIsLocalAddress = 0x10000,
  kReachabilityFlagIsDirect = 0x20000,
};

class ReachabilitySource {
 public:
  virtual ~ReachabilitySource() = default;
  // The current flags; false when they cannot be read.
  virtual bool getFlags(uint32_t* flags) = 0;
  // Calls |changed| on the GUI thread on every change until stop(); false
  // when changes cannot be watched.
  virtual bool start(std::function<void()> changed) = 0;
  virtual void stop() = 0;
};

class NetworkInformation;

// The source over the platform's network information. |backend| gives the
// loaded backend or null (none could be loaded); by default it loads the
// module and one backend by the reachability feature, once per process.
std::unique_ptr<ReachabilitySource> MakeNetworkInformationSource(
    bool local_wifi, NetworkInformation* (*backend)() = nullptr);

class Reachability : public QObject {
  Q_OBJECT

 public:
  // Null when no source can be made.
  static std::unique_ptr<Reachability> reachabilityWithHostName(const QString& host_name);
  static std::unique_ptr<Reachability> reachabilityWithAddress(const sockaddr* address);
  // The IPv4 zero address: the internet at large.
  static std::unique_ptr<Reachability> reachabilityForInternetConnection();
  // The IPv4 link-local network (169.254/16).
  static std::unique_ptr<Reachability> reachabilityForLocalWiFi();
  // Loads the platform's network-information backend now (once per
  // process; the sources above load it when they first start).
  static void loadPlatformBackend();

  // Over any source (tests pass a fake). A null source stands for a
  // reference that could not be made.
  Reachability(std::unique_ptr<ReachabilitySource> source, bool local_wifi);
  ~Reachability() override;

  bool startNotifier();
  void stopNotifier();
  NetworkStatus currentReachabilityStatus();
  bool connectionRequired();
  bool localWiFiRef() const { return local_wifi_; }

  static NetworkStatus networkStatusForFlags(uint32_t flags);
  static NetworkStatus localWiFiStatusForFlags(uint32_t flags);
  // "Reachability Flag Status: R -tcCiDld <method>\n" with "-" for a clear
  // flag, as logged before each status computation.
  static std::string flagsStatusText(uint32_t flags, const char* method);

 private:
  std::unique_ptr<ReachabilitySource> source_;
  const bool local_wifi_;
  bool started_ = false;
};

#endif  // UI_UTIL_REACHABILITY_H_
