// The front-end models over scripted sources: sorted contact groups and
// their online counts, lazy department lists, recent sessions' texts and
// their ordering.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ui/common/localized_strings.h"
#include "ui/models/contact_models.h"
#include "ui/models/department.h"
#include "ui/models/model_sources.h"
#include "ui/models/recent_contact.h"
#include "ui/models/team_models.h"

namespace {

// Answers each call from the public maps and fields below and installs itself as the current
// sources for its lifetime. So each test declares it before any model that reads
// ModelSources::current(), and the destructor hands back the core's sources.
class ScriptedSources : public ModelSources {
 public:
  ScriptedSources() { ModelSources::setCurrent(this); }
  ~ScriptedSources() override { ModelSources::setCurrent(nullptr); }

  QString currentUserId() override { return me; }
  // Only states 1, 257 and 258 pass, so 2 counts as offline to anything that uses this test.
  bool isUserOnline(const QString&, uint32_t state) override {
    return state == 1 || state == 257 || state == 258;
  }
  QString translateMsg(const std::string& body) override { return QString::fromStdString(body); }
  bool canMatch(const QString& keyword, const QStringList& items) override {
    for (const QString& item : items) {
      if (item.contains(keyword)) return true;
    }
    return false;
  }
  bool isMyContact(const QString& id) override { return memos.count(id) != 0; }
  QString contactMemo(const QString& id) override { return memos.value(id); }
  // reads counts this call and the two list reads below, so a test can tell whether a department
  // went back to the sources; an id without a name gives null information.
  std::shared_ptr<DepartmentInfo> departmentInfo(const QString& id) override {
    ++reads;
    return names.contains(id) ? std::make_shared<DepartmentInfo>(id, names[id]) : nullptr;
  }
  QStringList subDepartments(const QString& id) override { ++reads; return subs.value(id); }
  QStringList departmentEmployees(const QString& id) override { ++reads; return employees.value(id); }
  // Every id yields a fresh user whose nickname is the upper-cased id and whose presence is 0, so
  // a department's employees all tie on presence and sort by rank alone.
  std::shared_ptr<ContactUser> contactUser(const QString& id) override {
    return std::make_shared<ContactUser>(id, id.toUpper(), QString(), 1, 0);
  }
  // Larger rank first: the first four letters as the rank here, so a larger
  // id "ranks" higher.
  static uint32_t LetterRank(const QString& id) {
    uint32_t rank = 0;
    // Packs the Latin-1 codes of the first four characters high byte first, with 0 past the end:
    // "c" gives 0x63000000, "bb" 0x62620000 and "b" 0x62000000, so c ranks above bb, and bb above
    // b.
    for (int i = 0; i < 4; ++i) rank = rank << 8 | (i < id.size() ? id[i].toLatin1() : 0);
    return rank;
  }
  uint32_t departmentRank(const QString& id) override { return LetterRank(id); }
  uint32_t employeeRank(const QString& id) override { return LetterRank(id); }
  std::shared_ptr<TeamInfo> teamInfo(const QString& id) override {
    return std::make_shared<TeamInfo>(id, QStringLiteral("Team ") + id, QString());
  }
  bool hasRecentServices() override { return services; }
  bool hasTeamService() override { return true; }
  QString showName(const QString& id) override { return QStringLiteral("Name of ") + id; }
  uint32_t presence(const QString&) override { return 1; }
  int64_t portrait(const QString&) override { return 7; }
  QString teamName(const QString& id) override { return QStringLiteral("Team ") + id; }
  std::optional<LastMessage> lastMessage(const QString& id, uint32_t type) override {
    // Records the type of every request, whether or not a record is found.
    asked_type = type;
    auto it = last.find(id);
    if (it == last.end()) return std::nullopt;
    return it->second;
  }
  uint32_t unreadCount(const QString&, uint32_t) override { return 3; }

  QString me = QStringLiteral("me@demo.zem");
  QMap<QString, QString> memos, names;
  QMap<QString, QStringList> subs, employees;
  std::map<QString, LastMessage> last;
  bool services = true;
  uint32_t asked_type = 99;
  int reads = 0;
};

// Portrait 1 and an empty signature; the nickname defaults to empty.
ContactUserPtr User(const char* id, uint32_t state, const char* nick = "") {
  return std::make_shared<ContactUser>(QLatin1String(id), QLatin1String(nick), QString(), 1, state);
}

QStringList Ids(const std::vector<ContactUserPtr>& users) {
  QStringList out;
  for (const auto& u : users) out << u->userID;
  return out;
}

TEST(ContactGroupTest, KeepsOnlineUsersFirstThroughAddsUpdatesAndRemoves) {
  ScriptedSources sources;
  ContactGroup group(QStringLiteral("1"), QStringLiteral("Friends"));
  group.addContactUser(User("dave", 0));
  group.addContactUser(User("bob", 1));
  group.addContactUser(User("carol", 0));
  group.addContactUser(User("amy", 258));
  // amy (258) and bob (1) are online, so they lead in id order; carol and dave are at 0 and
  // follow.
  EXPECT_EQ((QStringList{"amy", "bob", "carol", "dave"}), Ids(group.contactUsers));

  // Same presence class: updated in place, the object stays.
  ContactUser* bob = group.contactUsers[1].get();
  group.updateContactUser(User("bob", 257, "Bobby"));
  EXPECT_EQ(bob, group.contactUsers[1].get());
  EXPECT_EQ(QStringLiteral("Bobby"), bob->nickname);
  EXPECT_EQ(257u, bob->onlineState);

  // Online to offline: moves behind the online members.
  group.updateContactUser(User("amy", 0));
  EXPECT_EQ((QStringList{"bob", "amy", "carol", "dave"}), Ids(group.contactUsers));
  // Unknown: inserted sorted; added again: replaced, not doubled.
  group.updateContactUser(User("erin", 1));
  group.addContactUser(User("dave", 1));
  // dave, now at 1, replaces his offline entry and joins bob and erin in the online run, which is
  // ordered by id.
  EXPECT_EQ((QStringList{"bob", "dave", "erin", "amy", "carol"}), Ids(group.contactUsers));
  EXPECT_TRUE(group.removeContactUser(QStringLiteral("amy")));
  EXPECT_FALSE(group.removeContactUser(QStringLiteral("amy")));
  EXPECT_EQ(4, group.getAllUserCount());
}

// Every member is found in its run (online ones first, then offline, each
// by id), whatever its place; an id that is not there, sorting anywhere,
// removes nothing.
TEST(ContactGroupTest, FindsEachMemberInEitherRun) {
  ScriptedSources sources;
  ContactGroup group(QStringLiteral("1"), QStringLiteral("Friends"));
  const struct {
    const char* id;
    uint32_t state;
  } members[] = {{"b", 1}, {"d", 0}, {"f", 258}, {"h", 0}, {"j", 257}, {"l", 2}, {"n", 0}};
  for (const auto& m : members) group.addContactUser(User(m.id, m.state));
  // l has state 2, which the online test rejects, so it sits in the offline run between h and n.
  EXPECT_EQ((QStringList{"b", "f", "j", "d", "h", "l", "n"}), Ids(group.contactUsers));
  // Each absent id sorts between two members or past either end, and the empty string before all
  // of them, so every gap of both runs is probed.
  for (const char* absent : {"a", "c", "e", "i", "k", "m", "o", ""})
    EXPECT_FALSE(group.removeContactUser(QLatin1String(absent))) << absent;
  for (const auto& m : members) {
    auto it = group.findContactUser(QLatin1String(m.id));
    ASSERT_NE(group.contactUsers.end(), it) << m.id;
    EXPECT_EQ(QLatin1String(m.id), (*it)->userID);
  }
  // The removal order hops between the runs and their ends, and the lookup is checked after each
  // gap closes.
  for (const char* id : {"j", "b", "n", "d", "h", "f", "l"}) {
    EXPECT_TRUE(group.removeContactUser(QLatin1String(id))) << id;
    EXPECT_EQ(group.contactUsers.end(), group.findContactUser(QLatin1String(id))) << id;
  }
  EXPECT_EQ(0, group.getAllUserCount());
}

TEST(ContactGroupTest, OwnUserCountsOnlineInAnyStateButZero) {
  ScriptedSources sources;
  ContactGroup group(QStringLiteral("1"), QStringLiteral("Friends"));
  group.addContactUser(User("me@demo.zem", 2));  // hidden
  group.addContactUser(User("bob", 0));
  // The own user at state 2 counts and bob at 0 does not, giving 1.
  EXPECT_EQ(1, group.getAllOnlineUserCount());
  group.addContactUser(User("carol", 2));  // someone else hidden: not online
  group.addContactUser(User("dave", 257));
  // carol at 2 is not counted but dave at 257 is, giving 2.
  EXPECT_EQ(2, group.getAllOnlineUserCount());
  group.updateGroupWithOther(ContactGroup(QStringLiteral("9"), QStringLiteral("Renamed")));
  EXPECT_EQ(QStringLiteral("1"), group.groupID);
  EXPECT_EQ(QStringLiteral("Renamed"), group.groupName);
}

TEST(ContactUserTest, MatchesTheMemoOfAPersonalContactOnly) {
  ScriptedSources sources;
  sources.memos[QStringLiteral("bob")] = QStringLiteral("table tennis");
  // bob is a personal contact because he has a memo entry, so his memo matches; carol has none, so
  // the same word fails for her.
  EXPECT_TRUE(User("bob", 0, "Robert")->canMatch(QStringLiteral("tennis")));
  EXPECT_TRUE(User("bob", 0, "Robert")->canMatch(QStringLiteral("Rob")));
  EXPECT_FALSE(User("carol", 0, "Carol")->canMatch(QStringLiteral("tennis")));
}

TEST(DepartmentTest, ListsAreReadOnFirstAccessSortedAndLeftAloneBefore) {
  ScriptedSources sources;
  sources.names[QStringLiteral("d1")] = QStringLiteral("Sales");
  sources.names[QStringLiteral("d2")] = QStringLiteral("North");
  sources.names[QStringLiteral("d3")] = QStringLiteral("South");
  sources.subs[QStringLiteral("d1")] = {QStringLiteral("d2"), QStringLiteral("d3")};
  sources.employees[QStringLiteral("d1")] = {QStringLiteral("a"), QStringLiteral("c"), QStringLiteral("b")};

  Department d(QStringLiteral("d1"));
  EXPECT_EQ(QStringLiteral("Sales"), d.departmentName());
  // Changes before the first read change nothing.
  d.addContactUser(User("z", 1));
  d.updateContactUser(User("a", 1));
  d.removeContactUser(QStringLiteral("b"));
  EXPECT_FALSE(d.contactUsersLoaded());

  // Descending by the comparison: "c", "b", "a"; departments "d3", "d2".
  EXPECT_EQ((QStringList{"c", "b", "a"}), Ids(d.contactUsers()));
  ASSERT_EQ(2u, d.subDepartments().size());
  EXPECT_EQ(QStringLiteral("d3"), d.subDepartments()[0]->departmentID());
  // 2 sub-departments plus 3 employees.
  EXPECT_EQ(5, d.numOfChildren());
  EXPECT_TRUE(std::holds_alternative<DepartmentPtr>(d.childItemAtIndex(1)));
  // Index 2 is past the 2 sub-departments, so it is employee 0.
  EXPECT_EQ(QStringLiteral("c"), std::get<ContactUserPtr>(d.childItemAtIndex(2))->userID);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(d.childItemAtIndex(5)));

  d.addContactUser(User("bb", 0));
  // bb ranks 0x62620000, which falls between c and b.
  EXPECT_EQ((QStringList{"c", "bb", "b", "a"}), Ids(d.contactUsers()));
  d.insertOrRepalceSubDepartmentInfo(std::make_shared<DepartmentInfo>(QStringLiteral("d2"), QStringLiteral("North-East")));
  // The existing d2 object is given the new information, and the count stays 2 because no second
  // d2 is added.
  EXPECT_EQ(QStringLiteral("North-East"), d.findSubDepartment(QStringLiteral("d2"))->departmentName());
  EXPECT_EQ(2u, d.subDepartments().size());

  const int reads = sources.reads;
  // Dropping the lists makes contactUsers read again, which raises reads; bb is gone because the
  // directory never had it, leaving 3.
  d.reloadData();
  EXPECT_FALSE(d.contactUsersLoaded());
  EXPECT_EQ(3u, d.contactUsers().size());
  EXPECT_GT(sources.reads, reads);

  Department unknown(QStringLiteral("nope"));
  EXPECT_EQ(nullptr, unknown.departmentInfo);
  // QMap::value gives empty lists for the unknown id, so there are no children.
  EXPECT_EQ(0, unknown.numOfChildren());
}

TEST(RecentContactTest, LastMessageTextsOfAContact) {
  ScriptedSources sources;
  // The shake body is data, the same in every language.
  const QString shake_tag = QStringLiteral("[shake]");
  struct Case {
    uint32_t msg_type;
    std::string body, from;
    QString want;
  };
  // Upper- and lower-case shake bodies both expect the localised shake text, a type 2 body expects
  // the multi-session nick prefix in front, and type 1000 expects the from text instead of the
  // body.
  const Case cases[] = {
      {1, "hello", "", QStringLiteral("hello")},
      {1, shake_tag.toUpper().toStdString(), "", LocalizedString("MESSAGE_TAG_SHAKE")},
      {1, shake_tag.toLower().toStdString(), "", LocalizedString("MESSAGE_TAG_SHAKE")},
      {2, "in the group", "", LocalizedString("SESSION_MESSAGE_NICK_PREFIX_MULTISESSION") + "in the group"},
      {1000, "body", "Meeting at 3", QStringLiteral("Meeting at 3")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The record is set before each RecentContact is built because the fields are checked right
    // after construction; asked_type 0 shows that a contact asks for any type.
    sources.last[QStringLiteral("bob")] = {12345, c.msg_type, c.body, c.from};
    RecentContact recent(QStringLiteral("bob"), RecentContact::kContact);
    EXPECT_EQ(c.want, recent.latestMsg);
    EXPECT_EQ(0u, sources.asked_type);
    EXPECT_EQ(12345, recent.latestMsgTime);
    EXPECT_EQ(3, recent.unreadMsgCount);
    EXPECT_EQ(QStringLiteral("Name of bob"), recent.contactName);
    EXPECT_EQ(7, recent.portrait);
  }
}

TEST(RecentContactTest, TeamsAndSessionsReadTheirOwnTypesAndMissingServicesChangeNothing) {
  ScriptedSources sources;
  sources.last[QStringLiteral("t1")] = {5, 3, "team text", ""};
  RecentContact team(QStringLiteral("t1"), RecentContact::kTeam);
  // A team asks for type 3 and a multi-session for type 2, while a contact asked for 0 above.
  EXPECT_EQ(3u, sources.asked_type);
  EXPECT_EQ(QStringLiteral("Team t1"), team.contactName);
  EXPECT_EQ(QStringLiteral("team text"), team.latestMsg);
  EXPECT_TRUE(team.canMatch(QStringLiteral("Team")));

  RecentContact session(QStringLiteral("s1"), RecentContact::kMultiSession);
  EXPECT_EQ(2u, sources.asked_type);
  EXPECT_EQ(LocalizedString("SESSION_MULTISESSION_TITLE"), session.contactName);
  // A multi-session's name is the localised title, so its id does not match.
  EXPECT_FALSE(session.canMatch(QStringLiteral("s1")));

  sources.services = false;
  // Without the services the contact keeps no name and no unread count.
  RecentContact none(QStringLiteral("bob"), RecentContact::kContact);
  EXPECT_EQ(QString(), none.contactName);
  EXPECT_EQ(0, none.unreadMsgCount);
}

TEST(RecentContactTest, OrderIsAStrictWeakOrderingEvenWithManyEqualTimes) {
  ScriptedSources sources;
  sources.services = false;  // fields set by hand
  std::vector<RecentContact> list;
  for (int i = 0; i < 40; ++i) {
    // Thirteen ids over 40 entries of two kinds, three distinct times and unread 2 on every fifth,
    // so many pairs tie on time.
    RecentContact r(QStringLiteral("u%1").arg(i % 13), i % 2);
    r.latestMsgTime = (i % 3) * 1000;  // many equal times
    r.unreadMsgCount = i % 5 == 0 ? 2 : 0;
    list.push_back(r);
  }
  auto less = [](const RecentContact& a, const RecentContact& b) { return a.compare(b) < 0; };
  // Checks irreflexivity, opposite signs for swapped pairs and transitivity over all 40³ triples,
  // which std::sort needs of its comparator.
  for (const auto& a : list) {
    EXPECT_FALSE(less(a, a));
    for (const auto& b : list) {
      EXPECT_EQ(a.compare(b), -b.compare(a));
      for (const auto& c : list) {
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c));
        }
      }
    }
  }
  std::sort(list.begin(), list.end(), less);
  // After the sort, no entry is less than the one before it, and among entries alike in having
  // unread messages or not, times never rise.
  for (size_t i = 1; i < list.size(); ++i) {
    const auto& p = list[i - 1];
    const auto& q = list[i];
    EXPECT_FALSE(less(q, p));
    if ((p.unreadMsgCount > 0) == (q.unreadMsgCount > 0)) {
      EXPECT_GE(p.latestMsgTime, q.latestMsgTime);
    }
  }
  // 8 entries have unread messages, and one of them is expected at the front.
  EXPECT_GT(list.front().unreadMsgCount, 0);
}

TEST(TeamModelsTest, MembersOrderByPresenceThenTypeThenId) {
  ScriptedSources sources;
  TeamMember owner(QStringLiteral("zed"), QString(), 1, 0, 0, 0, false, false);
  TeamMember admin(QStringLiteral("amy"), QString(), 1, 1, 0, 1, false, false);
  TeamMember member(QStringLiteral("bob"), QString(), 1, 1, 0, 2, false, false);
  EXPECT_EQ(-1, admin.compareWithOnlineState(owner));
  EXPECT_EQ(1, owner.compareWithOnlineState(member));
  EXPECT_EQ(-1, owner.compareWithoutOnlineState(admin));
  EXPECT_EQ(-1, admin.compareWithOnlineState(member));
  EXPECT_EQ(0, member.compareWithOnlineState(member));
  // Team ids "100" and "200" compare -1.
  EXPECT_EQ(-1, TeamInfo(QStringLiteral("100"), {}, {}).compare(TeamInfo(QStringLiteral("200"), {}, {})));
}

}  // namespace
