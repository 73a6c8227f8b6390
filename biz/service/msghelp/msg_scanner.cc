/*
 * Splits wide message text into plain and tagged segments from the matches of a multi-pattern
 * matcher. The constructor loads each tag string of kTags under its code; Scan fills the per-scan
 * fields under lock_ and feeds the matcher normalised characters, and the matcher calls OnMatch,
 * which appends the text before a completed pair and then the pair itself. The shared scanner sits
 * in a shared_ptr behind a file mutex, so holders keep it alive past ReleaseInstance.
 */
#include "biz/service/msghelp/msg_scanner.h"

#include <mutex>

#include "biz/service/service_sets.h"

namespace {

// One tag string, its code, and the segment type its pair produces.
struct TagEntry {
  uint32_t code;
  const wchar_t* text;
  int segment_type;
};

constexpr TagEntry kTags[] = {
    {0, kTagEmtsBegin, kSegmentSysEmoticon},    {1, kTagEmtsEnd, kSegmentSysEmoticon},
    {10, kTagEmtcBegin, kSegmentCustomEmoticon}, {11, kTagEmtcEnd, kSegmentCustomEmoticon},
    {20, kTagImgBegin, kSegmentImage},          {21, kTagImgEnd, kSegmentImage},
    {30, kTagWmpBegin, kSegmentWmp},            {31, kTagWmpEnd, kSegmentWmp},
    {40, kTagRealBegin, kSegmentReal},          {41, kTagRealEnd, kSegmentReal},
    {50, kTagFlashBegin, kSegmentFlash},        {51, kTagFlashEnd, kSegmentFlash},
    {60, kTagPicBegin, kSegmentPicture},        {61, kTagPicEnd, kSegmentPicture},
    {70, kTagComicBegin, kSegmentComic},        {71, kTagComicEnd, kSegmentComic},
    {80, kTagLocalWmpBegin, kSegmentLocalWmp},  {81, kTagLocalWmpEnd, kSegmentLocalWmp},
    {90, kTagLinkBegin, kSegmentLink},          {91, kTagLinkEnd, kSegmentLink},
};

// Linear search of kTags; nullptr for a code it lacks, such as 7.
const TagEntry* FindTag(uint32_t code) {
  for (const TagEntry& tag : kTags) {
    if (tag.code == code) return &tag;
  }
  return nullptr;
}

std::mutex g_instance_mutex;
std::shared_ptr<MsgScanner> g_instance;

}  // namespace

std::shared_ptr<MsgScanner> MsgScanner::GetInstance() {
  std::lock_guard<std::mutex> hold(g_instance_mutex);
  if (!g_instance) g_instance = std::make_shared<MsgScanner>();
  return g_instance;
}

void MsgScanner::ReleaseInstance() {
  std::shared_ptr<MsgScanner> last;
  {
    std::lock_guard<std::mutex> hold(g_instance_mutex);
    // Swapping under the lock lets the scanner be destroyed after the mutex is released.
    last.swap(g_instance);
  }
  // |last| is deleted here unless a caller still holds it.
}

MsgScanner::MsgScanner() {
  for (const TagEntry& tag : kTags) {
    patterns_.AddPattern(tag.text, std::char_traits<wchar_t>::length(tag.text), tag.code);
  }
}

MsgScanner::~MsgScanner() = default;

bool MsgScanner::IsOpenTag(uint32_t code) { return code <= 90 && code % 10 == 0; }

bool MsgScanner::IsTagPair(uint32_t open, uint32_t close) {
  return open <= 90 && close <= 91 && close == open + 1;
}

int MsgScanner::SegmentTypeOfCode(uint32_t code) {
  const TagEntry* tag = FindTag(code);
  return tag ? tag->segment_type : kSegmentText;
}

std::wstring MsgScanner::TagTextOfCode(uint32_t code) {
  const TagEntry* tag = FindTag(code);
  return tag ? std::wstring(tag->text) : std::wstring();
}

bool MsgScanner::Scan(const std::wstring& text, std::vector<MsgSegment>* out) {
  if (text.empty() || !out) return false;
  qbase::AutoLock hold(lock_);
  text_ = &text;
  out_ = out;
  segment_start_ = 0;
  open_position_ = 0;
  open_tags_.clear();

  patterns_.Compile();
  qbase::PatternSet::Matcher matcher(&patterns_, this);
  for (wchar_t c : text) {
    matcher.Input(patterns_.NormalizeChar(static_cast<qbase::PatternSet::Char>(c)));
  }
  // Text after the last completed pair, or the whole text if no pair closed, becomes plain text.
  if (segment_start_ != text.size()) Append(kSegmentText, segment_start_, text.size());

  text_ = nullptr;
  out_ = nullptr;
  return true;
}

void MsgScanner::Append(int type, size_t from, size_t to) {
  out_->push_back(MsgSegment{type, text_->substr(from, to - from)});
}

void MsgScanner::OnMatch(unsigned start, unsigned length, unsigned code) {
  if (!out_ || !text_ || text_->empty()) return;
  // An opening tag moves open_position_ to itself, so a later opening tag replaces an earlier one:
  // in "[img][emts]x[/emts]" the pair starts at 5 and "[img]" is left as plain text.
  if (code < 91 && code % 10 == 0) {
    open_tags_.push_back(code);
    open_position_ = start;
    return;
  }
  // A closing tag counts only when it closes the innermost open tag.
  if (open_tags_.empty() || code > 91) return;
  uint32_t top = open_tags_.back();
  if (top > 90 || code - top != 1) return;

  size_t end = static_cast<size_t>(start) + length;
  if (end > text_->size() || open_position_ < segment_start_) return;
  // For "a[emts]x[/emts]b", open_position_ is 1 and the close starts at 8 with length 7, so "a"
  // (0..1) and the pair (1..15) are appended and segment_start_ becomes 15.
  if (open_position_ > segment_start_) Append(kSegmentText, segment_start_, open_position_);
  Append(SegmentTypeOfCode(code), open_position_, end);
  segment_start_ = open_position_ = end;
  // Clearing the stack drops any outer tag, so "[emts][emts]x[/emts][/emts]" ends with a plain
  // "[/emts]".
  open_tags_.clear();
}
