#include "ui/msglog/msg_log_search.h"

#include <string>
#include <utility>

#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/util/localized_strings.h"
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

MsgLogSearchResult GroupSearchHits(const WorkerReads::HitTimes& contacts,
                                   const WorkerReads::HitTimes& teams,
                                   const std::function<void(double)>& progress) {
  MsgLogSearchResult result;
  const double total = static_cast<double>(contacts.size() + teams.size());
  int k = 1;
  auto add = [&](const WorkerReads::HitTimes& map, const char* header,
                 MsgLogSearchItem::Kind kind) {
    if (map.empty()) return;
    result.push_back({MsgLogSearchItem::Kind::kHeader, LocalizedString(header), nullptr});
    for (const auto& [id, hits] : map) {
      auto items = std::make_shared<std::vector<MsgLogItem>>();
      items->reserve(hits.size());
      for (const auto& [serial, time] : hits) items->push_back({serial, time});
      result.push_back({kind, QString::fromStdString(id), std::move(items)});
      if (progress) progress(50.0 + k * 50.0 / total);
      ++k;
    }
  };
  add(contacts, "MSGLOG_CONTACT_HEADER", MsgLogSearchItem::Kind::kContact);
  add(teams, "MSGLOG_TEAM_HEADER", MsgLogSearchItem::Kind::kTeam);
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
  const QString& id = param.searchEventID;
  bool ended = false;
  reads.searchHistoryPages(
      param.searchKey.toStdString(), param.searchBeginTime,
      [&](WorkerReads::HitTimes& contacts, WorkerReads::HitTimes& teams, double done) {
        if (stale && stale()) {
          ended = true;
          return false;
        }
        if (contacts.empty() && teams.empty()) return true;
        MsgLogSearchResult page = GroupSearchHits(contacts, teams, nullptr);
        if (pages) {
          // Queued behind this search's earlier posts, never merged.
          MainThreadHop::instance().PostForItem(item, false, [pages, id, page] {
            if (pages->sink) pages->sink(id, page);
          });
        }
        PerformProgressOnMainThread(item, &NotifyProgress,
                                    SearchProgressInfo(id, 50.0 + 50.0 * done));
        return true;
      });
  if (ended || (stale && stale())) return;
  PerformProgressOnMainThread(item, &NotifyProgress, SearchProgressInfo(id, 100.0));
  PerformItemEventOnMainThread(item, &NotifyCompleted, SearchCompletedInfo(id, {}));
}
