/*
 * Tests each read rule against a core harness that registers only the preference service. Stored
 * values are set by writing raw text into the store, and write-backs are checked by reading the
 * raw text after each read. Further tests check that a fresh user gets every default, that a
 * second user on the same store is isolated, and that without a core every reader gives nullopt
 * and every writer fails.
 */
#include "ui/util/user_preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"
#include "ui/bridge/preference_store.h"
#include "ui/testing/core_harness.h"

namespace {

zem_test::CoreHarness::RegisterHook PreferencesOnly() {
  // Only the preference service is registered, enough for PreferenceStore::current() to reach a
  // store.
  return [](IVela* vela) { return vela->RegisterService(new PreferenceService()); };
}

// The stored field as text ("" when never written).
std::string Stored(uint32_t key) { return PreferenceStore::current().text(key).value_or("?"); }

class UserPreferencesTest : public ::testing::Test {
 protected:
  // Each test gets a core logged in as this user; the isolation test switches user later.
  zem_test::CoreHarness core_{"alice@demo.zem", PreferencesOnly()};
};

// Each switch key: unset, on, off, out of range.
TEST_F(UserPreferencesTest, SwitchesDefaultOnAndWriteBack) {
  const uint32_t keys[] = {4, 5, 13, 15, 16, 17, 18, 19, 20, 21};
  struct Case {
    const char* stored;
    bool on;
    const char* after;
  };
  // Each row is the raw text, the switch's reading, and the text left afterwards: only "2" reads
  // as off, and every value but 1 or 2 ends as "1".
  const Case cases[] = {{"", true, "1"}, {"1", true, "1"}, {"2", false, "2"},
                        {"0", true, "1"}, {"3", true, "1"}, {"65538", true, "1"}};
  ASSERT_TRUE(core_.ok());
  for (uint32_t key : keys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "key " << key << " stored '" << c.stored << "'");
      PreferenceStore::current().setText(key, c.stored);
      // Compares a bool with the optional<bool>, so a nullopt would fail here too.
      EXPECT_EQ(c.on, UserPreferences::readSwitch(key));
      EXPECT_EQ(c.after, Stored(key));
    }
  }
}

TEST_F(UserPreferencesTest, NumbersAndColours) {
  ASSERT_TRUE(core_.ok());
  struct Case {
    uint32_t key;
    const char* stored;
    uint32_t value;
    const char* after;
  };
  // Idle minutes are clamped when shown and never written; an out-of-range font size or colour
  // component is replaced and stored; 14 is the editor's default size in this environment.
  const Case cases[] = {
      // Idle minutes: shown as at least 5, nothing written.
      {6, "", 5, ""}, {6, "3", 5, "3"}, {6, "12", 12, "12"},
      // Font size: 1..100, else the editor's default written back.
      {12, "", 14, "14"}, {12, "0", 14, "14"}, {12, "101", 14, "14"},
      {12, "1", 1, "1"}, {12, "100", 100, "100"},
      // Colour components: 0 or above 255 gives the default.
      {7, "", 0, "0"}, {7, "0", 0, "0"}, {8, "255", 255, "255"}, {9, "256", 0, "0"},
      {10, "", 255, "255"}, {10, "0", 255, "255"}, {10, "300", 255, "255"}, {10, "7", 7, "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " stored '" << c.stored << "'");
    PreferenceStore::current().setText(c.key, c.stored);
    const std::optional<uint32_t> value = c.key == 6    ? UserPreferences::leaveTime()
                                          : c.key == 12 ? UserPreferences::msgFontSize()
                                                        : UserPreferences::msgColorComponent(c.key);
    EXPECT_EQ(c.value, value);
    EXPECT_EQ(c.after, Stored(c.key));
  }
  // Alpha 0 reads as 255, giving 1.0, while green 0 keeps its default 0, giving 0.0.
  PreferenceStore::current().setNumber(7, 255);
  PreferenceStore::current().setNumber(8, 0);
  PreferenceStore::current().setNumber(9, 128);
  PreferenceStore::current().setNumber(10, 0);
  EXPECT_EQ(QColor::fromRgbF(1.0f, 0.0f, 128 / 255.0f, 1.0f), UserPreferences::msgColor());
}

TEST_F(UserPreferencesTest, TextsWithDefaults) {
  ASSERT_TRUE(core_.ok());
  // A fresh store holds no shortcut, so the first read writes the default hot key.
  EXPECT_EQ(QString::fromUtf8("⇧⌘E"), UserPreferences::openMainPanelShortCut());
  EXPECT_EQ("⇧⌘E", Stored(PreferenceKey::OpenMainPanelShortCut));
  PreferenceStore::current().setText(PreferenceKey::OpenMainPanelShortCut, "⌘^Z");
  EXPECT_EQ(QString::fromUtf8("⌘^Z"), UserPreferences::openMainPanelShortCut());

  EXPECT_EQ(UserPreferences::defaultDownloadPath(), UserPreferences::downloadPath());
  EXPECT_EQ(UserPreferences::defaultDownloadPath().toStdString(), Stored(PreferenceKey::DownloadPath));
  EXPECT_FALSE(UserPreferences::defaultDownloadPath().isEmpty());

  // The first reader's default is the one stored.
  EXPECT_EQ("Times-Roman", UserPreferences::msgFontName(UserPreferences::kSendFontName));
  // The stored Times-Roman wins over this reader's own fallback.
  EXPECT_EQ("Times-Roman", UserPreferences::msgFontName(UserPreferences::kMessagePaneFontName));
  // Clearing the field lets the next reader's fallback be stored.
  PreferenceStore::current().setText(PreferenceKey::MsgFontName, "");
  EXPECT_EQ("Lucida Grande", UserPreferences::msgFontName(UserPreferences::kMessagePaneFontName));

  // The default reply is a localized text, checked only as non-empty and stored.
  const std::optional<QString> reply = UserPreferences::autoReplyContent();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->isEmpty());
  EXPECT_EQ(reply->toStdString(), Stored(PreferenceKey::AutoReplyContent));

  // Key 22 has no default and is never written back.
  EXPECT_EQ(QString(), UserPreferences::lastSendFileFolder());
  // The empty stored text shows that reading key 22 wrote nothing.
  EXPECT_EQ("", Stored(PreferenceKey::LastSendFileFolder));
}

TEST_F(UserPreferencesTest, SendKey) {
  ASSERT_TRUE(core_.ok());
  struct Case {
    const char* stored;
    bool ctrl_return;  // as the conversation reads it
    uint32_t pane;     // as the General pane reads it
    const char* after;
  };
  // "1" is the only Ctrl+Return value; "7" and "2" read as false in the conversation and are
  // rewritten as "0" by the pane's reader.
  const Case cases[] = {{"", false, 0, "0"}, {"1", true, 1, "1"}, {"7", false, 0, "0"},
                        {"2", false, 0, "0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    PreferenceStore::current().setText(PreferenceKey::SendMsgKey, c.stored);
    EXPECT_EQ(c.ctrl_return, UserPreferences::ctrlReturnSends());
    // ctrlReturnSends leaves the raw text as it was.
    EXPECT_EQ(c.stored, Stored(PreferenceKey::SendMsgKey));  // the conversation writes nothing
    EXPECT_EQ(c.pane, UserPreferences::sendMsgKey());
    // The empty row skips this check.
    if (*c.stored) {
      EXPECT_EQ(c.after, Stored(PreferenceKey::SendMsgKey));
    }
  }
}

// A fresh user gets every default; another user on the same machine (the
// same store) never sees the first one's settings.
TEST_F(UserPreferencesTest, FreshUserDefaultsAndTwoUsersIsolated) {
  ASSERT_TRUE(core_.ok());
  IVela* vela = core_.vela();
  EXPECT_EQ(QString::fromUtf8("⇧⌘E"), UserPreferences::openMainPanelShortCut());
  EXPECT_EQ(false, UserPreferences::ctrlReturnSends());
  EXPECT_EQ(true, UserPreferences::readSwitch(PreferenceKey::ShowIconInStatusMenu));
  EXPECT_EQ(true, UserPreferences::readSwitch(PreferenceKey::LeaveByNoOperator));
  EXPECT_EQ(5u, UserPreferences::leaveTime());
  // The colour defaults combine to opaque black.
  EXPECT_EQ(QColor(0, 0, 0, 255), UserPreferences::msgColor());
  EXPECT_EQ(14u, UserPreferences::msgFontSize());
  EXPECT_EQ(true, UserPreferences::readSwitch(PreferenceKey::AutoReply));
  for (uint32_t key = 15; key <= 21; ++key) EXPECT_EQ(true, UserPreferences::readSwitch(key));

  UserPreferences::writeSwitch(PreferenceKey::UseVoice, false);
  UserPreferences::writeText(PreferenceKey::MsgFontName, "Menlo");
  UserPreferences::writeNumber(PreferenceKey::MsgColorRed, 200);

  // The first user's settings are saved before switching, so bob's defaults show they did not
  // carry over.
  vela->SaveDoc();
  vela->SetUser("bob@demo.zem");
  EXPECT_EQ(true, UserPreferences::readSwitch(PreferenceKey::UseVoice));
  EXPECT_EQ("Times-Roman", UserPreferences::msgFontName(UserPreferences::kSendFontName));
  EXPECT_EQ(0u, UserPreferences::msgColorComponent(PreferenceKey::MsgColorRed));
}

// No core: every reader answers nothing, every writer fails.
TEST(UserPreferencesNoCoreTest, NothingWithoutCore) {
  // No harness exists here, so the store has nothing behind it and every call fails.
  EXPECT_EQ(std::nullopt, UserPreferences::readSwitch(PreferenceKey::UseVoice));
  EXPECT_EQ(std::nullopt, UserPreferences::openMainPanelShortCut());
  EXPECT_EQ(std::nullopt, UserPreferences::msgColor());
  EXPECT_EQ(std::nullopt, UserPreferences::sendMsgKey());
  EXPECT_FALSE(UserPreferences::writeNumber(PreferenceKey::LeaveTime, 9));
}

}  // namespace
