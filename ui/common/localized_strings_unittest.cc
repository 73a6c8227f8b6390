/*
 * Checks the localized-text helpers against the real table: key lookup, one-pass FormatText,
 * plural choice by count, and one English button text.
 */
#include "ui/common/localized_strings.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalizedStringsTest, KnownKeyGivesItsTextMissingKeyGivesEmpty) {
  EXPECT_EQ("OK", LocalizedString("OK"));
  // A missing key gives an empty but non-null QString, and a null key pointer gives empty text
  // too.
  EXPECT_EQ("", LocalizedString("NO_SUCH_KEY_ANYWHERE"));
  EXPECT_FALSE(LocalizedString("NO_SUCH_KEY_ANYWHERE").isNull());
  EXPECT_EQ("", LocalizedString(nullptr));
}

TEST(LocalizedStringsTest, FormatFillsInOnePass) {
  struct Case {
    const char* format;
    QVariantList args;
    const char* out;
  };
  // The cases also cover a 64-bit %d beyond int range, a placeholder with no argument left
  // (dropped), "%x" and a trailing "%" (kept as written), and an argument with no placeholder
  // (ignored).
  const Case cases[] = {
      {"%@ sent %d files", {"alice", 3}, "alice sent 3 files"},
      {"%@ said %@", {"bob", "%@ and %d"}, "bob said %@ and %d"},  // no second pass
      {"100%% done", {}, "100% done"},
      {"%d", {QVariant::fromValue<qint64>(-9000000000)}, "-9000000000"},
      {"%@ and %@", {"only one"}, "only one and "},
      {"%x %", {"unused"}, "%x %"},
      {"", {"extra"}, ""},
  };
  // Streaming the format into the failure message names the failing case.
  for (const Case& c : cases) EXPECT_EQ(QString::fromUtf8(c.out), FormatText(c.format, c.args)) << c.format;
}

// Texts about a number of things read right for one and for any other
// number.
TEST(LocalizedStringsTest, PluralFormsByCount) {
  const struct {
    const char* key;
    qint64 n;
    const char* out;
  } cases[] = {
      {"MSGLOG_SEARCH_RESULT", 0, "0 messages found"},
      {"MSGLOG_SEARCH_RESULT", 1, "1 message found"},
      {"MSGLOG_SEARCH_RESULT", 2, "2 messages found"},
      {"SEARCH_RESULT_CONTACTS", 1, "1 contact"},
      {"SEARCH_RESULT_COLLEAGUES", 1, "1 colleague"},
      {"SEARCH_RESULT_TEAMS", 1, "1 team"},
      {"SEARCH_RESULT_TEAMS", 21, "21 teams"},
      {"TEAM_PEOPLE", 1, "1 person"},
      {"TEAM_PEOPLE", 7, "7 people"},
      {"OK", 1, "OK"},  // no "%n", no form for one
      {"NO_SUCH_KEY_ANYWHERE", 1, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QString::fromUtf8(c.out), LocalizedPlural(c.key, c.n)) << c.key << " " << c.n;
}

// The picture chooser's button speaks the interface's language.
TEST(LocalizedStringsTest, PictureChooserButtonIsEnglish) {
  EXPECT_EQ("Choose Picture", LocalizedString("SESSION_CHOOSE_PICTURE_PROMPT"));
}

}  // namespace
