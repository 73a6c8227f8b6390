#include "ui/contacts/fc_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/models/model_sources.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/util/localized_strings.h"

namespace {

using zem_test::CoreHarness;
using zem_test::FakeFcListService;
using zem_test::FakeUGroupService;

const QString kBob = QStringLiteral("bob@demo.zem");

ContactUserPtr User(const char* id) {
  return std::make_shared<ContactUser>(QString::fromLatin1(id), QString(), QString(), 1, 0);
}

// The core with scripted contact-list and group services (and the real
// user-information, signature and presence services).
class FCHelperTest : public ::testing::Test {
 protected:
  FCHelperTest()
      : core_("alice@demo.zem", [this](IVela* vela) {
          fc_ = new FakeFcListService();
          groups_ = new FakeUGroupService();
          return vela->RegisterService(fc_) && vela->RegisterService(groups_) &&
                 vela->RegisterService(new UInfoService()) &&
                 vela->RegisterService(new USignService()) && RegisterPreLoginServices();
        }) {}

  // Set by the hook, so declared before the harness.
  FakeFcListService* fc_ = nullptr;
  FakeUGroupService* groups_ = nullptr;
  CoreHarness core_;
};

TEST(FCHelperDefaultsTest, WithoutServicesReadsAnswerNothingAndChangesDoNothing) {
  CoreHarness core;  // no contact-list or group service
  ASSERT_TRUE(core.ok());
  EXPECT_EQ(FCHelper::getContactUserByIDFromDocument(kBob), nullptr);
  EXPECT_FALSE(FCHelper::getUserGroupIDs(kBob).has_value());
  EXPECT_FALSE(FCHelper::isMyContact(kBob));
  EXPECT_EQ(FCHelper::getContactGroupByIDFromDocument(QStringLiteral("0")), nullptr);
  EXPECT_FALSE(FCHelper::getAllGroupIDs().has_value());
  EXPECT_FALSE(FCHelper::getAllUserIDs().has_value());
  EXPECT_FALSE(FCHelper::hasGroupWithSameName(LocalizedString("FREQUENCY_CONTACT_USERS")));
  EXPECT_EQ(FCHelper::getValidNewGroupName(), LocalizedString("CONTACT_ADD_GROUP_DEFAULT_NAME"));
  FCHelper::addUserToFcList(kBob, QStringLiteral("1"));
  FCHelper::deleteGroup(QStringLiteral("1"), {User("bob@demo.zem")});
  FCHelper::modifyUserMemo(kBob, QStringLiteral("Bobby"));
}

TEST_F(FCHelperTest, AddingCopiesAContactAndAddsAStrangerAsANewContact) {
  ASSERT_TRUE(core_.ok());
  fc_->groups["bob@demo.zem"] = {"2"};
  FCHelper::addUserToFcList(kBob, QStringLiteral("3"));
  EXPECT_EQ(fc_->calls, std::vector<std::string>{"CopyFcToGroup bob@demo.zem 3"});

  fc_->calls.clear();
  FCHelper::addUserToFcList(QStringLiteral("carol@demo.zem"), QStringLiteral("3"));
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

TEST_F(FCHelperTest, DeletingAGroupMovesSoleGroupUsersToTheDefaultGroup) {
  ASSERT_TRUE(core_.ok());
  groups_->names = {{"5", "Work"}, {"2", "Friends"}};
  fc_->groups["only@demo.zem"] = {"5"};
  fc_->groups["both@demo.zem"] = {"2", "5"};
  fc_->groups["default@demo.zem"] = {"0", "5"};
  fc_->groups["moved@demo.zem"] = {"2"};  // left the group since it was shown
  FCHelper::deleteGroup(QStringLiteral("5"), {User("only@demo.zem"), User("both@demo.zem"),
                                              User("default@demo.zem"), User("moved@demo.zem")});
  EXPECT_EQ(fc_->calls, (std::vector<std::string>{
                            "MoveFcToGroup only@demo.zem 5 0",
                            "DeleteFcFromGroup both@demo.zem 5",
                            "DeleteFcFromGroup default@demo.zem 5",
                            "DeleteFcFromGroup moved@demo.zem 5",
                        }));
  EXPECT_EQ(groups_->calls, std::vector<std::string>{"DeleteGroup 5"});
}

TEST_F(FCHelperTest, GroupsAreListedByNameWithTheDefaultGroupFirst) {
  ASSERT_TRUE(core_.ok());
  groups_->names = {{"1", "Work"}, {"2", "Friends"}, {"3", "work"}};
  EXPECT_EQ(FCHelper::getAllGroupIDs(), (QStringList{"0", "2", "1", "3"}));
  EXPECT_EQ(groups_->calls, std::vector<std::string>{"GetGroupIds 1"});

  auto fallback = FCHelper::getContactGroupByIDFromDocument(QStringLiteral("0"));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->groupName, LocalizedString("FREQUENCY_CONTACT_USERS"));
  EXPECT_TRUE(groups_->asked_names.empty());  // "0" has no stored name
  auto missing = FCHelper::getContactGroupByIDFromDocument(QStringLiteral("9"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->groupName, QString());
}

TEST_F(FCHelperTest, GroupNamesCompareExactlyAndNewNamesCountUp) {
  ASSERT_TRUE(core_.ok());
  const QString base = LocalizedString("CONTACT_ADD_GROUP_DEFAULT_NAME");
  ASSERT_FALSE(base.isEmpty());
  groups_->names = {{"1", "Friends"}};
  EXPECT_TRUE(FCHelper::hasGroupWithSameName(QStringLiteral("Friends")));
  EXPECT_FALSE(FCHelper::hasGroupWithSameName(QStringLiteral("friends")));
  EXPECT_FALSE(FCHelper::hasGroupWithSameName(QStringLiteral("Friends ")));
  EXPECT_TRUE(FCHelper::hasGroupWithSameName(LocalizedString("FREQUENCY_CONTACT_USERS")));

  const struct {
    std::vector<QString> taken;
    QString answer;
  } cases[] = {
      {{}, base},
      {{base}, base + "1"},
      {{base, base + "1"}, base + "2"},
      {{base + "1"}, base},
      {{base.toLower()}, base},  // another case is another name
  };
  for (const auto& c : cases) {
    groups_->names.clear();
    int id = 1;
    for (const QString& name : c.taken) groups_->names[std::to_string(id++)] = name.toStdString();
    EXPECT_EQ(FCHelper::getValidNewGroupName(), c.answer) << c.answer.toStdString();
  }
}

TEST_F(FCHelperTest, ContactsAndTheirChanges) {
  ASSERT_TRUE(core_.ok());
  fc_->groups["bob@demo.zem"] = {"2", "0"};
  GetService<IPresService>()->SetUserPres("bob@demo.zem", 1);
  EXPECT_EQ(FCHelper::getUserGroupIDs(kBob), (QStringList{"2", "0"}));
  EXPECT_EQ(FCHelper::getUserGroupIDs(QStringLiteral("carol@demo.zem")), QStringList());
  EXPECT_TRUE(FCHelper::isMyContact(kBob));
  EXPECT_FALSE(FCHelper::isMyContact(QStringLiteral("carol@demo.zem")));
  ModelSources::setCurrent(nullptr);
  EXPECT_TRUE(ModelSources::current().isMyContact(kBob));
  EXPECT_EQ(FCHelper::getAllUserIDs(), QStringList{kBob});

  auto user = FCHelper::getContactUserByIDFromDocument(kBob);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->userID, kBob);
  EXPECT_EQ(user->onlineState, 1u);

  FCHelper::modifyUserMemo(kBob, QString());
  FCHelper::modifyUserMemo(kBob, QStringLiteral("Bö"));
  FCHelper::moveFcToGroup(kBob, QStringLiteral("2"), QStringLiteral("4"));
  FCHelper::deleteFc(kBob, QStringLiteral("2"));
  FCHelper::renameGroup(QStringLiteral("2"), QStringLiteral("Pals"));
  EXPECT_EQ(fc_->calls, (std::vector<std::string>{
                            "SetFcMemo bob@demo.zem ",  // an empty memo is sent too
                            "SetFcMemo bob@demo.zem B\xC3\xB6",
                            "MoveFcToGroup bob@demo.zem 2 4",
                            "DeleteFcFromGroup bob@demo.zem 2",
                        }));
  EXPECT_EQ(groups_->calls, std::vector<std::string>{"RenameGroup 2 Pals"});
}

}  // namespace
