/*
 * Loads the avatar catalogue into memory and answers look-ups from it. LoadFaces first parses the
 * whole file into a local list without holding the lock. Only then does it take lock_ and append
 * that list, so a failed load adds nothing. ReadFace turns each face element into a FaceItem, and
 * LoadFaceCategory keys those by face id. FindFace and GetCategoryFaces scan categories_ in load
 * order under the same lock.
 */
#include "biz/service/userface/userface_service.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <tinyxml2.h>

#include "base/util/xml_file.h"
#include "base/util/log.h"

namespace {

// An absent attribute reads as "", which ReadFace's parse leaves as face id 0.
std::string Attribute(const tinyxml2::XMLElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value ? value : "";
}

}  // namespace

bool UserFaceService::LoadFaces(const std::string& path, std::string* error) {
  tinyxml2::XMLDocument doc;
  std::string why;
  if (!qbase::ReadXmlFile(path, kMaxCatalogueBytes, &doc, &why)) {
    ZLOG(qbase::kLogError, "LoadFaces: %s", why.c_str());
    if (error) *error = why;
    return false;
  }
  std::vector<FaceCategory> loaded;
  // Every child of the root counts as a category, whatever its element name.
  for (const tinyxml2::XMLElement* category = doc.RootElement()->FirstChildElement(); category;
       category = category->NextSiblingElement()) {
    loaded.push_back(LoadFaceCategory(*category));
  }
  // Loads append, so loading twice repeats every category; FindFace still returns the first copy.
  std::lock_guard<std::mutex> hold(lock_);
  for (FaceCategory& category : loaded) categories_.push_back(std::move(category));
  return true;
}

FaceCategory UserFaceService::LoadFaceCategory(const tinyxml2::XMLElement& element) {
  FaceCategory category;
  category.id = Attribute(element, "cataid");
  category.name = Attribute(element, "name");
  for (const tinyxml2::XMLElement* child = element.FirstChildElement(); child;
       child = child->NextSiblingElement()) {
    FaceItem face = ReadFace(*child);
    // A repeated face id overwrites: two elements with id 3 in one category keep the later
    // element's files.
    category.faces[face.face_id] = std::move(face);
  }
  return category;
}

FaceItem UserFaceService::ReadFace(const tinyxml2::XMLElement& element) {
  FaceItem face;
  // Decimal with an optional sign and trailing text ignored, as "%d" reads
  // it; a value outside 32 bits counts as not parsing.
  const std::string text = Attribute(element, "faceid");
  errno = 0;
  char* end = nullptr;
  // Examples: "12px" gives 12, because end stops at 'p'. "x" leaves end at the start.
  // "99999999999" reads but lies above INT32_MAX. The last two leave face_id at 0.
  const long long id = strtoll(text.c_str(), &end, 10);
  if (end != text.c_str() && errno == 0 && id >= INT32_MIN && id <= INT32_MAX) {
    face.face_id = static_cast<int32_t>(id);
  }
  face.big_face_file = Attribute(element, "bigfacefile");
  face.small_face_file = Attribute(element, "smallfacefile");
  return face;
}

bool UserFaceService::FindFace(int32_t face_id, FaceItem& face) {
  std::lock_guard<std::mutex> hold(lock_);
  for (const FaceCategory& category : categories_) {
    auto it = category.faces.find(face_id);
    if (it != category.faces.end()) {
      // Copies out the first match, so a category loaded earlier wins over a later one holding the
      // same id.
      face = it->second;
      return true;
    }
  }
  return false;
}

bool UserFaceService::GetCategoryFaces(const std::string& category_id,
                                       std::vector<FaceItem>& faces) {
  std::lock_guard<std::mutex> hold(lock_);
  bool matched = false;
  for (const FaceCategory& category : categories_) {
    if (category.id != category_id) continue;
    matched = true;
    // std::map iteration gives ascending face id within each category; matching categories follow
    // one another in load order.
    for (const auto& entry : category.faces) faces.push_back(entry.second);
  }
  return matched;
}
