/*
 * Implements the page arithmetic, the list lookups, the page-field rule, the toolbar state, the
 * hit search, the highlight cursor, the calendar month and the pager's reads. Pages are numbered
 * oldest first but counted from the newest end, so the free functions convert between page
 * numbers, newest-first offsets and oldest-first indexes. MsgLogPager uses them to choose between
 * an offset read (newest first, then reversed) and a serial-range read once setTimes has handed in
 * the list. Calls go open, setCount, setTimes for one messager; a jump asked for too early is
 * parked in pending_ or pending_moment_ and replayed by setCount or setTimes.
 */
#include "ui/msglog/msg_log_pager.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>

#include <algorithm>

#include "ui/util/vela_util.h"

namespace msglog {

// Ceiling division with a floor of one, so an empty conversation still has page 0: count 41 gives
// 40 / 20 + 1 = 3.
uint64_t PageCount(uint64_t count) { return count == 0 ? 1 : (count - 1) / kPageSize + 1; }

// Counts whole pages back from the newest: with count 41, index 0 is (41 - 0 - 1) / 20 = 2 pages
// back from page 2, so page 0; index 21 is 0 back, page 2. An index at or past the end maps to the
// newest page.
uint64_t PageOfIndex(uint64_t count, uint64_t index) {
  if (index >= count) return PageCount(count) - 1;
  return PageCount(count) - 1 - (count - index - 1) / kPageSize;
}

// Every page below the newest skips a full twenty newer messages; a page past the end gets offset
// 0. Count 41, page 0: (3 - 1 - 0) * 20 = 40.
uint64_t OffsetOfPage(uint64_t count, uint64_t page) {
  const uint64_t pages = PageCount(count);
  return page >= pages ? 0 : (pages - 1 - page) * kPageSize;
}

std::optional<std::pair<uint64_t, uint64_t>> IndexRangeOfPage(uint64_t count, uint64_t page) {
  if (count == 0 || page >= PageCount(count)) return std::nullopt;
  const uint64_t newer = OffsetOfPage(count, page);  // messages after the page
  const uint64_t last = count - 1 - newer;
  // Works back from the newest end, so only page 0 can be short, and clamps there instead of
  // underflowing: count 41, page 0 gives newer 40, last 0, first 0; page 1 gives newer 20, last
  // 20, first 1.
  const uint64_t first = last + 1 >= kPageSize ? last + 1 - kPageSize : 0;
  return std::make_pair(first, last);
}

// The edge checks leave lower_bound only the moments strictly inside the list; it needs times
// ascending and returns the first of several messages at the same moment.
uint64_t IndexOfMoment(const std::vector<MsgLogItem>& times, int64_t moment) {
  if (times.empty() || times.front().time >= moment) return 0;
  if (times.back().time <= moment) return times.size() - 1;
  auto it = std::lower_bound(times.begin(), times.end(), moment,
                             [](const MsgLogItem& item, int64_t t) { return item.time < t; });
  return static_cast<uint64_t>(it - times.begin());
}

uint64_t IndexOfSerial(const std::vector<MsgLogItem>& times, int64_t serial) {
  if (times.empty()) return 0;
  auto it = std::lower_bound(times.begin(), times.end(), serial,
                             [](const MsgLogItem& item, int64_t s) { return item.serial < s; });
  // A serial above every one in the list gives the last index, not size().
  if (it == times.end()) return times.size() - 1;
  return static_cast<uint64_t>(it - times.begin());
}

int64_t StartOfLocalDay(int year, int month, int day) {
  const QDateTime start(QDate(year, month, day), QTime(0, 0), VELAUtil::timeZone());
  return VELAUtil::fromDateTime(start).ToInternalValue();
}

// Each row is compared with the previous row's local day; the default QDate in |previous| is never
// compared, because index 0 always gets a line.
std::vector<bool> DateLines(const std::vector<int64_t>& times) {
  std::vector<bool> lines;
  lines.reserve(times.size());
  QDate previous;
  for (size_t i = 0; i < times.size(); ++i) {
    const QDate day = VELAUtil::toDateTime(qbase::Time::FromInternalValue(times[i])).date();
    lines.push_back(i == 0 || day != previous);
    previous = day;
  }
  return lines;
}

// "" and "0" are kept so the field can be cleared or retyped; [0-9] rejects leading zeros, signs,
// spaces and non-ASCII digits.
bool IsAcceptedPageText(const QString& text) {
  static const QRegularExpression kNumber(QStringLiteral("^[1-9][0-9]*$"));
  return text.isEmpty() || text == QLatin1String("0") || kNumber.match(text).hasMatch();
}

// An all-digit text too long for toULongLong passes the pattern but fails with ok false. The
// result is zero-based: "30" with 30 pages gives index 29.
std::optional<uint64_t> PageIndexOfFieldText(const QString& text, uint64_t pages) {
  if (!IsAcceptedPageText(text)) return std::nullopt;
  bool ok = false;
  const qulonglong value = text.toULongLong(&ok);
  if (!ok || value == 0 || value > pages) return std::nullopt;
  return value - 1;
}

// First and previous need a page before the current one; the calendar is off for an empty list and
// for a broadcast. Count 21 on page 0 of 2 enables only next and last.
ToolbarState ToolbarFor(uint64_t count, int type, uint64_t page, uint64_t pages) {
  ToolbarState state;
  state.pageField = QString::number(page + 1);
  state.calendar = count != 0 && type != MsgLogPager::kBroadcast;
  state.first = state.previous = page != 0;
  state.next = page + 1 < pages;
  state.last = page + 1 != pages;
  return state;
}

// An empty word would match at every position without advancing |from|, hence the early return.
// Advancing past the whole hit keeps hits apart: "aa" in "aaaa" gives (0, 2) and (2, 2).
std::vector<std::pair<int, int>> FindHits(const QString& text, const QString& word) {
  std::vector<std::pair<int, int>> hits;
  if (word.isEmpty()) return hits;
  qsizetype from = 0;
  while (true) {
    const qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive);
    if (at < 0) break;
    hits.push_back({static_cast<int>(at), static_cast<int>(word.size())});
    from = at + word.size();
  }
  return hits;
}

}  // namespace msglog

// Without a current range (-1) nothing moves, so setIndex must pick one first; the last range does
// not wrap.
bool HighLightedMarker::next() {
  if (index_ == -1 || index_ + 1 >= static_cast<int64_t>(highLighted_.size())) return false;
  ++index_;
  return true;
}

bool HighLightedMarker::previous() {
  if (index_ == -1 || index_ < 1) return false;
  --index_;
  return true;
}

// Only the year is checked; the month is clamped, so 13 loads December. A refused year leaves
// every field as it was, which stops previousMonth and nextMonth at the ends.
bool MsgLogCalendarMonth::load(int year, int month) {
  if (year < kFirstYear || year > kLastYear) return false;
  month = std::clamp(month, 1, 12);
  year_ = year;
  month_ = month;
  days_ = DaysInMonth(year, month);
  // QDate::dayOfWeek gives 1 for Monday to 7 for Sunday; % 7 turns Sunday into column 0.
  first_column_ = QDate(year, month, 1).dayOfWeek() % 7;
  return true;
}

std::pair<int, int> MsgLogCalendarMonth::cellOfDay(int day) const {
  // A month starting on a Thursday (column 4) puts day 4 at slot 7: row 1, column 0.
  const int slot = first_column_ + day - 1;
  return {slot / 7, slot % 7};
}

int MsgLogCalendarMonth::DaysInMonth(int year, int month) {
  switch (month) {
    case 2:
      return VELAUtil::isLeapYear(static_cast<unsigned>(year)) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// ---------------------------------------------------------------- pager

void MsgLogPager::reset() {
  type_ = kNothing;
  id_.clear();
  count_ = 0;
  page_ = 0;
  times_loaded_ = false;
  count_known_ = false;
  times_.clear();
  pending_.reset();
  pending_moment_.reset();
  rows_.clear();
  min_serial_ = std::numeric_limits<int64_t>::min();
  max_serial_ = std::numeric_limits<int64_t>::max();
}

// Count and list are marked known, so no jump is ever parked and setCount is ignored; no rows are
// read.
void MsgLogPager::showSingle(int type) {
  reset();
  type_ = type;
  count_ = 1;
  count_known_ = true;
  times_loaded_ = true;
}

std::pair<uint32_t, bool> MsgLogPager::listQueryOf(int type) {
  switch (type) {
    case kPerson:
      return {kHistoryTypeChat, false};
    case kTeam:
      return {kHistoryTypeTeam, false};
    case kFiles:
      return {kHistoryTypeChat, true};
    default:
      return {0, false};
  }
}

// count_ is set to one page only so ReadByOffset does not stop at zero; it then becomes the number
// of rows read, so until setCount the conversation is one page of at most twenty (45 messages give
// count 20).
void MsgLogPager::open(int type, const std::string& id) {
  reset();
  type_ = type;
  id_ = id;
  if (type_ == kFiles || type_ == kPerson || type_ == kTeam) {
    count_ = msglog::kPageSize;  // enough for the newest page's read
    ReadByOffset(0);
    count_ = rows_.size();
  }
  // Lands on the only page; types without a list keep count 0 and page 0.
  page_ = PagesOf() - 1;
  if (!rows_.empty()) {
    min_serial_ = rows_.front().serial;
    max_serial_ = rows_.back().serial;
  }
}

bool MsgLogPager::setCount(uint64_t count) {
  // Once the list is in, its size is the count, so a later count is dropped.
  if (times_loaded_) return false;
  count_known_ = true;
  count_ = count;
  page_ = PagesOf() - 1;
  // Only a parked page is replayed here, and only when it is near enough and not a file page; a
  // parked day always waits for the list.
  if (pending_ && !pending_moment_) {
    const uint64_t page = *pending_;
    if (page < PagesOf() && msglog::OffsetOfPage(count_, page) <= kOffsetReadRows &&
        type_ != kFiles) {
      pending_.reset();
      return jumpToPage(page);
    }
  }
  return false;
}

bool MsgLogPager::setTimes(std::vector<MsgLogItem> times) {
  // Taken before count_ changes, so a viewer on the newest page stays on the newest when the list
  // holds more messages than the count did.
  const bool on_newest = page_ + 1 == PagesOf();
  times_ = std::move(times);
  times_loaded_ = true;
  count_known_ = true;
  count_ = times_.size();
  if (on_newest || page_ >= PagesOf()) page_ = PagesOf() - 1;
  // A parked day wins over a parked page and clears both; with an empty list nothing is read.
  if (pending_moment_) {
    const int64_t moment = *pending_moment_;
    pending_moment_.reset();
    pending_.reset();
    if (times_.empty()) return false;
    return jumpToPage(msglog::PageOfIndex(count_, msglog::IndexOfMoment(times_, moment)));
  }
  if (pending_) {
    const uint64_t page = *pending_;
    pending_.reset();
    return jumpToPage(page);
  }
  return false;
}

// Before the list, a page is parked for a file list, an unknown count or more than kOffsetReadRows
// newer messages; parking drops any parked day. With 3000 messages page 49 (offset 2000) is read,
// page 0 (offset 2980) waits.
bool MsgLogPager::jumpToPage(uint64_t page) {
  if (page >= PagesOf()) return false;
  if (!times_loaded_ && (type_ == kFiles || !count_known_ ||
                         msglog::OffsetOfPage(count_, page) > kOffsetReadRows)) {
    pending_moment_.reset();
    pending_ = page;
    return false;
  }
  pending_.reset();
  // page_ is set first because ReadPage reads the page it names.
  page_ = page;
  ReadPage();
  return true;
}

bool MsgLogPager::jumpToPageOfSeq(uint64_t index) {
  // With the list in, count_ is the list's size; an index outside it is refused, not clamped.
  if (!times_loaded_ || index >= count_) return false;
  return jumpToPage(msglog::PageOfIndex(count_, index));
}

bool MsgLogPager::jumpToDay(int year, int month, int day) {
  const int64_t moment = msglog::StartOfLocalDay(year, month, day);
  // Before the list a day is parked as a moment, replacing any parked page, except for types with
  // no list to wait for.
  if (!times_loaded_) {
    if (type_ == kNothing || type_ == kBroadcast) return false;
    pending_.reset();
    pending_moment_ = moment;
    return false;
  }
  if (times_.empty()) return false;
  return jumpToPage(msglog::PageOfIndex(count_, msglog::IndexOfMoment(times_, moment)));
}

void MsgLogPager::ReadByOffset(uint64_t offset) {
  rows_.clear();
  // Empty when count_ is zero; the reversal makes rows_ oldest first, as the range read returns
  // them.
  if (count_ == 0) return;
  const int limit = static_cast<int>(msglog::kPageSize);
  if (type_ == kFiles) {
    rows_ = history_.filePage(id_, limit, static_cast<int>(offset));
  } else {
    rows_ = history_.page(id_, listQuery().first, limit, static_cast<int>(offset),
                          ChatHistory::Order::kNewestFirst);
  }
  std::reverse(rows_.begin(), rows_.end());
}

void MsgLogPager::ReadPage() {
  rows_.clear();
  // With the list, the serials of the page's first and last messages bound a range read of at most
  // twenty rows; file pages and reads before the list use the offset.
  if (type_ != kPerson && type_ != kTeam && type_ != kFiles) return;
  const auto range = msglog::IndexRangeOfPage(count_, page_);
  if (times_loaded_ && type_ != kFiles && range) {
    rows_ = history_.serialRange(id_, listQuery().first, times_[range->first].serial,
                                 times_[range->second].serial, static_cast<int>(msglog::kPageSize));
  } else {
    ReadByOffset(msglog::OffsetOfPage(count_, page_));
  }
  // An empty read keeps the previous page's serial bounds.
  if (!rows_.empty()) {
    min_serial_ = rows_.front().serial;
    max_serial_ = rows_.back().serial;
  }
}
