#include "ui/bridge/user_info_builder.h"

#include <QStringDecoder>

QString QStringFromCore(std::string_view utf8) {
  // Qt's UTF-8 decoder replaces every invalid sequence with U+FFFD.
  QStringDecoder decode(QStringDecoder::Utf8);
  return decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QString QStringFromCore(const char* utf8) {
  return utf8 ? QStringFromCore(std::string_view(utf8)) : QString(QLatin1String(""));
}

UserInfoBuilder& UserInfoBuilder::Text(const char* key, std::string_view utf8) {
  map_.insert(QLatin1String(key), QStringFromCore(utf8));
  return *this;
}

UserInfoBuilder& UserInfoBuilder::Text(const char* key, const char* utf8) {
  map_.insert(QLatin1String(key), QStringFromCore(utf8));
  return *this;
}

UserInfoBuilder& UserInfoBuilder::Text(const char* key, const QString& text) {
  map_.insert(QLatin1String(key), text.isNull() ? QString(QLatin1String("")) : text);
  return *this;
}

UserInfoBuilder& UserInfoBuilder::Int(const char* key, int32_t value) {
  map_.insert(QLatin1String(key), QVariant::fromValue<qint32>(value));
  return *this;
}

UserInfoBuilder& UserInfoBuilder::LongLong(const char* key, int64_t value) {
  map_.insert(QLatin1String(key), QVariant::fromValue<qlonglong>(value));
  return *this;
}

UserInfoBuilder& UserInfoBuilder::ULongLong(const char* key, uint64_t value) {
  map_.insert(QLatin1String(key), QVariant::fromValue<qulonglong>(value));
  return *this;
}

UserInfoBuilder& UserInfoBuilder::Integer(const char* key, int64_t value) {
  return LongLong(key, value);
}

UserInfoBuilder& UserInfoBuilder::Bool(const char* key, bool value) {
  map_.insert(QLatin1String(key), QVariant(value));
  return *this;
}
