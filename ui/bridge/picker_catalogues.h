// What the emoticon and avatar pickers list: the emoticons of a catalogue
// page (the emoticon service, loaded from the emoticon catalogue at login)
// and the portraits of a face category (the avatar service, loaded from the
// face catalogue). The real one (ui/bridge/picker_catalogues_core.cc) reads
// the services; tests install their own with setCurrent.
//
// Without a core object or the service the lists are empty.
//
// Threads: the GUI thread (the services lock themselves).
#ifndef UI_BRIDGE_PICKER_CATALOGUES_H_
#define UI_BRIDGE_PICKER_CATALOGUES_H_

#include <QString>

#include <cstdint>
#include <vector>

struct PickerEmoticon {
  QString id;
  QString text;  // its tool tip
  QString file;  // the bundled image
};

struct PickerFace {
  int64_t face_id = 0;
  QString big_file;  // the bundled image the picker shows
};

class PickerCatalogues {
 public:
  virtual ~PickerCatalogues() = default;

  // The page's emoticons in catalogue order.
  virtual std::vector<PickerEmoticon> pageEmoticons(const QString& page_id) = 0;
  // The category's portraits in catalogue order.
  virtual std::vector<PickerFace> categoryFaces(const QString& category_id) = 0;

  // The installed catalogues, else the core's.
  static PickerCatalogues& current();
  static void setCurrent(PickerCatalogues* catalogues);  // not owned; null: the core's
};

#endif  // UI_BRIDGE_PICKER_CATALOGUES_H_
