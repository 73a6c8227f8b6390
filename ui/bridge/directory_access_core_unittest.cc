// The directory seam on the core with a scripted directory, favourites,
// user information and contact list (and the real presence service): an
// employee's row takes the directory's name, needs all four services of a
// row, and the favourites' changes reach their service.
#include "ui/bridge/directory_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeEnterpriseService;
using zem_test::FakeFcListService;
using zem_test::FakeFdListService;
using zem_test::FakeUInfoService;

TEST(DirectoryAccessCoreTest, EmployeeRowsAndFavourites) {
  for (bool with_contacts : {true, false}) {
    SCOPED_TRACE(with_contacts);
    FakeEnterpriseService* ent = nullptr;
    FakeFdListService* fd = nullptr;
    FakeUInfoService* uinfo = nullptr;
    CoreHarness core("alice@demo.zem", [&](IVela* vela) {
      ent = new FakeEnterpriseService();
      fd = new FakeFdListService();
      uinfo = new FakeUInfoService();
      return vela->RegisterService(ent) && vela->RegisterService(fd) &&
             vela->RegisterService(uinfo) &&
             (!with_contacts || vela->RegisterService(new FakeFcListService())) &&
             RegisterPreLoginServices();
    });
    ASSERT_TRUE(core.ok());
    DirectoryAccess& access = DirectoryAccess::current();
    ent->AddEmployee("bob", "Robert (directory)", "D");
    uinfo->rows["bob"] = {{kUInfoNickname, "Bobby"}, {kUInfoPortrait, "7"}};
    GetService<IPresService>()->SetUserPres("bob", 258);

    EXPECT_EQ(access.hasEmployeeServices(), with_contacts);
    const std::optional<EmployeeRecord> bob = access.employee("bob");
    ASSERT_EQ(bob.has_value(), with_contacts);
    if (bob) {
      EXPECT_EQ(bob->name, "Robert (directory)");  // not the nickname
      EXPECT_EQ(bob->portrait, 7);
      EXPECT_EQ(bob->presence, 258u);
    }
    // The order's key needs only the directory and the presence.
    const std::optional<EmployeeKey> key = access.employeeKey("bob");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->presence, 258u);

    access.addFavourite("D3");
    access.removeFavourite("D1");
    EXPECT_EQ(fd->calls, (std::vector<std::string>{"AddFd D3", "RemoveFd D1"}));
  }
}

}  // namespace
