#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>
#include <QVBoxLayout>

#include <filesystem>
#include <functional>

#include "biz/core/testing/test_util.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/platform/accessibility.h"
#include "ui/testing/child_process.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/test_in_child.h"
#include "ui/util/app_images.h"
#include "ui/util/vela_util.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/header_rows.h"
#include "ui/widgets/page_control.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/shown_rows.h"
#include "ui/widgets/table_row_views.h"
#include "ui/widgets/team_auto_release_window_controller.h"
#include "ui/widgets/text_fields.h"
#include "ui/widgets/views.h"

namespace {

TEST(MaxLengthFormatterTest, RefusesOneCharacterTooManyWithOneSound) {
  QStringList sounds;
  QObject context;
  NotificationCenter::defaultCenter().addObserver(
      zem_notify::vela_notificaiton_play_sound, nullptr,
      [&](const Notification& n) {
        sounds << n.user_info.value(zem_notify::play_sound_type).toString();
      },
      &context);
  QLineEdit field;
  field.setValidator(MaxLengthFormatter::formatterWithMaxLength(10, &field));
  field.insert("12345");
  field.insert("67890");  // a paste that leaves 10
  EXPECT_EQ(field.text(), "1234567890");
  EXPECT_TRUE(sounds.isEmpty());
  field.setCursorPosition(5);
  field.insert("x");  // would leave 11
  EXPECT_EQ(field.text(), "1234567890");
  EXPECT_EQ(sounds, QStringList{"inputerror"});

  // Counted in UTF-16 units: an emoji is two.
  MaxLengthFormatter two(2);
  QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  int pos = 0;
  EXPECT_EQ(two.validate(emoji, pos), QValidator::Acceptable);
  QString more = emoji + "a";
  EXPECT_EQ(two.validate(more, pos), QValidator::Invalid);
}

class RecordingDelegate : public NSPageControlDelegate {
 public:
  void onCurrentPageChanged(NSPageControl* control) override {
    pages.push_back({control->previousPage(), control->currentPage()});
  }
  std::vector<std::pair<unsigned, unsigned>> pages;
};

TEST(NSPageControlTest, DotsAreCentredAndPagesGuarded) {
  NSPageControl control;
  control.resize(100, 21);
  control.setNumberOfPages(4);
  EXPECT_DOUBLE_EQ(control.dotRect(0).x(), 25.5);
  EXPECT_DOUBLE_EQ(control.dotRect(3).x(), 67.5);
  EXPECT_DOUBLE_EQ(control.dotRect(0).y(), 7.0);
  EXPECT_EQ(control.dotRect(1).size(), QSizeF(7, 7));
  control.setNumberOfPages(5);
  EXPECT_DOUBLE_EQ(control.dotRect(0).x(), 18.5);
  EXPECT_DOUBLE_EQ(control.dotRect(2).x(), 46.5);  // the middle dot is centred
  control.setNumberOfPages(0);  // ignored
  EXPECT_EQ(control.numberOfPages(), 5u);

  RecordingDelegate delegate;
  control.setDelegate(&delegate);
  control.setCurrentPage(0);  // already current
  control.setCurrentPage(5);  // one past the last
  EXPECT_TRUE(delegate.pages.empty());
  control.setCurrentPage(3);
  // A click on a dot makes its page current.
  control.show();
  QTest::mouseClick(&control, Qt::LeftButton, {}, control.dotRect(1).center().toPoint());
  EXPECT_EQ(delegate.pages, (std::vector<std::pair<unsigned, unsigned>>{{0, 3}, {3, 1}}));
  zem_test::SaveScreenshot(&control, "page_control");
}

TEST(ZemTableRowViewTest, SelectionColourFollowsFocus) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* view = new QListView(&window);
  auto* other = new QLineEdit(&window);
  layout->addWidget(view);
  layout->addWidget(other);
  QStringListModel model({"alice", "bob", "carol"});
  view->setModel(&model);
  view->setItemDelegate(new ZemTableRowView(view));
  applyAlternatingRowBackgroundColors(view);
  window.resize(200, 200);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  view->setCurrentIndex(model.index(1));
  EXPECT_TRUE(isCellSelected(view, model.index(1)));
  EXPECT_FALSE(isCellSelected(view, model.index(0)));

  const QRect row = view->visualRect(model.index(1));
  auto pixel = [&] {
    // Far right of the row, away from the text.
    return view->viewport()->grab().toImage().pixelColor(row.right() - 2, row.center().y());
  };
  view->setFocus();
  ASSERT_TRUE(view->hasFocus());
  EXPECT_EQ(pixel(), QColor(111, 154, 197));
  zem_test::SaveScreenshot(&window, "row_selected_focused");
  other->setFocus();
  EXPECT_EQ(pixel(), QColor(189, 193, 196));
  zem_test::SaveScreenshot(&window, "row_selected_not_focused");
  // An unselected row keeps the app's alternating colours.
  const QRect first = view->visualRect(model.index(0));
  EXPECT_EQ(view->viewport()->grab().toImage().pixelColor(first.right() - 2, first.center().y()),
            QColor(245, 245, 246));

  // The image rows: the selected image in the active window, focus or not.
  view->setItemDelegate(new ZemImageTableRowView(view));
  EXPECT_EQ(pixel(), QColor(111, 154, 197));  // "SelectedNormal"
  view->setFocus();
  EXPECT_EQ(pixel(), QColor(111, 154, 197));

  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setFocus();
  EXPECT_NE(pixel(), QColor(111, 154, 197));
}

// Headers (not selectable) at the top, in the middle, twice in a row and
// at the end, in a list view, in a flat tree view and in the batched list:
// each key lands on an entry or stays put, from no current row and from a
// header made current by a click.
template <class View>
void CheckHeaderKeys() {
  const char* rows[] = {"#A", "a1", "a2", "#B", "#C", "c1", "#D"};
  QStandardItemModel model;
  for (const char* text : rows) {
    auto* item = new QStandardItem(QString::fromLatin1(text));
    if (text[0] == '#') item->setFlags(Qt::ItemIsEnabled);
    model.appendRow(item);
  }
  View view;
  view.setModel(&model);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.resize(200, 400);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const struct {
    int from;  // -1: none current
    Qt::Key key;
    const char* lands;
  } cases[] = {
      {-1, Qt::Key_Down, "a1"}, {1, Qt::Key_Down, "a2"},      {2, Qt::Key_Down, "c1"},
      {5, Qt::Key_Down, "c1"},  {5, Qt::Key_Up, "a2"},        {1, Qt::Key_Up, "a1"},
      {-1, Qt::Key_Up, "a1"},   {2, Qt::Key_Home, "a1"},      {1, Qt::Key_End, "c1"},
      {4, Qt::Key_Down, "c1"},  {3, Qt::Key_Up, "a2"},        {6, Qt::Key_Down, "#D"},
      {0, Qt::Key_PageDown, "c1"}, {5, Qt::Key_PageUp, "a1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " key " << c.key);
    view.setCurrentIndex(c.from < 0 ? QModelIndex() : model.index(c.from, 0));
    QTest::keyClick(&view, c.key);
    EXPECT_EQ(view.currentIndex().data().toString(), QString::fromLatin1(c.lands));
  }
  EXPECT_EQ(view.selectableRowFrom(3, 1), 5);
  EXPECT_EQ(SelectableRowFrom(&model, 4, -1), 2);
  EXPECT_EQ(SelectableRowFrom(&model, 6, 1), -1);
  EXPECT_EQ(SelectableRowFrom(nullptr, 0, 1), -1);
}

TEST(HeaderRowsTest, CursorKeysLandOnEntriesOnly) {
  {
    SCOPED_TRACE("list view");
    CheckHeaderKeys<HeaderRowsView<QListView>>();
  }
  {
    SCOPED_TRACE("tree view");
    CheckHeaderKeys<HeaderRowsView<QTreeView>>();
  }
  {
    SCOPED_TRACE("batched list");
    CheckHeaderKeys<BatchedHeaderRowsList>();
  }
}

// A bundled image is one icon for the process, so a window made again
// draws what the first one rendered; names that are not bundled stay null
// however often they are asked, and paths are never looked up.
TEST(AppImagesTest, OneIconPerImageForTheProcess) {
  const struct {
    const char* name;
    bool bundled;
  } cases[] = {{"titleBK.png", true},  {"titleBK", true},          {"LoginOnLine.png", true},
               {"NoSuchImage.png", false}, {"../images/titleBK.png", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromLatin1(c.name);
    const QIcon first = AppImage(name);
    const QIcon again = AppImage(name);
    EXPECT_EQ(c.bundled, HasAppImage(name));
    EXPECT_EQ(!c.bundled, first.isNull());
    EXPECT_EQ(!c.bundled, again.isNull());
    if (!c.bundled) continue;
    EXPECT_EQ(first.cacheKey(), again.cacheKey());
    const QPixmap drawn = AppPixmap(name, QSizeF(40, 20), 2.0);
    EXPECT_FALSE(drawn.isNull());
    EXPECT_EQ(drawn.toImage(), AppPixmap(name, QSizeF(40, 20), 2.0).toImage());
  }
}

TEST(PortraitTest, ComposedPortraitsAreSharpAtPixelRatioTwo) {
  const QIcon portrait = VELAUtil::getImageFromPortrait(1);
  struct Case {
    QPixmap (*make)(const QIcon&, qreal);
    int points;
  };
  const Case cases[] = {{smallFormattedPortrait, 24}, {middleFormattedPortrait, 42},
                        {bigFormattedPortrait, 68}};
  for (const Case& c : cases) {
    const QPixmap one = c.make(portrait, 1.0);
    const QPixmap two = c.make(portrait, 2.0);
    EXPECT_EQ(one.size(), QSize(c.points, c.points));
    EXPECT_EQ(two.size(), QSize(2 * c.points, 2 * c.points));
    EXPECT_EQ(two.deviceIndependentSize(), QSizeF(c.points, c.points));
  }
  // The portrait sits centred at 36 x 36 on the 68-point background: its
  // colour at the centre, the background's near the corner.
  const QImage big = bigFormattedPortrait(portrait, 2.0).toImage();
  EXPECT_EQ(big.pixelColor(2 * 34, 2 * 29), QColor("#ffffff"));  // the head
  EXPECT_EQ(big.pixelColor(2 * 20, 2 * 20), QColor("#6f9ac5"));  // the portrait, off the head
  EXPECT_EQ(big.pixelColor(2 * 8, 2 * 8), QColor("#f5f5f6"));    // background only
}

TEST(WidgetsTest, ButtonsFollowTheMouseAndSelection) {
  const QIcon normal = VELAUtil::getImageFromPortrait(1);
  const QIcon hover = VELAUtil::getTeamPortraitImage();
  const QIcon selected = VELAUtil::getMultiSessionPortrait();
  auto key = [](const QIcon& icon) { return icon.cacheKey(); };

  HoverButton button;
  button.setNormalImage(normal);
  button.setHoverImage(hover);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &enter);
  EXPECT_EQ(key(button.icon()), key(hover));
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(key(button.icon()), key(normal));
  button.setEnabled(false);
  QApplication::sendEvent(&button, &enter);
  EXPECT_EQ(key(button.icon()), key(normal));

  SelectedAndHoverButton tab;
  tab.setNormalImage(normal);
  tab.setHoverImage(hover);
  tab.setSelectedImage(selected);
  tab.setIsSelected(true);
  EXPECT_TRUE(tab.icon().isNull());  // only stored until asked to update
  tab.updateImageBySelected();
  EXPECT_EQ(key(tab.icon()), key(selected));
  QApplication::sendEvent(&tab, &enter);
  EXPECT_EQ(key(tab.icon()), key(selected));
  tab.setIsSelected(false);
  QApplication::sendEvent(&tab, &enter);
  EXPECT_EQ(key(tab.icon()), key(hover));
  QApplication::sendEvent(&tab, &leave);
  EXPECT_EQ(key(tab.icon()), key(normal));
  tab.setEnabled(false);
  tab.updateImageBySelected();
  EXPECT_EQ(key(tab.icon()), key(hover));

  setButtonTextColor(&tab, QColor(1, 2, 3));
  EXPECT_EQ(tab.palette().color(QPalette::ButtonText), QColor(1, 2, 3));
}

TEST(WidgetsTest, TextFieldsSelectOnFocusAndTheLabelEdits) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new ZemTextField(&window);
  auto* label = new BKTextField(&window);
  auto* other = new QLineEdit(&window);
  layout->addWidget(field);
  layout->addWidget(label);
  layout->addWidget(other);
  field->setText("hello");
  label->setText("my signature");
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  other->setFocus();
  field->setFocus();
  EXPECT_TRUE(QTest::qWaitFor([&] { return field->selectedText() == "hello"; }, 2000));

  EXPECT_TRUE(label->isReadOnly());
  EXPECT_EQ(label->drawState(), BKTextField::kNormal);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QApplication::sendEvent(label, &enter);
  EXPECT_EQ(label->drawState(), BKTextField::kHover);
  QTest::mouseClick(label, Qt::LeftButton);
  EXPECT_EQ(label->drawState(), BKTextField::kEditing);
  EXPECT_FALSE(label->isReadOnly());
  EXPECT_TRUE(QTest::qWaitFor([&] { return label->selectedText() == "my signature"; }, 2000));
  QTest::keyClick(label, Qt::Key_Return);
  EXPECT_EQ(label->drawState(), BKTextField::kNormal);
  EXPECT_TRUE(label->isReadOnly());
  EXPECT_FALSE(label->isMouseDown());
}

TEST(WidgetsTest, TeamWindowsCloseAtLogout) {
  TeamAutoReleaseWindowController team;
  team.show();
  NotificationCenter::defaultCenter().postNotification(zem_notify::menu_logout);
  EXPECT_FALSE(team.isVisible());

  BKColorView colour;
  colour.setBackgroundColor(QColor(10, 20, 30));
  colour.resize(20, 20);
  EXPECT_EQ(colour.grab().toImage().pixelColor(10, 10), QColor(10, 20, 30));
  LoginPortraitImageView portrait;
  portrait.resize(68, 68);
  portrait.setImage(VELAUtil::getImageFromPortrait(1));
  EXPECT_EQ(portrait.cornerRadius(), 4);
  zem_test::SaveScreenshot(&portrait, "login_portrait");
}

// Screen readers hear no focused row from a list on a page out of sight
// (also one whose page was never shown, and a row made current while out
// of sight); the row comes back as current when the page is shown, its
// selection is kept, and nobody is told the current row changed.
TEST(AccessibilityTest, ListsOnHiddenPagesHaveNoFocusedRow) {
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  QStackedWidget pages;
  QStringListModel model_a(QStringList{"a1", "a2", "a3"});
  QStringListModel model_b(QStringList{"b1", "b2"});
  auto* list_a = new QListView;
  auto* list_b = new QListView;
  list_a->setModel(&model_a);
  list_b->setModel(&model_b);
  pages.addWidget(list_a);
  pages.addWidget(list_b);
  list_a->setCurrentIndex(model_a.index(1));
  list_b->setCurrentIndex(model_b.index(0));
  pages.show();
  int changes = 0;
  QObject::connect(list_a->selectionModel(), &QItemSelectionModel::currentChanged,
                   [&changes] { ++changes; });
  auto focused_rows = [](QListView* list) {
    QStringList rows;
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
    for (int i = 0; table && i < table->childCount(); ++i) {
      QAccessibleInterface* cell = table->child(i);
      if (cell && cell->state().focused) rows << cell->text(QAccessible::Name);
    }
    return rows;
  };
  EXPECT_EQ(QStringList{"a2"}, focused_rows(list_a));
  EXPECT_TRUE(focused_rows(list_b).isEmpty());  // its page never shown yet
  list_b->setCurrentIndex(model_b.index(1));
  EXPECT_TRUE(focused_rows(list_b).isEmpty());

  pages.setCurrentIndex(1);
  EXPECT_TRUE(focused_rows(list_a).isEmpty());
  EXPECT_EQ(QStringList{"b2"}, focused_rows(list_b));
  EXPECT_TRUE(list_a->selectionModel()->isSelected(model_a.index(1)));

  pages.setCurrentIndex(0);
  EXPECT_EQ(model_a.index(1), list_a->currentIndex());
  EXPECT_EQ(QStringList{"a2"}, focused_rows(list_a));
  EXPECT_TRUE(focused_rows(list_b).isEmpty());
  EXPECT_EQ(0, changes);

  // A row made current while its page is out of sight (a reload choosing
  // the row selected before again) is not heard either; it is the one the
  // page shows with.
  pages.setCurrentIndex(1);
  model_a.setStringList({"a0", "a1", "a2", "a3"});
  list_a->selectionModel()->setCurrentIndex(model_a.index(3), QItemSelectionModel::ClearAndSelect);
  EXPECT_TRUE(focused_rows(list_a).isEmpty());
  EXPECT_TRUE(list_a->selectionModel()->isSelected(model_a.index(3)));
  pages.setCurrentIndex(0);
  EXPECT_EQ(QStringList{"a3"}, focused_rows(list_a));

  // The window closing leaves its lists as they are.
  pages.hide();
  EXPECT_EQ(model_a.index(3), list_a->currentIndex());

  // A tree in sight keeps its current row though its header, which shares
  // the tree's selection, is hidden.
  QWidget window;
  auto* tree = new QTreeView(&window);
  tree->setHeaderHidden(true);
  tree->setModel(&model_b);
  window.show();
  tree->setCurrentIndex(model_b.index(1, 0));
  EXPECT_EQ(model_b.index(1, 0), tree->currentIndex());
}

// What a screen reader hears as focused in |window|: the names of the
// nodes below it that report focus.
std::string FocusedNodes(QWidget* window) {
  QStringList focused;
  std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
    if (!node) return;
    if (node->state().focused) focused << node->text(QAccessible::Name);
    for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
  };
  walk(QAccessible::queryAccessibleInterface(window));
  return focused.join(", ").toStdString();
}

// Screen readers hear one focused control, the one with the keyboard: not
// the page whose focus proxy it is, nor its viewport, nor the current row
// of a list beside it. Code of ours setting that row meanwhile is heard as
// before (the same row is no change); the row comes back when the list
// gets the keyboard, selected, and nobody is told the current row changed.
TEST(AccessibilityTest, OnlyTheControlWithTheKeyboardReportsFocus) {
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  QWidget window;
  window.setAccessibleName("window");
  auto* page = new BKColorView(&window);
  page->setAccessibleName("page");
  auto* input = new QTextEdit(page);
  input->setAccessibleName("input");
  input->viewport()->setAccessibleName("viewport");
  page->setFocusProxy(input);
  (new QVBoxLayout(page))->addWidget(input);
  QStringListModel model(QStringList{"r1", "r2", "r3"});
  auto* list = new QListView(&window);
  list->setAccessibleName("list");
  list->setModel(&model);
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(page);
  layout->addWidget(list);
  list->selectionModel()->setCurrentIndex(model.index(1), QItemSelectionModel::ClearAndSelect);
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  int changes = 0;
  QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged,
                   [&changes] { ++changes; });

  page->setFocus();
  (void)QTest::qWaitFor([&] { return FocusedNodes(&window) == "input"; }, 2000);
  EXPECT_EQ("input", FocusedNodes(&window));
  // Qt's role and name stay.
  QAccessibleInterface* page_node = QAccessible::queryAccessibleInterface(page);
  EXPECT_EQ(QAccessible::Client, page_node->role());
  EXPECT_EQ("page", page_node->text(QAccessible::Name));
  EXPECT_EQ(model.index(1), accessibility::currentRow(list));
  accessibility::setCurrentRow(list, model.index(1), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(0, changes);
  accessibility::setCurrentRow(list, model.index(2), QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(1, changes);
  EXPECT_EQ("input", FocusedNodes(&window));

  // The list with the keyboard and its current row, which it carries.
  list->setFocus();
  EXPECT_EQ("list, r3", FocusedNodes(&window));
  EXPECT_EQ(model.index(2), list->currentIndex());
  EXPECT_TRUE(list->selectionModel()->isSelected(model.index(2)));
  EXPECT_EQ(1, changes);
}

// The names of the rows of |list| a screen reader hears as focused, and of
// those it hears as shown.
QStringList RowsWith(QAbstractItemView* list, bool focused) {
  QStringList rows;
  QAccessibleInterface* table = QAccessible::queryAccessibleInterface(list);
  for (int i = 0; table && i < table->childCount(); ++i) {
    QAccessibleInterface* cell = table->child(i);
    if (!cell) continue;
    const QAccessible::State state = cell->state();
    if (focused ? bool(state.focused) : !state.invisible) rows << cell->text(QAccessible::Name);
  }
  return rows;
}

// A list that has the keyboard of a window that is not the active one
// reports no focused row: the control with the keyboard in the active
// window does. The row comes back when its window is active again, as
// current and selected, and nobody is told the current row changed.
TEST(AccessibilityTest, OnlyTheActiveWindowReportsAFocusedRow) {
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  QStringListModel model(QStringList{"r1", "r2", "r3"});
  QWidget transfers;
  auto* list = new QListView(&transfers);
  (new QVBoxLayout(&transfers))->addWidget(list);
  list->setModel(&model);
  list->selectionModel()->setCurrentIndex(model.index(1), QItemSelectionModel::ClearAndSelect);
  QWidget main;
  auto* field = new QLineEdit(&main);
  field->setAccessibleName("field");
  (new QVBoxLayout(&main))->addWidget(field);
  transfers.move(20, 20);
  main.move(400, 20);
  transfers.show();
  main.show();
  int changes = 0;
  QObject::connect(list->selectionModel(), &QItemSelectionModel::currentChanged,
                   [&changes] { ++changes; });
  auto activate = [](QWidget* window) {
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
  };

  ASSERT_TRUE(activate(&transfers));
  list->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(QStringList{"r2"}, RowsWith(list, true));

  ASSERT_TRUE(activate(&main));
  field->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(transfers.focusWidget(), list);
  EXPECT_TRUE(RowsWith(list, true).isEmpty());
  EXPECT_EQ("field", FocusedNodes(&main));
  EXPECT_EQ(model.index(1), accessibility::currentRow(list));
  EXPECT_TRUE(list->selectionModel()->isSelected(model.index(1)));

  ASSERT_TRUE(activate(&transfers));
  QCoreApplication::processEvents();
  EXPECT_EQ(QStringList{"r2"}, RowsWith(list, true));
  EXPECT_EQ(model.index(1), list->currentIndex());
  EXPECT_EQ(0, changes);
}

// The rows of a list on a page out of sight are neither visible nor
// showing to a screen reader (a page never shown too); the page's rows in
// sight are, and a list's own layout stays what it is.
TEST(AccessibilityTest, RowsOfAHiddenPageAreNotShowing) {
  QStackedWidget pages;
  pages.resize(200, 200);
  QStringListModel model_a(QStringList{"a1", "a2"});
  QStringListModel model_b(QStringList{"b1", "b2"});
  auto* list_a = new RowsShownWithView<QListView>;
  auto* tree_b = new HeaderRowsView<QTreeView>;
  tree_b->setHeaderHidden(true);
  list_a->setModel(&model_a);
  tree_b->setModel(&model_b);
  pages.addWidget(list_a);
  pages.addWidget(tree_b);
  pages.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&pages));
  EXPECT_EQ((QStringList{"a1", "a2"}), RowsWith(list_a, false));
  EXPECT_TRUE(RowsWith(tree_b, false).isEmpty());

  pages.setCurrentIndex(1);
  EXPECT_TRUE(RowsWith(list_a, false).isEmpty());
  EXPECT_EQ((QStringList{"b1", "b2"}), RowsWith(tree_b, false));
  EXPECT_TRUE(list_a->QListView::visualRect(model_a.index(1)).isValid());

  pages.setCurrentIndex(0);
  EXPECT_EQ((QStringList{"a1", "a2"}), RowsWith(list_a, false));
  EXPECT_TRUE(RowsWith(tree_b, false).isEmpty());
}

// A list without the keyboard follows its current row as it would have
// with it: rows removed around the row, or the row itself, leave the row
// (as currentRow() sees it) and the selection where they are in a list
// that never kept its row aside.
TEST(AccessibilityTest, AListWithoutTheKeyboardFollowsItsRowAsBefore) {
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  struct Case {
    const char* name;
    QAbstractItemView::SelectionMode mode;
    int current, first, last, hidden;
  };
  constexpr auto kSingle = QAbstractItemView::SingleSelection;
  constexpr auto kNone = QAbstractItemView::NoSelection;
  const Case cases[] = {
      {"a row above", kSingle, 2, 0, 0, -1},
      {"the row: the next below", kSingle, 2, 2, 2, -1},
      {"the last row: the one above", kSingle, 4, 3, 4, -1},
      {"the row: the next shown", kSingle, 1, 1, 1, 2},
      {"every row", kSingle, 1, 0, 4, -1},
      {"the row, no selection: the one above", kNone, 2, 2, 3, -1},
      {"the first rows, no selection: the one below", kNone, 0, 0, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QStringList rows{"a", "b", "c", "d", "e"};
    QStringListModel before_model(rows), kept_model(rows);
    QListView before;  // never shown: Qt's own behaviour
    QWidget window;
    auto* kept = new QListView(&window);
    auto* field = new QLineEdit(&window);
    (new QVBoxLayout(&window))->addWidget(kept);
    window.layout()->addWidget(field);
    before.setModel(&before_model);
    kept->setModel(&kept_model);
    for (QListView* list : {&before, kept}) {
      list->setSelectionMode(c.mode);
      if (c.hidden >= 0) list->setRowHidden(c.hidden, true);
      list->setCurrentIndex(list->model()->index(c.current, 0));
    }
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kept->currentIndex().isValid(); }, 2000));

    before_model.removeRows(c.first, c.last - c.first + 1);
    kept_model.removeRows(c.first, c.last - c.first + 1);
    EXPECT_EQ(before.currentIndex().row(), accessibility::currentRow(kept).row());
    EXPECT_FALSE(kept->currentIndex().isValid());
    auto selected = [](QListView* list) {
      QList<int> at;
      for (const QModelIndex& index : list->selectionModel()->selectedIndexes()) at << index.row();
      return at;
    };
    EXPECT_EQ(selected(&before), selected(kept));
  }
}

// Qt's own dialogs keep their lists as Qt has them: the file dialog's
// hidden detail view shares its list's selection, and the dialog reads its
// lists' current rows while the keyboard is in its name field.
TEST(AccessibilityTest, QtsFileDialogKeepsItsListsAsQtHasThem) {
  accessibility::installOnlyTheFocusedControlReportsFocus(qApp);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const char* name : {"a.txt", "b.txt"}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QFileDialog dialog(nullptr, "files", folder.path());
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.show();
  auto* list = dialog.findChild<QListView*>("listView");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 2; }, 5000));
  const QString second = list->model()->index(1, 0, list->rootIndex()).data().toString();
  list->setCurrentIndex(list->model()->index(1, 0, list->rootIndex()));
  QCoreApplication::processEvents();
  EXPECT_EQ(second, list->currentIndex().data().toString());
}

// Read-only text stays readable: 4.5:1 or more on its background.
TEST(AccessibilityTest, ReadOnlyTextKeepsItsContrast) {
  EXPECT_NEAR(21.0, accessibility::contrastRatio(Qt::black, Qt::white), 0.01);
  EXPECT_NEAR(1.86, accessibility::contrastRatio(QColor(0xBE, 0xBE, 0xBE), Qt::white), 0.01);
  for (const auto& [text, base] : {std::pair<QColor, QColor>{Qt::black, Qt::white},
                                   {QColor(0x20, 0x20, 0x20), QColor(0xF0, 0xF0, 0xF0)},
                                   {QColor(0xEE, 0xEE, 0xEE), QColor(0x30, 0x30, 0x30)},
                                   {QColor(0x60, 0x60, 0x60), Qt::white}}) {
    QPalette palette;
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    const QColor shown = accessibility::readOnlyTextColor(palette);
    EXPECT_GE(accessibility::contrastRatio(shown, base), 4.5) << text.name().toStdString();
  }
}

// The tool tip that shows; nullptr when none does.
QWidget* ShownToolTip() {
  QWidget* label = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) label = w;
  return label;
}

// |tip| (of |owner|) shown near the top and near the foot of |area| lies
// whole in it, and not much less than fits.
void ExpectToolTipFillsArea(const QString& tip, QWidget* owner, const QRect& area) {
  for (const int y : {area.top() + 5, area.bottom() - 5}) {
    QToolTip::showText(QPoint(area.left() + 10, y), tip, owner);
    QWidget* label = ShownToolTip();
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(area.contains(label->geometry())) << label->y() << " " << label->height();
    EXPECT_GT(label->height(), area.height() * 3 / 4);
    QToolTip::hideText();
  }
}

// A name is shown as VisibleName shows it up to kMaxShownNameCharacters
// characters; a longer one shows its head, never ending inside a letter
// with its accents or a surrogate pair, then "…". A label that cuts its
// text to its width looks only at that head, and keeps the whole text.
TEST(PlainTextTest, ShownNamesStopAtTheMostAViewLaysOut) {
  constexpr int kMost = kMaxShownNameCharacters;
  const QString ellipsis(QChar(0x2026));
  const QString letters(kMost - 1, QLatin1Char('w'));
  const struct {
    QString name;
    QString shown;
  } cases[] = {
      {QString::fromUtf8("Bob\nSmith\u202E|山田太郎|محمد"), QString::fromUtf8("Bob Smith\uFFFD|山田太郎|محمد")},
      {letters + QLatin1Char('w'), letters + QLatin1Char('w')},
      {letters + QStringLiteral("ww"), letters + QLatin1Char('w') + ellipsis},
      {QString(20000, QChar(0xFDFD)), QString(kMost, QChar(0xFDFD)) + ellipsis},
      // The most falls inside a pair, or between a letter and its accent.
      {letters + QString::fromUtf8("\U0001F600"), letters + ellipsis},
      {letters + QStringLiteral("e\u0301"), letters + ellipsis},
      {letters + QStringLiteral("\r\nx"), letters + ellipsis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    bool cut = true;
    EXPECT_EQ(c.shown, ShownName(c.name, &cut));
    EXPECT_EQ(c.shown.endsWith(ellipsis), cut);
  }

  ElidedLabel label;
  label.resize(120, 20);
  const QString name(65535, QChar(0xFDFD));
  label.setText(name);
  EXPECT_EQ(name, label.text());
  const QString shown = label.shownText();
  EXPECT_TRUE(shown.endsWith(ellipsis));
  EXPECT_TRUE(name.startsWith(shown.chopped(1)));
  EXPECT_LE(label.fontMetrics().horizontalAdvance(shown), 120);
}

// A long tool tip wraps at a readable width and stays on the screen,
// every character shown, its spaces and line breaks kept; a word longer
// than a line wraps too.
TEST(PlainTextTest, LongToolTipsWrapAtAReadableWidth) {
  QWidget owner;
  owner.resize(100, 100);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  const QFontMetrics metrics(QToolTip::font());
  // 80 average characters and the tip's frame.
  const int readable = 80 * metrics.averageCharWidth() + metrics.height();
  const int screen_width = owner.screen()->availableGeometry().width();
  QString sentence;
  for (int i = 0; i < 60; ++i) sentence += QStringLiteral("word%1 ").arg(i);
  QString accented;  // "é" as e and a combining accent, 300 times
  for (int i = 0; i < 300; ++i) accented += QStringLiteral("e\u0301");
  const struct {
    QString text;
    int lines;  // at least
  } cases[] = {
      {sentence.trimmed(), 3},
      {QString(300, QLatin1Char('x')), 3},
      {accented, 3},
      {QStringLiteral("first  line\nsecond line"), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.left(40).toStdString());
    const QString tip = PlainToolTip(c.text);
    EXPECT_EQ(c.text, zem_test::ShownAutoText(tip));
    QToolTip::showText(owner.mapToGlobal(QPoint(10, 10)), tip, &owner);
    QWidget* label = ShownToolTip();
    ASSERT_NE(label, nullptr);
    EXPECT_LE(label->width(), readable);
    EXPECT_LE(label->width(), screen_width);
    EXPECT_GE(label->height(), c.lines * metrics.lineSpacing());
    QToolTip::hideText();
  }
}

// The tip of a text taller than the screen shows the text's beginning, as
// much as the screen holds, ending with "…": shown near the bottom or the
// top of the screen, it is whole on it.
TEST(PlainTextTest, ToolTipsOfLongTextsFitOnTheScreen) {
  QWidget owner;
  owner.resize(100, 100);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  const QRect screen = owner.screen()->availableGeometry();
  QString words;  // a department's path of 5,000 characters
  while (words.size() < 5000) words += QStringLiteral("Department %1 / ").arg(words.size());
  words.truncate(5000);
  QString lines;
  for (int i = 0; i < 2000; ++i) lines += QStringLiteral("line %1\r\n").arg(i);
  const QString cases[] = {
      QString(60000, QLatin1Char('x')),  // a signature of 60,000 characters, no space
      words,
      lines,
      QString(3000, QLatin1Char('\n')),
  };
  for (const QString& text : cases) {
    SCOPED_TRACE(text.left(20).toStdString());
    const QString tip = PlainToolTip(text);
    const QString shown = zem_test::ShownAutoText(tip);
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.right(20).toStdString();
    // What it shows is how the text begins (a line break of two
    // characters shows as two).
    QString begins = text.left(shown.size() - 1);
    begins.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    EXPECT_EQ(begins, shown.chopped(1));
    ASSERT_NO_FATAL_FAILURE(ExpectToolTipFillsArea(tip, &owner, screen));
  }
}

// Two screens of different heights side by side (a child of this binary on
// an offscreen display of those screens): a long tip shown on the shorter
// one, near its foot or its top, is whole on it and not much shorter.
TEST(PlainTextTest, ToolTipsFitTheScreenTheyShowOn) {
  if (!getenv("ZEM_TWO_SCREENS_CHILD")) {
    zem_test::TempDir dir;
    const std::string config = dir.Write(
        "screens.json",
        R"({"screens": [{"name": "tall", "x": 0, "y": 0, "width": 1280, "height": 1000,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "short", "x": 1280, "y": 0, "width": 1024, "height": 480,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    ASSERT_NO_FATAL_FAILURE(zem_test::ExpectTestPassesInChild(
        {{"ZEM_TWO_SCREENS_CHILD", "1"}, {"QT_QPA_PLATFORM", "offscreen:configfile=" + config}},
        dir.File("test.out")));
    return;
  }
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  const QScreen* shorter = QGuiApplication::screens().at(0);
  for (const QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().height() < shorter->geometry().height()) shorter = screen;
  const QRect area = shorter->availableGeometry();
  ASSERT_EQ(area.height(), 480);
  QWidget owner;
  owner.setGeometry(area.x() + 100, area.y() + 100, 100, 100);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  QString lines;
  for (int i = 0; i < 2000; ++i) lines += QStringLiteral("line %1\r\n").arg(i);
  const QString tip = PlainToolTip(lines);
  ASSERT_NO_FATAL_FAILURE(ExpectToolTipFillsArea(tip, &owner, area));
}

}  // namespace
