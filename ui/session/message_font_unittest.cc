/*
 * Tests the message font descriptors against a fake core session and a fake preference store. The
 * fixture makes a core present with an own user id and a usable store; the tests built with plain
 * TEST run without that fixture and exercise the no-core paths. The cases cover preference
 * write-back for the size, name and colour keys, the colour-key rules, descriptor parsing,
 * conversion from the editor's font and colour, and the header colours for the own user and for
 * others.
 */
#include "ui/session/message_font.h"

#include <gtest/gtest.h>

#include <string>

#include "ui/bridge/preference_store.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/util/user_preferences.h"

namespace {

using Delegate = DefaultMessageColorAndFontDelegate;

// Each test using this fixture gets fresh fakes, so preference values written back by one test do
// not carry over into the next.
class MessageFontTest : public ::testing::Test {
 protected:
  // Registered once per suite so that "Menlo" and "Lucida Grande" count as known fonts in the
  // parsing expectations.
  static void SetUpTestSuite() { MessageFont::installFontSubstitutions(); }
  MessageFontTest() {
    session_.has_core = true;
    // The own-user header colour applies only to this exact id; any other id gets the friend
    // colour.
    session_.user_id = "alice@demo.zem";  // the own user's head has its own colours
    // With the store available, preference reads return values and write-backs can be observed
    // through Stored.
    preferences_.available = true;
  }
  zem_test::FakeCoreSession session_;
  zem_test::FakePreferenceStore preferences_;
};

// "?" marks a key with no text, which keeps it apart from a key holding an empty string.
std::string Stored(uint32_t key) { return PreferenceStore::current().text(key).value_or("?"); }

TEST_F(MessageFontTest, SendFontFromPreferences) {
  // A fresh user: default size and name written back; an unset blue reads 0
  // (its 255 only replaces a value of 256 or more).
  EXPECT_EQ("Times-Roman;-14;400;0;0;0;0;0;0", MessageFont::sendMessageFont());
  // A fresh store has no size and no name, so both defaults are written back.
  EXPECT_EQ("14", Stored(PreferenceKey::MsgFontSize));
  EXPECT_EQ("Times-Roman", Stored(PreferenceKey::MsgFontName));

  struct Case {
    const char* size;
    const char* name;
    const char* blue;
    const char* descriptor;
    const char* size_after;
    const char* blue_after;
  };
  // Each row sets size, name and blue, then checks the descriptor and what was stored. Size "0"
  // and size "101" both fall back to 14, outside the 1..100 range. An empty name becomes
  // "Times-Roman". Blue "300" is replaced by its fallback 255 and written back.
  const Case cases[] = {
      {"0", "Menlo", "7", "Menlo;-14;400;0;0;0;0;7;0", "14", "7"},
      {"101", "Menlo", "0", "Menlo;-14;400;0;0;0;0;0;0", "14", "0"},
      {"12", "", "300", "Times-Roman;-12;400;0;0;0;0;255;0", "12", "255"},
      {"100", "Lucida Grande", "255", "Lucida Grande;-100;400;0;0;0;0;255;0", "100", "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    PreferenceStore::current().setText(PreferenceKey::MsgFontSize, c.size);
    PreferenceStore::current().setText(PreferenceKey::MsgFontName, c.name);
    PreferenceStore::current().setText(PreferenceKey::MsgColorBlue, c.blue);
    EXPECT_EQ(c.descriptor, MessageFont::sendMessageFont());
    EXPECT_EQ(c.size_after, Stored(PreferenceKey::MsgFontSize));
    EXPECT_EQ(c.blue_after, Stored(PreferenceKey::MsgColorBlue));
    // An empty name is expected to be stored as the default name; any other name is expected to be
    // stored unchanged.
    EXPECT_EQ(*c.name ? c.name : "Times-Roman", Stored(PreferenceKey::MsgFontName));
  }
}

TEST_F(MessageFontTest, InputFontTakesBlackDefaults) {
  // Blue 300 is out of range; with inputColor's fallback of 0 it reads and is stored as 0, not the
  // 255 that sendMessageFont would use.
  PreferenceStore::current().setText(PreferenceKey::MsgColorBlue, "300");
  EXPECT_EQ(QColor(0, 0, 0), MessageFont::inputColor());
  EXPECT_EQ("0", Stored(PreferenceKey::MsgColorBlue));
  PreferenceStore::current().setText(PreferenceKey::MsgFontName, "Menlo");
  PreferenceStore::current().setText(PreferenceKey::MsgFontSize, "12");
  EXPECT_EQ("Menlo", MessageFont::inputFont().family());
  EXPECT_EQ(12, MessageFont::inputFont().pointSize());
}

TEST_F(MessageFontTest, ColorParam) {
  struct Case {
    uint32_t key;
    const char* stored;
    uint32_t fallback;
    uint32_t value;
    const char* after;
  };
  // Key 10 (alpha) holding "0" returns the fallback but keeps "0" stored. "256" and "999" are
  // overwritten with the fallback. An empty stored value reads 0 and stays empty.
  const Case cases[] = {
      {7, "", 0, 0, ""},        {7, "0", 9, 0, "0"},     {8, "255", 0, 255, "255"},
      {9, "256", 255, 255, "255"}, {10, "0", 255, 255, "0"}, {10, "17", 255, 17, "17"},
      {10, "999", 255, 255, "255"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.stored);
    PreferenceStore::current().setText(c.key, c.stored);
    EXPECT_EQ(c.value, MessageFont::getColorParam(c.key, c.fallback));
    EXPECT_EQ(c.after, Stored(c.key));
  }
}

// No fixture here, so there is no core. The send descriptor is the fixed constant, the colour read
// returns its fallback 42, and the body font and colour ignore the descriptor in favour of the
// editor defaults.
TEST(MessageFontNoCoreTest, Defaults) {
  EXPECT_EQ("Times-Roman;-14;400;0;0;0;0;0;0", MessageFont::sendMessageFont());
  EXPECT_EQ(42u, MessageFont::getColorParam(PreferenceKey::MsgColorRed, 42));
  const Delegate delegate;
  EXPECT_EQ("Lucida Grande", delegate.getBodyFont("Menlo;-12;400;0;0;255;0;0;0").family());
  EXPECT_EQ(QColor(143, 145, 149), delegate.getBodyColor("Menlo;-12;400;0;0;255;0;0;0"));
  EXPECT_EQ(QColor(143, 145, 149), delegate.getHeadNickNameColor("alice@demo.zem"));
}

TEST(MessageFontReadTest, Descriptors) {
  MessageFont::installFontSubstitutions();
  struct Case {
    const char* descriptor;
    const char* family;
    int size;
    QColor color;
  };
  // A descriptor of 7 fields ("...;255;0") is too short and gets the default font with black.
  // Sizes "-0", "-x", an empty size and "--9" all become 14. An unknown face becomes "Times-Roman"
  // at the parsed size. Size 100000 is capped at 144.
  const Case cases[] = {
      {"Menlo;-12;400;0;0;255;0;0;0", "Menlo", 12, QColor(255, 0, 0)},
      {"Menlo;12;400;0;0;255;0;0;0", "Menlo", 12, QColor(255, 0, 0)},
      {"Menlo;-12;400;0;0;255;0", "Lucida Grande", 14, QColor(Qt::black)},
      {"", "Lucida Grande", 14, QColor(Qt::black)},
      {"Menlo;-0;400;0;0;1;2;3;0", "Menlo", 14, QColor(1, 2, 3)},
      {"Menlo;-x;400;0;0;1;2;3;0", "Menlo", 14, QColor(1, 2, 3)},
      {"Menlo;;400;0;0;1;2;3", "Menlo", 14, QColor(1, 2, 3)},
      {"No Such Face;-20;400;0;0;0;0;0;0", "Times-Roman", 20, QColor(Qt::black)},
      // A generic family the font chooser lists is kept.
      {"Sans Serif;-20;400;0;0;0;0;0;0", "Sans Serif", 20, QColor(Qt::black)},
      {"Times-Roman;--9;400;0;0;0;0;0;0", "Times-Roman", 14, QColor(Qt::black)},
      // A peer's giant font is shown at the largest size.
      {"Menlo;-100000;400;0;0;0;0;0;0", "Menlo", 144, QColor(Qt::black)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptor);
    const QFont font = Delegate::getMessageBodyFont(c.descriptor);
    EXPECT_EQ(c.family, font.family());
    EXPECT_EQ(c.size, font.pointSize());
    EXPECT_EQ(c.color, Delegate::getMessageBodyColor(c.descriptor));
  }
}

TEST(MessageFontReadTest, FromEditor) {
  QFont menlo(QStringLiteral("Menlo"));
  // 12.7 points is expected to be truncated to 12 in the descriptor.
  menlo.setPointSizeF(12.7);
  const QColor red(255, 0, 0);
  EXPECT_EQ("Menlo;-12;400;0;0;255;0;0;0", MessageFont::fromEditor(&menlo, &red));
  // The components 0.5 and 0.999 scale to 127 and 254 by truncation.
  const QColor half = QColor::fromRgbF(0.5f, 0.999f, 0.0f);
  EXPECT_EQ("Menlo;-12;400;0;0;127;254;0;0", MessageFont::fromEditor(&menlo, &half));
  QFont tiny = menlo;
  // 0.5 points truncates to 0, which falls below 1 and gives an empty result.
  tiny.setPointSizeF(0.5);
  EXPECT_EQ("", MessageFont::fromEditor(&tiny, &red));
  EXPECT_EQ("", MessageFont::fromEditor(nullptr, &red));
  EXPECT_EQ("", MessageFont::fromEditor(&menlo, nullptr));
  const QColor invalid;
  EXPECT_EQ("", MessageFont::fromEditor(&menlo, &invalid));
}

TEST_F(MessageFontTest, HeadColours) {
  const Delegate delegate;
  EXPECT_EQ(QColor(86, 127, 168), delegate.getHeadNickNameColor("alice@demo.zem"));
  EXPECT_EQ(QColor(86, 127, 168), delegate.getHeadTimeColor("alice@demo.zem"));
  EXPECT_EQ(QColor(143, 145, 149), delegate.getHeadNickNameColor("bob@demo.zem"));
  EXPECT_EQ("Lucida Grande", delegate.getHeadTimeFont("bob@demo.zem").family());
  EXPECT_EQ(QColor(1, 2, 3), delegate.getBodyColor("Menlo;-12;400;0;0;1;2;3;0"));
}

}  // namespace
