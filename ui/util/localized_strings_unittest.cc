/*
 * Checks string lookup and one-pass formatting: a known key gives its text, an unknown key gives
 * an empty but non-null string, and a null key gives an empty one. FormatText fills each %@ or %d
 * in order and never rescans the text it inserted.
 */
#include "ui/util/localized_strings.h"

#include <gtest/gtest.h>

namespace {

TEST(LocalizedStringsTest, KnownKeyGivesItsTextMissingKeyGivesEmpty) {
  EXPECT_EQ("OK", LocalizedString("OK"));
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
  // Missing arguments fill in as empty, extra ones are dropped, and %x or a lone % pass through
  // unchanged.
  const Case cases[] = {
      {"%@ sent %d files", {"alice", 3}, "alice sent 3 files"},
      {"%@ said %@", {"bob", "%@ and %d"}, "bob said %@ and %d"},  // no second pass
      {"100%% done", {}, "100% done"},
      {"%d", {QVariant::fromValue<qint64>(-9000000000)}, "-9000000000"},
      {"%@ and %@", {"only one"}, "only one and "},
      {"%x %", {"unused"}, "%x %"},
      {"", {"extra"}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QString::fromUtf8(c.out), FormatText(c.format, c.args)) << c.format;
}

}  // namespace
