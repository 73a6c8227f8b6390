#include "biz/service/emoticon/emoticon_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"
#include "biz/service/service_sets.h"

namespace {

// Two pages sharing id "1"; page "p1" repeats id "2" (the later one wins in
// look-ups by id, both stay in the page's list); element names vary and
// "3" has no Text attribute.
constexpr char kCatalogue[] = R"(<?xml version="1.0" encoding="utf-8"?>
<emoticons>
  <page ID="p1" Title="Default">
    <emoticon ID="1" Tag="/smile" Text="Smile" File="1.gif" ShowFile="1s.gif"/>
    <emoticon ID="2" Tag="/cry" Text="Cry" File="2.gif" ShowFile="2s.gif"/>
    <e ID="2" Tag="/sob" Text="Sob" File="2b.gif" ShowFile="2bs.gif"/>
  </page>
  <set ID="p2" Title="Second">
    <emoticon ID="1" Tag="/Smile" Text="Grin" File="g.gif" ShowFile="gs.gif"/>
    <emoticon ID="3" Tag="/cry" File="3.gif"/>
  </set>
</emoticons>
)";

class EmoticonServiceTest : public ::testing::Test {
 protected:
  // The service is used alone: it needs no core object.
  void TearDown() override { service_->Release(); }

  zem_test::TempDir dir_;
  EmoticonService* service_ = new EmoticonService();
};

TEST_F(EmoticonServiceTest, EmptyBeforeLoad) {
  EmoticonItem item;
  std::vector<EmoticonItem> items;
  EXPECT_FALSE(service_->FindEmoticon("1", item));
  EXPECT_FALSE(service_->FindPageEmoticon("1", "p1", item));
  EXPECT_FALSE(service_->GetPageEmoticons("p1", items));
  EXPECT_FALSE(service_->FindEmoticonByTag("/smile", item));
  EXPECT_EQ(service_->GetPageEmoticonCount("p1"), 0u);
}

TEST_F(EmoticonServiceTest, LookUps) {
  ASSERT_TRUE(service_->LoadEmoticons(dir_.Write("emoticons.xml", kCatalogue)));
  EmoticonItem item;

  const struct {
    const char* id;
    const char* page;  // nullptr: any page
    bool found;
    const char* file;
  } by_id[] = {
      {"1", nullptr, true, "1.gif"},  // the earlier page wins
      {"2", nullptr, true, "2b.gif"},  // the later duplicate on a page wins
      {"3", nullptr, true, "3.gif"},  {"4", nullptr, false, ""},
      {"1", "p2", true, "g.gif"},     {"2", "p2", false, ""},
      {"1", "P2", false, ""},         {"1", "p3", false, ""},
  };
  for (const auto& c : by_id) {
    item = {};
    const bool found = c.page ? service_->FindPageEmoticon(c.id, c.page, item)
                              : service_->FindEmoticon(c.id, item);
    EXPECT_EQ(found, c.found) << c.id << " " << (c.page ? c.page : "*");
    EXPECT_EQ(item.File, c.file) << c.id;
  }

  ASSERT_TRUE(service_->FindEmoticon("1", item));
  EXPECT_EQ(item.ID, "1");
  EXPECT_EQ(item.Text, "Smile");
  EXPECT_EQ(item.Tag, "/smile");
  EXPECT_EQ(item.ShowFile, "1s.gif");
  ASSERT_TRUE(service_->FindEmoticon("3", item));
  EXPECT_EQ(item.Text, "");
  EXPECT_EQ(item.ShowFile, "");

  // Tags: pages and items in file order, exact bytes.
  const struct {
    const char* tag;
    const char* id;  // nullptr: not found
  } by_tag[] = {{"/cry", "2"}, {"/sob", "2"}, {"/Smile", "1"}, {"/SOB", nullptr}, {"", nullptr}};
  for (const auto& c : by_tag) {
    item = {};
    EXPECT_EQ(service_->FindEmoticonByTag(c.tag, item), c.id != nullptr) << c.tag;
    if (c.id) {
      EXPECT_EQ(item.ID, c.id) << c.tag;
    }
  }
  ASSERT_TRUE(service_->FindEmoticonByTag("/Smile", item));
  EXPECT_EQ(item.Text, "Grin");

  std::vector<EmoticonItem> items = {EmoticonItem{}};
  ASSERT_TRUE(service_->GetPageEmoticons("p1", items));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].File, "2.gif");
  EXPECT_EQ(items[2].File, "2b.gif");
  EXPECT_EQ(service_->GetPageEmoticonCount("p1"), 3u);
  EXPECT_EQ(service_->GetPageEmoticonCount("p2"), 2u);

  // A second load appends the pages again; look-ups still find the first.
  ASSERT_TRUE(service_->LoadEmoticons(dir_.Write("more.xml",
      R"(<r><p ID="p1"><e ID="9" Tag="/nine"/></p></r>)")));
  EXPECT_EQ(service_->GetPageEmoticonCount("p1"), 3u);
  EXPECT_FALSE(service_->FindPageEmoticon("9", "p1", item));
  EXPECT_TRUE(service_->FindEmoticon("9", item));
}

TEST_F(EmoticonServiceTest, MarkupBytes) {
  EmoticonItem item{"12", "Smile", "/wx", "12.gif", "12s.gif"};
  std::string text = "hi ";
  service_->MakeEmoticonMarkup(item, text);
  EXPECT_EQ(text, "hi [emts]12\r\nSmile\r\n/wx[/emts]");
  service_->MakeEmoticonMarkup(EmoticonItem{}, text);
  EXPECT_EQ(text, "hi [emts]12\r\nSmile\r\n/wx[/emts][emts]\r\n\r\n[/emts]");
}

// Files that are not a catalogue are refused with the reason and change
// nothing.
TEST_F(EmoticonServiceTest, BadFilesAreRefused) {
  const std::string big(EmoticonService::kMaxCatalogueBytes + 1, ' ');
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_.File("missing.xml"), "ENOENT"},
      {dir_.path(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_.Write("empty.xml", ""), "not well-formed XML"},
      {dir_.Write("broken.xml", "<r><p ID='x'></r>"), "not well-formed XML"},
      {dir_.Write("comment.xml", "<!-- only a comment -->"), "no root element"},
      {dir_.Write("big.xml", "<r/>" + big), "too large"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(service_->LoadEmoticons(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EmoticonItem item;
  EXPECT_FALSE(service_->FindEmoticonByTag("", item));
  EXPECT_EQ(service_->GetPageEmoticonCount(""), 0u);
}

// The catalogue shipped with the client loads, with the page ids the front
// end asks for.
TEST_F(EmoticonServiceTest, ShippedCatalogue) {
  ASSERT_TRUE(service_->LoadEmoticons(ZEM_SOURCE_DIR "/data/emoticons.xml"));
  EXPECT_GT(service_->GetPageEmoticonCount(kEmoticonSysDefaultPage), 0u);
  EXPECT_GT(service_->GetPageEmoticonCount(kEmoticonSysLumoPage), 0u);
}

}  // namespace
