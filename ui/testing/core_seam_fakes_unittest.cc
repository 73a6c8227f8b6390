// The small seams' fakes answer as the core's seams do: as built, as the
// core's answer without a core object; the preference fake, given a store,
// as the preference service reads back what was written.
#include "ui/testing/core_seam_fakes.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"
#include "ui/testing/core_harness.h"

namespace {

std::string Text(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "none"; }
std::string Text(const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : "none"; }
std::string Text(bool v) { return v ? "true" : "false"; }
std::string Text(uint32_t v) { return std::to_string(v); }

// Every read and send of the seams that needs the core, one answer a line.
std::string AskAll() {
  CoreSession& session = CoreSession::current();
  PreferenceStore& prefs = PreferenceStore::current();
  OwnPresence& presence = OwnPresence::current();
  HistoryCounters& history = HistoryCounters::current();
  const std::optional<NameAndPortrait> face = session.nameAndPortrait("bob");
  std::string out;
  for (const std::string& line :
       {Text(session.hasCore()), Text(session.isLoggedIn()), Text(session.user()),
        Text(session.password()), Text(session.dataDir()), Text(face.has_value()),
        Text(prefs.text(3)), Text(prefs.number(3)), Text(prefs.setText(3, "x")),
        Text(prefs.setNumber(3, 1)), Text(presence.state()), Text(presence.updateState(1)),
        Text(presence.signature()), Text(presence.storeSignature("s", {})),
        Text(MessageText::current().parse("hi").has_value()),
        Text(history.unreadCount("bob", 0)), Text(history.markAllRead()),
        Text(history.setRecentTime("bob", 5))})
    out += line + "\n";
  session.saveDocument();
  StatCounters::current().count(7);
  StatCounters::current().postReport();
  return out;
}

TEST(CoreSeamFakesTest, AnswerAsTheCoreDoesWithoutACoreObject) {
  ASSERT_EQ(nullptr, GetVela());
  const std::string core = AskAll();
  zem_test::FakeCoreSession session;
  zem_test::FakePreferenceStore prefs;
  zem_test::FakeOwnPresence presence;
  zem_test::FakeMessageText text;
  zem_test::FakeHistoryCounters history;
  zem_test::FakeStatCounters stats;
  EXPECT_EQ(core, AskAll());
  EXPECT_TRUE(session.sent.empty() && presence.sent.empty() && history.sent.empty() &&
              stats.sent.empty());
  EXPECT_TRUE(prefs.values.empty());
}

// One script of writes and reads on the preference service of a logged-in
// core and on the fake.
std::string PreferenceScript() {
  PreferenceStore& prefs = PreferenceStore::current();
  std::string out = Text(prefs.text(9)) + " " + Text(prefs.number(9)) + "\n";
  for (const char* stored : {"", "12", "007", "12ab", "x5", "-1", "4294967296", "⌘^Z"}) {
    prefs.setText(9, stored);
    out += Text(prefs.text(9)) + " " + Text(prefs.number(9)) + "\n";
  }
  for (uint32_t value : {0u, 255u, 4294967295u}) {
    prefs.setNumber(9, value);
    out += Text(prefs.text(9)) + " " + Text(prefs.number(9)) + "\n";
  }
  return out;
}

TEST(CoreSeamFakesTest, PreferenceFakeReadsBackAsTheService) {
  std::string core;
  {
    zem_test::CoreHarness harness{"alice@demo.zem", [](IVela* vela) {
                                    return vela->RegisterService(new PreferenceService());
                                  }};
    ASSERT_TRUE(harness.ok());
    core = PreferenceScript();
  }
  zem_test::FakePreferenceStore fake;
  fake.available = true;
  EXPECT_EQ(core, PreferenceScript());
}

}  // namespace
