// One parsed file-service reply, and elements found in it by a path of
// element names. Nothing here writes XML.
//
//   XmlDocument doc;
//   if (doc.Load(reply)) {
//     const tinyxml2::XMLElement* si = XmlDocument::AsElement(doc.Find("iq si"));
//     std::string status = XmlDocument::Attribute(si, "status");
//   }
//
// Threads: a document belongs to the thread that loads it.
#ifndef DFS_NMMP_XML_DOCUMENT_H_
#define DFS_NMMP_XML_DOCUMENT_H_

#include <tinyxml2.h>

#include <memory>
#include <string>

namespace dfs {

// The library's document, parsed from text in memory after its line ends
// are normalised (CR LF and a lone CR become LF).
class TiXmlDocEx : public tinyxml2::XMLDocument {
 public:
  TiXmlDocEx() = default;
  ~TiXmlDocEx() override = default;

  // Clears the document and parses |length| bytes of |text|. An empty text
  // is the library's empty-document error. True when no error was found.
  bool LoadFromMemory(const char* text, size_t length);
};

class XmlDocument {
 public:
  XmlDocument() = default;
  virtual ~XmlDocument() = default;

  // Replaces any loaded document with |text| parsed. False (nothing loaded)
  // when the text is empty or not well-formed.
  bool Load(const std::string& text);
  bool IsLoaded() const { return doc_ != nullptr; }

  // The element reached by the names in |path| (split at blanks; empty
  // pieces skipped), each the first child element of that name; null when
  // a name is missing or nothing is loaded. An empty path gives the
  // document itself.
  const tinyxml2::XMLNode* Find(const std::string& path) const;
  const tinyxml2::XMLElement* FindElement(const std::string& path) const {
    return AsElement(Find(path));
  }

  // Accessors on what Find returns; all accept null.
  static const tinyxml2::XMLElement* AsElement(const tinyxml2::XMLNode* node) {
    return node ? node->ToElement() : nullptr;
  }
  // A named attribute's value, empty when missing.
  static std::string Attribute(const tinyxml2::XMLNode* node, const char* name);
  // The element's text, empty when it has none.
  static std::string Text(const tinyxml2::XMLNode* node);
  // The first child element named |name|.
  static const tinyxml2::XMLElement* FirstChild(const tinyxml2::XMLNode* node, const char* name);
  // The next sibling element (any name).
  static const tinyxml2::XMLElement* NextSibling(const tinyxml2::XMLNode* node);

 private:
  std::unique_ptr<TiXmlDocEx> doc_;
};

}  // namespace dfs

#endif  // DFS_NMMP_XML_DOCUMENT_H_
