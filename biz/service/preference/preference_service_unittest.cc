#include "biz/service/preference/preference_service.h"

#include <gtest/gtest.h>

#include <string>

#include "biz/core/testing/test_util.h"
#include "biz/core/vela.h"

namespace {

constexpr char kMe[] = "alice@x";

class PreferenceServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { DestroyVela(); }

  // A fresh core object for |kMe| reading its document from |dir_|.
  void Start() {
    ASSERT_TRUE(CreateVela());
    vela_ = GetVela();
    vela_->SetUser(kMe);
    prefs_ = new PreferenceService();
    ASSERT_TRUE(vela_->RegisterService(prefs_));
    vela_->SetDataDir(dir_.path().c_str());
  }

  zem_test::TempDir dir_;
  IVela* vela_ = nullptr;
  PreferenceService* prefs_ = nullptr;
};

TEST_F(PreferenceServiceTest, DatasetFlags) {
  bool persistent = false, second = false, local = true;
  EXPECT_EQ(vela_->GetDatasetFlags(kPreferenceDataset, &persistent, &second, &local), prefs_);
  EXPECT_TRUE(persistent);
  EXPECT_TRUE(second);
  EXPECT_FALSE(local);
}

// Keys never written read as "" and 0; numbers are decimal text; a string
// read as a number gives its leading digits only.
TEST_F(PreferenceServiceTest, ReadsAndWrites) {
  EXPECT_EQ(prefs_->GetString(kMe, 3), "");
  EXPECT_EQ(prefs_->GetInt(kMe, 3), 0u);

  prefs_->SetInt(kMe, 1, 4294967295u);
  EXPECT_EQ(prefs_->GetString(kMe, 1), "4294967295");
  EXPECT_EQ(prefs_->GetInt(kMe, 1), 4294967295u);

  const struct {
    const char* text;
    uint32_t number;
  } cases[] = {{"300", 300}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-1", 0}, {" 7", 0}};
  for (const auto& c : cases) {
    prefs_->SetString(kMe, 2, c.text);
    EXPECT_EQ(prefs_->GetString(kMe, 2), c.text);
    EXPECT_EQ(prefs_->GetInt(kMe, 2), c.number) << c.text;
  }

  // Rows are per user: another user's row is untouched.
  prefs_->SetString("bob@x", 2, "9");
  EXPECT_EQ(prefs_->GetString(kMe, 2), " 7");
  EXPECT_EQ(prefs_->GetInt("bob@x", 2), 9u);
}

// Settings survive a restart once the document is saved.
TEST_F(PreferenceServiceTest, SurvivesRestart) {
  prefs_->SetString(kMe, 5, "/home/alice/Downloads");
  prefs_->SetInt(kMe, 6, 2);
  vela_->SaveDoc();
  DestroyVela();
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_EQ(prefs_->GetString(kMe, 5), "/home/alice/Downloads");
  EXPECT_EQ(prefs_->GetInt(kMe, 6), 2u);
}

}  // namespace
