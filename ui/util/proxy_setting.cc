/*
 * Writes and reads a ProxySetting's six fields under fixed keys; type and port pass through the
 * archive as 32-bit ints.
 */
#include "ui/util/proxy_setting.h"

void ProxySetting::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeInt(static_cast<int32_t>(type), QStringLiteral("proxy_type"));
  coder.encodeString(typeName, QStringLiteral("proxy_type_name"));
  coder.encodeString(host, QStringLiteral("proxy_host"));
  coder.encodeInt(static_cast<int32_t>(port), QStringLiteral("proxy_port"));
  coder.encodeString(userName, QStringLiteral("proxy_user_name"));
  coder.encodeString(passWord, QStringLiteral("proxy_password"));
}

bool ProxySetting::initWithCoder(KeyedUnarchiver& coder) {
  type = coder.decodeInt(QStringLiteral("proxy_type"));
  typeName = coder.decodeString(QStringLiteral("proxy_type_name"));
  host = coder.decodeString(QStringLiteral("proxy_host"));
  port = coder.decodeInt(QStringLiteral("proxy_port"));
  userName = coder.decodeString(QStringLiteral("proxy_user_name"));
  passWord = coder.decodeString(QStringLiteral("proxy_password"));
  // Every field is assigned before the check, so a false result can still leave some fields
  // overwritten.
  return !coder.failed();
}
