/*
 * Tracks which sequence numbers have arrived. Every tsn below base_tsn_ counts as received, and
 * each one above it is bit tsn%8 of word (tsn-base_tsn_)/8. max_tsn_ is the highest tsn seen.
 * Inserting grows the map as needed and drops full leading words, and the gap methods count or
 * list the clear bits up to max_tsn_.
 */
#include "ppn/buffermap_mgr.h"

#include <bit>
#include <exception>

#include "base/util/log.h"

namespace ppn {

bool BuffermapMgr::insertTsn(uint32_t tsn) {
  if (tsn < base_tsn_) return false;
  // For example, with base 16, tsn 21 sets bit 5 of word 0. With base 0 and one word, tsn 27
  // appends two zero words for tsns 8..23 and then a word with bit 3 set.
  if (tsn - base_tsn_ >= kMaxWords * 8u) return false;
  const uint64_t end = base_tsn_ + 8ull * bitmap_.size();
  if (tsn < end) {
    uint8_t& w = bitmap_[(tsn - base_tsn_) / 8];
    const uint8_t bit = static_cast<uint8_t>(1u << (tsn % 8));
    if (w & bit) return false;
    w |= bit;
  } else {
    try {
      bitmap_.insert(bitmap_.end(), static_cast<size_t>((tsn - end) / 8), 0);
      bitmap_.push_back(static_cast<uint8_t>(1u << (tsn % 8)));
    } catch (const std::exception& e) {
      ZLOG(qbase::kLogError, "[BuffermapMgr::insertTsn] exception: %s", e.what());
      if (tsn > max_tsn_) max_tsn_ = tsn;
      return true;
    }
  }
  if (tsn > max_tsn_) max_tsn_ = tsn;
  // Dropping the full leading words keeps a gap in the first word, and each dropped word moves
  // base_tsn_ up by 8.
  while (!bitmap_.empty() && bitmap_.front() == 0xFF) {
    bitmap_.pop_front();
    base_tsn_ += 8;
  }
  return true;
}

bool BuffermapMgr::hasTsn(uint32_t tsn) const {
  if (tsn < base_tsn_) return true;
  if (bitmap_.empty() || tsn > max_tsn_) return false;
  const uint64_t index = (tsn - base_tsn_) / 8;
  if (index >= bitmap_.size()) return false;
  return bitmap_[index] & (1u << (tsn % 8));
}

uint32_t BuffermapMgr::gapCount() const {
  if (bitmap_.empty()) return 0;
  uint32_t clear = 0;
  for (uint8_t w : bitmap_) clear += 8 - std::popcount(w);
  // Clear bits of the last word beyond max are not gaps.
  const uint64_t last_base = base_tsn_ + 8ull * (bitmap_.size() - 1);
  const uint8_t last = bitmap_.back();
  for (int i = 0; i < 8; ++i) {
    // For example, with base 0, the single word 0b00000101 and max 2, there are six clear bits.
    // Five of them (3..7) lie above max, which leaves one gap: tsn 1.
    if (last_base + i > max_tsn_ && !(last & (1u << i)) && clear > 0) --clear;
  }
  return clear;
}

uint32_t BuffermapMgr::gapRate() const {
  if (bitmap_.empty() || max_tsn_ <= base_tsn_) return 0;
  const uint32_t gaps = gapCount();
  const uint32_t rate = gaps * 100u / (max_tsn_ + 1 - base_tsn_);
  // A non-zero gap count never rounds down to 0%: one gap over 200 tsns gives 1.
  return (gaps != 0 && rate == 0) ? 1 : rate;
}

void BuffermapMgr::getGapTsns(std::list<uint32_t>& out) const {
  ForEachGap([&](uint32_t tsn) { out.push_back(tsn); });
}

void BuffermapMgr::assign(uint32_t base, uint32_t max, const std::string& words) {
  bitmap_.assign(words.begin(), words.end());
  base_tsn_ = base;
  max_tsn_ = max;
}

std::string BuffermapMgr::toString() const {
  std::string out = std::to_string(base_tsn_) + ": ";
  if (bitmap_.empty()) return out + "[null]";
  size_t n = 0;
  for (uint8_t w : bitmap_) {
    for (int i = 0; i < 8; ++i) out.push_back((w & (1u << i)) ? '1' : '0');
    out.push_back(' ');
    if (++n % 4 == 0) out += "\r\n";
  }
  return out;
}

}  // namespace ppn
