// The pickers' catalogues read from the core's emoticon and avatar
// services loaded with the shipped catalogue files, and nothing without
// them.
#include "ui/bridge/picker_catalogues.h"

#include <gtest/gtest.h>

#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/userface/userface_service.h"
#include "ui/testing/core_harness.h"

namespace {

// Checks both sides of the bridge. With no services, a known page and a known category are empty.
// With the services loaded from the shipped catalogue files, the bridge's page matches the
// service's own list in length and first item, and an unknown category is empty.
TEST(PickerCataloguesCoreTest, ReadsThePagesAndCategoriesTheServicesLoaded) {
  {
    // A harness that registers no services, so both lookups reach the empty-list path.
    zem_test::CoreHarness bare;
    ASSERT_TRUE(bare.ok());
    EXPECT_TRUE(PickerCatalogues::current().pageEmoticons("_vela_emoticon_sys_default_page_").empty());
    EXPECT_TRUE(PickerCatalogues::current().categoryFaces("face_cartoon").empty());
  }
  zem_test::CoreHarness core("alice@demo.zem", [](IVela* vela) {
    auto* emoticons = new EmoticonService();
    auto* faces = new UserFaceService();
    return emoticons->LoadEmoticons(ZEM_SOURCE_DIR "/data/emoticons.xml") &&
           faces->LoadFaces(ZEM_SOURCE_DIR "/data/faces.xml") && vela->RegisterService(emoticons) &&
           vela->RegisterService(faces);
  });
  ASSERT_TRUE(core.ok());
  std::vector<EmoticonItem> items;
  // The service's own answer is the expected value, so the check does not depend on how many
  // emoticons the catalogue file holds.
  ASSERT_TRUE(GetService<IEmoticonService>()->GetPageEmoticons("_vela_emoticon_sys_lumo_page_", items));
  const std::vector<PickerEmoticon> lumo =
      PickerCatalogues::current().pageEmoticons("_vela_emoticon_sys_lumo_page_");
  ASSERT_EQ(lumo.size(), items.size());
  ASSERT_FALSE(lumo.empty());
  EXPECT_EQ(lumo.front().id.toStdString(), items.front().ID);
  EXPECT_EQ(lumo.front().text.toStdString(), items.front().Text);
  EXPECT_EQ(lumo.front().file.toStdString(), items.front().File);
  const std::vector<PickerFace> career = PickerCatalogues::current().categoryFaces("face_career");
  ASSERT_FALSE(career.empty());
  // The first portrait of the career category in the shipped faces file is 101, with its image
  // under "career/".
  EXPECT_EQ(career.front().face_id, 101);
  EXPECT_EQ(career.front().big_file, "career/101.png");
  EXPECT_TRUE(PickerCatalogues::current().categoryFaces("face_none").empty());
}

}  // namespace
