#include "tools/standin/user_data_handler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/standin/standin.h"
#include "tools/standin/testing/raw_link_client.h"
#include "tools/standin/timetag_handler.h"

namespace standin {
namespace {

using standin_test::BuildPacket;
using standin_test::PutLe;
using standin_test::RawFrame;
using standin_test::RawLinkClient;
using standin_test::VarStr;

const char kAlice[] = "alice@demo.zem";
const char kBob[] = "bob@demo.zem";
// Carol is never logged in; she only appears as a target, as a profile or card owner, and as the
// subject of a test-driven push.
const char kCarol[] = "carol@demo.zem";

// Bytes written by hand: u32 little-endian, a property bag, a map.
std::string U32(uint32_t v) {
  std::string s;
  PutLe(&s, v, 4);
  return s;
}

std::string Bag(const std::vector<std::pair<uint32_t, std::string>>& fields) {
  // Property layout: a u32 count, then each field as u32 tag and varstr value.
  std::string s = U32(static_cast<uint32_t>(fields.size()));
  for (const auto& [tag, value] : fields) s += U32(tag) + VarStr(value);
  return s;
}

// {varstr editor; u32 0; bag; varstr target}
std::string ListEdit(const std::string& editor, const std::string& bag, const std::string& target) {
  // The u32 after the editor is 0 in every test here; the handlers do not look at it.
  return VarStr(editor) + U32(0) + bag + VarStr(target);
}

class UserDataHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StandinOptions options;
    // The demo company supplies the departments used as favourites and carol's card with her
    // title.
    options.accounts_file = DemoCompanyFile();
    std::string error;
    ASSERT_TRUE(server_.Start(options, &error)) << error;
    server_.accounts().AddAccount(kAlice, "pw", 1000);
    server_.accounts().AddAccount(kBob, "pw", 1001);
    ASSERT_TRUE(alice_.LogIn(server_.link_port(), kAlice, "pw", 1, &error)) << error;
    ASSERT_TRUE(bob_.LogIn(server_.link_port(), kBob, "pw", 1, &error)) << error;
  }

  // Sends a request as alice and reads its answer (pushes in between are
  // skipped).
  RawFrame Ask(uint16_t service, uint16_t command, const std::string& body) {
    RawFrame r;
    // serial_ starts at 10 and is incremented first, so requests are numbered 11, 12 and so on;
    // the serial check below ties each answer to its own request.
    EXPECT_TRUE(alice_.Send(BuildPacket(service, command, ++serial_, "", body)));
    // ReadUntil passes over frames with another service or command pair until it finds this one.
    EXPECT_TRUE(alice_.ReadUntil(service, command, &r));
    EXPECT_EQ(r.serial, serial_);
    return r;
  }

  struct Case {
    const char* name;
    uint16_t service;
    uint16_t command;
    std::string body;
    // The expected reply code for the case.
    uint16_t code;
  };
  void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // The tag is read before the request so a refused case can be shown to have written nothing.
      uint32_t before = server_.data().tag();
      RawFrame r = Ask(c.service, c.command, c.body);
      EXPECT_EQ(r.error, c.code);
      // Only accepted edits move the change log (a delete of nothing neither).
      if (c.code != 200) {
        EXPECT_EQ(server_.data().tag(), before);
      }
    }
  }

  bool Has(const char* category, const std::string& owner, const std::string& key,
           DataRow* row = nullptr) {
    // The row argument defaults to null, which lets callers ask only whether a row exists.
    DataRow unused;
    return server_.data().FindRow(category, owner, key, row ? row : &unused);
  }

  Standin server_;
  RawLinkClient alice_, bob_;
  uint16_t serial_ = 10;
};

TEST_F(UserDataHandlerTest, ContactEditsAreKeptAndSynced) {
  // The tag before any edit, so the first sync from it covers the added contact.
  const uint32_t since = server_.data().tag();
  RunCases({
      {"add with memo and groups", 401, 2,
       ListEdit(kAlice, Bag({{0x1910001, "老同学"}, {0x1910003, "1,2"}, {0x1910006, "1"}}), kBob), 200},
      {"add for another user's list", 401, 2, ListEdit(kBob, Bag({}), kCarol), 403},
      {"add without a contact", 401, 2, ListEdit(kAlice, Bag({}), ""), 400},
      {"add cut short", 401, 2, VarStr(kAlice) + U32(0), 400},
      {"memo of a contact", 401, 4, ListEdit(kAlice, Bag({{0x1910001, "Bob"}}), kBob), 200},
      {"memo of a stranger", 401, 4, ListEdit(kAlice, Bag({{0x1910001, "x"}}), kCarol), 404},
  });
  DataRow row;
  ASSERT_TRUE(Has(kCatContacts, kAlice, kBob, &row));
  // Field 0x1910003 from the add survives the memo-only update, and FC.6, though sent, was not
  // stored.
  EXPECT_EQ(row.fields, (Property{{0x1910001, "Bob"}, {0x1910003, "1,2"}}));
  EXPECT_FALSE(Has(kCatContacts, kBob, kBob)) << "another user's list is untouched";

  // The sync brings the contact with FC.6 = 1, and after the delete FC.6 = 0.
  auto synced = [&](uint32_t from) {
    // The sync frames are built directly, with no link request; one contact gives one frame.
    std::vector<Frame> frames =
        BuildSyncFrames(server_.data(), server_.presence(), kAlice, kCatContacts, from);
    EXPECT_EQ(frames.size(), 1u);
    const std::string body = frames.empty() ? std::string() : frames[0].body;
    Reader rd(body);
    std::string user;
    uint32_t tag = 0;
    MapProperty rows;
    EXPECT_TRUE(rd.VarStr(&user) && rd.U32(&tag) && ReadMapProperty(&rd, &rows));
    EXPECT_EQ(rows.size(), 1u);
    // Returns FC.6 of the single row, which the sync supplies even though the stored row has no
    // such field.
    return rows.empty() ? std::string() : *FindTag(rows[0].second, 0x1910006);
  };
  EXPECT_EQ(synced(since), "1");
  // Syncing from this tag covers only the deletes, so the contact comes back with FC.6 "0".
  const uint32_t before_delete = server_.data().tag();
  RunCases({{"delete", 401, 3, ListEdit(kAlice, Bag({}), kBob), 200},
            {"delete again", 401, 3, ListEdit(kAlice, Bag({}), kBob), 200}});
  EXPECT_FALSE(Has(kCatContacts, kAlice, kBob));
  EXPECT_EQ(synced(before_delete), "0");
}

TEST_F(UserDataHandlerTest, FavouritesAndGroups) {
  RunCases({
      {"favourite Product", 402, 2, ListEdit(kAlice, Bag({}), "2"), 200},
      {"favourite of no department", 402, 2, ListEdit(kAlice, Bag({}), "99"), 404},
      {"favourite of a word", 402, 2, ListEdit(kAlice, Bag({}), "x"), 404},
      {"favourite for bob", 402, 2, ListEdit(kBob, Bag({}), "3"), 403},
      {"favourite Sales", 402, 2, ListEdit(kAlice, Bag({}), "4"), 200},
      {"unfavourite Sales", 402, 3, ListEdit(kAlice, Bag({}), "4"), 200},
      {"add group 1", 25, 2, VarStr("Friends") + U32(1), 200},
      {"add group 1 again", 25, 2, VarStr("Others") + U32(1), kResultConflict},
      {"add a group without a name", 25, 2, VarStr("") + U32(2), 400},
      {"add the default group", 25, 2, VarStr("Zero") + U32(0), 400},
      {"add group 2", 25, 2, VarStr("Team") + U32(2), 200},
      {"rename group 1", 25, 3, VarStr("朋友") + U32(1), 200},
      {"rename a missing group", 25, 3, VarStr("x") + U32(7), 404},
      {"rename to nothing", 25, 3, VarStr("") + U32(1), 400},
      {"group body cut short", 25, 2, VarStr("x"), 400},
      {"delete group 2", 25, 4, VarStr("") + U32(2), 200},
  });
  DataRow row;
  ASSERT_TRUE(Has(kCatFavourites, kAlice, "2", &row));
  EXPECT_EQ(row.fields, (Property{{0x1920001, "2"}}));
  EXPECT_FALSE(Has(kCatFavourites, kAlice, "4"));
  ASSERT_TRUE(Has(kCatGroups, kAlice, "1", &row));
  // Group names are kept in row.text, so the rename shows up there.
  EXPECT_EQ(row.text, "朋友");
  EXPECT_FALSE(Has(kCatGroups, kAlice, "2"));
  EXPECT_FALSE(Has(kCatGroups, kBob, "1"));

  // The group sync carries the whole list: {user, tag, bag id -> name}.
  std::vector<Frame> frames =
      BuildSyncFrames(server_.data(), server_.presence(), kAlice, kCatGroups, 1);
  // Syncing from tag 1 gives one frame holding the whole list. Only group 1 is left, so the
  // property has one entry with tag 1 and the group's name.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].body, VarStr(kAlice) + U32(server_.data().tag()) + Bag({{1, "朋友"}}));
}

// Information, signatures and cards: answers, and the change pushed to the
// other logged-in user.
TEST_F(UserDataHandlerTest, InfoSignaturesAndCardsReachOthers) {
  // A profile update as alice: 200 back to her, then a 21/101 push to bob.
  RawFrame r = Ask(21, 2, Bag({{0x150001, "Ally"}, {0x150003, "2"}}));
  EXPECT_EQ(r.error, 200);
  ASSERT_TRUE(bob_.ReadUntil(21, 101, &r));
  // Nothing else has written since the update, so the current tag is the one stamped on alice's
  // profile.
  uint32_t tag = server_.data().tag();
  const std::string alice_info = VarStr(kAlice) + U32(tag) + Bag({{0x150001, "Ally"}, {0x150003, "2"}});
  EXPECT_EQ(r.body, alice_info);
  EXPECT_EQ(Ask(21, 1, VarStr(kAlice) + U32(0)).body, alice_info);
  EXPECT_EQ(Ask(21, 1, VarStr(kCarol) + U32(0)).body, VarStr(kCarol) + U32(0) + Bag({}));
  // Three names with alice twice: one entry comes back, because alice repeats and carol has no
  // profile.
  EXPECT_EQ(Ask(21, 4, U32(3) + VarStr(kAlice) + VarStr(kCarol) + VarStr(kAlice)).body,
            VarStr("") + U32(tag) + U32(1) + VarStr(kAlice) +
                Bag({{0x150001, "Ally"}, {0x150003, "2"}}));
  // One byte cannot hold the u32 property count, so the update is refused with 400.
  EXPECT_EQ(Ask(21, 2, "\x01").error, 400);

  // Keys "0" and "3" pass, because gaps between keys are allowed; only the range and uniqueness
  // are checked.
  const std::string signatures = U32(2) + VarStr("0") + Bag({{1, "1"}, {2, "在开会"}}) +
                                 VarStr("3") + Bag({{1, "0"}, {2, "Out"}});
  const std::string setting = Bag({{2, "1"}});
  r = Ask(24, 3, signatures + setting);
  EXPECT_EQ(r.error, 200);
  tag = server_.data().tag();
  EXPECT_EQ(r.body, VarStr(kAlice) + U32(tag));
  ASSERT_TRUE(bob_.ReadUntil(24, 101, &r));
  EXPECT_EQ(r.body, VarStr(kAlice) + U32(tag) + signatures + setting);
  EXPECT_EQ(Ask(24, 2, VarStr(kAlice) + U32(0)).body, VarStr(kAlice) + U32(tag) + signatures + setting);
  EXPECT_EQ(Ask(24, 2, VarStr(kCarol) + U32(0)).body, VarStr(kCarol) + U32(0));
  // Key "10" is two characters long, so the update gets 400.
  EXPECT_EQ(Ask(24, 3, U32(1) + VarStr("10") + Bag({}) + setting).error, 400);
  // A repeated key "1" gets 400.
  EXPECT_EQ(Ask(24, 3, U32(2) + VarStr("1") + Bag({}) + VarStr("1") + Bag({}) + setting).error, 400);
  // The sync carries the same set, packed in a 32-bit-length string.
  std::vector<Frame> frames =
      BuildSyncFrames(server_.data(), server_.presence(), kBob, kCatSignatures, tag - 1);
  // Syncing bob from tag-1 brings alice's set as one entry: her name, then the map and setting
  // behind a u32 byte length.
  ASSERT_EQ(frames.size(), 1u);
  const std::string packed = signatures + setting;
  EXPECT_EQ(frames[0].body, VarStr(kBob) + U32(tag) + U32(1) + VarStr(kAlice) +
                                U32(static_cast<uint32_t>(packed.size())) + packed);

  // A card as the accounts file gives it: the job title (field 9) of the
  // account's "title", stamped at load.
  const std::string carol_card = VarStr(kCarol) + U32(1) + U32(1) + U32(0x200009) + VarStr("Developer");
  EXPECT_EQ(Ask(32, 1, VarStr(kCarol) + U32(0)).body, carol_card);
  // The tag in the card update body is sent as 0; the handler does not check it.
  r = Ask(32, 2, VarStr(kAlice) + U32(0) + Bag({{0x200003, "13800000000"}, {0x200009, "PM"}}));
  EXPECT_EQ(r.error, 200);
  tag = server_.data().tag();
  EXPECT_EQ(r.body, VarStr(kAlice) + U32(tag));
  ASSERT_TRUE(bob_.ReadUntil(32, 101, &r));
  const std::string card = Bag({{0x200003, "13800000000"}, {0x200009, "PM"}});
  EXPECT_EQ(r.body, VarStr(kAlice) + U32(tag) + card);
  // Alice sending a card for bob gets 403.
  EXPECT_EQ(Ask(32, 2, VarStr(kBob) + U32(0) + Bag({{0x200003, "1"}})).error, 403);
  EXPECT_EQ(Ask(32, 1, VarStr(kAlice) + U32(0)).body, VarStr(kAlice) + U32(tag) + card);
  // A client that has this card gets it empty.
  EXPECT_EQ(Ask(32, 1, VarStr(kAlice) + U32(tag)).body, VarStr(kAlice) + U32(tag) + Bag({}));
  // Alice's card update left carol's card unchanged at tag 1.
  EXPECT_EQ(Ask(32, 1, VarStr(kCarol) + U32(0)).body, carol_card);

  // A change of carol's data, pushed by the test: bob and alice hear of it.
  EXPECT_EQ(PushUserInfoChange(&server_.link(), server_.data(), kCarol), 2u);
  // Alice's own change skips her, so only bob's connection counts, giving 1.
  EXPECT_EQ(PushSignatureChange(&server_.link(), server_.data(), kAlice), 1u);
  // Carol has no profile, so bob hears her user name with tag 0 and an empty property.
  ASSERT_TRUE(bob_.ReadUntil(21, 101, &r));
  EXPECT_EQ(r.body, VarStr(kCarol) + U32(0) + Bag({}));
}

}  // namespace
}  // namespace standin
