// The full-text index text and its queries: the texts against tables written
// by hand, and the promise the search relies on, checked on SQLite's FTS4
// itself: every substring of a message's plain text finds the message.
#include "biz/service/msglog/msglog_search_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/db/sqlite_db.h"

namespace msglog_search {
namespace {

TEST(MsgLogSearchIndexTest, IndexText) {
  struct Case {
    std::vector<std::wstring> plain;
    std::string body;
    std::string frag;
  } cases[] = {
      {{L"hello, world"}, "hello world",
       "d ello hello ld llo lo o orld rld world"},
      // Characters from U+0080 up stand alone; ASCII punctuation gives nothing.
      {{L"\u4f60\u597d!abc\u4e2d"}, "\u4f60 \u597d abc \u4e2d", "abc bc c"},
      {{L"x1", L"\uff21 ok"}, "x1 \uff21 ok", "1 k ok x1"},
      // Pieces of long words stop at 24 characters.
      {{L"abcdefghijklmnopqrstuvwxyz"},
       "abcdefghijklmnopqrstuvwxyz",
       "abcdefghijklmnopqrstuvwx bcdefghijklmnopqrstuvwxy cdefghijklmnopqrstuvwxyz "
       "defghijklmnopqrstuvwxyz efghijklmnopqrstuvwxyz fghijklmnopqrstuvwxyz "
       "ghijklmnopqrstuvwxyz hijklmnopqrstuvwxyz ijklmnopqrstuvwxyz jklmnopqrstuvwxyz "
       "klmnopqrstuvwxyz lmnopqrstuvwxyz mnopqrstuvwxyz nopqrstuvwxyz opqrstuvwxyz "
       "pqrstuvwxyz qrstuvwxyz rstuvwxyz stuvwxyz tuvwxyz uvwxyz vwxyz wxyz xyz yz z"},
      {{L" ,.;"}, "", ""},
      {{}, "", ""},
  };
  for (const Case& c : cases) {
    IndexText text = BuildIndexText(c.plain);
    EXPECT_EQ(text.body, c.body);
    EXPECT_EQ(text.frag, c.frag);
  }
}

TEST(MsgLogSearchIndexTest, MatchQuery) {
  struct Case {
    std::wstring keyword;
    std::string query;
  } cases[] = {
      {L"abc", "frag:abc*"},                       // anywhere in a word
      {L"abc def", "frag:abc \"def*\""},      // end of one word, start of the next
      {L"x abc y", "frag:x \"abc y*\""},      // a whole word in between
      {L"\u4f60\u597d", "\"\u4f60 \u597d\""},  // Chinese: a phrase of characters
      {L"\u4e2dab", "\"\u4e2d ab*\""},
      {L"ab\u4e2d", "frag:ab \"\u4e2d\""},
      {L"abcdefghijklmnopqrstuvwxyz", "frag:abcdefghijklmnopqrstuvwx"},
      {L"abcdefghijklmnopqrstuvwxyz!", "frag:abcdefghijklmnopqrstuvwx"},
      // Quotes, stars and FTS operators never reach the query as syntax.
      {L"\"a\" OR b*", "\"a or b\""},
      {L" ,.;", ""},
      {L"", ""},
  };
  for (const Case& c : cases) {
    std::wstring lowered = c.keyword;
    LowerAscii(&lowered);
    EXPECT_EQ(BuildMatchQuery(lowered), c.query);
  }
}

TEST(MsgLogSearchIndexTest, EscapeLike) {
  EXPECT_EQ(EscapeLike("a%b_c\\d'e"), "a\\%b\\_c\\\\d'e");
  EXPECT_EQ(EscapeLike(""), "");
}

// Every substring of every text, looked up through FTS4, finds its text.
TEST(MsgLogSearchIndexTest, EverySubstringFindsItsMessage) {
  const std::vector<std::wstring> texts = {
      L"hello world, hello again",
      L"\u4f60\u597d\u4e16\u754c abc\u4e2d\u6587def 123",
      L"mixed\u4e2dCASE text_with-punct.and  spaces",
      L"\uff21\uff22\uff23 full width and \u00e9t\u00e9",
      L"supercalifragilisticexpialidocious-andmore",
      L"a",
  };
  qdb::SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(qdb::kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("CREATE VIRTUAL TABLE t USING fts4(body, frag);"));
  for (size_t i = 0; i < texts.size(); ++i) {
    std::wstring lowered = texts[i];
    LowerAscii(&lowered);
    IndexText text = BuildIndexText({lowered});
    qdb::SQLiteStatement insert;
    ASSERT_EQ(SQLITE_OK, db.Compile(insert, "INSERT INTO t(docid, body, frag) VALUES (?, ?, ?);"));
    insert.BindInt64(1, static_cast<int64_t>(i + 1));
    insert.BindText(2, text.body.c_str());
    insert.BindText(3, text.frag.c_str());
    ASSERT_EQ(SQLITE_DONE, insert.Step());
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    std::wstring lowered = texts[i];
    LowerAscii(&lowered);
    for (size_t from = 0; from < lowered.size(); ++from) {
      for (size_t n = 1; from + n <= lowered.size(); ++n) {
        const std::wstring keyword = lowered.substr(from, n);
        const std::string query = BuildMatchQuery(keyword);
        if (query.empty()) continue;  // the search reads every body then
        qdb::SQLiteStatement match;
        ASSERT_EQ(SQLITE_OK, db.Compile(match, "SELECT docid FROM t WHERE t MATCH ?;"));
        match.BindText(1, query.c_str());
        bool found = false;
        int r;
        while ((r = match.Step()) == SQLITE_ROW)
          found = found || match.ColumnInt64(0) == static_cast<int64_t>(i + 1);
        ASSERT_EQ(SQLITE_DONE, r) << query << ": " << db.ErrorMessage();
        EXPECT_TRUE(found) << "text " << i << " from " << from << " length " << n << ": "
                           << query;
      }
    }
  }
}

}  // namespace
}  // namespace msglog_search
