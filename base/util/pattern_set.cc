#include "base/util/pattern_set.h"

namespace qbase {

namespace {

PatternSet::Char AsciiUpper(PatternSet::Char c) {
  return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

}  // namespace

PatternSet::Char PatternSet::NormalizeChar(Char c) const {
  if (c == 0x3000) return 0x20;                    // ideographic space
  if (c == 0xFFE5) return '$';                     // full-width yen sign
  if (c >= 0xFF01 && c <= 0xFF5E) return AsciiUpper(c - 0xFEE0);  // full-width ASCII
  if (c >= 0x81) return c;
  return AsciiUpper(c);
}

PatternSet::Text PatternSet::Normalize(const Char* chars, size_t count) const {
  Text text;
  text.reserve(count);
  for (size_t i = 0; i < count; ++i) text.push_back(NormalizeChar(chars[i]));
  return text;
}

bool PatternSet::AddPattern(const Char* chars, size_t count, uint32_t pattern_id) {
  if (!chars || count == 0) return false;
  if (!patterns_.emplace(Normalize(chars, count), pattern_id).second) return false;
  dirty_ = true;
  return true;
}

bool PatternSet::AddPattern(const wchar_t* chars, size_t count, uint32_t pattern_id) {
  static_assert(sizeof(wchar_t) == sizeof(Char), "wide characters are 32-bit here");
  if (!chars) return false;
  Text text(count, 0);
  for (size_t i = 0; i < count; ++i) text[i] = static_cast<Char>(chars[i]);
  return AddPattern(text.data(), count, pattern_id);
}

void PatternSet::RemovePattern(const Char* chars, size_t count) {
  if (!chars) return;
  patterns_.erase(Normalize(chars, count));
  dirty_ = true;
}

void PatternSet::AddPatterns(const PatternSet& other) {
  for (const auto& [text, id] : other.patterns_) patterns_.emplace(text, id);
  dirty_ = true;
}

void PatternSet::Clear() {
  patterns_.clear();
  states_.clear();
  by_id_.clear();
  state_count_ = 0;
  dirty_ = false;
}

const PatternSet::State* PatternSet::Find(uint32_t state, Char c) const {
  auto it = states_.find(Key{state, c});
  return it == states_.end() ? nullptr : &it->second;
}

PatternSet::State* PatternSet::FindMutable(uint32_t state, Char c) {
  auto it = states_.find(Key{state, c});
  return it == states_.end() ? nullptr : &it->second;
}

uint32_t PatternSet::Walk(const Char* chars, size_t count) const {
  uint32_t state = 0;
  for (size_t i = 0; i < count; ++i) {
    const State* next = Find(state, chars[i]);
    if (!next) return 0;
    state = next->id;
  }
  return state;
}

void PatternSet::Compile() {
  if (!dirty_) return;
  states_.clear();
  state_count_ = 0;
  by_id_.assign(1, nullptr);

  // The trie, one state per distinct prefix, numbered in creation order.
  for (const auto& [text, id] : patterns_) {
    uint32_t state = 0;
    for (Char c : text) {
      auto [it, inserted] = states_.try_emplace(Key{state, c});
      if (inserted) {
        it->second.id = ++state_count_;
        by_id_.push_back(&it->second);
      }
      state = it->second.id;
    }
    State* last = by_id_[state];
    last->pattern_length = static_cast<uint32_t>(text.size());
    last->pattern_id = id;
    last->output = 1;
  }

  // Failure links: the longest proper suffix of a state's text that is also
  // a path from the root. States of the first character fail to the root.
  for (const auto& [text, id] : patterns_) {
    uint32_t previous = Find(0, text[0])->id;
    for (size_t i = 1; i < text.size(); ++i) {
      State* state = FindMutable(previous, text[i]);
      if (const State* via = Find(by_id_[previous]->fail, text[i])) {
        state->fail = via->id;
      } else {
        state->fail = 0;
        for (size_t j = 1; j <= i; ++j) {
          if (uint32_t suffix = Walk(&text[j], i - j + 1)) {
            state->fail = suffix;
            break;
          }
        }
      }
      previous = state->id;
    }
  }

  // Outputs: a state that ends no pattern reports what the end of its
  // failure chain (the state whose link is the root) reports. A state that
  // ends a pattern keeps reporting its own pattern.
  std::vector<State*> behind;
  for (auto& [key, start] : states_) {
    if (start.output != -1) continue;
    if (start.fail == 0) {
      start.output = 0;
      continue;
    }
    behind.clear();
    State* end = &start;
    while (end->fail != 0) {
      if (end->output != 1) {
        end->output = 0;
        behind.push_back(end);
      }
      end = by_id_[end->fail];
    }
    if (end->output == -1) end->output = 0;
    for (State* state : behind) {
      state->output = end->output;
      state->pattern_length = end->pattern_length;
      state->pattern_id = end->pattern_id;
    }
  }
  dirty_ = false;
}

PatternSet::Matcher::Matcher(const PatternSet* set, MatchCallBack* callback)
    : set_(set), callback_(callback) {}

void PatternSet::Matcher::Reset() {
  state_ = 0;
  fail_state_ = 0;
  position_ = 0;
  fed_.clear();
}

void PatternSet::Matcher::Input(Char c) {
  fed_.push_back(c);
  ++position_;
  const State* next = set_ ? set_->Find(state_, c) : nullptr;
  if (!next) {
    // Fall back once to the failure state and try c there; a second
    // fall-back lands at the root without trying c again.
    state_ = fail_state_;
    fail_state_ = 0;
    fed_.pop_back();
    if (!fed_.empty()) {
      fed_.clear();
      --position_;
      Input(c);
    }
    return;
  }
  if (next->output == 1) {
    if (callback_) callback_->OnMatch(position_ - next->pattern_length, next->pattern_length,
                                      next->pattern_id);
    fed_.clear();
    state_ = 0;
    fail_state_ = 0;
    return;
  }
  state_ = next->id;
  fail_state_ = next->fail;
}

}  // namespace qbase
