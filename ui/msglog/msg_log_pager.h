// The history pages of one messager without any widget: twenty messages a
// page, page 0 the oldest and the last page the newest (the newest page is
// always the full latest twenty, the oldest holds the remainder), the page
// field's rule, the toolbar's state, date lines, the day and serial
// lookups in the (serial, time) list, the highlighted hits of a searched
// word and the month grid of the calendar.
//
// MsgLogPager reads through ChatHistory. Opening a conversation reads only
// its newest page; its count and then the (serial, time) list of every
// message come later (MsgLogTimesLoader reads them on a thread of its own)
// and are handed in with setCount and setTimes. Once the count is in, a
// page near the newest one is read by offset; a far page or a day waits
// for the list (pending()). With the
// list a page is read by the serial range its first and last message span,
// which gives the same twenty rows as the offset read without skipping
// hundreds of thousands of rows.
//
// Times are core times (microseconds since 1601-01-01 UTC); days are local
// days in VELAUtil::timeZone().
//
// Threads: the GUI thread (the thread of its ChatHistory); the free
// functions keep no state and may run anywhere.
#ifndef UI_MSGLOG_MSG_LOG_PAGER_H_
#define UI_MSGLOG_MSG_LOG_PAGER_H_

#include <QString>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/bridge/chat_history.h"

// One message of the (serial, time) list.
struct MsgLogItem {
  int64_t serial = 0;
  int64_t time = 0;  // microseconds since 1601
  bool operator==(const MsgLogItem&) const = default;
};

namespace msglog {

inline constexpr uint64_t kPageSize = 20;

// ⌈count / 20⌉, at least 1.
uint64_t PageCount(uint64_t count);
// The page that holds message |index| of the oldest-first list (index <
// count).
uint64_t PageOfIndex(uint64_t count, uint64_t index);
// How many of the newest messages come before page |page| when reading
// newest first.
uint64_t OffsetOfPage(uint64_t count, uint64_t page);
// Oldest-first indexes [first, last] of page |page|; nullopt for an empty
// conversation or a page beyond the last.
std::optional<std::pair<uint64_t, uint64_t>> IndexRangeOfPage(uint64_t count, uint64_t page);

// The index of the first message at or after |moment|: 0 for an empty list
// or when the first message is at or after it, the last index when the
// last message is at or before it.
uint64_t IndexOfMoment(const std::vector<MsgLogItem>& times, int64_t moment);
// The index of |serial| in the ascending serials; 0 for an empty list, the
// next higher one's index when absent (the last index beyond the end).
uint64_t IndexOfSerial(const std::vector<MsgLogItem>& times, int64_t serial);
// 00:00:00.000 local time of that day (the first valid moment of it on a
// day whose midnight is skipped by daylight saving time).
int64_t StartOfLocalDay(int year, int month, int day);
// For rows oldest first: whether each one is preceded by a date line (the
// first always, then each whose local day differs from the previous row's).
std::vector<bool> DateLines(const std::vector<int64_t>& times);

// The page field: "" , "0" and numbers without a leading zero are kept as
// typed; anything else is put back to the last kept text.
bool IsAcceptedPageText(const QString& text);
// Return in the field: the page index to jump to, nullopt for "", "0", a
// number beyond the last page or too big to read.
std::optional<uint64_t> PageIndexOfFieldText(const QString& text, uint64_t pages);

// What the toolbar shows for a state.
struct ToolbarState {
  QString pageField;  // page + 1
  bool calendar = false, first = false, previous = false, next = false, last = false;
  bool operator==(const ToolbarState&) const = default;
};
// |type| is the content type (3: a broadcast).
ToolbarState ToolbarFor(uint64_t count, int type, uint64_t page, uint64_t pages);

// Where |word| occurs in |text|, case-insensitively, from left to right,
// each search starting after the previous hit: (position, length) pairs.
// None for an empty word.
std::vector<std::pair<int, int>> FindHits(const QString& text, const QString& word);

}  // namespace msglog

// The highlighted ranges of the page shown, in the order found, and the
// current one (-1: none).
class HighLightedMarker {
 public:
  void clearHighLightedData() {
    highLighted_.clear();
    index_ = -1;
  }
  void addHighLightRange(int position, int length) { highLighted_.push_back({position, length}); }
  const std::vector<std::pair<int, int>>& highLighted() const { return highLighted_; }
  int64_t index() const { return index_; }
  void setIndex(int64_t index) { index_ = index; }
  // Moves to the next / previous range; false (nothing changed) at the end,
  // at the start or with no current range.
  bool next();
  bool previous();

 private:
  std::vector<std::pair<int, int>> highLighted_;
  int64_t index_ = -1;
};

// The month the calendar shows: 1901-01 to 2100-12.
class MsgLogCalendarMonth {
 public:
  static constexpr int kFirstYear = 1901;
  static constexpr int kLastYear = 2100;

  // Loads |year| / |month| (a month above 12 is 12, 0 is 1); false and
  // nothing changed for a year outside the range.
  bool load(int year, int month);
  bool previousMonth() { return month_ == 1 ? load(year_ - 1, 12) : load(year_, month_ - 1); }
  bool nextMonth() { return month_ == 12 ? load(year_ + 1, 1) : load(year_, month_ + 1); }

  int year() const { return year_; }
  int month() const { return month_; }
  int days() const { return days_; }
  // The column of the 1st: 0 Sunday ... 6 Saturday.
  int firstColumn() const { return first_column_; }
  // (row, column) of |day| in the 6 x 7 grid, rows from the top.
  std::pair<int, int> cellOfDay(int day) const;

  static int DaysInMonth(int year, int month);

 private:
  int year_ = 0, month_ = 0, days_ = 0, first_column_ = 0;
};

class MsgLogPager {
 public:
  // The content types.
  enum Type { kNothing = 0, kPerson = 1, kTeam = 2, kBroadcast = 3, kFiles = 4 };
  // A page this far from the newest is read by offset before the list has
  // come; farther ones wait for it.
  static constexpr uint64_t kOffsetReadRows = 2000;

  explicit MsgLogPager(ChatHistory& history) : history_(history) {}

  // Empty: type 0, no messager, count 0, one page, page 0, the widest
  // serials.
  void reset();
  // One broadcast notice: one message on one page.
  void showSingle(int type);
  // Shows |id|'s newest twenty messages, its only page until the count
  // comes. The caller then reads the count and the list (off the GUI
  // thread) and hands them in.
  void open(int type, const std::string& id);
  // The number of messages of the messager shown: the pages are known from
  // then on (still on the newest one) and pages near the newest can be
  // read by offset. Then a pending jump that no longer needs the list
  // runs; true when it read a page.
  bool setCount(uint64_t count);
  // The (serial, time) list of the messager shown (oldest first); it sets
  // the count. Then a pending jump runs; true when it read a page.
  bool setTimes(std::vector<MsgLogItem> times);

  // Reads page |page|; false when it is beyond the last page or has to
  // wait for the list (then it is pending and runs once the list is in).
  bool jumpToPage(uint64_t page);
  // The page of message |index| of the list; false when beyond the list
  // or the list has not come (pending).
  bool jumpToPageOfSeq(uint64_t index);
  // The page of the first message of that local day (or the nearest, as
  // IndexOfMoment); pending until the list has come.
  bool jumpToDay(int year, int month, int day);

  int type() const { return type_; }
  const std::string& messagerID() const { return id_; }
  uint64_t count() const { return count_; }
  uint64_t pages() const { return PagesOf(); }
  uint64_t page() const { return page_; }
  bool timesLoaded() const { return times_loaded_; }
  bool countKnown() const { return count_known_; }
  const std::vector<MsgLogItem>& times() const { return times_; }
  // A jump waits for the list.
  bool pending() const { return pending_.has_value() || pending_moment_.has_value(); }
  // The rows of the page shown, oldest first.
  const std::vector<HistoryRecord>& rows() const { return rows_; }
  int64_t minSerial() const { return min_serial_; }
  int64_t maxSerial() const { return max_serial_; }
  // The message types of the list: (msg_type, files only).
  std::pair<uint32_t, bool> listQuery() const { return listQueryOf(type_); }
  // The same for a list of |type| (kPerson, kTeam, kFiles; others (0, false)).
  static std::pair<uint32_t, bool> listQueryOf(int type);

 private:
  uint64_t PagesOf() const { return msglog::PageCount(count_); }
  void ReadPage();
  void ReadByOffset(uint64_t offset);

  ChatHistory& history_;
  int type_ = kNothing;
  std::string id_;
  uint64_t count_ = 0;
  uint64_t page_ = 0;
  bool times_loaded_ = false;
  bool count_known_ = false;
  std::vector<MsgLogItem> times_;
  std::optional<uint64_t> pending_;  // a page index
  std::optional<int64_t> pending_moment_;
  std::vector<HistoryRecord> rows_;
  int64_t min_serial_ = std::numeric_limits<int64_t>::min();
  int64_t max_serial_ = std::numeric_limits<int64_t>::max();
};

#endif  // UI_MSGLOG_MSG_LOG_PAGER_H_
