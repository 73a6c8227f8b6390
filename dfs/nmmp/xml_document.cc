/*
 * Parses a reply held in memory into a tinyxml2 document, after folding CR LF and lone CR into LF,
 * and then walks it read-only. XmlDocument::Load builds a fresh TiXmlDocEx and keeps it only when
 * parsing succeeds, so Find and the static accessors see either a whole parsed document or
 * nothing. The accessors turn a null node or a missing value into null or an empty string rather
 * than failing.
 */
#include "dfs/nmmp/xml_document.h"

#include <string_view>

#include "base/util/string_util.h"

namespace dfs {

bool TiXmlDocEx::LoadFromMemory(const char* text, size_t length) {
  // Clearing first means a failed parse never leaves earlier content in this document.
  Clear();
  if (!text || length == 0) {
    // The library reports an empty text as its empty-document error.
    Parse("", 0);
    return false;
  }
  std::string buffer;
  buffer.reserve(length);
  // For example, "a\r\nb\rc" becomes "a\nb\nc": the CR of a pair is written as LF and the extra
  // ++i skips the LF after it, while a lone CR becomes LF on its own.
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\r') {
      buffer.push_back('\n');
      if (i + 1 < length && text[i + 1] == '\n') ++i;
    } else {
      buffer.push_back(text[i]);
    }
  }
  // Success needs both the parse result and Error() to agree; the buffer only has to live for the
  // Parse call.
  return Parse(buffer.data(), buffer.size()) == tinyxml2::XML_SUCCESS && !Error();
}

bool XmlDocument::Load(const std::string& text) {
  // The old document is dropped before parsing, so a failed Load leaves IsLoaded false rather than
  // keeping the previous reply.
  doc_.reset();
  auto doc = std::make_unique<TiXmlDocEx>();
  if (!doc->LoadFromMemory(text.data(), text.size())) return false;
  doc_ = std::move(doc);
  return true;
}

const tinyxml2::XMLNode* XmlDocument::Find(const std::string& path) const {
  if (!doc_) return nullptr;
  const tinyxml2::XMLNode* node = doc_.get();
  // Each name descends one level, starting at the document node, so the first name must be the
  // root element; "si" alone finds nothing in an iq reply.
  for (const std::string& name : qbase::SplitString(path, " ")) {
    node = node->FirstChildElement(name.c_str());
    if (!node) return nullptr;
  }
  return node;
}

std::string XmlDocument::Attribute(const tinyxml2::XMLNode* node, const char* name) {
  const tinyxml2::XMLElement* element = AsElement(node);
  // A node that is not an element, such as the document itself, gives an empty string, just as a
  // missing attribute does.
  const char* value = element ? element->Attribute(name) : nullptr;
  return value ? value : "";
}

std::string XmlDocument::Text(const tinyxml2::XMLNode* node) {
  const tinyxml2::XMLElement* element = AsElement(node);
  const char* text = element ? element->GetText() : nullptr;
  return text ? text : "";
}

const tinyxml2::XMLElement* XmlDocument::FirstChild(const tinyxml2::XMLNode* node,
                                                    const char* name) {
  return node ? node->FirstChildElement(name) : nullptr;
}

const tinyxml2::XMLElement* XmlDocument::NextSibling(const tinyxml2::XMLNode* node) {
  return node ? node->NextSiblingElement() : nullptr;
}

}  // namespace dfs
