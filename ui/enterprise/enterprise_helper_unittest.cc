// EnterpriseHelper over a fake directory seam, and the department lists it
// fills: the directory's order, the path of a user's department, what a row
// shows of an employee, and how often a list reads the ranks. What the seam
// asks of the services is ui/bridge/directory_access_core_unittest.cc's.
#include "ui/enterprise/enterprise_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "ui/common/std_text.h"
#include "ui/models/department.h"
#include "ui/models/model_sources.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using zem_test::FakeDirectoryAccess;
using zem_test::FakeEnterpriseService;

using zem_text::Q;

// Reduces a list to its ids so a test can compare order alone.
QStringList Ids(const std::vector<ContactUserPtr>& users) {
  QStringList out;
  for (const auto& u : users) out << u->userID;
  return out;
}

QStringList Ids(const std::vector<DepartmentPtr>& departments) {
  QStringList out;
  for (const auto& d : departments) out << d->departmentID();
  return out;
}

// The directory, favourites, portraits and presence in memory; the models'
// sources are the core's, reading the same seam.
class EnterpriseHelperTest : public ::testing::Test {
 protected:
  // Resets ModelSources before each test so a source left by another test does not carry over.
  EnterpriseHelperTest() { ModelSources::setCurrent(nullptr); }

  void SetPresence(const char* user, uint32_t state) { access_.presences[user] = state; }

  FakeDirectoryAccess access_;
  // Points into access_, so departments and employees added here are what the seam answers.
  FakeEnterpriseService* ent_ = &access_.enterprise;
};

// Every service flag is off, so each read must answer its empty value and no change or sync may
// reach the seam, which leaves |calls| empty.
TEST_F(EnterpriseHelperTest, WithoutServicesReadsAnswerEmptyAndChangesDoNothing) {
  ent_->AddDepartment("D1", "Sales", "", 3);
  ent_->AddEmployee("bob", "Bob", "D1", 2);
  access_.favourites = {"D1"};
  access_.is_available = access_.has_presence = access_.has_user_info = false;
  access_.has_favourites = access_.has_timetag = false;
  EXPECT_EQ(nullptr, EnterpriseHelper::getContactUserByIDFromDocument(Q("bob")));
  EXPECT_EQ(nullptr, EnterpriseHelper::getDepartmentInfoByIDFromDocument(Q("D1")));
  EXPECT_TRUE(EnterpriseHelper::getDepartmentEmployees(Q("D1")).isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getSubDepartments(Q("D1")).isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getRootDepartments().isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getAllFrequencyDepartments().isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getFullDeptPathOfUser(Q("bob")).isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getDepartmentIDOfUser(Q("bob")).isNull());
  EXPECT_TRUE(EnterpriseHelper::getParentDepartmentID(Q("D1")).isNull());
  EXPECT_FALSE(EnterpriseHelper::isDepartmentInFavorate(Q("D1")));
  EXPECT_EQ(0u, EnterpriseHelper::getDepartmentRank(Q("D1")));
  EXPECT_EQ(0, EnterpriseHelper::countDepartmentEmployees(Q("D1")));
  EXPECT_FALSE(SyncEnterpriseDirectory());
  EnterpriseHelper::addDepartmentToFd(Q("D1"));
  EnterpriseHelper::removeDepartmentFromFd(Q("D1"));
  EXPECT_TRUE(access_.calls.empty());
  // Only the ids decide.
  EXPECT_EQ(1, EnterpriseHelper::compareEmployee(Q("a"), Q("b")));
  // Reverse of the pair above: "b" sorts after "a", so -1.
  EXPECT_EQ(-1, EnterpriseHelper::compareDepartment(Q("b"), Q("a")));
}

// Each case rebuilds the directory with |a| and |b| as both employees and departments of the same
// rank, so presence can only change the employee result. Example: the first case, presence 2
// against 0, gives +1 for employees despite rank 0 against 9, but -1 for departments. 0x80000001
// beats 5 as unsigned. "10" sorts before "9" as text, so +1.
TEST_F(EnterpriseHelperTest, ComparisonsFollowPresenceThenUnsignedRankThenIdText) {
  struct Case {
    const char* what;
    const char *a, *b;
    uint32_t pres_a, pres_b, rank_a, rank_b;
    int employee, department;  // compareEmployee(a, b), compareDepartment(a, b)
  };
  const Case cases[] = {
      {"hidden counts as present", "a", "b", 2, 0, 0, 9, 1, -1},
      {"busy counts as present", "a", "b", 0, 257, 9, 0, -1, 1},
      {"both present: rank decides", "a", "b", 1, 258, 3, 5, -1, -1},
      {"rank above 2^31 is large", "a", "b", 0, 0, 0x80000001u, 5, 1, 1},
      {"equal rank: the smaller id text first", "10", "9", 0, 0, 4, 4, 1, 1},
      {"equal rank, other way", "9", "10", 1, 1, 4, 4, -1, -1},
      {"same id", "a", "a", 0, 0, 4, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ent_->employees.clear();
    ent_->departments.clear();
    ent_->AddEmployee(c.a, "", "D", c.rank_a);
    ent_->AddDepartment(c.a, "", "", c.rank_a);
    // With the same id on both sides, adding it twice would duplicate the entries, so only one is
    // added.
    if (std::string(c.a) != c.b) {
      ent_->AddEmployee(c.b, "", "D", c.rank_b);
      ent_->AddDepartment(c.b, "", "", c.rank_b);
    }
    SetPresence(c.a, c.pres_a);
    SetPresence(c.b, c.pres_b);
    EXPECT_EQ(c.employee, EnterpriseHelper::compareEmployee(Q(c.a), Q(c.b)));
    EXPECT_EQ(c.department, EnterpriseHelper::compareDepartment(Q(c.a), Q(c.b)));
  }
}

TEST_F(EnterpriseHelperTest, PathRunsFromTheTopAndEndsAtADepartmentSeenBefore) {
  ent_->AddDepartment("top", "Top", "");
  ent_->AddDepartment("mid", "Mid", "top");
  ent_->AddDepartment("low", "Low", "mid");
  // The p and q cycle checks that the walk ends instead of looping.
  ent_->AddDepartment("p", "P", "q");  // p and q are each other's parent
  ent_->AddDepartment("q", "Q", "p");
  ent_->AddEmployee("bob", "Bob", "low");
  ent_->AddEmployee("carol", "Carol", "p");
  ent_->AddEmployee("dave", "Dave", "");
  EXPECT_EQ((QStringList{"top", "mid", "low"}), EnterpriseHelper::getFullDeptPathOfUser(Q("bob")));
  EXPECT_EQ((QStringList{"q", "p"}), EnterpriseHelper::getFullDeptPathOfUser(Q("carol")));
  // An employee with no department, or an unknown user, gives an empty path.
  EXPECT_TRUE(EnterpriseHelper::getFullDeptPathOfUser(Q("dave")).isEmpty());
  EXPECT_TRUE(EnterpriseHelper::getFullDeptPathOfUser(Q("nobody")).isEmpty());
}

// The row shows the directory name, portrait 7, and presence 258 unfolded. The seam records
// favourite changes and the sync in order, the sync with the company id E1.
TEST_F(EnterpriseHelperTest, EmployeeRowsShowTheDirectoryNameAndFavouritesGoToTheSeam) {
  ent_->AddEmployee("bob", "Robert (directory)", "D");
  access_.portraits["bob"] = 7;
  SetPresence("bob", 258);
  ContactUserPtr bob = EnterpriseHelper::getContactUserByIDFromDocument(Q("bob"));
  ASSERT_NE(nullptr, bob);
  EXPECT_EQ(Q("Robert (directory)"), bob->nickname);
  EXPECT_EQ(7, bob->portrait);
  EXPECT_EQ(258u, bob->onlineState);
  EXPECT_TRUE(bob->signature.isEmpty());
  // An id the directory does not hold: empty, not null.
  DepartmentInfoPtr unknown = EnterpriseHelper::getDepartmentInfoByIDFromDocument(Q("X"));
  ASSERT_NE(nullptr, unknown);
  EXPECT_TRUE(unknown->departmentName.isEmpty());

  access_.favourites = {"D2", "D1"};
  EXPECT_EQ((QStringList{"D2", "D1"}), EnterpriseHelper::getAllFrequencyDepartments());
  EXPECT_TRUE(EnterpriseHelper::isDepartmentInFavorate(Q("D1")));
  EXPECT_FALSE(EnterpriseHelper::isDepartmentInFavorate(QString()));
  EnterpriseHelper::addDepartmentToFd(Q("D3"));
  EnterpriseHelper::removeDepartmentFromFd(Q("D1"));
  EXPECT_EQ((std::vector<std::string>{"addFavourite D3", "removeFavourite D1"}), access_.calls);
  EXPECT_TRUE(SyncEnterpriseDirectory());
  EXPECT_EQ(access_.calls.back(), "syncDirectory E1");
}

TEST_F(EnterpriseHelperTest, DepartmentListsAreInTheDirectoryOrderReadingEachKeyOnce) {
  ent_->AddDepartment("D", "Sales", "");
  ent_->AddDepartment("9", "Nine", "D", 3);
  ent_->AddDepartment("10", "Ten", "D", 3);
  ent_->AddDepartment("big", "Big", "D", 0x90000000u);
  const char* const ids[] = {"u1", "u2", "u3", "u4", "u5", "u6"};
  const uint32_t ranks[] = {1, 5, 5, 0x80000000u, 2, 5};
  const uint32_t pres[] = {0, 0, 257, 0, 2, 1};
  for (int i = 0; i < 6; ++i) {
    ent_->AddEmployee(ids[i], ids[i], "D", ranks[i]);
    SetPresence(ids[i], pres[i]);
  }
  Department d(Q("D"));
  // 9 is 3 sub-departments plus 6 employees, counted without loading either list.
  EXPECT_EQ(9, d.countOfChildren());  // nothing read yet
  EXPECT_FALSE(d.subDepartmentsLoaded() || d.contactUsersLoaded());

  // After the counters are zeroed, 3 and 6 reads mean one rank read per item, not one per
  // comparison.
  ent_->employee_rank_reads = ent_->department_rank_reads = 0;
  // big (0x90000000) outranks rank 3; "10" comes before "9" as text. The present employees are u3,
  // u6 and u5; u3 and u6 tie on rank 5, so the id decides. The absent ones follow by rank: u4
  // (0x80000000), u2, then u1.
  EXPECT_EQ((QStringList{"big", "10", "9"}), Ids(d.subDepartments()));
  EXPECT_EQ((QStringList{"u3", "u6", "u5", "u4", "u2", "u1"}), Ids(d.contactUsers()));
  EXPECT_EQ(3, ent_->department_rank_reads);
  EXPECT_EQ(6, ent_->employee_rank_reads);

  // A single insert goes after its equals: a second "u2" lands behind the
  // first, before the lower rank.
  auto twin = std::make_shared<ContactUser>(Q("u2"), Q("twin"), QString(), 1, 0);
  // The twin compares equal to u2, since the key is read by id, so it lands after the existing u2,
  // at index 5.
  d.onAddContactUser(twin);
  EXPECT_EQ((QStringList{"u3", "u6", "u5", "u4", "u2", "u2", "u1"}), Ids(d.contactUsers()));
  EXPECT_EQ(twin, d.contactUsers()[5]);
  // u1 comes online: it moves up among the present ones by its rank.
  SetPresence("u1", 1);
  d.updateContactUser(EnterpriseHelper::getContactUserByIDFromDocument(Q("u1")));
  EXPECT_EQ((QStringList{"u3", "u6", "u5", "u1", "u4", "u2", "u2"}), Ids(d.contactUsers()));

  // A department whose rank changed is sorted in again by its new rank.
  ent_->departments["9"].rank = 0xA0000000u;
  d.insertOrRepalceSubDepartmentInfo(std::make_shared<DepartmentInfo>(Q("9"), Q("Nine!")));
  EXPECT_EQ((QStringList{"9", "big", "10"}), Ids(d.subDepartments()));
  EXPECT_EQ(Q("Nine!"), d.subDepartments()[0]->departmentName());
}

}  // namespace
