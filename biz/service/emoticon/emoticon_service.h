// The emoticon catalogue (id 1007): the system emoticons loaded from an XML
// catalogue on login, looked up by id, page and tag for the pickers and the
// message view, and the "[emts]" markup that stands for one emoticon in a
// message body. Local only: no packets.
//
// Catalogue layout: a root element of any name; each child of the root is a
// page (attributes ID, Title); each child of a page is an emoticon
// (attributes ID, Tag, Text, File, ShowFile). Element names are not compared;
// a missing attribute reads as "". Every comparison is exact bytes.
//
// Threads: LoadEmoticons and the look-ups may be called on any thread; the
// catalogue is guarded by the service's own lock. The core object owns the
// service.
#ifndef BIZ_SERVICE_EMOTICON_EMOTICON_SERVICE_H_
#define BIZ_SERVICE_EMOTICON_EMOTICON_SERVICE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "biz/core/service.h"

namespace tinyxml2 {
class XMLElement;
}

struct EmoticonItem {
  std::string ID;
  std::string Text;      // tooltip
  std::string Tag;       // short tag typed or shown in text
  std::string File;      // image file name
  std::string ShowFile;  // file shown in the picker
};

struct EmoticonPage {
  std::string ID;
  std::string Title;
  std::map<std::string, EmoticonItem> items_by_id;  // a later duplicate wins
  std::vector<EmoticonItem> items;                  // file order, duplicates kept
};

class IEmoticonService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceEmoticon;

  IEmoticonService() : IService(kServiceId) {}

  // Parses the catalogue at |path| and appends its pages. False (nothing
  // appended; |error|, when given, says why) when the file is missing, not a
  // regular file, too large, not XML or has no root element.
  virtual bool LoadEmoticons(const std::string& path, std::string* error = nullptr) = 0;
  // The first page holding |id|.
  virtual bool FindEmoticon(const std::string& id, EmoticonItem& item) = 0;
  // |id| on the first page whose ID is |page_id|.
  virtual bool FindPageEmoticon(const std::string& id, const std::string& page_id,
                                EmoticonItem& item) = 0;
  // Replaces |items| with the page's items in file order.
  virtual bool GetPageEmoticons(const std::string& page_id, std::vector<EmoticonItem>& items) = 0;
  // 0 when there is no such page.
  virtual uint32_t GetPageEmoticonCount(const std::string& page_id) = 0;
  // Appends "[emts]" ID "\r\n" Text "\r\n" Tag "[/emts]" to |text|.
  virtual void MakeEmoticonMarkup(const EmoticonItem& item, std::string& text) = 0;
  // The first item, pages and items in file order, whose Tag is |tag|.
  virtual bool FindEmoticonByTag(const std::string& tag, EmoticonItem& item) = 0;
};

class EmoticonService : public IEmoticonService {
 public:
  // Catalogue files larger than this are refused.
  static constexpr int64_t kMaxCatalogueBytes = 8 << 20;

  EmoticonService() = default;

  bool LoadEmoticons(const std::string& path, std::string* error = nullptr) override;
  bool FindEmoticon(const std::string& id, EmoticonItem& item) override;
  bool FindPageEmoticon(const std::string& id, const std::string& page_id,
                        EmoticonItem& item) override;
  bool GetPageEmoticons(const std::string& page_id, std::vector<EmoticonItem>& items) override;
  uint32_t GetPageEmoticonCount(const std::string& page_id) override;
  void MakeEmoticonMarkup(const EmoticonItem& item, std::string& text) override;
  bool FindEmoticonByTag(const std::string& tag, EmoticonItem& item) override;

 private:
  static EmoticonPage LoadEmoticonPage(const tinyxml2::XMLElement& element);
  static EmoticonItem ReadEmoticon(const tinyxml2::XMLElement& element);
  const EmoticonPage* FindPage(const std::string& page_id) const;  // |lock_| held

  std::mutex lock_;
  std::vector<EmoticonPage> pages_;
};

#endif  // BIZ_SERVICE_EMOTICON_EMOTICON_SERVICE_H_
