// The emoticon and avatar pickers over scripted catalogues: pages of 60
// and 30, paging by keys, dots and the wheel and where it stops, the push
// only between pages, the hover frame as drawn, the keyboard among items,
// what a pick reports, names, and the shipped portraits' images.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <map>

#include "biz/service/userface/userface_service.h"
#include "ui/bridge/picker_catalogues.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/emoticon/emoticon_view_controller.h"
#include "ui/emoticon/user_face_view_controller.h"
#include "ui/testing/screenshot.h"
#include "ui/util/app_images.h"

namespace {

// Registers itself as the current catalogue for its whole lifetime and unregisters on destruction,
// so pickers built while it lives read these maps.
class ScriptedCatalogues : public PickerCatalogues {
 public:
  ScriptedCatalogues() { PickerCatalogues::setCurrent(this); }
  ~ScriptedCatalogues() override { PickerCatalogues::setCurrent(nullptr); }

  std::map<QString, std::vector<PickerEmoticon>> pages;
  std::map<QString, std::vector<PickerFace>> categories;

  // operator[] inserts an empty list for an unknown id, so a page or category never filled reads
  // as empty.
  std::vector<PickerEmoticon> pageEmoticons(const QString& page_id) override {
    return pages[page_id];
  }
  std::vector<PickerFace> categoryFaces(const QString& category_id) override {
    return categories[category_id];
  }

  // Appends count emoticons with ids prefix1 to prefixN and names "Face 1" to "Face N", all
  // sharing one image; count 3 with prefix "e" gives e1, e2, e3.
  void FillEmoticons(const char* page_id, int count, const QString& prefix) {
    auto& page = pages[QLatin1String(page_id)];
    for (int i = 0; i < count; ++i) {
      page.push_back({prefix + QString::number(i + 1), "Face " + QString::number(i + 1),
                      QStringLiteral("1.png")});
    }
  }
  // Appends count faces with consecutive ids from first_id; 3 faces from 101 give 101, 102, 103.
  void FillFaces(const char* category, int count, int first_id) {
    auto& faces = categories[QLatin1String(category)];
    for (int i = 0; i < count; ++i) faces.push_back({first_id + i, QStringLiteral("1.png")});
  }
};

// Records every pick the emoticon picker reports, in order, as (page id, emoticon id).
class RecordingPicks : public EmoticonPickerDelegate {
 public:
  std::vector<std::pair<QString, QString>> picks;
  void onSelecteEmoticon(const QString& page_id, const QString& emoticon_id) override {
    picks.emplace_back(page_id, emoticon_id);
  }
};

// A null target sends the key to whichever widget has focus, which is how the tests follow the
// keyboard from item to item.
void Key(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(target ? target : QApplication::focusWidget(), key, modifiers);
}

// Builds a wheel event at local (5, 5) with only an angle delta and sends it straight to target;
// negative y scrolls down, positive y up.
void Wheel(QWidget* target, QPoint angle) {
  QWheelEvent event(QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)), QPoint(), angle,
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

class PickersTest : public ::testing::Test {
 protected:
  // Slider animations are off for each test and restored afterwards, so the setting does not carry
  // into other tests.
  void SetUp() override { EmoticonSliderView::setAnimationsEnabled(false); }
  void TearDown() override { EmoticonSliderView::setAnimationsEnabled(true); }

  ScriptedCatalogues catalogues_;
};

TEST_F(PickersTest, PagesHoldSixtyEmoticonsAndThirtyFacesFromTheTopLeft) {
  const struct {
    int count, pages, last_page_items;
  } emoticon_cases[] = {{0, 0, 0}, {60, 1, 60}, {61, 2, 1}, {125, 3, 5}};
  for (const auto& c : emoticon_cases) {
    catalogues_.pages.clear();
    catalogues_.FillEmoticons(kEmoticonDefaultPageId, c.count, "e");
    EmoticonViewController picker;
    EXPECT_EQ(picker.numberOfPages(), c.pages) << c.count;
    EXPECT_EQ(picker.pageControl()->isVisibleTo(&picker), c.pages > 0);
    // Steps from page 0 to the last page before its buttons are read.
    for (int i = 1; i < c.pages; ++i) picker.tryToJumpToNextPage();
    const auto buttons = picker.pageButtons();
    ASSERT_EQ(static_cast<int>(buttons.size()), c.last_page_items) << c.count;
    if (buttons.empty()) continue;
    // Rows fill from the top, twelve to a row, one pixel apart.
    EXPECT_EQ(buttons.front()->geometry(), QRect(1, 1, 29, 29));
    // (pages − 1) × 60 + 1 is the ordinal of the last page's first item; 61 emoticons give e61,
    // and 125 give e121.
    EXPECT_EQ(buttons.front()->emoticonID(), "e" + QString::number((c.pages - 1) * 60 + 1));
    if (buttons.size() > 12) {
      // Item 12 opens the second row: a 29-pixel item plus a 1-pixel gap puts it at y = 31.
      EXPECT_EQ(buttons[12]->pos(), QPoint(1, 31));
    }
    if (buttons.size() > 11) {
      // Item 11 ends the first row at x = 11 × 30 + 1 = 331.
      EXPECT_EQ(buttons[11]->pos(), QPoint(11 * 30 + 1, 1));
    }
  }
  const struct {
    int count, pages;
  } face_cases[] = {{0, 0}, {30, 1}, {31, 2}};
  for (const auto& c : face_cases) {
    catalogues_.categories.clear();
    catalogues_.FillFaces(kFaceCategoryCartoon, c.count, 1);
    UserFaceViewController picker;
    EXPECT_EQ(picker.numberOfPages(), c.pages) << c.count;
    // 31 faces overflow the 30 per page, so page 1 holds only face 31, as a 40-pixel button at the
    // page's top-left.
    if (c.pages == 2) {
      picker.pageControl()->setCurrentPage(1);
      ASSERT_EQ(picker.pageButtons().size(), 1u);
      EXPECT_EQ(picker.pageButtons()[0]->geometry(), QRect(1, 1, 40, 40));
      EXPECT_EQ(picker.pageButtons()[0]->faceID(), 31);
    }
  }
  // A category the catalogue lacks: no pages, an empty view.
  UserFaceViewController picker;
  // The career category was never filled, since only cartoon faces were added above.
  picker.selectSectionIndex(2);
  EXPECT_EQ(picker.numberOfPages(), 0);
  EXPECT_TRUE(picker.pageButtons().empty());
}

// Keys, dots and the wheel page; the ends stop them; the section change
// shows page 0 without the push, page changes push from the moving side.
TEST_F(PickersTest, PagingStopsAtTheEndsAndPushesOnlyBetweenPages) {
  // 150 emoticons give default pages 0 to 2; the ten in the second section fit one page.
  catalogues_.FillEmoticons(kEmoticonDefaultPageId, 150, "d");
  catalogues_.FillEmoticons(kEmoticonLumoPageId, 10, "l");
  EmoticonViewController picker;
  // popupAt places the picker relative to a shown anchor.
  QWidget anchor;
  anchor.show();
  picker.popupAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  using From = EmoticonSliderView::From;
  struct Step {
    const char* what;
    std::function<void()> act;
    int section, page;
    bool pushed;
    From from;
  };
  QWidget* focus = nullptr;  // the key goes to the focused item
  // Each step acts and then expects a section, a page, whether the last page insertion was pushed,
  // and the side it came from. When an end or a single page stops a step, the expected flag and
  // side stay those of the step before.
  const Step steps[] = {
      {"left on the first page", [&] { Key(focus, Qt::Key_Left); }, 0, 0, false, From::kRight},
      {"right", [&] { Key(focus, Qt::Key_Right); }, 0, 1, true, From::kRight},
      {"wheel down", [&] { Wheel(&picker, QPoint(0, -120)); }, 0, 2, true, From::kRight},
      {"right on the last page", [&] { Key(focus, Qt::Key_Right); }, 0, 2, true, From::kRight},
      {"wheel down on the last", [&] { Wheel(&picker, QPoint(0, -120)); }, 0, 2, true, From::kRight},
      {"wheel up", [&] { Wheel(&picker, QPoint(0, 120)); }, 0, 1, true, From::kLeft},
      {"wheel sideways", [&] { Wheel(&picker, QPoint(-120, 0)); }, 0, 2, true, From::kRight},
      {"a dot", [&] { picker.pageControl()->setCurrentPage(0); }, 0, 0, true, From::kLeft},
      {"tab: the other section", [&] { Key(focus, Qt::Key_Tab); }, 1, 0, false, From::kLeft},
      {"right on its only page", [&] { Key(focus, Qt::Key_Right); }, 1, 0, false, From::kLeft},
      {"shift+tab back", [&] { Key(focus, Qt::Key_Backtab, Qt::ShiftModifier); }, 0, 0, false,
       From::kLeft},
  };
  // After every step, the first section's tab is checked exactly when section 0 shows.
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(picker.currentEmoticonSection(), s.section) << s.what;
    EXPECT_EQ(picker.currentPage(), s.page) << s.what;
    EXPECT_EQ(picker.sliderView()->lastInsertionPushed(), s.pushed) << s.what;
    // The push side is checked only after a push.
    if (s.pushed) {
      EXPECT_EQ(picker.sliderView()->animationSubType(), s.from) << s.what;
    }
    EXPECT_EQ(picker.sectionButton(0)->isChecked(), s.section == 0) << s.what;
    // The keyboard stays on the shown page's first emoticon.
    EXPECT_EQ(QApplication::focusWidget(), picker.pageButtons().front()) << s.what;
  }
}

TEST_F(PickersTest, TheKeyboardMovesAmongEmoticonsAndPicks) {
  // 70 emoticons fill a first page of 60, so End there reaches d60, not d70.
  catalogues_.FillEmoticons(kEmoticonDefaultPageId, 70, "d");
  catalogues_.FillEmoticons(kEmoticonLumoPageId, 3, "l");
  EmoticonViewController picker;
  RecordingPicks picks;
  picker.setDelegate(&picks);
  QWidget anchor;
  anchor.show();
  picker.popupAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  // The focused emoticon's id, or an empty string when focus is not on an emoticon button.
  auto focused = [] {
    auto* b = qobject_cast<EmoticonButton*>(QApplication::focusWidget());
    return b ? b->emoticonID() : QString();
  };
  const struct {
    Qt::Key key;
    QString focus;
  } moves[] = {{Qt::Key_Up, "d1"},  {Qt::Key_Down, "d2"}, {Qt::Key_Down, "d3"},
               {Qt::Key_End, "d60"}, {Qt::Key_Down, "d60"}, {Qt::Key_Home, "d1"}};
  for (const auto& m : moves) {
    Key(nullptr, m.key);
    EXPECT_EQ(focused(), m.focus) << m.key;
  }
  // Saves an image of the picker as shown.
  zem_test::SaveScreenshot(&picker, QStringLiteral("emoticon-picker"));
  // Each item reads its text; the frame follows the keyboard.
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "Face 1");
  // After Home the frame sits over item 0's own rectangle.
  EXPECT_EQ(picker.sliderView()->currentView()->selectedRect(), picker.pageButtons()[0]->geometry());
  // Down and Return pick d2. Tab moves to the second section, where End reaches its last item l3
  // and Space picks it. A click on item 1 then picks l2.
  Key(nullptr, Qt::Key_Down);
  Key(nullptr, Qt::Key_Return);
  Key(nullptr, Qt::Key_Tab);
  Key(nullptr, Qt::Key_End);
  Key(nullptr, Qt::Key_Space);
  QTest::mouseClick(picker.pageButtons()[1], Qt::LeftButton);
  EXPECT_EQ(picks.picks, (std::vector<std::pair<QString, QString>>{
                             {kEmoticonDefaultPageId, "d2"},
                             {kEmoticonLumoPageId, "l3"},
                             {kEmoticonLumoPageId, "l2"}}));
  // Escape closes the pop-up.
  Key(nullptr, Qt::Key_Escape);
  EXPECT_FALSE(picker.isVisible());
}

// The frame is a line on the gaps around the item under the mouse, in the
// picker's grey, and goes when the mouse leaves.
TEST_F(PickersTest, HoverFramesTheEmoticonOnTheGaps) {
  // 30 items fill rows 0 to 2 of the twelve-column grid.
  catalogues_.FillEmoticons(kEmoticonDefaultPageId, 30, "d");
  EmoticonViewController picker;
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  EmoticonView* page = picker.sliderView()->currentView();
  EmoticonButton* item = picker.pageButtons()[13];  // row 1, column 1: (31, 31)
  QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
  // Entering item 13 frames its own 29-pixel cell at (31, 31).
  QApplication::sendEvent(item, &enter);
  EXPECT_EQ(page->selectedRect(), QRect(31, 31, 29, 29));
  QImage shot = page->grab().toImage();
  const QRgb frame = PickerPage::frameColor().rgb();
  // The line lies on the 1-pixel gaps bordering the item: its four corners and a point on the top
  // edge.
  for (QPoint p : {QPoint(30, 30), QPoint(60, 30), QPoint(30, 60), QPoint(60, 60), QPoint(45, 30)}) {
    EXPECT_EQ(shot.pixel(p), frame) << p.x() << "," << p.y();
  }
  EXPECT_NE(shot.pixel(QPoint(29, 29)), frame);  // the neighbour's gap is not drawn
  // Leaving clears the frame rectangle and, once repainted, the drawn line.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(item, &leave);
  EXPECT_TRUE(page->selectedRect().isEmpty());
  shot = page->grab().toImage();
  EXPECT_NE(shot.pixel(QPoint(30, 30)), frame);
}

TEST_F(PickersTest, APickedFacePostsItsIdAsDecimalText) {
  // Cartoon ids run 1 to 12 and career ids 101 to 103.
  catalogues_.FillFaces(kFaceCategoryCartoon, 12, 1);
  catalogues_.FillFaces(kFaceCategoryCareer, 3, 101);
  QStringList posted;
  // The observer is tied to this object, so it ends with the test.
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::vela_notification_change_protrait_image, nullptr,
      [&](const Notification& n) {
        posted << n.user_info.value(zem_notify::change_protrait_id).toString();
      },
      &context);
  UserFaceViewController picker;
  QWidget anchor;
  anchor.show();
  picker.popupAt(&anchor);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  // The cartoon tab starts selected, so its icon is compared by cache key with the bundle's
  // selected image.
  EXPECT_EQ(picker.categoryButton(1)->icon().cacheKey(), AppImage("cartonSelected.png").cacheKey());
  // End reaches portrait 12, whose accessible name carries its id, and Return then posts "12".
  Key(nullptr, Qt::Key_End);
  EXPECT_EQ(QApplication::focusWidget()->accessibleName(), "Portrait 12");
  Key(nullptr, Qt::Key_Return);
  // Tab switches to career (catalog 2), and a click on its item 1 posts "102".
  Key(nullptr, Qt::Key_Tab);
  EXPECT_EQ(picker.currentCatalog(), 2);
  EXPECT_EQ(picker.categoryButton(2)->icon().cacheKey(), AppImage("careerSelected.png").cacheKey());
  QTest::mouseClick(picker.pageButtons()[1], Qt::LeftButton);
  EXPECT_EQ(posted, (QStringList{"12", "102"}));
}

// Every portrait of the shipped catalogue and the tab images are bundled,
// drawn sharp at scale 2; names that leave the bundle's folders are not
// images.
TEST(PickerImagesTest, TheShippedPortraitsAreBundled) {
  UserFaceService faces;
  // Reads the shipped face list from the source tree's data folder.
  ASSERT_TRUE(faces.LoadFaces(ZEM_SOURCE_DIR "/data/faces.xml"));
  // Registered as current, it makes the picker built below show the shipped portraits.
  ScriptedCatalogues shipped;
  for (const char* category : {kFaceCategoryCartoon, kFaceCategoryCareer}) {
    std::vector<FaceItem> items;
    ASSERT_TRUE(faces.GetCategoryFaces(category, items));
    EXPECT_FALSE(items.empty());
    for (const FaceItem& face : items) {
      shipped.categories[QLatin1String(category)].push_back(
          {face.face_id, QString::fromStdString(face.big_face_file)});
      const QString name = QString::fromStdString(face.big_face_file);
      EXPECT_TRUE(HasAppImage(name)) << face.big_face_file;
      // Asked for 40 × 40 logical pixels at scale 2, the pixmap must be 80 × 80 device pixels.
      EXPECT_EQ(AppPixmap(name, QSizeF(40, 40), 2.0).size(), QSize(80, 80));
      // The lists show the chosen portrait by its id.
      EXPECT_TRUE(HasAppImage(QString::number(face.face_id))) << face.face_id;
    }
  }
  for (const char* tab : {"cartonSelected.png", "cartonNormal.png", "careerSelected.png",
                          "careerNormal.png"}) {
    EXPECT_TRUE(HasAppImage(QLatin1String(tab))) << tab;
  }
  // The emoticon image at 29 × 29 and scale 2 gives 58 × 58.
  EXPECT_EQ(AppPixmap("1.png", QSizeF(29, 29), 2.0).size(), QSize(58, 58));
  UserFaceViewController picker;
  picker.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&picker));
  zem_test::SaveScreenshot(&picker, QStringLiteral("avatar-picker"));
  // The career category is saved as a separate image.
  picker.selectSectionIndex(2);
  zem_test::SaveScreenshot(&picker, QStringLiteral("avatar-picker-career"));
  // Parent steps, absolute, doubled-slash, dot, backslash and empty names must all be refused.
  for (const char* bad : {"../1.png", "cartoon/../1.png", "/1.png", "cartoon//1.png", "./1.png",
                          "cartoon\\1.png", ""}) {
    EXPECT_FALSE(HasAppImage(QLatin1String(bad))) << bad;
  }
}

}  // namespace
