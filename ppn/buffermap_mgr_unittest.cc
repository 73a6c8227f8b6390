/*
 * Checks BuffermapMgr two ways: hand-traced edge cases, then 50 rounds of random inserts compared
 * against a std::set model. The model covers every query: base, max, membership, gap count, gap
 * list and gap rate.
 */
#include "ppn/buffermap_mgr.h"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <set>
#include <vector>

namespace ppn {
namespace {

TEST(BuffermapMgrTest, EdgeCases) {
  BuffermapMgr map;
  // Filling all eight TSNs of the first word drops that word. The base moves to 8 and size becomes
  // 0, while max stays at 7, below the base.
  for (uint32_t tsn : {3u, 0u, 7u, 1u, 6u, 2u, 5u, 4u}) EXPECT_TRUE(map.insertTsn(tsn));
  EXPECT_EQ(0u, map.size());
  EXPECT_EQ(8u, map.base_tsn());
  EXPECT_EQ(7u, map.max_tsn());
  EXPECT_TRUE(map.hasTsn(5));
  EXPECT_FALSE(map.hasTsn(8));
  EXPECT_EQ(0u, map.gapRate());
  EXPECT_EQ("8: [null]", map.toString());

  // Bit i of a word stands for base + i, so TSN 9 sets bit 1 (0x02). TSN 8 is then the one gap in
  // a width of 2, giving 50 percent.
  EXPECT_TRUE(map.insertTsn(9));
  EXPECT_EQ(std::string(1, '\x02'), map.words());
  EXPECT_EQ(9u, map.max_tsn());
  EXPECT_EQ(1u, map.gapCount());
  EXPECT_EQ(50u, map.gapRate());
  EXPECT_FALSE(map.insertTsn(9));   // twice
  EXPECT_FALSE(map.insertTsn(3));   // below the base

  BuffermapMgr fresh;
  EXPECT_TRUE(fresh.insertTsn(20));
  // On an empty map TSN 20 keeps the base at 0 and needs three words; 20 - 16 = 4 sets bit 4
  // (0x10).
  EXPECT_EQ(std::string("\x00\x00\x10", 3), fresh.words());
  EXPECT_EQ(20u, fresh.gapCount());
  std::list<uint32_t> gaps;
  fresh.getGapTsns(gaps);
  ASSERT_EQ(20u, gaps.size());
  EXPECT_EQ(0u, gaps.front());
  EXPECT_EQ(19u, gaps.back());

  BuffermapMgr one_gap;
  for (uint32_t tsn = 0; tsn < 1000; ++tsn) {
    if (tsn != 500) one_gap.insertTsn(tsn);
  }
  // The base ends at 496 (500 rounded down to a word) and max at 999, so the width is 504. Then 1
  // * 100 / 504 is 0, raised to 1 because a gap exists.
  EXPECT_EQ(1u, one_gap.gapRate());

  BuffermapMgr text;
  text.assign(16, 24, std::string("\x05\x01", 2));
  // toString writes bit 0 first, then a space after each word: 0x05 reads 10100000 and 0x01 reads
  // 10000000.
  EXPECT_EQ("16: 10100000 10000000 ", text.toString());

  // No acknowledgement can describe a TSN 65,535 words or more past the base.
  BuffermapMgr far;
  // Word index 65535 would be the 65536th word, so it is refused; the TSN just below it fills
  // exactly kMaxWords words.
  EXPECT_FALSE(far.insertTsn(BuffermapMgr::kMaxWords * 8));
  EXPECT_TRUE(far.insertTsn(BuffermapMgr::kMaxWords * 8 - 1));
  EXPECT_EQ(BuffermapMgr::kMaxWords, far.size());
}

// Random inserts against a set model: every query agrees.
TEST(BuffermapMgrTest, AgreesWithASetModel) {
  std::mt19937 random(12345);
  for (int round = 0; round < 50; ++round) {
    BuffermapMgr map;
    std::set<uint32_t> model;
    // The span varies between 16 and 415, so some rounds fill their range densely and others leave
    // many gaps.
    const uint32_t span = 16 + random() % 400;
    for (int i = 0; i < 600; ++i) {
      const uint32_t tsn = random() % span;
      const bool fresh = model.insert(tsn).second;
      ASSERT_EQ(fresh, map.insertTsn(tsn)) << tsn;
    }
    uint32_t base = 0;
    while (model.count(base)) ++base;
    const uint32_t max = *model.rbegin();
    // Only whole full words are dropped, so the base is the first missing TSN rounded down to a
    // multiple of 8.
    EXPECT_EQ(base / 8 * 8, map.base_tsn());
    EXPECT_EQ(max, map.max_tsn());
    std::vector<uint32_t> gaps;
    for (uint32_t t = map.base_tsn(); t <= max; ++t) {
      EXPECT_EQ(model.count(t) != 0, map.hasTsn(t)) << t;
      if (!model.count(t)) gaps.push_back(t);
    }
    EXPECT_FALSE(map.hasTsn(max + 1));
    EXPECT_EQ(gaps.size(), map.gapCount());
    std::vector<uint32_t> listed;
    map.getGapTsns(listed);
    EXPECT_EQ(gaps, listed);
    // The rate is compared only when words remain.
    if (!map.size()) continue;
    const uint32_t width = max + 1 - map.base_tsn();
    uint32_t rate = static_cast<uint32_t>(gaps.size() * 100 / width);
    if (rate == 0 && !gaps.empty()) rate = 1;
    if (max <= map.base_tsn()) rate = 0;
    EXPECT_EQ(rate, map.gapRate());
  }
}

}  // namespace
}  // namespace ppn
