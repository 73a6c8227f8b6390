/*
 * Checks the XML reader on small replies: path lookup with irregular blanks and first-match
 * choice, accessors that accept null, line-end folding, and that a failed Load leaves no document.
 * Each test builds its own XmlDocument, so no state carries from one to the next.
 */
#include "dfs/nmmp/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace dfs {
namespace {

TEST(XmlDocumentTest, FindsElementsByPath) {
  const char kReply[] =
      "<iq type='si'><si status='ready'><file existlen='5'><uri value='u1'/></file>"
      "<file existlen='6'/></si></iq>";
  // One row per path: a null attribute means FindElement must return null; otherwise the attribute
  // must equal value, and an unknown attribute must read as empty.
  struct Case {
    const char* path;
    const char* attribute;  // null: the element must be missing
    const char* value;
  } const kCases[] = {
      {"iq", "type", "si"},
      {"iq si", "status", "ready"},
      {"iq  si", "status", "ready"},    // two blanks
      {" iq si ", "status", "ready"},   // blanks around
      {"iq si file", "existlen", "5"},  // the first of two
      {"iq si file uri", "value", "u1"},
      {"iq si file missing", nullptr, nullptr},
      {"si", nullptr, nullptr},  // not at the root
      {"iq error", nullptr, nullptr},
  };
  XmlDocument doc;
  ASSERT_TRUE(doc.Load(kReply));
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    const tinyxml2::XMLElement* e = doc.FindElement(c.path);
    if (!c.attribute) {
      EXPECT_EQ(nullptr, e);
      continue;
    }
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(c.value, XmlDocument::Attribute(e, c.attribute));
    EXPECT_EQ("", XmlDocument::Attribute(e, "absent"));
  }
  // The empty path is the document itself.
  const tinyxml2::XMLNode* root = doc.Find("");
  ASSERT_NE(nullptr, root);
  EXPECT_NE(nullptr, root->ToDocument());
}

TEST(XmlDocumentTest, OneEmptyElement) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Load("<iq type='ok'/>"));
  EXPECT_EQ("ok", XmlDocument::Attribute(doc.Find("iq"), "type"));
  EXPECT_EQ(nullptr, doc.Find("iq si"));
  EXPECT_EQ("", XmlDocument::Text(doc.Find("iq")));
}

TEST(XmlDocumentTest, CrLfParsesAsLf) {
  const std::string lf = "<error>\n<code>402</code>\n<bad-request>line one\nline two</bad-request>\n</error>";
  std::string crlf, cr;
  // Builds the CR LF and lone-CR forms of the same text, so "<error>\n<code>" becomes
  // "<error>\r\n<code>" and "<error>\r<code>"; all three must read alike after folding.
  for (char c : lf) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    cr += c == '\n' ? '\r' : c;
  }
  for (const std::string& text : {lf, crlf, cr}) {
    XmlDocument doc;
    ASSERT_TRUE(doc.Load(text));
    EXPECT_EQ("402", XmlDocument::Text(doc.Find("error code")));
    // The newline inside the element text shows that folding leaves exactly one LF, neither
    // dropping nor doubling it.
    EXPECT_EQ("line one\nline two", XmlDocument::Text(doc.Find("error bad-request")));
  }
}

TEST(XmlDocumentTest, ReloadReplacesAndFailureLeavesNothing) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Load("<success cid='1'/>"));
  ASSERT_TRUE(doc.Load("<iq type='finish'/>"));
  EXPECT_EQ(nullptr, doc.Find("success"));
  EXPECT_EQ("finish", XmlDocument::Attribute(doc.Find("iq"), "type"));
  // Each bad text follows a good load, so this also checks that a failure discards the earlier
  // document; "\r\n" folds to "\n", whitespace with no element.
  for (const char* bad : {"", "<iq type='ok'>", "not xml", "<iq></si>", "\r\n"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(doc.Load(bad));
    EXPECT_FALSE(doc.IsLoaded());
    EXPECT_EQ(nullptr, doc.Find("iq"));
    EXPECT_EQ(nullptr, doc.Find(""));
  }
}

TEST(XmlDocumentTest, EmptyTextIsTheLibrarysEmptyDocumentError) {
  TiXmlDocEx doc;
  EXPECT_FALSE(doc.LoadFromMemory("", 0));
  // LoadFromMemory returns before its folding loop here; the library's Parse("", 0) is what sets
  // this error ID.
  EXPECT_EQ(tinyxml2::XML_ERROR_EMPTY_DOCUMENT, doc.ErrorID());
}

TEST(XmlDocumentTest, AccessorsAcceptNull) {
  EXPECT_EQ("", XmlDocument::Attribute(nullptr, "a"));
  EXPECT_EQ("", XmlDocument::Text(nullptr));
  EXPECT_EQ(nullptr, XmlDocument::FirstChild(nullptr, "a"));
  EXPECT_EQ(nullptr, XmlDocument::NextSibling(nullptr));
}

}  // namespace
}  // namespace dfs
