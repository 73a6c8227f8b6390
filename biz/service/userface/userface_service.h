// The avatar catalogue (id 1100): the stock portraits loaded from an XML
// catalogue after login, looked up by face id (the portrait field of the
// user information) and by category for the portrait picker. Local only: no
// packets.
//
// Catalogue layout: a root element of any name; each child of the root is a
// category (attributes "cataid", "name"); each child of a category is a face
// (attributes "faceid" in decimal, "bigfacefile", "smallfacefile"). Element
// names are not compared; a missing attribute reads as "" (face id 0).
//
// Threads: LoadFaces and the look-ups may be called on any thread; the
// catalogue is guarded by the service's own lock. The core object owns the
// service.
#ifndef BIZ_SERVICE_USERFACE_USERFACE_SERVICE_H_
#define BIZ_SERVICE_USERFACE_USERFACE_SERVICE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "biz/core/service.h"

namespace tinyxml2 {
class XMLElement;
}

struct FaceItem {
  int32_t face_id = 0;
  std::string big_face_file;
  std::string small_face_file;
};

struct FaceCategory {
  std::string id;
  std::string name;
  std::map<int32_t, FaceItem> faces;  // by face id; a later duplicate wins
};

class IUserFaceService : public IService {
 public:
  static constexpr uint16_t kServiceId = kServiceUserFace;

  IUserFaceService() : IService(kServiceId) {}

  // Parses the catalogue at |path| and appends its categories. False
  // (nothing appended; |error|, when given, says why) when the file is
  // missing, not a regular file, too large, not XML or has no root element.
  virtual bool LoadFaces(const std::string& path, std::string* error = nullptr) = 0;
  // The face from the first category holding |face_id|; |face| is untouched
  // when none does.
  virtual bool FindFace(int32_t face_id, FaceItem& face) = 0;
  // Appends (without clearing) the faces of every category whose id is
  // |category_id|, each category's in ascending face id; true when at least
  // one category matched.
  virtual bool GetCategoryFaces(const std::string& category_id, std::vector<FaceItem>& faces) = 0;
};

class UserFaceService : public IUserFaceService {
 public:
  // Catalogue files larger than this are refused.
  static constexpr int64_t kMaxCatalogueBytes = 8 << 20;

  UserFaceService() = default;

  bool LoadFaces(const std::string& path, std::string* error = nullptr) override;
  bool FindFace(int32_t face_id, FaceItem& face) override;
  bool GetCategoryFaces(const std::string& category_id, std::vector<FaceItem>& faces) override;

 private:
  static FaceCategory LoadFaceCategory(const tinyxml2::XMLElement& element);
  static FaceItem ReadFace(const tinyxml2::XMLElement& element);

  std::mutex lock_;
  std::vector<FaceCategory> categories_;
};

#endif  // BIZ_SERVICE_USERFACE_USERFACE_SERVICE_H_
