#include "ui/preferences/hot_key_field.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QSet>
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <vector>

#include "ui/platform/keyboard_state.h"
#include "ui/platform/mac_keyboard_wrapper.h"

namespace {

// Every delegate call as a word.
class RecordingDelegate : public SpecialTokenTextFieldDelegate {
 public:
  void specilaTokenTextChangeDelegate() override { Note("accepted"); }
  void specilaTokenMouseDownDelegate() override { Note("click"); }
  void showOpenZEMErrorTip() override { Note("no-modifier"); }
  void showKeyCodeErrorTip() override { Note("bad-key"); }
  void reduplicateShortCutsKey() override { Note("reserved"); }
  std::vector<std::string> calls;

 private:
  void Note(const char* what) { calls.push_back(what); }
};

class HotKeyFieldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window_);
    before_ = new QLineEdit(&window_);
    field_ = new SpecialTokenTextField(&window_);
    after_ = new QLineEdit(&window_);
    layout->addWidget(before_);
    layout->addWidget(field_);
    layout->addWidget(after_);
    field_->initData();
    field_->setSpecialTokenTextFieldDelegate(&delegate_);
    // The windows' quit action.
    quit_ = new QAction(&window_);
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::WindowShortcut);
    window_.addAction(quit_);
    QObject::connect(quit_, &QAction::triggered, [this] { ++quits_; });
    window_.show();
    QApplication::setActiveWindow(&window_);
    field_->setFocus();
    keyboard_state::setCapsLockForTesting(false);
  }
  void TearDown() override { keyboard_state::setCapsLockForTesting(std::nullopt); }

  QWidget window_;
  QLineEdit* before_ = nullptr;
  SpecialTokenTextField* field_ = nullptr;
  QLineEdit* after_ = nullptr;
  RecordingDelegate delegate_;
  QAction* quit_ = nullptr;
  int quits_ = 0;
};

constexpr Qt::KeyboardModifiers kNone = Qt::NoModifier;
constexpr Qt::KeyboardModifier kCtrl = Qt::ControlModifier;
constexpr Qt::KeyboardModifier kShift = Qt::ShiftModifier;
constexpr Qt::KeyboardModifier kAlt = Qt::AltModifier;
constexpr Qt::KeyboardModifier kSuper = Qt::MetaModifier;
constexpr Qt::KeyboardModifier kPad = Qt::KeypadModifier;

// One press each: its single delegate call and the field's text after it
// (the field keeps its text unless a combination is accepted).
TEST_F(HotKeyFieldTest, EachPressGivesOneResult) {
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    bool caps;
    const char* call;      // "" when nothing is to happen
    const char16_t* text;  // the field's hot-key text afterwards
  };
  const Case cases[] = {
      {Qt::Key_E, kNone, false, "no-modifier", u""},
      {Qt::Key_E, kCtrl | kShift, false, "accepted", u"\u21E7\u2318E"},
      // Caps Lock counts as Shift.
      {Qt::Key_E, kCtrl, true, "accepted", u"\u21E7\u2318E"},
      {Qt::Key_Q, kCtrl, false, "reserved", u"\u21E7\u2318E"},
      {Qt::Key_Q, kCtrl | kShift, false, "reserved", u"\u21E7\u2318E"},
      {Qt::Key_Q, kCtrl | kAlt, false, "accepted", u"^\u2318Q"},
      // Ctrl+W closes windows everywhere: never taken as the global hot key.
      {Qt::Key_W, kCtrl, false, "reserved", u"^\u2318Q"},
      {Qt::Key_W, kCtrl | kAlt, false, "reserved", u"^\u2318Q"},
      // Alt is "^", Super "⌥": ^⌘D is free although ⌥⌘D is reserved.
      {Qt::Key_D, kCtrl | kAlt, false, "accepted", u"^\u2318D"},
      {Qt::Key_D, kCtrl | kSuper, false, "reserved", u"^\u2318D"},
      {Qt::Key_F5, kSuper | kShift, false, "accepted", u"\u2325\u21E7F5"},
      {Qt::Key_F5, kCtrl, false, "reserved", u"\u2325\u21E7F5"},
      {Qt::Key_F7, kCtrl | kAlt | kSuper | kShift, false, "accepted", u"^\u2325\u21E7\u2318F7"},
      {Qt::Key_Left, kCtrl, false, "reserved", u"^\u2325\u21E7\u2318F7"},
      {Qt::Key_Left, kCtrl | kAlt, false, "accepted", u"^\u2318\u2190"},
      // Shift+1 arrives as "!": it names the digit key.
      {Qt::Key_Exclam, kCtrl | kShift, false, "accepted", u"\u21E7\u23181"},
      {Qt::Key_BracketLeft, kCtrl | kAlt, false, "accepted", u"^\u2318["},
      // Keys a hot key may not use, with or without modifiers.
      {Qt::Key_Space, kCtrl, false, "bad-key", u"^\u2318["},
      {Qt::Key_Escape, kNone, false, "bad-key", u"^\u2318["},
      {Qt::Key_Tab, kCtrl, false, "bad-key", u"^\u2318["},
      {Qt::Key_Delete, kCtrl | kAlt, false, "bad-key", u"^\u2318["},
      // A modifier alone names no key yet.
      {Qt::Key_Control, kCtrl, false, "", u"^\u2318["},
      {Qt::Key_Shift, kShift, false, "", u"^\u2318["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << QKeySequence(c.key | c.mods).toString().toStdString()
                                    << (c.caps ? " caps" : ""));
    keyboard_state::setCapsLockForTesting(c.caps);
    delegate_.calls.clear();
    QTest::keyClick(field_, c.key, c.mods);
    const std::vector<std::string> expected =
        *c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{};
    EXPECT_EQ(expected, delegate_.calls);
    EXPECT_EQ(QString::fromUtf16(c.text), field_->hotKeyText());
    // Shown as this desktop names the keys.
    EXPECT_EQ(MacKeyBoardWrapper::shownHotKeyString(field_->hotKeyText()), field_->text());
    EXPECT_TRUE(field_->hasFocus());
  }
  // The window's Ctrl+Q never acted while the field had the keys.
  EXPECT_EQ(0, quits_);
}

TEST_F(HotKeyFieldTest, QuitShortcutActsElsewhereButNotInTheField) {
  before_->setFocus();
  QTest::keyClick(before_, Qt::Key_Q, kCtrl);
  EXPECT_EQ(1, quits_);
  field_->setFocus();
  QTest::keyClick(field_, Qt::Key_Q, kCtrl);
  EXPECT_EQ(1, quits_);
  EXPECT_EQ(std::vector<std::string>{"reserved"}, delegate_.calls);
}

// The keypad point with modifiers is accepted each time; right after it a
// plain A is swallowed once without a message.
TEST_F(HotKeyFieldTest, KeypadPointTwiceThenPlainKey) {
  QTest::keyClick(field_, Qt::Key_Period, kCtrl | kPad);
  EXPECT_EQ(QStringLiteral("\u2318NUM."), field_->hotKeyText());
  EXPECT_EQ(QStringLiteral("Ctrl+NUM."), field_->text());
  QTest::keyClick(field_, Qt::Key_Period, kCtrl | kPad);
  EXPECT_EQ(QStringLiteral("\u2318NUM."), field_->hotKeyText());
  EXPECT_EQ((std::vector<std::string>{"accepted", "accepted"}), delegate_.calls);
  delegate_.calls.clear();
  QTest::keyClick(field_, Qt::Key_A);
  EXPECT_TRUE(delegate_.calls.empty());
  QTest::keyClick(field_, Qt::Key_A);
  EXPECT_EQ(std::vector<std::string>{"no-modifier"}, delegate_.calls);
  // The plain point (not A) is a plain key like any other.
  delegate_.calls.clear();
  QTest::keyClick(field_, Qt::Key_Period, kCtrl | kPad);
  QTest::keyClick(field_, Qt::Key_Period, kPad);
  EXPECT_EQ((std::vector<std::string>{"accepted", "no-modifier"}), delegate_.calls);
}

// Plain Tab and Shift+Tab leave the field; nothing is captured.
TEST_F(HotKeyFieldTest, TabAndShiftTabLeave) {
  field_->setHotKeyText(QStringLiteral("\u21E7\u2318E"));
  EXPECT_EQ(QStringLiteral("Ctrl+Shift+E"), field_->text());
  QTest::keyClick(field_, Qt::Key_Tab);
  EXPECT_TRUE(after_->hasFocus());
  field_->setFocus();
  QTest::keyClick(field_, Qt::Key_Backtab, kShift);
  EXPECT_TRUE(before_->hasFocus());
  EXPECT_TRUE(delegate_.calls.empty());
  EXPECT_EQ(QStringLiteral("\u21E7\u2318E"), field_->hotKeyText());
}

TEST_F(HotKeyFieldTest, ClickTellsTheDelegate) {
  QTest::mouseClick(field_, Qt::LeftButton);
  EXPECT_EQ(std::vector<std::string>{"click"}, delegate_.calls);
}

// The combinations the program keeps for itself, written out here in full
// (the stored key-1 format: "^" Alt, "⌥" Super, "⇧" Shift, "⌘" Ctrl): the
// list holds exactly these, none twice. Alt and Super are told apart, and
// the default hot key is free.
TEST(HotKeyFieldReservedTest, KeepsTheProgramsOwnCombinations) {
  const QString expected_text = QString::fromUtf16(
      u"⌘A ^⌘A ⇧⌘A ⌘C ⇧⌘C ⌘D ⇧⌘D ⌥⌘D ⌘E ⌘F ⇧⌘F ^⌘F ⇧⌘G ⌘H ⌥⌘H ⇧⌘H ⌘I ⇧⌘I ⌥⌘I ^⌘I "
      u"⌘J ⌘K ⇧⌘K ⌘L ⇧⌘L ⌘M ⌘N ^⌘N ⇧⌘N ⌘O ⌘Q ⇧⌘Q ^⇧⌘Q ⌘R ⌘S ⌘T ^⌘T ⇧⌘T ⌥⌘T ⇧⌘U "
      u"⌘V ⌘W ^⌘W ⌘X ⇧⌘Y ⌘Z ⇧⌘Z ⌘1 ^1 ⌘2 ⌘3 ⇧⌘3 ^⇧⌘3 ⌘4 ⇧⌘4 ^⇧⌘4 ⌘- ⌘[ ⌘] ⌘⇧? "
      u"⌘{ ⌘} ⌘: ⌘; ⌘, ⌘. ⌘? ⌘F1 ⌘F5 ⌥F1 ⌥F2 ⌥F3 ⌥F4 ⌥F5 ⌥F6 ⇧⌥F6 ⌥F7 ⌥F8 ⌥F9 "
      u"⌥→ ⌥← ⌥↓ ⌥↑ ⌘→ ⌘← ⌘↓ ⌘↑ ⇧→ ⇧← ⇧↓ ⇧↑ ⇧⌘← ⇧⌘↑ ⇧⌘↓ ^⇧← ^⇧↑ ^⇧↓ ^⇧→");
  const QStringList expected = expected_text.split(QLatin1Char(' '));
  ASSERT_EQ(98, expected.size());
  const QStringList& list = SpecialTokenTextField::reservedShortCuts();
  EXPECT_EQ(98, list.size());
  const QSet<QString> have(list.begin(), list.end());
  EXPECT_EQ(98, have.size());
  for (const QString& text : expected) EXPECT_TRUE(have.contains(text)) << text.toStdString();
  EXPECT_FALSE(list.contains(QStringLiteral("^\u2318D")));
  EXPECT_FALSE(list.contains(QStringLiteral("\u21E7\u2318E")));
}

}  // namespace
