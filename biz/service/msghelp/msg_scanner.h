// The reader of message markup: splits a wide message text into typed
// segments (plain text, emoticons, pictures, links, media).
//
// Markup is a pair of bracketed tags around a payload, e.g. "[pic]" + MD5 +
// "[/pic]". Tags are matched ignoring ASCII letter case and full-width forms;
// segment texts keep the characters of the input, and joining the texts of
// the segments of one scan gives back the scanned text exactly.
//
// Threads: one scanner per process (GetInstance). Scan may be called from
// any thread; whole scans are serialised by the scanner's own lock.
// GetInstance and ReleaseInstance may be called from any thread; a scanner
// obtained before ReleaseInstance stays usable by its holder.
#ifndef BIZ_SERVICE_MSGHELP_MSG_SCANNER_H_
#define BIZ_SERVICE_MSGHELP_MSG_SCANNER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/framework/lock.h"
#include "base/util/pattern_set.h"

// Segment types.
enum MsgSegmentType : int {
  kSegmentText = 1,
  kSegmentSysEmoticon = 2,
  kSegmentCustomEmoticon = 3,
  kSegmentImage = 4,
  kSegmentWmp = 5,
  kSegmentReal = 6,
  kSegmentFlash = 7,
  kSegmentPicture = 8,
  kSegmentComic = 9,
  kSegmentLocalWmp = 10,
  kSegmentLink = 11,
};

// Tag codes: an opening tag's code is a multiple of 10, its closing tag's
// code one more.
enum MsgTagCode : uint32_t {
  kTagCodeEmts = 0,
  kTagCodeEmtc = 10,
  kTagCodeImg = 20,
  kTagCodeWmp = 30,
  kTagCodeReal = 40,
  kTagCodeFlash = 50,
  kTagCodePic = 60,
  kTagCodeComic = 70,
  kTagCodeLocalWmp = 80,
  kTagCodeLink = 90,
};

struct MsgSegment {
  int type = kSegmentText;
  // The whole tagged span, both tags included, or the plain text.
  std::wstring text;

  bool operator==(const MsgSegment& other) const = default;
};

class MsgScanner : public qbase::MatchCallBack {
 public:
  // The process-wide scanner, created on first use.
  static std::shared_ptr<MsgScanner> GetInstance();
  // Drops the process-wide scanner; the next GetInstance creates a new one.
  static void ReleaseInstance();

  MsgScanner();
  ~MsgScanner() override;
  MsgScanner(const MsgScanner&) = delete;
  MsgScanner& operator=(const MsgScanner&) = delete;

  // false (|out| untouched) for an empty text; otherwise appends the
  // segments of |text| to |out| (which is not cleared) and returns true.
  bool Scan(const std::wstring& text, std::vector<MsgSegment>* out);

  static bool IsOpenTag(uint32_t code);
  static bool IsTagPair(uint32_t open, uint32_t close);
  // The segment type of both codes of a pair; kSegmentText for other codes.
  static int SegmentTypeOfCode(uint32_t code);
  // The tag string of |code|; empty for other codes.
  static std::wstring TagTextOfCode(uint32_t code);

 private:
  // qbase::MatchCallBack; called by the matcher during Scan.
  void OnMatch(unsigned start, unsigned length, unsigned code) override;
  void Append(int type, size_t from, size_t to);

  qbase::Lock lock_;  // one scan at a time; guards everything below
  qbase::PatternSet patterns_;
  const std::wstring* text_ = nullptr;
  std::vector<MsgSegment>* out_ = nullptr;
  size_t segment_start_ = 0;
  size_t open_position_ = 0;
  std::vector<uint32_t> open_tags_;
};

#endif  // BIZ_SERVICE_MSGHELP_MSG_SCANNER_H_
