/*
 * Loads an XML catalogue of emoticon pages into pages_ and answers look-ups by item id, by page,
 * or by tag. Each child of the root becomes a page, and each child of a page becomes an item. A
 * page keeps its items twice: in order in items, and by ID in items_by_id. Every public method
 * holds lock_ while it reads or changes pages_.
 */
#include "biz/service/emoticon/emoticon_service.h"

#include <tinyxml2.h>

#include "base/util/xml_file.h"
#include "base/util/log.h"
#include "biz/service/service_sets.h"

namespace {

// A missing attribute gives an empty string, so every field of a page or item is set even when the
// XML leaves it out.
std::string Attribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

}  // namespace

bool EmoticonService::LoadEmoticons(const std::string& path, std::string* error) {
  tinyxml2::XMLDocument doc;
  std::string why;
  // The read is capped at kMaxCatalogueBytes; on failure only error is set, and pages_ stays as it
  // was.
  if (!qbase::ReadXmlFile(path, kMaxCatalogueBytes, &doc, &why)) {
    ZLOG(qbase::kLogError, "LoadEmoticons: %s", why.c_str());
    if (error) *error = why;
    return false;
  }
  // Pages are parsed into a local vector first, so readers wait only for the append. A second load
  // appends more pages rather than replacing the old ones.
  std::vector<EmoticonPage> loaded;
  for (const tinyxml2::XMLElement* page = doc.RootElement()->FirstChildElement(); page;
       page = page->NextSiblingElement()) {
    loaded.push_back(LoadEmoticonPage(*page));
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (EmoticonPage& page : loaded) pages_.push_back(std::move(page));
  return true;
}

EmoticonPage EmoticonService::LoadEmoticonPage(const tinyxml2::XMLElement& element) {
  EmoticonPage page;
  page.ID = Attribute(element, "ID");
  page.Title = Attribute(element, "Title");
  for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    EmoticonItem item = ReadEmoticon(*child);
    // When two children share an ID, the map keeps the last one while items keeps both, and
    // GetPageEmoticonCount counts both.
    page.items_by_id[item.ID] = item;
    page.items.push_back(std::move(item));
  }
  return page;
}

EmoticonItem EmoticonService::ReadEmoticon(const tinyxml2::XMLElement& element) {
  EmoticonItem item;
  item.ID = Attribute(element, "ID");
  item.Tag = Attribute(element, "Tag");
  item.Text = Attribute(element, "Text");
  item.File = Attribute(element, "File");
  item.ShowFile = Attribute(element, "ShowFile");
  return item;
}

// Takes no lock itself, so callers must hold lock_. The returned pointer is valid only while that
// lock is held. The first page with the ID wins.
const EmoticonPage* EmoticonService::FindPage(const std::string& page_id) const {
  for (const EmoticonPage& page : pages_) {
    if (page.ID == page_id) return &page;
  }
  return nullptr;
}

bool EmoticonService::FindEmoticon(const std::string& id, EmoticonItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  // Pages are searched in load order, so the first loaded page holding the id answers.
  for (const EmoticonPage& page : pages_) {
    auto it = page.items_by_id.find(id);
    if (it != page.items_by_id.end()) {
      item = it->second;
      return true;
    }
  }
  return false;
}

bool EmoticonService::FindPageEmoticon(const std::string& id, const std::string& page_id,
                                       EmoticonItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  const EmoticonPage* page = FindPage(page_id);
  if (!page) return false;
  auto it = page->items_by_id.find(id);
  if (it == page->items_by_id.end()) return false;
  item = it->second;
  return true;
}

bool EmoticonService::GetPageEmoticons(const std::string& page_id,
                                       std::vector<EmoticonItem>& items) {
  std::lock_guard<std::mutex> hold(lock_);
  const EmoticonPage* page = FindPage(page_id);
  if (!page) return false;
  items = page->items;
  return true;
}

uint32_t EmoticonService::GetPageEmoticonCount(const std::string& page_id) {
  std::lock_guard<std::mutex> hold(lock_);
  const EmoticonPage* page = FindPage(page_id);
  return page ? static_cast<uint32_t>(page->items.size()) : 0;
}

// Appends to text rather than replacing it, and locks nothing. ID, Text and Tag are separated by
// CRLF between kEmtsBegin and kEmtsEnd.
void EmoticonService::MakeEmoticonMarkup(const EmoticonItem& item, std::string& text) {
  text += kEmtsBegin;
  text += item.ID;
  text += "\r\n";
  text += item.Text;
  text += "\r\n";
  text += item.Tag;
  text += kEmtsEnd;
}

bool EmoticonService::FindEmoticonByTag(const std::string& tag, EmoticonItem& item) {
  std::lock_guard<std::mutex> hold(lock_);
  // Scans every item in load order and stops at the first match; an empty tag matches any item
  // loaded without a Tag attribute.
  for (const EmoticonPage& page : pages_) {
    for (const EmoticonItem& candidate : page.items) {
      if (candidate.Tag == tag) {
        item = candidate;
        return true;
      }
    }
  }
  return false;
}
