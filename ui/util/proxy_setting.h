// One proxy's settings as the network-settings window edits them and the
// user defaults keep them ("im_proxy_%d", a keyed archive of class
// "ProxySetting"). Types: 0 no proxy, 4 HTTP/1.1 (CONNECT), 3 SOCKS5.
//
// The archive's "proxy_password" is always written empty: the password
// lives in the desktop keyring (VELAUtil::saveProxySetting).
//
// Threads: any; an object belongs to one thread.
#ifndef UI_UTIL_PROXY_SETTING_H_
#define UI_UTIL_PROXY_SETTING_H_

#include <QString>
#include <QStringList>

#include <cstdint>

#include "ui/util/keyed_archive.h"

enum ProxySettingType : int64_t {
  kProxySettingNone = 0,
  kProxySettingSocks5 = 3,
  kProxySettingHttp = 4,
};

class ProxySetting : public Archivable {
 public:
  ProxySetting() = default;
  explicit ProxySetting(int64_t proxy_type) : type(proxy_type) {}

  static QString archiveClassName() { return QStringLiteral("ProxySetting"); }
  QStringList archiveClassChain() const override {
    return {archiveClassName(), QStringLiteral("NSObject")};
  }
  // Keys in this order: "proxy_type", "proxy_type_name", "proxy_host",
  // "proxy_port", "proxy_user_name", "proxy_password".
  void encodeWithCoder(KeyedArchiver& coder) const override;
  bool initWithCoder(KeyedUnarchiver& coder);

  int64_t type = kProxySettingNone;
  QString typeName;
  QString host;
  int64_t port = 0;
  QString userName;
  QString passWord;
};

#endif  // UI_UTIL_PROXY_SETTING_H_
