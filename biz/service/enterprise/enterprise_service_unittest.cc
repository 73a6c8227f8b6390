// The enterprise service on the fake link: its records against bytes written
// by hand, the requests it sends, and what each push does to the tables, the
// index and the observers (dataset, key, kind), in order.
#include "biz/service/enterprise/enterprise_service.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "biz/core/testing/doc_change_record.h"
#include "biz/core/testing/fake_link_vela_test.h"
#include "biz/core/testing/test_util.h"
#include "biz/core/testing/wire_bytes.h"
#include "biz/protocol/linkframe.h"
#include "biz/service/pres/pres_service.h"
#include "biz/service/timetag/timetag_service.h"

namespace {

using zem_test::LeU32;
using zem_test::Marshal;
using zem_test::SentFrame;
using zem_test::VarStr;
using Change = std::tuple<std::string, std::string, int32_t>;  // dataset, key, kind
using Ids = std::vector<std::string>;

// The account the fake link logs in as; the enterprise row is keyed by it, as the direct write of
// E.1 under this key in DepartmentAndEmployeeRequests shows.
constexpr char kMe[] = "alice@x";

// One tag/value pair of a property bag (pairs must come in tag order).
std::string Pair(uint32_t tag, const std::string& value) { return LeU32(tag) + VarStr(value); }

// Expected bytes are built by hand from LeU32 (a 32-bit little-endian count or tag) and VarStr:
// the department request puts the enterprise id ahead of the counted id list, while the user
// request carries only the counted list.
TEST(EnterpriseRecordsTest, Bytes) {
  EXPECT_EQ(Marshal(RefreshPresDepRequest("9", {"d1", "d2"})),
            VarStr("9") + LeU32(2) + VarStr("d1") + VarStr("d2"));
  EXPECT_EQ(Marshal(RefreshPresUserRequest({"a@x"})), LeU32(1) + VarStr("a@x"));

  // ids ["d1"], map {"a@x": {P.1: "1"}}
  std::string push =
      LeU32(1) + VarStr("d1") + LeU32(1) + VarStr("a@x") + LeU32(1) + Pair(0xA0001, "1");
  // The push decodes as the counted id list followed by the map: one key, "a@x", whose property
  // holds one pair.
  RefreshPresDepResponse response;
  qbase::Unpack up(push.data(), push.size());
  up.pop(response);
  // An empty unpacker proves the record consumed exactly the pushed bytes, with nothing left over.
  EXPECT_TRUE(up.empty());
  EXPECT_EQ(response.ids_.items_, Ids{"d1"});
  EXPECT_EQ(response.rows_.GetProperty("a@x").GetString(0xA0001), "1");

  // The admin-type reply is a single 32-bit value with no tag around it.
  std::string admin = LeU32(3);
  EnterpriseAdminTypeRes res;
  qbase::Unpack admin_up(admin.data(), admin.size());
  admin_up.pop(res);
  EXPECT_EQ(res.admin_type_, 3u);

  // The count claims 5 strings but only one follows, so popping throws NException instead of
  // returning a short list.
  std::string cut = LeU32(5) + VarStr("d1");
  StringListMable list;
  qbase::Unpack cut_up(cut.data(), cut.size());
  EXPECT_THROW(cut_up.pop(list), qbase::NException);
}

// The cases show the rule: spaces and bytes below 30 do not count as visible. A byte of exactly 30
// does count, and so do UTF-8 bytes, because they compare above 127.
TEST(EnterpriseRecordsTest, VisibleText) {
  struct Case {
    const char* text;
    bool visible;
  } cases[] = {
      {"", false},      {"   ", false},        {"\x01\x1d \t\n", false},
      {"x", true},      {" \x1e", true},       // 30 is not below 30
      {"通知", true},   {" \xe5\x85\xac ", true},  // UTF-8 bytes are above 127
  };
  // Streaming the text names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(HasVisibleText(c.text), c.visible) << c.text;
}

// By default a department row is live (status 0) and carries time tag 1.
struct Dept {
  std::string id, parent;
  int status = 0;
  uint32_t tag = 1;
};
// The account is the bare name. Keys come out as "u1@x" because every pushed row has domain "x",
// and the defaults give a live, listed row named "N".
struct Emp {
  std::string account, department;
  int status = 0;
  int listed = 1;
  uint32_t tag = 1;
  std::string name = "N";
};

class EnterpriseServiceTest : public FakeLinkVelaTest {
 protected:
  // The time-tag service is registered first, because enterprise pushes record their time tags in
  // it and the enterprise-info reply leads to a sync through it. Both services wait only 1 s, so
  // silences fail fast.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FakeLinkVelaTest::SetUp());
    vela_->SetUser(kMe);
    vela_->InitLink(kMe);
    vela_->SetLoggedIn(true);
    timetag_ = new TimetagService();
    timetag_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(timetag_));
    Register();
  }

  // Registration builds the index from whatever is already stored, which lets
  // IndexFromTheStoredTables register a fresh service over old tables.
  void Register() {
    service_ = new EnterpriseService();
    service_->SetWaitSecondsForTesting(1);
    ASSERT_TRUE(vela_->RegisterService(service_));
    // Stop drops earlier watches, so a second Register does not record each change twice.
    changes_.Stop();
    changes_.Watch(vela_, kDepartmentsDataset);
    changes_.Watch(vela_, kEmployeesDataset);
  }

  // The whole batch travels as one push, keyed by department id. Each department is named "name-"
  // plus its id, which the path checks rely on.
  void PushDepartments(const std::vector<Dept>& rows) {
    MapProperty map;
    for (const Dept& d : rows) {
      Property p;
      p.SetString(kEntTagParent, d.parent);
      p.SetString(kEntTagDepartmentName, "name-" + d.id);
      p.SetInt32(kEntTagDepartmentStatus, d.status);
      p.SetUint32(kEntTagTimeTag, d.tag);
      map.SetProperty(d.id, p);
    }
    link_->Push(kServiceEnterprise, kEntCmdDepartmentsPush, 0, "", Marshal(map));
  }

  // As with departments, the batch is one push; every row gets domain "x" and its own name,
  // status, department, listed flag and time tag.
  void PushEmployees(const std::vector<Emp>& rows) {
    MapProperty map;
    for (const Emp& e : rows) {
      Property p;
      p.SetString(kEntTagDomain, "x");
      p.SetString(kEntTagName, e.name);
      p.SetInt32(kEntTagStatus, e.status);
      p.SetString(kEntTagDepartment, e.department);
      p.SetInt32(kEntTagListed, e.listed);
      p.SetUint32(kEntTagTimeTag, e.tag);
      map.SetProperty(e.account, p);
    }
    link_->Push(kServiceEnterprise, kEntCmdEmployeesPush, 0, "", Marshal(map));
  }

  // Flush delivers the queued pushes before the record is read. Take empties the record, so each
  // call sees only the changes since the previous one.
  std::vector<Change> TakeChanges() {
    link_->Flush();
    std::vector<Change> out;
    for (const zem_test::DocChange& c : changes_.Take()) out.emplace_back(c.dataset, c.key, c.kind);
    return out;
  }

  Ids Sub(const std::string& id) {
    Ids out;
    service_->GetSubDepartments(id, out);
    return out;
  }
  Ids Roots(bool with_default = true) {
    Ids out;
    service_->GetRootDepartments(out, with_default);
    return out;
  }
  Ids Members(const std::string& id, bool recursive = false) {
    Ids out;
    service_->GetDepartmentEmployees(id, out, recursive);
    return out;
  }

  // The service-400 frames sent so far: (command, body).
  std::vector<std::pair<uint16_t, std::string>> TakeSent(uint16_t service = kServiceEnterprise) {
    // Flushing first makes every frame posted so far visible before the packets are decoded and
    // filtered by service.
    link_->Flush();
    std::vector<std::pair<uint16_t, std::string>> out;
    for (const SentFrame& f : zem_test::DecodePackets(link_->TakePackets()))
      if (f.service == service) out.emplace_back(f.command, f.body);
    return out;
  }

  TimetagService* timetag_ = nullptr;
  EnterpriseService* service_ = nullptr;
  zem_test::DocChangeRecord changes_;
};

// The three observer kinds a change can carry: a row added, fields changed, or a row removed.
constexpr int32_t kAdded = kDocRowAdded, kChanged = kDocFieldsChanged, kRemoved = kDocRemoved;
const char* const kD = "departments";
const char* const kE = "employees";

TEST_F(EnterpriseServiceTest, EmptyStoreAndTheDefaultDepartment) {
  // Nothing is stored yet, so there is not even a default department.
  EXPECT_TRUE(Roots().empty());
  PushDepartments({});
  // Any department push adds the "null" default department if it is absent, even a push with no
  // rows.
  EXPECT_EQ(TakeChanges(), (std::vector<Change>{{kD, "null", kAdded}}));
  EXPECT_EQ(Roots(), Ids{"null"});
  // The default department appears among the roots only when with_default is set.
  EXPECT_TRUE(Roots(false).empty());
  EXPECT_EQ(service_->GetDepartmentName("null"), "默认部门");
  PushDepartments({});
  EXPECT_TRUE(TakeChanges().empty());  // stored once
  // With no enterprise row, the admin type reads 0 and the high flags fall back to 0x200, which is
  // 512.
  EXPECT_EQ(service_->GetAdminType(), 0);
  EXPECT_EQ(service_->GetEnterpriseFlagsHigh(), 512u);
}

// Department pushes, one after another: the index, the rows and the exact
// observer sequence of each.
TEST_F(EnterpriseServiceTest, DepartmentPushes) {
  // Each step gives one push, the exact observer sequence in order, the roots in byte order and
  // chosen child lists in arrival order. For example, C moved to B lands after B1, and when
  // reinstated it is appended after B1 again.
  struct Step {
    const char* name;
    std::vector<Dept> push;
    std::vector<Change> changes;
    Ids roots;
    std::vector<std::pair<std::string, Ids>> children;
  } steps[] = {
      {"new",
       {{"A", ""}, {"B", "A"}, {"C", "A"}},
       {{kD, "A", kAdded}, {kD, "B", kAdded}, {kD, "C", kAdded}, {kD, "null", kAdded}},
       {"A", "null"},
       {{"A", {"B", "C"}}, {"B", {}}}},
      {"moved: C from A to the end of B; D top level then under C",
       {{"B1", "B"}, {"C", "B"}, {"D", ""}},
       {{kD, "B1", kAdded}, {kD, "C", kChanged}, {kD, "D", kAdded}},
       {"A", "D", "null"},
       {{"A", {"B"}}, {"B", {"B1", "C"}}}},
      {"moved under a parent leaves the root set",
       {{"D", "C"}},
       {{kD, "D", kChanged}},
       {"A", "null"},
       {{"C", {"D"}}}},
      {"unknown parent is listed under its id",
       {{"E", "X"}},
       {{kD, "E", kAdded}},
       {"A", "null"},
       {{"X", {"E"}}}},
      {"removed: leaves its parent, its children entry goes",
       {{"C", "B", 5}},
       {{kD, "C", kRemoved}},
       {"A", "null"},
       {{"B", {"B1"}}, {"C", {}}}},
      {"reinstated",
       {{"C", "B", 0}},
       {{kD, "C", kChanged}},
       {"A", "null"},
       {{"B", {"B1", "C"}}}},
      {"other statuses are ignored",
       {{"F", "A", 3}},
       {},
       {"A", "null"},
       {{"A", {"B"}}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    PushDepartments(s.push);
    EXPECT_EQ(TakeChanges(), s.changes);
    EXPECT_EQ(Roots(), s.roots);
    for (const auto& [id, kids] : s.children) EXPECT_EQ(Sub(id), kids) << id;
    // Only the removal step also checks that C reads as flagged and that its row stays stored with
    // status "5", read back as text.
    if (std::string(s.name) == "removed: leaves its parent, its children entry goes") {
      EXPECT_FALSE(service_->IsDepartmentNotFlagged("C"));
      Property row;
      ASSERT_TRUE(vela_->GetDocItem(kDepartmentsDataset, "C", row));  // the row stays
      EXPECT_EQ(row.GetString(kEntTagDepartmentStatus), "5");
    }
  }
  // After the reinstatement step, C is no longer flagged.
  EXPECT_TRUE(service_->IsDepartmentNotFlagged("C"));
  // Status 3 on an unknown department F is ignored, so F is never stored.
  EXPECT_FALSE(vela_->HasDocItem(kDepartmentsDataset, "F"));

  // The index built again from the stored tables is the same tree.
  std::map<std::string, Ids> before;
  // The live index and a rebuild are compared only on non-empty child lists, since entries that
  // became empty need not come back after a rebuild. The arrival order B1, C must survive the
  // rebuild.
  service_->GetAllDepartmentChildren(before);
  service_->BuildDirectoryIndex();
  std::map<std::string, Ids> after;
  service_->GetAllDepartmentChildren(after);
  for (auto& [id, kids] : before)
    if (!kids.empty()) {
      EXPECT_EQ(after[id], kids) << id;
    }
  EXPECT_EQ(Roots(), (Ids{"A", "null"}));
}

// Employee pushes: new, moved, delisted, status changes, the "null"
// department, and rows that never existed.
TEST_F(EnterpriseServiceTest, EmployeePushes) {
  // Departments A and B exist first; their changes are discarded.
  PushDepartments({{"A", ""}, {"B", "A"}});
  TakeChanges();
  // Besides the members of chosen departments, each step lists the accounts that read as flagged.
  // Delisting removes an employee from its department but does not flag it (u3); status 1, 5 or
  // -99 does flag it.
  struct Step {
    const char* name;
    std::vector<Emp> push;
    std::vector<Change> changes;
    std::vector<std::pair<std::string, Ids>> members;
    Ids flagged;
  } steps[] = {
      {"new, one without a department",
       {{"u1", "A"}, {"u2", "A"}, {"u3", ""}},
       {{kE, "u1@x", kAdded}, {kE, "u2@x", kAdded}, {kE, "u3@x", kAdded}},
       {{"A", {"u1@x", "u2@x"}}, {"null", {"u3@x"}}},
       {}},
      {"moved: the list sees it leave and arrive",
       {{"u1", "B"}},
       {{kE, "u1@x", kRemoved}, {kE, "u1@x", kAdded}},
       {{"A", {"u2@x"}}, {"B", {"u1@x"}}},
       {}},
      {"status 1",
       {{"u2", "A", 1}},
       {{kE, "u2@x", kRemoved}},
       {{"A", {}}},
       {"u2@x"}},
      {"back with status 0",
       {{"u2", "A", 0}},
       {{kE, "u2@x", kAdded}},
       {{"A", {"u2@x"}}},
       {}},
      {"removed while moved leaves its old department",
       {{"u1", "A", 5}},
       {{kE, "u1@x", kRemoved}},
       {{"A", {"u2@x"}}, {"B", {}}},
       {"u1@x"}},
      {"delisted",
       {{"u3", "", 0, 0}},
       {{kE, "u3@x", kRemoved}},
       {{"null", {}}},
       {"u1@x"}},
      {"brand-new removed or delisted rows raise nothing",
       {{"n1", "A", -99}, {"n2", "A", 0, 0}},
       {},
       {{"A", {"u2@x"}}},
       {"n1@x", "u1@x"}},
      {"other statuses are ignored",
       {{"n3", "A", 2}},
       {},
       {{"A", {"u2@x"}}},
       {"n1@x", "u1@x"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    PushEmployees(s.push);
    EXPECT_EQ(TakeChanges(), s.changes);
    for (const auto& [id, users] : s.members) EXPECT_EQ(Members(id), users) << id;
    // All five accounts are checked at every step, so a flag set or cleared by mistake anywhere
    // shows up.
    for (const char* user : {"u1@x", "u2@x", "u3@x", "n1@x", "n2@x"}) {
      bool flagged = std::find(s.flagged.begin(), s.flagged.end(), user) != s.flagged.end();
      EXPECT_EQ(service_->IsEmployeeNotFlagged(user), !flagged) << user;
    }
  }
  // Removed and delisted rows stay in the table.
  EXPECT_EQ(service_->GetDepartmentIdOfUser("u3@x"), "null");
  // Field 21 was never pushed, so it reads 0 even though the row is stored.
  EXPECT_EQ(service_->GetEmployeeField21("u3@x"), 0u);
  std::string status;
  // The stored status is the pushed int32, kept as its decimal text "-99"; new row n3 with status
  // 2 was not stored at all.
  vela_->GetDocValue(kEmployeesDataset, "n1@x", kEntTagStatus, status);
  EXPECT_EQ(status, "-99");
  EXPECT_FALSE(vela_->HasDocItem(kEmployeesDataset, "n3@x"));

  // A rebuilt index agrees.
  service_->BuildDirectoryIndex();
  // After a rebuild, A still lists only u2, and u1 stays flagged from its stored status 5.
  EXPECT_EQ(Members("A"), Ids{"u2@x"});
  EXPECT_FALSE(service_->IsEmployeeNotFlagged("u1@x"));
}

// Each dataset's time tag is the largest tag seen and never shrinks. 0x80000002 beats 7, so tags
// compare unsigned; the later 9 and 4 are below 0x80000002 and 5, so nothing moves.
TEST_F(EnterpriseServiceTest, TimeTagsOnlyGrow) {
  PushDepartments({{"A", "", 0, 7}, {"B", "A", 0, 0x80000002u}});
  PushEmployees({{"u1", "A", 0, 1, 5}});
  TakeChanges();
  EXPECT_EQ(timetag_->GetTimeTag(kTagDepartments), 0x80000002u);
  EXPECT_EQ(timetag_->GetTimeTag(kTagEmployees), 5u);
  PushDepartments({{"C", "", 0, 9}});
  PushEmployees({{"u2", "A", 0, 1, 4}});
  TakeChanges();
  EXPECT_EQ(timetag_->GetTimeTag(kTagDepartments), 0x80000002u);
  EXPECT_EQ(timetag_->GetTimeTag(kTagEmployees), 5u);
}

// Getters that walk the tree: paths, top departments, recursive listings;
// a cycle in the data ends and a deep chain does not overflow the stack.
TEST_F(EnterpriseServiceTest, WalksUpAndDown) {
  // P and Q are each other's parent, a cycle that no root reaches.
  PushDepartments({{"A", ""}, {"B", "A"}, {"C", "B"}, {"B2", "A"}, {"P", "Q"}, {"Q", "P"}});
  PushEmployees({{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "B2"}, {"z", ""}, {"p", "P"}});
  TakeChanges();
  // The path walks up from C to A and joins the names top down.
  EXPECT_EQ(service_->GetFullDepartmentPath("c@x"), "name-A|name-B|name-C");
  EXPECT_EQ(service_->GetFullDepartmentPath("z@x"), "默认部门");
  EXPECT_EQ(service_->GetTopDepartmentOfUser("c@x"), "A");
  // A recursive listing takes A's own employees first, then each sub-department depth first: B
  // (b), C under B (c), then B2 (d).
  EXPECT_EQ(Members("A", true), (Ids{"a@x", "b@x", "c@x", "d@x"}));
  Ids all;
  service_->GetAllEmployees(all);
  // Roots are walked in byte order: A's subtree, then "null" with z.
  EXPECT_EQ(all, (Ids{"a@x", "b@x", "c@x", "d@x", "z@x"}));  // P and Q hang from no root

  EXPECT_EQ(Members("P", true), Ids{"p@x"});
  // Walking up from P reaches Q, whose parent P was already visited, so the walk stops and Q
  // counts as the top.
  EXPECT_EQ(service_->GetTopDepartmentOfUser("p@x"), "Q");
  EXPECT_EQ(service_->GetFullDepartmentPath("p@x"), "name-Q|name-P");

  std::vector<Dept> chain = {{"k0", ""}};
  // Each department hangs under the previous one, so k29999 sits 29999 levels below k0.
  for (int i = 1; i < 30000; ++i) chain.push_back({"k" + std::to_string(i), "k" + std::to_string(i - 1)});
  PushDepartments(chain);
  PushEmployees({{"deep", "k29999"}});
  TakeChanges();
  EXPECT_EQ(Members("k0", true), Ids{"deep@x"});
  EXPECT_EQ(service_->GetTopDepartmentOfUser("deep@x"), "k0");
}

TEST_F(EnterpriseServiceTest, EnterpriseInfo) {
  // Only failure codes reach the callback, so a success leaves the record empty.
  zem_test::CallbackRecord<int32_t> failures;
  auto callback = ParamCallback<GetEnterpriseInfoCallbackParam>(
      [&failures](const GetEnterpriseInfoCallbackParam& p) { failures.Add(p.code_); });
  // {E.1: "77", E.3: "3000000000", E.218: "0x301"}
  std::string reply = LeU32(3) + Pair(kEntTagEnterpriseId, "77") +
                      Pair(kEntTagTimeTag, "3000000000") + Pair(kEntTagFlags, "769");
  link_->SetReply(kServiceEnterprise, kEntCmdGetInfo, reply);
  link_->SetReply(kServiceTimetag, kTimetagCmdSyncByOrg, LeU32(9));
  service_->GetEnterpriseInfo("x", callback);
  RunOnCore();
  RunOnCore();
  link_->Flush();
  std::vector<SentFrame> packets = zem_test::DecodePackets(link_->TakePackets());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].command, kEntCmdGetInfo);
  // The user_id argument "x" travels under the domain tag as the request's only pair.
  EXPECT_EQ(packets[0].body, LeU32(1) + Pair(kEntTagDomain, "x"));
  EXPECT_EQ(packets[1].service, kServiceTimetag);
  qbase::Unpack sync(packets[1].body.data(), packets[1].body.size());
  EXPECT_EQ(sync.pop_varstr(), "77");  // the user-data sync for the reply's E.1
  EXPECT_EQ(service_->GetEnterpriseId(), "77");
  EXPECT_EQ(timetag_->GetTimeTag(kTagEnterprise), 3000000000u);
  EXPECT_EQ(service_->GetEnterpriseFlagsHigh(), 0x300u);
  EXPECT_TRUE(service_->IsEnterpriseFlagLowOne());
  EXPECT_TRUE(failures.Take().empty());

  // A refusal and a silence reach the callback; the row stays.
  link_->SetReply(kServiceEnterprise, kEntCmdGetInfo, LeU32(0), 404);
  service_->GetEnterpriseInfo("y", callback);
  RunOnCore();
  link_->SetSilence(kServiceEnterprise, kEntCmdGetInfo);
  service_->GetEnterpriseInfo("y", callback);
  RunOnCore();
  EXPECT_EQ(failures.Take(), (std::vector<int32_t>{404, 408}));
  EXPECT_EQ(service_->GetEnterpriseId(), "77");
}

TEST_F(EnterpriseServiceTest, DepartmentAndEmployeeRequests) {
  PushDepartments({{"A", ""}, {"B", "A"}});
  PushEmployees({{"old", "A"}});
  TakeChanges();
  // The enterprise id and the "entupdate" time tag set here are the values the department request
  // carries.
  vela_->SetDocValue(kEnterpriseDataset, kMe, kEntTagEnterpriseId, "77", false);
  timetag_->SetTimeTag(kEntUpdateDataset, 4);

  MapProperty departments;
  departments.SetProperty("B2", Property());
  departments.SetProperty("B1", Property());
  link_->SetReply(kServiceEnterprise, kEntCmdGetDepartments, Marshal(departments));
  service_->GetDepartments("77", "A");
  // The second request sends a frame (sent[1]) that is not checked further.
  service_->GetDepartments("77", "nowhere");  // no entry: nothing stored
  MapProperty employees;
  Property row;
  row.SetString(kEntTagDomain, "x");
  employees.SetProperty("new", row);
  link_->SetReply(kServiceEnterprise, kEntCmdGetEmployees, Marshal(employees));
  service_->GetEmployees("77", "A");
  service_->RefreshPresByDepartments({"A"});
  service_->RefreshPresByUsers({"u@x", "v@x"});
  RunOnCore();
  RunOnCore();
  auto sent = TakeSent();
  // Five frames in posting order: the two department requests, the employees request, presence by
  // department, and presence by users.
  ASSERT_EQ(sent.size(), 5u);
  std::string dep_body = LeU32(3) + Pair(kEntTagEnterpriseId, "77") + Pair(kEntTagTimeTag, "4") +
                         Pair(kEntTagDepartmentId, "A");
  EXPECT_EQ(sent[0], std::make_pair(uint16_t{2}, dep_body));
  EXPECT_EQ(sent[2], std::make_pair(uint16_t{3}, VarStr("77") + LeU32(1) + VarStr("A")));
  EXPECT_EQ(sent[3], std::make_pair(uint16_t{202}, VarStr("77") + LeU32(1) + VarStr("A")));
  EXPECT_EQ(sent[4], std::make_pair(uint16_t{203}, LeU32(2) + VarStr("u@x") + VarStr("v@x")));

  // A's children become exactly the reply's rows in byte order, B1 then B2; B is no longer listed
  // under A.
  EXPECT_EQ(Sub("A"), (Ids{"B1", "B2"}));
  EXPECT_TRUE(vela_->HasDocItem(kDepartmentsDataset, "B1"));
  EXPECT_EQ(Members("A"), Ids{"new@x"});
  // The employee listing becomes the reply's rows, but only the arriving employee raises a change;
  // "old" raises no removal.
  EXPECT_EQ(TakeChanges(), (std::vector<Change>{{kE, "new@x", kAdded}}));
}

TEST_F(EnterpriseServiceTest, OtherPushes) {
  zem_test::CallbackRecord<std::string> notices;
  service_->SetBroadcastMessageCallback(ParamCallback<GetBroadcastMessageCallbackParam>(
      [&notices](const GetBroadcastMessageCallbackParam& p) {
        notices.Add(p.message_.GetString(kEntTagBroadcastTitle) + "/" +
                    p.message_.GetString(kEntTagBroadcastTime));
      }));
  auto notice = [](const std::string& title, const std::string& content) {
    Property p;
    p.SetString(kEntTagBroadcastTitle, title);
    p.SetString(kEntTagBroadcastContent, content);
    p.SetString(kEntTagBroadcastTime, "t");
    return Marshal(p);
  };
  // Neither the title nor the content has visible text, so this notice never reaches the callback.
  // The next one passes on its content alone, with an empty title.
  link_->Push(kServiceEnterprise, kEntCmdBroadcast, 0, "", notice(" \x01", "  "));
  link_->Push(kServiceEnterprise, kEntCmdBroadcast, 0, "", notice("", "全体会议"));
  link_->Push(kServiceEnterprise, kEntCmdBroadcast, 0, "", notice("通知", ""), 500);

  link_->Push(kServiceEnterprise, kEntCmdAdminType, 0, "", LeU32(2));
  Property mark;
  mark.SetString(kEntTagUpdateMark, "6");
  link_->Push(kServiceEnterprise, kEntCmdUpdateMark, 0, "", Marshal(mark));
  link_->Push(kServiceEnterprise, kEntCmd212, 0, "", Marshal(mark));
  Property info;
  info.SetString(kEntTagEnterpriseId, "88");
  link_->Push(kServiceEnterprise, kEntCmdEnterprisePush, 0, "", Marshal(info));
  info.SetString(kEntTagEnterpriseId, "99");
  // The id stays "88" from the earlier push.
  link_->Push(kServiceEnterprise, kEntCmdEnterprisePush, 0, "", Marshal(info), 500);  // ignored

  // Presence by department: only rows that differ are stored.
  vela_->SetDocValue(kPresDataset, "same@x", kPresState, "1", false);
  // The seeded row is written before watching, so it raises nothing.
  changes_.Watch(vela_, kPresDataset);
  RefreshPresDepResponse presence;
  presence.ids_.items_ = {"A"};
  presence.rows_.props()["same@x"].SetString(kPresState, "1");
  presence.rows_.props()["new@x"].SetString(kPresState, "258");
  // same@x already holds state "1", so only new@x is stored and reported.
  link_->Push(kServiceEnterprise, kEntCmdRefreshPresByDepartments, 0, "", Marshal(presence));
  EXPECT_EQ(TakeChanges(), (std::vector<Change>{{kPresDataset, "new@x", kAdded}}));

  EXPECT_EQ(notices.Take(), (std::vector<std::string>{"/t", "通知/t"}));
  EXPECT_EQ(service_->GetAdminType(), 2);
  EXPECT_EQ(service_->GetEnterpriseUpdateMark(), 6u);
  EXPECT_EQ(service_->GetEnterpriseId(), "88");

  std::string empty;
  qbase::Unpack up(empty.data(), empty.size());
  LinkFrame unknown(kServiceEnterprise, 250);
  // An unknown command number is answered as unknown.
  EXPECT_EQ(service_->OnPacket(nullptr, unknown, up), kPacketUnknownCommand);
  LinkFrame failed(kServiceEnterprise, kEntCmdEmployeesPush);
  failed.error_ = 500;
  // The body is empty, so the error frame is refused before any parsing happens.
  EXPECT_EQ(service_->OnPacket(nullptr, failed, up), kPacketResultNotSuccess);
}

// The index comes from the stored tables when the service registers.
TEST_F(EnterpriseServiceTest, IndexFromTheStoredTables) {
  // R is removed, u2 is removed and u3 is delisted; all three rows stay stored for the rebuild to
  // read.
  PushDepartments({{"A", ""}, {"B", "A"}, {"R", "A", 5}});
  PushEmployees({{"u1", "B"}, {"u2", "B", 5}, {"u3", "A", 0, 0}});
  TakeChanges();
  // Watching stops before the old service goes, and Register starts it again.
  changes_.Stop();
  vela_->UnregisterService(service_);
  service_->Release();
  EXPECT_FALSE(vela_->GetService(kServiceEnterprise));
  Register();
  EXPECT_EQ(Roots(), (Ids{"A", "null"}));
  EXPECT_EQ(Sub("A"), Ids{"B"});
  EXPECT_FALSE(service_->IsDepartmentNotFlagged("R"));
  // u1 is reached through B. u3 is delisted and u2 removed, so neither is listed.
  EXPECT_EQ(Members("A", true), Ids{"u1@x"});
  EXPECT_FALSE(service_->IsEmployeeNotFlagged("u2@x"));
  EXPECT_EQ(service_->GetEmployeeName("u1@x"), "N");
}

}  // namespace
