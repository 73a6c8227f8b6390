/*
 * Tests CompanyData on small JSON fixtures: sections loaded per owner and company-wide, the single
 * change log that stamps each SetRow, RemoveRow and SetEmployee with the next tag, syncs from a
 * tag, card job titles merged from the accounts' titles, refusal of malformed sections, and the
 * size and shape of the generated directory. Each test first loads Accounts from the JSON and then
 * passes the same text to Load, because the directory comes from Accounts and the sections come
 * from the text.
 */
#include "tools/standin/company_data.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/standin/accounts.h"

namespace standin {
namespace {

const char kCompany[] = R"({
  "company": {"id": 7, "name": "T", "domain": "t.zem"},
  "departments": [{"id": 1, "parent": 0, "name": "T"}, {"id": 2, "parent": 1, "name": "R&D"}],
  "accounts": [],
  "contacts": {"a@t.zem": [{"key": "b@t.zem", "fields": {"0x1910001": "memo", "0x1910003": "1"}}]},
  "groups": {"a@t.zem": [{"key": "1", "text": "Friends"}]},
  "teams": [{"key": "100", "fields": {"1": "Team"}, "list": ["a@t.zem", "b@t.zem"]}],
  "signatures": [{"key": "b@t.zem", "fields": {"2": "1"}, "items": {"0": {"1": "1", "2": "hi"}}}]
})";

TEST(CompanyDataTest, LoadsSectionsAndStampsEveryChange) {
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadJson(kCompany, &error)) << error;
  CompanyData data;
  ASSERT_TRUE(data.Load(accounts, kCompany, 0, &error)) << error;
  EXPECT_EQ(data.tag(), 1u);
  // Two departments and no generated ones, since generated_employees is 0.
  EXPECT_EQ(data.DepartmentCount(), 2u);

  auto contacts = data.Rows(kCatContacts, "a@t.zem");
  ASSERT_EQ(contacts.size(), 1u);
  EXPECT_EQ(contacts[0].key, "b@t.zem");
  EXPECT_EQ(contacts[0].fields, (Property{{0x1910001, "memo"}, {0x1910003, "1"}}));
  // b has no contacts of its own, and the section has no company-wide rows to fall back on.
  EXPECT_TRUE(data.Rows(kCatContacts, "b@t.zem").empty());  // a's own data only
  EXPECT_EQ(data.Rows(kCatTeams, "b@t.zem")[0].list.size(), 2u);  // company-wide
  // Owner "" reads the company-wide rows; the "items" object becomes a MapProperty keyed "0" with
  // fields 1 and 2.
  EXPECT_EQ(data.Rows(kCatSignatures, "")[0].items,
            (MapProperty{{"0", {{1, "1"}, {2, "hi"}}}}));
  EXPECT_EQ(data.Rows(kCatGroups, "a@t.zem")[0].text, "Friends");

  // Every change takes the next tag; a sync from a tag sees only what is newer.
  DataRow row;
  row.key = "c@t.zem";
  // Tags run 2, 3, 4 across a section and the directory because one counter serves every category;
  // the RemoveRow of an unknown key returns 0 and takes no tag, which is why SetEmployee gets 4
  // and not 5.
  EXPECT_EQ(data.SetRow(kCatContacts, "a@t.zem", row), 2u);
  EXPECT_EQ(data.RemoveRow(kCatContacts, "a@t.zem", "b@t.zem"), 3u);
  EXPECT_EQ(data.RemoveRow(kCatContacts, "a@t.zem", "nobody"), 0u);
  EXPECT_EQ(data.SetEmployee({"z", "Zed", 2, 1}), 4u);
  EXPECT_EQ(data.tag(), 4u);
  // Since 1, both changed rows come back in key order, and the removed b row is included because
  // since is above 0.
  auto since1 = data.Rows(kCatContacts, "a@t.zem", 1);
  ASSERT_EQ(since1.size(), 2u);
  EXPECT_EQ(since1[0].key, "b@t.zem");
  EXPECT_TRUE(since1[0].removed);
  EXPECT_EQ(since1[1].key, "c@t.zem");
  EXPECT_EQ(data.Rows(kCatContacts, "a@t.zem").size(), 1u);  // a full sync skips removed rows
  std::vector<std::string> employees;
  // Since 3, only z (tag 4) qualifies; its row carries E.2 the domain, E.3 its tag as decimal text
  // and E.17 its department id.
  data.EmployeeRowsSince(3, [&](const std::string& key, Property row) {
    employees.push_back(key);
    EXPECT_EQ(*FindTag(row, EnterpriseTag(2)), "t.zem");
    EXPECT_EQ(*FindTag(row, EnterpriseTag(3)), "4");
    EXPECT_EQ(*FindTag(row, EnterpriseTag(17)), "2");
  });
  EXPECT_EQ(employees, std::vector<std::string>{"z"});
}

// An account's "title" is its card's job title (field 9) unless the
// "cards" section gives that field for the account; the card's other fields
// stay as the section gives them.
TEST(CompanyDataTest, TheCardsJobTitleWinsOverTheAccountsTitle) {
  // a's card gives 0x200009, so "Chief" beats "Lead"; b's card lacks it, so "Developer" is added;
  // c has no card row, so one is made holding only the title; d's empty title yields no card at
  // all.
  const char kCards[] = R"({
    "company": {"id": 7, "name": "T", "domain": "t.zem"},
    "departments": [{"id": 1, "parent": 0, "name": "T"}],
    "accounts": [],
    "cards": [{"key": "a@t.zem", "fields": {"0x200003": "555", "0x200009": "Chief"}},
              {"key": "b@t.zem", "fields": {"0x200003": "556"}}]
  })";
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadJson(kCards, &error)) << error;
  for (const auto& [user, title] : std::map<std::string, std::string>{
           {"a@t.zem", "Lead"}, {"b@t.zem", "Developer"}, {"c@t.zem", "Tester"}, {"d@t.zem", ""}}) {
    Account account;
    account.user = user;
    account.name = user.substr(0, 1);
    account.department = 1;
    account.title = title;
    accounts.AddAccount(account);
  }
  CompanyData data;
  ASSERT_TRUE(data.Load(accounts, kCards, 0, &error)) << error;
  std::map<std::string, Property> cards;
  for (const DataRow& row : data.Rows(kCatCards, "")) {
    // Cards made at load time carry tag 1 like every other loaded row.
    EXPECT_EQ(row.tag, 1u) << row.key;
    cards[row.key] = row.fields;
  }
  EXPECT_EQ(cards, (std::map<std::string, Property>{
                       {"a@t.zem", {{0x200003, "555"}, {0x200009, "Chief"}}},
                       {"b@t.zem", {{0x200003, "556"}, {0x200009, "Developer"}}},
                       {"c@t.zem", {{0x200009, "Tester"}}},
                   }));
}

TEST(CompanyDataTest, RefusesMalformedSections) {
  Accounts accounts;
  CompanyData data;
  // Each input breaks one rule: a section that is neither array nor object, a row without a key, a
  // field tag that is not a number, a field value that is not text, a list entry that is not text,
  // a top level that is not an object, and text that is not JSON.
  for (const char* bad : {R"({"contacts": 5})", R"({"contacts": [{"fields": {}}]})",
                          R"({"contacts": [{"key": "x", "fields": {"memo": "y"}}]})",
                          R"({"contacts": [{"key": "x", "fields": {"1": 2}}]})",
                          R"({"teams": [{"key": "x", "list": [1]}]})", "[1, 2]", "{"}) {
    SCOPED_TRACE(bad);
    std::string error;
    EXPECT_FALSE(data.Load(accounts, bad, 0, &error));
    EXPECT_FALSE(error.empty());
  }
}

// The size knob: N employees in N/20 departments, at most six levels deep
// under the top department, Chinese and ASCII names.
TEST(CompanyDataTest, GeneratesALargeDirectory) {
  Accounts accounts;
  std::string error;
  ASSERT_TRUE(accounts.LoadJson(kCompany, &error)) << error;
  CompanyData data;
  // "" means no sections; 20000 employees give 20000 / 20 = 1000 generated departments on top of
  // the fixture's two.
  ASSERT_TRUE(data.Load(accounts, "", 20000, &error)) << error;
  EXPECT_EQ(data.EmployeeCount(), 20000u);
  EXPECT_EQ(data.DepartmentCount(), 2u + 1000u);
  std::map<std::string, std::string> parent;
  // Since 0 yields every department; E.101 is read as the parent id, and the walk below stops at
  // an empty text, which operator[] also returns for an id not in the map.
  data.DepartmentRowsSince(0, [&](const std::string& id, Property row) {
    parent[id] = *FindTag(row, EnterpriseTag(101));
  });
  int deepest = 0;
  for (const auto& [id, p] : parent) {
    int depth = 1;
    for (std::string up = p; !up.empty(); up = parent[up]) ++depth;
    deepest = std::max(deepest, depth);
  }
  EXPECT_EQ(deepest, 6);
  std::set<std::string> used_departments;
  bool chinese = false, ascii = false;
  data.EmployeeRowsSince(0, [&](const std::string&, Property row) {
    const std::string& name = *FindTag(row, EnterpriseTag(11));
    (static_cast<unsigned char>(name[0]) >= 0x80 ? chinese : ascii) = true;
    used_departments.insert(*FindTag(row, EnterpriseTag(17)));
    EXPECT_TRUE(parent.count(*FindTag(row, EnterpriseTag(17))));
  });
  EXPECT_TRUE(chinese && ascii);
  // The employees spread over exactly 1000 distinct departments.
  EXPECT_EQ(used_departments.size(), 1000u);
}

}  // namespace
}  // namespace standin
