/*
 * Tests the avatar catalogue against a catalogue written into a temporary directory. It covers
 * look-ups across duplicate categories and duplicate face ids, and face ids that parse partly, not
 * at all or out of range. It checks that missing, non-regular, malformed and oversized files are
 * refused with a readable reason. It also checks that the shipped catalogue loads with its two
 * expected category ids.
 */
#include "biz/service/userface/userface_service.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "biz/core/testing/test_util.h"

namespace {

// "cartoon" appears twice; face 3 is repeated in the first (the later one
// wins); face ids in and out of range; element names vary.
constexpr char kCatalogue[] = R"(<faces>
  <category cataid="cartoon" name="Cartoon">
    <face faceid="3" bigfacefile="3.png" smallfacefile="3s.png"/>
    <face faceid="1" bigfacefile="1.png" smallfacefile="1s.png"/>
    <f faceid="3" bigfacefile="3b.png" smallfacefile="3bs.png"/>
  </category>
  <category cataid="career" name="Career">
    <face faceid="1" bigfacefile="c1.png"/>
    <face faceid="-7" bigfacefile="neg.png"/>
    <face faceid="12px" bigfacefile="twelve.png"/>
    <face faceid="x" bigfacefile="none.png"/>
    <face faceid="99999999999" bigfacefile="huge.png"/>
  </category>
  <c cataid="cartoon"><face faceid="2" bigfacefile="2.png"/></c>
</faces>)";

class UserFaceServiceTest : public ::testing::Test {
 protected:
  // Each test gets a fresh service from the member initialiser and gives it up through Release
  // rather than delete.
  void TearDown() override { service_->Release(); }

  // Reduces faces to their big file names, so order and content compare as one vector.
  std::vector<std::string> Files(const std::vector<FaceItem>& faces) {
    std::vector<std::string> out;
    for (const FaceItem& face : faces) out.push_back(face.big_face_file);
    return out;
  }

  zem_test::TempDir dir_;
  UserFaceService* service_ = new UserFaceService();
};

TEST_F(UserFaceServiceTest, LookUps) {
  FaceItem face;
  face.big_face_file = "kept";
  // Before any load the catalogue is empty and the output keeps its "kept" file.
  EXPECT_FALSE(service_->FindFace(1, face));
  ASSERT_TRUE(service_->LoadFaces(dir_.Write("faces.xml", kCatalogue)));

  const struct {
    int32_t id;
    const char* big;  // nullptr: not found, output untouched
  } cases[] = {{1, "1.png"}, {3, "3b.png"}, {2, "2.png"}, {-7, "neg.png"},
               {12, "twelve.png"}, {0, "huge.png"}, {4, nullptr}};
  for (const auto& c : cases) {
    face = FaceItem{};
    face.big_face_file = "kept";
    EXPECT_EQ(service_->FindFace(c.id, face), c.big != nullptr) << c.id;
    EXPECT_EQ(face.big_face_file, c.big ? c.big : "kept") << c.id;
  }
  ASSERT_TRUE(service_->FindFace(3, face));
  EXPECT_EQ(face.face_id, 3);
  EXPECT_EQ(face.small_face_file, "3bs.png");

  // Appends without clearing; every matching category, each in id order.
  std::vector<FaceItem> faces(1);
  faces[0].big_face_file = "before";
  ASSERT_TRUE(service_->GetCategoryFaces("cartoon", faces));
  // The first "cartoon" gives ids 1 then 3 in map order, then the second "cartoon" adds 2, all
  // after the pre-existing "before".
  EXPECT_EQ(Files(faces), (std::vector<std::string>{"before", "1.png", "3b.png", "2.png"}));
  faces.clear();
  ASSERT_TRUE(service_->GetCategoryFaces("career", faces));
  // "x" and the out-of-range id both read as 0; the later replaces the earlier.
  EXPECT_EQ(Files(faces), (std::vector<std::string>{"neg.png", "huge.png", "c1.png", "twelve.png"}));
  faces.clear();
  // Category ids compare case-sensitively, so "Career" matches nothing and nothing is appended.
  EXPECT_FALSE(service_->GetCategoryFaces("Career", faces));
  EXPECT_TRUE(faces.empty());
}

TEST_F(UserFaceServiceTest, BadFilesAreRefused) {
  // The oversized file is "<r/>" plus kMaxCatalogueBytes spaces, four bytes past the limit. Each
  // reason is matched as a substring of the error text.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_.File("missing.xml"), "ENOENT"},
      {dir_.path(), "not a regular file"},
      {dir_.Write("broken.xml", "<faces><category>"), "not well-formed XML"},
      {dir_.Write("big.xml", "<r/>" + std::string(UserFaceService::kMaxCatalogueBytes, ' ')),
       "too large"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(service_->LoadFaces(c.path, &error)) << c.path;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::vector<FaceItem> faces;
  // After four refused loads nothing was appended, so even the empty id, which a category without
  // "cataid" would get, matches nothing.
  EXPECT_FALSE(service_->GetCategoryFaces("", faces));
}

TEST_F(UserFaceServiceTest, ShippedCatalogue) {
  // Reads the catalogue from the source tree, so the two category ids checked below must exist in
  // that data file.
  ASSERT_TRUE(service_->LoadFaces(ZEM_SOURCE_DIR "/data/faces.xml"));
  for (const char* category : {"face_cartoon", "face_career"}) {
    std::vector<FaceItem> faces;
    EXPECT_TRUE(service_->GetCategoryFaces(category, faces)) << category;
    EXPECT_FALSE(faces.empty()) << category;
  }
}

}  // namespace
