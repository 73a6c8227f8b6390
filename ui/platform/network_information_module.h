// The platform's network information (Qt Network's QNetworkInformation),
// built as a module of its own (libzem_network_information.so, linked with
// Qt Network) that the reachability code loads when it first needs it: Qt
// Network and the Kerberos and proxy libraries behind it then stay out of
// the program's start.
//
// Threads: GUI thread only; change calls come on it.
#ifndef UI_PLATFORM_NETWORK_INFORMATION_MODULE_H_
#define UI_PLATFORM_NETWORK_INFORMATION_MODULE_H_

#include <QMetaObject>

#include <functional>

class NetworkInformation {
 public:
  // QNetworkInformation::Reachability's values.
  enum class Reachability { kUnknown, kDisconnected, kLocal, kSite, kOnline };

  virtual ~NetworkInformation() = default;
  virtual Reachability reachability() const = 0;
  // Calls |changed| on every change until the connection is disconnected.
  virtual QMetaObject::Connection watch(std::function<void()> changed) = 0;
};

// The module's file name and its one exported function, which loads the
// platform's backend by the reachability feature and returns the process's
// one NetworkInformation, or null when no backend loads.
inline constexpr char kNetworkInformationModuleName[] = "libzem_network_information.so";
inline constexpr char kNetworkInformationLoader[] = "zem_load_network_information";
using NetworkInformationLoader = NetworkInformation* (*)();

#endif  // UI_PLATFORM_NETWORK_INFORMATION_MODULE_H_
