// The history window's search without widgets: the search's parameters and
// event id, the begin time of each time limit, one worker thread per search
// over the history's text search, the grouping of its hits into contact and
// team entries, and the hand-over of its hits, progress and end to the GUI
// thread.
//
// A search (MsgLogSearcher::start) gets a new event id and runs on a worker
// of its own (WorkerReads::startWorker) over the history's paged search,
// which keeps only (serial, time) of each hit: each page of hits (a few
// hundred, or what ~50 ms found) is grouped on the worker
// (GroupSearchHits) and handed to the searcher's page sink on the GUI thread
// in the order found (so a window shows the first hits while the search goes
// on); after each page the worker posts
// "vela_notification_msg_log_search_progress" (50 + 50 × the part of the
// search done), and at its end 100 and
// "vela_notification_msg_log_search_completed" with an empty list (the hits
// went in the pages). Posts go through MainThreadHop and never wait:
// progress values of one search that are still queued merge into the newest
// (the last one always shows, before the completion). Pages are handed over
// at the pace of progress: the first at once, then at most one hand-over
// per pause of the hop (about a frame), which gives the sink, one by one,
// every page found since the last (none is merged or dropped; all of them
// before the completion). So the GUI thread takes a burst of pages in one
// turn and paints the list once for them. A search made stale by a newer
// one, or by the searcher going away, stops at its next page (~50 ms at
// most): no more pages or posts. Cancelling the progress sheet does not
// make a search stale.
//
// Workers are never joined on the GUI thread: the next worker joins the ended
// ones, and the release of the core object waits for every worker (so none
// outlives the history store, and one in the store only holds a logout up as
// long as that read).
//
// Threads: MsgLogSearcher on the GUI thread; the page sink runs and the
// notifications arrive on the GUI thread. GroupSearchHits and
// BeginSearchTime on any thread.
#ifndef UI_MSGLOG_MSG_LOG_SEARCH_H_
#define UI_MSGLOG_MSG_LOG_SEARCH_H_

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "ui/bridge/worker_reads.h"
#include "ui/msglog/msg_log_pager.h"  // MsgLogItem

// What a search is asked: its event id, the key and the lower bound of the
// messages' times (µs since 1601; 0 = no limit).
struct SearchParam {
  QString searchEventID;
  QString searchKey;
  int64_t searchBeginTime = 0;
};

// An entry's hits, oldest first. A deque: a streaming search adds each
// page's hits at the end, and a list of hundreds of thousands grows in
// blocks without moving (and copying) the hits before them.
using MsgLogHits = std::deque<MsgLogItem>;

// One element of a search result: a header string, a person's entry
// (ContactSearchItem: a personal contact's, or another person's, such as a
// colleague the user is not in contact with) or a team's entry
// (TeamSearchItem). Copies share the hits.
struct MsgLogSearchItem {
  enum class Kind { kHeader, kContact, kOtherPerson, kTeam };
  Kind kind = Kind::kHeader;
  QString text;  // the header's text, the user id or the team id
  std::shared_ptr<const MsgLogHits> msgLogs;  // hits, oldest first

  bool isHeader() const { return kind == Kind::kHeader; }
  bool isPerson() const { return kind == Kind::kContact || kind == Kind::kOtherPerson; }
  int hitCount() const { return msgLogs ? static_cast<int>(msgLogs->size()) : 0; }
};
using MsgLogSearchResult = QList<MsgLogSearchItem>;
Q_DECLARE_METATYPE(MsgLogSearchResult)

// The time-limit pop-up's items: 7, 93, 365 days, no limit.
inline constexpr int kMsgLogSearchLimitCount = 4;
// The begin time for the pop-up's |index| at |now| (µs since 1601): now − 7,
// 93 or 365 days for 0, 1, 2; 0 (no limit) for any other index.
int64_t BeginSearchTime(int index, int64_t now);

// Steps 3-5 of the search. The one-to-one hits are by person: those of
// personal contacts (|is_contact|) go under "MSGLOG_CONTACT_HEADER", one
// entry per contact in map order; those of anybody else under
// "MSGLOG_OTHER_HEADER" likewise; then "MSGLOG_TEAM_HEADER" and the teams.
// A header comes only with an entry. |progress| gets 50 + k × 50 / entries
// after entry k.
MsgLogSearchResult GroupSearchHits(const WorkerReads::HitTimes& people,
                                   const WorkerReads::HitTimes& teams,
                                   const std::function<bool(const std::string&)>& is_contact,
                                   const std::function<void(double)>& progress);

// The total of hits of a result (the sum of its entries' counts).
int TotalSearchHits(const MsgLogSearchResult& result);

// The two notifications' userInfo, and reading them back (GUI thread).
QVariantMap SearchProgressInfo(const QString& event_id, double progress);
QVariantMap SearchCompletedInfo(const QString& event_id, const MsgLogSearchResult& result);
MsgLogSearchResult SearchResultFromInfo(const QVariantMap& user_info);

class MsgLogSearcher {
 public:
  // |reads| null: WorkerReads::current() as each worker starts.
  explicit MsgLogSearcher(WorkerReads* reads = nullptr);
  // Makes every search of this searcher stale; never waits for a worker.
  ~MsgLogSearcher();
  MsgLogSearcher(const MsgLogSearcher&) = delete;
  MsgLogSearcher& operator=(const MsgLogSearcher&) = delete;

  // Starts a search of |key| after |begin_time| (µs, 0 = no limit) with a
  // new event id (MacOSUtil::genGUID) and makes the earlier ones stale.
  // An empty key starts nothing (the returned event id is empty).
  SearchParam start(const QString& key, int64_t begin_time);
  // Makes every search started so far stale (the window closes).
  void stopAll();

  // Gets each page of hits of this searcher's searches that are not stale
  // (their event id, the page's entries grouped as GroupSearchHits does), on
  // the GUI thread; the pages of one search come in the order found, before
  // its completion. Set before start.
  using PageSink = std::function<void(const QString& event_id, const MsgLogSearchResult& page)>;
  void setPageSink(PageSink sink);

  // The worker's body (searchForMessage): the history's paged search, each
  // page grouped and queued for |pages| (handed over by a GUI-thread call
  // posted through MainThreadHop while none waits; may be null) with the
  // progress, until |stale| says so; then the completion. Any thread but the
  // GUI thread.
  struct Pages;
  static void searchForMessage(const SearchParam& param, WorkerReads& reads,
                               const std::function<bool()>& stale,
                               const std::shared_ptr<Pages>& pages = nullptr);

  // The worker's body in place of searchForMessage (the benchmark's
  // baseline). Before start.
  using SearchBody = std::function<void(const SearchParam& param, WorkerReads& reads,
                                        const std::function<bool()>& stale)>;
  void setSearchBodyForTesting(SearchBody body) { body_ = std::move(body); }

 private:
  WorkerReads* reads_;
  SearchBody body_;
  // The generation of the newest search; shared with the workers.
  std::shared_ptr<std::atomic<uint64_t>> newest_;
  // The page sink; shared with the hops of the pages, emptied (on the GUI
  // thread) when the searcher goes.
  std::shared_ptr<Pages> pages_;
};

#endif  // UI_MSGLOG_MSG_LOG_SEARCH_H_
