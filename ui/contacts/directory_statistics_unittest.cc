// The usage statistics items of the directory windows (contact list,
// company directory, contact card, team list), one table on one scripted
// core whose statistics service records what is counted: each user action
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

#include "biz/service/service_sets.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/contacts/contact_info_window_controller.h"
#include "ui/contacts/contact_view_controller.h"
#include "ui/contacts/contact_view_delegate.h"
#include "ui/enterprise/enterprise_view_controller.h"
#include "ui/team/team_list_view_controller.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/recording_stat_service.h"
#include "ui/util/vela_util.h"

namespace {

using zem_test::CoreHarness;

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
  DirectoryStatisticsTest()
      : core_(kAlice, [this](IVela* vela) {
          fc_ = new zem_test::FakeFcListService();
          groups_ = new zem_test::FakeUGroupService();
          ent_ = new zem_test::FakeEnterpriseService();
          fd_ = new zem_test::FakeFdListService();
          team_ = new zem_test::FakeTeamService();
          // Before the pre-login set, whose own statistics service then
          // stays out.
          return vela->RegisterService(new zem_test::RecordingStatService(&counted_)) &&
                 vela->RegisterService(fc_) && vela->RegisterService(groups_) &&
                 vela->RegisterService(ent_) && vela->RegisterService(fd_) &&
                 vela->RegisterService(team_) && vela->RegisterService(new UInfoService()) &&
                 RegisterPreLoginServices();
        }) {}

  void SetUp() override {
    ASSERT_TRUE(core_.ok());
    groups_->names = {{"1", "Pals"}};
    fc_->groups = {{kBob, {"0"}}};
    ent_->AddDepartment("R1", "Tech", "", 1);
    ent_->AddEmployee(kBob, "Bob", "R1");
    zem_test::FakeTeamService::Team& team = team_->teams["T1"];
    team.name = "Builders";
    team.owner = kAlice;
    team.members[kAlice].role = 0;
    team.members[kBob].role = 2;
  }

  std::vector<std::string> counted_;
  zem_test::FakeFcListService* fc_ = nullptr;
  zem_test::FakeUGroupService* groups_ = nullptr;
  zem_test::FakeEnterpriseService* ent_ = nullptr;
  zem_test::FakeFdListService* fd_ = nullptr;
  zem_test::FakeTeamService* team_ = nullptr;
  CoreHarness core_;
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
    counted_.clear();
    c.act();
    EXPECT_EQ(counted_, std::vector<std::string>{"count " + std::to_string(c.item)});
  }
  VELAUtil::setContactInfoWindowMaker(nullptr);
  VELAUtil::setTeamInfoWindowMaker(nullptr);
}

}  // namespace
