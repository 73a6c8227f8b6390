/*
 * Keeps the zone times are shown in, under a mutex so any thread can read or change it, and
 * converts between qbase::Time and QDateTime in that zone. Parsing a stored time text goes through
 * the same conversion.
 */
#include "ui/common/time_text.h"

#include <QDate>
#include <QTime>

#include <cstdio>
#include <mutex>

namespace zem_time {

namespace {

std::mutex g_zone_mutex;
QTimeZone g_zone;  // invalid: the system's

}  // namespace

QTimeZone ShownTimeZone() {
  std::lock_guard<std::mutex> lock(g_zone_mutex);
  // A copy is returned while the lock is held, so a concurrent change cannot tear it.
  return g_zone.isValid() ? g_zone : QTimeZone::systemTimeZone();
}

void SetShownTimeZone(const QTimeZone& zone) {
  std::lock_guard<std::mutex> lock(g_zone_mutex);
  g_zone = zone;
}

QDateTime ToDateTime(qbase::Time time) {
  const int64_t unix_us = time.ToInternalValue() - qbase::Time::kTimeTToMicrosecondsOffset;
  // Floor division, so times before 1970 do not round toward it.
  int64_t ms = unix_us / 1000;
  // For example, unix_us = -1500 gives -1 by division with remainder -500, so ms becomes -2, the
  // floor of -1.5.
  if (unix_us % 1000 < 0) --ms;
  return QDateTime::fromMSecsSinceEpoch(ms, ShownTimeZone());
}

qbase::Time FromDateTime(const QDateTime& date_time) {
  // Sub-millisecond parts were dropped by ToDateTime, so a round trip keeps whole milliseconds
  // only.
  return qbase::Time::FromInternalValue(date_time.toMSecsSinceEpoch() * 1000 +
                                        qbase::Time::kTimeTToMicrosecondsOffset);
}

qbase::Time ParseTimeText(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  // sscanf's result is not checked: fields it does not reach stay 0, so a text holding only a date
  // reads as midnight, and an unreadable text yields an invalid date.
  std::sscanf(text.c_str(), "%d-%02d-%02d %02d:%02d:%02d", &y, &mo, &d, &h, &mi, &s);
  const QDate date(y, mo, d);
  const QTime clock(h, mi, s);
  if (!date.isValid() || !clock.isValid()) return qbase::Time();
  return FromDateTime(QDateTime(date, clock, ShownTimeZone()));
}

}  // namespace zem_time
