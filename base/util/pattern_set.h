// A fixed set of short patterns found in a stream of characters, ignoring
// ASCII case and full-width forms. The automaton is a trie with failure
// links, but with one output per state, and it goes back to the root after
// every match: matches never overlap.
#ifndef BASE_UTIL_PATTERN_SET_H_
#define BASE_UTIL_PATTERN_SET_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qbase {

class MatchCallBack {
 public:
  virtual ~MatchCallBack() = default;
  // |start| and |length| count characters fed to the matcher.
  virtual void OnMatch(unsigned start, unsigned length, unsigned pattern_id) = 0;
};

class PatternSet {
 public:
  using Char = uint32_t;
  using Text = std::basic_string<Char>;

  // Feeds one text through the compiled set. The set must stay alive and
  // unchanged while a matcher uses it.
  class Matcher {
   public:
    Matcher(const PatternSet* set, MatchCallBack* callback);
    void Reset();
    // Feeds one character, which the caller has already passed through
    // NormalizeChar.
    void Input(Char c);

   private:
    const PatternSet* set_;
    MatchCallBack* callback_;
    uint32_t state_ = 0;
    uint32_t fail_state_ = 0;
    unsigned position_ = 0;
    std::vector<Char> fed_;  // characters fed since the last return to the root
  };

  PatternSet() = default;
  virtual ~PatternSet() = default;

  // Folds full-width forms to ASCII and ASCII letters to upper case.
  virtual Char NormalizeChar(Char c) const;

  // false (nothing changes) when the normalised text is already present or
  // the pattern is empty.
  bool AddPattern(const Char* chars, size_t count, uint32_t pattern_id);
  bool AddPattern(const wchar_t* chars, size_t count, uint32_t pattern_id);
  void RemovePattern(const Char* chars, size_t count);
  void AddPatterns(const PatternSet& other);
  void Clear();
  // Rebuilds the automaton when the pattern list changed; call it after the
  // last change and before matching.
  void Compile();

  bool dirty() const { return dirty_; }
  size_t pattern_count() const { return patterns_.size(); }
  uint32_t state_count() const { return state_count_; }

 private:
  struct State {
    uint32_t id = 0;
    uint32_t fail = 0;
    uint32_t pattern_id = 0;
    uint32_t pattern_length = 0;
    int output = -1;  // -1 unresolved, 0 none, 1 report
  };
  using Key = std::pair<uint32_t, Char>;  // (parent state id, character)

  Text Normalize(const Char* chars, size_t count) const;
  const State* Find(uint32_t state, Char c) const;
  State* FindMutable(uint32_t state, Char c);
  uint32_t Walk(const Char* chars, size_t count) const;  // 0 when not a path

  bool dirty_ = false;
  std::map<Text, uint32_t> patterns_;
  std::map<Key, State> states_;
  uint32_t state_count_ = 0;
  std::vector<State*> by_id_;  // index: state id (0 = root, unused)
};

}  // namespace qbase

#endif  // BASE_UTIL_PATTERN_SET_H_
