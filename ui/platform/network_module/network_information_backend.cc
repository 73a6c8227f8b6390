// libzem_network_information.so: the QNetworkInformation backend of
// ui/platform/network_information_module.h.
#include <QNetworkInformation>

#include "ui/platform/network_information_module.h"

namespace {

// Adapts Qt's process-wide QNetworkInformation to the NetworkInformation interface; it never
// deletes the object it wraps.
class Backend : public NetworkInformation {
 public:
  explicit Backend(QNetworkInformation* info) : info_(info) {}

  // Each Qt value maps to the enum value of the same name; Unknown and any value not listed fall
  // through to kUnknown.
  Reachability reachability() const override {
    switch (info_->reachability()) {
      case QNetworkInformation::Reachability::Disconnected:
        return Reachability::kDisconnected;
      case QNetworkInformation::Reachability::Local:
        return Reachability::kLocal;
      case QNetworkInformation::Reachability::Site:
        return Reachability::kSite;
      case QNetworkInformation::Reachability::Online:
        return Reachability::kOnline;
      case QNetworkInformation::Reachability::Unknown:
        break;
    }
    return Reachability::kUnknown;
  }

  // The lambda runs with info_ as its context, so disconnecting the returned connection, or
  // destroying info_, stops further calls.
  QMetaObject::Connection watch(std::function<void()> changed) override {
    return QObject::connect(info_, &QNetworkInformation::reachabilityChanged, info_,
                            [changed = std::move(changed)] { changed(); });
  }

 private:
  QNetworkInformation* const info_;
};

}  // namespace

extern "C" Q_DECL_EXPORT NetworkInformation* zem_load_network_information() {
  // The function-local static runs the load once: later calls, even after a failed load, return
  // the same pointer, so a null result is never retried.
  static NetworkInformation* loaded = [] () -> NetworkInformation* {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
      return nullptr;
    QNetworkInformation* info = QNetworkInformation::instance();
    return info ? new Backend(info) : nullptr;  // lives as long as the process
  }();
  return loaded;
}
