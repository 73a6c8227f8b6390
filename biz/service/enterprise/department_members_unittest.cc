// The department member set against std::set<std::string>: the same ids in
// the same order after any mix of inserts and erases, in and out of order,
// across the points where its log and its erased marks are settled.
#include "biz/service/enterprise/department_members.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Ids(DepartmentMembers& members) {
  std::vector<std::string> out;
  members.AppendTo(&out);
  return out;
}

// The changes of one id that the sorted part does not hold are applied in
// the order made, whatever the order of the ids around them.
TEST(DepartmentMembersTest, LastChangeOfAnIdWins) {
  DepartmentMembers members;
  members.Insert("b@x");
  members.Insert("d@x");
  members.Insert("a@x");  // out of order: logged
  members.Erase("c@x");   // not there: nothing
  members.Insert("c@x");
  members.Erase("c@x");
  members.Erase("a@x");
  members.Insert("a@x");
  members.Erase("d@x");   // sorted: marked
  members.Insert("d@x");  // and back
  members.Erase("b@x");
  members.Insert("a@x");  // already there
  EXPECT_EQ(Ids(members), (std::vector<std::string>{"a@x", "d@x"}));
  EXPECT_EQ(members.Size(), 2u);
  // A read settles; later changes go on from there.
  members.Erase("a@x");
  members.Insert("user10@x");
  members.Insert("user1@x");
  EXPECT_EQ(Ids(members), (std::vector<std::string>{"d@x", "user10@x", "user1@x"}));
  members.Clear();
  EXPECT_EQ(members.Size(), 0u);
  EXPECT_TRUE(Ids(members).empty());
}

// Random changes of a few thousand ids, with reads now and then, in batches
// large enough to cross every settling point: the same as a std::set.
TEST(DepartmentMembersTest, SameAsAnOrderedSet) {
  struct Case {
    int ids;      // the ids drawn from
    int changes;  // per run
    int erase_in; // one change in this many is an erase
    int read_in;  // one change in this many is followed by a read (0: never)
  };
  const Case cases[] = {
      {50, 2000, 3, 97},     // small, read often
      {3000, 20000, 4, 0},   // large, only the final read
      {3000, 20000, 2, 0},   // as many erases as inserts
      {20000, 30000, 10, 5000},
  };
  std::mt19937 random(72);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ids);
    DepartmentMembers members;
    std::set<std::string> model;
    for (int i = 0; i < c.changes; ++i) {
      const std::string id = "user" + std::to_string(random() % c.ids) + "@demo.zem";
      if (random() % c.erase_in == 0) {
        members.Erase(id);
        model.erase(id);
      } else {
        members.Insert(id);
        model.insert(id);
      }
      if (c.read_in && random() % c.read_in == 0)
        ASSERT_EQ(Ids(members), std::vector<std::string>(model.begin(), model.end()));
    }
    EXPECT_EQ(members.Size(), model.size());
    EXPECT_EQ(Ids(members), std::vector<std::string>(model.begin(), model.end()));
  }
}

}  // namespace
