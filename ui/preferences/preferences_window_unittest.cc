/*
 * Exercises the preferences window and its four panes against a core harness that registers the
 * preference service and logs the user in, checking what each pane shows for stored values, what
 * it writes back, and which notifications it posts. Each fixture test gets a fresh window from
 * Open(), which places, shows and activates it, switches to a section and then forgets the
 * notifications heard so far, so only what the test itself causes is recorded. A catch-all
 * observer fills heard_, which Heard() filters by name. prompts_ is scripted with the chooser
 * answers and records each chooser opened; own_ records the own-profile sends. Tests often change
 * the store between two switches, because a switch is what reloads a pane.
 */
#include "ui/preferences/preferences_window_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QStandardPaths>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "biz/core/vela.h"
#include "biz/service/preference/preference_service.h"
#include "ui/bridge/preference_store.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/platform/accessibility.h"
#include "ui/platform/keyboard_state.h"
#include "ui/preferences/preference_general_view_controller.h"
#include "ui/preferences/preference_message_view_controller.h"
#include "ui/preferences/preference_my_info_view_controller.h"
#include "ui/preferences/preference_remind_view_controller.h"
#include "ui/testing/core_harness.h"
#include "ui/testing/fakes.h"
#include "ui/testing/screenshot.h"
#include "ui/testing/seam_fakes.h"
#include "ui/util/user_preferences.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/text_fields.h"

namespace {

// Returns false when the service cannot be registered, so the session is marked logged in only
// once the service is in; SetUp asserts on the harness afterwards.
zem_test::CoreHarness::RegisterHook Preferences() {
  return [](IVela* vela) {
    if (!vela->RegisterService(new PreferenceService())) return false;
    vela->SetLoggedIn(true);
    return true;
  };
}

// The stored field as text ("" when never written).
std::string Stored(uint32_t key) { return PreferenceStore::current().text(key).value_or("?"); }
// Writes straight into the current store without touching any open pane, so a pane shows the new
// value only after its next showViewWithSection.
void Store(uint32_t key, const char* text) { PreferenceStore::current().setText(key, text); }

// The stored form of the default hot key; the first General case shows it displayed as
// "Ctrl+Shift+E" and written back when key 1 is unset.
const QString kDefaultHotKey = QStringLiteral("\u21E7\u2318E");

// Members are built in declaration order, so core_ and its store exist before any window is made.
// window_ is a QPointer, so it reads null once a closed window has deleted itself.
class PreferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every window reads the store of this harness, so a failed harness stops the test before any
    // pane loads.
    ASSERT_TRUE(core_.ok());
    // Caps Lock is pinned off so key handling does not depend on the host; TearDown hands the
    // state back with nullopt.
    keyboard_state::setCapsLockForTesting(false);
    // An empty name with a null object hears every notification; observer_ is only the token that
    // TearDown removes it by.
    NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, [this](const Notification& n) { heard_.push_back(n); }, &observer_);
  }
  void TearDown() override {
    // Removed here so that nothing posted after the test body, such as during the destructor's
    // delete, reaches heard_.
    NotificationCenter::defaultCenter().removeObservers(&observer_);
    keyboard_state::setCapsLockForTesting(std::nullopt);
  }

  // The fixed position (100, 200) gives the geometry checks a known top edge; showing and
  // activating the window lets focus and key events reach it. The switch comes before clearing
  // heard_, so the opening's own posts never count.
  PreferencesWindowController* Open(int section) {
    window_ = new PreferencesWindowController();
    window_->move(100, 200);
    window_->show();
    QApplication::setActiveWindow(window_);
    window_->showViewWithSection(section);
    heard_.clear();
    return window_;
  }
  // Matches names exactly and keeps the order they were heard in.
  std::vector<Notification> Heard(const char* name) const {
    std::vector<Notification> out;
    for (const Notification& n : heard_)
      if (n.name == QLatin1String(name)) out.push_back(n);
    return out;
  }

  zem_test::CoreHarness core_{"alice@demo.zem", Preferences()};
  // Answers the file, colour and font choosers from PickFiles, PickColor and PickFont, and records
  // each chooser with its options.
  zem_test::ScriptedPrompts prompts_;
  // Records what the My-information pane sends; sends() gives each send as one text line.
  zem_test::RecordingOwnInfo own_;
  QObject observer_;
  std::vector<Notification> heard_;
  QPointer<PreferencesWindowController> window_;

 public:
  // Deletes a window still open at the end; when the window already deleted itself the pointer is
  // null and delete does nothing.
  ~PreferencesTest() override { delete window_.data(); }
};

// ------------------------------------------------------------------ window

TEST_F(PreferencesTest, SectionsSizeTitleAndReloadKeepingTheTopEdge) {
  // The cases revisit sections out of order, so each height change goes both up and down.
  auto* w = Open(1);
  struct Case {
    int section;
    int height;
    const char* title;
    QWidget* pane;
  };
  // Section 7 is outside 1..4: it shows the My-information pane at its height, and the tab loop
  // below finds no tab selected because no s equals 7.
  const Case cases[] = {
      {1, 360, "PREFERENCE_TITLE_GENERAL", w->generalViewController()},
      {3, 266, "PREFERENCE_TITLE_REMIND", w->remindViewController()},
      {2, 360, "PREFERENCE_TITLE_MESSAGE", w->messageViewController()},
      {4, 452, "PREFERENCE_TITLE_MYINFO", w->myInfoViewController()},
      {7, 452, "PREFERENCE_TITLE_MYINFO", w->myInfoViewController()},
      {1, 360, "PREFERENCE_TITLE_GENERAL", w->generalViewController()},
  };
  // Taken once: every switch resizes the window but must leave its top edge here.
  const int top = w->geometry().top();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    w->showViewWithSection(c.section);
    EXPECT_EQ(c.height, w->height());
    EXPECT_EQ(top, w->geometry().top());
    EXPECT_EQ(LocalizedString(c.title), w->windowTitle());
    EXPECT_EQ(w->windowTitle(), w->titleLabel()->text());
    EXPECT_EQ(c.pane, w->contentView()->currentWidget());
    // Exactly the tab for the section is selected; for section 7 every tab reads unselected.
    for (int s = 1; s <= 4; ++s) EXPECT_EQ(s == c.section, w->tabButton(s)->isSelected()) << s;
  }
  // 1 -> 3 shrinks by 94 with the top edge where it was.
  w->showViewWithSection(3);
  // The last case left section 1 at 360 px; section 3 is 266 px, so the window loses 94 px from
  // the bottom.
  EXPECT_EQ(360 - 94, w->height());
  EXPECT_EQ(top, w->geometry().top());

  // A switch reloads the pane from the store.
  Store(PreferenceKey::UseVoice, "2");
  // Section 3 is already in front, yet switching to it again reloads the pane: the stored 2 turns
  // the voice switch off.
  w->showViewWithSection(3);
  EXPECT_FALSE(w->remindViewController()->buttonForKey(PreferenceKey::UseVoice)->isChecked());
  Store(PreferenceKey::UseVoice, "1");
  // Going away and back reloads too, picking up the stored 1.
  w->showViewWithSection(1);
  w->showViewWithSection(3);
  EXPECT_TRUE(w->remindViewController()->buttonForKey(PreferenceKey::UseVoice)->isChecked());
}

// Dragging the background moves the window with the pointer; a press on a
// control is the control's.
TEST_F(PreferencesTest, DraggingTheBackgroundMovesTheWindow) {
  auto* w = Open(1);
  // The press goes to |on| and reaches the window only because |on| does not take it; the moves
  // and the release are sent straight to the window.
  auto drag = [w](QWidget* on, QPoint at, QPoint by) {
    const QPointF global = on->mapToGlobal(QPointF(at));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), global, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Not taken by |on|: it reaches the window, which then gets the moves.
    QApplication::sendEvent(on, &press);
    for (int step = 1; step <= 2; ++step) {
      // Two half steps: for by = (30, 40) the pointer sits at +15,+20 and then +30,+40. The window
      // ends at start + (30, 40), not +45,+60, because each move is measured from where the drag
      // began.
      const QPointF to = global + QPointF(by) * step / 2;
      QMouseEvent move(QEvent::MouseMove, w->mapFromGlobal(to), to, Qt::NoButton,
                       Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(w, &move);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, w->mapFromGlobal(global + QPointF(by)),
                        global + QPointF(by), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  };
  const QPoint start = w->pos();
  QWidget* pane = w->generalViewController();
  // Four pixels in from the pane's lower left corner, a spot with no control under it.
  drag(pane, QPoint(4, pane->height() - 4), QPoint(30, 40));
  EXPECT_EQ(start + QPoint(30, 40), w->pos());
  drag(w->titleLabel(), QPoint(2, 2), QPoint(-50, -10));
  // The two drags add up: (30, 40) + (-50, -10) = (-20, 30) from the start.
  EXPECT_EQ(start + QPoint(-20, 30), w->pos());
  // A control keeps its press: the window stays.
  QCheckBox* box = w->generalViewController()->showIconButton();
  // The check box takes the press itself, so the move with the button held never reaches the
  // window.
  QTest::mousePress(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  QMouseEvent move(QEvent::MouseMove, QPointF(100, 100), box->mapToGlobal(QPointF(100, 100)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box, &move);
  QTest::mouseRelease(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
  EXPECT_EQ(start + QPoint(-20, 30), w->pos());
}

TEST_F(PreferencesTest, MyInformationTabOnlyWhileLoggedIn) {
  // Logged out before the window exists, so the first switch in Open() already disables the
  // My-information tab.
  core_.vela()->SetLoggedIn(false);
  auto* w = Open(1);
  EXPECT_FALSE(w->tabButton(4)->isEnabled());
  w->showViewWithSection(2);
  EXPECT_FALSE(w->tabButton(4)->isEnabled());
  core_.vela()->SetLoggedIn(true);
  // Login alone does not enable the tab; the enabled state is only set again on a switch.
  EXPECT_FALSE(w->tabButton(4)->isEnabled());  // until the next switch
  w->showViewWithSection(3);
  EXPECT_TRUE(w->tabButton(4)->isEnabled());
}

TEST_F(PreferencesTest, OneWindowOpenedThroughVelaUtil) {
  // Sets the maker that PopupPreferenceWindow uses when the manager has no preferences window yet.
  PreferencesWindowController::install();
  VELAUtil::PopupPreferenceWindow(1);
  QWidget* first = WindowsManager::sharedManager()->findWindowWithWindowID(QLatin1String(kWindowIdPreference));
  auto* w = qobject_cast<PreferencesWindowController*>(first);
  ASSERT_NE(nullptr, w);
  window_ = w;
  EXPECT_EQ(1, w->section());
  // A second popup finds the registered window and only switches its section.
  VELAUtil::PopupPreferenceWindow(3);
  EXPECT_EQ(first, WindowsManager::sharedManager()->findWindowWithWindowID(QLatin1String(kWindowIdPreference)));
  EXPECT_EQ(3, w->section());
  EXPECT_TRUE(w->isVisible());
  // Closing drops it from the manager and deletes it.
  w->close();
  // The window deletes itself later, so deferred deletes are flushed before the pointer and the
  // manager are checked.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
  EXPECT_EQ(nullptr, WindowsManager::sharedManager()->findWindowWithWindowID(QLatin1String(kWindowIdPreference)));
  // Clears the maker so later tests in this process do not open windows through it.
  VELAUtil::setPreferencesWindowMaker(nullptr);
}

// Closing sends the pending My-information edits only when that pane is in
// front, then posts the close, then saves the store.
TEST_F(PreferencesTest, CloseOrder) {
  own_.profile.user_id = "alice@demo.zem";
  own_.profile.nickname = "Al";
  // Closes once with General in front and once with My information in front; only the second must
  // send the edit.
  for (int section : {1, 4}) {
    SCOPED_TRACE(section);
    auto* w = Open(4);
    // Typed while the My-information pane was loaded on opening.
    w->myInfoViewController()->nickNameField()->setText(QStringLiteral("Alice"));
    // A switch reloads the pane from the store; for section 4 that drops the first edit, so the
    // name is typed again below.
    w->showViewWithSection(section);
    w->myInfoViewController()->nickNameField()->setText(QStringLiteral("Alice"));
    // Only what the close itself causes is counted.
    own_.calls.clear();
    heard_.clear();
    w->close();
    const auto closes = Heard(zem_notify::vela_notification_window_close_msg);
    ASSERT_EQ(1u, closes.size());
    EXPECT_EQ(QLatin1String(kWindowIdPreference),
              closes[0].user_info.value(QLatin1String(zem_notify::window_controller_id)).toString());
    // CheckUserInfo finds nothing to report for this name and payload.
    EXPECT_TRUE(zem_notify::CheckUserInfo(closes[0].name, closes[0].user_info).isEmpty());
    if (section == 4) {
      // Exactly one recorded send, carrying the nickname typed last.
      EXPECT_EQ(std::vector<std::string>{"info 0x150001 Alice"}, own_.sends());
    } else {
      EXPECT_TRUE(own_.sends().empty());
    }
    // Deletes this window before the next round opens another one into window_.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The store reached the disk.
  EXPECT_FALSE(QDir(QString::fromStdString(core_.data_dir())).entryList(QDir::Files).isEmpty());
}

// A logout closes the window the same way, while the core is still there.
TEST_F(PreferencesTest, LogoutClosesTheWindow) {
  own_.profile.user_id = "alice@demo.zem";
  auto* w = Open(4);
  w->myInfoViewController()->nickNameField()->setText(QStringLiteral("Alice"));
  // Posting the logout closes the window at once: the send and the close notification are already
  // recorded below, while the deletion waits for the flush.
  NotificationCenter::defaultCenter().postNotification(QLatin1String(zem_notify::menu_logout));
  EXPECT_EQ(std::vector<std::string>{"info 0x150001 Alice"}, own_.sends());
  EXPECT_EQ(1u, Heard(zem_notify::vela_notification_window_close_msg).size());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window_.isNull());
}

// Tab runs from the tabs into the pane in front, in the order shown; the
// tabs switch from the keyboard; every control has a name.
TEST_F(PreferencesTest, KeyboardAndNames) {
  own_.profile.user_id = "alice@demo.zem";
  auto* w = Open(1);
  auto* g = w->generalViewController();
  // Tabs first, then the General controls top to bottom and left to right.
  const std::vector<QWidget*> general = {w->tabButton(1), w->tabButton(2), w->tabButton(3), w->tabButton(4),
                                         g->hotKeyField(), g->sendKeyButton(), g->downloadPathButton(),
                                         g->showIconButton(), g->leaveButton(), g->leaveTimeField()};
  // Each pane in front: the tabs, then its controls top to bottom, left to
  // right (what Tab reaches: visible, enabled, taking the focus by Tab).
  auto expect_order = [](const std::vector<QWidget*>& order) {
    // Walks the focus chain from each widget, skipping what Tab skips (hidden, disabled, or not
    // taking focus by Tab), and expects to meet the next listed widget; running off the chain
    // gives null and fails.
    for (size_t i = 0; i + 1 < order.size(); ++i) {
      QWidget* next = order[i]->nextInFocusChain();
      while (next && next != order[i + 1] &&
             (!next->isVisible() || !next->isEnabled() || !(next->focusPolicy() & Qt::TabFocus)))
        next = next->nextInFocusChain();
      EXPECT_EQ(order[i + 1], next) << i << " after " << order[i]->objectName().toStdString();
    }
  };
  expect_order(general);
  auto* m = w->messageViewController();
  auto* r = w->remindViewController();
  auto* p = w->myInfoViewController();
  w->showViewWithSection(2);
  // Tabs 1 to 3 were checked with General; each later list starts from tab 4 into the pane now in
  // front.
  expect_order({w->tabButton(4), m->colorButton(), m->fontButton(), m->autoReplyButton(), m->autoReplyField()});
  w->showViewWithSection(3);
  std::vector<QWidget*> remind = {w->tabButton(4)};
  // The seven remind switches, keys 15 through 21.
  for (uint32_t key = 15; key <= 21; ++key) remind.push_back(r->buttonForKey(key));
  expect_order(remind);
  w->showViewWithSection(4);
  expect_order({w->tabButton(4), p->portraitButton(), p->nickNameField(), p->signatureField(), p->sexButton(),
                p->yearButton(), p->monthButton(), p->dayButton(), p->mobileField(), p->phoneField()});
  w->showViewWithSection(1);

  // Alt+letter and Ctrl+PgDown / Ctrl+PgUp switch the tabs.
  // (A mnemonic presses its button with a short animation.)
  w->tabButton(1)->setFocus();
  // Alt+M reaches the Message tab through its mnemonic; the press animates, so the test waits up
  // to five seconds for the section to change.
  QTest::keyClick(w->tabButton(1), Qt::Key_M, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([w] { return w->section() == 2; }, 5000));
  // Ctrl+PgDown steps 2, 3, 4 and wraps to 1; Ctrl+PgUp from 1 wraps back to 4.
  QTest::keyClick(w, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(3, w->section());
  QTest::keyClick(w, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(4, w->section());
  QTest::keyClick(w, Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(1, w->section());
  QTest::keyClick(w, Qt::Key_PageUp, Qt::ControlModifier);
  EXPECT_EQ(4, w->section());

  // Index 0 is empty so the section number indexes the names directly.
  const char* shots[] = {"", "prefs-general", "prefs-message", "prefs-remind", "prefs-myinfo"};
  for (int section = 1; section <= 4; ++section) {
    w->showViewWithSection(section);
    // Every visible child that can take focus in any way must have an accessible interface with a
    // non-empty name.
    for (QWidget* widget : w->findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->focusPolicy() == Qt::NoFocus) continue;
      QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
      ASSERT_NE(nullptr, face);
      EXPECT_FALSE(face->text(QAccessible::Name).isEmpty())
          << section << " " << widget->objectName().toStdString() << " " << widget->metaObject()->className();
    }
    zem_test::SaveScreenshot(w, QLatin1String(shots[section]));
  }
}

// ----------------------------------------------------------------- general

// Each key the pane shows: unset, valid and invalid stored values, what is
// shown and what is stored after the pane loaded.
TEST_F(PreferencesTest, GeneralReadsAndWriteBacks) {
  // Opened on Message, so the first case's switch to General is a real change; later cases switch
  // to General while it is in front, which still reloads.
  auto* w = Open(2);
  auto* g = w->generalViewController();
  // Path shown when key 3 is unset.
  const QString downloads = UserPreferences::defaultDownloadPath();
  struct Case {
    uint32_t key;
    const char* stored;
    std::function<QString()> shown;
    QString expect_shown;
    std::string after;
  };
  auto hot_key = [g] { return g->hotKeyField()->text(); };
  // The current item and item 1 together show the order: the chosen key is listed first.
  auto send_key = [g] { return g->sendKeyButton()->currentText() + "|" + g->sendKeyButton()->itemText(1); };
  // The full stored path, then the button text, which is the folder's last component.
  auto folder = [g] { return g->downloadPath() + "|" + g->downloadPathButton()->text(); };
  auto icon = [g] { return QString::number(g->showIconButton()->isChecked()); };
  // The away switch's state and whether the minutes field is enabled.
  auto leave = [g] {
    return QStringLiteral("%1 %2").arg(g->leaveButton()->isChecked()).arg(g->leaveTimeField()->isEnabled());
  };
  auto minutes = [g] { return g->leaveTimeField()->text(); };
  // Keys are shown in this desktop's names; the stored text keeps its form.
  const QString cmd_return = QStringLiteral("Ctrl+Return");
  // Key 2: empty and 7 both show Return first, but only 7 is rewritten, as 0. Key 4: 2 reads off
  // and anything else on, with 5 left as stored. Key 5: an empty value and 9 read on and become 1.
  // Key 6: 3 shows 5 yet stays stored as 3.
  const Case cases[] = {
      {1, "", hot_key, QStringLiteral("Ctrl+Shift+E"), kDefaultHotKey.toStdString()},
      {1, "^\u2318Z", hot_key, QStringLiteral("Ctrl+Alt+Z"), "^\u2318Z"},
      {2, "", send_key, "Return|" + cmd_return, ""},
      {2, "1", send_key, cmd_return + "|Return", "1"},
      {2, "7", send_key, "Return|" + cmd_return, "0"},
      {3, "", folder, downloads + "|" + QDir(downloads).dirName(), downloads.toStdString()},
      {3, "/nowhere/gone", folder, QStringLiteral("/nowhere/gone|gone"), "/nowhere/gone"},
      {4, "", icon, "1", ""},
      {4, "2", icon, "0", "2"},
      {4, "5", icon, "1", "5"},
      {5, "", leave, "1 1", "1"},
      {5, "2", leave, "0 0", "2"},
      {5, "9", leave, "1 1", "1"},
      {6, "", minutes, "5", ""},
      {6, "3", minutes, "5", "3"},
      {6, "42", minutes, "42", "42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " stored '" << c.stored << "'");
    Store(c.key, c.stored);
    // Each minutes case runs with the away switch on, whatever the key-5 cases left stored.
    if (c.key == 6) Store(5, "1");
    w->showViewWithSection(1);
    EXPECT_EQ(c.expect_shown, c.shown());
    EXPECT_EQ(c.after, Stored(c.key));
  }
}

TEST_F(PreferencesTest, GeneralHotKeyFromTheField) {
  auto* w = Open(1);
  auto* g = w->generalViewController();
  // A click puts the field into its recording look, which hotKeyFieldActive reports.
  QTest::mouseClick(g->hotKeyField(), Qt::LeftButton);
  EXPECT_TRUE(g->hotKeyFieldActive());
  g->hotKeyField()->setFocus();
  heard_.clear();

  // Ctrl+Alt+Z is stored in its stored form, announced with the pane as the object, and shown in
  // this desktop's names.
  QTest::keyClick(g->hotKeyField(), Qt::Key_Z, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ("^\u2318Z", Stored(1));
  auto posts = Heard(zem_notify::vela_notificaiton_change_open_zem_short_cut);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(QStringLiteral("^\u2318Z"),
            posts[0].user_info.value(QLatin1String(zem_notify::new_open_zem_key_short_cut)).toString());
  EXPECT_TRUE(zem_notify::CheckUserInfo(posts[0].name, posts[0].user_info).isEmpty());
  EXPECT_EQ(g, posts[0].object);
  EXPECT_TRUE(g->hotKeyErrorLabel()->isHidden());
  EXPECT_EQ(QStringLiteral("Ctrl+Alt+Z"), g->hotKeyField()->text());
  // The whole text is left selected after a key is taken.
  EXPECT_EQ(g->hotKeyField()->text(), g->hotKeyField()->selectedText());

  // Errors are read out to screen readers.
  std::vector<QWidget*> alerts;
  // Records each widget announced as an alert to screen readers.
  accessibility::AlertObserver observer = [&alerts](QWidget* w) { alerts.push_back(w); };
  accessibility::setAlertObserverForTesting(&observer);
  struct Case {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
    const char* error;
    QString field;
  };
  // A key with no modifier, the key reported as repeated, and Ctrl+Space each get their own tip.
  const Case cases[] = {
      {Qt::Key_E, Qt::NoModifier, "PREFERENCE_OPENZEM_ERROR_TIP", QString()},
      {Qt::Key_Q, Qt::ControlModifier, "PREFERENCE_OPENZEM_ERROR_REPEAT_TIP", QString()},
      {Qt::Key_Space, Qt::ControlModifier, "PREFERENCE_OPENZEM_KEYCODE_ERROR_TIP", QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Each case starts from the same recorded key, so its effect on the text can be checked.
    g->hotKeyField()->setHotKeyText(QStringLiteral("^\u2318Z"));
    heard_.clear();
    QTest::keyClick(g->hotKeyField(), c.key, c.mods);
    // The reserved key leaves the text; the others clear it. Nothing stored.
    EXPECT_EQ(c.key == Qt::Key_Q ? QStringLiteral("^\u2318Z") : QString(), g->hotKeyField()->hotKeyText());
    EXPECT_EQ(c.key == Qt::Key_Q ? QStringLiteral("Ctrl+Alt+Z") : QString(), g->hotKeyField()->text());
    EXPECT_FALSE(g->hotKeyErrorLabel()->isHidden());
    EXPECT_EQ(LocalizedString(c.error), g->hotKeyErrorLabel()->text());
    EXPECT_EQ(LocalizedString(c.error), g->hotKeyErrorLabel()->accessibleName());
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(g->hotKeyErrorLabel(), alerts.back());
    // No failed key changes the store or posts the change.
    EXPECT_EQ("^\u2318Z", Stored(1));
    EXPECT_TRUE(Heard(zem_notify::vela_notificaiton_change_open_zem_short_cut).empty());
  }
  // Unset before |alerts| and |observer| go out of scope.
  accessibility::setAlertObserverForTesting(nullptr);
  // Clicking the minutes field puts the normal look back.
  QTest::mouseClick(g->leaveTimeField(), Qt::LeftButton);
  EXPECT_FALSE(g->hotKeyFieldActive());
}

TEST_F(PreferencesTest, GeneralIdleMinutes) {
  auto* w = Open(1);
  auto* g = w->generalViewController();
  struct Case {
    const char* typed;
    const char* field;     // after the edit
    const char* stored;
    const char* error;     // "" hidden
    const char* finished;  // the field after the edit ended
  };
  // Below 5 or not a number: the store holds 5 while the field keeps the typed text until Return.
  // Over 999: typing the fourth digit caps the field and the store at 999 and shows the maximum
  // tip.
  const Case cases[] = {
      {"3", "3", "5", "PREFERENCE_GENERAL_NO_OPERATOR_MIN_TIME", "5"},
      {"4", "4", "5", "PREFERENCE_GENERAL_NO_OPERATOR_MIN_TIME", "5"},
      {"5", "5", "5", "", "5"},
      {"120", "120", "120", "", "120"},
      {"999", "999", "999", "", "999"},
      {"1234", "999", "999", "PREFERENCE_GENERAL_NO_OPERATOR_MAX_TIME", "999"},
      {"abc", "abc", "5", "PREFERENCE_GENERAL_NO_OPERATOR_MIN_TIME", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    g->leaveTimeField()->setFocus();
    // Each case types into an empty field.
    g->leaveTimeField()->clear();
    QTest::keyClicks(g->leaveTimeField(), QLatin1String(c.typed));
    EXPECT_EQ(QLatin1String(c.field), g->leaveTimeField()->text());
    EXPECT_EQ(c.stored, Stored(6));
    // The error label is shown only for the cases that name a tip.
    EXPECT_EQ(*c.error != 0, g->leaveErrorLabel()->isVisible());
    if (*c.error) {
      EXPECT_EQ(LocalizedString(c.error), g->leaveErrorLabel()->text());
    }
    // Return ends the edit.
    QTest::keyClick(g->leaveTimeField(), Qt::Key_Return);
    // Return ends the edit: an invalid value is replaced by the stored one and the tip is hidden.
    EXPECT_EQ(QLatin1String(c.finished), g->leaveTimeField()->text());
    EXPECT_FALSE(g->leaveErrorLabel()->isVisible());
    EXPECT_EQ(c.finished, Stored(6));
  }
  // The switch: off stores 2 and greys the field; on reloads it from key 6.
  Store(6, "30");
  g->leaveButton()->click();
  EXPECT_EQ("2", Stored(5));
  EXPECT_FALSE(g->leaveTimeField()->isEnabled());
  g->leaveButton()->click();
  EXPECT_EQ("1", Stored(5));
  EXPECT_TRUE(g->leaveTimeField()->isEnabled());
  EXPECT_EQ(QStringLiteral("30"), g->leaveTimeField()->text());
}

// The away row reads as words around a field: "Set me away after [5]
// minutes without activity", with room on both sides of the field.
TEST_F(PreferencesTest, GeneralAwayRowKeepsRoomAroundTheField) {
  auto* w = Open(1);
  auto* g = w->generalViewController();
  // The minutes label is found as the label whose buddy is the minutes field.
  QLabel* minutes = nullptr;
  for (QLabel* label : g->findChildren<QLabel*>())
    if (label->buddy() == g->leaveTimeField()) minutes = label;
  ASSERT_NE(minutes, nullptr);
  const QRect field = g->leaveTimeField()->geometry();
  // At least 4 px between the switch and the field, and between the field and the label, with
  // field and label centred on the same line.
  EXPECT_GE(field.left() - g->leaveButton()->geometry().right(), 4);
  EXPECT_GE(minutes->geometry().left() - field.right(), 4);
  EXPECT_EQ(minutes->geometry().center().y(), field.center().y());
}

TEST_F(PreferencesTest, GeneralSendKeyFolderAndTrayIcon) {
  auto* w = Open(1);
  auto* g = w->generalViewController();
  // Send key: the chosen item is stored and comes first.
  g->onSendMsgKeyClicked(1);
  EXPECT_EQ("1", Stored(2));
  EXPECT_EQ(QStringLiteral("Ctrl+Return"), g->sendKeyButton()->itemText(0));
  EXPECT_EQ(0, g->sendKeyButton()->currentIndex());
  g->onSendMsgKeyClicked(0);
  EXPECT_EQ("0", Stored(2));
  EXPECT_EQ(QStringLiteral("Return"), g->sendKeyButton()->currentText());

  // Folder: a chosen folder that exists is stored; a missing one or a
  // cancel changes nothing.
  zem_test::TempDir dir;
  const QString chosen = QString::fromStdString(dir.path());
  const QString before = g->downloadPath();
  // One scripted answer, a folder that does not exist; the second click finds no answer and is
  // cancelled.
  prompts_.PickFiles({QStringLiteral("/nowhere/gone")});
  g->downloadPathButton()->click();
  g->downloadPathButton()->click();  // cancelled
  EXPECT_EQ(before, g->downloadPath());
  prompts_.PickFiles({chosen});
  g->downloadPathButton()->click();
  EXPECT_EQ(chosen.toStdString(), Stored(3));
  EXPECT_EQ(chosen, g->downloadPath());
  // All three clicks opened a chooser; the first was a folder chooser starting at the path shown
  // before.
  ASSERT_EQ(3u, prompts_.fileChoosers().size());
  EXPECT_EQ(FileChooserOptions::Mode::kFolder, prompts_.fileChoosers()[0].mode);
  EXPECT_EQ(before, prompts_.fileChoosers()[0].directory);

  // Tray icon: stored and announced.
  heard_.clear();
  // The two clicks below give exactly two announcements, so this setChecked adds none.
  g->showIconButton()->setChecked(true);
  g->showIconButton()->click();
  EXPECT_EQ("2", Stored(4));
  g->showIconButton()->click();
  EXPECT_EQ("1", Stored(4));
  EXPECT_EQ(2u, Heard(zem_notify::vela_notification_show_icon_in_menu).size());
}

// ------------------------------------------------------------------ remind

TEST_F(PreferencesTest, RemindSwitches) {
  // The remind pane is shown on opening, which writes its defaults.
  auto* w = Open(3);
  auto* r = w->remindViewController();
  // A first opening stores 1 for every key and shows all on.
  for (uint32_t key = 15; key <= 21; ++key) {
    EXPECT_EQ("1", Stored(key)) << key;
    EXPECT_TRUE(r->buttonForKey(key)->isChecked()) << key;
  }
  // Master off: the four sound switches grey, their keys stay.
  r->buttonForKey(15)->click();
  EXPECT_EQ("2", Stored(15));
  for (uint32_t key = 16; key <= 19; ++key) {
    EXPECT_FALSE(r->buttonForKey(key)->isEnabled()) << key;
    EXPECT_EQ("1", Stored(key)) << key;
  }
  EXPECT_TRUE(r->buttonForKey(20)->isEnabled());
  // Only the unread-count switch is announced.
  heard_.clear();
  r->buttonForKey(21)->click();
  EXPECT_EQ("2", Stored(21));
  // Clicking key 21 stores its value but posts nothing.
  EXPECT_TRUE(heard_.empty());
  r->buttonForKey(20)->click();
  EXPECT_EQ("2", Stored(20));
  EXPECT_EQ(1u, Heard(zem_notify::vela_notification_show_unreadcount_in_dock).size());
  // Stored values of 0 or out of range read as on and are written back.
  Store(17, "0");
  Store(18, "7");
  Store(15, "1");
  w->showViewWithSection(3);
  EXPECT_EQ("1", Stored(17));
  EXPECT_EQ("1", Stored(18));
  EXPECT_TRUE(r->buttonForKey(16)->isEnabled());
}

// ----------------------------------------------------------------- message

TEST_F(PreferencesTest, MessageLoadsDefaults) {
  own_.profile.user_id = "alice@demo.zem";
  own_.profile.show_name = "Alice";
  // Values written before opening: red 0 stays, alpha 0 becomes 255, size 101 becomes 14, and an
  // unset family gets its default.
  Store(7, "0");
  Store(10, "0");
  Store(12, "101");
  auto* w = Open(2);
  auto* m = w->messageViewController();
  EXPECT_EQ("Lucida Grande", Stored(11));
  EXPECT_EQ("14", Stored(12));
  EXPECT_EQ("0", Stored(7));
  EXPECT_EQ("255", Stored(10));
  EXPECT_EQ(QColor(0, 0, 0, 255), m->msgColor());
  EXPECT_EQ(QColor(0, 0, 0, 255), m->sampleColor());
  EXPECT_EQ(14, m->sampleFont().pointSize());
  // The sample begins with the show name followed by two spaces.
  EXPECT_TRUE(m->sampleView()->toPlainText().startsWith(QStringLiteral("Alice  ")));
  // An unset auto-reply reads on, storing 1 and the localized default text.
  EXPECT_TRUE(m->autoReplyButton()->isChecked());
  EXPECT_EQ("1", Stored(13));
  EXPECT_EQ(LocalizedString("PREFERENCE_AUTOREPLY_CONTENT").toStdString(), Stored(14));
  EXPECT_EQ(LocalizedString("PREFERENCE_AUTOREPLY_CONTENT"), m->autoReplyField()->text());
}

// Each key the Message pane shows: unset, valid and invalid stored values,
// what is shown and what is stored after the pane loaded.
TEST_F(PreferencesTest, MessageReadsAndWriteBacks) {
  auto* w = Open(1);
  auto* m = w->messageViewController();
  const std::string reply = LocalizedString("PREFERENCE_AUTOREPLY_CONTENT").toStdString();
  struct Case {
    uint32_t key;
    const char* stored;
    std::function<QString()> shown;
    QString expect_shown;
    std::string after;
  };
  auto red = [m] { return QString::number(m->sampleColor().red()); };
  auto alpha = [m] { return QString::number(m->msgColor().alpha()); };
  auto family = [m] { return m->msgFont().family(); };
  auto size = [m] { return QString::number(m->sampleFont().pointSize()); };
  auto reply_on = [m] {
    return QStringLiteral("%1 %2").arg(m->autoReplyButton()->isChecked()).arg(m->autoReplyField()->isEnabled());
  };
  auto reply_text = [m] { return m->autoReplyField()->text(); };
  // Red 300 reads as 0. Alpha 0 reads as 255. Sizes 0 and 101 read as 14 while 9 is kept.
  // Auto-reply 5 reads on and becomes 1. Each rewritten value is stored back.
  const Case cases[] = {
      {7, "", red, "0", "0"},
      {7, "200", red, "200", "200"},
      {7, "300", red, "0", "0"},
      {10, "", alpha, "255", "255"},
      {10, "0", alpha, "255", "255"},
      {10, "128", alpha, "128", "128"},
      {11, "", family, "Lucida Grande", "Lucida Grande"},
      {11, "DejaVu Sans", family, "DejaVu Sans", "DejaVu Sans"},
      {12, "", size, "14", "14"},
      {12, "0", size, "14", "14"},
      {12, "101", size, "14", "14"},
      {12, "9", size, "9", "9"},
      {13, "", reply_on, "1 1", "1"},
      {13, "2", reply_on, "0 0", "2"},
      {13, "5", reply_on, "1 1", "1"},
      {14, "", reply_text, QString::fromStdString(reply), reply},
      {14, "Back soon", reply_text, "Back soon", "Back soon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " stored '" << c.stored << "'");
    Store(c.key, c.stored);
    // The Message pane is in front after the first case, and switching to it again reloads it.
    w->showViewWithSection(2);
    EXPECT_EQ(c.expect_shown, c.shown());
    EXPECT_EQ(c.after, Stored(c.key));
  }
}

// The eleven standard colours: each stored as its components, shown in the
// sample at once and announced.
TEST_F(PreferencesTest, MessageStandardColours) {
  auto* w = Open(2);
  auto* m = w->messageViewController();
  // The menu is filled when about to show, so it is called before reading the actions.
  m->onColorMenuAboutToShow();
  const QList<QAction*> actions = m->colorMenu()->actions();
  ASSERT_EQ(13, actions.size());  // 11 colours, a separator, "other"
  EXPECT_TRUE(actions[11]->isSeparator());
  EXPECT_EQ(LocalizedString("PREFERENCE_MESSAGE_OTHERCOLOR"), actions[12]->text());
  struct Case {
    const char* name;
    const char* rgb;  // keys 7, 8, 9 as stored
  };
  const Case cases[] = {{"Black", "0 0 0"},       {"Blue", "0 0 255"},    {"Brown", "153 102 51"},
                        {"Cyan", "0 255 255"},    {"Green", "0 255 0"},   {"Magenta", "255 0 255"},
                        {"Orange", "255 127 0"},  {"Purple", "127 0 127"}, {"Red", "255 0 0"},
                        {"Yellow", "255 255 0"},  {"White", "255 255 255"}};
  for (int i = 0; i < 11; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(QLatin1String(cases[i].name), actions[i]->text());
    heard_.clear();
    actions[i]->trigger();
    // Each colour lands in keys 7, 8 and 9 as decimal components, with key 10 at full alpha 255.
    EXPECT_EQ(cases[i].rgb, Stored(7) + " " + Stored(8) + " " + Stored(9));
    EXPECT_EQ("255", Stored(10));
    EXPECT_EQ(m->msgColor(), m->sampleColor());
    EXPECT_EQ(1u, Heard(zem_notify::vela_notificaiton_change_message_font_and_color).size());
  }
}

TEST_F(PreferencesTest, MessageChoosersSessionColourAndAutoReply) {
  auto* w = Open(2);
  auto* m = w->messageViewController();
  // Other colour: the chooser starts on the current colour; its pick is
  // stored and shown.
  prompts_.PickColor(QColor(10, 20, 30));
  // The chooser opens once; its pick is stored and the sample follows.
  m->onOtherColorMenuItemClicked();
  ASSERT_EQ(1, prompts_.colorChoosers().size());
  EXPECT_EQ("10 20 30", Stored(7) + " " + Stored(8) + " " + Stored(9));
  EXPECT_EQ(QColor(10, 20, 30), m->sampleColor());
  // An invalid colour keeps the current one and stores nothing.
  Store(7, "99");
  m->updateByChangeColor(QColor());
  EXPECT_EQ("99", Stored(7));
  EXPECT_EQ(QColor(10, 20, 30), m->msgColor());

  // Font: name and size stored, the sample follows.
  QFont nine(QStringLiteral("DejaVu Serif"));
  nine.setPointSize(9);
  prompts_.PickFont(nine);
  heard_.clear();
  // The scripted font is taken: family into key 11 and point size into key 12, with one
  // announcement.
  m->fontButton()->click();
  EXPECT_EQ("DejaVu Serif", Stored(11));
  EXPECT_EQ("9", Stored(12));
  EXPECT_EQ(9, m->sampleFont().pointSize());
  EXPECT_EQ(1u, Heard(zem_notify::vela_notificaiton_change_message_font_and_color).size());

  // A conversation changed the colour: taken over, stored, announced.
  Store(7, "200");
  Store(8, "1");
  Store(9, "2");
  heard_.clear();
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(zem_notify::vela_notification_update_font_and_color_by_session));
  EXPECT_EQ(QColor(200, 1, 2), m->sampleColor());
  EXPECT_EQ(1u, Heard(zem_notify::vela_notificaiton_change_message_font_and_color).size());

  // Auto-reply: off greys the text and stores 2; an empty text stores the
  // default while the field stays empty.
  m->autoReplyButton()->click();
  EXPECT_EQ("2", Stored(13));
  EXPECT_FALSE(m->autoReplyField()->isEnabled());
  m->autoReplyButton()->click();
  EXPECT_EQ("1", Stored(13));
  m->autoReplyField()->setFocus();
  m->autoReplyField()->selectAll();
  QTest::keyClicks(m->autoReplyField(), QStringLiteral("Back at 3"));
  EXPECT_EQ("Back at 3", Stored(14));
  m->autoReplyField()->selectAll();
  // Clearing the field stores the localized default reply while the field itself stays empty.
  QTest::keyClick(m->autoReplyField(), Qt::Key_Backspace);
  EXPECT_TRUE(m->autoReplyField()->text().isEmpty());
  EXPECT_EQ(LocalizedString("PREFERENCE_AUTOREPLY_CONTENT").toStdString(), Stored(14));
  QTest::keyClick(m->autoReplyField(), Qt::Key_Return);
  // Return takes the focus out of the field.
  EXPECT_FALSE(m->autoReplyField()->hasFocus());
}

// A user who never opened the preferences, a second user on the same
// machine, and a send key of 7 after the General pane opened once.
TEST(PreferencesUsersTest, EachUserHasOwnSettings) {
  // No fixture here, so Caps Lock is pinned by hand and released at the end.
  keyboard_state::setCapsLockForTesting(false);
  {
    // The first user's harness lives only in this block, so it is gone before the second user's
    // starts.
    zem_test::CoreHarness alice("alice@demo.zem", Preferences());
    zem_test::RecordingOwnInfo own;
    // Never shown: switching alone loads the panes and writes their defaults.
    auto* w = new PreferencesWindowController();
    w->showViewWithSection(3);
    w->remindViewController()->buttonForKey(15)->click();
    // Seven is no send key; the next switch to General rewrites it as 0.
    PreferenceStore::current().setText(2, "7");
    w->showViewWithSection(1);
    EXPECT_EQ("0", PreferenceStore::current().text(2).value_or("?"));
    EXPECT_EQ("2", PreferenceStore::current().text(15).value_or("?"));
    // Closing and flushing deletes the window while the first user's core is still there.
    w->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  zem_test::CoreHarness bob("bob@demo.zem", Preferences());
  zem_test::RecordingOwnInfo own;
  // Declared after the harness and own, so it is destroyed before the second user's core.
  auto w = std::make_unique<PreferencesWindowController>();
  w->showViewWithSection(3);
  // The first user's master switch was off, yet the second user's is on: each user reads only
  // their own store.
  EXPECT_TRUE(w->remindViewController()->buttonForKey(15)->isChecked());
  w->showViewWithSection(1);
  EXPECT_EQ(kDefaultHotKey, w->generalViewController()->hotKeyField()->hotKeyText());
  EXPECT_EQ(QStringLiteral("Return"), w->generalViewController()->sendKeyButton()->currentText());
  EXPECT_TRUE(w->generalViewController()->showIconButton()->isChecked());
  EXPECT_EQ(QStringLiteral("5"), w->generalViewController()->leaveTimeField()->text());
  w->showViewWithSection(2);
  EXPECT_EQ("Lucida Grande", PreferenceStore::current().text(11).value_or("?"));
  keyboard_state::setCapsLockForTesting(std::nullopt);
  // The unique_ptr owns this window, so delete-on-close is cleared before it goes out of scope.
  w->setAttribute(Qt::WA_DeleteOnClose, false);
}

}  // namespace
