// The data-change observers: every observer against every change kind, and
// the registrations the views make reaching the store's real changes.
#include <gtest/gtest.h>

#include "base/util/property.h"
#include "ui/bridge/directory_bridge.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/bridge_fixture.h"

namespace {

using namespace zem_notify;
using Observer = void (*)(const std::string&, const std::string&, const std::set<uint32_t>&,
                          int32_t);

// The cases below read Heard() after every single observer call and expect it to hold no more than
// that call's one notification.
class DirectoryBridgeTest : public zem_test::BridgeTest {};

TEST_F(DirectoryBridgeTest, EachObserverPostsByChangeKind) {
  // One row per observer: the user-info key it should post, and the expected notification for each
  // kind, where index 4 stands for any unknown kind.
  struct Case {
    const char* observer_name;
    Observer observer;
    const char* key;  // null: posted without userInfo
    // Names posted for kinds 0, 1, 2, 3 and 4 (any other); null: nothing.
    const char* posted[5];
  };
  // The nullptr entries at index 2 are the kind-mapped observers ignoring a whole-dataset
  // replacement, while the presence and refresh rows expect a post for all five kinds.
  const Case cases[] = {
      {"fdlist", &OnFdlistDataChanged, department_id,
       {vela_notification_fdlist_update, vela_notification_fdlist_remove, nullptr,
        vela_notification_fdlist_add}},
      {"departments", &OnDepartmentDataChanged, department_id,
       {vela_notification_department_update, vela_notification_department_remove, nullptr,
        vela_notification_department_add}},
      {"employees", &OnEmployeeDataChanged, employee_id,
       {vela_notification_employee_update, vela_notification_employee_remove, nullptr,
        vela_notification_employee_add}},
      {"present (company)", &OnEmployeePresentDataChanged, employee_id,
       {vela_notification_employee_update, vela_notification_employee_update,
        vela_notification_employee_update, vela_notification_employee_update,
        vela_notification_employee_update}},
      {"entupdate", &OnDepartmentRefresh, nullptr,
       {vela_notification_department_refresh, vela_notification_department_refresh,
        vela_notification_department_refresh, vela_notification_department_refresh,
        vela_notification_department_refresh}},
      {"ugroup", &OnUGroupDataChanged, ugroup_id,
       {vela_notification_ugroup_update, vela_notification_ugroup_remove, nullptr,
        vela_notification_ugroup_add}},
      {"uinfo (own)", &OnUInfoDataChanged, uinfo_id,
       {vela_notification_uinfo_update, vela_notification_uinfo_update, nullptr,
        vela_notification_uinfo_update}},
      {"ulist", &OnUListDataChanged, ulist_id,
       {vela_notification_ulist_update, vela_notification_ulist_remove, nullptr,
        vela_notification_ulist_add}},
      {"present (contacts)", &OnUPresChanged, ulist_id,
       {vela_notification_upres_changed, vela_notification_upres_changed,
        vela_notification_upres_changed, vela_notification_upres_changed,
        vela_notification_upres_changed}},
      {"ucard", &OnUCardDataChanged, ucard_id,
       {vela_notification_ucard_update, vela_notification_ucard_update, nullptr,
        vela_notification_ucard_update}},
  };
  for (const Case& c : cases) {
    for (int32_t kind = 0; kind <= 4; ++kind) {
      SCOPED_TRACE(std::string(c.observer_name) + " kind " + std::to_string(kind));
      // The bridge's observers ignore the dataset name and tags, so only the row key "row-7" and
      // the kind affect what is posted.
      c.observer("dataset", "row-7", {1, 2}, kind);
      const auto heard = Heard();
      const char* want = c.posted[kind];
      if (!want) {
        // A kind that maps to nothing must post nothing at all, not an empty or default
        // notification.
        EXPECT_TRUE(heard.empty());
        continue;
      }
      ASSERT_EQ(1u, heard.size());
      EXPECT_EQ(QLatin1String(want), heard[0].name);
      if (!c.key) {
        // OnDepartmentRefresh posts without user info, so there is no key to check.
        EXPECT_FALSE(heard[0].has_user_info);
        continue;
      }
      EXPECT_TRUE(heard[0].has_user_info);
      // The map must hold exactly the row key, so an extra entry added by PostByKind would fail
      // here.
      EXPECT_EQ(1, heard[0].user_info.size());
      EXPECT_EQ(QStringLiteral("row-7"), heard[0].user_info.value(QLatin1String(c.key)).toString());
    }
  }
}

TEST_F(DirectoryBridgeTest, RegisteredObserversHearTheStoresChanges) {
  // Only the address of this int matters; it is the owner identity that RemoveDirectoryObservers
  // later matches.
  int owner = 0;
  // The datasets are registered with the store first so that the SetDocItem calls below reach the
  // observers.
  vela_->RegisterDataset(this, "employees", false, false, false);
  vela_->RegisterDataset(this, "uinfo", false, false, false);
  vela_->RegisterDataset(this, "present", false, false, false);
  vela_->RegisterDataset(this, "ucard", false, false, false);
  ASSERT_TRUE(AddEnterpriseObservers(&owner));
  ASSERT_TRUE(AddOwnUInfoObservers(&owner, true));
  ASSERT_TRUE(AddUCardObserver(&owner, "bob@demo.zem"));
  Property row;
  row.SetString(MakeTag(400, 1), "Carol");
  // A new "employees" row reaches OnEmployeeDataChanged as an added row and posts employee_add
  // keyed by carol. The title-pane "employees" registration follows only alice's row, so it adds
  // nothing here.
  vela_->SetDocItem("employees", "carol@demo.zem", row, true);
  vela_->SetDocItem("uinfo", "alice@demo.zem", row, true);
  // This write and the next are filtered by their registration keys: the own-uinfo observer
  // follows only alice, and the card observer only bob.
  vela_->SetDocItem("uinfo", "bob@demo.zem", row, true);  // not the own row
  vela_->SetDocItem("ucard", "carol@demo.zem", row, true);  // not the card asked for
  vela_->SetDocItem("ucard", "bob@demo.zem", row, true);
  auto heard = Heard();
  // Three writes get through: carol's employee row, alice's own uinfo row and bob's card, posted
  // in the order they were written.
  ASSERT_EQ(3u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_employee_add), heard[0].name);
  EXPECT_EQ(QStringLiteral("carol@demo.zem"), heard[0].user_info[employee_id].toString());
  EXPECT_EQ(QLatin1String(vela_notification_uinfo_update), heard[1].name);
  EXPECT_EQ(QStringLiteral("alice@demo.zem"), heard[1].user_info[uinfo_id].toString());
  EXPECT_EQ(QLatin1String(vela_notification_ucard_update), heard[2].name);
  EXPECT_EQ(QStringLiteral("bob@demo.zem"), heard[2].user_info[ucard_id].toString());
  EXPECT_TRUE(CheckUserInfo(heard[2].name, heard[2].user_info).isEmpty());

  RemoveDirectoryObservers(&owner);
  // After removal, a write that would have posted employee_add produces nothing.
  vela_->SetDocItem("employees", "dave@demo.zem", row, true);
  EXPECT_TRUE(Heard().empty());
}

// The title pane follows its own directory row as well: the name it shows
// starts with the directory's name of the employee, which a first login
// has only once the directory arrives. The main window's registration
// leaves the directory alone.
TEST_F(DirectoryBridgeTest, TheTitlePaneHearsItsOwnDirectoryRow) {
  // Two owners stand for the title pane (with signature and presence) and the main window
  // (without), so each registration can be removed on its own.
  int title = 0, main = 0;
  vela_->RegisterDataset(this, "employees", false, false, false);
  ASSERT_TRUE(AddOwnUInfoObservers(&title, true));
  ASSERT_TRUE(AddOwnUInfoObservers(&main, false));
  Property row;
  row.SetString(MakeTag(400, 1), "Alice Lin");
  vela_->SetDocItem("employees", "carol@demo.zem", row, true);  // not the own row
  // Only the title pane's "employees" observer, keyed by alice, hears this. It posts uinfo_update
  // because OnUInfoDataChanged maps an added row to update, and the single expected notification
  // shows the main window's registration added no "employees" observer.
  vela_->SetDocItem("employees", "alice@demo.zem", row, true);
  const auto heard = Heard();
  ASSERT_EQ(1u, heard.size());
  EXPECT_EQ(QLatin1String(vela_notification_uinfo_update), heard[0].name);
  EXPECT_EQ(QStringLiteral("alice@demo.zem"), heard[0].user_info[uinfo_id].toString());
  RemoveDirectoryObservers(&title);
  RemoveDirectoryObservers(&main);
}

}  // namespace
