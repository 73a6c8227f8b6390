// The usage statistics items of the directory windows (contact list,
// company directory, contact card, team list), one table on the directory
// seams' fakes and a statistics fake that records what is counted: each user action
// counts its own item once, also where it finds nothing to act on.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/contacts/contact_info_window_controller.h"
#include "ui/contacts/contact_view_controller.h"
#include "ui/contacts/contact_view_delegate.h"
#include "ui/enterprise/enterprise_view_controller.h"
#include "ui/team/team_list_view_controller.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fakes.h"
#include "ui/util/vela_util.h"

namespace {

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";

// The action of |menu| whose data is |tag|, or whose object name is |name|.
QAction* ItemOf(QMenu* menu, int tag, const char* name = nullptr) {
  for (QAction* a : menu->actions()) {
    if (name ? a->objectName() == QLatin1String(name) : a->data().toInt() == tag) return a;
  }
  ADD_FAILURE() << "no item " << (name ? name : std::to_string(tag));
  return nullptr;
}

class DirectoryStatisticsTest : public ::testing::Test {
 protected:
  DirectoryStatisticsTest() {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = kAlice;
    stats_.available = true;
    contacts_.group_names = {{"1", "Pals"}};
    contacts_.groups = {{kBob, {"0"}}};
    directory_.enterprise.AddDepartment("R1", "Tech", "", 1);
    directory_.enterprise.AddEmployee(kBob, "Bob", "R1");
    zem_test::FakeTeamAccess::Team& team = team_.teams["T1"];
    team.name = "Builders";
    team.owner = kAlice;
    team.members[kAlice].role = 0;
    team.members[kBob].role = 2;
  }

  zem_test::FakeCoreSession session_;
  zem_test::FakeStatCounters stats_;
  zem_test::FakeContactAccess contacts_;
  zem_test::FakeDirectoryAccess directory_;
  zem_test::FakeTeamAccess team_;
  zem_test::ScriptedPrompts prompts_;  // every question answered "Cancel"
};

TEST_F(DirectoryStatisticsTest, EachActionCountsItsItem) {
  VELAUtil::setContactInfoWindowMaker([](const QString&) -> QWidget* { return nullptr; });
  VELAUtil::setTeamInfoWindowMaker([](const QString&, int) -> QWidget* { return nullptr; });
  ContactViewController contacts;
  EnterpriseViewController directory;
  ContactInfoWindowController card(QString::fromLatin1(kBob));
  TeamViewController teams;
  teams.resize(400, 300);
  teams.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&teams));
  DepartmentOutlineViewController* root = directory.browserDelegate()->column(0);
  // Rows of the directory's root column: header, hint, header, R1.
  const int r1 = 3;

  const struct {
    const char* what;
    std::function<void()> act;
    uint32_t item;
  } cases[] = {
      // Contact list: the contact and group menus (nothing clicked: the
      // item is still counted), the double action.
      {"contact double action", [&] { contacts.onContactsDoubleClicked(); }, 34032},
      {"delete contact", [&] { ItemOf(contacts.contactMenu(), 0, "CONTACT_MENU_DELETE_CONTACT")->trigger(); }, 34024},
      {"set remark", [&] { ItemOf(contacts.contactMenu(), 0, "CONTACT_MENU_SET_REMARK")->trigger(); }, 34025},
      {"view card", [&] { ItemOf(contacts.contactMenu(), 0, "CONTACT_MENU_VIEW_INFO")->trigger(); }, 34027},
      {"chat history", [&] { ItemOf(contacts.contactMenu(), 0, "CONTACT_MENU_CHAT_HISTORY")->trigger(); }, 34028},
      {"file history", [&] { ItemOf(contacts.contactMenu(), 0, "CONTACT_MENU_FILE_HISTORY")->trigger(); }, 34029},
      {"delete group", [&] { ItemOf(contacts.groupMenu(), kGroupMenuDelete)->trigger(); }, 34030},
      {"add group", [&] { ItemOf(contacts.groupMenu(), kGroupMenuAdd)->trigger(); }, 34031},
      // Company directory: the favourite items, the refresh, the double
      // action.
      {"add favourite",
       [&] { ItemOf(directory.menuForRow(root, r1), EnterpriseViewController::kAddToFdTag)->trigger(); },
       34020},
      {"remove favourite", [&] { directory.onRemoveFdMenuClicked(); }, 34020},
      {"refresh", [&] { directory.refreshButton()->click(); }, 34021},
      {"employee double action", [&] { directory.onEmployeeDoubleClicked(root); }, 34022},
      // Contact card: the memo sent.
      {"memo", [&] { card.modifyMemo(QStringLiteral("Bobby")); }, 34026},
      // Team list: the search button, a row's member button, the
      // manage-members item, opening a chat by Return.
      {"search team",
       [&] {
         teams.searchButton()->click();
         if (QWidget* sheet = teams.searchController()) sheet->close();
       },
       34034},
      {"member button",
       [&] {
         teams.selectRow(0);
         teams.teamMemberButton()->click();
         if (QWidget* popup = teams.memberPopup()) popup->close();
       },
       34035},
      {"manage members",
       [&] {
         teams.setClickedRow(0);
         ItemOf(teams.teamMenu(), kTeamMenuManageMembers)->trigger();
       },
       34037},
      {"open team chat",
       [&] {
         teams.selectRow(0);
         teams.teamTableView()->setFocus();
         QTest::keyClick(teams.teamTableView(), Qt::Key_Return);
       },
       34038},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stats_.sent.clear();
    c.act();
    EXPECT_EQ(stats_.sent, std::vector<std::string>{"count " + std::to_string(c.item)});
  }
  VELAUtil::setContactInfoWindowMaker(nullptr);
  VELAUtil::setTeamInfoWindowMaker(nullptr);
}

}  // namespace
