// Which transmission sequence numbers (TSNs) of a stream have arrived: a
// bitmap of 8-TSN words from a base below which everything counts as
// received. The UDP file link keeps one (receiver: the TSNs received;
// sender: the receiver's last reported map). A plain value with no lock:
// one thread at a time.
#ifndef PPN_BUFFERMAP_MGR_H_
#define PPN_BUFFERMAP_MGR_H_

#include <cstdint>
#include <deque>
#include <list>
#include <string>

namespace ppn {

class BuffermapMgr {
 public:
  // Most words an acknowledgement can carry (its count is a u16); a TSN
  // that would need more is refused by insertTsn.
  static constexpr uint32_t kMaxWords = 65535;

  // True when |tsn| is new. False below the base, when already recorded, or
  // when it lies kMaxWords * 8 or more TSNs past the base.
  bool insertTsn(uint32_t tsn);
  bool hasTsn(uint32_t tsn) const;
  uint32_t gapCount() const;
  // Percent 0-100; any gap gives at least 1.
  uint32_t gapRate() const;
  // Appends the missing TSNs from base up to max, ascending.
  void getGapTsns(std::list<uint32_t>& out) const;
  template <typename Container>
  void getGapTsns(Container& out) const {
    ForEachGap([&](uint32_t tsn) { out.push_back(tsn); });
  }
  // Replaces the map (from a received acknowledgement).
  void assign(uint32_t base, uint32_t max, const std::string& words);
  std::string toString() const;

  uint32_t base_tsn() const { return base_tsn_; }
  uint32_t max_tsn() const { return max_tsn_; }
  size_t size() const { return bitmap_.size(); }
  // The words, one byte each, in order (the acknowledgement's bytes).
  std::string words() const { return std::string(bitmap_.begin(), bitmap_.end()); }

 private:
  template <typename F>
  void ForEachGap(F f) const {
    if (bitmap_.empty()) return;
    uint32_t tsn = base_tsn_;
    for (uint8_t w : bitmap_) {
      for (int i = 0; i < 8; ++i, ++tsn) {
        if (!(w & (1u << i))) f(tsn);
        if (tsn == max_tsn_) return;
      }
    }
  }

  std::deque<uint8_t> bitmap_;
  uint32_t base_tsn_ = 0;
  uint32_t max_tsn_ = 0;
};

}  // namespace ppn

#endif  // PPN_BUFFERMAP_MGR_H_
