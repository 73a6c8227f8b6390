// Builds a notification's userInfo from core data on the bridge's own
// thread. Every key given is present in the result: a missing (null) core
// string becomes an empty text, and bytes that are not valid UTF-8 become
// U+FFFD, so no value ever hides the keys after it. Numbers keep the width
// the notification table gives them (qint32, qint64, quint64, bool).
//
//   PerformOnMainThread(&LoginCallback::notifyLoginResult,
//                       UserInfoBuilder()
//                           .Int(zem_notify::login_step, step)
//                           .Int(zem_notify::login_result, code)
//                           .Take());
//
// Threads: any; one builder belongs to one thread.
#ifndef UI_BRIDGE_USER_INFO_BUILDER_H_
#define UI_BRIDGE_USER_INFO_BUILDER_H_

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <string_view>

// Core text (UTF-8, possibly invalid) as a QString; invalid bytes become
// U+FFFD. Null gives an empty text.
QString QStringFromCore(const char* utf8);
QString QStringFromCore(std::string_view utf8);

class UserInfoBuilder {
 public:
  UserInfoBuilder& Text(const char* key, std::string_view utf8);
  UserInfoBuilder& Text(const char* key, const char* utf8);  // null: ""
  UserInfoBuilder& Text(const char* key, const QString& text);
  UserInfoBuilder& Int(const char* key, int32_t value);
  UserInfoBuilder& LongLong(const char* key, int64_t value);
  UserInfoBuilder& ULongLong(const char* key, uint64_t value);
  UserInfoBuilder& Integer(const char* key, int64_t value);
  UserInfoBuilder& Bool(const char* key, bool value);

  QVariantMap Take() { return std::move(map_); }

 private:
  QVariantMap map_;
};

#endif  // UI_BRIDGE_USER_INFO_BUILDER_H_
