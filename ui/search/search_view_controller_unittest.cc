// The quick search: its caches and search threads (on scripted worker reads
// and the seams' fakes, and, for ThreadSanitizer, on the real core while
// its rows change), the
// result list's sections, the notifications that keep the caches current,
// the row menus and actions, and the keyboard path.
#include "ui/search/search_view_controller.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/util/property.h"
#include "biz/core/testing/test_util.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/team/team_service.h"
#include "biz/service/timetag/timetag_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/bridge/worker_reads.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/mainwindow/right_view_controller.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"

namespace {

using namespace zem_notify;
using zem_test::ScriptedWorkerReads;

const char kMe[] = "alice@demo.zem";

using zem_text::Q;

// Returns as soon as |done| holds; the bound is for ThreadSanitizer on a
// loaded machine, where building the caches of 20,000 employees took over
// 10 s.
bool WaitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 60000); }

// Reads that can hold the cache build (in contactIds) or the first search
// (in its first showName) until the test lets go.
class GatedReads : public ScriptedWorkerReads {
 public:
  bool hold_build = false;
  bool hold_first_hit = false;

  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<std::string> contactIds() override {
    if (hold_build) Wait();
    return ScriptedWorkerReads::contactIds();
  }
  std::string showName(const std::string& id) override {
    if (hold_first_hit && !first_hit_.exchange(true)) Wait();
    return ScriptedWorkerReads::showName(id);
  }

 private:
  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool released_ = false;
  std::atomic<bool> first_hit_{false};
};

// A small company: contacts bob (张三, memo "boss") and carol; teams T1
// "Lunch" and T2 "张三的队"; departments D1 (dave, bob) > D2 (erin, dave
// again); plus the own user among the employees.
void FillCompany(ScriptedWorkerReads& r) {
  r.contacts = {"bob@demo.zem", "carol@demo.zem"};
  r.teams = {"T1", "T2"};
  r.roots = {"D1"};
  r.sub_departments = {{"D1", {"D2"}}};
  r.employees = {{"D1", {"dave@demo.zem", "bob@demo.zem", kMe}},
                 {"D2", {"erin@demo.zem", "dave@demo.zem"}}};
  r.names = {{"bob@demo.zem", "张三"},
             {"carol@demo.zem", "Carol King"},
             {"dave@demo.zem", "张大伟"},
             {"erin@demo.zem", "Erin Zhang"},
             {kMe, "Alice Zhao"}};
  r.show_names = {{"bob@demo.zem", "Boss Bob"}, {"carol@demo.zem", "Carol King"},
                  {"dave@demo.zem", "张大伟"},   {"erin@demo.zem", "Erin Zhang"},
                  {kMe, "Alice Zhao"}};
  r.memos = {{"bob@demo.zem", "boss"}};
  r.presences = {{"carol@demo.zem", 1}, {"erin@demo.zem", 258}, {kMe, 2}};
  r.team_names = {{"T1", "Lunch"}, {"T2", "张三的队"}};
}

// ------------------------------------------------------------ the engine

TEST(SearchCachesTest, BuiltBreadthFirstOncePerDepartmentAndEmptyWithoutTheDirectory) {
  ScriptedWorkerReads reads;
  FillCompany(reads);
  std::atomic<bool> cancel{false};
  BuiltCaches built = BuildSearchCaches(reads, cancel);
  std::vector<std::string> employees;
  for (const SearchPerson& p : built.employees) employees.push_back(p.userID.toStdString());
  EXPECT_EQ((std::vector<std::string>{"dave@demo.zem", "bob@demo.zem", kMe, "erin@demo.zem",
                                      "dave@demo.zem"}),
            employees);
  ASSERT_EQ(2u, built.contacts.size());
  EXPECT_EQ(Q("张三"), built.contacts[0].name);  // the name, not the show name
  EXPECT_EQ(Q("boss"), built.contacts[0].memo);
  ASSERT_EQ(2u, built.teams.size());
  EXPECT_EQ(Q("张三的队"), built.teams[1].name);

  reads.enterprise = false;
  EXPECT_TRUE(BuildSearchCaches(reads, cancel).employees.empty());
  cancel = true;
  EXPECT_TRUE(BuildSearchCaches(reads, cancel).contacts.empty());
}

// Runs one search over the company's caches: per type, the ids found.
std::map<int, std::vector<std::string>> Search(ScriptedWorkerReads& reads, const char* text) {
  std::atomic<bool> cancel{false};
  BuiltCaches built = BuildSearchCaches(reads, cancel);
  SearchSnapshot snapshot{std::make_shared<const PersonCache>(built.contacts),
                          std::make_shared<const TeamCache>(built.teams),
                          std::make_shared<const PersonCache>(built.employees)};
  std::map<int, std::vector<std::string>> found;
  EXPECT_TRUE(RunSearch(snapshot, Q(text), Q(kMe), reads, cancel, [&](SearchGroup g) {
    EXPECT_EQ(0u, found.count(g.type)) << "one group per type";
    auto& ids = found[g.type];
    for (const auto& p : g.people) ids.push_back(p->userID.toStdString());
    for (const auto& t : g.teams) ids.push_back(t->teamID.toStdString());
  }));
  return found;
}

TEST(SearchRunTest, MatchesSortsAndListsEachPersonOncePerType) {
  ScriptedWorkerReads reads;
  FillCompany(reads);
  using Found = std::map<int, std::vector<std::string>>;
  const struct {
    const char* text;
    Found found;
  } cases[] = {
      // Initials of the name: bob among the contacts and the employees,
      // dave (in two departments) once; the team "张三的队".
      {"zs", {{0, {"bob@demo.zem"}}, {1, {"T2"}}, {2, {"bob@demo.zem"}}}},
      {"zd", {{2, {"dave@demo.zem"}}}},
      // The memo of a contact (snapshotted with the cache).
      {"BOSS", {{0, {"bob@demo.zem"}}, {2, {"bob@demo.zem"}}}},
      // Online first (erin 258, the own user in any state but 0), then by id.
      {"zhang", {{0, {"bob@demo.zem"}}, {1, {"T2"}}, {2, {"erin@demo.zem", "bob@demo.zem", "dave@demo.zem"}}}},
      {"zha", {{0, {"bob@demo.zem"}}, {1, {"T2"}}, {2, {kMe, "erin@demo.zem", "bob@demo.zem", "dave@demo.zem"}}}},
      // Keys split at blanks: any key may match.
      {"lunch carol", {{0, {"carol@demo.zem"}}, {1, {"T1"}}}},
      {"nobody", {}},
      {"   ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.found, Search(reads, c.text)) << c.text;
}

TEST(SearchRunTest, HitsTakeTheShowNameAtSearchTimeAndACancelPostsNothing) {
  ScriptedWorkerReads reads;
  FillCompany(reads);
  std::atomic<bool> cancel{false};
  BuiltCaches built = BuildSearchCaches(reads, cancel);
  SearchSnapshot snapshot{std::make_shared<const PersonCache>(built.contacts),
                          std::make_shared<const TeamCache>(built.teams),
                          std::make_shared<const PersonCache>(built.employees)};
  std::vector<SearchGroup> groups;
  ASSERT_TRUE(RunSearch(snapshot, Q("zs"), Q(kMe), reads, cancel,
                        [&](SearchGroup g) { groups.push_back(std::move(g)); }));
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(Q("Boss Bob"), groups[0].people.at(0)->nickname);
  cancel = true;
  int posted = 0;
  EXPECT_FALSE(RunSearch(snapshot, Q("zs"), Q(kMe), reads, cancel, [&](SearchGroup) { ++posted; }));
  EXPECT_EQ(0, posted);
}

// ------------------------------------------------------------ the view

// The contact, team and core-session fakes (the own user logged in); the
// worker reads scripted.
class SearchViewTest : public ::testing::Test {
 protected:
  SearchViewTest() {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = kMe;
    FillCompany(reads_);
    contacts_.groups = {{"bob@demo.zem", {"0", "7"}}, {"carol@demo.zem", {"7"}}};
    contacts_.group_names = {{"7", "Friends"}, {"9", "Work"}};
    team_.teams["T1"].name = "Lunch";
    team_.teams["T1"].members[kMe].role = 1;  // administrator
    team_.teams["T2"].name = "张三的队";
    team_.teams["T2"].members[kMe].role = 2;
    team_.teams["T2"].msg_mode = 3;
    token_ = NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); });
  }
  ~SearchViewTest() override { NotificationCenter::defaultCenter().removeObserver(token_); }

  // Searches and waits for the summary to leave state 0.
  void SearchAndWait(SearchViewController& view, const char* text) {
    view.doSearch(Q(text));
    ASSERT_TRUE(WaitFor([&] { return view.resultState() != SearchViewController::kSearching; }));
  }
  std::vector<std::string> RowTexts(SearchViewController& view) {
    std::vector<std::string> rows;
    SearchResultModel* m = view.model();
    for (int r = 0; r < m->rows(); ++r) {
      rows.push_back((m->kind(r) == SearchResultModel::kHeader ? "# " : "") +
                     m->data(m->index(r, 0), Qt::DisplayRole).toString().toStdString());
    }
    return rows;
  }
  QStringList Names() {
    QStringList names;
    for (const Notification& n : heard_) names << n.name;
    return names;
  }

  zem_test::FakeCoreSession session_;
  zem_test::FakeContactAccess contacts_;
  zem_test::FakeTeamAccess team_;
  GatedReads reads_;
  zem_test::ScriptedPrompts prompts_;
  ObserverToken token_ = 0;
  std::vector<Notification> heard_;
};

TEST_F(SearchViewTest, TypingDuringTheCacheBuildShowsSearchingThenOneSearchWithTheLastText) {
  reads_.hold_build = true;
  SearchViewController view;
  view.resize(600, 400);
  view.doSearch(Q("l"));
  view.doSearch(Q("lu"));
  view.doSearch(Q("zs"));
  EXPECT_EQ(SearchViewController::kSearching, view.resultState());
  EXPECT_EQ(LocalizedString("SEARCH_RESULT_SEARCHING"), view.searchResultLabel()->text());
  EXPECT_EQ(view.searchResultLabel()->text(), view.searchResultLabel()->accessibleName());
  EXPECT_TRUE(view.waitingForCacheBuilt());
  EXPECT_EQ(0, view.searchesStarted());
  reads_.Release();
  ASSERT_TRUE(WaitFor([&] { return view.resultState() == SearchViewController::kHaveInfo; }));
  EXPECT_EQ(1, view.searchesStarted());
  EXPECT_FALSE(view.waitingForCacheBuilt());
  // Headers at rows 0 and c + 1 (c = 1 contact), then the employees'.
  EXPECT_EQ((std::vector<std::string>{"# Contacts", "Boss Bob", "# Teams", "张三的队",
                                      "# Company directory", "Boss Bob"}),
            RowTexts(view));
  EXPECT_EQ(1, view.contactCount());
  EXPECT_EQ(1, view.teamCount());
  EXPECT_EQ(1, view.departmentUserCount());
  EXPECT_EQ(SearchViewController::resultText(1, 1, 1, 1), view.searchResultLabel()->text());
  EXPECT_EQ(view.searchResultLabel()->text(), view.searchResultLabel()->accessibleName());
  EXPECT_TRUE(view.searchContentLabel()->text().contains(Q("zs")));
  zem_test::SaveScreenshot(&view, "quick-search-view-results");
}

TEST_F(SearchViewTest, SummaryStatesAndPlainTextNames) {
  reads_.show_names["carol@demo.zem"] = "<b>Carol</b>";
  SearchViewController view;
  SearchAndWait(view, "nobody at all");
  EXPECT_EQ(SearchViewController::kEmpty, view.resultState());
  EXPECT_EQ(0, view.model()->rows());
  EXPECT_EQ(LocalizedString("SEARCH_RESULT_EMPTY"), view.searchResultLabel()->accessibleName());
  SearchAndWait(view, "carol");
  EXPECT_EQ((std::vector<std::string>{"# Contacts", "<b>Carol</b>"}), RowTexts(view));
  EXPECT_EQ(Qt::PlainText, view.searchContentLabel()->textFormat());
  SearchAndWait(view, "");
  EXPECT_EQ(SearchViewController::kContentEmpty, view.resultState());
  EXPECT_TRUE(view.searchContentLabel()->isHidden());
  for (int state : {0, 1, 2, 3}) EXPECT_FALSE(SearchViewController::resultText(state, 1, 2, 3).isEmpty());
  EXPECT_EQ(QString(), SearchViewController::resultText(4, 1, 2, 3));
  // Counts of one read in the singular.
  EXPECT_EQ(Q("Found 1 contact, 2 colleagues, 0 teams"), SearchViewController::resultText(1, 1, 2, 0));
  EXPECT_EQ(Q("Found 3 contacts, 1 colleague, 1 team"), SearchViewController::resultText(1, 3, 1, 1));
}

TEST_F(SearchViewTest, AGroupOfAnOlderSearchNeverReachesTheList) {
  reads_.hold_first_hit = true;  // the first search stops at its first hit
  SearchViewController view;
  view.doSearch(Q("zs"));
  ASSERT_TRUE(WaitFor([&] { return view.engine().cacheBuilt() && view.searchesStarted() == 1; }));
  view.doSearch(Q("carol"));
  reads_.Release();  // the first search goes on, cancelled, and may post
  ASSERT_TRUE(WaitFor([&] {
    return view.resultState() == SearchViewController::kHaveInfo &&
           view.engine().runningSearches() == 0;
  }));
  EXPECT_EQ((std::vector<std::string>{"# Contacts", "Carol King"}), RowTexts(view));
}

TEST_F(SearchViewTest, NotificationsKeepTheCachesCurrent) {
  SearchViewController view;
  view.show();
  SearchAndWait(view, "zs");
  auto post = [](const char* name, QVariantMap info) {
    NotificationCenter::defaultCenter().postNotification(QString::fromLatin1(name), nullptr, info);
  };
  auto team_command = [&](int type, const char* team, const char* user) {
    post(vela_notification_team_command,
         {{team_command_type, type}, {team_command_team_id, Q(team)}, {team_command_user_id, Q(user)}});
  };
  auto teams = [&] {
    std::vector<std::string> ids;
    for (const SearchTeam& t : view.engine().teams()) {
      ids.push_back(t.teamID.toStdString() + "=" + t.name.toStdString());
    }
    return ids;
  };
  using Teams = std::vector<std::string>;
  reads_.team_names["T1"] = "Dinner";
  reads_.team_names["T3"] = "New";
  const struct {
    int type;
    const char* team;
    const char* user;
    Teams after;
  } cases[] = {
      {kTeamCommandUpdated, "T1", "", {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandKick, "T1", "bob@demo.zem", {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandLeave, "T1", "bob@demo.zem", {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandAcceptInvite, "T3", "bob@demo.zem", {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandAcceptInvite, "T3", kMe, {"T1=Dinner", "T2=张三的队", "T3=New"}},
      {kTeamCommandAcceptRequest, "T3", kMe, {"T1=Dinner", "T2=张三的队", "T3=New"}},
      {kTeamCommandRequest, "T1", kMe, {"T1=Dinner", "T2=张三的队", "T3=New"}},
      {kTeamCommandKick, "T3", kMe, {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandAcceptRequest, "T3", kMe, {"T1=Dinner", "T2=张三的队", "T3=New"}},
      {kTeamCommandLeave, "T3", kMe, {"T1=Dinner", "T2=张三的队"}},
      {kTeamCommandDismiss, "T1", "", {"T2=张三的队"}},
  };
  for (const auto& c : cases) {
    team_command(c.type, c.team, c.user);
    EXPECT_EQ(c.after, teams()) << c.type << " " << c.team << " " << c.user;
  }

  // People: only a contact is added (the first presence or profile row of
  // anybody else comes as an add too), once; updated in both caches and in
  // the shown rows (the name, no longer the show name); removed.
  post(vela_notification_ulist_add, {{ulist_id, Q("zed@other.zem")}});
  post(vela_notification_ulist_add, {{ulist_id, Q("dave@demo.zem")}});
  EXPECT_EQ(2u, view.engine().contacts().size());
  contacts_.groups["frank@demo.zem"] = {"0"};
  post(vela_notification_ulist_add, {{ulist_id, Q("frank@demo.zem")}});
  EXPECT_EQ(QString(), view.engine().contacts()[2].name);  // cached before its row was stored
  reads_.names["frank@demo.zem"] = "Frank";
  post(vela_notification_ulist_add, {{ulist_id, Q("frank@demo.zem")}});
  ASSERT_EQ(3u, view.engine().contacts().size());
  EXPECT_EQ(Q("Frank"), view.engine().contacts()[2].name);  // added again: read again
  reads_.names["bob@demo.zem"] = "张三丰";
  reads_.presences["bob@demo.zem"] = 1;
  post(vela_notification_ulist_update, {{ulist_id, Q("bob@demo.zem")}});
  EXPECT_EQ(Q("张三丰"), view.engine().contacts()[0].name);
  EXPECT_EQ(1u, view.engine().employees()[1].presence);
  EXPECT_EQ((std::vector<std::string>{"# Contacts", "张三丰", "# Teams", "张三的队",
                                      "# Company directory", "张三丰"}),
            RowTexts(view));
  // An update of an id not cached: only one the directory holds joins the
  // colleagues; a personal contact from outside the company (whose presence
  // changes come this way too) or an unknown id does not.
  post(vela_notification_employee_update, {{employee_id, Q("carol@demo.zem")}});
  post(vela_notification_employee_update, {{employee_id, Q("zed@other.zem")}});
  EXPECT_EQ(5u, view.engine().employees().size());
  reads_.employees["D2"].push_back("frank@demo.zem");  // joined the company
  post(vela_notification_employee_update, {{employee_id, Q("frank@demo.zem")}});
  ASSERT_EQ(6u, view.engine().employees().size());
  EXPECT_EQ(Q("frank@demo.zem"), view.engine().employees()[5].userID);
  post(vela_notification_employee_add, {{employee_id, Q("frank@demo.zem")}});
  EXPECT_EQ(6u, view.engine().employees().size());
  post(vela_notification_employee_remove, {{employee_id, Q("dave@demo.zem")}});
  ASSERT_EQ(5u, view.engine().employees().size());
  EXPECT_EQ(Q("dave@demo.zem"), view.engine().employees()[3].userID);  // the second entry stays
  contacts_.groups.erase("carol@demo.zem");
  post(vela_notification_ulist_remove, {{ulist_id, Q("carol@demo.zem")}});
  post(vela_notification_ulist_remove, {{ulist_id, Q("bob@demo.zem")}});  // still in groups
  ASSERT_EQ(2u, view.engine().contacts().size());
  EXPECT_EQ(Q("bob@demo.zem"), view.engine().contacts()[0].userID);
  // The next search reads the changed caches.
  SearchAndWait(view, "frank");
  EXPECT_EQ((std::vector<std::string>{"# Contacts", "", "# Company directory", ""}),
            RowTexts(view));  // show names are read per hit; frank has none
}

TEST_F(SearchViewTest, EditsDuringTheBuildAreReplayedOnItAndNothingBeforeIt) {
  reads_.hold_build = true;
  contacts_.groups["early@demo.zem"] = {"0"};
  contacts_.groups["late@demo.zem"] = {"0"};
  SearchViewController view;
  NotificationCenter& center = NotificationCenter::defaultCenter();
  center.postNotification(vela_notification_ulist_add, nullptr, {{ulist_id, Q("early@demo.zem")}});
  view.doSearch(Q("x"));
  center.postNotification(vela_notification_ulist_add, nullptr, {{ulist_id, Q("late@demo.zem")}});
  center.postNotification(vela_notification_team_command, nullptr,
                          {{team_command_type, kTeamCommandDismiss}, {team_command_team_id, Q("T1")},
                           {team_command_user_id, Q("")}});
  reads_.Release();
  ASSERT_TRUE(WaitFor([&] { return view.engine().cacheBuilt(); }));
  std::vector<std::string> contacts;
  for (const SearchPerson& p : view.engine().contacts()) contacts.push_back(p.userID.toStdString());
  EXPECT_EQ((std::vector<std::string>{"bob@demo.zem", "carol@demo.zem", "late@demo.zem"}), contacts);
  ASSERT_EQ(1u, view.engine().teams().size());
  EXPECT_EQ(Q("T2"), view.engine().teams()[0].teamID);
}

// A search after the build sees what was replayed on it, even when nothing
// changes later (a contact's edit alone: the build's own copy predates it).
TEST_F(SearchViewTest, SearchesSeeTheEditsReplayedOnTheBuild) {
  reads_.hold_build = true;
  contacts_.groups["late@demo.zem"] = {"0"};
  SearchViewController view;
  view.doSearch(Q("x"));
  NotificationCenter::defaultCenter().postNotification(vela_notification_ulist_add, nullptr,
                                                       {{ulist_id, Q("late@demo.zem")}});
  reads_.Release();
  ASSERT_TRUE(WaitFor([&] { return view.engine().cacheBuilt(); }));
  SearchAndWait(view, "late");
  EXPECT_EQ(1, view.contactCount());
}

TEST_F(SearchViewTest, RemovingATeamRowDropsItsHeaderWithItsLastRow) {
  SearchViewController view;
  const struct {
    const char* text;
    const char* team;
    std::vector<std::string> rows;
    int state;
  } cases[] = {
      // Contacts before the teams: the header at c + 1 goes.
      {"zs", "T2", {"# Contacts", "Boss Bob", "# Company directory", "Boss Bob"}, 1},
      {"lunch", "T1", {}, 2},
  };
  for (const auto& c : cases) {
    SearchAndWait(view, c.text);
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_team_command, nullptr,
        {{team_command_type, kTeamCommandDismiss}, {team_command_team_id, Q(c.team)},
         {team_command_user_id, Q("")}});
    EXPECT_EQ(c.rows, RowTexts(view)) << c.text;
    EXPECT_EQ(c.state, view.resultState()) << c.text;
    EXPECT_EQ(0, view.teamCount());
  }
}

// Every row's image is made once per image, not at each paint (a new icon
// renders its image again): reading a row twice gives the same icon.
TEST_F(SearchViewTest, RowImagesAreMadeOncePerImage) {
  SearchViewController view;
  SearchAndWait(view, "zs");  // contacts, a team, employees
  SearchResultModel* m = view.model();
  qint64 person_icon = 0, team_icon = 0;
  for (int r = 0; r < m->rows(); ++r) {
    const QModelIndex at = m->index(r, 0);
    const QIcon first = m->data(at, Qt::DecorationRole).value<QIcon>();
    if (m->kind(r) == SearchResultModel::kHeader) {
      EXPECT_TRUE(first.isNull()) << r;
      continue;
    }
    ASSERT_FALSE(first.isNull()) << r;
    EXPECT_EQ(first.cacheKey(), m->data(at, Qt::DecorationRole).value<QIcon>().cacheKey()) << r;
    (m->kind(r) == SearchResultModel::kTeam ? team_icon : person_icon) = first.cacheKey();
  }
  ASSERT_NE(0, person_icon);
  ASSERT_NE(0, team_icon);
  EXPECT_NE(person_icon, team_icon);
}

// The right pane's page 7: each non-empty search text reaches it; an empty
// one returns to the page before.
TEST_F(SearchViewTest, TheRightPaneShowsTheSearchPageForEachText) {
  RightViewController pane;
  SearchViewController* view = pane.searchViewController();
  ASSERT_NE(nullptr, view);
  EXPECT_EQ(view, pane.page(RightViewController::kTagSearch));
  auto type = [](const char* text) {
    NotificationCenter::defaultCenter().postNotification(
        vela_notification_search_user_info, nullptr, {{search_user_info_text, Q(text)}});
  };
  type("z");
  type("zs");
  EXPECT_EQ(view, pane.currentPage());
  EXPECT_EQ(Q("zs"), view->currentSearchText());
  ASSERT_TRUE(WaitFor([&] { return view->resultState() == SearchViewController::kHaveInfo; }));
  EXPECT_EQ(1, view->searchesStarted());
  type("");
  EXPECT_EQ(Q("zs"), view->currentSearchText());
  EXPECT_NE(view, pane.currentPage());
}

// ------------------------------------------------------------ menus

struct MenuShape {
  std::string name;               // the template's name; "" for none
  std::vector<std::string> items;  // "-" separators, "(hidden)", "[x]" disabled
};

MenuShape Shape(QMenu* menu) {
  MenuShape shape;
  if (!menu) return shape;
  shape.name = menu->objectName().toStdString();
  for (QAction* a : menu->actions()) {
    if (a->isSeparator()) {
      shape.items.push_back("-");
      continue;
    }
    std::string item = a->text().toStdString();
    if (!a->isVisible()) item += " (hidden)";
    if (QMenu* sub = a->menu()) {
      item += " >";
      for (QAction* s : sub->actions()) {
        item += " " + s->text().toStdString();
        if (!s->isEnabled()) item += "[x]";
        if (s->isChecked()) item += "[on]";
      }
    }
    shape.items.push_back(item);
  }
  delete menu;
  return shape;
}

TEST_F(SearchViewTest, EachRowKindGetsItsTemplateFilledAsItIsNow) {
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  // Rows: 0 # Contacts, 1 bob, 2 # Teams, 3 T1 (admin), 4 T2, 5 # Directory,
  // 6 alice (me), 7 erin, 8 bob, 9 dave.
  ASSERT_EQ(10, view.model()->rows());
  const std::string person_head =
      "Send Message,Send File...,-,Message History,File History,View Profile,-,";
  auto join = [](const MenuShape& s) {
    std::string out;
    for (const auto& i : s.items) out += (out.empty() ? "" : ",") + i;
    return s.name + ": " + out;
  };
  const struct {
    int row;
    std::string shape;
  } cases[] = {
      {-1, ": "},
      {0, ": "},
      {1, "contactUserMenu: " + person_head +
              "Move to Group > Frequent Contacts[x] Friends[x] Work,"
              "Copy to Group > Frequent Contacts[x] Friends[x] Work,-,Delete Contact"},
      {3, "teamMenu: Send Message,-,Message History,Team Information,Team Messages > Receive All "
          "Messages[on] Only Managers' Messages Block Messages,Manage Members,-,Leave Team"},
      {4, "teamMenu: Send Message,-,Message History,Team Information,Team Messages > Receive All "
          "Messages Only Managers' Messages Block Messages[on],Manage Members (hidden),-,Leave Team"},
      {6, ": "},  // the own row
      {7, "departmentEmployeeMenu: " + person_head +
              "Add to Contacts > Frequent Contacts Friends Work"},
      {8, "departmentEmployeeMenu: " + person_head +
              "Add to Contacts > Frequent Contacts[x] Friends[x] Work"},
      {10, ": "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shape, join(Shape(view.menuForRow(c.row)))) << c.row;
}

// Triggers the item of |menu| (or of its submenu) with |path| texts.
void Trigger(QMenu* menu, const std::vector<QString>& path) {
  ASSERT_NE(nullptr, menu);
  QMenu* at = menu;
  for (size_t i = 0; i < path.size(); ++i) {
    QAction* found = nullptr;
    for (QAction* a : at->actions()) {
      if (a->text() == path[i]) found = a;
    }
    ASSERT_NE(nullptr, found) << path[i].toStdString();
    if (i + 1 < path.size()) {
      at = found->menu();
    } else {
      found->trigger();
    }
  }
  delete menu;
}

TEST_F(SearchViewTest, MenuItemsReachTheirServicesForTheClickedRow) {
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  Trigger(view.menuForRow(1), {Q("Move to Group"), Q("Work")});
  Trigger(view.menuForRow(1), {Q("Copy to Group"), Q("Work")});
  Trigger(view.menuForRow(7), {Q("Add to Contacts"), Q("Friends")});
  Trigger(view.menuForRow(4), {Q("Team Messages"), Q("Only Managers' Messages")});
  Trigger(view.menuForRow(4), {Q("Leave Team")});
  // erin, no contact, is added as a new contact of group 7.
  EXPECT_EQ((std::vector<std::string>{"setGroups bob@demo.zem 9", "copyToGroup bob@demo.zem 9",
                                      "addContact erin@demo.zem 7"}),
            contacts_.calls);
  EXPECT_EQ((std::vector<std::string>{"setOwnMsgMode T2 1", "leave T2"}),
            team_.calls);
}

// A menu acts on the person it was opened for, also when the list changes
// while it is open (a dismissed team's row goes; the rows below move up).
TEST_F(SearchViewTest, AMenuActsOnItsPersonAfterTheRowsMoved) {
  std::vector<std::string> acted;
  VELAUtil::setContactInfoWindowMaker([&](const QString& id) -> QWidget* {
    acted.push_back("card " + id.toStdString());
    return nullptr;
  });
  FileTransferHelper::setSendFileToUserHandler([&](const QString& id) {
    acted.push_back("file " + id.toStdString());
    return true;
  });
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  ASSERT_EQ(Q("Erin Zhang"), view.model()->data(view.model()->index(7, 0), Qt::DisplayRole));
  QMenu* menu = view.menuForRow(7);  // erin, an employee
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(vela_notification_team_command), nullptr,
      {{QLatin1String(team_command_type), kTeamCommandDismiss},
       {QLatin1String(team_command_team_id), Q("T1")},
       {QLatin1String(team_command_user_id), QString()}});
  ASSERT_EQ(Q("Boss Bob"), view.model()->data(view.model()->index(7, 0), Qt::DisplayRole));
  for (const char* title : {"View Profile", "Send File..."}) {
    for (QAction* a : menu->actions())
      if (a->text() == Q(title)) a->trigger();
  }
  Trigger(menu, {Q("Add to Contacts"), Q("Friends")});  // deletes the menu
  EXPECT_EQ(acted, (std::vector<std::string>{"card erin@demo.zem", "file erin@demo.zem"}));
  EXPECT_EQ(contacts_.calls, std::vector<std::string>{"addContact erin@demo.zem 7"});  // erin: no contact yet
  VELAUtil::setContactInfoWindowMaker(nullptr);
  FileTransferHelper::setSendFileToUserHandler(nullptr);
}

TEST_F(SearchViewTest, DeletingTheLastContactDropsItsHeaderAndCancelKeepsIt) {
  SearchViewController view;
  SearchAndWait(view, "zs");
  prompts_.Answer(false);
  Trigger(view.menuForRow(1), {Q("Delete Contact")});
  EXPECT_TRUE(contacts_.calls.empty());
  EXPECT_EQ(1, view.contactCount());
  prompts_.Answer(true);
  Trigger(view.menuForRow(1), {Q("Delete Contact")});
  ASSERT_EQ(2, prompts_.questions().size());
  EXPECT_EQ(FormatText(LocalizedString("CONTACT_DELETE_CONTACT_WARNING"),
                       {Q("Boss Bob"), Q("bob@demo.zem")}),
            prompts_.questions()[1]);
  EXPECT_EQ((std::vector<std::string>{"deleteFromGroup bob@demo.zem "}), contacts_.calls);
  EXPECT_EQ(0, view.contactCount());
  EXPECT_EQ((std::vector<std::string>{"# Teams", "张三的队", "# Company directory", "Boss Bob"}),
            RowTexts(view));
}

class RecordingHistory : public QWidget, public MsgLogWindowInterface {
 public:
  void showMsgLogWithSection(int section, const QString& id, const QString& parent) override {
    opened.push_back(std::to_string(section) + " " + id.toStdString() + " " + parent.toStdString());
  }
  std::vector<std::string> opened;
};

// The history opens on the row's section: 2 for a personal contact (the
// last one, row contactCount, with its first group as parent), 1 for an
// employee, 3 for a team, 4 for a person's files.
TEST_F(SearchViewTest, HistoryItemsOpenTheRowsSection) {
  RecordingHistory* history = nullptr;
  VELAUtil::setMsgLogWindowMaker([&](int section, const QString& id, const QString& parent) {
    history = new RecordingHistory();
    history->showMsgLogWithSection(section, id, parent);
    return history;
  });
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  ASSERT_EQ(1, view.contactCount());
  view.onViewMsglogMenuClicked(view.targetAt(1));
  ASSERT_NE(nullptr, history);
  view.onViewMsglogMenuClicked(view.targetAt(7));
  view.onViewMsglogMenuClicked(view.targetAt(3));
  view.onViewFilelogMenuClicked(view.targetAt(7));
  view.onViewMsglogMenuClicked(view.targetAt(2));  // a header: nothing
  view.onViewFilelogMenuClicked(view.targetAt(3));  // a team: nothing
  EXPECT_EQ((std::vector<std::string>{"2 bob@demo.zem 0", "1 erin@demo.zem ", "3 T1 ",
                                      "4 erin@demo.zem "}),
            history->opened);
  delete history;
  VELAUtil::setMsgLogWindowMaker(nullptr);
}

// Sending files: through the transfer window's sender; a peer whose client
// cannot take files gets the alert; the own row and teams send nothing.
TEST_F(SearchViewTest, SendFileGoesToTheTransferWindowOrAlerts) {
  std::vector<std::string> asked;
  bool can = true;
  FileTransferHelper::setSendFileToUserHandler([&](const QString& peer) {
    asked.push_back(peer.toStdString());
    return can;
  });
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  Trigger(view.menuForRow(1), {Q("Send File...")});
  can = false;
  Trigger(view.menuForRow(7), {Q("Send File...")});
  view.onSendFileMenuClicked(view.targetAt(6));  // the own row
  view.onSendFileMenuClicked(view.targetAt(3));  // a team
  EXPECT_EQ((std::vector<std::string>{"bob@demo.zem", "erin@demo.zem"}), asked);
  EXPECT_EQ(QStringList{LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT")}, prompts_.alerts());
  FileTransferHelper::setSendFileToUserHandler(nullptr);
}

class RecordingPreferences : public QWidget, public PreferencesWindowInterface {
 public:
  void showViewWithSection(int section) override { sections.push_back(section); }
  std::vector<int> sections;
};

TEST_F(SearchViewTest, DoubleActionsClearTheFieldThenOpenTheRow) {
  RecordingPreferences* preferences = nullptr;
  VELAUtil::setPreferencesWindowMaker([&] { return preferences = new RecordingPreferences(); });
  SearchViewController view;
  SearchAndWait(view, "zha lunch");
  const struct {
    int row;
    QStringList names;
    QString id;
    qint64 type;
  } cases[] = {
      {1, {Q(vela_notification_empty_search_field), Q(vela_notification_show_sessions)},
       Q("bob@demo.zem"), 0},
      {3, {Q(vela_notification_empty_search_field), Q(vela_notification_show_sessions)}, Q("T1"), 1},
      {6, {Q(vela_notification_empty_search_field)}, QString(), 0},  // own row
      {0, {Q(vela_notification_empty_search_field)}, QString(), 0},
      {-1, {Q(vela_notification_empty_search_field)}, QString(), 0},
  };
  for (const auto& c : cases) {
    heard_.clear();
    view.onSearchTableDoubleClicked(c.row);
    EXPECT_EQ(c.names, Names()) << c.row;
    if (c.names.size() < 2) continue;
    const QVariantMap& info = heard_[1].user_info;
    EXPECT_EQ(c.id, info.value(session_view_controller_session_id).toString());
    EXPECT_EQ(c.type, info.value(session_view_controller_session_type).toLongLong());
    EXPECT_EQ(Q(kSessionNeedUpdateLeft), info.value(show_sessions_need_update_left).toString());
  }
  ASSERT_NE(nullptr, preferences);
  EXPECT_EQ(std::vector<int>{4}, preferences->sections);
  delete preferences;
  VELAUtil::setPreferencesWindowMaker(nullptr);
}

// ------------------------------------------------------------ keyboard

TEST_F(SearchViewTest, KeyboardFromTheFieldThroughTheRowsToTheMenu) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  field->setAccessibleName(Q("Search"));
  auto* view = new SearchViewController(&window);
  view->attachSearchField(field);
  field->setGeometry(0, 0, 200, 26);
  view->setGeometry(0, 30, 600, 400);
  window.resize(600, 430);
  window.show();
  window.activateWindow();
  field->setFocus();
  SearchAndWait(*view, "zha lunch");
  SearchResultTableView* table = view->searchResultTableView();
  QTest::keyClick(field, Qt::Key_Down);
  EXPECT_TRUE(table->hasFocus());
  EXPECT_EQ(1, table->currentIndex().row());
  const std::vector<int> down = {3, 4, 6, 7, 8, 9, 9};  // headers 2 and 5 skipped
  for (int row : down) {
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(row, table->currentIndex().row());
  }
  const std::vector<int> up = {8, 7, 6, 4, 3, 1, 1};
  for (int row : up) {
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(row, table->currentIndex().row());
  }
  heard_.clear();
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_EQ((QStringList{Q(vela_notification_empty_search_field), Q(vela_notification_show_sessions)}),
            Names());
  QSignalSpy menus(table, &SearchResultTableView::menuRequested);
  QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(1, 1),
                             table->viewport()->mapToGlobal(QPoint(1, 1)));
  QApplication::sendEvent(table->viewport(), &menu_key);
  ASSERT_EQ(1, menus.size());
  EXPECT_EQ(1, menus[0][0].toInt());
  zem_test::SaveScreenshot(&window, "quick-search-view-keyboard");

  // Every control the Tab key reaches is named.
  QWidget* start = QApplication::focusWidget();
  ASSERT_NE(nullptr, start);
  QWidget* w = start;
  for (int steps = 0; steps < 20; ++steps) {
    EXPECT_FALSE(w->accessibleName().isEmpty()) << w->metaObject()->className();
    QTest::keyClick(w, Qt::Key_Tab);
    w = QApplication::focusWidget();
    ASSERT_NE(nullptr, w);
    if (w == start) break;
  }
  EXPECT_EQ(start, w) << "the walk comes back";
}

// 20,000 hits: the list lays them out a batch per event-loop turn, and a
// key that moves to a row not laid out yet finishes the layout and shows
// that row.
TEST_F(SearchViewTest, ALongListIsLaidOutInBatchesAndEndStillReachesItsLastRow) {
  for (int i = 0; i < 20000; ++i) {
    const std::string id = "w" + std::to_string(i) + "@demo.zem";
    reads_.employees["D2"].push_back(id);
    reads_.names[id] = reads_.show_names[id] = "Worker " + std::to_string(i);
  }
  SearchViewController view;
  view.resize(600, 400);
  view.show();
  SearchAndWait(view, "worker");
  ASSERT_EQ(20000, view.departmentUserCount());
  SearchResultTableView* table = view.searchResultTableView();
  const QModelIndex last = view.model()->index(20000, 0);
  table->doItemsLayout();  // starts again from the top: one batch now
  EXPECT_FALSE(table->visualRect(last).isValid());
  table->setFocus();
  QTest::keyClick(table, Qt::Key_End);
  EXPECT_EQ(last, table->currentIndex());
  EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(last))) << "scrolled to it";
  QTest::keyClick(table, Qt::Key_Home);
  EXPECT_EQ(1, table->currentIndex().row());  // header 0 skipped
  EXPECT_TRUE(table->viewport()->rect().contains(table->visualRect(table->currentIndex())));
  // Left alone, the batches finish: every row has its place, 34 pixels
  // below the one before.
  ASSERT_TRUE(WaitFor([&] { return table->visualRect(last).isValid(); }));
  EXPECT_EQ(SearchResultModel::kItemHeight,
            table->visualRect(last).top() - table->visualRect(view.model()->index(19999, 0)).top());
}

// ------------------------------------------------------------ the real core

// Run with ThreadSanitizer: the caches are built and searched through the
// core's getters while contact-list sync pushes arrive on the link and the
// core thread stores them (and user rows), as after a time-tag sync.
class SearchOnTheCoreTest : public zem_test::BridgeTest {};

TEST_F(SearchOnTheCoreTest, SearchesWhileSyncPushesArrive) {
  RegisterMessagingServices();
  ASSERT_TRUE(vela_->RegisterService(new FcListService()));
  ASSERT_TRUE(vela_->RegisterService(new TimetagService()));
  auto id_of = [](int i) { return "user" + std::to_string(i) + "@demo.zem"; };
  for (int i = 0; i < 200; ++i) {
    Property info, row;
    info.SetString(kUInfoNickname, i % 2 ? "张三" + std::to_string(i) : "Li Si");
    vela_->SetDocItem(kUInfoDataset, id_of(i), info, false);
    row.SetString(kFcGroupIds, "0");
    row.SetString(kFcMemo, "memo");
    vela_->SetDocItem(kFcListDataset, id_of(i), row, false);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> pushed{0};
  std::thread push([&] {
    while (!stop.load()) {
      const int n = pushed.load();
      GetAllFcListResponse sync;
      sync.user_id_ = "alice@demo.zem";
      sync.time_tag_ = static_cast<uint32_t>(n + 1);
      for (int i = n % 10; i < 200; i += 10) {
        Property row;
        row.SetString(kFcGroupIds, "0");
        row.SetString(kFcMemo, "memo " + std::to_string(n));
        row.SetString(kFcExists, "1");
        sync.contacts_.SetProperty(id_of(i), row);
      }
      link_->Push(kServiceFcList, kFcCmdSync, 0, "", zem_test::Marshal(sync));
      vela_->PostTask([this, n, id_of] {
        Property info;
        info.SetString(kUInfoNickname, "张三" + std::to_string(n));
        vela_->SetDocItem(kUInfoDataset, id_of(n % 200), info, true);
      });
      ++pushed;
      std::this_thread::yield();
    }
  });
  while (pushed.load() < 5) std::this_thread::yield();
  {
    SearchViewController view;
    for (const char* text : {"user", "zs", "memo", "demo", "user1"}) {
      view.doSearch(Q(text));
      ASSERT_TRUE(WaitFor([&] { return view.resultState() != SearchViewController::kSearching; }));
      EXPECT_EQ(SearchViewController::kHaveInfo, view.resultState()) << text;
    }
    EXPECT_EQ(111, view.contactCount());  // user1, user10-19, user100-199
  }
  stop = true;
  push.join();
  link_->Flush();
  RunOnCore();
  EXPECT_EQ(0u, WorkerReads::current().contactMemo(id_of(0)).find("memo "));  // pushes stored
}

}  // namespace
