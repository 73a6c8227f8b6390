/*
 * Lists the picker's emoticons and portraits by copying the emoticon and user-face services' items
 * into picker records, converting each UTF-8 string to QString. Each call looks up its service
 * anew. A missing service and a failed lookup both give an empty list.
 */
#include "ui/bridge/picker_catalogues.h"

#include "biz/core/vela.h"
#include "biz/service/emoticon/emoticon_service.h"
#include "biz/service/userface/userface_service.h"

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }

class CorePickerCatalogues : public PickerCatalogues {
 public:
  std::vector<PickerEmoticon> pageEmoticons(const QString& page_id) override {
    std::vector<PickerEmoticon> out;
    IEmoticonService* emoticons = GetService<IEmoticonService>();
    std::vector<EmoticonItem> items;
    // A lookup the service refuses, such as an unknown page id, gives the same empty list as a
    // missing service.
    if (!emoticons || !emoticons->GetPageEmoticons(page_id.toStdString(), items)) return out;
    out.reserve(items.size());
    for (const EmoticonItem& item : items) out.push_back({Text(item.ID), Text(item.Text), Text(item.File)});
    return out;
  }

  std::vector<PickerFace> categoryFaces(const QString& category_id) override {
    std::vector<PickerFace> out;
    IUserFaceService* faces = GetService<IUserFaceService>();
    std::vector<FaceItem> items;
    if (!faces || !faces->GetCategoryFaces(category_id.toStdString(), items)) return out;
    out.reserve(items.size());
    // Only the id and the large image path are carried over to the picker.
    for (const FaceItem& face : items) out.push_back({face.face_id, Text(face.big_face_file)});
    return out;
  }
};

PickerCatalogues* g_installed = nullptr;

}  // namespace

PickerCatalogues& PickerCatalogues::current() {
  static CorePickerCatalogues core;
  return g_installed ? *g_installed : core;
}

void PickerCatalogues::setCurrent(PickerCatalogues* catalogues) { g_installed = catalogues; }
