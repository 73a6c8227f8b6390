// The contact seam on the core with scripted contact-list and group
// services (and the real user-information, signature and presence
// services): what it asks of the services, in their argument order, and
// the record of a new contact.
#include "ui/bridge/contact_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeFcListService;
using zem_test::FakeUGroupService;

class ContactAccessCoreTest : public ::testing::Test {
 protected:
  ContactAccessCoreTest()
      : core_("alice@demo.zem", [this](IVela* vela) {
          fc_ = new FakeFcListService();
          groups_ = new FakeUGroupService();
          return vela->RegisterService(fc_) && vela->RegisterService(groups_) &&
                 vela->RegisterService(new UInfoService()) &&
                 vela->RegisterService(new USignService()) && RegisterPreLoginServices();
        }) {}

  void SetUp() override { ASSERT_TRUE(core_.ok()); }
  ContactAccess& Access() { return ContactAccess::current(); }

  // Set by the hook, so declared before the harness.
  FakeFcListService* fc_ = nullptr;
  FakeUGroupService* groups_ = nullptr;
  CoreHarness core_;
};

TEST_F(ContactAccessCoreTest, ANewContactIsOneRowWithItsGroup) {
  Access().addContact("carol@demo.zem", "3");
  EXPECT_EQ(fc_->calls, std::vector<std::string>{"AddFc callback"});
  // Map: count, then (varstr key, Property); one field 0x1910003 = "3".
  const std::string expected("\x01\x00\x00\x00"
                             "\x0E\x00" "carol@demo.zem"
                             "\x01\x00\x00\x00" "\x03\x00\x91\x01" "\x01\x00" "3",
                             31);
  qbase::PackBuffer buffer;
  qbase::Pack pack(buffer);
  fc_->last_added.marshal(pack);
  EXPECT_EQ(std::string(pack.data(), pack.size()), expected);
}

TEST_F(ContactAccessCoreTest, GroupsAreAskedByName) {
  groups_->names = {{"1", "Work"}, {"2", "Friends"}, {"3", "work"}};
  EXPECT_EQ(Access().allGroupIds(), (std::vector<std::string>{"0", "2", "1", "3"}));
  EXPECT_EQ(groups_->calls, std::vector<std::string>{"GetGroupIds 1"});
}

TEST_F(ContactAccessCoreTest, ChangesPassArgumentsInTheServicesOrder) {
  Access().copyToGroup("bob@demo.zem", "3");
  Access().setMemo("bob@demo.zem", "");
  Access().setMemo("bob@demo.zem", "B\xC3\xB6");
  Access().moveToGroup("bob@demo.zem", "2", "4");
  Access().setGroups("bob@demo.zem", "0,7");
  Access().deleteFromGroup("bob@demo.zem", "2");
  Access().renameGroup("2", "Pals");
  Access().deleteGroup("5");
  Access().addGroup("New");
  EXPECT_EQ(fc_->calls, (std::vector<std::string>{
                            "CopyFcToGroup bob@demo.zem 3",
                            "SetFcMemo bob@demo.zem ",  // an empty memo is sent too
                            "SetFcMemo bob@demo.zem B\xC3\xB6",
                            "MoveFcToGroup bob@demo.zem 2 4",
                            "SetFcGroupIds bob@demo.zem 0,7",
                            "DeleteFcFromGroup bob@demo.zem 2",
                        }));
  EXPECT_EQ(groups_->calls,
            (std::vector<std::string>{"RenameGroup 2 Pals", "DeleteGroup 5", "AddGroup New"}));
}

}  // namespace
