// The avatar picker: the stock portraits of the avatar catalogue in two
// categories (cartoon and career), pages of 30 (6 columns, 5 rows of
// 40-pixel buttons) with page dots. A pick posts
// "vela_notification_change_protrait_image" with "change_protrait_id", the
// face id as decimal text; the My-information pane observes it.
//
// Its keys are the emoticon picker's (ui/emoticon/picker_grid.h).
//
// Threads: GUI thread only.
#ifndef UI_EMOTICON_USER_FACE_VIEW_CONTROLLER_H_
#define UI_EMOTICON_USER_FACE_VIEW_CONTROLLER_H_

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "ui/emoticon/picker_grid.h"
#include "ui/widgets/page_control.h"

class QToolButton;

inline constexpr const char kFaceCategoryCartoon[] = "face_cartoon";
inline constexpr const char kFaceCategoryCareer[] = "face_career";

struct UserFaceData {
  QString filename;  // the portrait's big image in the bundle
  int64_t faceID = 0;
};

class UserFaceButton : public PickerButton {
  Q_OBJECT

 public:
  static constexpr int kSize = 40;

  static UserFaceButton* userfaceButtonWithUserFaceData(const UserFaceData& data);
  int64_t faceID() const { return face_id_; }

 private:
  explicit UserFaceButton(const UserFaceData& data);
  int64_t face_id_;
};

class UserFaceViewController : public QWidget, public NSPageControlDelegate {
  Q_OBJECT

 public:
  static constexpr int kColumns = 6;
  static constexpr int kRows = 5;
  static constexpr int kPerPage = kColumns * kRows;

  // A pop-up (not shown) with the cartoon category selected.
  explicit UserFaceViewController(QWidget* parent = nullptr);

  // Opens below |anchor| (above when the screen has no room), keyboard on
  // the first portrait.
  void popupAt(QWidget* anchor);

  void loadUserFaces();
  // 1 cartoon, 2 career.
  void selectSectionIndex(int index);
  void showUserFace(int index, int page);
  void onCurrentPageChanged(NSPageControl* control) override;

  int currentCatalog() const { return catalog_; }
  int currentPage() const { return static_cast<int>(page_control_->currentPage()); }
  int numberOfPages() const { return pages_; }
  const std::vector<UserFaceData>& faces(int index) const {
    return index == 1 ? carton_faces_ : career_faces_;
  }
  QToolButton* categoryButton(int index) const { return index == 1 ? carton_button_ : career_button_; }
  NSPageControl* pageControl() const { return page_control_; }
  PickerPage* userFaceView() const { return view_; }
  std::vector<UserFaceButton*> pageButtons() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void loadUserFaceDatas(std::vector<UserFaceData>* into, const char* category_id);
  void resetPageControl(int index);
  void moveItem(int step);
  void onSelectUserFace(UserFaceButton* button);

  std::vector<UserFaceData> carton_faces_;
  std::vector<UserFaceData> career_faces_;
  int catalog_ = 1;
  int pages_ = 0;
  PickerChrome chrome_;
  QToolButton* carton_button_ = nullptr;
  QToolButton* career_button_ = nullptr;
  QWidget* view_host_ = nullptr;
  PickerPage* view_ = nullptr;
  NSPageControl* page_control_ = nullptr;
  PickerKeys keys_;
};

#endif  // UI_EMOTICON_USER_FACE_VIEW_CONTROLLER_H_
