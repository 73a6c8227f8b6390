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

TEST(MsgLogSearchIndexTest, QueryOfTheChosenTerms) {
  struct Case {
    std::wstring keyword;
    std::vector<bool> use;
    std::string query;
  } cases[] = {
      // Runs of chosen terms next to each other stay phrases.
      {L"\u4e00\u4e01\u4e02\u4e03\u4e04", {false, true, true, false, true},
       "\"\u4e01 \u4e02\" \"\u4e04\""},
      {L"ab \u4e00 cd", {true, false, true}, "frag:ab \"cd*\""},
      {L"ab \u4e00 cd", {false, true, false}, "\"\u4e00\""},
      {L"ab \u4e00 cd", {false, false, false}, ""},
      {L"ab \u4e00 cd", {}, "frag:ab \"\u4e00 cd*\""},
  };
  for (const Case& c : cases) {
    const std::vector<MatchTerm> terms = MatchTerms(c.keyword);
    ASSERT_EQ(terms.size(), c.use.empty() ? 3u : c.use.size());
    EXPECT_EQ(BuildMatchQuery(terms, c.use), c.query);
  }
  const std::vector<MatchTerm> terms = MatchTerms(L"abc x \u4e00 yz");
  ASSERT_EQ(4u, terms.size());
  EXPECT_EQ(TermQuery(terms[0]), "frag:abc");
  EXPECT_EQ(TermQuery(terms[1]), "\"x\"");
  EXPECT_EQ(TermQuery(terms[2]), "\"\u4e00\"");
  EXPECT_EQ(TermQuery(terms[3]), "\"yz*\"");
  EXPECT_EQ(TermQuery(MatchTerms(L"abc")[0]), "frag:abc*");
}

TEST(MsgLogSearchIndexTest, ChoosesTheTermsWorthReading) {
  const double total = 10000000;
  struct Case {
    const char* what;
    std::vector<double> rows;
    std::vector<bool> use;
  } cases[] = {
      {"two rare characters among very common ones: the rare ones",
       {4400000, 16000, 50000, 4600000, 300000, 20000},
       {false, true, true, false, false, true}},
      {"alike counts: all of them (their text may go together)",
       {30000, 31000, 29000, 300000},
       {true, true, true, false}},
      {"all common: all of them",
       {1000000, 1200000},
       {true, true}},
      {"a term no message holds: that one alone",
       {0, 5, 1000000},
       {true, false, false}},
      {"a prefix after rare terms: left out",
       {16000, 20000, -1},
       {true, true, false}},
      {"a prefix after common terms: looked up too",
       {4000000, 3000000, -1},
       {true, true, true}},
      {"only prefixes: all of them",
       {-1, -1},
       {true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChooseTerms(c.rows, total), c.use);
  }
}

// Index nodes written by hand.
TEST(MsgLogSearchIndexTest, ReadsTheIndexNodes) {
  using std::string_literals::operator""s;
  // Height 1, first child 200 (a varint of two bytes), terms "b", "bd"
  // (1 byte shared with "b") and "x".
  const std::string interior = "\x01\xc8\x01\x01" "b" "\x01\x01" "d" "\x00\x01" "x"s;
  struct Case {
    std::string term;
    int64_t child;
  } cases[] = {{"a", 200}, {"b", 201}, {"bc", 201}, {"bd", 202}, {"c", 202}, {"x", 203},
               {"zz", 203}};
  for (const Case& c : cases) {
    int height = 0;
    int64_t child = 0;
    ASSERT_TRUE(ChildHolding(interior, c.term, &height, &child)) << c.term;
    EXPECT_EQ(1, height);
    EXPECT_EQ(c.child, child) << c.term;
  }
  // A leaf: "ab" with a doclist of 3 bytes, "abc" (2 shared) with 1 byte.
  const std::string leaf = "\x00\x02" "ab" "\x03" "\x01\x02\x00" "\x02\x01" "c" "\x01" "\x05"s;
  EXPECT_EQ(3, LeafTermBytes(leaf, "ab"));
  EXPECT_EQ(1, LeafTermBytes(leaf, "abc"));
  EXPECT_EQ(0, LeafTermBytes(leaf, "aa"));
  EXPECT_EQ(0, LeafTermBytes(leaf, "b"));
  std::string first;
  EXPECT_TRUE(LeafFirstTerm(leaf.substr(0, 4), &first));
  EXPECT_EQ("ab", first);
  // What does not parse says so.
  int height = 0;
  int64_t child = 0;
  for (const std::string& bad : {leaf, ""s, "\x01"s, "\x01\x05\x09" "ab"s,
                                 "\x01\x05\x01" "a" "\x03\x01" "b"s, "\x01\xff"s})
    EXPECT_FALSE(ChildHolding(bad, "a", &height, &child));
  for (const std::string& bad : {interior, "\x00\x02" "ab" "\x09" "\x01"s})
    EXPECT_EQ(-1, LeafTermBytes(bad, "ab"));
  EXPECT_FALSE(LeafFirstTerm(leaf.substr(0, 3), &first));
  EXPECT_FALSE(LeafFirstTerm(interior, &first));
}

// On SQLite's own index: a table in two segments of many leaves, a term in
// every message (leaves of its own), one in every tenth, one in a single
// message. Each row holds each term once at a small position in the first
// column, 3 bytes a row (docid step, position, end).
TEST(MsgLogSearchIndexTest, MeasuresTermsThroughTheNodes) {
  qdb::SQLiteDB db;
  ASSERT_TRUE(db.OpenMemory(qdb::kSQLiteOpenFlags));
  ASSERT_EQ(SQLITE_OK, db.Exec("PRAGMA page_size = 1024;"
                               "CREATE VIRTUAL TABLE t USING fts4(content=\"\", body, frag, "
                               "matchinfo=fts3);"));
  const int kRows = 30000;
  qdb::SQLiteStatement insert;
  ASSERT_EQ(SQLITE_OK, db.Compile(insert, "INSERT INTO t(docid, body, frag) VALUES (?, ?, '');"));
  for (int i = 1; i <= kRows; ++i) {
    if (i % (kRows / 2) == 1) ASSERT_EQ(SQLITE_OK, db.Exec("BEGIN;"));
    std::string body = "aa w" + std::to_string(i);
    if (i % 10 == 0) body += " bb";
    if (i == 500) body += " cc";
    insert.Reset();
    insert.BindInt64(1, i);
    insert.BindText(2, body.c_str());
    ASSERT_EQ(SQLITE_DONE, insert.Step());
    if (i % (kRows / 2) == 0) ASSERT_EQ(SQLITE_OK, db.Exec("COMMIT;"));
  }
  {
    // Two segments, and nodes above the leaves.
    qdb::SQLiteStatement s;
    ASSERT_EQ(SQLITE_OK, db.Compile(s, "SELECT count(*), min(start_block) FROM t_segdir;"));
    ASSERT_EQ(SQLITE_ROW, s.Step());
    EXPECT_EQ(2, s.ColumnInt(0));
    EXPECT_GT(s.ColumnInt64(1), 0);
  }
  IndexSizes sizes(db, "t");
  ASSERT_TRUE(sizes.ok());
  struct Case {
    std::string term;
    int64_t rows;
  } cases[] = {{"aa", kRows}, {"bb", kRows / 10}, {"cc", 1}, {"w12345", 1}, {"a", 0},
               {"zz", 0}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const int64_t bytes = sizes.TermBytes(c.term);
    // A segment adds a few bytes: the whole docid of its first row, and a
    // large leaf is counted with its head.
    EXPECT_GE(bytes, 3 * c.rows);
    EXPECT_LE(bytes, 3 * c.rows + 32);
  }
}

TEST(MsgLogSearchIndexTest, EscapeLike) {
  EXPECT_EQ(EscapeLike("a%b_c\\d'e"), "a\\%b\\_c\\\\d'e");
  EXPECT_EQ(EscapeLike(""), "");
}

// Every substring of every text, looked up through FTS4, finds its text,
// also by any one of its terms alone.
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
        // The whole expression, and each term of it alone.
        const std::vector<MatchTerm> terms = MatchTerms(keyword);
        std::vector<std::string> queries = {BuildMatchQuery(keyword)};
        if (queries[0].empty()) continue;  // the search reads every body then
        for (size_t t = 0; terms.size() > 1 && t < terms.size(); ++t) {
          std::vector<bool> use(terms.size(), false);
          use[t] = true;
          queries.push_back(BuildMatchQuery(terms, use));
        }
        for (const std::string& query : queries) {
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
}

}  // namespace
}  // namespace msglog_search
