#include "ui/util/windows_manager.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>
#include <vector>

#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/testing/fakes.h"
#include "ui/util/window_placement.h"

namespace {

TEST(PlaceBesideMainWindowTest, RightLeftOrNowhere) {
  const QRect screen(0, 0, 1440, 900);
  struct Case {
    const char* name;
    QRect main;
    QRect window;
    std::optional<QRect> expected;
  };
  const Case cases[] = {
      {"room on the right", {100, 200, 300, 500}, {0, 0, 400, 300}, QRect(405, 200, 400, 300)},
      {"main at the right edge", {1000, 100, 400, 500}, {0, 0, 400, 300}, QRect(595, 100, 400, 300)},
      {"right is one pixel short", {100, 0, 935, 500}, {0, 0, 400, 300}, std::nullopt},
      {"no room either side", {300, 0, 840, 500}, {0, 0, 400, 300}, std::nullopt},
      {"left needs more than the width", {405, 0, 1000, 500}, {0, 0, 400, 300}, std::nullopt},
      {"bottom kept on screen", {100, 700, 300, 150}, {0, 0, 400, 300}, QRect(405, 600, 400, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceBesideMainWindow(screen, c.main, c.window), c.expected);
  }
  // A second screen to the right of the first: coordinates are the screen's.
  EXPECT_EQ(PlaceBesideMainWindow(QRect(1440, 0, 1000, 800), QRect(1500, 50, 300, 300),
                                  QRect(0, 0, 200, 200)),
            QRect(1805, 50, 200, 200));
}

// A screen of 1280 x 800, most with a panel of 30 along its top. A work
// area that cannot hold the window where the screen can (one a stale panel
// setting left in a corner, one off the screen) gives way to the screen,
// and a window the desktop was left to place goes to its middle; a screen
// too small for the window itself leaves it to the work area.
TEST(PlaceInsideTest, SizeThenPlace) {
  struct Case {
    const char* name;
    QRect frame;
    QSize minimum;
    bool positioned;
    QRect expected;
    QRect work_area = QRect(0, 30, 1280, 770);
    QRect screen = QRect(0, 0, 1280, 800);
  };
  const Case cases[] = {
      {"inside: as it is", {100, 100, 400, 300}, {}, true, {100, 100, 400, 300}},
      {"past the right and the bottom", {1100, 700, 400, 300}, {}, true, {880, 500, 400, 300}},
      {"under the panel", {50, 0, 400, 300}, {}, true, {50, 30, 400, 300}},
      {"off the left edge", {-200, 100, 400, 300}, {}, true, {0, 100, 400, 300}},
      {"left to the desktop, inside: as it is", {0, 30, 400, 300}, {}, false, {0, 30, 400, 300}},
      {"left to the desktop, under the panel: the middle", {0, 0, 400, 300}, {}, false,
       {440, 265, 400, 300}},
      {"larger: made the area's size", {0, 0, 1500, 900}, {728, 480}, false, {0, 30, 1280, 770}},
      {"wider than the area at its least: its left side shows", {200, 200, 1400, 500},
       {1400, 500}, true, {0, 200, 1400, 500}},
      {"taller than the screen at its least: its top shows below the panel", {0, 0, 700, 904},
       {700, 904}, false, {290, 30, 700, 904}},
      {"a work area of 10 x 10 in the corner: the middle of the screen", {1270, 790, 800, 600},
       {728, 480}, false, {240, 100, 800, 600}, {1270, 790, 10, 10}},
      {"placed in that corner: moved in whole", {1270, 790, 400, 300}, {300, 200}, true,
       {880, 500, 400, 300}, {1270, 790, 10, 10}},
      {"a work area too low for the least: the screen", {0, 0, 1500, 900}, {728, 480}, false,
       {0, 0, 1280, 800}, {0, 0, 1280, 400}},
      {"a work area too narrow for the least: the screen", {1000, 30, 400, 300}, {400, 300}, true,
       {880, 30, 400, 300}, {1000, 30, 200, 770}},
      {"a work area off the screen: the screen", {-100, 100, 400, 300}, {}, true,
       {0, 100, 400, 300}, {2000, 0, 100, 100}},
      {"left to the desktop, whole at the corner of a 10 x 10 work area's screen: the middle",
       {0, 0, 800, 600}, {728, 480}, false, {240, 100, 800, 600}, {1270, 790, 10, 10}},
      {"left to the desktop under a work area off the screen: the middle", {0, 0, 400, 300}, {},
       false, {440, 250, 400, 300}, {2000, 0, 100, 100}},
      // 640 x 480 with a panel of 24: the window is wider than the screen
      // and lower than it but not than the work area.
      {"a tiny screen, placed at its top: moved below the panel", {0, 0, 728, 470}, {728, 470},
       true, {0, 24, 728, 470}, {0, 24, 640, 456}, {0, 0, 640, 480}},
      {"a tiny screen, left to the desktop: its top below the panel", {0, 0, 728, 470},
       {728, 470}, false, {0, 24, 728, 470}, {0, 24, 640, 456}, {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlaceInside(c.frame, c.minimum, c.work_area, c.screen, c.positioned), c.expected);
  }
}

// Pop-ups by their anchors, in a work area of 1280 x 770 below a panel of
// 30 (a point anchor is where a menu was asked for).
TEST(PlacePopupTest, BesideTheAnchorInsideTheArea) {
  const QRect area(0, 30, 1280, 770);
  struct Case {
    const char* name;
    QRect anchor;
    QSize size;
    PopupSide side;
    QRect expected;
  };
  const Case cases[] = {
      {"below", {100, 100, 80, 20}, {300, 200}, PopupSide::kBelow, {100, 120, 300, 200}},
      {"below, at the area's foot: above", {100, 700, 80, 20}, {300, 200}, PopupSide::kBelow,
       {100, 500, 300, 200}},
      {"below, at the right edge: moved in", {1200, 100, 80, 20}, {300, 200}, PopupSide::kBelow,
       {980, 120, 300, 200}},
      {"at a point in the corner: above it, moved in", {1270, 790, 0, 0}, {200, 150},
       PopupSide::kBelow, {1080, 640, 200, 150}},
      {"larger than the area: its left and top at the area's", {100, 100, 80, 20}, {1400, 900},
       PopupSide::kBelow, {0, 30, 1400, 900}},
      {"beside, middles level", {100, 300, 30, 30}, {260, 360}, PopupSide::kBeside,
       {130, 135, 260, 360}},
      {"beside, at the right edge: on the left", {1200, 300, 30, 30}, {260, 360},
       PopupSide::kBeside, {940, 135, 260, 360}},
      {"beside, near the top: below the panel", {100, 40, 30, 30}, {260, 360}, PopupSide::kBeside,
       {130, 30, 260, 360}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlacePopup(c.anchor, c.size, area, c.side), c.expected);
  }
  // A work area of 10 x 10 in the screen's corner holds no pop-up: the
  // screen does.
  const QRect screen(0, 0, 1600, 1000);
  const QRect corner(1590, 990, 10, 10);
  EXPECT_EQ(PlacePopup({300, 100, 30, 30}, {260, 360}, UsableArea(corner, screen, {260, 360}),
                       PopupSide::kBeside),
            QRect(330, 0, 260, 360));
  EXPECT_EQ(UsableArea(corner, screen, {120, 22}), screen);  // one item of a menu
  EXPECT_EQ(UsableArea(QRect(0, 30, 1600, 970), screen, {120, 22}), QRect(0, 30, 1600, 970));
}

class WindowsManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { WindowsManager::releaseManager(); }
  WindowsManager* manager() { return WindowsManager::sharedManager(); }
};

TEST_F(WindowsManagerTest, DuplicateIdsAndCloseNotification) {
  QWidget first, second, other;
  manager()->registerWithWindowConteroller(&first, "card");
  manager()->registerWithWindowConteroller(&second, "card");
  manager()->registerWithWindowConteroller(&other, "other");
  EXPECT_EQ(manager()->findWindowWithWindowID("card"), &first);
  manager()->unregisterWithWindowID("card");
  EXPECT_EQ(manager()->findWindowWithWindowID("card"), &second);

  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_window_close_msg, nullptr,
      {{zem_notify::window_controller_id, QStringLiteral("card")}});
  EXPECT_EQ(manager()->findWindowWithWindowID("card"), nullptr);
  EXPECT_EQ(manager()->findWindowWithWindowID("other"), &other);
  EXPECT_EQ(manager()->findWindowWithWindowID("nobody"), nullptr);

  // A window deleted without posting is found as null, never dangling.
  auto gone = std::make_unique<QWidget>();
  manager()->registerWithWindowConteroller(gone.get(), "gone");
  gone.reset();
  EXPECT_EQ(manager()->findWindowWithWindowID("gone"), nullptr);
}

TEST_F(WindowsManagerTest, CloseAllWindowKeepsEntries) {
  QWidget a, b;
  a.show();
  b.show();
  manager()->registerWithWindowConteroller(&a, "a");
  manager()->registerWithWindowConteroller(&b, "b");
  manager()->closeAllWindow();
  EXPECT_FALSE(a.isVisible());
  EXPECT_FALSE(b.isVisible());
  EXPECT_EQ(manager()->windowsArray().size(), 2u);
}

TEST_F(WindowsManagerTest, ReleasedManagerStopsObservingAndANewOneStartsEmpty) {
  QWidget a;
  manager()->registerWithWindowConteroller(&a, "a");
  const size_t observers = NotificationCenter::defaultCenter().observerCount();
  WindowsManager::releaseManager();
  EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(), observers - 2);
  EXPECT_EQ(manager()->findWindowWithWindowID("a"), nullptr);
}

class TransferWindow : public QWidget, public LogoutPromptSource {
 public:
  void zemNeedPromptWhenLogout(bool* need_prompt, QString* message) override {
    *need_prompt = running;
    *message = QStringLiteral("2 files are still being sent");
  }
  bool running = false;
};

TEST_F(WindowsManagerTest, LogoutAsksOnlyWhenTransfersRun) {
  zem_test::ScriptedPrompts prompts;
  std::vector<bool> answers;
  auto block = [&](bool ok) { answers.push_back(ok); };

  // No transfer window: yes, no sheet, the block runs when asked to.
  EXPECT_TRUE(manager()->zemShouldLogout(block, false));
  EXPECT_TRUE(answers.empty());
  EXPECT_TRUE(manager()->zemShouldLogout(block, true));
  EXPECT_EQ(answers, std::vector<bool>{true});

  TransferWindow transfers;
  manager()->registerWithWindowConteroller(&transfers, kWindowIdFileTransfer);
  EXPECT_TRUE(manager()->zemShouldLogout(block, true));  // idle: no question
  EXPECT_TRUE(prompts.questions().isEmpty());

  transfers.running = true;
  answers.clear();
  prompts.Answer(false);
  prompts.Answer(true);
  EXPECT_FALSE(manager()->zemShouldLogout(block, false));
  EXPECT_FALSE(manager()->zemShouldLogout(block, false));
  EXPECT_EQ(prompts.questions(), QStringList({"2 files are still being sent",
                                              "2 files are still being sent"}));
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

TEST_F(WindowsManagerTest, ShowFileTransWindowShowsOnlyTheRegisteredOne) {
  QWidget main_window, transfers;
  main_window.setGeometry(100, 100, 300, 400);
  transfers.resize(200, 150);
  manager()->setMainWindow(&main_window);
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_show_file_trans_window);
  EXPECT_FALSE(transfers.isVisible());  // not registered: nothing happens

  main_window.show();
  manager()->registerWithWindowConteroller(&transfers, kWindowIdFileTransfer);
  NotificationCenter::defaultCenter().postNotification(
      zem_notify::vela_notification_show_file_trans_window);
  EXPECT_TRUE(transfers.isVisible());
  EXPECT_EQ(transfers.size(), QSize(200, 150));
}

// While another program is in front, a window that needs the user is
// raised where it is, as the same native window: it is not made anew (at a
// new place) for every offer, and does not stay on top.
TEST_F(WindowsManagerTest, RaisingWhileInactiveKeepsTheWindowAsItIs) {
  QWidget window;
  window.setGeometry(300, 200, 200, 150);
  window.show();
  const WId native = window.winId();
  const QPoint place = window.pos();
  // Changing a shown window's flags hides it and shows it anew.
  struct HideCounter : QObject {
    int hidden = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      hidden += event->type() == QEvent::Hide ? 1 : 0;
      return false;
    }
  } counter;
  window.installEventFilter(&counter);
  for (int i = 0; i < 3; ++i) WindowsManager::raiseWindow(&window, false);
  EXPECT_EQ(counter.hidden, 0);
  window.removeEventFilter(&counter);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(native, window.winId());
  EXPECT_EQ(place, window.pos());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  window.hide();
  WindowsManager::raiseWindow(&window, false);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(native, window.winId());
}

// A window not open yet opens inside the screen's available area: one
// placed past its edge moves in, one larger than it is made its size; an
// open window keeps its place.
// The sizes a widget is given, in order.
class SizesTaken : public QObject {
 public:
  explicit SizesTaken(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == widget_ && event->type() == QEvent::Resize) sizes.push_back(widget_->size());
    return false;
  }
  std::vector<QSize> sizes;

 private:
  QWidget* widget_;
};

TEST_F(WindowsManagerTest, WindowsOpenInsideTheScreensAvailableArea) {
  QWidget probe;
  const QRect area = probe.screen()->availableGeometry();
  QWidget past_edge;
  past_edge.setGeometry(area.right() - 100, area.bottom() - 100, 300, 200);
  QWidget too_large;
  too_large.setMinimumSize(200, 100);
  too_large.setGeometry(area.x() + 50, area.y() + 50, area.width() + 300, area.height() + 200);
  // What it holds is laid out once, at the size it is placed at (a page of
  // tall rows laid out again costs the page's whole layout).
  auto* layout = new QVBoxLayout(&too_large);
  auto* content = new QWidget(&too_large);
  layout->addWidget(content);
  SizesTaken content_sizes(content);
  for (QWidget* window : {&past_edge, &too_large}) {
    WindowsManager::raiseWindow(window, true);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  }
  EXPECT_EQ(past_edge.size(), QSize(300, 200));
  EXPECT_EQ(too_large.frameGeometry(), area);
  EXPECT_EQ(content_sizes.sizes, std::vector<QSize>{content->size()});

  // Moved off the edge by the user, it stays there when raised.
  past_edge.move(area.right() - 50, area.y() + 10);
  const QPoint moved = past_edge.pos();
  WindowsManager::raiseWindow(&past_edge, true);
  EXPECT_EQ(past_edge.pos(), moved);
}

}  // namespace
