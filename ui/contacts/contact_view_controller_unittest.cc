// The contact list on the contact and core-session fakes: how the
// directory notifications move and re-sort contacts, the in-place edits,
// the menus, the keyboard; and one run on the real core where the store's
// own change reaches the list through the core's observers.
#include "ui/contacts/contact_view_controller.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <string>
#include <vector>

#include "biz/service/pres/pres_service.h"
#include "biz/service/signatures/signatures_service.h"
#include "biz/service/userinfo/userinfo_service.h"
#include "ui/bridge/main_thread_hop.h"
#include "ui/callback/notification_center.h"
#include "ui/callback/notification_names.h"
#include "ui/common/localized_strings.h"
#include "ui/common/std_text.h"
#include "ui/contacts/contact_cells.h"
#include "ui/contacts/contact_view_delegate.h"
#include "ui/platform/accessibility.h"
#include "ui/testing/bridge_fixture.h"
#include "ui/testing/access_fakes.h"
#include "ui/testing/core_seam_fakes.h"
#include "ui/testing/fake_directory_services.h"
#include "ui/testing/fakes.h"
#include "ui/testing/hostile_text.h"
#include "ui/testing/screenshot.h"
#include "ui/util/file_transfer_helper.h"
#include "ui/util/vela_util.h"
#include "ui/util/windows_manager.h"
#include "ui/widgets/text_fields.h"

namespace {

using namespace zem_notify;
using zem_test::FakeFcListService;
using zem_test::FakeUGroupService;

constexpr char kAlice[] = "alice@demo.zem";
constexpr char kBob[] = "bob@demo.zem";
constexpr char kCarol[] = "carol@demo.zem";
constexpr char kDave[] = "dave@demo.zem";

using zem_text::Q;

// Posts as the bridges do, then lets the list take the change in (updates
// are taken in on the next event-loop turn).
void Post(const char* name, const char* key, const std::string& value) {
  NotificationCenter::defaultCenter().postNotification(
      QLatin1String(name), nullptr, {{QLatin1String(key), QString::fromStdString(value)}});
  QCoreApplication::processEvents();
}

// The rows of a model: the user ids of the contact model, or "name (x/y)"
// of the group model.
QStringList Contacts(QAbstractItemModel* model) {
  QStringList out;
  for (int row = 0; row < model->rowCount(); ++row) {
    out << model->index(row, 0).data(kContactUserIdRole).toString();
  }
  return out;
}

QStringList Groups(QAbstractItemModel* model) {
  QStringList out;
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    out << index.data().toString() + QLatin1Char(' ') + index.data(kGroupCountsRole).toString();
  }
  return out;
}

// The in-place editor of |row| once it opened and took its selection.
QLineEdit* EditorOf(QAbstractItemView* view, int row) {
  QLineEdit* editor = nullptr;
  (void)QTest::qWaitFor([&] {  // null when it never came
    editor = qobject_cast<QLineEdit*>(view->indexWidget(view->model()->index(row, 0)));
    return editor != nullptr;
  }, 5000);
  QTest::qWait(0);
  return editor;
}

// Records what a preferences window was asked to show.
class RecordingPreferences : public QWidget, public PreferencesWindowInterface {
 public:
  void showViewWithSection(int section) override { sections.push_back(section); }
  std::vector<int> sections;
};

class ContactViewTest : public ::testing::Test {
 protected:
  ContactViewTest() {
    session_.has_core = true;
    session_.logged_in = true;
    session_.user_id = kAlice;
    contacts_.group_names = {{"1", "Pals"}, {"2", "Work"}};
    contacts_.groups = {{kAlice, {"0"}}, {kBob, {"0"}}, {kCarol, {"0", "1"}}, {kDave, {"0"}}};
    SetPresence(kAlice, 1);
  }

  // The row shows the user id, as without user information.
  void SetPresence(const char* user, uint32_t state) {
    contacts_.people.try_emplace(user, ContactRecord{user, "", 0, 0}).first->second.presence =
        state;
  }

  std::unique_ptr<ContactViewController> Make() {
    auto view = std::make_unique<ContactViewController>();
    view->resize(420, 300);
    return view;
  }

  zem_test::FakeCoreSession session_;
  zem_test::FakeContactAccess contacts_;
  zem_test::ScriptedPrompts prompts_;
};

TEST_F(ContactViewTest, NotificationsMoveAndResortContactsOnlineFirst) {
  auto view = Make();
  ContactViewDelegate* data = view->contactViewDelegate();
  auto* contacts = data->contactModel();
  auto* groups = data->groupModel();
  // Loaded: the default group first, then by name; the default group chosen.
  EXPECT_EQ(Groups(groups), (QStringList{"Frequent Contacts (1/4)", "Pals (0/1)", "Work (0/0)"}));
  EXPECT_EQ(Contacts(contacts), (QStringList{kAlice, kBob, kCarol, kDave}));

  struct Step {
    const char* what;
    std::function<void()> change;
    QStringList contacts;  // of the default group
    QStringList groups;
  };
  const Step steps[] = {
      {"dave comes online: before the offline ones",
       [this] {
         SetPresence(kDave, 1);
         Post(vela_notification_ulist_update, ulist_id, kDave);
       },
       {kAlice, kDave, kBob, kCarol},
       {"Frequent Contacts (2/4)", "Pals (0/1)", "Work (0/0)"}},
      {"bob goes away: still online, sorted by id among them",
       [this] {
         SetPresence(kBob, 258);
         Post(vela_notification_ulist_update, ulist_id, kBob);
       },
       {kAlice, kBob, kDave, kCarol},
       {"Frequent Contacts (3/4)", "Pals (0/1)", "Work (0/0)"}},
      {"bob quits: below the online ones",
       [this] {
         SetPresence(kBob, 0);
         Post(vela_notification_ulist_update, ulist_id, kBob);
       },
       {kAlice, kDave, kBob, kCarol},
       {"Frequent Contacts (2/4)", "Pals (0/1)", "Work (0/0)"}},
      {"carol moved from the default group to Work: leaves it on her update",
       [this] {
         contacts_.groups[kCarol] = {"1", "2"};
         Post(vela_notification_ulist_update, ulist_id, kCarol);
       },
       {kAlice, kDave, kBob},
       {"Frequent Contacts (2/3)", "Pals (0/1)", "Work (0/1)"}},
      {"a removed row takes bob out of every group",
       [this] {
         contacts_.groups.erase(kBob);
         Post(vela_notification_ulist_remove, ulist_id, kBob);
       },
       {kAlice, kDave},
       {"Frequent Contacts (2/2)", "Pals (0/1)", "Work (0/1)"}},
      {"a new offline contact goes below the online ones",
       [this] {
         contacts_.groups["erin@demo.zem"] = {"0"};
         Post(vela_notification_ulist_add, ulist_id, "erin@demo.zem");
       },
       {kAlice, kDave, "erin@demo.zem"},
       {"Frequent Contacts (2/3)", "Pals (0/1)", "Work (0/1)"}},
      {"a remove for a contact still listed in its groups keeps it",
       [] { Post(vela_notification_ulist_remove, ulist_id, kDave); },
       {kAlice, kDave, "erin@demo.zem"},
       {"Frequent Contacts (2/3)", "Pals (0/1)", "Work (0/1)"}},
      {"a renamed group keeps its place; a removed one goes",
       [this] {
         contacts_.group_names["1"] = "Zoo";
         Post(vela_notification_ugroup_update, ugroup_id, "1");
         contacts_.group_names.erase("2");
         Post(vela_notification_ugroup_remove, ugroup_id, "2");
       },
       {kAlice, kDave, "erin@demo.zem"},
       {"Frequent Contacts (2/3)", "Zoo (0/1)"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(Contacts(contacts), step.contacts);
    EXPECT_EQ(Groups(groups), step.groups);
  }

  // Removing the chosen group empties the contact list.
  view->groupTableView()->setCurrentIndex(groups->index(1));
  EXPECT_EQ(Contacts(contacts), QStringList{kCarol});
  Post(vela_notification_ugroup_remove, ugroup_id, "1");
  EXPECT_EQ(data->selectedContactGroup(), nullptr);
  EXPECT_EQ(contacts->rowCount(), 0);
}

// A colleague's name and signature show as their characters in his row
// and its tool tip (the signature, or without one the name): no markup
// read or loaded, a character that reorders or hides text shown, one line.
TEST_F(ContactViewTest, NamesAndSignaturesShowAsTheirCharacters) {
  zem_test::BaitFile bait;
  ASSERT_TRUE(bait.watching());
  QList<std::pair<QString, QString>> cases;  // sent, shown
  for (const QString& text : zem_test::HostileTexts(bait.path())) cases.append({text, text});
  cases.append({QStringLiteral("Bo\u202Eb"), QStringLiteral("Bo\uFFFDb")});
  cases.append({QStringLiteral("Bob\nSmith"), QStringLiteral("Bob Smith")});
  auto view = Make();
  view->show();
  auto* contacts = view->contactViewDelegate()->contactModel();
  for (const auto& [sent, shown] : cases) {
    for (const bool signature : {false, true}) {
      SCOPED_TRACE(testing::Message() << sent.toStdString() << (signature ? " as signature" : ""));
      ContactRecord& bob = contacts_.people[kBob];
      bob.show_name = signature ? "Bob" : sent.toStdString();
      bob.signature = signature ? sent.toStdString() : "";
      Post(vela_notification_ulist_update, ulist_id, kBob);
      const QModelIndex row = contacts->index(static_cast<int>(Contacts(contacts).indexOf(Q(kBob))), 0);
      ASSERT_TRUE(row.isValid());
      if (!signature) EXPECT_EQ(shown, row.data(Qt::DisplayRole).toString());
      EXPECT_EQ(shown, zem_test::ShownAutoText(row.data(Qt::ToolTipRole).toString()));
      zem_test::PaintAsToolTip(row.data(Qt::ToolTipRole).toString());
      view->grab();
    }
  }
  EXPECT_FALSE(bait.touched());
}

TEST_F(ContactViewTest, RenamingAGroupAlertsOnAConflictAndSendsOnlyANewName) {
  auto view = Make();
  auto* groups = view->contactViewDelegate()->groupModel();
  struct Case {
    const char* text;
    bool alert;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"", false, {}},
      {"Pals", false, {}},                   // its own name
      {"Work", true, {}},                    // another group's
      {"Frequent Contacts", true, {}},       // the default group's shown name
      {"pals", false, {"renameGroup 1 pals"}},  // names are case-sensitive
      {"Friends", false, {"renameGroup 1 Friends"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    contacts_.calls.clear();
    const qsizetype alerts = prompts_.alerts().size();
    groups->setData(groups->index(1), Q(c.text), Qt::EditRole);
    std::vector<std::string> renames;
    for (const std::string& call : contacts_.calls) {
      if (call.rfind("renameGroup", 0) == 0) renames.push_back(call);
    }
    EXPECT_EQ(renames, c.calls);
    EXPECT_EQ(prompts_.alerts().size() - alerts, c.alert ? 1 : 0);
    if (c.alert) {
      EXPECT_EQ(prompts_.alerts().last(), LocalizedString("CONTACT_ADD_CONFLICT_GROUP_NAME"));
    }
    // The row shows the stored name until the renamed row comes back.
    EXPECT_EQ(groups->index(1).data().toString(), Q("Pals"));
  }
}

TEST_F(ContactViewTest, AMemoEqualToTheShownNameSendsNothing) {
  auto view = Make();
  auto* contacts = view->contactViewDelegate()->contactModel();
  const int bob = static_cast<int>(Contacts(contacts).indexOf(Q(kBob)));
  const QString shown = contacts->index(bob).data().toString();
  ASSERT_FALSE(shown.isEmpty());
  contacts->setData(contacts->index(bob), shown, Qt::EditRole);
  contacts->setData(contacts->index(bob), Q("Bobby"), Qt::EditRole);
  contacts->setData(contacts->index(bob), QString(), Qt::EditRole);  // clears the memo
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{"setMemo bob@demo.zem Bobby",
                                                       "setMemo bob@demo.zem "}));
}

TEST_F(ContactViewTest, MenusFollowTheClickedRow) {
  auto view = Make();
  auto group_items = [&] {
    emit view->groupMenu()->aboutToShow();
    QStringList out;
    for (QAction* a : view->groupMenu()->actions()) {
      out << QString::asprintf("%d%s", a->data().toInt(),
                               !a->isVisible() ? " hidden" : (a->isEnabled() ? "" : " off"));
    }
    return out;
  };
  view->setClickedGroupRow(-1);
  EXPECT_EQ(group_items(), (QStringList{"3", "1 hidden", "2 hidden", "4 hidden"}));
  view->setClickedGroupRow(0);  // the default group
  EXPECT_EQ(group_items(), (QStringList{"3", "1 off", "2 off", "4"}));
  view->setClickedGroupRow(1);
  EXPECT_EQ(group_items(), (QStringList{"3", "1", "2", "4"}));

  auto contact_menu_shown = [&](int row) {
    view->setClickedContactRow(row);
    emit view->contactMenu()->aboutToShow();
    int visible = 0;
    for (QAction* a : view->contactMenu()->actions()) visible += a->isVisible();
    return visible;
  };
  auto* contacts = view->contactViewDelegate()->contactModel();
  EXPECT_EQ(contact_menu_shown(-1), 0);
  EXPECT_EQ(contact_menu_shown(static_cast<int>(Contacts(contacts).indexOf(Q(kAlice)))), 0);
  const int carol = static_cast<int>(Contacts(contacts).indexOf(Q(kCarol)));
  EXPECT_EQ(contact_menu_shown(carol), 9);
  // Carol is in the default group and Pals: those two are off.
  QStringList copy;
  for (QAction* a : view->cpContactsToGroupMenu()->actions()) {
    copy << QString::asprintf("%d%s", a->data().toInt(), a->isEnabled() ? "" : " off") + " " +
                a->text();
  }
  EXPECT_EQ(copy, (QStringList{"0 off Frequent Contacts", "1 off Pals", "2 Work"}));
  // A peer whose client cannot take files: the alert.
  FileTransferHelper::setSendFileToUserHandler([](const QString&) { return false; });
  view->onSendFileToUser();
  FileTransferHelper::setSendFileToUserHandler(nullptr);
  ASSERT_FALSE(prompts_.alerts().isEmpty());
  EXPECT_EQ(prompts_.alerts().last(), LocalizedString("SESSION_SEND_FILE_DEVICE_NOT_SUPPORT"));
  view->cpContactsToGroupMenu()->actions().at(2)->trigger();
  view->mvContactsToGroupMenu()->actions().at(2)->trigger();
  EXPECT_EQ(contacts_.calls, (std::vector<std::string>{"copyToGroup carol@demo.zem 2",
                                                       "moveToGroup carol@demo.zem 0 2"}));
}

// A menu acts on the contact it was opened for, also when a presence push
// re-sorts the list while it is open (another contact then sits at its row).
TEST_F(ContactViewTest, AMenuActsOnItsContactAfterAResort) {
  auto view = Make();
  auto* contacts = view->contactViewDelegate()->contactModel();
  std::vector<std::string> acted;
  VELAUtil::setContactInfoWindowMaker([&](const QString& id) -> QWidget* {
    acted.push_back("card " + id.toStdString());
    return nullptr;
  });
  FileTransferHelper::setSendFileToUserHandler([&](const QString& id) {
    acted.push_back("file " + id.toStdString());
    return true;
  });
  auto item = [&](const char* key) {
    QAction* found = view->contactMenu()->findChild<QAction*>(Q(key));
    EXPECT_NE(found, nullptr) << key;
    return found;
  };
  ASSERT_EQ(Contacts(contacts), (QStringList{kAlice, kBob, kCarol, kDave}));
  view->setClickedContactRow(1);  // bob
  emit view->contactMenu()->aboutToShow();
  SetPresence(kDave, 1);
  Post(vela_notification_ulist_update, ulist_id, kDave);
  ASSERT_EQ(Contacts(contacts), (QStringList{kAlice, kDave, kBob, kCarol}));
  item("CONTACT_MENU_VIEW_INFO")->trigger();
  item("CONTACT_MENU_SEND_FILE")->trigger();
  emit view->mvContactsToGroupMenu()->aboutToShow();
  view->mvContactsToGroupMenu()->actions().at(2)->trigger();  // Work
  EXPECT_EQ(acted, (std::vector<std::string>{"card bob@demo.zem", "file bob@demo.zem"}));
  EXPECT_EQ(contacts_.calls, std::vector<std::string>{"moveToGroup bob@demo.zem 0 2"});
  VELAUtil::setContactInfoWindowMaker(nullptr);
  FileTransferHelper::setSendFileToUserHandler(nullptr);
}

TEST_F(ContactViewTest, DeletingAsksFirstAndMailGoesToEveryMemberEncoded) {
  auto view = Make();
  auto* contacts = view->contactViewDelegate()->contactModel();
  view->setClickedContactRow(static_cast<int>(Contacts(contacts).indexOf(Q(kBob))));
  prompts_.Answer(false);
  view->onDeleteContact();
  prompts_.Answer(true);
  view->onDeleteContact();
  EXPECT_EQ(prompts_.questions().size(), 2);
  EXPECT_TRUE(prompts_.questions().front().contains(Q(kBob)));
  EXPECT_EQ(contacts_.calls, std::vector<std::string>{"deleteFromGroup bob@demo.zem 0"});

  // Pals holds carol, who is also in the default group: only taken out.
  contacts_.calls.clear();
  view->setClickedGroupRow(1);
  prompts_.Answer(true);
  view->onDeleteGroup();
  EXPECT_EQ(contacts_.calls,
            (std::vector<std::string>{"deleteFromGroup carol@demo.zem 1", "deleteGroup 1"}));
  // The empty Work group goes without a question.
  const qsizetype questions = prompts_.questions().size();
  view->setClickedGroupRow(2);
  view->onDeleteGroup();
  EXPECT_EQ(contacts_.calls.back(), "deleteGroup 2");
  EXPECT_EQ(prompts_.questions().size(), questions);

  struct Case {
    std::vector<const char*> ids;
    const char* mailto;
  };
  const Case cases[] = {
      {{kBob, kCarol}, "mailto:bob@demo.zem;carol@demo.zem;"},
      {{"eve@x.zem?subject=hi&body=x"}, "mailto:eve@x.zem%3Fsubject%3Dhi%26body%3Dx;"},
      {{"a;b@x.zem", "c d@x.zem"}, "mailto:a%3Bb@x.zem;c%20d@x.zem;"},
  };
  for (const Case& c : cases) {
    std::vector<ContactUserPtr> users;
    for (const char* id : c.ids) users.push_back(std::make_shared<ContactUser>(Q(id), "", "", 1, 0));
    EXPECT_EQ(ContactViewController::mailtoText(users), Q(c.mailto));
  }
  zem_test::RecordingWorkspace workspace;
  view->setClickedGroupRow(0);
  view->onEmailToGroupMembers();
  ASSERT_EQ(workspace.calls.size(), 1);
  EXPECT_TRUE(workspace.calls.front().startsWith(Q("url mailto:alice@demo.zem;bob@demo.zem;")));
}

TEST_F(ContactViewTest, AHandAddedGroupArrivesLastInNameEditing) {
  auto view = Make();
  view->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  view->onAddGroup();
  EXPECT_EQ(contacts_.calls.back(), "addGroup New Group");
  EXPECT_TRUE(view->contactViewDelegate()->isAddingNewGroup());

  contacts_.group_names["3"] = "New Group";
  Post(vela_notification_ugroup_add, ugroup_id, "3");
  auto* table = view->groupTableView();
  EXPECT_EQ(Groups(table->model()).last(), Q("New Group (0/0)"));
  EXPECT_FALSE(view->contactViewDelegate()->isAddingNewGroup());
  QLineEdit* editor = EditorOf(table, 3);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return editor->selectedText() == Q("New Group"); }, 5000));
  zem_test::SaveScreenshot(view.get(), QStringLiteral("contacts-new-group-editing"));
  // Typing replaces the selected name; Return ends the edit with the rename.
  QTest::keyClicks(editor, QStringLiteral("Friends"));
  QTest::keyClick(editor, Qt::Key_Return);
  EXPECT_TRUE(QTest::qWaitFor([&] { return contacts_.calls.back() == "renameGroup 3 Friends"; }, 5000))
      << contacts_.calls.back();

  // The group arriving a second time adds nothing.
  Post(vela_notification_ugroup_add, ugroup_id, "3");
  EXPECT_EQ(table->model()->rowCount(), 4);
}

TEST_F(ContactViewTest, KeyboardWalk) {
  std::vector<QVariantMap> sessions;
  QObject listening;
  NotificationCenter::defaultCenter().addObserver(
      QLatin1String(vela_notification_show_sessions), nullptr,
      [&](const Notification& n) { sessions.push_back(n.user_info); }, &listening);
  auto* preferences = new RecordingPreferences();
  VELAUtil::setPreferencesWindowMaker([preferences] { return preferences; });

  auto view = Make();
  view->show();
  view->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  auto* groups = view->groupTableView();
  auto* contacts = view->contactTableView();
  groups->setFocus();
  // Every focusable widget is named; Tab goes from the groups to the
  // contacts and back.
  for (QWidget* w : view->findChildren<QWidget*>()) {
    if (w->focusPolicy() & Qt::TabFocus) {
      EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), contacts);
  QTest::keyClick(contacts, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(QApplication::focusWidget(), groups);

  // A re-sort keeps the current contact, also while the keyboard is in the
  // groups (the contacts' current row kept aside from screen readers).
  contacts->setCurrentIndex(contacts->model()->index(2, 0));  // carol
  QCoreApplication::processEvents();
  ASSERT_FALSE(contacts->currentIndex().isValid());
  SetPresence(kCarol, 1);
  Post(vela_notification_ulist_update, ulist_id, kCarol);
  EXPECT_EQ(accessibility::currentRow(contacts).data(kContactUserIdRole).toString(), Q(kCarol));
  EXPECT_EQ(accessibility::currentRow(contacts).row(), 1);
  // So does a new contact, for which the list is read again.
  contacts_.groups["erin@demo.zem"] = {"0"};
  Post(vela_notification_ulist_add, ulist_id, "erin@demo.zem");
  EXPECT_EQ(accessibility::currentRow(contacts).data(kContactUserIdRole).toString(), Q(kCarol));
  contacts_.groups.erase("erin@demo.zem");
  Post(vela_notification_ulist_remove, ulist_id, "erin@demo.zem");
  SetPresence(kCarol, 0);
  Post(vela_notification_ulist_update, ulist_id, kCarol);

  // Down in the groups chooses Pals; Up the default group again.
  QTest::keyClick(groups, Qt::Key_Down);
  EXPECT_EQ(Contacts(contacts->model()), QStringList{kCarol});
  QTest::keyClick(groups, Qt::Key_Up);
  EXPECT_EQ(contacts->model()->rowCount(), 4);

  // Rows read their name and presence.
  const QModelIndex alice = contacts->model()->index(0, 0);
  EXPECT_TRUE(alice.data(Qt::AccessibleTextRole).toString().endsWith(Q(", online")));
  EXPECT_TRUE(contacts->model()->index(1, 0).data(Qt::AccessibleTextRole).toString().endsWith(Q(", offline")));

  // Return on bob opens the conversation; on the own row the preferences.
  contacts->setFocus();
  contacts->setCurrentIndex(contacts->model()->index(1, 0));
  QTest::keyClick(contacts, Qt::Key_Return);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].value(Q(session_view_controller_session_id)).toString(), Q(kBob));
  EXPECT_EQ(sessions[0].value(Q(session_view_controller_session_type)).toInt(), 0);
  EXPECT_EQ(sessions[0].value(Q(show_sessions_need_update_left)).toString(),
            Q(kSessionNeedUpdateLeft));
  contacts->setCurrentIndex(alice);
  QTest::keyClick(contacts, Qt::Key_Return);
  EXPECT_EQ(sessions.size(), 1u);
  EXPECT_EQ(preferences->sections, std::vector<int>{4});
  zem_test::SaveScreenshot(view.get(), QStringLiteral("contacts-keyboard"));

  // The Menu key opens the current row's menu.
  contacts->setCurrentIndex(contacts->model()->index(1, 0));
  QTest::keyClick(contacts, Qt::Key_Menu);
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->contactMenu()->isVisible(); }, 5000));
  EXPECT_EQ(view->getClickedContactUser()->userID, Q(kBob));
  view->contactMenu()->close();

  // Set Memo edits bob's row in place; Escape leaves it without a change.
  QTest::qWait(0);
  view->onSetContactRemark();
  QLineEdit* editor = EditorOf(contacts, 1);
  ASSERT_NE(editor, nullptr);
  EXPECT_TRUE(editor->selectedText().isEmpty());
  EXPECT_EQ(editor->cursorPosition(), editor->text().size());
  auto* formatter = qobject_cast<const MaxLengthFormatter*>(editor->validator());
  ASSERT_NE(formatter, nullptr);
  EXPECT_EQ(formatter->maxLength(), 20u);
  QTest::keyClicks(editor, QStringLiteral("x"));
  // Changes that keep the rows in place, bob's own among them, leave the
  // edit open with what was typed.
  QPointer<QLineEdit> closing(editor);
  const QString typed = editor->text();
  SetPresence(kAlice, 257);
  Post(vela_notification_ulist_update, ulist_id, kAlice);
  Post(vela_notification_ulist_update, ulist_id, kBob);
  QTest::qWait(0);
  ASSERT_FALSE(closing.isNull());
  EXPECT_EQ(editor->text(), typed);
  QTest::keyClick(editor, Qt::Key_Escape);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !closing; }, 5000));
  EXPECT_TRUE(contacts_.calls.empty());
  VELAUtil::setPreferencesWindowMaker(nullptr);
  WindowsManager::sharedManager()->unregisterWithWindowID(QLatin1String(kWindowIdPreference));
  delete preferences;
}

// The store's own change, through the core's observers and the hop.
class ContactViewBridgeTest : public zem_test::BridgeTest {};

TEST_F(ContactViewBridgeTest, APresenceChangeInTheStoreResortsTheList) {
  auto* fc = new FakeFcListService();
  auto* groups = new FakeUGroupService();
  ASSERT_TRUE(vela_->RegisterService(fc) && vela_->RegisterService(groups) &&
              vela_->RegisterService(new UInfoService()) &&
              vela_->RegisterService(new USignService()) &&
              vela_->RegisterService(new PresService()));
  fc->groups = {{kBob, {"0"}}, {kCarol, {"0"}}};
  ContactViewController view;
  auto* contacts = view.contactViewDelegate()->contactModel();
  EXPECT_EQ(Contacts(contacts), (QStringList{kBob, kCarol}));
  GetService<IPresService>()->SetUserPres(kCarol, 1);
  Heard();
  QCoreApplication::processEvents();
  EXPECT_EQ(Contacts(contacts), (QStringList{kCarol, kBob}));
  EXPECT_EQ(Groups(view.contactViewDelegate()->groupModel()),
            QStringList{"Frequent Contacts (1/2)"});
}

}  // namespace
