#include "biz/service/msglog/msglog_search_index.h"

#include <set>

namespace msglog_search {

namespace {

bool IsWordChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9');
}

// UTF-8 of one character from U+0080 up; false for what is not a character
// (surrogates, beyond U+10FFFF), which then separates like ASCII punctuation,
// in the index and in keywords alike.
bool AppendUtf8(wchar_t wc, std::string* out) {
  const uint32_t c = static_cast<uint32_t>(wc);
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
  if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
  }
  out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  return true;
}

// One token of a text: a word (ASCII letters and digits) or one character
// from U+0080 up. |first|/|last|: the word starts/ends the text, so in a
// longer text it may be part of a longer word.
struct Unit {
  std::string text;
  bool word = false;
  bool first = false;
  bool last = false;
};

std::vector<Unit> Split(const std::wstring& text) {
  std::vector<Unit> units;
  size_t i = 0;
  while (i < text.size()) {
    const wchar_t c = text[i];
    if (IsWordChar(c)) {
      Unit u;
      u.word = true;
      u.first = i == 0;
      while (i < text.size() && IsWordChar(text[i])) u.text.push_back(static_cast<char>(text[i++]));
      u.last = i == text.size();
      units.push_back(std::move(u));
      continue;
    }
    if (static_cast<uint32_t>(c) >= 0x80) {
      Unit u;
      if (AppendUtf8(c, &u.text)) units.push_back(std::move(u));
    }
    ++i;
  }
  return units;
}

}  // namespace

void LowerAscii(std::wstring* text) {
  for (wchar_t& c : *text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
}

IndexText BuildIndexText(const std::vector<std::wstring>& plain_segments) {
  IndexText out;
  std::set<std::string> fragments;
  for (const std::wstring& segment : plain_segments) {
    for (const Unit& u : Split(segment)) {
      if (!out.body.empty()) out.body.push_back(' ');
      out.body += u.text;
      if (!u.word) continue;
      for (size_t i = 0; i < u.text.size(); ++i) fragments.insert(u.text.substr(i, kMaxFragment));
    }
  }
  for (const std::string& f : fragments) {
    if (!out.frag.empty()) out.frag.push_back(' ');
    out.frag += f;
  }
  return out;
}

std::string BuildMatchQuery(const std::wstring& lowered_keyword) {
  std::vector<Unit> units = Split(lowered_keyword);
  if (units.empty()) return std::string();
  std::string query;
  size_t phrase_start = 0;
  const Unit& head = units.front();
  if (head.word && head.first) {
    // The keyword starts inside a word: its head is the end of a word of
    // the message (a whole frag piece) or, when it also ends the keyword,
    // any part of one (the start of a frag piece).
    const bool open_end = head.last;
    if (head.text.size() >= kMaxFragment) {
      query = "frag:" + head.text.substr(0, kMaxFragment);
    } else {
      query = "frag:" + head.text + (open_end ? "*" : "");
    }
    phrase_start = 1;
  }
  if (phrase_start < units.size()) {
    std::string phrase;
    for (size_t i = phrase_start; i < units.size(); ++i) {
      if (!phrase.empty()) phrase.push_back(' ');
      phrase += units[i].text;
      // The keyword ends inside a word: the start of a word of the message.
      if (units[i].word && units[i].last) phrase.push_back('*');
    }
    if (!query.empty()) query.push_back(' ');
    query += "\"" + phrase + "\"";
  }
  return query;
}

std::string EscapeLike(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace msglog_search
