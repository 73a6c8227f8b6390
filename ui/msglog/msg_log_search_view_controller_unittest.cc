// The history's search page and the window's part in a search, offscreen:
// locating hits across pages with wrap, the time limits' begin times on a
// fixed clock, the result rows and the keyboard, deleting entries, and the
// progress sheet.
#include "ui/msglog/msg_log_search_view_controller.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPaintEngine>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <map>
#include <string>
#include <vector>

#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/msglog/msg_log_search_progress_window_controller.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"

namespace {

bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 10000); }

// A conversation of serials 1..|count| in pages of 20 (the newest page the
// full latest twenty), each hit on the shown page one highlighted range, as
// the history's content view behaves.
class PagedContent : public MsgLogSearchContent {
 public:
  PagedContent(int count, std::vector<int64_t> hits)
      : count_(count), hits_(std::move(hits)), view_(new QWidget) {}
  ~PagedContent() override { delete view_; }

  QWidget* view() override { return view_; }
  void restoreDefaultUI() override {
    calls.push_back("restore");
    page_ = -1;
    ranges_.clear();
    index_ = -1;
  }
  void setHighLightedWord(const QString& word) override {
    calls.push_back("word " + word.toStdString());
  }
  void showMsgLogOfUser(const QString& id) override {
    calls.push_back("user " + id.toStdString());
    Jump(Pages() - 1);
  }
  void showMsgLogOfTeam(const QString& id) override {
    calls.push_back("team " + id.toStdString());
    Jump(Pages() - 1);
  }
  void showPageOfSerial(int64_t serial, int mode) override {
    if (serial < 1 || serial > count_) return;
    const uint64_t index = static_cast<uint64_t>(serial - 1);
    Jump(Pages() - 1 - static_cast<int>((count_ - static_cast<int>(index) - 1) / 20));
    if (mode == 1 && !ranges_.empty()) index_ = 0;
    if (mode == 2 && !ranges_.empty()) index_ = static_cast<int>(ranges_.size()) - 1;
  }
  bool jumpToNextKey() override {
    if (index_ == -1 || index_ + 1 >= static_cast<int>(ranges_.size())) return false;
    ++index_;
    return true;
  }
  bool jumpToPreviosKey() override {
    if (index_ < 1) return false;
    --index_;
    return true;
  }
  int64_t minSerial() override { return min_; }
  int64_t maxSerial() override { return max_; }

  // The serial of the current highlighted hit, 0 when none.
  int64_t current() const { return index_ < 0 ? 0 : ranges_[static_cast<size_t>(index_)]; }
  int page() const { return page_; }
  std::vector<std::string> calls;

 private:
  int Pages() const { return std::max(1, (count_ + 19) / 20); }
  void Jump(int page) {
    page_ = page;
    // Newest page: the latest twenty; the oldest holds the remainder.
    max_ = count_ - static_cast<int64_t>(Pages() - 1 - page) * 20;
    min_ = std::max<int64_t>(1, max_ - 19);
    ranges_.clear();
    for (int64_t h : hits_)
      if (h >= min_ && h <= max_) ranges_.push_back(h);
    index_ = -1;
  }
  int count_;
  std::vector<int64_t> hits_;
  QWidget* view_;
  int page_ = -1;
  int64_t min_ = 0, max_ = 0;
  std::vector<int64_t> ranges_;
  int index_ = -1;
};

MsgLogSearchItem Header(const char* text) {
  return {MsgLogSearchItem::Kind::kHeader, text, nullptr};
}
MsgLogSearchItem Entry(MsgLogSearchItem::Kind kind, const char* id,
                       std::vector<int64_t> serials) {
  auto hits = std::make_shared<MsgLogHits>();
  for (int64_t s : serials) hits->push_back({s, s * 1000});
  return {kind, id, hits};
}
MsgLogSearchItem Contact(const char* id, std::vector<int64_t> serials) {
  return Entry(MsgLogSearchItem::Kind::kContact, id, std::move(serials));
}
MsgLogSearchItem Team(const char* id, std::vector<int64_t> serials) {
  return Entry(MsgLogSearchItem::Kind::kTeam, id, std::move(serials));
}

std::vector<std::string> Rows(const MsgLogSearchResult& result) {
  std::vector<std::string> out;
  for (const MsgLogSearchItem& item : result)
    out.push_back((item.isHeader() ? "H " : "E ") + item.text.toStdString());
  return out;
}

// Rows with their hits: "H <text>", then "C" (a contact), "O" (another
// person) or "T" with " <id> <serials>".
std::vector<std::string> RowsAndHits(const MsgLogSearchResult& result) {
  std::vector<std::string> out;
  for (const MsgLogSearchItem& item : result) {
    using Kind = MsgLogSearchItem::Kind;
    std::string line = item.isHeader()                   ? "H "
                       : item.kind == Kind::kTeam        ? "T "
                       : item.kind == Kind::kOtherPerson ? "O "
                                                         : "C ";
    line += item.text.toStdString();
    if (item.msgLogs)
      for (const MsgLogItem& hit : *item.msgLogs) line += " " + std::to_string(hit.serial);
    out.push_back(line);
  }
  return out;
}

// The contacts of the page tests: every id but those starting "o.".
bool IsContact(const std::string& id) { return id.rfind("o.", 0) != 0; }

int Count(const char* name, std::function<void()> run) {
  int n = 0;
  const ObserverToken token = NotificationCenter::defaultCenter().addObserver(
      name, nullptr, [&](const Notification&) { ++n; });
  run();
  NotificationCenter::defaultCenter().removeObserver(token);
  return n;
}

class MsgLogSearchPageTest : public ::testing::Test {
 protected:
  MsgLogSearchPageTest() {
    auto content = std::make_unique<PagedContent>(60, std::vector<int64_t>{5, 8, 30, 45, 50});
    content_ = content.get();
    page_.setContent(std::move(content));
    page_.resize(640, 420);
  }
  void TearDown() override {
    WorkerReads::waitForWorkers();
    MainThreadHop::instance().Drain();
  }
  void Select(int row) {
    page_.searchResultTableView()->setCurrentIndex(page_.model().index(row, 0));
  }
  MsgLogSearchViewController page_;
  PagedContent* content_;
};

// Selecting an entry opens its newest hit's page with the last range current;
// the locate buttons then walk hit by hit across the three pages and wrap at
// both ends.
TEST_F(MsgLogSearchPageTest, LocatesHitsAcrossPagesAndWraps) {
  page_.loadSearchResult({Header("Contacts"), Contact("bob", {5, 8, 30, 45, 50})}, "lunch");
  EXPECT_EQ(nullptr, page_.selectedSearchResult());
  page_.onLocateNextKeyButtonPressed();  // nothing selected: nothing happens
  EXPECT_EQ(-1, content_->page());
  Select(1);
  ASSERT_NE(nullptr, page_.selectedSearchResult());
  EXPECT_EQ((std::vector<std::string>{"word lunch", "user bob"}), content_->calls);
  EXPECT_EQ(2, content_->page());
  EXPECT_EQ(50, content_->current());

  struct Step {
    bool next;
    int64_t current;
    int page;
  };
  const std::vector<Step> walk = {
      {true, 5, 0},  {true, 8, 0},   {true, 30, 1},  {true, 45, 2},  {true, 50, 2},
      {true, 5, 0},  {false, 50, 2}, {false, 45, 2}, {false, 30, 1}, {false, 8, 0},
      {false, 5, 0}, {false, 50, 2},
  };
  for (size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(i);
    if (walk[i].next)
      page_.locateNextButton()->click();
    else
      page_.locatePreviousButton()->click();
    EXPECT_EQ(walk[i].current, content_->current());
    EXPECT_EQ(walk[i].page, content_->page());
  }
}

// Hits that are a page's oldest or newest message: the buttons still leave
// that page for the next one (a hit on the edge belongs to the page shown,
// never to the one to go to).
TEST(MsgLogLocateHitTest, HitsOnPageEdgesLeaveThePage) {
  // Pages of 60 messages: 1..20, 21..40, 41..60.
  PagedContent content(60, {1, 20, 21, 40, 60});
  const MsgLogHits hits = {{1, 0}, {20, 0}, {21, 0}, {40, 0}, {60, 0}};
  content.showPageOfSerial(60, 2);
  struct Step {
    bool next;
    int64_t current;
    int page;
  };
  const std::vector<Step> walk = {
      {true, 1, 0},   {true, 20, 0},  {true, 21, 1},  {true, 40, 1},  {true, 60, 2},
      {false, 40, 1}, {false, 21, 1}, {false, 20, 0}, {false, 1, 0},  {false, 60, 2},
  };
  for (size_t i = 0; i < walk.size(); ++i) {
    SCOPED_TRACE(i);
    if (walk[i].next)
      LocateNextHit(hits, content);
    else
      LocatePreviousHit(hits, content);
    EXPECT_EQ(walk[i].current, content.current());
    EXPECT_EQ(walk[i].page, content.page());
  }
}

// The begin time of each time limit from the clock's now (µs since 1601).
TEST_F(MsgLogSearchPageTest, BeginTimesPerIndexFromTheClock) {
  zem_test::FakeClock clock(QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
  const struct {
    int index;
    int64_t begin;
  } cases[] = {
      {0, 13416235200000000},  // 2026-02-22 12:00 UTC
      {1, 13408804800000000},  // 2025-11-28 12:00 UTC
      {2, 13385304000000000},  // 2025-03-01 12:00 UTC
      {3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    page_.timeLimitButton()->setCurrentIndex(c.index);
    EXPECT_EQ(c.begin, page_.getBeginSearchTime());
  }
  EXPECT_EQ(0, BeginSearchTime(-1, 13416840000000000));
  EXPECT_EQ(0, BeginSearchTime(4, 13416840000000000));
}

// Rows and keyboard: headers are never selected, Up and Down step over them;
// the label counts every hit; each reload and selection is announced.
TEST_F(MsgLogSearchPageTest, ResultRowsAndTheKeyboard) {
  EXPECT_EQ(1, Count(zem_notify::ui_notification_selected_item_changed, [&] {
              page_.loadSearchResult({}, "none");
            }));
  EXPECT_EQ("0 messages found", page_.searchResultLabel()->text());
  EXPECT_EQ(0, page_.model().rowCount());
  page_.loadSearchResult({Header("Contacts"), Contact("bob", {1})}, "x");
  EXPECT_EQ("1 message found", page_.searchResultLabel()->text());

  page_.loadSearchResult({Header("Contacts"), Contact("bob", {1, 2}), Contact("carol", {3}),
                          Header("Teams"), Team("T1", std::vector<int64_t>(120, 4))},
                         "x");
  EXPECT_EQ("123 messages found", page_.searchResultLabel()->text());
  const QAbstractItemModel& m = page_.model();
  EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable);
  EXPECT_FALSE(m.flags(m.index(3, 0)) & Qt::ItemIsSelectable);
  EXPECT_TRUE(m.flags(m.index(1, 0)) & Qt::ItemIsSelectable);
  EXPECT_EQ("2", m.index(1, MsgLogSearchResultModel::kCountColumn).data().toString());
  EXPECT_EQ(23, m.index(0, 0).data(Qt::SizeHintRole).toSize().height());
  EXPECT_EQ(34, m.index(1, 0).data(Qt::SizeHintRole).toSize().height());

  page_.show();
  QAbstractItemView* table = page_.searchResultTableView();
  table->setFocus();
  auto selected_row = [&] {
    const MsgLogSearchItem* item = page_.getSelectedItem();
    return item ? item->text.toStdString() : std::string("-");
  };
  const struct {
    Qt::Key key;
    const char* selected;
  } keys[] = {{Qt::Key_Down, "bob"}, {Qt::Key_Down, "carol"}, {Qt::Key_Down, "T1"},
              {Qt::Key_Down, "T1"},  {Qt::Key_Up, "carol"},   {Qt::Key_Up, "bob"},
              {Qt::Key_Up, "bob"},   {Qt::Key_End, "T1"},     {Qt::Key_Home, "bob"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.selected);
    QTest::keyClick(table, k.key);
    EXPECT_EQ(k.selected, selected_row());
  }
  // A selection is announced once; the team's conversation opened on its
  // newest hit's page.
  EXPECT_EQ(1, Count(zem_notify::ui_notification_selected_item_changed,
                     [&] { QTest::keyClick(table, Qt::Key_End); }));
  EXPECT_EQ("team T1", content_->calls.back());
  EXPECT_EQ(120u, page_.selectedSearchResult()->size());
  // A click on a header keeps the selection.
  const QRect header_rect = table->visualRect(m.index(3, 0));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, header_rect.center());
  EXPECT_EQ("T1", selected_row());
  zem_test::SaveScreenshot(&page_, "history-search-page");
}

// A paint device that keeps the texts drawn on it with their fonts.
class DrawnTexts : public QPaintDevice {
 public:
  explicit DrawnTexts(QSize size) : size_(size) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  // The font |text| was drawn in, when it was.
  std::optional<QFont> fontOf(const QString& text) const {
    for (const auto& [drawn, font] : engine_.drawn)
      if (drawn == text) return font;
    return std::nullopt;
  }

 protected:
  int metric(PaintDeviceMetric metric) const override {
    switch (metric) {
      case PdmWidth: return size_.width();
      case PdmHeight: return size_.height();
      case PdmWidthMM: return size_.width() * 254 / 960;
      case PdmHeightMM: return size_.height() * 254 / 960;
      case PdmNumColors: return INT_MAX;
      case PdmDepth: return 32;
      case PdmDpiX: case PdmDpiY: case PdmPhysicalDpiX: case PdmPhysicalDpiY: return 96;
      case PdmDevicePixelRatio: return 1;
      case PdmDevicePixelRatioScaled: return static_cast<int>(devicePixelRatioFScale());
      default: return 0;
    }
  }

 private:
  struct Engine : QPaintEngine {
    Engine() : QPaintEngine(AllFeatures) {}
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
      drawn.emplace_back(item.text(), item.font());
    }
    Type type() const override { return User; }
    std::vector<std::pair<QString, QFont>> drawn;
  };
  QSize size_;
  mutable Engine engine_;
};

// The hit counts are drawn in the list's font, as the names beside them.
TEST_F(MsgLogSearchPageTest, CountsAreDrawnInTheListsFont) {
  page_.loadSearchResult({Header("Contacts"), Contact("bob", {1, 2}), Header("Teams"),
                          Team("T1", std::vector<int64_t>(120, 4))},
                         "x");
  page_.resize(600, 400);
  page_.show();
  QAbstractItemView* table = page_.searchResultTableView();
  DrawnTexts drawn(table->viewport()->size());
  table->viewport()->render(&drawn);
  for (const char* count : {"2", "120"}) {
    SCOPED_TRACE(count);
    const std::optional<QFont> font = drawn.fontOf(QString::fromLatin1(count));
    ASSERT_TRUE(font);
    EXPECT_EQ(table->font().family(), font->family());
    EXPECT_EQ(table->font().pointSizeF(), font->pointSizeF());
  }
}

// 20,000 entries: the list lays them out a batch per event-loop turn, and
// End, which moves to an entry not laid out yet, finishes the layout and
// shows it. Each entry's count is drawn at the right of its row, a
// header's row has none.
TEST_F(MsgLogSearchPageTest, ALongListIsLaidOutInBatchesAndEndReachesItsLastEntry) {
  MsgLogSearchResult results = {Header("Contacts")};
  std::vector<std::string> ids;
  for (int i = 0; i < 20000; ++i) ids.push_back("user" + std::to_string(i));
  for (const std::string& id : ids) results.push_back(Contact(id.c_str(), {7}));
  results.push_back(Header("Teams"));
  results.push_back(Team("T1", {8, 9}));
  page_.loadSearchResult(std::move(results), "x");
  page_.show();
  MsgLogSearchResultTableView* table = page_.searchResultTableView();
  const QAbstractItemModel& m = page_.model();
  const QModelIndex last = m.index(20002, 0);
  table->doItemsLayout();  // starts again from the top: one batch now
  EXPECT_FALSE(table->visualRect(last).isValid());
  table->setFocus();
  QTest::keyClick(table, Qt::Key_End);
  EXPECT_EQ(last, table->currentIndex());
  EXPECT_EQ("team T1", content_->calls.back());
  EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(last))) << "scrolled to it";
  // The rows keep their heights: a header 23 pixels, an entry 34.
  EXPECT_EQ(23, table->visualRect(last).top() - table->visualRect(m.index(20001, 0)).top());
  EXPECT_EQ(34, table->visualRect(m.index(20001, 0)).top() -
                    table->visualRect(m.index(20000, 0)).top());

  // The count's place at the right: ink on T1's row, none on the header's.
  const QImage shot = table->viewport()->grab().toImage();
  auto ink_at_right = [&](const QModelIndex& index) {
    const QRect row = table->visualRect(index);
    const QColor background = shot.pixelColor(row.right() - 1, row.top() + 1);
    int ink = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
      for (int x = row.right() - 40; x <= row.right(); ++x)
        if (shot.pixelColor(x * shot.width() / table->viewport()->width(),
                            y * shot.height() / table->viewport()->height()) != background)
          ++ink;
    return ink;
  };
  EXPECT_GT(ink_at_right(last), 0);
  EXPECT_EQ(ink_at_right(m.index(20001, 0)), 0);

  QTest::keyClick(table, Qt::Key_Home);
  EXPECT_EQ(1, table->currentIndex().row());  // the header skipped
  EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(table->currentIndex())));
  // Left alone, the batches finish.
  table->doItemsLayout();
  EXPECT_TRUE(WaitFor([&] { return table->visualRect(last).isValid(); }));
}

// Pages of a search added one after the other make the rows the whole
// result makes (headers, entries in byte order, hits oldest first), without
// resetting the list: the selected entry stays selected and its hits grow.
TEST_F(MsgLogSearchPageTest, PagesAddUpToTheWholeResult) {
  using Hits = WorkerReads::HitTimes;
  struct Page {
    Hits contacts, teams;
  };
  const struct {
    const char* name;
    std::vector<Page> pages;
  } cases[] = {
      {"one entry growing", {{{{"bob", {{1, 1}, {2, 2}}}}, {}}, {{{"bob", {{3, 3}}}}, {}}}},
      {"teams first, contacts later",
       {{{}, {{"T2", {{1, 1}}}}},
        {{{"bob", {{2, 2}}}}, {{"T1", {{3, 3}}}}},
        {{{"Bob", {{4, 4}}}, {"bob", {{5, 5}}}, {"carol", {{6, 6}}}}, {{"T2", {{7, 7}}}}}}},
      {"contacts only, new ones between", {{{{"b", {{1, 1}}}, {"d", {{2, 2}}}}, {}},
                                           {{{"a", {{3, 3}}}, {"c", {{4, 4}}}, {"e", {{5, 5}}}}, {}}}},
      {"other people between contacts and teams",
       {{{{"o.dave", {{1, 1}}}}, {{"T1", {{2, 2}}}}},
        {{{"bob", {{3, 3}}}, {"o.carl", {{4, 4}}}, {"o.dave", {{5, 5}}}}, {}},
        {{{"o.bea", {{6, 6}}}}, {{"T0", {{7, 7}}}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_.loadSearchResult({}, "x");
    Hits all_contacts, all_teams;
    QSignalSpy resets(&page_.model(), &QAbstractItemModel::modelAboutToBeReset);
    for (const Page& p : c.pages) {
      page_.appendSearchResult(GroupSearchHits(p.contacts, p.teams, IsContact, nullptr));
      for (const auto& [from, to] : {std::pair{&p.contacts, &all_contacts},
                                     std::pair{&p.teams, &all_teams}})
        for (const auto& [id, list] : *from) (*to)[id].insert((*to)[id].end(), list.begin(), list.end());
    }
    EXPECT_EQ(0, resets.count());
    const MsgLogSearchResult whole = GroupSearchHits(all_contacts, all_teams, IsContact, nullptr);
    EXPECT_EQ(RowsAndHits(whole), RowsAndHits(page_.model().results()));
    EXPECT_EQ(LocalizedPlural("MSGLOG_SEARCH_RESULT", TotalSearchHits(whole)),
              page_.searchResultLabel()->text());
  }

  // bob selected after the first page; a page then adds an entry above him
  // and a hit to him.
  page_.loadSearchResult({}, "x");
  page_.appendSearchResult(GroupSearchHits({{"bob", {{5, 5}}}}, {}, IsContact, nullptr));
  Select(1);
  ASSERT_NE(nullptr, page_.getSelectedItem());
  page_.appendSearchResult(GroupSearchHits({{"alice", {{6, 6}}}, {"bob", {{8, 8}}}}, {}, IsContact, nullptr));
  const MsgLogSearchItem* selected = page_.getSelectedItem();
  ASSERT_NE(nullptr, selected);
  EXPECT_EQ("bob", selected->text);
  ASSERT_NE(nullptr, page_.selectedSearchResult());
  EXPECT_EQ((MsgLogHits{{5, 5}, {8, 8}}), *page_.selectedSearchResult());

  // The next search replaces a big result (freed off the GUI thread): hits
  // still held elsewhere stay whole.
  Hits big;
  for (int64_t s = 1; s <= 30000; ++s) big["bob"].emplace_back(s, s);
  page_.loadSearchResult({}, "x");
  page_.appendSearchResult(GroupSearchHits(big, {}, IsContact, nullptr));
  page_.appendSearchResult(GroupSearchHits({{"bob", {{30001, 30001}}}}, {}, IsContact, nullptr));
  const std::shared_ptr<const MsgLogHits> kept = page_.model().results()[1].msgLogs;
  page_.loadSearchResult({}, "y");
  WorkerReads::waitForWorkers();
  EXPECT_EQ(0, page_.model().rowCount());
  ASSERT_EQ(30001u, kept->size());
  EXPECT_EQ((MsgLogItem{15000, 15000}), (*kept)[14999]);
  EXPECT_EQ(30001, kept->back().serial);
}

// deleteItem removes the entry and a header left alone (followed by another
// header or by the end); nothing else.
TEST_F(MsgLogSearchPageTest, DeletingEntriesTakesEmptyHeadersAlong) {
  const MsgLogSearchResult both = {Header("C"), Contact("bob", {1}), Header("T"),
                                   Team("T1", {2})};
  const struct {
    const char* name;
    MsgLogSearchResult before;
    const char* id;
    std::vector<std::string> after;
  } cases[] = {
      {"the only contact", both, "bob", {"H T", "E T1"}},
      {"the only team", both, "T1", {"H C", "E bob"}},
      {"one of two contacts",
       {Header("C"), Contact("bob", {1}), Contact("carol", {3}), Header("T"), Team("T1", {2})},
       "carol",
       {"H C", "E bob", "H T", "E T1"}},
      {"the last entry", {Header("C"), Contact("bob", {1})}, "bob", {}},
      {"an unknown id", both, "dave", {"H C", "E bob", "H T", "E T1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_.loadSearchResult(c.before, "x");
    page_.deleteItem(c.id);
    EXPECT_EQ(c.after, Rows(page_.model().results()));
    EXPECT_EQ(nullptr, page_.getSelectedItem());
  }
}

// The delete button on the search page: a confirmed delete marks the
// conversation's rows deleted and removes the entry (its header too); a
// cancelled one changes nothing.
TEST_F(MsgLogSearchPageTest, DeletingTheSelectedEntryAsksFirst) {
  zem_test::FakeChatHistory history;
  zem_test::ScriptedPrompts prompts;
  HistoryRecord bob, team;
  bob.id = "bob";
  team.id = "T1";
  team.msg_type = kHistoryTypeTeam;
  history.Add(bob);
  history.Add(team);
  page_.loadSearchResult({Header("C"), Contact("bob", {1}), Header("T"), Team("T1", {2})}, "x");

  bool done = false;
  page_.deleteSelectedItem(&page_, [&] { done = true; });  // nothing selected
  EXPECT_TRUE(done);
  EXPECT_TRUE(prompts.questions().isEmpty());

  Select(3);
  prompts.Answer(false);
  page_.deleteSelectedItem(&page_);
  ASSERT_EQ(1, prompts.questions().size());
  EXPECT_TRUE(prompts.questions()[0].contains(
      FormatText(LocalizedString("MSGLOG_DELETE_TEAM_CONFIRM"), {"T1"})));
  EXPECT_FALSE(history.rows[1].deleted);
  EXPECT_EQ(4u, Rows(page_.model().results()).size());

  Select(1);
  prompts.Answer(true);
  page_.deleteSelectedItem(&page_);
  EXPECT_TRUE(history.rows[0].deleted);
  EXPECT_FALSE(history.rows[1].deleted);
  EXPECT_EQ((std::vector<std::string>{"H T", "E T1"}), Rows(page_.model().results()));
}

// Changing the time limit by hand asks for a new search; a search started
// from the browse page goes back to 7 days, one on the search page keeps
// the limit. The pop-up opens from the keyboard.
TEST_F(MsgLogSearchPageTest, TimeLimitPopUp) {
  page_.show();
  QComboBox* limit = page_.timeLimitButton();
  limit->setFocus();
  EXPECT_EQ(1, Count(zem_notify::ui_notification_for_research,
                     [&] { QTest::keyClick(limit, Qt::Key_Down); }));
  EXPECT_EQ(1, limit->currentIndex());
  EXPECT_EQ(0, Count(zem_notify::ui_notification_for_research,
                     [&] { page_.resetControllersForSearch(false); }));
  EXPECT_EQ(1, limit->currentIndex());
  page_.resetControllersForSearch(true);
  EXPECT_EQ(0, limit->currentIndex());
  EXPECT_EQ("restore", content_->calls.back());

  QTest::keyClick(limit, Qt::Key_Down, Qt::AltModifier);
  ASSERT_TRUE(WaitFor([&] { return limit->view()->isVisible(); }));
  zem_test::SaveScreenshot(limit->view()->window(), "history-search-limit-popup");
  QTest::keyClick(limit->view(), Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !limit->view()->isVisible(); }));
}

// Every control of the page has a name for a screen reader.
TEST_F(MsgLogSearchPageTest, ControlsAreNamed) {
  page_.show();
  QStringList unnamed;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node) return;
    const QAccessible::Role role = node->role();
    if ((role == QAccessible::Button || role == QAccessible::ComboBox ||
         role == QAccessible::ProgressBar) &&
        node->text(QAccessible::Name).isEmpty())
      unnamed << node->object()->objectName();
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(&page_));
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
  EXPECT_EQ(LocalizedString("MSGLOG_LOCATE_NEXT"), page_.locateNextButton()->accessibleName());
  EXPECT_EQ(LocalizedString("MSGLOG_LOCATE_PREVIOUS"),
            page_.locatePreviousButton()->accessibleName());
}

// The window's part: each search has its own sheet, which only listens to
// its own event id; Cancel (or Escape) hides the sheet and the result still
// shows; a newer search's sheet replaces the older one, whose result is
// never shown.
TEST(MsgLogWindowSearchTest, SheetsFollowTheirOwnSearch) {
  zem_test::ScriptedWorkerReads reads;
  HistoryRecord hit;
  hit.serial = 7;
  reads.contacts = {"bob"};
  reads.history_contacts = {{"bob", {hit}}};
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::string> released;
  reads.on_search = [&](const std::string& key, int64_t) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return released.count(key) > 0; });
  };
  auto release = [&](const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex);
    released.insert(key);
    changed.notify_all();
  };

  QWidget window;
  window.resize(700, 480);
  auto* page = new MsgLogSearchViewController(&window);
  bool page_shown = false;
  int shows = 0;
  MsgLogWindowSearch search(&window, page, [&] { return page_shown; }, [&] {
    page_shown = true;
    ++shows;
  });
  window.show();
  search.doSearch("");
  EXPECT_EQ(nullptr, search.progressWindowController());

  search.doSearch("first");
  MsgLogSearchProgressWindowController* sheet = search.progressWindowController();
  ASSERT_NE(nullptr, sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(Qt::WindowModal, sheet->windowModality());
  EXPECT_EQ(50, sheet->progressValue());
  // Another search's notifications leave it alone.
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_msg_log_search_progress, nullptr,
      SearchProgressInfo("other", 90));
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_msg_log_search_completed, nullptr,
      SearchCompletedInfo("other", {}));
  EXPECT_EQ(50, sheet->progressValue());
  EXPECT_TRUE(sheet->isVisible());
  zem_test::SaveScreenshot(sheet, "history-search-sheet");
  // Escape cancels the sheet; the search goes on and its result shows.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_FALSE(sheet->isVisible());
  release("first");
  ASSERT_TRUE(WaitFor([&] { return shows == 1; }));
  EXPECT_EQ((std::vector<std::string>{"H " + LocalizedString("MSGLOG_CONTACT_HEADER").toStdString(),
                                      "E bob"}),
            Rows(page->model().results()));

  // A search from the search page keeps the limit; the newer one wins.
  page->timeLimitButton()->setCurrentIndex(2);
  search.doSearch("older");
  search.doSearch("newer");
  EXPECT_EQ(2, page->timeLimitButton()->currentIndex());
  sheet = search.progressWindowController();
  sheet->cancelButton()->click();
  EXPECT_FALSE(sheet->isVisible());
  release("older");
  release("newer");
  ASSERT_TRUE(WaitFor([&] { return shows == 2; }));
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ(2, shows);
}

// A search's first page shows in the list, and the page with it, while the
// search goes on behind its sheet; the rest of the pages add to it, and the
// final rows are the whole result's.
TEST(MsgLogWindowSearchTest, TheListGrowsFromTheFirstPage) {
  zem_test::ScriptedWorkerReads reads;
  auto hit = [](int64_t serial) {
    HistoryRecord r;
    r.serial = serial;
    r.msg_time = serial * 10;
    return r;
  };
  reads.contacts = {"bob", "carol"};
  reads.history_contacts = {{"bob", {hit(1), hit(4), hit(6)}}, {"carol", {hit(2)}}};
  reads.history_teams = {{"T1", {hit(3), hit(5)}}};
  reads.history_page_hits = 2;
  // The search waits before its second page until the test lets it go on
  // (also when the test fails).
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    void Wait() {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [&] { return released; });
    }
    void Release() {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
      changed.notify_all();
    }
    ~Hold() {
      Release();
      WorkerReads::waitForWorkers();
      MainThreadHop::instance().Drain();
    }
  } hold;
  reads.on_search_page = [&](int page) {
    if (page == 1) hold.Wait();
  };

  QWidget window;
  window.resize(700, 480);
  auto* page = new MsgLogSearchViewController(&window);
  int shows = 0;
  MsgLogWindowSearch search(&window, page, [] { return false; }, [&] { ++shows; });
  window.show();
  search.doSearch("lunch");
  MsgLogSearchProgressWindowController* sheet = search.progressWindowController();
  ASSERT_NE(nullptr, sheet);
  const std::string contacts = "H " + LocalizedString("MSGLOG_CONTACT_HEADER").toStdString();
  const std::string teams = "H " + LocalizedString("MSGLOG_TEAM_HEADER").toStdString();
  ASSERT_TRUE(WaitFor([&] { return page->model().rowCount() > 0; }));
  EXPECT_EQ((std::vector<std::string>{contacts, "C bob 1", "C carol 2"}),
            RowsAndHits(page->model().results()));
  EXPECT_EQ(1, shows);
  EXPECT_TRUE(sheet->isVisible()) << "the search goes on";
  EXPECT_EQ(LocalizedPlural("MSGLOG_SEARCH_RESULT", 2), page->searchResultLabel()->text());
  zem_test::SaveScreenshot(&window, "history-search-first-page");

  hold.Release();
  ASSERT_TRUE(WaitFor([&] { return !sheet->isVisible(); }));
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ((std::vector<std::string>{contacts, "C bob 1 4 6", "C carol 2", teams, "T T1 3 5"}),
            RowsAndHits(page->model().results()));
  EXPECT_EQ(1, shows);
  EXPECT_EQ(LocalizedPlural("MSGLOG_SEARCH_RESULT", 6), page->searchResultLabel()->text());
}

// A page of an older search already on its way to the GUI thread (found
// and handed to the hop before the newer search began) never lands in the
// newer search's list: the list holds the newer search's hits once.
TEST(MsgLogWindowSearchTest, AnOlderSearchsPageOnItsWayStaysOut) {
  zem_test::ScriptedWorkerReads reads;
  HistoryRecord hit;
  hit.serial = 7;
  reads.contacts = {"bob"};
  reads.history_contacts = {{"bob", {hit}}};
  QWidget window;
  auto* page = new MsgLogSearchViewController(&window);
  MsgLogWindowSearch search(&window, page, [] { return true; }, [] {});
  search.doSearch("older");
  WorkerReads::waitForWorkers();  // its page waits in the hop
  search.doSearch("newer");
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  const std::string contacts = "H " + LocalizedString("MSGLOG_CONTACT_HEADER").toStdString();
  EXPECT_EQ((std::vector<std::string>{contacts, "C bob 7"}), RowsAndHits(page->model().results()));
  EXPECT_EQ(LocalizedPlural("MSGLOG_SEARCH_RESULT", 1), page->searchResultLabel()->text());
}

// Run with ThreadSanitizer: searches started, superseded and cancelled in a
// loop while windows close; nothing posted afterwards touches a window, and
// no worker is joined on this thread.
TEST(MsgLogWindowSearchTest, SearchesWhileWindowsClose) {
  zem_test::ScriptedWorkerReads reads;
  HistoryRecord hit;
  hit.serial = 3;
  reads.history_contacts = {{"bob", {hit}}, {"carol", {hit}}};
  reads.history_teams = {{"T1", {hit}}};
  for (int round = 0; round < 20; ++round) {
    auto window = std::make_unique<QWidget>();
    auto* page = new MsgLogSearchViewController(window.get());
    int shows = 0;
    auto search = std::make_unique<MsgLogWindowSearch>(window.get(), page, [] { return true; },
                                                       [&] { ++shows; });
    for (int i = 0; i < 5; ++i) {
      search->doSearch(QString("key %1").arg(i));
      if (i % 2) search->progressWindowController()->cancelButton()->click();
    }
    if (round % 2) QTest::qWait(1);
    search.reset();
    window.reset();
  }
  WorkerReads::waitForWorkers();
  MainThreadHop::instance().Drain();
  EXPECT_EQ(0u, WorkerReads::workersNotJoined());
}

}  // namespace
