// The company directory browser on the directory, contact and core-session
// fakes: the root column's layout, opening and closing columns, the
// keyboard, the directory notifications, the menus and the refresh states;
// and, on the real core, runs where pushes of the real enterprise service
// reach the columns through the core's observers.
#include "ui/enterprise/enterprise_view_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/util/property.h"
#include "biz/service/contacts/contacts_service.h"
#include "biz/service/enterprise/enterprise_service.h"
#include "biz/service/favourites/favourites_service.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"

// Failures print texts as texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << text.toStdString(); }
// gtest finds this overload, so a failed row comparison prints the rows joined by commas.
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << list.join(QStringLiteral(", ")).toStdString();
}

namespace {

using namespace zem_notify;
using zem_test::FakeEnterpriseService;

// Employee ids of the fake company; kAlice is the signed-in user set in the fixture's session.
constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
constexpr char kDave[] = "dave@demo.zem";
constexpr char kErin[] = "erin@demo.zem";

using zem_text::Q;

// Posts as the bridges do, then lets the columns reload (once per turn).
void Post(const char* name, const char* key, const std::string& value) {
  // The user_info map carries one key; processEvents runs the columns' deferred reloads, which the
  // presence-storm test shows happen only at the next turn.
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(name), nullptr, {{QLatin1String(key), QString::fromStdString(value)}});
  QCoreApplication::processEvents();
}

// A column's rows: "#text" for texts, the id otherwise.
QStringList Rows(DepartmentOutlineViewController* column) {
  // Reads itemAt for every row, which also counts as the rows being read in the reload tests.
  QStringList out;
  auto* model = column->model();
  for (int row = 0; row < model->rowCount(); ++row) {
    const DepartmentOutlineItem item = model->itemAt(row);
    switch (item.kind) {
      case DepartmentOutlineItem::kDepartment: out << item.department->departmentID(); break;
      case DepartmentOutlineItem::kEmployee: out << item.user->userID; break;
      default: out << QStringLiteral("#") + item.text; break;
    }
  }
  return out;
}

// "R2 > S1 > T1": the department each column after the root lists.
QString Chain(EnterpriseViewDelegate* browser) {
  // Starts at 1 because the root column lists no department; with only the root open the result is
  // empty.
  QStringList parts;
  for (int i = 1; i < browser->columnCount(); ++i)
    parts << browser->column(i)->department()->departmentID();
  return parts.join(QStringLiteral(" > "));
}

// Records what a preferences window was asked to show.
class RecordingPreferences : public QWidget, public PreferencesWindowInterface {
 public:
  // Only records the section; the widget is never shown.
  void showViewWithSection(int section) override { sections.push_back(section); }
  std::vector<int> sections;
};

// The company:  R2 "Tech" (rank 5) > S1 "Backend", S2 "Frontend" (rank 1);
// S1 > T1 "Core" and dave; T1 > erin; R2's own staff: bob (online), carol,
// alice (the user). R1 "Sales" (rank 2) is empty.
class EnterpriseViewTest : public ::testing::Test {
 protected:
  // Animations are off, so column geometry and scroll values are final as soon as a row is chosen;
  // the destructor turns the static flag back on for other tests.
  EnterpriseViewTest() {
    EnterpriseViewDelegate::setAnimationsEnabled(false);
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = kAlice;
    // Without the time-tag service, a refresh click asks nothing; the refresh test turns it on.
    directory_.has_timetag = false;  // until a test adds the service
    FakeEnterpriseService& ent = directory_.enterprise;
    // Higher rank sorts first among top-level departments: R2 (5) comes before R1 (2).
    ent.AddDepartment("R1", "Sales", "", 2);
    ent.AddDepartment("R2", "Tech", "", 5);
    ent.AddDepartment("S1", "Backend", "R2", 1);
    ent.AddDepartment("S2", "Frontend", "R2", 1);
    ent.AddDepartment("T1", "Core", "S1");
    ent.AddEmployee(kBob, "Bob", "R2");
    ent.AddEmployee(kCarol, "Carol", "R2");
    ent.AddEmployee(kAlice, "Alice", "R2");
    ent.AddEmployee(kDave, "Dave", "S1");
    ent.AddEmployee(kErin, "Erin", "T1");
    // kAlice and kBob get presence 1 and carol none; column 1 lists alice, bob, then carol.
    SetPresence(kAlice, 1);
    SetPresence(kBob, 1);
  }
  ~EnterpriseViewTest() override { EnterpriseViewDelegate::setAnimationsEnabled(true); }

  void SetPresence(const char* user, uint32_t state) { directory_.presences[user] = state; }

  std::unique_ptr<EnterpriseViewController> Make() {
    auto view = std::make_unique<EnterpriseViewController>();
    // The geometry expectations below assume this size.
    view->resize(700, 360);
    return view;
  }

  // Chooses the row of |id| in column |index|, as a click does.
  static void Choose(EnterpriseViewDelegate* browser, int index, const char* id) {
    DepartmentOutlineViewController* column = browser->column(index);
    ASSERT_NE(column, nullptr);
    const int row = Rows(column).indexOf(Q(id));
    ASSERT_GE(row, 0) << id;
    // selectRow acts as a click: choosing a department opens its column, and choosing an employee
    // closes the columns to its right.
    column->selectRow(row);
  }

  // These fakes are members, so they outlive the view each test creates locally.
  zem_test::FakeCoreSession session_;
  zem_test::FakeDirectoryAccess directory_;
  zem_test::FakeContactAccess contacts_;
  zem_test::ScriptedPrompts prompts_;
};

// With no favourites, the root shows three text rows (the favourites header, the add hint, the
// organisation header) at 23 px each, none selectable, then the top departments at 34 px.
TEST_F(EnterpriseViewTest, RootColumnListsFavouritesThenTheSortedTopDepartments) {
  const QString fav = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE");
  const QString hint = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE_ADD");
  const QString org = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_ORGNIZATION");
  {
    auto view = Make();  // F = 0: the hint row, R + 3 rows
    DepartmentOutlineViewController* root = view->browserDelegate()->column(0);
    EXPECT_EQ(Rows(root), (QStringList{fav, hint, org, "R2", "R1"}));
    auto* model = root->model();
    for (int row : {0, 1, 2}) {
      EXPECT_FALSE(model->flags(model->index(row, 0)).testFlag(Qt::ItemIsSelectable)) << row;
      EXPECT_EQ(model->index(row, 0).data(Qt::SizeHintRole).toSize().height(), 23);
    }
    EXPECT_EQ(model->index(3, 0).data(Qt::SizeHintRole).toSize().height(), 34);
    // A text cannot be chosen, so it opens nothing.
    EXPECT_FALSE(view->browserDelegate()->shouldSelectRow(root, 1));
    EXPECT_EQ(view->browserDelegate()->columnCount(), 1);
    view->show();
    zem_test::SaveScreenshot(view.get(), QStringLiteral("directory-root-empty"));
  }
  // Favourites keep list order, and a favourite needs no top level: T1 is listed, and R1 appears
  // both as a favourite and as a department.
  directory_.favourites = {"T1", "R1"};  // F = 2, in list order: R + F + 2 rows
  auto view = Make();
  EXPECT_EQ(Rows(view->browserDelegate()->column(0)),
            (QStringList{fav, "T1", "R1", org, "R2", "R1"}));
}

// Columns are 280 px wide and overlap by 1 px, so column i starts at 279 × i. Four columns need
// 279 × 4 + 1 = 1117 px, and the bar scrolls to 1117 minus the viewport width.
TEST_F(EnterpriseViewTest, ChoosingOpensAndClosesColumnsAtTheirPlaces) {
  auto view = Make();
  view->show();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  Choose(browser, 0, "R2");
  Choose(browser, 1, "S1");
  Choose(browser, 2, "T1");
  EXPECT_EQ(Chain(browser), Q("R2 > S1 > T1"));
  // Sub-departments first, then the staff: online first, then by id.
  EXPECT_EQ(Rows(browser->column(1)), (QStringList{"S1", "S2", kAlice, kBob, kCarol}));
  for (int i = 0; i < browser->columnCount(); ++i) {
    EXPECT_EQ(browser->column(i)->geometry().x(), 279 * i);
    EXPECT_EQ(browser->column(i)->width(), 280);
  }
  EXPECT_EQ(browser->documentView()->width(), std::max(279 * 4 + 1, view->containerScrollView()->viewport()->width()));
  // The slide ends with the last column at the right edge.
  QScrollBar* bar = view->containerScrollView()->horizontalScrollBar();
  EXPECT_EQ(bar->value(), 279 * 4 + 1 - view->containerScrollView()->viewport()->width());
  zem_test::SaveScreenshot(view.get(), QStringLiteral("directory-columns"));

  // Another department in column 1 removes columns 2 and 3 and builds 2 anew.
  QPointer<DepartmentOutlineViewController> old_column2 = browser->column(2);
  Choose(browser, 1, "S2");
  EXPECT_EQ(Chain(browser), Q("R2 > S2"));
  EXPECT_NE(browser->column(2), old_column2.data());
  // S2 has no sub-departments and no staff, so its new column is empty.
  EXPECT_TRUE(Rows(browser->column(2)).isEmpty());

  // An employee closes every column to its right.
  Choose(browser, 1, "S1");
  Choose(browser, 2, "T1");
  // Choosing an employee in column 1 closes columns 2 and 3; everything then fits, and the bar
  // returns to 0.
  Choose(browser, 1, kCarol);
  EXPECT_EQ(Chain(browser), Q("R2"));
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(EnterpriseViewTest, SidewaysWheelMovesTheRowOfColumnsNotTheColumn) {
  auto view = Make();
  view->show();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  Choose(browser, 0, "R2");
  Choose(browser, 1, "S1");
  Choose(browser, 2, "T1");
  QScrollBar* bar = view->containerScrollView()->horizontalScrollBar();
  const int right = bar->value();
  ASSERT_GT(right, 0);
  DepartmentOutline* outline = browser->column(1)->departmentOutline();
  auto wheel = [&](QPoint angle) {
    QWheelEvent event(QPointF(20, 20), outline->mapToGlobal(QPointF(20, 20)), QPoint(), angle,
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(outline->viewport(), &event);
  };
  // A vertical delta stays with the column's own scrolling; a mostly horizontal delta (120 against
  // 30) moves the container's bar towards the left.
  wheel(QPoint(0, -120));  // up and down: the column's own
  EXPECT_EQ(bar->value(), right);
  wheel(QPoint(120, 30));  // mostly sideways: the row of columns moves left
  EXPECT_LT(bar->value(), right);
}

TEST_F(EnterpriseViewTest, KeyboardMovesBetweenColumnsAndOpensRows) {
  std::vector<QVariantMap> sessions;
  QObject listening;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_show_sessions), nullptr,
      [&](const Notification& n) { sessions.push_back(n.user_info); }, &listening);
  // The maker hands back this recording widget, so opening the preferences records the section
  // instead of showing a window.
  auto* preferences = new RecordingPreferences();
  VELAUtil::setPreferencesWindowMaker([preferences] { return preferences; });

  auto view = Make();
  view->show();
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  EnterpriseViewDelegate* browser = view->browserDelegate();
  DepartmentOutline* root = browser->column(0)->departmentOutline();
  root->setFocus();
  auto focused_column = [&] {
    for (int i = 0; i < browser->columnCount(); ++i) {
      if (QApplication::focusWidget() == browser->column(i)->departmentOutline()) return i;
    }
    return -1;
  };

  // Down skips the texts and opens R2; Right goes three columns deep.
  QTest::keyClick(root, Qt::Key_Down);
  EXPECT_EQ(Chain(browser), Q("R2"));
  // Right focuses the next column and selects its first row, so S1 opens and then T1; the third
  // Right reaches erin in column 3.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(focused_column(), 1);
  EXPECT_EQ(Chain(browser), Q("R2 > S1"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(Chain(browser), Q("R2 > S1 > T1"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(focused_column(), 3);
  EXPECT_EQ(browser->column(3)->selectedItem().user->userID, Q(kErin));
  // Right in the last column moves down (nothing below erin: stays).
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  EXPECT_EQ(browser->column(3)->selectedRow(), 0);
  // Left goes back and closes what lies right of the column left.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(focused_column(), 2);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(focused_column(), 1);
  EXPECT_EQ(Chain(browser), Q("R2 > S1"));
  // Down in column 1 walks to the staff; Right in the last column moves down.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // S2
  // Moving onto an employee row (alice) closes S2's column, leaving only R2.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);  // alice: closes S2's column
  EXPECT_EQ(Chain(browser), Q("R2"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
  // Column 1 is now the last column, so Right moves down, from alice to bob.
  EXPECT_EQ(browser->column(1)->selectedItem().user->userID, Q(kBob));
  zem_test::SaveScreenshot(view.get(), QStringLiteral("directory-keyboard"));

  // Return opens the conversation; on the own row the preferences.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value(Q(session_view_controller_session_id)).toString(), Q(kBob));
  EXPECT_EQ(sessions[0].value(Q(session_view_controller_session_type)).toInt(), 0);
  EXPECT_EQ(sessions[0].value(Q(show_sessions_need_update_left)).toString(),
            Q(kSessionNeedUpdateLeft));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
  // Up reaches alice, the own row; Return then opens preferences section 4 and posts no session.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(preferences->sections, std::vector<int>{4});

  // Left from column 1 back to the root; Left in the root moves up.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
  EXPECT_EQ(focused_column(), 0);
  QTest::keyClick(root, Qt::Key_Down);  // R1
  EXPECT_EQ(Chain(browser), Q("R1"));
  // Left in the root moves up a row, from R1 back to R2, which reopens R2's column.
  QTest::keyClick(root, Qt::Key_Left);
  EXPECT_EQ(Chain(browser), Q("R2"));

  // Tab reaches the refresh button; every control on the way is named, and
  // the rows read their kind, name and presence.
  view->refreshButton()->setFocus();
  QTest::keyClick(view->refreshButton(), Qt::Key_Tab);
  EXPECT_EQ(focused_column(), 0);
  for (QWidget* w : view->findChildren<QWidget*>()) {
    if (w->isVisible() && (w->focusPolicy() & Qt::TabFocus)) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  EXPECT_EQ(browser->column(1)->departmentOutline()->accessibleName(), Q("Tech"));
  auto* staff = browser->column(1)->model();
  // Rows read "Department" or "Employee" plus the name, and employees add their presence: row 3 is
  // bob (online), row 4 carol (offline).
  EXPECT_EQ(staff->index(0, 0).data(Qt::AccessibleTextRole).toString(), Q("Department Backend"));
  EXPECT_EQ(staff->index(3, 0).data(Qt::AccessibleTextRole).toString(), Q("Employee Bob, online"));
  EXPECT_EQ(staff->index(4, 0).data(Qt::AccessibleTextRole).toString(), Q("Employee Carol, offline"));

  // Resets the global maker and the window registration so later tests do not reach this widget,
  // then frees it.
  VELAUtil::setPreferencesWindowMaker(nullptr);
  WindowsManager::sharedManager()->unregisterWithWindowID(QLatin1String(kWindowIdPreference));
  delete preferences;
}

TEST_F(EnterpriseViewTest, NotificationsEditTheOpenColumnsInPlace) {
  auto view = Make();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  Choose(browser, 0, "R2");
  Choose(browser, 1, "S1");
  Choose(browser, 2, "T1");

  // Steps are cumulative: each starts from the state the previous one left. The expected
  // favourite-service calls are checked after clearing the recorded calls.
  struct Step {
    const char* what;
    std::function<void()> change;
    QString chain;
    std::vector<QStringList> columns;  // columns 1 and up
    std::vector<std::string> fd_calls;
  };
  const QString fav = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE");
  const QString hint = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_FAVORATE_ADD");
  const QString org = Q("#") + LocalizedString("CONTACTLIST_DEPARTMENT_ORGNIZATION");
  const Step steps[] = {
      {"a sub-department of an open column is sorted in",
       [this] {
         // S0 has rank 3, above S1 and S2 (rank 1), so it sorts to the top of column 1.
         directory_.enterprise.AddDepartment("S0", "Ops", "R2", 3);
         Post(vela_notification_department_add, department_id, "S0");
       },
       "R2 > S1 > T1",
       {{"S0", "S1", "S2", kAlice, kBob, kCarol}, {"T1", kDave}, {kErin}},
       {}},
      {"one whose parent shows no children changes nothing",
       [this] {
         // X1's parent S2 has no open column, so no visible column changes.
         directory_.enterprise.AddDepartment("X1", "Hidden", "S2");
         Post(vela_notification_department_add, department_id, "X1");
       },
       "R2 > S1 > T1",
       {{"S0", "S1", "S2", kAlice, kBob, kCarol}, {"T1", kDave}, {kErin}},
       {}},
      {"a renamed and re-ranked department moves; the selection stays",
       [this] {
         // S1 now ranks 9 and moves first; it stays chosen, so its columns stay open.
         directory_.enterprise.departments["S1"].rank = 9;
         directory_.enterprise.departments["S1"].name = "Backend & Ops";
         Post(vela_notification_department_update, department_id, "S1");
       },
       "R2 > S1 > T1",
       {{"S1", "S0", "S2", kAlice, kBob, kCarol}, {"T1", kDave}, {kErin}},
       {}},
      {"an employee coming online moves up; unopened departments ignore theirs",
       [this] {
         // The expected rows are the same as before, and the push for an unknown id changes
         // nothing.
         SetPresence(kCarol, 258);
         Post(vela_notification_employee_update, employee_id, kCarol);
         Post(vela_notification_employee_update, employee_id, "nobody@demo.zem");
       },
       "R2 > S1 > T1",
       {{"S1", "S0", "S2", kAlice, kBob, kCarol}, {"T1", kDave}, {kErin}},
       {}},
      {"a new employee of an open column",
       [this] {
         // frank is given presence 1 and sorts before erin in T1's column.
         directory_.enterprise.AddEmployee("frank@demo.zem", "Frank", "T1");
         SetPresence("frank@demo.zem", 1);
         Post(vela_notification_employee_add, employee_id, "frank@demo.zem");
       },
       "R2 > S1 > T1",
       {{"S1", "S0", "S2", kAlice, kBob, kCarol}, {"T1", kDave}, {"frank@demo.zem", kErin}},
       {}},
      {"a removed employee leaves every column",
       [] { Post(vela_notification_employee_remove, employee_id, kDave); },
       "R2 > S1 > T1",
       {{"S1", "S0", "S2", kAlice, kBob, kCarol}, {"T1"}, {"frank@demo.zem", kErin}},
       {}},
      {"a removed employee of a top-level department leaves its column",
       [this] {
         // Carol is also removed from the fake's data, so the reload of R2's column agrees with
         // the push.
         directory_.enterprise.employees.erase(kCarol);
         auto& staff = directory_.enterprise.staff["R2"];
         staff.erase(std::find(staff.begin(), staff.end(), kCarol));
         Post(vela_notification_employee_remove, employee_id, kCarol);
       },
       "R2 > S1 > T1",
       {{"S1", "S0", "S2", kAlice, kBob}, {"T1"}, {"frank@demo.zem", kErin}},
       {}},
      {"a removed department that is chosen closes its columns; no favourite, no request",
       [this] {
         // With S1's children cleared, removing the chosen T1 closes T1's column; T1 is no
         // favourite, so no favourite call is made.
         directory_.enterprise.children["S1"].clear();
         Post(vela_notification_department_remove, department_id, "T1");
       },
       "R2 > S1",
       {{"S1", "S0", "S2", kAlice, kBob}, {}},
       {}},
      {"a removed favourite is also dropped from the favourites",
       [this] {
         // S0 is made a favourite first, so its removal also records a favourite removal for S0.
         directory_.favourites = {"S0"};
         Post(vela_notification_department_remove, department_id, "S0");
       },
       "R2 > S1",
       {{"S1", "S2", kAlice, kBob}, {}},
       {"removeFavourite S0"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    directory_.calls.clear();
    step.change();
    EXPECT_EQ(Chain(browser), step.chain);
    // ASSERT stops the step before columns that do not exist are indexed.
    ASSERT_EQ(browser->columnCount(), static_cast<int>(step.columns.size()) + 1);
    for (size_t i = 0; i < step.columns.size(); ++i)
      EXPECT_EQ(Rows(browser->column(static_cast<int>(i) + 1)), step.columns[i]) << "column " << i + 1;
    EXPECT_EQ(directory_.calls, step.fd_calls);
  }

  // Top-level departments and favourites change the root column.
  directory_.favourites.clear();
  directory_.enterprise.AddDepartment("R0", "Board", "", 5);
  Post(vela_notification_department_add, department_id, "R0");
  // T9 is not a department in the fake, yet as a favourite it is still listed in the root.
  directory_.favourites = {"T9"};
  Post(vela_notification_fdlist_add, department_id, "T9");
  EXPECT_EQ(Rows(browser->column(0)), (QStringList{fav, "T9", org, "R0", "R2", "R1"}));
  // R1 now has rank 7 and moves above R2 in the root.
  directory_.enterprise.departments["R1"].rank = 7;
  Post(vela_notification_department_update, department_id, "R1");
  directory_.favourites.clear();
  Post(vela_notification_fdlist_remove, department_id, "T9");
  Post(vela_notification_department_remove, department_id, "R0");
  // With the favourites empty again, the add-hint row returns.
  EXPECT_EQ(Rows(browser->column(0)), (QStringList{fav, hint, org, "R1", "R2"}));
  // R2 is still chosen after the reloads, its columns open.
  EXPECT_EQ(Chain(browser), Q("R2 > S1"));
}

TEST_F(EnterpriseViewTest, AColumnWhoseDepartmentChangedBeforeItsRowsWereReadReloads) {
  auto view = Make();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  // The model takes its row count when the column resets; zed is added before any row is read.
  Choose(browser, 0, "R2");  // counted: 5 rows, none read yet
  directory_.enterprise.AddEmployee("zed@demo.zem", "Zed", "R2");
  Choose(browser, 1, kBob);  // the rows read: 6
  // The read still shows the five counted rows; the next turn reloads with six, and kBob stays
  // selected by identity ("u:" plus the id).
  EXPECT_EQ(Rows(browser->column(1)).size(), 5);  // the count the reset took
  QCoreApplication::processEvents();
  EXPECT_EQ(Rows(browser->column(1)), (QStringList{"S1", "S2", kAlice, kBob, kCarol, "zed@demo.zem"}));
  EXPECT_EQ(browser->column(1)->selectedItem().identity(), Q("u:") + Q(kBob));
}

TEST_F(EnterpriseViewTest, APresenceStormReloadsAColumnOncePerTurn) {
  auto view = Make();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  Choose(browser, 0, "R2");
  auto* staff = browser->column(1)->model();
  Rows(browser->column(1));  // read
  int resets = 0;
  QObject::connect(staff, &QAbstractItemModel::modelReset, [&] { ++resets; });
  for (int i = 0; i < 50; ++i) {
    // Fifty presence posts with no event processing give no reset; one processEvents gives exactly
    // one. The last value (i = 49) is 1.
    SetPresence(kCarol, i % 2 ? 1 : 0);
    NotificationCenter::defaultCenter().postNotification(
        QLatin1String(vela_notification_employee_update), nullptr,
        {{QLatin1String(employee_id), Q(kCarol)}});
  }
  EXPECT_EQ(resets, 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(Rows(browser->column(1)), (QStringList{"S1", "S2", kAlice, kBob, kCarol}));
}

TEST_F(EnterpriseViewTest, MenusFollowTheClickedRow) {
  // S1 is a favourite; kBob belongs to groups "0" and "2".
  directory_.favourites = {"S1"};
  contacts_.group_names = {{"1", "Pals"}, {"2", "Work"}};
  contacts_.groups = {{kBob, {"0", "2"}}};
  auto view = Make();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  DepartmentOutlineViewController* root = browser->column(0);
  Choose(browser, 0, "R2");
  DepartmentOutlineViewController* staff = browser->column(1);
  auto titles = [](QMenu* menu) {
    QStringList out;
    if (!menu) return QStringList{QStringLiteral("(none)")};
    for (QAction* a : menu->actions())
      out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : " (off)"));
    return out;
  };
  const QString add = LocalizedString("CONTACTLIST_MENU_ADD_FAVORATE");
  const QString remove = LocalizedString("CONTACTLIST_MENU_REMOVE_FAVORATE");
  struct Case {
    const char* what;
    DepartmentOutlineViewController* column;
    int row;
    QStringList want;
  };
  // Root row 1 is the favourite S1, root row 3 is R2; staff rows 0 and 1 are S1 and S2, row 2 is
  // the user's own row, and -1 is empty space.
  const Case cases[] = {
      {"a favourite", root, 1, {remove}},
      {"a top-level department", root, 3, {add}},
      {"a department that is a favourite, outside the favourites", staff, 0, {add + " (off)"}},
      {"a department", staff, 1, {add}},
      {"a header", root, 0, {"(none)"}},
      {"the own entry", staff, 2, {"(none)"}},
      {"empty space", staff, -1, {"(none)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(titles(view->menuForRow(c.column, c.row)), c.want);
  }
  // The favourite's items act on the clicked department.
  QMenu* menu = view->menuForRow(root, 1);
  menu->actions().front()->trigger();
  menu = view->menuForRow(staff, 1);
  menu->actions().front()->trigger();
  EXPECT_EQ(directory_.calls, (std::vector<std::string>{"removeFavourite S1", "addFavourite S2"}));

  // Another user's row: the employee menu with the groups to add to, the
  // ones bob is in off.
  menu = view->menuForRow(staff, 3);
  ASSERT_NE(menu, nullptr);
  QMenu* groups = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu()) groups = a->menu();
  ASSERT_NE(groups, nullptr);
  view->fillAddContactMenu(groups);
  // The frequent-contacts entry and "Work" are off because kBob is in groups "0" and "2"; "Pals"
  // stays on.
  EXPECT_EQ(titles(groups), (QStringList{LocalizedString("FREQUENCY_CONTACT_USERS") + " (off)",
                                         "Pals", "Work (off)"}));
  groups->actions()[1]->trigger();
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{"copyToGroup bob@demo.zem 1"}));

  // The Menu key opens the current row's menu.
  view->show();
  staff->selectRow(3);
  staff->departmentOutline()->setFocus();
  // The Menu key reaches showMenu, which pops up the column's "generalMenu" child; the test waits
  // up to five seconds for it to be visible.
  QTest::keyClick(staff->departmentOutline(), Qt::Key_Menu);
  QMenu* shown = nullptr;
  EXPECT_TRUE(QTest::qWaitFor([&] {
    shown = staff->findChild<QMenu*>(QStringLiteral("generalMenu"));
    return shown && shown->isVisible();
  }, 5000));
  zem_test::SaveScreenshot(shown, QStringLiteral("directory-employee-menu"));
  shown->close();
}

// A menu acts on the employee it was opened for, also when presence pushes
// re-sort the column while it is open (another employee then sits at its
// row).
TEST_F(EnterpriseViewTest, AMenuActsOnItsEmployeeAfterAResort) {
  contacts_.group_names = {{"1", "Pals"}};
  auto view = Make();
  EnterpriseViewDelegate* browser = view->browserDelegate();
  Choose(browser, 0, "R2");
  DepartmentOutlineViewController* staff = browser->column(1);
  ASSERT_EQ(Rows(staff), (QStringList{"S1", "S2", kAlice, kBob, kCarol}));
  std::vector<std::string> acted;
  // Both hooks record the id they were given; the card maker returns null, so no window appears.
  VELAUtil::setContactInfoWindowMaker([&](const QString& id) -> QWidget* {
    acted.push_back("card " + id.toStdString());
    return nullptr;
  });
  FileTransferHelper::setSendFileToUserHandler([&](const QString& id) {
    acted.push_back("file " + id.toStdString());
    return true;
  });
  QMenu* menu = view->menuForRow(staff, 3);  // bob
  ASSERT_NE(menu, nullptr);
  QMenu* groups = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu()) groups = a->menu();
  ASSERT_NE(groups, nullptr);
  view->fillAddContactMenu(groups);
  // Bob goes offline and carol online, so the re-sort puts carol at row 3, where the menu was
  // opened for bob.
  SetPresence(kBob, 0);
  Post(vela_notification_employee_update, employee_id, kBob);
  SetPresence(kCarol, 1);
  Post(vela_notification_employee_update, employee_id, kCarol);
  ASSERT_EQ(Rows(staff), (QStringList{"S1", "S2", kAlice, kCarol, kBob}));
  for (const char* key : {"CONTACT_MENU_VIEW_INFO", "CONTACT_MENU_SEND_FILE"}) {
    // The item is found by object name, the localisation key buildMenus set and menuForRow copied.
    QAction* item = menu->findChild<QAction*>(Q(key));
    ASSERT_NE(item, nullptr) << key;
    item->trigger();
  }
  groups->actions().at(1)->trigger();  // Pals
  EXPECT_EQ(acted, (std::vector<std::string>{"card bob@demo.zem", "file bob@demo.zem"}));
  // Here kBob is in no group and the fake records addContact, whereas the previous test, with kBob
  // in groups, recorded copyToGroup.
  EXPECT_EQ(contacts_.calls, std::vector<std::string>{"addContact bob@demo.zem 1"});
  VELAUtil::setContactInfoWindowMaker(nullptr);
  FileTransferHelper::setSendFileToUserHandler(nullptr);
}

TEST_F(EnterpriseViewTest, RefreshStaysOffUntilTheDirectoryAnswersThenRestsOneSecond) {
  // The fake clock drives the Clock timer, so Advance fires the finished-to-idle step.
  zem_test::FakeClock clock(QDateTime::currentDateTime());
  auto view = Make();
  QToolButton* button = view->refreshButton();
  // Without the time-tag service nothing is asked and nothing changes.
  view->onRefreshBtnClicked();
  EXPECT_EQ(view->refreshState(), 0);
  EXPECT_TRUE(button->isEnabled());

  directory_.has_timetag = true;
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(view->refreshState(), 1);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_FALSE(view->refreshingIndicator()->isHidden());
  // No timer runs while refreshing, so five seconds change nothing until the directory answers.
  clock.Advance(5000);
  EXPECT_EQ(view->refreshState(), 1);  // still waiting for the directory
  Post(vela_notification_department_refresh, department_id, "");
  EXPECT_EQ(view->refreshState(), 2);
  EXPECT_FALSE(button->isEnabled());
  // 999 ms is one short of kRefreshRestMs; the next millisecond fires the timer.
  clock.Advance(999);
  EXPECT_EQ(view->refreshState(), 2);
  clock.Advance(1);
  EXPECT_EQ(view->refreshState(), 0);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_TRUE(view->refreshingIndicator()->isHidden());
}

TEST_F(EnterpriseViewTest, NamesAreShownAsPlainText) {
  directory_.enterprise.departments["R2"].name = "<b>Tech</b>";
  directory_.enterprise.employees[kBob].name = "<i>Bob</i>";
  auto view = Make();
  Choose(view->browserDelegate(), 0, "R2");
  auto* root = view->browserDelegate()->column(0)->model();
  const QModelIndex tech = root->index(3, 0);
  // The display text and the accessible name are the raw name; the tooltip holds it escaped, so
  // markup is never rendered.
  EXPECT_EQ(tech.data().toString(), Q("<b>Tech</b>"));
  EXPECT_TRUE(tech.data(Qt::ToolTipRole).toString().contains(Q("&lt;b&gt;Tech&lt;/b&gt;")));
  auto* staff = view->browserDelegate()->column(1)->model();
  EXPECT_TRUE(staff->index(3, 0).data(Qt::ToolTipRole).toString().contains(Q("&lt;i&gt;Bob")));
  EXPECT_EQ(view->browserDelegate()->column(1)->departmentOutline()->accessibleName(),
            Q("<b>Tech</b>"));
}

// While another page of the content pane shows, no row of the directory's
// columns reads as visible or showing to a screen reader; back in sight,
// the rows within the columns' rectangles do again.
TEST_F(EnterpriseViewTest, RowsOfTheHiddenDirectoryAreNotShowing) {
  // Showing the second page hides the directory; its rows must then all report invisible, and the
  // same count must come back once the page returns.
  QStackedWidget pages;
  pages.resize(700, 360);
  auto directory = Make();
  EnterpriseViewController* view = directory.get();
  pages.addWidget(directory.release());
  pages.addWidget(new QWidget);
  pages.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
  Choose(view->browserDelegate(), 0, "R2");
  QCoreApplication::processEvents();
  auto shown_rows = [view] {
    int shown = 0;
    for (int c = 0; c < view->browserDelegate()->columnCount(); ++c) {
      QAccessibleInterface* column = QAccessible::queryAccessibleInterface(
          view->browserDelegate()->column(c)->departmentOutline());
      for (int i = 0; column && i < column->childCount(); ++i) {
        QAccessibleInterface* row = column->child(i);
        if (row && !row->state().invisible) ++shown;
      }
    }
    return shown;
  };
  ASSERT_EQ(view->browserDelegate()->columnCount(), 2);
  const int in_sight = shown_rows();
  // Root's five rows plus R2's five rows.
  EXPECT_GE(in_sight, 5 + 5);  // every row of both columns
  pages.setCurrentIndex(1);
  EXPECT_EQ(shown_rows(), 0);
  pages.setCurrentIndex(0);
  EXPECT_EQ(shown_rows(), in_sight);
}

// Pushes of the real enterprise service, through the observers the browser
// registers and the hop, reach its columns.
class EnterpriseViewBridgeTest : public zem_test::BridgeTest {
 protected:
  // Builds one property per id, with its parent, the name "name-" plus the id and the given
  // status, and pushes the map as the enterprise service's departments push.
  void PushDepartments(const std::vector<std::pair<std::string, std::string>>& rows,
                       int32_t status = 0) {
    MapProperty map;
    for (const auto& [id, parent] : rows) {
      Property p;
      p.SetString(kEntTagParent, parent);
      p.SetString(kEntTagDepartmentName, "name-" + id);
      p.SetInt32(kEntTagDepartmentStatus, status);
      map.SetProperty(id, p);
    }
    link_->Push(kServiceEnterprise, kEntCmdDepartmentsPush, 0, "", Marshal(map));
  }
  // Pushes one listed employee with status 0 in the given department; the columns show the account
  // with the domain appended.
  void PushEmployee(const std::string& account, const std::string& department) {
    MapProperty map;
    Property p;
    p.SetString(kEntTagDomain, "demo.zem");
    p.SetString(kEntTagName, account);
    p.SetString(kEntTagDepartment, department);
    p.SetInt32(kEntTagStatus, 0);
    p.SetInt32(kEntTagListed, 1);
    map.SetProperty(account, p);
    link_->Push(kServiceEnterprise, kEntCmdEmployeesPush, 0, "", Marshal(map));
  }
  // Packs the marshallable into a byte string, the payload Push expects.
  static std::string Marshal(const qbase::Marshallable& m) {
    qbase::PackBuffer buffer;
    qbase::Pack pack(buffer);
    m.marshal(pack);
    return std::string(buffer.data(), buffer.size());
  }
  // Flushes the link and processes events; the waits below call this repeatedly until the core
  // thread's results reach the columns.
  void Settle() {
    link_->Flush();
    Heard();
    QCoreApplication::processEvents();
  }
};

TEST_F(EnterpriseViewBridgeTest, PushedChangesReachTheColumnsOnce) {
  ASSERT_TRUE(vela_->RegisterService(new EnterpriseService()) &&
              vela_->RegisterService(new FdListService()) &&
              vela_->RegisterService(new FcListService()) &&
              vela_->RegisterService(new UInfoService()) &&
              vela_->RegisterService(new PresService()));
  // This fixture is not EnterpriseViewTest, so it turns animations off and on itself.
  EnterpriseViewDelegate::setAnimationsEnabled(false);
  EnterpriseViewController view;
  view.resize(700, 360);
  EnterpriseViewDelegate* browser = view.browserDelegate();
  PushDepartments({{"A", ""}, {"B", "A"}});
  PushEmployee("bob", "A");
  // "A" and the default department "null" at the top, once the pushes
  // have gone through the core thread.
  QStringList root;
  // The root is polled until both "A" and the default department "null" appear; the failure
  // message lists what was there.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        Settle();
        root = Rows(browser->column(0));
        return root.contains(Q("A")) && root.contains(Q("null"));
      },
      5000))
      << root.join(',').toStdString();
  browser->column(0)->selectRow(root.indexOf(Q("A")));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        Settle();
        return Rows(browser->column(1)) == QStringList{"B", "bob@demo.zem"};
      },
      5000))
      << Rows(browser->column(1)).join(',').toStdString();

  // Each employee change is heard once, however many windows listen.
  int heard = 0;
  // The observer counts employee_add posts; carol's push must produce exactly one.
  QObject counting;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_employee_add), nullptr,
      [&](const Notification&) { ++heard; }, &counting);
  PushEmployee("carol", "A");
  // Carol's presence 1 puts her before bob in A's column.
  GetService<IPresService>()->SetUserPres("carol@demo.zem", 1);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        Settle();
        return Rows(browser->column(1)) == QStringList{"B", "carol@demo.zem", "bob@demo.zem"};
      },
      5000))
      << Rows(browser->column(1)).join(',').toStdString();
  Settle();
  EXPECT_EQ(heard, 1);
  EnterpriseViewDelegate::setAnimationsEnabled(true);
}


TEST_F(EnterpriseViewBridgeTest, RemovedDepartmentsAskForAFavouriteRemovalOnlyForFavourites) {
  ASSERT_TRUE(vela_->RegisterService(new EnterpriseService()) &&
              vela_->RegisterService(new FdListService()) &&
              vela_->RegisterService(new FcListService()) &&
              vela_->RegisterService(new UInfoService()) &&
              vela_->RegisterService(new PresService()));
  EnterpriseViewController view;
  std::vector<std::pair<std::string, std::string>> many;
  // 500 top-level departments, D0 to D499; only D7 is entered in the favourites dataset.
  for (int i = 0; i < 500; ++i) many.emplace_back("D" + std::to_string(i), "");
  PushDepartments(many);
  Property favourite;
  favourite.SetString(kFdDepartmentId, "D7");
  vela_->SetDocItem(kFdListDataset, "D7", favourite, true);
  Settle();
  // Discards the frames sent so far, so only the removal's requests are counted.
  TakeSent();
  link_->SetReply(kServiceFdList, kFdCmdRemove, "");
  // The company drops all 500: one removal goes out, for the favourite.
  PushDepartments(many, kDepartmentRemoved);
  std::vector<std::string> sent;
  auto take = [&] {
    Settle();
    for (const zem_test::SentFrame& f : TakeSent())
      sent.push_back(std::to_string(f.service) + "/" + std::to_string(f.command));
    return !sent.empty();
  };
  // The request leaves from the core thread: wait for it, then for any
  // other that would follow.
  EXPECT_TRUE(QTest::qWaitFor(take, 5000));
  // A second take collects any frames that follow the first, so an extra request would fail the
  // equality below.
  take();
  EXPECT_EQ(sent, std::vector<std::string>{"402/3"});
  // The answer takes the favourite's row away, and the column follows.
  EXPECT_TRUE(QTest::qWaitFor([&] {
    Settle();
    return !Rows(view.browserDelegate()->column(0)).contains(Q("D7"));
  }, 5000));
}

}  // namespace
