// The transfer-misc message read from bytes written by hand, the MD5 the
// markers name, and file names from peers reduced to plain names.
#include "biz/service/transmisc/transmisc_records.h"

#include <gtest/gtest.h>

#include <string>

#include "biz/core/testing/test_util.h"

namespace {

using zem_test::Bytes;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";

// Two-byte little-endian length followed by the bytes; only lengths below 65536 encode correctly.
std::string Str(const std::string& s) {
  return std::string{char(s.size() & 0xFF), char(s.size() >> 8)} + s;
}
// One property entry: a four-byte little-endian tag whose value must fit in its low byte, then the
// value as a Str. Numeric fields are written as text, such as "2".
std::string Field(uint8_t tag, const std::string& value) {
  return Bytes({tag, 0, 0, 0}) + Str(value);
}

TEST(TransMiscRecordsTest, MessageFromBytes) {
  // An empty leading string, an entry count of 6, then exactly six entries. Field 3 is "cat.png",
  // which is why the name becomes the MD5 plus ".png".
  const std::string body = Str("") + Bytes({6, 0, 0, 0}) + Field(2, kMd5) + Field(3, "cat.png") +
                           Field(4, "2") + Field(5, "7") + Field(6, "g1") + Field(8, "fid-9");
  TransMiscMessage m;
  qbase::Unpack up(body.data(), body.size());
  ASSERT_TRUE(ParseTransMiscMessage(up, &m));
  EXPECT_EQ(m.md5, kMd5);
  EXPECT_EQ(m.name, kMd5 + ".png");  // named by its MD5, never by the sender
  EXPECT_EQ(m.image_type, 2);
  EXPECT_EQ(m.value, 7);
  EXPECT_EQ(m.text, "g1");
  EXPECT_EQ(m.file_ref, "fid-9");

  // The leading string is ignored; absent numbers keep their defaults.
  const std::string sparse = Str("ignored") + Bytes({1, 0, 0, 0}) + Field(2, kMd5);
  qbase::Unpack up2(sparse.data(), sparse.size());
  // This reuses |m| from the first parse. Since a successful parse replaces the whole struct, 4
  // and 3 here are the defaults and not values left over from the first body.
  ASSERT_TRUE(ParseTransMiscMessage(up2, &m));
  EXPECT_EQ(m.image_type, 4);
  EXPECT_EQ(m.value, 3);
  EXPECT_EQ(m.name, kMd5);

  // The four refusals are an empty body, a string with no count after it, a count of 9 with no
  // entries, and the full body cut by two bytes inside "fid-9".
  for (const std::string& bad : {std::string(), Str(""), Str("") + Bytes({9, 0, 0, 0}),
                                 body.substr(0, body.size() - 2)}) {
    qbase::Unpack b(bad.data(), bad.size());
    EXPECT_FALSE(ParseTransMiscMessage(b, &m)) << bad.size();
  }
}

TEST(TransMiscRecordsTest, Md5OfFieldTwo) {
  struct Case {
    std::string field;
    std::string md5;  // "" = refused
  };
  const Case cases[] = {
      {kMd5, kMd5},
      {"0123456789ABCDEF0123456789ABCDEF", kMd5},  // lower-cased
      {"[emtc]" + kMd5 + "\r\nmore text", kMd5},
      {"say [emtc]" + kMd5 + "\r\n", kMd5},
      {"[emtc]" + kMd5, ""},                     // no line break: taken whole
      {kMd5 + "\r\n", ""},                       // no marker: taken whole
      {kMd5.substr(1), ""},
      {kMd5 + "0", ""},
      {"g123456789abcdef0123456789abcdef", ""},
      {"../../../../../../../etc/passwd0", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // Each field goes into a body with a single entry, so only the MD5 rule decides whether the
    // parse passes.
    const std::string body = Str("") + Bytes({1, 0, 0, 0}) + Field(2, c.field);
    qbase::Unpack up(body.data(), body.size());
    TransMiscMessage m;
    const bool ok = ParseTransMiscMessage(up, &m);
    // An empty expected MD5 marks a case that must be refused; the MD5 itself is compared only
    // when the parse passes.
    EXPECT_EQ(ok, !c.md5.empty()) << c.field;
    if (ok) {
      EXPECT_EQ(m.md5, c.md5) << c.field;
    }
  }
}

TEST(TransMiscRecordsTest, NamesFromPeersStayPlain) {
  const std::pair<std::string, std::string> cases[] = {
      {"cat.png", "cat.png"},
      {"../../etc/passwd", "passwd"},
      {"..\\..\\win.ini", "win.ini"},
      {"/abs/dir/p.png", "p.png"},
      {"a/..", "FALLBACK"},
      {"..", "FALLBACK"},
      {".", "FALLBACK"},
      {"", "FALLBACK"},
      {"dir/", "FALLBACK"},
      {std::string("\x01" "ev\nil\x7f.png"), "evil.png"},
      {"猫.png", "猫.png"},
      {".hidden", ".hidden"},
  };
  // "FALLBACK" is a marker, so any case that reaches the fallback branch shows it.
  for (const auto& [name, want] : cases) EXPECT_EQ(SafeFileName(name, "FALLBACK"), want) << name;
}

// A received picture is saved under its MD5; only a picture's extension
// of the announced name is kept.
TEST(TransMiscRecordsTest, ReceivedPicturesAreNamedByTheirMd5) {
  // "../../x/other.png" still gets ".png" because SafeFileName removes the folders first. ".."
  // gives the bare MD5 because ReceivedPictureName passes an empty fallback.
  const std::pair<std::string, std::string> cases[] = {
      {"cat.png", kMd5 + ".png"},
      {"Holiday.JPG", kMd5 + ".jpg"},
      {"a.jpeg", kMd5 + ".jpeg"},
      {"a.gif", kMd5 + ".gif"},
      {"a.bmp", kMd5 + ".bmp"},
      {"../../x/other.png", kMd5 + ".png"},
      {"run.desktop", kMd5},
      {"pic.svg", kMd5},
      {"invoice.png.exe", kMd5},
      {".png", kMd5},
      {"png", kMd5},
      {"", kMd5},
      {"..", kMd5},
  };
  for (const auto& [announced, want] : cases)
    EXPECT_EQ(ReceivedPictureName(kMd5, announced), want) << announced;
}

}  // namespace
