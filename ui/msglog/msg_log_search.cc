#include "ui/msglog/msg_log_search.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/util/mac_os_util.h"

namespace {

constexpr int64_t kDayUs = 86400LL * 1000 * 1000;

void NotifyProgress(const QVariantMap& info) {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_msg_log_search_progress, nullptr, info);
}

void NotifyCompleted(const QVariantMap& info) {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_msg_log_search_completed, nullptr, info);
}

// The hop's key of one search: its progress merges, its completion ends it.
std::string HopItem(const QString& event_id) {
  return "msg_log_search:" + event_id.toStdString();
}

// The hop's key of one search's hand-over of pages. Apart from the search's
// own key: the hand-over and the progress each wait in their own place.
std::string PagesHopItem(const QString& event_id) {
  return "msg_log_search_pages:" + event_id.toStdString();
}

// The pages of one search found since the GUI thread last took them. The
// worker adds each page and posts a hand-over only while none waits; the
// hand-over takes every page that came meanwhile, so a burst of pages costs
// the GUI thread one turn (and one paint of the list), not one per page.
// The pages the GUI thread has read go back to the worker, which frees them
// with its next page: their memory is the worker's, and freeing it on the
// GUI thread waited for the worker's allocator lock (for as long as the
// worker, holding it, waited for a processor). The lock here covers splices
// and swaps only: nothing is allocated or freed under it.
struct PageQueue {
  std::mutex mutex;
  std::list<MsgLogSearchResult> pages;  // not handed over yet; under |mutex|
  std::list<MsgLogSearchResult> spent;  // handed over; under |mutex|
  bool posted = false;                  // a hand-over waits; under |mutex|
};

}  // namespace

int64_t BeginSearchTime(int index, int64_t now) {
  switch (index) {
    case 0:
      return now - 7 * kDayUs;
    case 1:
      return now - 93 * kDayUs;
    case 2:
      return now - 365 * kDayUs;
    default:
      return 0;
  }
}

MsgLogSearchResult GroupSearchHits(const WorkerReads::HitTimes& people,
                                   const WorkerReads::HitTimes& teams,
                                   const std::function<bool(const std::string&)>& is_contact,
                                   const std::function<void(double)>& progress) {
  MsgLogSearchResult result;
  const double total = static_cast<double>(people.size() + teams.size());
  int k = 1;
  using Kind = MsgLogSearchItem::Kind;
  auto add = [&](const WorkerReads::HitTimes& map, Kind kind, const char* header) {
    bool headed = false;
    for (const auto& [id, hits] : map) {
      if (kind != Kind::kTeam && (kind == Kind::kContact) != (is_contact && is_contact(id)))
        continue;
      if (!headed) {
        result.push_back({Kind::kHeader, LocalizedString(header), nullptr});
        headed = true;
      }
      auto items = std::make_shared<MsgLogHits>();
      for (const auto& [serial, time] : hits) items->push_back({serial, time});
      result.push_back({kind, QString::fromStdString(id), std::move(items)});
      if (progress) progress(50.0 + k * 50.0 / total);
      ++k;
    }
  };
  add(people, Kind::kContact, "MSGLOG_CONTACT_HEADER");
  add(people, Kind::kOtherPerson, "MSGLOG_OTHER_HEADER");
  add(teams, Kind::kTeam, "MSGLOG_TEAM_HEADER");
  return result;
}

int TotalSearchHits(const MsgLogSearchResult& result) {
  int total = 0;
  for (const MsgLogSearchItem& item : result) total += item.hitCount();
  return total;
}

QVariantMap SearchProgressInfo(const QString& event_id, double progress) {
  return {{zem_notify::msg_log_search_event_id, event_id},
          {zem_notify::msg_log_search_progress, progress}};
}

QVariantMap SearchCompletedInfo(const QString& event_id, const MsgLogSearchResult& result) {
  return {{zem_notify::msg_log_search_event_id, event_id},
          {zem_notify::msg_log_search_result, QVariant::fromValue(result)}};
}

MsgLogSearchResult SearchResultFromInfo(const QVariantMap& user_info) {
  return user_info.value(zem_notify::msg_log_search_result).value<MsgLogSearchResult>();
}

// ------------------------------------------------------------ searcher

// The page sink as the hops of the pages see it: set and emptied on the GUI
// thread, where the hops run too.
struct MsgLogSearcher::Pages {
  PageSink sink;
};

MsgLogSearcher::MsgLogSearcher(WorkerReads* reads)
    : reads_(reads), newest_(std::make_shared<std::atomic<uint64_t>>(0)),
      pages_(std::make_shared<Pages>()) {}

MsgLogSearcher::~MsgLogSearcher() {
  stopAll();
  pages_->sink = nullptr;
}

void MsgLogSearcher::stopAll() { ++*newest_; }

void MsgLogSearcher::setPageSink(PageSink sink) { pages_->sink = std::move(sink); }

SearchParam MsgLogSearcher::start(const QString& key, int64_t begin_time) {
  SearchParam param;
  if (key.isEmpty()) return param;
  param.searchEventID = MacOSUtil::genGUID();
  param.searchKey = key;
  param.searchBeginTime = begin_time;
  const uint64_t generation = ++*newest_;
  WorkerReads::startWorker(
      [param, generation, newest = newest_, reads = reads_, body = body_, pages = pages_] {
        auto stale = [&] { return newest->load() != generation; };
        WorkerReads& from = reads ? *reads : WorkerReads::current();
        if (body)
          body(param, from, stale);
        else
          searchForMessage(param, from, stale, pages);
      });
  return param;
}

void MsgLogSearcher::searchForMessage(const SearchParam& param, WorkerReads& reads,
                                      const std::function<bool()>& stale,
                                      const std::shared_ptr<Pages>& pages) {
  const std::string item = HopItem(param.searchEventID);
  const std::string pages_item = PagesHopItem(param.searchEventID);
  const QString& id = param.searchEventID;
  auto queue = std::make_shared<PageQueue>();
  // The GUI thread's side: every page queued so far, in the order found.
  // Runs before the completion, which the worker posts after its last page.
  auto hand_over = [pages, id, queue] {
    std::list<MsgLogSearchResult> taken;
    {
      std::lock_guard<std::mutex> lock(queue->mutex);
      taken.swap(queue->pages);
      queue->posted = false;
    }
    for (const MsgLogSearchResult& page : taken)
      if (pages->sink) pages->sink(id, page);
    std::lock_guard<std::mutex> lock(queue->mutex);
    queue->spent.splice(queue->spent.end(), taken);
  };
  bool ended = false;
  // The personal contacts as the search begins: their hits go under their
  // own header, anybody else's apart.
  const std::vector<std::string> contact_ids = reads.contactIds();
  const std::unordered_set<std::string> contacts(contact_ids.begin(), contact_ids.end());
  auto is_contact = [&contacts](const std::string& id) { return contacts.count(id) > 0; };
  reads.searchHistoryPages(
      param.searchKey.toStdString(), param.searchBeginTime,
      [&](WorkerReads::HitTimes& people, WorkerReads::HitTimes& teams, double done) {
        if (stale && stale()) {
          ended = true;
          return false;
        }
        if (people.empty() && teams.empty()) return true;
        if (pages) {
          std::list<MsgLogSearchResult> page, spent;  // |spent| freed here
          page.push_back(GroupSearchHits(people, teams, is_contact, nullptr));
          bool post = false;
          {
            std::lock_guard<std::mutex> lock(queue->mutex);
            queue->pages.splice(queue->pages.end(), page);
            spent.swap(queue->spent);
            post = !queue->posted;
            queue->posted = true;
          }
          // Paced as progress is: after a turn that took pages, the next
          // hand-over waits for the hop's pause (a frame) instead of waking
          // the GUI thread for every page; pages found meanwhile join it.
          if (post) MainThreadHop::instance().PostForItem(pages_item, true, hand_over);
        }
        PerformProgressOnMainThread(item, &NotifyProgress,
                                    SearchProgressInfo(id, 50.0 + 50.0 * done));
        return true;
      });
  if (ended || (stale && stale())) return;
  PerformProgressOnMainThread(item, &NotifyProgress, SearchProgressInfo(id, 100.0));
  PerformItemEventOnMainThread(item, &NotifyCompleted, SearchCompletedInfo(id, {}));
}
