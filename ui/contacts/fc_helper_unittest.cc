// FCHelper's rules and models over a fake contact seam: the defaults
// without the services, copying a listed contact, what a deleted group's
// members become, the default group's name, new group names and where each
// change goes. What the seam asks of the services is
// ui/bridge/contact_access_core_unittest.cc's.
#include "ui/contacts/fc_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/util/marshall.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/common/localized_strings.h"
#include "ui/models/model_sources.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::FakeContactAccess;

// The id as a QString for FCHelper; the fake's maps key the same id as a std::string.
const QString kBob = QStringLiteral("bob@demo.zem");

// A shown user carrying only its id. In these tests, deleteGroup's choices follow the fake's
// stored groups, not this object.
ContactUserPtr User(const char* id) {
  return std::make_shared<ContactUser>(QString::fromLatin1(id), QString(), QString(), 1, 0);
}

class FCHelperTest : public ::testing::Test {
 protected:
  // A new fake for each test; FCHelper's static calls reach it, and each change is recorded in
  // calls as one text line naming the operation and its arguments.
  FakeContactAccess contacts_;
};

TEST_F(FCHelperTest, WithoutServicesReadsAnswerNothingAndChangesDoNothing) {
  // The fake still holds bob in group 1, so every default answer below comes from the missing
  // services, not from missing data. Even the default group's name is not found, and the new group
  // name is the bare base.
  contacts_.groups["bob@demo.zem"] = {"1"};
  contacts_.group_names["1"] = "Work";
  contacts_.has_contacts = contacts_.has_groups = false;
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
  // No change reached the fake.
  EXPECT_TRUE(contacts_.calls.empty());
}

TEST_F(FCHelperTest, AddingCopiesAContactAndAddsAStrangerAsANewContact) {
  // bob is already in group 2, so adding him to 3 copies him; carol has no groups and becomes a
  // new contact of 3.
  contacts_.groups["bob@demo.zem"] = {"2"};
  FCHelper::addUserToFcList(kBob, QStringLiteral("3"));
  FCHelper::addUserToFcList(QStringLiteral("carol@demo.zem"), QStringLiteral("3"));
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{"copyToGroup bob@demo.zem 3",
                                                       "addContact carol@demo.zem 3"}));
}

TEST_F(FCHelperTest, DeletingAGroupMovesSoleGroupUsersToTheDefaultGroup) {
  // Each user is treated by the groups stored now. only@ has 5 alone and moves to 0. both@ and
  // default@ hold another group besides 5 and are only taken out. moved@ no longer has 5 but is
  // not a sole member either, so it is taken out too. The group itself goes after all its users.
  contacts_.group_names = {{"5", "Work"}, {"2", "Friends"}};
  contacts_.groups["only@demo.zem"] = {"5"};
  contacts_.groups["both@demo.zem"] = {"2", "5"};
  contacts_.groups["default@demo.zem"] = {"0", "5"};
  contacts_.groups["moved@demo.zem"] = {"2"};  // left the group since it was shown
  FCHelper::deleteGroup(QStringLiteral("5"), {User("only@demo.zem"), User("both@demo.zem"),
                                              User("default@demo.zem"), User("moved@demo.zem")});
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{
                                 "moveToGroup only@demo.zem 5 0",
                                 "deleteFromGroup both@demo.zem 5",
                                 "deleteFromGroup default@demo.zem 5",
                                 "deleteFromGroup moved@demo.zem 5",
                                 "deleteGroup 5",
                             }));
}

TEST_F(FCHelperTest, GroupsAreListedByNameWithTheDefaultGroupFirst) {
  contacts_.group_names = {{"1", "Work"}, {"2", "Friends"}, {"3", "work"}};
  // Byte-wise ascending order: "Friends" < "Work" < "work", because uppercase letters sort before
  // lowercase, giving 2, 1, 3 after "0".
  EXPECT_EQ(FCHelper::getAllGroupIDs(), (QStringList{"0", "2", "1", "3"}));

  // The default group shows its own name, whatever a row of "0" held.
  contacts_.group_names["0"] = "stored";
  auto fallback = FCHelper::getContactGroupByIDFromDocument(QStringLiteral("0"));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->groupName, LocalizedString("FREQUENCY_CONTACT_USERS"));
  // An id without a row still yields a group object, with an empty name.
  auto missing = FCHelper::getContactGroupByIDFromDocument(QStringLiteral("9"));
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->groupName, QString());
}

TEST_F(FCHelperTest, GroupNamesCompareExactlyAndNewNamesCountUp) {
  const QString base = LocalizedString("CONTACT_ADD_GROUP_DEFAULT_NAME");
  ASSERT_FALSE(base.isEmpty());
  contacts_.group_names = {{"1", "Friends"}};
  // The whole text is compared, so another case or a trailing space makes another name.
  EXPECT_TRUE(FCHelper::hasGroupWithSameName(QStringLiteral("Friends")));
  EXPECT_FALSE(FCHelper::hasGroupWithSameName(QStringLiteral("friends")));
  EXPECT_FALSE(FCHelper::hasGroupWithSameName(QStringLiteral("Friends ")));
  EXPECT_TRUE(FCHelper::hasGroupWithSameName(LocalizedString("FREQUENCY_CONTACT_USERS")));

  // Each case lists the names taken and the name expected. With base and base + "1" taken, the
  // first free number is 2; with only base + "1" taken, base itself is free.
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
    // Each case starts from no groups; the taken names get ids from "1" in order.
    contacts_.group_names.clear();
    int id = 1;
    for (const QString& name : c.taken) {
      contacts_.group_names[std::to_string(id++)] = name.toStdString();
    }
    EXPECT_EQ(FCHelper::getValidNewGroupName(), c.answer) << c.answer.toStdString();
  }
}

TEST_F(FCHelperTest, ContactsAndTheirChanges) {
  // bob's groups keep their stored order, "2" before "0". carol, not a contact, gets an empty list
  // rather than nullopt.
  contacts_.groups["bob@demo.zem"] = {"2", "0"};
  // The fields are the nickname, signature, portrait and online state, as the checks below read
  // them back.
  contacts_.people["bob@demo.zem"] = {"Bobby", "at lunch", 7, 1};
  EXPECT_EQ(FCHelper::getUserGroupIDs(kBob), (QStringList{"2", "0"}));
  EXPECT_EQ(FCHelper::getUserGroupIDs(QStringLiteral("carol@demo.zem")), QStringList());
  EXPECT_TRUE(FCHelper::isMyContact(kBob));
  EXPECT_FALSE(FCHelper::isMyContact(QStringLiteral("carol@demo.zem")));
  ModelSources::setCurrent(nullptr);  // the models' sources read the same seam
  EXPECT_TRUE(ModelSources::current().isMyContact(kBob));
  EXPECT_FALSE(ModelSources::current().isMyContact(QStringLiteral("carol@demo.zem")));
  EXPECT_EQ(FCHelper::getAllUserIDs(), QStringList{kBob});

  auto user = FCHelper::getContactUserByIDFromDocument(kBob);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->userID, kBob);
  EXPECT_EQ(user->nickname, QStringLiteral("Bobby"));
  EXPECT_EQ(user->signature, QStringLiteral("at lunch"));
  EXPECT_EQ(user->portrait, 7);
  EXPECT_EQ(user->onlineState, 1u);
  // Without the user services the lookup is null, even though bob is a contact.
  contacts_.has_user_services = false;
  EXPECT_EQ(FCHelper::getContactUserByIDFromDocument(kBob), nullptr);

  FCHelper::modifyUserMemo(kBob, QString());
  // The memo reaches the fake as UTF-8 bytes.
  FCHelper::modifyUserMemo(kBob, QStringLiteral("Bö"));
  FCHelper::moveFcToGroup(kBob, QStringLiteral("2"), QStringLiteral("4"));
  FCHelper::deleteFc(kBob, QStringLiteral("2"));
  FCHelper::renameGroup(QStringLiteral("2"), QStringLiteral("Pals"));
  FCHelper::addGroup(QStringLiteral("New"));
  // Each change passes its arguments straight to one call, in order.
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{
                                 "setMemo bob@demo.zem ",  // an empty memo is sent too
                                 "setMemo bob@demo.zem B\xC3\xB6",
                                 "moveToGroup bob@demo.zem 2 4",
                                 "deleteFromGroup bob@demo.zem 2",
                                 "renameGroup 2 Pals",
                                 "addGroup New",
                             }));
}

}  // namespace
