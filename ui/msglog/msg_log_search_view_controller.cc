/*
 * Builds the history window's search page and runs a paged search into it. MsgLogWindowSearch
 * starts each search with the page's time limit, shows a progress sheet keyed by the search's
 * event id, and passes only that search's pages to MsgLogSearchResultModel::appendResults. The
 * model keeps contacts, other people and teams each under one header, in id order. Selecting an
 * entry keeps its shared hit list, and ContentView opens the conversation at the newest hit; the
 * locate buttons then step through the hits. ContentView counts newer messages on a worker, and a
 * generation number discards answers to superseded requests.
 */
#include "ui/msglog/msg_log_search_view_controller.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "ui/bridge/chat_history.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/contacts/fc_helper.h"
#include "ui/msglog/msg_log_content_view_controller.h"
#include "ui/msglog/msg_log_search_progress_window_controller.h"
#include "ui/msglog/msg_log_window_controller.h"
#include "ui/platform/clock.h"
#include "ui/platform/ui_prompts.h"
#include "ui/team/team_helper.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/plain_text.h"

namespace {

constexpr uint32_t kStatDeleteMsgLog = 34045;
// Row heights the model gives the list through Qt::SizeHintRole: header rows are shorter than
// entry rows.
constexpr int kHeaderHeight = 23;
constexpr int kEntryHeight = 34;
// The strip at the right of an entry row that holds the count; the delegate narrows the name to
// the rest of the row.
constexpr int kCountWidth = 48;
constexpr int kCountMargin = 6;  // right of the count
// A replaced result with at least this many hits is freed on a worker.
constexpr int kReleaseOffGuiThreadHits = 20000;

// The history's content view behind the search page's interface.
class ContentView : public MsgLogSearchContent {
 public:
  // The content view is created under parent, which owns it. Both loaders' callbacks call Resolve,
  // so a waiting page shows as soon as the list or the count arrives.
  explicit ContentView(QWidget* parent)
      : view_(new MsgLogContentViewController(parent)), shared_(std::make_shared<Shared>()) {
    shared_->owner = this;
    view_->setOnTimesLoaded([this] { Resolve(); });
    view_->setOnCountLoaded([this] { Resolve(); });
  }
  // Workers that are still running hold shared_, so clearing owner makes their answers land
  // nowhere. view_ is already null if the widget went first, as it does in setContent, so the
  // callbacks are cleared only on a live view.
  ~ContentView() override {
    shared_->owner = nullptr;
    if (view_) {
      view_->setOnTimesLoaded(nullptr);
      view_->setOnCountLoaded(nullptr);
    }
  }
  QWidget* view() override { return view_; }
  // Every call that changes what the view shows first drops any waiting page, so a count answered
  // for the previous conversation cannot move the new one.
  void restoreDefaultUI() override {
    Drop();
    view_->restoreDefaultUI();
  }
  void setHighLightedWord(const QString& word) override { view_->setHighLightedWord(word); }
  void showMsgLogOfUser(const QString& id) override {
    Drop();
    view_->showMsgLogOfUser(id);
  }
  void showMsgLogOfTeam(const QString& id) override {
    Drop();
    view_->showMsgLogOfTeam(id);
  }
  // Shows the page holding serial in the conversation that is already open. With the list loaded
  // the page is found at once. Otherwise only person and team conversations wait and count the
  // messages newer than serial; other pager types ignore the request.
  void showPageOfSerial(int64_t serial, int mode) override {
    Drop();
    const MsgLogPager& pager = view_->pager();
    if (pager.timesLoaded()) {
      view_->jumpToPageOfSeq(view_->findSeqOfMessageSerial(serial), mode);
      return;
    }
    if (pager.type() != MsgLogPager::kPerson && pager.type() != MsgLogPager::kTeam) return;
    pending_ = Pending{serial, mode, std::nullopt};
    CountNewer(pager.messagerID(), pager.listQuery().first, serial);
  }
  // The count starts before the view loads the conversation, under the generation that Drop just
  // set, so the worker's answer matches the pending_ set below. The Drop in the newest-page branch
  // bumps the generation again, so that answer is discarded.
  void showMsgLogAtSerial(bool team, const QString& id, int64_t serial, int mode) override {
    Drop();
    // The newer messages are counted (and the view's loader counts all)
    // while the newest page is rendered.
    CountNewer(id.toStdString(),
               MsgLogPager::listQueryOf(team ? MsgLogPager::kTeam : MsgLogPager::kPerson).first,
               serial);
    if (team)
      view_->showMsgLogOfTeam(id);
    else
      view_->showMsgLogOfUser(id);
    if (view_->showRangeOfShownSerial(serial, mode)) {
      Drop();  // on the newest page: the count is not needed
      return;
    }
    // From here the page waits for either the loaded list, or both the view's count and the
    // worker's number, whichever is complete first.
    pending_ = Pending{serial, mode, std::nullopt};
  }
  bool jumpToNextKey() override { return view_->jumpToNextKey(); }
  bool jumpToPreviosKey() override { return view_->jumpToPreviosKey(); }
  int64_t minSerial() override { return view_->minSerial(); }
  int64_t maxSerial() override { return view_->maxSerial(); }

 private:
  // Touched on the GUI thread only; a worker only carries a reference.
  struct Shared {
    ContentView* owner = nullptr;
    uint64_t generation = 0;
  };
  // A page that is waiting to show: serial and mode as requested, with newer filled in once the
  // worker's count arrives.
  struct Pending {
    int64_t serial;
    int mode;
    std::optional<uint32_t> newer;
  };

  // Makes every count still running stale and forgets the waiting page.
  void Drop() {
    ++shared_->generation;
    pending_.reset();
  }
  // How far the message is from the newest gives its page; the store
  // counts that in its index while the list may still take seconds.
  void CountNewer(const std::string& id, uint32_t type, int64_t serial) {
    MainThreadHop::instance();  // made on the GUI thread before the worker posts
    // The worker captures the generation of this moment, and the post back compares it on the GUI
    // thread. A count answered after a Drop, or after this object is gone, does nothing.
    WorkerReads::startWorker(
        [shared = shared_, generation = shared_->generation, id, type, serial] {
          const uint32_t newer = WorkerReads::current().historyCountAfter(id, type, serial);
          MainThreadHop::instance().Post([shared, generation, newer] {
            if (shared->owner && shared->generation == generation) shared->owner->OnNewer(newer);
          });
        });
  }
  // A count that arrives when nothing waits, for example because the list already resolved the
  // page, is ignored.
  void OnNewer(uint32_t newer) {
    if (!pending_) return;
    pending_->newer = newer;
    Resolve();
  }
  // Shows the waiting page once the list, or the count and the number of
  // newer messages, are there. A page too far from the newest to read
  // without the list keeps waiting for it.
  void Resolve() {
    if (!pending_ || !view_) return;
    // The loaded list wins: the serial's sequence number gives the page directly, whether or not
    // the count has come.
    if (view_->pager().timesLoaded()) {
      const Pending p = *pending_;
      pending_.reset();
      view_->jumpToPageOfSeq(view_->findSeqOfMessageSerial(p.serial), p.mode);
      return;
    }
    // When jumpToPageOfNewer returns false, pending_ stays, and the list loader's later call
    // resolves it by sequence number.
    if (pending_->newer && view_->pager().countKnown() &&
        view_->jumpToPageOfNewer(*pending_->newer, pending_->mode))
      pending_.reset();
  }

  // A QPointer, so the destructor and Resolve see null once the parent has deleted the widget.
  QPointer<MsgLogContentViewController> view_;  // owned by its parent widget
  std::shared_ptr<Shared> shared_;
  std::optional<Pending> pending_;
};

// The window's search page: the page and the window's part in a search.
class WindowSearchPage : public MsgLogSearchPage {
 public:
  // Builds the page as a child of the window and wires the window's search logic to it. The search
  // page counts as visible only while the window shows it, and the first hits switch the window to
  // it.
  explicit WindowSearchPage(MsgLogWindowController* window)
      : page_(new MsgLogSearchViewController(window)),
        search_(
            window, page_,
            [window] { return window->currentPage() == MsgLogWindowController::kSearchPage; },
            [window] { window->showPage(MsgLogWindowController::kSearchPage); }) {}
  QWidget* widget() override { return page_; }
  void beginSearch(const QString& key) override { search_.doSearch(key); }
  // Deletion is offered only with a selected entry, and headers never count as selected.
  bool canDeleteSelection() override { return page_->getSelectedItem() != nullptr; }
  // The confirmation prompt is parented to the page's top-level window.
  void deleteSelection() override {
    page_->deleteSelectedItem(page_->window());
  }

 private:
  MsgLogSearchViewController* page_;  // owned by the window
  MsgLogWindowSearch search_;
};

// Posted whenever the selection may have changed, including after the list is emptied or reloaded.
void PostSelectedItemChanged() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::ui_notification_selected_item_changed);
}

}  // namespace

// ------------------------------------------------------------ locating

void LocatePreviousHit(const MsgLogHits& hits, MsgLogSearchContent& content) {
  // The binary search below needs the hits in ascending serial order. An occurrence still on the
  // current page is taken first; the page changes only when jumpToPreviosKey reports none. Example
  // with hits at 3, 9 and 15: a page whose oldest message is 9 gives lower_bound at 9, so 3 is
  // shown. A page starting at 2 finds nothing below and wraps to 15.
  if (hits.empty() || content.jumpToPreviosKey()) return;
  const int64_t min_serial = content.minSerial();
  // The last hit below the page's oldest message, else the newest hit.
  auto it = std::lower_bound(hits.begin(), hits.end(), min_serial,
                             [](const MsgLogItem& hit, int64_t s) { return hit.serial < s; });
  const MsgLogItem& target = it == hits.begin() ? hits.back() : *std::prev(it);
  // Mode 2 opens the page with its last range current, which is the nearest occurrence when
  // walking backwards.
  content.showPageOfSerial(target.serial, 2);
}

void LocateNextHit(const MsgLogHits& hits, MsgLogSearchContent& content) {
  // Mirror of LocatePreviousHit. Example with hits at 3, 9 and 15: a page ending at 9 gives
  // upper_bound at 15. A page ending at 15 finds no hit above it and wraps to 3, the oldest.
  if (hits.empty() || content.jumpToNextKey()) return;
  const int64_t max_serial = content.maxSerial();
  // The first hit above the page's newest message, else the oldest hit.
  auto it = std::upper_bound(hits.begin(), hits.end(), max_serial,
                             [](int64_t s, const MsgLogItem& hit) { return s < hit.serial; });
  const MsgLogItem& target = it == hits.end() ? hits.front() : *it;
  content.showPageOfSerial(target.serial, 1);
}

// ------------------------------------------------------------ model

MsgLogSearchResultModel::MsgLogSearchResultModel(QObject* parent)
    : QAbstractTableModel(parent) {}

// A person shows the contact's nickname and a team shows the team's name. A header comes back as
// its own text, which is already the localized title. An id without a known name falls back to the
// id itself.
QString MsgLogSearchResultModel::nameOf(const MsgLogSearchItem& item) {
  QString name;
  if (item.isPerson()) {
    if (ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(item.text))
      name = user->nickname;
  } else if (item.kind == MsgLogSearchItem::Kind::kTeam) {
    if (auto team = TeamHelper::getTeamInfoByIDFromDocument(item.text)) name = team->teamName;
  } else {
    return item.text;
  }
  return name.isEmpty() ? item.text : name;
}

// Replaces all rows in one model reset. The old rows and growing lists are moved out so they can
// be freed after the reset. names_, ids_ and growing_ are rebuilt parallel to results_, with an
// empty id for each header. New rows start without a growing list: their hits stay the result's
// own until appendResults first extends them.
void MsgLogSearchResultModel::setResults(MsgLogSearchResult results) {
  beginResetModel();
  MsgLogSearchResult old = std::exchange(results_, std::move(results));
  std::vector<std::shared_ptr<MsgLogHits>> old_growing = std::move(growing_);
  names_.clear();
  names_.reserve(results_.size());
  ids_.clear();
  ids_.reserve(results_.size());
  for (const MsgLogSearchItem& item : results_) {
    names_.push_back(nameOf(item));
    ids_.push_back(item.isHeader() ? std::string() : item.text.toStdString());
  }
  growing_.assign(results_.size(), nullptr);
  endResetModel();
  // A result of a million hits is tens of thousands of blocks: freed here
  // they held the next search's start up for 10-30 ms. What the window
  // still shares (the selected entry's hits) goes where its last owner
  // lets it go.
  if (TotalSearchHits(old) >= kReleaseOffGuiThreadHits)
    WorkerReads::startWorker([old = std::move(old), old_growing = std::move(old_growing)] {});
}

namespace {

// The sections of a result in the order shown, each under its header.
constexpr struct {
  MsgLogSearchItem::Kind kind;
  const char* header;
} kResultSections[] = {
    {MsgLogSearchItem::Kind::kContact, "MSGLOG_CONTACT_HEADER"},
    {MsgLogSearchItem::Kind::kOtherPerson, "MSGLOG_OTHER_HEADER"},
    {MsgLogSearchItem::Kind::kTeam, "MSGLOG_TEAM_HEADER"},
};
// Must equal the model's kSections; appendResults checks this at compile time.
constexpr int kResultSectionCount = static_cast<int>(std::size(kResultSections));

// Gives the index of the section a kind is shown in. Headers and any other kind give -1, which
// appendResults skips.
int SectionOf(MsgLogSearchItem::Kind kind) {
  for (int i = 0; i < kResultSectionCount; ++i)
    if (kResultSections[i].kind == kind) return i;
  return -1;
}

}  // namespace

// Returns, for each section, the row after its last entry. It assumes rows come as blocks of a
// header plus its entries, in section order, and a missing section ends where the one before it
// ends. Example: the rows header, C:bob, header, T:T1 give ends 2, 2, 4.
std::array<int, MsgLogSearchResultModel::kSections> MsgLogSearchResultModel::sectionEnds() const {
  // Rows: each section present is its header, then its entries. The last
  // section ends with the rows.
  std::array<int, kSections> ends{};
  int row = 0;
  for (int i = 0; i < kSections - 1; ++i) {
    const MsgLogSearchItem::Kind kind = kResultSections[i].kind;
    // A header counts for this section only when the next row is of this section's kind; otherwise
    // the header belongs to a later section.
    if (row + 1 < results_.size() && results_[row].isHeader() && results_[row + 1].kind == kind) {
      row += 2;
      while (row < results_.size() && results_[row].kind == kind) ++row;
    }
    ends[i] = row;
  }
  ends[kSections - 1] = static_cast<int>(results_.size());
  return ends;
}

// Merges one page of hits into the shown rows without a reset, so the selection and the open
// conversation survive. Each entry goes to its section, and the section's header is created with
// its first entry. Within a section, rows stay in byte order of their ids, found by binary search
// over ids_. An id already shown gets the page's hits appended, so hits stay in serial order only
// if pages arrive in that order.
void MsgLogSearchResultModel::appendResults(const MsgLogSearchResult& page) {
  static_assert(kSections == kResultSectionCount);
  // The span of rows whose counts grew, announced in one dataChanged at the end.
  int first_changed = -1, last_changed = -1;
  std::array<int, kSections> ends = sectionEnds();
  // Inserts into all four parallel lists between beginInsertRows and endInsertRows. A row inserted
  // at or above the changed span shifts the span down.
  auto insert = [&](int row, MsgLogSearchItem item,
                    std::shared_ptr<MsgLogHits> hits) {
    beginInsertRows(QModelIndex(), row, row);
    names_.insert(names_.begin() + row, nameOf(item));
    ids_.insert(ids_.begin() + row, item.isHeader() ? std::string() : item.text.toStdString());
    growing_.insert(growing_.begin() + row, std::move(hits));
    results_.insert(row, std::move(item));
    endInsertRows();
    if (first_changed >= row) ++first_changed;
    if (last_changed >= row) ++last_changed;
  };
  // A row went in at section |section|: it and the sections after it end
  // one row later.
  auto grow = [&](int section) {
    for (int i = section; i < kSections; ++i) ++ends[i];
  };
  for (const MsgLogSearchItem& entry : page) {
    // The page's own headers are ignored because the model makes its own, so a section never gets
    // a second header.
    if (entry.isHeader() || !entry.msgLogs) continue;
    const int section = SectionOf(entry.kind);
    if (section < 0) continue;
    // The section's header row, added with its first entry.
    const int header_row = section == 0 ? 0 : ends[section - 1];
    if (ends[section] == header_row) {
      insert(header_row,
             {MsgLogSearchItem::Kind::kHeader, LocalizedString(kResultSections[section].header),
              nullptr},
             nullptr);
      grow(section);
    }
    const int begin = header_row + 1;
    const int end = ends[section];
    const std::string id = entry.text.toStdString();
    const int row = static_cast<int>(
        std::lower_bound(ids_.begin() + begin, ids_.begin() + end, id) - ids_.begin());
    if (row < end && ids_[static_cast<size_t>(row)] == id) {
      // The first append to a row that came from setResults copies its hits into a list owned by
      // the model and points the row at it. The list the row shared before is left as it was.
      auto& hits = growing_[static_cast<size_t>(row)];
      if (!hits) {
        const auto& shown = results_[row].msgLogs;
        hits = std::make_shared<MsgLogHits>(shown ? *shown : MsgLogHits());
        results_[row].msgLogs = hits;
      }
      // The list is shared by the row, growing_ and anyone holding the row's msgLogs, such as a
      // selected entry's hits, so all of them see the extension.
      hits->insert(hits->end(), entry.msgLogs->begin(), entry.msgLogs->end());
      first_changed = first_changed < 0 ? row : std::min(first_changed, row);
      last_changed = std::max(last_changed, row);
    } else {
      // A new id gets a fresh list, shared by the row and growing_, ready for later pages.
      auto hits = std::make_shared<MsgLogHits>(*entry.msgLogs);
      insert(row, {entry.kind, entry.text, hits}, hits);
      grow(section);
    }
  }
  // The range runs to the last column because the count column's text changes with the hits.
  if (first_changed >= 0)
    emit dataChanged(index(first_changed, 0), index(last_changed, kColumns - 1));
}

// A flat table: only the invisible root has rows.
int MsgLogSearchResultModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(results_.size());
}

int MsgLogSearchResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant MsgLogSearchResultModel::data(const QModelIndex& index, int role) const {
  // Row heights come before the column check, so cells in the count column size like those in the
  // name column.
  if (!index.isValid() || index.row() >= static_cast<int>(results_.size())) return {};
  const MsgLogSearchItem& item = results_.at(index.row());
  const QString& name = names_[static_cast<size_t>(index.row())];
  const bool header = item.isHeader();
  if (role == Qt::SizeHintRole) return QSize(0, header ? kHeaderHeight : kEntryHeight);
  // The count is drawn at the right of the entry's row by the list's
  // delegate, from its text, in the list's font.
  if (index.column() == kCountColumn) {
    // The count cell has text only for entries and only in the display role; the delegate relies
    // on this to tell headers from entries.
    if (header || role != Qt::DisplayRole) return {};
    return QString::number(item.hitCount());
  }
  switch (role) {
    case Qt::DisplayRole:
      // Entries pass their names through VisibleName; headers show their localized title as it is.
      return header ? name : VisibleName(name);
    case Qt::ToolTipRole:
      return header ? QVariant() : QVariant(PlainToolTip(VisibleName(name)));
    case Qt::AccessibleTextRole:
      // Screen readers hear an entry's name together with its hit count, because the delegate only
      // paints the count.
      return header ? name : QString("%1, %2").arg(name).arg(item.hitCount());
    case Qt::DecorationRole:
      if (item.kind == MsgLogSearchItem::Kind::kTeam) return VELAUtil::getTeamPortraitImage();
      if (item.isPerson()) {
        ContactUserPtr user = FCHelper::getContactUserByIDFromDocument(item.text);
        return VELAUtil::getImageFromPortrait(user ? static_cast<int>(user->portrait) : 1);
      }
      return {};
    case Qt::FontRole:
      if (header) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    default:
      return {};
  }
}

Qt::ItemFlags MsgLogSearchResultModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= static_cast<int>(results_.size()))
    return Qt::NoItemFlags;
  // Headers are enabled but never selectable; the list's moveCursor and selectionCommand rely on
  // this flag.
  if (results_.at(index.row()).isHeader()) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// ------------------------------------------------------------ list

namespace {

// An entry's row: the row's background and selection over the whole
// width, the name (with its picture) left of the count, the count at the
// right in the list's font, as everything around it. Headers are drawn as
// they are.
class ResultRowDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Rows without count text, which are headers, are painted by the base delegate. An entry is
  // painted in three passes. First the background and selection over the full width, with no text
  // or icon. Then the name and picture, in the row minus the count strip. Last the count,
  // right-aligned in the strip.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QModelIndex count_index = index.sibling(index.row(), MsgLogSearchResultModel::kCountColumn);
    const QString count = count_index.data(Qt::DisplayRole).toString();
    if (count.isEmpty()) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    row.text.clear();
    row.icon = QIcon();
    row.features &= ~(QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasDecoration);
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, widget);

    QStyleOptionViewItem name = option;
    name.rect.setRight(option.rect.right() - kCountWidth);
    // Focus is removed from the name pass because the first pass already drew the row's focus over
    // the full width.
    name.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, name, index);

    // The count's colour follows the row's palette group and its selection, so it reads like the
    // name on selected and inactive rows.
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                               : QPalette::Inactive;
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(group, option.state & QStyle::State_Selected
                                                    ? QPalette::HighlightedText
                                                    : QPalette::Text));
    // Example for a row whose right edge is at x = 300: the name stops at 252, and the count is
    // drawn from 253 to 294, which leaves kCountMargin pixels at the right.
    const QRect count_rect(option.rect.right() - kCountWidth + 1, option.rect.top(),
                           kCountWidth - kCountMargin, option.rect.height());
    painter->drawText(count_rect, Qt::AlignRight | Qt::AlignVCenter, count);
    painter->restore();
  }
};

}  // namespace

// Only one entry can be selected at a time, always as a whole row, and nothing is editable.
MsgLogSearchResultTableView::MsgLogSearchResultTableView(QWidget* parent)
    : BatchedHeaderRowsList(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(24, 24));
  setItemDelegate(new ResultRowDelegate(this));
}

QModelIndex MsgLogSearchResultTableView::moveCursor(CursorAction action,
                                                    Qt::KeyboardModifiers modifiers) {
  const QModelIndex to = BatchedHeaderRowsList::moveCursor(action, modifiers);
  // Staying on a header (the current row was one) is no move.
  return to.isValid() && !(to.flags() & Qt::ItemIsSelectable) ? QModelIndex() : to;
}

QItemSelectionModel::SelectionFlags MsgLogSearchResultTableView::selectionCommand(
    const QModelIndex& index, const QEvent* event) const {
  // Clicks and keys on a header leave the selection as it is, so a header never becomes the
  // selected entry.
  if (index.isValid() && !(index.flags() & Qt::ItemIsSelectable))
    return QItemSelectionModel::NoUpdate;
  return BatchedHeaderRowsList::selectionCommand(index, event);
}

// ------------------------------------------------------------ page

MsgLogSearchViewController::MsgLogSearchViewController(QWidget* parent) : QWidget(parent) {
  setObjectName("MsgLogSearchViewController");
  time_limit_button_ = new QComboBox(this);
  time_limit_button_->setObjectName("timeLimitButton");
  // getBeginSearchTime passes the combo's index on, and resetControllersForSearch sets it back to
  // 0.
  for (const char* key : {"MSGLOG_SEARCH_LIMIT_7", "MSGLOG_SEARCH_LIMIT_93",
                          "MSGLOG_SEARCH_LIMIT_365", "MSGLOG_SEARCH_LIMIT_ALL"})
    time_limit_button_->addItem(LocalizedString(key));
  time_limit_button_->setAccessibleName(LocalizedString("MSGLOG_SEARCH_LIMIT"));
  // Only the user's choices (mouse or keys) search again.
  connect(time_limit_button_, &QComboBox::activated, this,
          [this](int) { onTimeLimitChanged(); });

  result_label_ = new QLabel(this);
  result_label_->setObjectName("searchResultLabel");

  model_ = new MsgLogSearchResultModel(this);
  table_ = new MsgLogSearchResultTableView(this);
  table_->setObjectName("searchResultTableView");
  table_->setAccessibleName(LocalizedString("MSGLOG_SEARCH_RESULT_LIST"));
  table_->setModel(model_);
  // The selection model exists only once a model is set, so this connection must follow setModel.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { onSelectionChanged(); });
  // Return or a double click opens the entry again on its newest hit.
  connect(table_, &QAbstractItemView::activated, this, [this] { showSelectedEntry(); });

  previous_button_ = new QToolButton(this);
  previous_button_->setObjectName("locatePreviousButton");
  previous_button_->setText(QStringLiteral("\u25B2"));
  previous_button_->setAccessibleName(LocalizedString("MSGLOG_LOCATE_PREVIOUS"));
  previous_button_->setToolTip(LocalizedString("MSGLOG_LOCATE_PREVIOUS"));
  next_button_ = new QToolButton(this);
  next_button_->setObjectName("locateNextButton");
  next_button_->setText(QStringLiteral("\u25BC"));
  next_button_->setAccessibleName(LocalizedString("MSGLOG_LOCATE_NEXT"));
  next_button_->setToolTip(LocalizedString("MSGLOG_LOCATE_NEXT"));
  connect(previous_button_, &QToolButton::clicked, this,
          &MsgLogSearchViewController::onLocatePreviousKeyButtonPressed);
  connect(next_button_, &QToolButton::clicked, this,
          &MsgLogSearchViewController::onLocateNextKeyButtonPressed);

  content_holder_ = new QWidget(this);
  auto* holder_layout = new QVBoxLayout(content_holder_);
  holder_layout->setContentsMargins(0, 0, 0, 0);

  auto* left = new QWidget(this);
  auto* left_layout = new QVBoxLayout(left);
  left_layout->setContentsMargins(0, 0, 0, 0);
  left_layout->addWidget(time_limit_button_);
  left_layout->addWidget(result_label_);
  left_layout->addWidget(table_, 1);

  auto* right = new QWidget(this);
  auto* right_layout = new QVBoxLayout(right);
  right_layout->setContentsMargins(0, 0, 0, 0);
  auto* locate = new QHBoxLayout;
  locate->addStretch(1);
  locate->addWidget(previous_button_);
  locate->addWidget(next_button_);
  right_layout->addLayout(locate);
  right_layout->addWidget(content_holder_, 1);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(left, 2);
  layout->addWidget(right, 5);

  // setContent adds the view to content_holder_'s layout, which is created above.
  setContent(MakeMsgLogSearchContent(content_holder_));
  setTabOrder(time_limit_button_, table_);
  setTabOrder(table_, previous_button_);
  setTabOrder(previous_button_, next_button_);
  reloadData();
}

MsgLogSearchViewController::~MsgLogSearchViewController() = default;

std::unique_ptr<MsgLogSearchContent> MakeMsgLogSearchContent(QWidget* parent) {
  return std::make_unique<ContentView>(parent);
}

// Every history window built afterwards uses this page for searching.
void MsgLogSearchViewController::install() {
  MsgLogWindowController::setSearchPageMaker(
      [](MsgLogWindowController* window) -> std::unique_ptr<MsgLogSearchPage> {
        return std::make_unique<WindowSearchPage>(window);
      });
}

// Null content is ignored. The old content's widget is deleted before the object is replaced, so
// its destructor finds its view gone. The new widget then fills the holder.
void MsgLogSearchViewController::setContent(std::unique_ptr<MsgLogSearchContent> content) {
  if (!content) return;
  if (content_) delete content_->view();
  content_ = std::move(content);
  content_holder_->layout()->addWidget(content_->view());
}

// Runs before each search. A page that is not showing goes back to the first time limit, while a
// page already showing keeps the user's choice. The conversation is emptied, and the locate
// buttons lose their hits.
void MsgLogSearchViewController::resetControllersForSearch(bool page_hidden) {
  if (page_hidden) time_limit_button_->setCurrentIndex(0);
  content_->restoreDefaultUI();
  selected_.reset();
}

// The combo's index and the current time go to BeginSearchTime, which turns them into the value
// passed as the search's start.
int64_t MsgLogSearchViewController::getBeginSearchTime() const {
  return BeginSearchTime(time_limit_button_->currentIndex(),
                         VELAUtil::fromDateTime(Clock::current().now()).ToInternalValue());
}

// Called with an empty result when a search starts, and with a whole result when a completion
// carries rows. The highlight is set first, so a conversation opened from these rows shows the
// word.
void MsgLogSearchViewController::loadSearchResult(const MsgLogSearchResult& result,
                                                  const QString& key) {
  content_->setHighLightedWord(key);
  model_->setResults(result);
  reloadData();
}

// Unlike loadSearchResult, a page keeps the selection and the open conversation; only the total in
// the label changes.
void MsgLogSearchViewController::appendSearchResult(const MsgLogSearchResult& page) {
  model_->appendResults(page);
  result_label_->setText(LocalizedPlural("MSGLOG_SEARCH_RESULT", TotalSearchHits(model_->results())));
}

void MsgLogSearchViewController::reloadData() {
  // The selected hits are dropped, so the locate buttons do nothing until a new entry is selected.
  selected_.reset();
  result_label_->setText(LocalizedPlural("MSGLOG_SEARCH_RESULT", TotalSearchHits(model_->results())));
  // The model was reset by its owner; the view keeps no selection.
  table_->clearSelection();
  PostSelectedItemChanged();
}

// Takes the first selected row. No selection, a row beyond the results or a header gives null. The
// pointer is into the model's rows, so read it before the model changes again.
const MsgLogSearchItem* MsgLogSearchViewController::getSelectedItem() const {
  const QModelIndexList rows = table_->selectionModel()->selectedRows();
  if (rows.isEmpty()) return nullptr;
  const int row = rows.first().row();
  const MsgLogSearchResult& results = model_->results();
  if (row < 0 || row >= results.size() || results.at(row).isHeader()) return nullptr;
  return &results.at(row);
}

// Rebuilds the rows without the first entry whose id matches, then drops one header left without
// entries, that is, followed by another header or last. Example: header, C:alice, header, T:T1
// without alice loses its first header. The conversation is emptied before the reset.
void MsgLogSearchViewController::deleteItem(const QString& id) {
  MsgLogSearchResult results = model_->results();
  for (qsizetype i = 0; i < results.size(); ++i) {
    if (!results[i].isHeader() && results[i].text == id) {
      results.removeAt(i);
      break;
    }
  }
  for (qsizetype i = 0; i < results.size(); ++i) {
    if (results[i].isHeader() && (i + 1 == results.size() || results[i + 1].isHeader())) {
      results.removeAt(i);
      break;
    }
  }
  content_->restoreDefaultUI();
  model_->setResults(std::move(results));
  reloadData();
}

// With nothing selected, done runs at once. Otherwise the id and kind are copied before asking,
// since the row may be gone when the answer comes. The QPointer skips the deletion if the page was
// destroyed in the meantime. done runs after the answer either way.
void MsgLogSearchViewController::deleteSelectedItem(QWidget* window, std::function<void()> done) {
  const MsgLogSearchItem* item = getSelectedItem();
  if (!item) {
    if (done) done();
    return;
  }
  const bool team = item->kind == MsgLogSearchItem::Kind::kTeam;
  const QString id = item->text;
  const QString text = FormatText(
      LocalizedString(team ? "MSGLOG_DELETE_TEAM_CONFIRM" : "MSGLOG_DELETE_USER_CONFIRM"),
      {MsgLogSearchResultModel::nameOf(*item)});
  // The statistic is sent when the prompt is shown, whether or not the user confirms.
  VELAUtil::sendStatData(kStatDeleteMsgLog);
  QPointer<MsgLogSearchViewController> self(this);
  UiPrompts::current().askOkCancel(
      window, LocalizedString("MSGLOG_DELETE_TITLE") + "\n\n" + text,
      [self, id, team, done = std::move(done)](bool ok) {
        if (ok && self) {
          // The store's copy of the conversation goes first, then its row, through deleteItem.
          ChatHistory::current().removeConversation(id.toStdString(),
                                                    team ? kHistoryTypeTeam : kHistoryTypeChat);
          self->deleteItem(id);
        }
        if (done) done();
      });
}

// Both locate buttons do nothing until an entry with hits has been selected.
void MsgLogSearchViewController::onLocatePreviousKeyButtonPressed() {
  if (selected_) LocatePreviousHit(*selected_, *content_);
}

void MsgLogSearchViewController::onLocateNextKeyButtonPressed() {
  if (selected_) LocateNextHit(*selected_, *content_);
}

// Searching again is left to the listeners of ui_notification_for_research.
void MsgLogSearchViewController::onTimeLimitChanged() { fireEventForSearch(); }

void MsgLogSearchViewController::fireEventForSearch() {
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::ui_notification_for_research);
}

// Each selection change first opens the entry, then tells listeners.
void MsgLogSearchViewController::onSelectionChanged() {
  showSelectedEntry();
  PostSelectedItemChanged();
}

// An entry with hits keeps a reference to its hit list, which stays usable while the model
// replaces or extends its rows. An entry without hits opens its whole conversation. Any kind that
// is not a person opens as a team.
void MsgLogSearchViewController::showSelectedEntry() {
  const MsgLogSearchItem* item = getSelectedItem();
  selected_.reset();
  if (item) {
    const bool team = !item->isPerson();
    if (item->hitCount() > 0) {
      selected_ = item->msgLogs;
      // The newest hit's page, with its last range current.
      content_->showMsgLogAtSerial(team, item->text, selected_->back().serial, 2);
    } else if (team) {
      content_->showMsgLogOfTeam(item->text);
    } else {
      content_->showMsgLogOfUser(item->text);
    }
  }
}

// ------------------------------------------------------------ window's part

MsgLogWindowSearch::MsgLogWindowSearch(QWidget* window, MsgLogSearchViewController* page,
                                       std::function<bool()> page_visible,
                                       std::function<void()> show_page)
    : window_(window), page_(page), page_visible_(std::move(page_visible)),
      show_page_(std::move(show_page)) {
  // Pages of every search this searcher starts arrive here, and onSearchPage drops those of older
  // searches.
  searcher_.setPageSink([this](const QString& event_id, const MsgLogSearchResult& page) {
    onSearchPage(event_id, page);
  });
}

MsgLogWindowSearch::~MsgLogWindowSearch() = default;

// Empty keys start nothing. The old sheet goes first, so its completion can no longer call back.
// Then the page is reset and emptied, and only after that does the search start, with the page's
// time limit and a new sheet for its event id. Without a visibility check the page counts as
// hidden.
void MsgLogWindowSearch::doSearch(const QString& key) {
  if (key.isEmpty()) return;
  progress_.reset();  // stops listening
  const bool hidden = !page_visible_ || !page_visible_();
  page_->resetControllersForSearch(hidden);
  // The rows come in pages from now on.
  page_->loadSearchResult({}, key);
  // The page is switched to by the first page of hits or, for a search without hits, by the
  // completion.
  showing_ = false;
  const SearchParam param = searcher_.start(key, page_->getBeginSearchTime());
  progress_ = std::make_unique<MsgLogSearchProgressWindowController>(param.searchEventID, key,
                                                                     window_);
  progress_->setDelegate([this](const MsgLogSearchResult& result, const QString& searched) {
    onSearchCompleted(result, searched);
  });
  progress_->loadWindow();
  progress_->beginSheet();
}

void MsgLogWindowSearch::onSearchPage(const QString& event_id, const MsgLogSearchResult& page) {
  // Only the running search's pages: an older sheet has gone with its search.
  if (!progress_ || progress_->msgLogSearchEventID() != event_id) return;
  page_->appendSearchResult(page);
  // Only the first page switches the window to the search page; later pages just add rows.
  if (!showing_) {
    showing_ = true;
    if (show_page_) show_page_();
  }
}

void MsgLogWindowSearch::onSearchCompleted(const MsgLogSearchResult& result, const QString& key) {
  // The paged search's completion carries nothing: its rows are in already,
  // and the page shows since the first of them.
  if (!result.isEmpty()) {
    page_->loadSearchResult(result, key);
    showing_ = false;
  }
  if (showing_) return;
  showing_ = true;
  if (show_page_) show_page_();
}
