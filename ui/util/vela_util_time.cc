// VELAUtil's time texts: the times of messages, days and weeks shown in the
// shown time zone (ui/common/time_text.h), "now" from Clock::current().
#include "ui/util/vela_util.h"

#include <cstdio>

#include "ui/common/localized_strings.h"
#include "ui/common/time_text.h"
#include "ui/platform/clock.h"

namespace {

// The current time comes from Clock::current(), which the tests replace with a FakeClock,
// converted to the shown zone; each "today" check below compares this date with a message time
// from toDateTime.
QDateTime Now() { return Clock::current().now().toTimeZone(VELAUtil::timeZone()); }

// A thin wrapper over QString::asprintf: the arguments must match the printf conversions, which
// here are always ints.
QString Printf(const char* format, auto... args) { return QString::asprintf(format, args...); }

// A message's time: the one form of the conversations and the history,
// "2026-03-07 09:05:03" (the history's rows show the time of day alone).
QString FullText(const QDateTime& t) {
  const QDate d = t.date();
  const QTime c = t.time();
  return Printf("%d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                c.second());
}

}  // namespace

QTimeZone VELAUtil::timeZone() { return zem_time::ShownTimeZone(); }

void VELAUtil::setTimeZone(const QTimeZone& zone) { zem_time::SetShownTimeZone(zone); }

QDateTime VELAUtil::toDateTime(qbase::Time time) { return zem_time::ToDateTime(time); }

qbase::Time VELAUtil::fromDateTime(const QDateTime& date_time) {
  return zem_time::FromDateTime(date_time);
}

// No year and an unpadded month, e.g. "3-07 09:05".
QString VELAUtil::getMsgTimeShowString() {
  const QDateTime now = Now();
  return Printf("%d-%02d %02d:%02d", now.date().month(), now.date().day(), now.time().hour(),
                now.time().minute());
}

// A time on today's date shows as unpadded hour and minute, e.g. "9:05"; any other day, yesterday
// included, shows as the full date.
QString VELAUtil::getMsgTimeShowString(qbase::Time time) {
  const QDateTime t = toDateTime(time);
  if (t.date() == Now().date()) return Printf("%d:%02d", t.time().hour(), t.time().minute());
  return Printf("%d-%02d-%02d", t.date().year(), t.date().month(), t.date().day());
}

// Every field but the year is padded to two digits, and nothing separates the day mark from the
// hour.
QString VELAUtil::getMsgTimeShowStringByCH(qbase::Time time) {
  const QDateTime t = toDateTime(time);
  return QString::fromUtf8("%1年%2月%3日%4:%5:%6")
      .arg(t.date().year())
      .arg(t.date().month(), 2, 10, QLatin1Char('0'))
      .arg(t.date().day(), 2, 10, QLatin1Char('0'))
      .arg(t.time().hour(), 2, 10, QLatin1Char('0'))
      .arg(t.time().minute(), 2, 10, QLatin1Char('0'))
      .arg(t.time().second(), 2, 10, QLatin1Char('0'));
}

QString VELAUtil::getMsgTimeFullString() {
  const QDateTime now = Now();
  return Printf("%d-%02d-%02d %02d:%02d:%02d", now.date().year(), now.date().month(),
                now.date().day(), now.time().hour(), now.time().minute(), now.time().second());
}

// Defaults to replacing today's date with the localized word for today.
QString VELAUtil::getMsgTimeFullString(qbase::Time time) {
  return getMsgTimeFullString(time, true);
}

QString VELAUtil::getMsgTimeFullString(qbase::Time time, bool change_to_today) {
  const QDateTime t = toDateTime(time);
  // A time on today's date becomes the localized word plus " HH:MM:SS"; any other time, or any
  // time with change_to_today false, takes FullText's form.
  if (change_to_today && t.date() == Now().date()) {
    return LocalizedString("SESSION_MESSAGE_TIME_TODAY") +
           Printf(" %02d:%02d:%02d", t.time().hour(), t.time().minute(), t.time().second());
  }
  return FullText(t);
}

qbase::Time VELAUtil::getCurrentTime() {
  QDateTime now = Now();
  // Rebuilding the time of day from hour, minute and second drops the milliseconds: 09:05:07.250
  // becomes 09:05:07, in the shown zone.
  now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
  return fromDateTime(now);
}

QString VELAUtil::getTodayString() {
  const QDate d = Now().date();
  return getDayString(d.year(), d.month(), d.day());
}

QString VELAUtil::getDayString(int year, int month, int day) {
  return Printf("%d-%02d-%02d", year, month, day);
}

// sscanf fills only the fields it matches and the others stay 0; true is returned either way, and
// null pointers are skipped. "2024-02-29" gives 2024, 2 and 29.
bool VELAUtil::getDayFromString(const QString& text, int* year, int* month, int* day) {
  int y = 0, m = 0, d = 0;
  std::sscanf(text.toUtf8().constData(), "%d-%02d-%02d", &y, &m, &d);
  if (year) *year = y;
  if (month) *month = m;
  if (day) *day = d;
  return true;
}

// The tests show the text read in the shown zone, either as "YYYY-MM-DD HH:MM:SS" or as a date
// alone meaning midnight.
qbase::Time VELAUtil::convertStringToTime(const std::string& text) {
  return zem_time::ParseTimeText(text);
}

// The hour is never padded; a space goes in only when both date and time are shown, and with
// neither the result is empty.
std::string VELAUtil::convertTimeToString(qbase::Time time, bool show_date, bool show_time,
                                          bool hide_second) {
  const QDateTime t = toDateTime(time);
  QString out;
  if (show_date) out = getDayString(t.date().year(), t.date().month(), t.date().day());
  if (show_time) {
    if (show_date) out += QLatin1Char(' ');
    out += hide_second ? Printf("%d:%02d", t.time().hour(), t.time().minute())
                       : Printf("%d:%02d:%02d", t.time().hour(), t.time().minute(),
                                t.time().second());
  }
  return out.toStdString();
}

bool VELAUtil::isTodayWithString(const QString& text) {
  // Texts shorter than a padded date, such as one with a one-digit month, are refused before
  // parsing; a parse giving internal value 0 counts as not a date.
  if (text.size() < 10) return false;
  const qbase::Time time = convertStringToTime(text.toStdString());
  if (time.ToInternalValue() == 0) return false;
  return toDateTime(time).date() == Now().date();
}

// A zero time gives an empty text. The year is checked first: another year gives two-digit year
// (year % 100), month and day; today gives hour and minute; any other day of this year gives month
// and day.
QString VELAUtil::convertTimeForMsgLog(qbase::Time time) {
  if (time.ToInternalValue() == 0) return QLatin1String("");
  const QDate today = Now().date();
  const QDateTime t = toDateTime(time);
  if (t.date().year() != today.year()) {
    return Printf("%02d/%02d/%02d", t.date().year() % 100, t.date().month(), t.date().day());
  }
  if (t.date() == today) return Printf("%02d:%02d", t.time().hour(), t.time().minute());
  return Printf("%02d/%02d", t.date().month(), t.date().day());
}

// Day 1 is Monday through 7 Sunday, taken as index day - 1; any other number gives an empty
// string.
QString VELAUtil::GetWeekDayByXingQi(int day) {
  static const char* const kKeys[] = {"WEEK_MONDAY_XINGQI",   "WEEK_TUESDAY_XINGQI",
                                      "WEEK_WEDNESDAY_XINGQI", "WEEK_THURSDAY_XINGQI",
                                      "WEEK_FRIDAY_XINGQI",   "WEEK_SATURDAY_XINGQI",
                                      "WEEK_SUNDAY_XINGQI"};
  return day >= 1 && day <= 7 ? LocalizedString(kKeys[day - 1]) : QLatin1String("");
}

QString VELAUtil::GetWeekDayByZhou(int day) {
  static const char* const kKeys[] = {"WEEK_MONDAY_ZHOU",   "WEEK_TUESDAY_ZHOU",
                                      "WEEK_WEDNESDAY_ZHOU", "WEEK_THURSDAY_ZHOU",
                                      "WEEK_FRIDAY_ZHOU",   "WEEK_SATURDAY_ZHOU",
                                      "WEEK_SUNDAY_ZHOU"};
  return day >= 1 && day <= 7 ? LocalizedString(kKeys[day - 1]) : QLatin1String("");
}

// Gregorian rule: 2000 and 2024 are leap years, 1900 and 2100 are not.
bool VELAUtil::isLeapYear(unsigned year) {
  return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}
