// The front end's times as plain conversions: the time zone they are shown
// in (the system's unless a test pinned another), qbase::Time values
// (microseconds since 1601-01-01 UTC) to and from QDateTime in that zone,
// and a stored time text ("2026-01-31 09:05:00") read back. VELAUtil's time
// texts are built on these; the bridge reads the history's time texts with
// ParseTimeText.
//
// Threads: any (the zone is guarded).
#ifndef UI_COMMON_TIME_TEXT_H_
#define UI_COMMON_TIME_TEXT_H_

#include <QDateTime>
#include <QTimeZone>

#include <string>

#include "base/util/time.h"

namespace zem_time {

QTimeZone ShownTimeZone();
// An invalid zone restores the system's.
void SetShownTimeZone(const QTimeZone& zone);
// Times before 1970 are floored to the millisecond, not rounded toward it.
QDateTime ToDateTime(qbase::Time time);
qbase::Time FromDateTime(const QDateTime& date_time);
// "yyyy-mm-dd hh:mm:ss" in the shown zone; a null Time when the text does
// not name a valid date and time.
qbase::Time ParseTimeText(const std::string& text);

}  // namespace zem_time

#endif  // UI_COMMON_TIME_TEXT_H_
