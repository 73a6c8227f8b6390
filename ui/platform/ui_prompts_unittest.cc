/*
 * Drives the real DialogPrompts through their Qt dialogs on a shown parent window, checking how
 * each dialog is set up and what its callback receives. Each case opens a dialog through
 * UiPrompts::current() and finds it as a child of the window. It answers by calling the dialog's
 * slots or sending keys, then waits for the self-deleting dialog to disappear before the next
 * case, so findChild does not return a stale one. The key test also compares real answers with
 * zem_test::ScriptedPrompts. The plain-text test checks that hostile messages are shown as written
 * without touching a bait file.
 */
#include "ui/platform/ui_prompts.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDir>
#include <QFileDialog>
#include <QFontDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QWidget>

#include <optional>

#include "biz/core/testing/test_util.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"

namespace {

// The desktop's choosers, driven as a user would through the dialog.
class ChooserTest : public ::testing::Test {
 protected:
  // Shown so the window-modal dialogs open on a visible parent.
  void SetUp() override { window_.show(); }

  template <typename Dialog>
  Dialog* Open() {
    Dialog* dialog = nullptr;
    (void)QTest::qWaitFor([&] { return (dialog = window_.findChild<Dialog*>()) != nullptr; }, 5000);
    return dialog;
  }

  QWidget window_;
};

TEST_F(ChooserTest, FileChooserOffersWhatWasAskedAndHandsBackThePaths) {
  zem_test::TempDir dir;
  const QString root = QString::fromStdString(dir.path());
  // The upper-case extension checks that a lower-case "jpg" still matches.
  const QString picture = QString::fromStdString(dir.Write("a.JPG", "x"));
  ASSERT_TRUE(QDir(root).mkdir("pictures"));
  const QString folder = root + "/pictures";

  // Each case gives the mode and extensions asked for, whether to accept, what to select, and the
  // file mode and filter expected; an empty filter is not checked. Only the last case cancels.
  struct Case {
    FileChooserOptions::Mode mode;
    QStringList extensions;
    bool accept;
    QString chosen;
    QFileDialog::FileMode file_mode;
    QString filter;
  } cases[] = {
      {FileChooserOptions::Mode::kOneFile, {"jpg", "png"}, true, picture,
       QFileDialog::ExistingFile, "(*.jpg *.JPG *.png *.PNG)"},
      {FileChooserOptions::Mode::kFiles, {}, true, picture, QFileDialog::ExistingFiles, ""},
      {FileChooserOptions::Mode::kFolder, {"jpg"}, true, folder, QFileDialog::Directory, ""},
      {FileChooserOptions::Mode::kOneFile, {}, false, picture, QFileDialog::ExistingFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    FileChooserOptions options;
    options.mode = c.mode;
    options.title = "Choose";
    options.prompt = "Send";
    options.directory = root;
    options.extensions = c.extensions;
    std::optional<QStringList> got;
    UiPrompts::current().chooseFiles(&window_, options,
                                     [&](const QStringList& paths) { got = paths; });
    auto* dialog = Open<QFileDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->fileMode(), c.file_mode);
    EXPECT_EQ(dialog->testOption(QFileDialog::ShowDirsOnly),
              c.mode == FileChooserOptions::Mode::kFolder);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir(root).canonicalPath());
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Send");
    if (!c.filter.isEmpty()) {
      EXPECT_EQ(dialog->nameFilters(), QStringList({c.filter}));
    }
    // The callback must not run before an answer.
    EXPECT_FALSE(got.has_value());  // nothing until the user answers
    if (c.accept) {
      dialog->selectFile(c.chosen);
      // invokeMethod on the same thread calls the slot directly, so |got| is set by the next line.
      QMetaObject::invokeMethod(dialog, "accept");  // the dialog's OK
    } else {
      dialog->reject();
    }
    ASSERT_TRUE(got.has_value());
    // Accepting gives exactly the selected path; cancelling gives an empty list.
    EXPECT_EQ(*got, c.accept ? QStringList({c.chosen}) : QStringList());
    (void)QTest::qWaitFor([&] { return window_.findChild<QFileDialog*>() == nullptr; }, 5000);
  }

  // A missing start folder falls back to the home folder.
  FileChooserOptions options;
  // Does not exist, so the chooser must start in the home folder.
  options.directory = root + "/gone";
  // A null callback must be tolerated on close.
  UiPrompts::current().chooseFiles(&window_, options, nullptr);
  auto* dialog = Open<QFileDialog>();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), QDir::home().canonicalPath());
  dialog->reject();
}

TEST_F(ChooserTest, FontAndColourChangesArriveLiveAndACancelPutsTheFirstBack) {
  const QFont initial_font("DejaVu Sans", 12);
  QList<QFont> fonts;
  UiPrompts::current().chooseFont(&window_, initial_font,
                                  [&](const QFont& font) { fonts << font; });
  auto* font_dialog = Open<QFontDialog>();
  ASSERT_NE(font_dialog, nullptr);
  EXPECT_EQ(font_dialog->currentFont().pointSize(), 12);
  QFont bigger = initial_font;
  bigger.setPointSize(20);
  // The callback must see the change before the dialog closes.
  font_dialog->setCurrentFont(bigger);
  ASSERT_FALSE(fonts.isEmpty());
  EXPECT_EQ(fonts.last().pointSize(), 20);
  // Cancelling after a change must hand back the initial 12-point font.
  font_dialog->reject();
  EXPECT_EQ(fonts.last().pointSize(), 12);

  const QColor initial_color(Qt::black);
  QList<QColor> colors;
  UiPrompts::current().chooseColor(&window_, initial_color,
                                   [&](const QColor& color) { colors << color; });
  auto* color_dialog = Open<QColorDialog>();
  ASSERT_NE(color_dialog, nullptr);
  color_dialog->setCurrentColor(QColor(200, 10, 10));
  ASSERT_FALSE(colors.isEmpty());
  EXPECT_EQ(colors.last(), QColor(200, 10, 10));
  // Accepting sends nothing more, so the chosen colour stays last.
  color_dialog->accept();
  EXPECT_EQ(colors.last(), QColor(200, 10, 10));  // kept

  // Cancelled without a change: nothing reported.
  colors.clear();
  // The first colour dialog may still be a child awaiting deletion, hence the search below for a
  // visible one.
  UiPrompts::current().chooseColor(&window_, initial_color,
                                   [&](const QColor& color) { colors << color; });
  color_dialog = nullptr;
  (void)QTest::qWaitFor([&] {
    for (auto* d : window_.findChildren<QColorDialog*>())
      if (d->isVisible()) color_dialog = d;
    return color_dialog != nullptr;
  }, 5000);
  ASSERT_NE(color_dialog, nullptr);
  color_dialog->reject();
  // Cancelling with no change reports nothing.
  EXPECT_TRUE(colors.isEmpty());
}

}  // namespace

namespace {

QMessageBox* OpenBox(QWidget* window) {
  QMessageBox* box = nullptr;
  (void)QTest::qWaitFor([&] { return (box = window->findChild<QMessageBox*>()) != nullptr; }, 5000);
  // Keys are sent only once the box is visible.
  if (box) (void)QTest::qWaitFor([&] { return box->isVisible(); }, 5000);
  return box;
}

}  // namespace

// Return chooses the button each question names as its default, Escape
// the last (cancelling) one, on the real boxes as on the scripted ones.
TEST_F(ChooserTest, ReturnChoosesTheNamedDefaultAndEscapeTheLastButton) {
  // Each case gives the default index, the key pressed and the index expected. Escape always picks
  // 2, the last button, whatever the default.
  const struct {
    int default_index;
    Qt::Key key;
    int chosen;
  } cases[] = {
      {1, Qt::Key_Return, 1}, {0, Qt::Key_Return, 0}, {2, Qt::Key_Return, 2},
      {1, Qt::Key_Enter, 1},  {0, Qt::Key_Escape, 2},
  };
  const QStringList buttons = {"Yes", "No", "Cancel"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.default_index);
    std::optional<int> got;
    UiPrompts::current().askChoice(&window_, "Replace it?", buttons, c.default_index,
                                   [&](int index) { got = index; });
    QMessageBox* box = OpenBox(&window_);
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, c.key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(*got, c.chosen);
    (void)QTest::qWaitFor([&] { return window_.findChild<QMessageBox*>() == nullptr; }, 5000);
    // The scripted prompts answer an unscripted question the same way.
    zem_test::ScriptedPrompts scripted;
    std::optional<int> scripted_got;
    UiPrompts::current().askChoice(&window_, "Replace it?", buttons, c.default_index,
                                   [&](int index) { scripted_got = index; });
    // Escape is skipped: the scripted prompts are expected to answer with the default, and in that
    // case the default (0) differs from what Escape chose (2).
    if (c.key != Qt::Key_Escape) EXPECT_EQ(scripted_got, got);
  }
  // Return must give OK (true), Escape Cancel (false).
  for (const auto& [key, ok] : {std::pair{Qt::Key_Return, true}, std::pair{Qt::Key_Escape, false}}) {
    std::optional<bool> got;
    UiPrompts::current().askOkCancel(&window_, "Clear all?", [&](bool answer) { got = answer; });
    QMessageBox* box = OpenBox(&window_);
    ASSERT_NE(box, nullptr);
    QTest::keyClick(box, key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
    EXPECT_EQ(*got, ok);
    (void)QTest::qWaitFor([&] { return window_.findChild<QMessageBox*>() == nullptr; }, 5000);
  }
}

// A message holding someone else's text is shown as its characters in
// every box: markup restyles nothing and loads nothing.
TEST_F(ChooserTest, MessagesArePlainText) {
  // touched() reports whether anything opened the bait file, which a message's markup could try to
  // load.
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  for (const QString& text : zem_test::HostileTexts(bait.path())) {
    SCOPED_TRACE(text.toStdString());
    const QString message = "You left the team " + text + ".";
    // The same message goes through each of the three kinds of box.
    for (int kind = 0; kind < 3; ++kind) {
      if (kind == 0) UiPrompts::current().showAlert(&window_, message);
      if (kind == 1) UiPrompts::current().askOkCancel(&window_, message, nullptr);
      if (kind == 2) UiPrompts::current().askChoice(&window_, message, {"Yes", "No"}, 1, nullptr);
      QMessageBox* box = OpenBox(&window_);
      ASSERT_NE(box, nullptr);
      // Painting the box gives any markup the chance to load its resources before touched() is
      // checked.
      box->grab();
      // Qt's own object name for the message box's text label.
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(zem_test::ShownText(label), message);
      box->reject();
      (void)QTest::qWaitFor([&] { return window_.findChild<QMessageBox*>() == nullptr; }, 5000);
    }
  }
  EXPECT_FALSE(bait.touched());
}
