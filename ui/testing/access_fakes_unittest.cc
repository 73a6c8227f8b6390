// The directory seams' fakes answer as the core does: the same records read
// through the fake and through the core's seam over the scripted services
// give the same text, so a window tested on a fake behaves the same on the
// core. Each fake stands in for the core's seam while it lives.
#include "ui/testing/access_fakes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/service_sets.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fake_directory_services.h"

namespace {

using namespace zem_test;

// Two teams: T1 with an owner, an administrator and a blocked member with a
// card and messages; T2 with the owner only.
void SeedTeams(std::map<std::string, FakeTeamService::Team>& teams) {
  // operator[] creates the T1 record, and the aggregate on the next line then overwrites all of
  // its fields in Team's declaration order, so the member lines after it start from an empty
  // member map.
  FakeTeamService::Team& t1 = teams["T1"];
  t1 = {"Builders", "we build", "board", "alice", 4, 1, 200, {}};
  t1.members["alice"].role = 0;
  t1.members["alice"].display_name = "Alice";
  t1.members["alice"].gender = 1;
  // Bob's record is set field by field in declaration order; the expectation in the first test
  // reads back display name Bobby, gender 2, role 1, blocked by me and not blocked in team. His
  // portrait and presence come from elsewhere, not from this record.
  t1.members["bob"] = {1, "Bobby", 2, true, false, false, "Robert", "555", "b@x", "street",
                       "memo", 1, "let me in", "join us"};
  // Carol sets only the blocked flag and keeps every other default, so default member fields are
  // compared too.
  t1.members["carol"].blocked_in_team = true;
  FakeTeamService::Team& t2 = teams["T2"];
  t2.owner = "bob";
  t2.members["bob"].role = 0;
}

// Renders a flag as "1" or "0", so each read of the seam becomes part of one string that the core
// and the fake must match exactly.
std::string B(bool b) { return b ? "1" : "0"; }

// Everything a window reads of the team service through the seam.
std::string ReadTeams(TeamAccess& a) {
  std::string out = B(a.hasCore()) + B(a.available()) + " teams:";
  for (const std::string& id : a.validTeamIds()) out += " " + id;
  out += "\n";
  // "nobody" and, below, "dave" are ids the seed never creates, so the answers for unknown teams
  // and users are compared as well.
  for (const char* id : {"T1", "T2", "nobody"}) {
    out += std::string(id) + ": " + B(a.exists(id)) + "|" + a.name(id) + "|" +
           a.description(id) + "|" + a.board(id) + "|" + a.owner(id) + "|" +
           std::to_string(a.memberLimit(id)) + "|" + std::to_string(a.msgMode(id)) + "|" +
           std::to_string(a.authType(id)) + " members:";
    for (const std::string& user : a.members(id)) out += " " + user;
    out += "\n";
    for (const char* user : {"alice", "bob", "carol", "dave"}) {
      out += std::string("  ") + user + ": " + B(a.isMember(user, id)) + "|" +
             std::to_string(a.role(user, id)) + "|" + a.displayName(user, id) + "|" +
             B(a.canSay(user, id)) + "|" + B(a.isBlockedByMe(user, id)) + "|" +
             a.requestMessage(user, id) + "|" + a.inviteMessage(user, id);
      // A member or card row is printed only when the seam returns one, so whether it is present
      // is compared along with its fields.
      if (auto m = a.member(user, id)) {
        out += " member " + m->display_name + "|" + std::to_string(m->portrait) + "|" +
               std::to_string(m->presence) + "|" + std::to_string(m->gender) + "|" +
               std::to_string(m->role) + "|" + B(m->blocked_by_me) + B(m->blocked_in_team);
      }
      if (auto c = a.card(user, id)) {
        out += " card " + c->name + "|" + c->telephone + "|" + c->email + "|" + c->address +
               "|" + c->memo + "|" + std::to_string(c->gender);
      }
      out += "\n";
    }
  }
  return out;
}

TEST(AccessFakesTest, TeamFakeReadsAsTheCoreOverTheTeamService) {
  std::string core_text;
  {
    // The services are created inside the hook, which runs during the harness's construction;
    // these pointers keep them reachable for seeding once registration has succeeded.
    FakeTeamService* team = nullptr;
    FakeUInfoService* uinfo = nullptr;
    CoreHarness core("alice", [&](IVela* vela) {
      team = new FakeTeamService();
      uinfo = new FakeUInfoService();
      // With &&, registration stops at the first failure and the hook returns false, which makes
      // core.ok() false.
      return vela->RegisterService(team) && vela->RegisterService(uinfo) &&
             RegisterPreLoginServices();
    });
    ASSERT_TRUE(core.ok());
    SeedTeams(team->teams);
    // The core reads the portrait as text "7" from the user-information row, while the fake is
    // given the number 7 directly.
    uinfo->rows["bob"][kUInfoPortrait] = "7";
    GetService<IPresService>()->SetUserPres("bob", 258);
    // The read happens inside the block, so the harness is destroyed before the fake below
    // installs itself.
    core_text = ReadTeams(TeamAccess::current());
  }
  FakeTeamAccess fake;
  SeedTeams(fake.teams);
  fake.portraits["bob"] = 7;
  fake.presences["bob"] = 258;
  EXPECT_EQ(ReadTeams(TeamAccess::current()), core_text);
  // Equal texts alone would also pass if both sides read nothing, so this checks that the core
  // really produced Bob's values: Bobby, portrait 7, presence 258, gender 2, role 1, flags 1 and
  // 0, and the card.
  EXPECT_NE(core_text.find("member Bobby|7|258|2|1|10 card Robert"), std::string::npos)
      << core_text;
}

TEST(AccessFakesTest, TeamFakeWithoutTheServiceReadsAsTheCoreWithoutIt) {
  std::string core_text;
  {
    // The harness has no hook naming the team service, so this is the core's seam without it.
    CoreHarness core;
    ASSERT_TRUE(core.ok());
    core_text = ReadTeams(TeamAccess::current());
  }
  // With the core gone, the current seam is the core's; the fake must hand that same object back
  // when it is destroyed.
  TeamAccess* core_seam = &TeamAccess::current();
  {
    FakeTeamAccess fake;
    SeedTeams(fake.teams);
    // Unavailable is the fake's way of mimicking the missing service, while its seeded teams stay
    // in memory unseen.
    fake.is_available = false;
    EXPECT_EQ(&TeamAccess::current(), &fake);
    EXPECT_EQ(ReadTeams(TeamAccess::current()), core_text);
  }
  EXPECT_EQ(&TeamAccess::current(), core_seam);
}

// Bob in groups 2 and 0, carol in 1; groups 1 "Work" and 2 "Friends".
void SeedContacts(std::map<std::string, std::vector<std::string>>& groups,
                  std::map<std::string, std::string>& names) {
  // Bob's groups are kept in insertion order, "2" before "0", and the contact expectation checks
  // them in that order.
  groups["bob"] = {"2", "0"};
  groups["carol"] = {"1"};
  names["1"] = "Work";
  names["2"] = "Friends";
}

std::string Ids(const std::optional<std::vector<std::string>>& ids) {
  // An absent list prints "none" and an empty one prints "[ ]", so the two are told apart in the
  // comparison.
  if (!ids) return "none";
  std::string out = "[";
  for (const std::string& id : *ids) out += " " + id;
  return out + " ]";
}

std::string ReadContacts(ContactAccess& a) {
  std::string out = "users " + Ids(a.allUserIds()) + " groups " + B(a.hasGroups()) +
                    Ids(a.allGroupIds()) + "\n";
  // Group "0" is one Bob belongs to but has no name, and "9" is unknown, so names for both cases
  // are compared.
  for (const char* group : {"0", "1", "2", "9"}) {
    out += std::string(group) + ": " + a.groupName(group) + "\n";
  }
  for (const char* user : {"bob", "carol", "dave"}) {
    out += std::string(user) + ": " + Ids(a.groupIdsOf(user)) + " " + B(a.isContact(user));
    if (auto c = a.contact(user)) {
      out += " " + c->show_name + "|" + c->signature + "|" + std::to_string(c->portrait) + "|" +
             std::to_string(c->presence);
    }
    out += "\n";
  }
  return out;
}

TEST(AccessFakesTest, ContactFakeReadsAsTheCoreOverTheContactServices) {
  // The same comparison runs with the contact services registered and without them; SCOPED_TRACE
  // marks which case failed.
  for (bool with_services : {true, false}) {
    SCOPED_TRACE(with_services);
    std::string core_text;
    {
      CoreHarness core("alice", [&](IVela* vela) {
        if (with_services) {
          auto* fc = new FakeFcListService();
          auto* groups = new FakeUGroupService();
          auto* uinfo = new FakeUInfoService();
          SeedContacts(fc->groups, groups->names);
          uinfo->rows["bob"] = {{kUInfoNickname, "Bobby"}, {kUInfoPortrait, "7"}};
          // The signature service is the real one, with no record for Bob, which is why the fake's
          // signature below is empty.
          if (!vela->RegisterService(fc) || !vela->RegisterService(groups) ||
              !vela->RegisterService(uinfo) || !vela->RegisterService(new USignService()))
            return false;
        }
        return RegisterPreLoginServices();
      });
      ASSERT_TRUE(core.ok());
      GetService<IPresService>()->SetUserPres("bob", 258);
      core_text = ReadContacts(ContactAccess::current());
    }
    FakeContactAccess fake;
    SeedContacts(fake.groups, fake.group_names);
    // The fields match the print order: show name, signature, portrait 7 and presence 258.
    fake.people["bob"] = {"Bobby", "", 7, 258};
    fake.has_contacts = fake.has_groups = with_services;
    EXPECT_EQ(ReadContacts(ContactAccess::current()), core_text);
    if (with_services) {
      EXPECT_NE(core_text.find("bob: [ 2 0 ] 1 Bobby||7|258"), std::string::npos) << core_text;
    }
  }
}

// D1 (rank 2) over D2; D3 a second root; bob in D2, carol in D1; D1 and D3
// favourites.
void SeedDirectory(FakeEnterpriseService& e, std::vector<std::string>& favourites) {
  // The arguments are id, name, parent and rank; an empty parent makes a root, so D1 and D3 are
  // the two roots.
  e.AddDepartment("D1", "Sales", "", 2);
  e.AddDepartment("D2", "North", "D1", 1);
  e.AddDepartment("D3", "Tech", "");
  // Rank 5 is what the directory expectation reads back as both the employee rank and the key's
  // rank.
  e.AddEmployee("bob", "Bob B.", "D2", 5);
  e.AddEmployee("carol", "Carol C.", "D1");
  favourites = {"D3", "D1"};
}


std::string ReadDirectory(DirectoryAccess& a) {
  std::string out = B(a.available()) + B(a.hasEmployeeServices()) + " roots " +
                    Ids(a.rootDepartments()) + " favourites " +
                    Ids(a.favouriteDepartments()) + "\n";
  // D9 is a department the seed never adds.
  for (const char* d : {"D1", "D2", "D3", "D9"}) {
    out += std::string(d) + ": " + a.departmentName(d) + "|" + a.parentDepartment(d) + "|" +
           std::to_string(a.departmentRank(d)) + "|" + B(a.isFavourite(d)) + " subs " +
           Ids(a.subDepartments(d)) + " staff " + Ids(a.departmentEmployees(d)) + "\n";
  }
  for (const char* user : {"bob", "carol", "dave"}) {
    out += std::string(user) + ": " + a.departmentOfUser(user) + "|" +
           std::to_string(a.employeeRank(user));
    if (auto e = a.employee(user)) {
      out += " row " + e->name + "|" + std::to_string(e->portrait) + "|" +
             std::to_string(e->presence);
    }
    if (auto k = a.employeeKey(user)) {
      out += " key " + std::to_string(k->presence) + "|" + std::to_string(k->rank);
    }
    out += "\n";
  }
  return out;
}

TEST(AccessFakesTest, DirectoryFakeReadsAsTheCoreOverTheDirectoryServices) {
  for (bool with_services : {true, false}) {
    SCOPED_TRACE(with_services);
    std::string core_text;
    {
      CoreHarness core("alice", [&](IVela* vela) {
        if (with_services) {
          auto* ent = new FakeEnterpriseService();
          auto* fd = new FakeFdListService();
          auto* uinfo = new FakeUInfoService();
          SeedDirectory(*ent, fd->ids);
          uinfo->rows["bob"][kUInfoPortrait] = "7";
          // An empty friend-list service is registered alongside the directory services.
          if (!vela->RegisterService(ent) || !vela->RegisterService(fd) ||
              !vela->RegisterService(uinfo) || !vela->RegisterService(new FakeFcListService()))
            return false;
        }
        return RegisterPreLoginServices();
      });
      ASSERT_TRUE(core.ok());
      GetService<IPresService>()->SetUserPres("bob", 258);
      core_text = ReadDirectory(DirectoryAccess::current());
    }
    FakeDirectoryAccess fake;
    SeedDirectory(fake.enterprise, fake.favourites);
    fake.portraits["bob"] = 7;
    fake.presences["bob"] = 258;
    // All three of the fake's flags follow the case, standing for the services present or absent
    // in the core.
    fake.is_available = fake.has_user_info = fake.has_favourites = with_services;
    EXPECT_EQ(ReadDirectory(DirectoryAccess::current()), core_text);
    if (with_services) {
      EXPECT_NE(core_text.find("bob: D2|5 row Bob B.|7|258 key 258|5"), std::string::npos)
          << core_text;
    }
  }
}

}  // namespace
